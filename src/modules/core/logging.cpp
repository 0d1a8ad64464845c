/*
 * Moves printed lines from the memory buffer into the log file, holds that file to its age and
 * size limits, and mails it. saveLog(), flushOnExit() and emailLog() all go through writeBuffer(),
 * which applies checkLogs() before it appends. The functions here print as well, and while the
 * capture is on those lines land in the same buffer, so the order of printing, reading and
 * clearing matters. start() ends a running save timer by way of stop(), so startSaveTimer() has to
 * come after it.
 */
#include "modules/core/logging.h"

#include <cstdint>
#include <optional>

#include "modules/core/constants.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/settings.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Clock.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/MailService.h"
#include "platform/os/Services.h"

namespace logging {

using lib::print;

namespace {

const std::string kTimeStampFile = "logtime.txt";

// The log module's state for the life of the application: the save timer and the generation of the loop it runs
// on; start() and stop() replace it whole.
struct State {
    std::optional<platform::TimerId> saveTimer;
    std::uint64_t loopGeneration = 0;
};
State g_state;

std::int64_t now() { return platform::services().clock->unixSeconds(); }

const platform::Documents* docs() { return platform::services().documents; }

void writeBuffer(bool announce) {
    // Runs before the buffer is read, so that whatever it prints about deleting or creating the
    // file is part of the text appended below.
    checkLogs();
    std::string text;
    for (const auto& line : logBuffer::record.PTDEBUGLOG) {
        text += line;
        text += '\n';
    }
    std::string error;
    const bool ok = docs() && docs()->append(logging::debugLogFile, text, &error);
    // Cleared before the outcome is printed, and after a failed append too: with the capture on,
    // the message below then stays in the buffer for the next append.
    logBuffer::record.PTDEBUGLOG.clear();
    if (!ok)
        print(">> Could not write to Debug Logs:", error);
    else if (announce)
        print(">> Wrote to Debug Logs...");
}

}  // namespace

void saveLog() {
    // Exactly 50 lines still wait; with 51 the whole buffer is written.
    if (logBuffer::record.PTDEBUGLOG.size() <= logging::maxDebugTableSize) return;
    writeBuffer(true);
}

void flushOnExit() {
    // There is no 50-line threshold here, so a short remainder is written too; an empty buffer
    // leaves the file alone, rotation included.
    if (!logBuffer::record.PTDEBUGLOG.empty()) writeBuffer(false);
}

void checkLogs() {
    if (lib::doesFileExist(logging::debugLogFile)) {
        const auto modified = docs()->modificationTime(logging::debugLogFile);
        const auto size = docs()->size(logging::debugLogFile);
        if (modified) {
            // Whole hours, rounded down: an age of 48 h 59 min gives 48 and the file stays, 49 h
            // gives 49 and it is deleted.
            const std::int64_t hours = (now() - *modified) / 3600;
            if (hours > 48) deleteLogs();
        }
        if (size && *size > logging::maxDebugLogSize) {
            print("log file is over max size, delete it");
            deleteLogs();
        }
    } else {
        print(">> Debug Log does not exist");
        createLogs();
    }
}

void createLogs() {
    print(">> Creating Log File...");
    if (!docs()) return;
    std::string error;
    // The new log opens with a line holding its creation time in Unix seconds; the same number
    // goes into the time stamp file.
    if (!docs()->write(logging::debugLogFile, std::to_string(now()) + "\n", &error))
        print(">> Could not create Log File:", error);
    if (!docs()->write(kTimeStampFile, std::to_string(now()), &error))
        print(">> Could not create Log File TimeStamp:", error);
}

void deleteLogs() {
    std::string error;
    if (docs() && docs()->remove(logging::debugLogFile, &error))
        print(">> Log File Deleted");
    else
        print(">> Attempted to delete Log File ... Log File does not exist...", error);
    error.clear();
    if (docs() && docs()->remove(kTimeStampFile, &error))
        print(">> Log File TimeStamp Deleted");
    else
        print(">> Attempted to delete Log File TimeStamp... File does not exist...", error);
}

std::string emailLog() {
    // The mail carries the file: the lines still in the buffer go into it first, and the file is made if it is
    // not there yet.
    writeBuffer(false);
    const auto& svc = platform::services();
    const auto& deviceName = settings::record.configOptions["deviceName"];
    std::string body;
    body += "Version: " + constants::version + "\n";
    body += "Device Name: " + (deviceName.is_string() ? deviceName.get<std::string>() : platform::toText(deviceName)) +
            "\n";
    // Without device information these values are empty texts, so the mail keeps the same lines
    // either way.
    body += "Device Model: " + (svc.device ? svc.device->model() : std::string()) + "\n";
    body += "Platform: " + (svc.device ? svc.device->platformName() : std::string()) + " (" +
            (svc.device ? svc.device->platformVersion() : std::string()) + ")\n";
    body += "Architecture: " + (svc.device ? svc.device->architecture() : std::string()) + "\n";
    body += "\n";
    body += "Please include any relevant information and description of the problem before submitting:\n";
    body += "If you experienced a 'crash' or 'lockup', please include the time & date of the problem.\n";

    platform::MailMessage message;
    message.recipient = svc.build ? svc.build->supportMailbox : std::string();
    message.subject = "Brindle Debug Log File";
    message.body = body;
    message.attachment = logging::debugLogFile;
    if (!svc.mail) {
        print("mail: no mail service on this device");
        return {};
    }
    const std::string where = svc.mail->compose(message);
    if (where.empty())
        print("mail: the log e-mail could not be handed on");
    else
        print("mail: log e-mail handed to " + where);
    return where;
}

void startSaveTimer() {
    auto* loop = platform::services().loop;
    if (!loop) return;
    // A timer id means something only to the loop generation that issued it, so an id from an
    // earlier loop is just overwritten, not cancelled on this one.
    if (g_state.saveTimer && loop->generation() == g_state.loopGeneration) loop->cancel(*g_state.saveTimer);
    g_state.saveTimer = loop->every(logging::debugInterval, [] { saveLog(); });
    g_state.loopGeneration = loop->generation();
}

void start(bool console) {
    stop();
    lib::appDebug(g_bLogging, console);
}

void stop() {
    lib::appDebugEnd();
    // A timer of a loop that is no longer the installed one is not ours to cancel: that loop is gone.
    auto* loop = platform::services().loop;
    if (g_state.saveTimer && loop && loop->generation() == g_state.loopGeneration) loop->cancel(*g_state.saveTimer);
    // Forgetting the id keeps a second stop() or a later startSaveTimer() from cancelling the same
    // timer again.
    g_state = State{};
}

}  // namespace logging
