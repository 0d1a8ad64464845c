#include "app/ScriptRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "modules/camera.h"
#include "modules/dialogs.h"
#include "modules/enums.h"
#include "modules/globalsettings.h"
#include "modules/jobs.h"
#include "modules/lib.h"
#include "platform/Documents.h"
#include "platform/LoadSave.h"
#include "platform/SceneManager.h"
#include "platform/Services.h"

namespace app {

namespace fs = std::filesystem;

bool splitWords(const std::string& line, std::vector<std::string>& words, std::string* error) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                if (error) *error = "a quoted text is not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

namespace {

bool number(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

// Sends text to 127.0.0.1:port over a connection of its own, as a network scanner does.
bool sendLine(int port, const std::string& text, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok) *error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    for (std::size_t sent = 0; ok && sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            *error = std::string("sending failed: ") + std::strerror(errno);
            ok = false;
        } else {
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// The job kind whose files carry prefix; 0 for none.
int jobTypeOfPrefix(const std::string& prefix) {
    for (const auto& [kind, p] : Globals::filePrefix)
        if (p == prefix) return kind;
    return 0;
}

bool whole(const std::string& s, long long& out) {
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && end && *end == '\0';
}

// A file name for the output folder: a plain name, never a path that leaves it. Returns the failure, or "".
std::string outputName(const std::string& command, const std::vector<std::string>& w, const std::string& ext) {
    const std::string usage = "usage: " + command + " NAME" + ext;
    if (w.size() != 2) return usage;
    const std::string& name = w[1];
    if (name.find('/') != std::string::npos)
        return command + " " + name + ": paths are not allowed, only a file name (it is written to the --screenshots folder)";
    if (name == "." || name == ".." || name.size() <= ext.size() ||
        name.compare(name.size() - ext.size(), std::string::npos, ext) != 0)
        return usage;
    return {};
}

// `dialog number {OPTIONS}` and `dialog text {OPTIONS}`: the rest of the line is taken verbatim as a JSON object of
// the prompt's options, so that its quotes need no escaping. Returns the failure, or "" once the prompt is open.
std::string openPrompt(const std::string& kind, const std::string& rest) {
    const std::string usage = "usage: dialog " + kind + " {OPTIONS} (a JSON object)";
    const auto first = rest.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? "{}" : rest.substr(first);
    const auto options = nlohmann::ordered_json::parse(text, nullptr, false);
    if (options.is_discarded() || !options.is_object()) return usage;
    const bool number = kind == "number";
    const char* initialName = number ? "intialValue" : "initialValue";
    for (const auto& [name, value] : options.items()) {
        const bool known = name == "titleString" || name == initialName ||
                           (number && (name == "maxLength" || name == "asString" || name == "allowedNil" ||
                                       name == "isPassword"));
        if (!known) return usage + ": unknown option " + name;
        bool ok = true;
        if (name == "titleString") ok = value.is_string();
        if (name == "maxLength") ok = value.is_number_integer() && value.get<long long>() >= 0;
        if (name == "asString" || name == "allowedNil" || name == "isPassword") ok = value.is_boolean();
        if (name == "intialValue") ok = value.is_number() || value.is_string();
        if (name == "initialValue") ok = value.is_string();
        if (!ok) return usage + ": option " + name + " has the wrong kind of value";
    }
    dlgs::ReturnDetails rd;
    const std::string title = options.value("titleString", "");
    if (number) {
        dlgs::GetNumberOptions o;
        o.titleString = title;
        if (options.contains("intialValue")) o.intialValue = options["intialValue"];
        o.maxLength = options.value("maxLength", std::size_t{8});
        o.asString = options.value("asString", false);
        o.allowedNil = options.value("allowedNil", false);
        o.isPassword = options.value("isPassword", false);
        const bool password = o.isPassword;
        // A password's digits never go to the log: only how many there were.
        o.returnDetails.functionToCall = [password](const nlohmann::ordered_json& value,
                                                    const nlohmann::ordered_json&, const nlohmann::ordered_json&) {
            std::string shown = "none";
            if (value.is_string()) shown = value.get<std::string>();
            else if (!value.is_null()) shown = value.dump();
            const bool aborted = value.is_number() && value == dlgs::kNumberAborted;
            if (password && !value.is_null() && !aborted) shown = std::to_string(shown.size());
            lib::print("dialog result: " + shown);
        };
        if (!dlgs::GetNumber(o)) return "a number prompt is open already";
        return {};
    }
    dlgs::GetTextOptions o;
    o.titleString = title;
    o.initialValue = options.value("initialValue", "");
    // The text may be a key or a password: the log hears only its length.
    o.returnDetails.functionToCall = [](const nlohmann::ordered_json& value, const nlohmann::ordered_json&,
                                        const nlohmann::ordered_json&) {
        lib::print("dialog result: " +
                   (value.is_string() ? std::to_string(value.get<std::string>().size()) : std::string("none")));
    };
    if (!dlgs::GetText(o)) return "a text prompt is open already";
    return {};
}

// `overlay picker N`, `overlay confirm "MESSAGE"` and `overlay camera`: the overlays as the screens open them, so
// that they can be tried before those screens exist. Their callback logs what it was given and hides the overlay,
// as an opening screen does; the camera scanner closes itself.
std::string openOverlay(const std::vector<std::string>& w) {
    const std::string usage =
        "usage: overlay picker N (1 orders, 2 suppliers, 3 sites) | overlay confirm \"MESSAGE\" | overlay camera";
    if (w.size() == 2 && w[1] == "camera") {
        camera::showCameraScanner(lib::deepCopy(Globals::cameraOptions), [](std::optional<std::string> code) {
            lib::print("camera result: " + (code ? *code : std::string("none")));
        });
        return {};
    }
    auto* manager = platform::services().scenes;
    if (!manager) return "there is no scene manager";
    platform::SceneOptions options;
    options.setCallback = [](const nlohmann::ordered_json& value) {
        lib::print("overlay result: " + value.dump());
        if (auto* scenes = platform::services().scenes) scenes->hideOverlay();
    };
    if (w.size() == 3 && w[1] == "picker") {
        long long type = 0;
        if (!whole(w[2], type) || type < Enums::ListTypes::Order || type > Enums::ListTypes::Site) return usage;
        options.params = {{"thingType", type}};
        manager->showOverlay("selectSomethingOverlay", std::move(options));
        return {};
    }
    if (w.size() == 3 && w[1] == "confirm") {
        options.params = {{"message", w[2]}};
        manager->showOverlay("areYouSureOverlay", std::move(options));
        return {};
    }
    return usage;
}

}  // namespace

ScriptRunner::ScriptRunner(Driver& driver, fs::path outputFolder) : m_driver(driver), m_output(std::move(outputFolder)) {}

std::string ScriptRunner::runLine(const std::string& line) {
    for (const std::string kind : {"number", "text"}) {
        const std::string head = "dialog " + kind;
        if (line.compare(0, head.size(), head) == 0 &&
            (line.size() == head.size() || line[head.size()] == ' ' || line[head.size()] == '\t'))
            return openPrompt(kind, line.substr(head.size()));
    }
    std::vector<std::string> w;
    std::string error;
    if (!splitWords(line, w, &error)) return error;
    if (w.empty()) return {};
    const std::string& cmd = w[0];
    auto want = [&](std::size_t n) { return w.size() == n + 1; };
    auto coords = [&](std::size_t from, std::size_t count, double* out) {
        for (std::size_t k = 0; k < count; ++k)
            if (!number(w[from + k], out[k])) return false;
        return true;
    };
    double c[4];

    if (cmd == "tap") {
        if (want(1)) {
            if (!m_driver.tapText(w[1])) return "no object a finger can reach shows exactly \"" + w[1] + "\"";
            return {};
        }
        if (want(2) && coords(1, 2, c)) {
            m_driver.tap(c[0], c[1]);
            return {};
        }
        return "usage: tap X Y | tap \"TEXT\"";
    }
    if (cmd == "press" || cmd == "move" || cmd == "release") {
        if (!want(2) || !coords(1, 2, c)) return "usage: " + cmd + " X Y";
        if (cmd == "press") m_driver.press(c[0], c[1]);
        if (cmd == "move") m_driver.move(c[0], c[1]);
        if (cmd == "release") m_driver.release(c[0], c[1]);
        return {};
    }
    if (cmd == "drag") {
        if (!want(4) || !coords(1, 4, c)) return "usage: drag X1 Y1 X2 Y2";
        m_driver.drag(c[0], c[1], c[2], c[3]);
        return {};
    }
    if (cmd == "key") {
        long long code = 0;
        if ((want(1) || (want(2) && w[2] == "shift")) && whole(w[1], code)) {
            m_driver.key(static_cast<int>(code), w.size() == 3);
            return {};
        }
        return "usage: key CODE [shift]";
    }
    if (cmd == "keyname") {
        if (!(want(1) || (want(2) && w[2] == "shift"))) return "usage: keyname NAME [shift]";
        if (!m_driver.keyName(w[1], w.size() == 3)) return "the platform's key table has no key named \"" + w[1] + "\"";
        return {};
    }
    if (cmd == "type") {
        if (!want(1)) return "usage: type TEXT";
        if (!m_driver.type(w[1], &error)) return error;
        return {};
    }
    if (cmd == "wait" || cmd == "sleep") {
        long long ms = 0;
        if (!want(1) || !whole(w[1], ms) || ms < 0) return "usage: " + cmd + " MS";
        if (cmd == "wait")
            m_driver.wait(ms);
        else
            m_driver.sleep(ms);
        return {};
    }
    if (cmd == "settle") {
        if (!want(0)) return "usage: settle";
        if (!m_driver.settle()) return "the app did not settle within 10 seconds";
        return {};
    }
    if (cmd == "suspend" || cmd == "resume") {
        if (!want(0)) return "usage: " + cmd;
        if (cmd == "suspend")
            m_driver.suspend();
        else
            m_driver.resume();
        return {};
    }
    if (cmd == "expect-text" || cmd == "expect-no-text") {
        if (!want(1)) return "usage: " + cmd + " \"TEXT\"";
        const bool shown = m_driver.hasText(w[1]);
        if (cmd == "expect-text" && !shown) {
            std::string seen;
            for (const auto& t : m_driver.visibleTexts()) seen += (seen.empty() ? "" : ", ") + ("\"" + t + "\"");
            return "no visible object shows exactly \"" + w[1] + "\" (shown: " + seen + ")";
        }
        if (cmd == "expect-no-text" && shown) return "\"" + w[1] + "\" is shown";
        return {};
    }
    if (cmd == "expect-log") {
        if (!want(1)) return "usage: expect-log \"TEXT\"";
        if (!m_driver.logContains(w[1])) return "no log line contains \"" + w[1] + "\"";
        return {};
    }
    if (cmd == "expect-log-count") {
        long long n = 0;
        if (!want(2) || !whole(w[1], n) || n < 0) return "usage: expect-log-count N \"TEXT\"";
        const auto count = m_driver.logCount(w[2]);
        if (count != static_cast<std::size_t>(n))
            return std::to_string(count) + " log lines contain \"" + w[2] + "\", not " + w[1];
        return {};
    }
    if (cmd == "await-text") {
        long long ms = 15000;
        if (!(want(1) || (want(2) && whole(w[2], ms) && ms >= 0))) return "usage: await-text \"TEXT\" [MS]";
        if (!m_driver.awaitText(w[1], ms))
            return "no visible object showed exactly \"" + w[1] + "\" within " + std::to_string(ms) + " ms";
        return {};
    }
    if (cmd == "await-log") {
        // Real time passes until at least N log lines contain TEXT: the end of a run of the request queue or of an
        // upload, whose length depends on the machine.
        long long n = 0, ms = 15000;
        if (!((want(2) || (want(3) && whole(w[3], ms) && ms >= 0)) && whole(w[1], n) && n >= 1))
            return "usage: await-log N \"TEXT\" [MS]";
        if (!m_driver.awaitLog(static_cast<std::size_t>(n), w[2], ms))
            return "fewer than " + w[1] + " log lines contained \"" + w[2] + "\" within " + std::to_string(ms) + " ms";
        return {};
    }
    if (cmd == "expect-json") {
        if (!want(3)) return "usage: expect-json NAME KEY VALUE (VALUE written as JSON)";
        const auto expected = nlohmann::ordered_json::parse(w[3], nullptr, false);
        if (expected.is_discarded()) return "the value " + w[3] + " is not JSON";
        // A file of the documents folder, never a path that leaves it.
        if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..")
            return "usage: expect-json NAME KEY VALUE (NAME a file of the documents folder)";
        const auto* documents = platform::services().documents;
        if (!documents || !documents->present(w[1])) return w[1] + " is missing: it is not in the documents folder";
        const auto doc = LoadSave::loadTable(w[1]);
        if (!doc || !doc->is_object()) return w[1] + " is not a JSON record in the documents folder";
        if (!doc->contains(w[2])) return w[1] + " holds no " + w[2];
        const auto& actual = (*doc)[w[2]];
        // Compared as written, so that 3 and 3.0, or 3 and "3", are told apart.
        if (actual.dump() != expected.dump())
            return w[1] + " holds " + w[2] + " = " + actual.dump() + ", not " + expected.dump();
        return {};
    }
    if (cmd == "send-tcp") {
        // A network scanner: connects to the app's own port on 127.0.0.1, sends TEXT and a line feed, and closes.
        long long port = 0;
        if (!want(2) || !whole(w[1], port) || port < 1 || port > 65535) return "usage: send-tcp PORT TEXT";
        if (!sendLine(static_cast<int>(port), w[2] + "\n", &error)) return error;
        return {};
    }
    if (cmd == "expect-queue") {
        long long n = 0;
        if (!want(2) || !whole(w[2], n) || n < 0) return "usage: expect-queue PREFIX N";
        const auto& queue = Globals::tPendingUploads;
        const std::size_t count = queue.contains(w[1]) && queue[w[1]].is_array() ? queue[w[1]].size() : 0;
        if (count != static_cast<std::size_t>(n))
            return "the upload queue holds " + std::to_string(count) + " " + w[1] + " jobs, not " + w[2];
        return {};
    }
    if (cmd == "expect-job") {
        // The job file of the Nth entry (from 1) of a kind's upload queue; KEY is a member name or a JSON pointer
        // such as /stockItems/0/items, VALUE compared as written in JSON.
        long long n = 0;
        if (!want(4) || !whole(w[2], n) || n < 1) return "usage: expect-job PREFIX N KEY VALUE (VALUE written as JSON)";
        const auto expected = nlohmann::ordered_json::parse(w[4], nullptr, false);
        if (expected.is_discarded()) return "the value " + w[4] + " is not JSON";
        const auto& queue = Globals::tPendingUploads;
        if (!queue.contains(w[1]) || !queue[w[1]].is_array() || queue[w[1]].size() < static_cast<std::size_t>(n))
            return "the upload queue holds no " + w[1] + " job " + w[2];
        const auto name = brLib::jobFileNameForEntry(jobTypeOfPrefix(w[1]), queue[w[1]][static_cast<std::size_t>(n - 1)]);
        if (!name) return "the " + w[1] + " entry " + w[2] + " names no job file";
        const auto doc = LoadSave::loadTable(*name);
        if (!doc || !doc->is_object()) return *name + " is not a JSON record in the documents folder";
        nlohmann::ordered_json::json_pointer pointer;
        try {
            pointer = nlohmann::ordered_json::json_pointer(w[3].front() == '/' ? w[3] : "/" + w[3]);
        } catch (const nlohmann::ordered_json::exception&) {
            return "the key " + w[3] + " is not a member name or a JSON pointer";
        }
        if (!doc->contains(pointer)) return *name + " holds nothing at " + w[3];
        const auto& actual = (*doc)[pointer];
        if (actual.dump() != expected.dump()) return *name + " holds " + w[3] + " = " + actual.dump() + ", not " + expected.dump();
        return {};
    }
    if (cmd == "overlay") return openOverlay(w);
    if (cmd == "camera") {
        // The next camera scan plays these frames; a relative path is taken from the script's own folder.
        if (!want(1)) return "usage: camera FILE-OR-DIR";
        fs::path frames = w[1];
        if (frames.is_relative()) frames = m_scriptFolder / frames;
        std::error_code ec;
        if (!fs::exists(frames, ec)) return "there is no file or folder " + frames.string();
        camera::playNextScanFrom(frames);
        return {};
    }
    if (cmd == "expect-file" || cmd == "expect-no-file") {
        if (!want(1)) return "usage: " + cmd + " NAME";
        const bool exists = platform::services().documents && platform::services().documents->exists(w[1]);
        if (cmd == "expect-file" && !exists) return w[1] + " is not in the documents folder";
        if (cmd == "expect-no-file" && exists) return w[1] + " is in the documents folder";
        return {};
    }
    if (cmd == "expect-file-text" || cmd == "expect-no-file-text") {
        // Whether a file of the documents folder holds a text (settings, the queue, the log: what a key or a
        // password must never reach). The text itself is not repeated in the failure.
        if (!want(2)) return "usage: " + cmd + " NAME \"TEXT\"";
        const auto* documents = platform::services().documents;
        const auto content = documents ? documents->read(w[1]) : std::nullopt;
        if (!content) return w[1] + " cannot be read from the documents folder";
        const bool holds = content->find(w[2]) != std::string::npos;
        if (cmd == "expect-file-text" && !holds) return w[1] + " does not hold the text";
        if (cmd == "expect-no-file-text" && holds) return w[1] + " holds the text";
        return {};
    }
    if (cmd == "keep-files") {
        // Copies the documents folder's files whose names begin with PREFIX into the output folder, so that what a
        // job file held can still be compared once the upload has removed it.
        if (!want(1) || w[1].empty() || w[1].find('/') != std::string::npos) return "usage: keep-files PREFIX";
        const auto* documents = platform::services().documents;
        if (!documents) return "there is no documents folder";
        std::error_code ec;
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(documents->root(), ec)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name.rfind(w[1], 0) != 0) continue;
            if (!fs::copy_file(entry.path(), m_output / name, fs::copy_options::overwrite_existing, ec))
                return "cannot keep " + name + ": " + ec.message();
            ++kept;
        }
        if (kept == 0) return "no file of the documents folder begins with " + w[1];
        return {};
    }
    if (cmd == "expect-mail") {
        // A message in the outbox of the documents folder that holds every text given.
        if (w.size() < 2) return "usage: expect-mail \"TEXT\" [\"TEXT\" ...]";
        const auto* documents = platform::services().documents;
        std::error_code ec;
        const fs::path outbox = documents ? documents->root() / "outbox" : fs::path();
        for (const auto& entry : fs::directory_iterator(outbox, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            bool all = true;
            for (std::size_t i = 1; i < w.size() && all; ++i) all = text.str().find(w[i]) != std::string::npos;
            if (all) return {};
        }
        return "no message in the outbox holds every text given";
    }
    if (cmd == "screenshot") {
        if (auto bad = outputName(cmd, w, ".png"); !bad.empty()) return bad;
        if (!m_driver.screenshot((m_output / w[1]).string(), &error)) return "cannot write " + w[1] + ": " + error;
        return {};
    }
    if (cmd == "dump") {
        if (auto bad = outputName(cmd, w, ".json"); !bad.empty()) return bad;
        if (!m_driver.dump((m_output / w[1]).string(), &error)) return error;
        return {};
    }
    if (cmd == "dialog") {
        // Opens a dialog as the screens would, so that it can be tried before they exist; its completion logs what
        // it received.
        if (w.size() >= 3 && w[1] == "alert") {
            lib::AlertOptions options;
            options.msg = w[2];
            if (w.size() > 3) options.buttons = std::vector<std::string>(w.begin() + 3, w.end());
            options.handler = [](const nlohmann::ordered_json& result, const nlohmann::ordered_json&,
                                 const nlohmann::ordered_json&) {
                const bool hasIndex = result.is_object() && result.contains("index");
                lib::print("dialog result: " + (hasIndex ? result["index"].dump() : std::string("none")));
            };
            lib::showAlert(options);
            return {};
        }
        return "usage: dialog alert \"MESSAGE\" [\"LABEL\" ...] | dialog number {OPTIONS} | dialog text {OPTIONS}";
    }
    return "unknown command";
}

int ScriptRunner::run(std::istream& script, const std::string& name, std::string* failure) {
    m_scriptFolder = fs::absolute(fs::path(name)).parent_path();
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string reason = runLine(line.substr(first));
        // SIGINT or SIGTERM during a line (a sleep, an await-text): the run ends there, as the app does.
        if (m_driver.stopping()) reason = "stopped by a signal; the rest of the script is not run";
        if (!reason.empty()) {
            if (failure) *failure = name + ":" + std::to_string(number) + ": " + line.substr(first) + ": " + reason;
            return 1;
        }
    }
    return 0;
}

}  // namespace app
