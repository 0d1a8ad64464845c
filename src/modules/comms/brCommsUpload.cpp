// The upload task: a small state machine that makes one attempt at a time and is moved on by the attempt's result,
// which comes from the request's completion, from the 10 ms timer of a missing job file or from a resumption of the
// application. Every attempt has a number; a result is taken only for the attempt that is still waiting, so a late
// answer can never settle, and remove the entry of, a later attempt. An accepted job's file is gone before the next
// job goes out, since the next run sends again any job file still there: a kill at any moment sends again at most the
// one job in flight. It is renamed to a temporary name at once, which is cheap; the unlinks, which can take longer
// than a request and hold the folder while they run, are left to the remover's thread once the run is over (or to
// the next start, after a kill).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/lib.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/FileRemover.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"
#include "platform/ui/ActivityIndicator.h"

namespace comms {

using json = nlohmann::ordered_json;
using lib::print;

namespace {

enum class TaskState { Running, Waiting, Finished };

// A message that a failed attempt added, with the job file of that attempt: once the job is accepted after all, its
// failures are no longer news.
struct AttemptMessage {
    std::string file, text;
};

struct UploadTask {
    TaskState state = TaskState::Running;
    std::size_t kindIndex = 0;
    std::uint64_t attempt = 0;  // the number of the attempt made last
    json sentEntry;             // the entry of that attempt, as it was sent
    std::string sentFile;       // its job file ("" when the entry names none)
    bool fileMissing = false;   // that file was not there: the entry is dropped without a request
    std::optional<platform::HttpRequestId> handle;
    std::optional<platform::TimerId> timer;
    std::vector<AttemptMessage> failedMessages;
    std::vector<std::string> setAside;  // the temporary names of the accepted jobs' files, removed at the end
    std::size_t sent = 0;               // the jobs the back office accepted in this run
    std::function<void()> onEnd;        // told first when the run ends, before its alert or note
};

// Everything of the upload that changes while the application runs; startUpload() and stopUpload() replace it whole.
struct State {
    std::optional<UploadTask> stockUploadThread;
    int failures = 0;
    // Unlinks the files of accepted jobs, across runs, so that a new run never waits for the last one's.
    std::unique_ptr<platform::FileRemover> remover;
};
State g_state;
auto& stockUploadThread = g_state.stockUploadThread;
auto& g_failures = g_state.failures;
// Attempt numbers are never reused in the process, not even by a later application: like a loop's generation, an
// attempt's number tells a late answer from the answer of the attempt that is waiting now.
std::uint64_t g_nextAttempt = 1;

int currentKind() { return Enums::JobTypes::all[stockUploadThread->kindIndex]; }

json& listOf(int kind) {
    json& list = uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]];
    if (!list.is_array()) list = json::array();
    return list;
}

void setIndicator(bool on) {
    if (auto* a = platform::services().activity) a->setActive(on);
}

std::string bodyForLog(const std::string& body) {
    constexpr std::size_t kMax = 2000;
    if (body.size() <= kMax) return body;
    return body.substr(0, kMax) + "... (" + std::to_string(body.size()) + " bytes)";
}

void beginKind();
void attemptNext();
void settle(std::uint64_t attempt, bool accepted);

void reportUnremoved(const std::string& file, const std::string& error) {
    print("ERROR: " + file + " was accepted but could not be removed: " + error + "; it is no longer queued");
}

// The messages an attempt on file added to messages() from position `from` on.
void noteMessagesOf(const std::string& file, std::size_t from) {
    if (!stockUploadThread) return;
    for (std::size_t i = from; i < messages().size(); ++i)
        stockUploadThread->failedMessages.push_back({file, messages()[i]});
}

// file's job went through after all: what its failed attempts added leaves the alert. A download's messages, and
// another job's, stay.
void forgetMessagesOf(const std::string& file) {
    auto& owned = stockUploadThread->failedMessages;
    auto& list = messages();
    for (auto it = owned.begin(); it != owned.end();) {
        if (it->file != file) {
            ++it;
            continue;
        }
        for (auto m = list.size(); m-- > 0;)
            if (list[m] == it->text) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(m));
                break;
            }
        it = owned.erase(it);
    }
}

// The files of the accepted jobs go for good, off the event thread.
void removeSetAside() {
    auto& names = stockUploadThread->setAside;
    auto* docs = platform::services().documents;
    if (names.empty() || !docs) return;
    if (!g_state.remover) g_state.remover = std::make_unique<platform::FileRemover>(*docs);
    auto* loop = platform::services().loop;
    for (auto& name : names)
        g_state.remover->remove(name, [loop, name](bool removed, const std::string& why) {
            if (!removed) loop->postFromThread([name, why] { reportUnremoved(name, why); });
        });
    names.clear();
}

void finishRun() {
    removeSetAside();
    print("disabling swirly thing");
    // The request queue shares the indicator: a download still in flight keeps it on.
    if (!busy()) setIndicator(false);
    stockUploadThread->state = TaskState::Finished;
    if (auto onEnd = std::move(stockUploadThread->onEnd)) onEnd();
    if (!messages().empty()) {
        lib::print_r(json(messages()));
        const std::size_t kept = brLib::queuedJobCount();
        lib::AlertOptions alert;
        alert.msg = alertText(kept == 1 ? std::string("1 job is kept and will be sent next time.")
                                        : std::to_string(kept) + " jobs are kept and will be sent next time.");
        lib::showAlert(alert);
    } else if (const std::size_t sent = stockUploadThread->sent; sent > 0) {
        dlgs::showToast(sent == 1 ? std::string("Sent 1 job.") : "Sent " + std::to_string(sent) + " jobs.");
    }
}

void endKind() {
    // The files of the accepted jobs are gone by now; a queue that cannot be stored still lists them, which the next
    // run drops as missing files. Going on would only widen that gap, so the run stops here.
    if (!settings::storeData().queue) {
        print("ERROR: the upload queue could not be stored; the upload stops");
        addMessage("The upload queue could not be saved; the upload has stopped.");
        finishRun();
        return;
    }
    ++stockUploadThread->kindIndex;
    beginKind();
}

void beginKind() {
    if (stockUploadThread->kindIndex >= std::size(Enums::JobTypes::all)) {
        finishRun();
        return;
    }
    const int kind = currentKind();
    const json& list = listOf(kind);
    print("checking for upload queue for job " + jobKinds::record.filePrefix[kind]);
    print("url to poke will be " + jobKinds::record.URLFunctionNames[kind]);
    print("length of this upload list is " + std::to_string(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto why = brLib::entryProblem(list[i]))
            print("upload queue: entry " + std::to_string(i + 1) + " of " + jobKinds::record.filePrefix[kind] +
                  " cannot be sent (" + *why + "); it stays queued");
    if (!list.empty()) {
        print("enabling swirly thing");
        setIndicator(true);
    }
    attemptNext();
}

// An answer of the back office, for the attempt it belongs to.
bool acceptedFrom(const platform::HttpResponse& r) {
    print("http status was " + std::to_string(r.status));
    if (r.status == 200) {
        print(bodyForLog(r.body));
        const Reply reply = decodeReply(r.body);
        if (!reply.decoded) {
            noteSilentFailure(r, true);
            return false;
        }
        if (!reply.success() && reply.msg && addMessage(*reply.msg)) print("adding messsage to the list to display");
        noteSilentFailure(r, !reply.success());
        return reply.success();
    }
    // The event without its request address, which carries the TAK. An HTTP error's body is never read as an
    // answer, even when it is JSON.
    json dump = {{"phase", "ended"},       {"status", r.status}, {"isError", r.networkFailure},
                 {"timedOut", r.timedOut}, {"error", r.error},   {"response", bodyForLog(r.body)}};
    lib::print_r(dump);
    if (r.networkFailure && r.kind == platform::HttpResponseKind::Text && !r.error.empty()) addNetworkFailure(r);
    noteSilentFailure(r, true);
    return false;
}

void attemptNext() {
    const int kind = currentKind();
    json& list = listOf(kind);
    // The newest entry that can be used; one of the wrong kind stays queued, untouched, and is never sent.
    std::optional<std::size_t> next;
    for (std::size_t i = list.size(); i-- > 0 && !next;)
        if (!brLib::entryProblem(list[i])) next = i;
    if (!next) {
        endKind();
        return;
    }
    UploadTask& task = *stockUploadThread;
    task.attempt = g_nextAttempt++;
    task.sentEntry = list[*next];
    const auto fileName = brLib::jobFileNameForEntry(kind, task.sentEntry);
    task.sentFile = fileName.value_or("");
    task.fileMissing = !fileName || !lib::doesFileExist(*fileName);
    task.state = TaskState::Waiting;
    const std::uint64_t attempt = task.attempt;
    auto* loop = platform::services().loop;

    if (task.fileMissing) {
        print("ERROR: failed to open the file for this job to check it exists!");
        task.timer = loop->after(10, [attempt] {
            if (stockUploadThread) stockUploadThread->timer.reset();
            print("resuming the uploadthread to bin this job off");
            settle(attempt, true);
        });
        return;
    }

    std::optional<std::string> site;
    if (task.sentEntry.is_object() && task.sentEntry.contains(jobFile::site)) {
        const json& s = task.sentEntry[jobFile::site];
        site = s.is_string() ? s.get<std::string>() : platform::toText(s);
    }
    platform::HttpRequest request;
    request.url = buildAddress("stock/" + jobKinds::record.URLFunctionNames[kind], settings::record.tak.view(), site);
    request.method = "POST";
    request.headers = standardHeaders();
    request.bodyFile = *fileName;
    request.progress = platform::HttpProgressMode::Upload;
    request.timeoutMs = static_cast<long>(constants::httpTimeout) * 1000;
    // curl would send the job again by itself should a reused connection die after the server read it: a
    // delivery booked twice. The job takes the connection the request before it left open (no new handshake per
    // job), and a connection that dies fails this attempt instead of sending the job again.
    request.sentOnce = true;
    request.onProgress = [](const platform::HttpProgress& p) {
        print("progress");
        print("bytes so far: " + std::to_string(p.bytesTransferred));
    };
    request.onComplete = [attempt, file = *fileName](const platform::HttpResponse& r) {
        print("ended");
        const std::size_t before = messages().size();
        const bool accepted = acceptedFrom(r);
        noteMessagesOf(file, before);
        print("resuming upload thread");
        settle(attempt, accepted);
    };
    auto* http = platform::services().http;
    const auto noHost = noBackOffice();
    if (!http || noHost) {
        loop->post([attempt, why = noHost.value_or("no network client")] {
            addNetworkMessage(why);
            settle(attempt, false);
        });
        return;
    }
    task.handle = http->send(std::move(request));
}

void removeSent(int kind) {
    UploadTask& task = *stockUploadThread;
    json& list = listOf(kind);
    // The entry that was sent, found again by its job file: newer jobs may have been queued meanwhile, and the
    // entry itself edited or deleted.
    for (std::size_t i = list.size(); i-- > 0;) {
        const auto name = brLib::jobFileNameForEntry(kind, list[i]);
        const bool same = task.sentFile.empty() ? list[i] == task.sentEntry : name && *name == task.sentFile;
        if (same) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // A file found missing is dropped with its entry; there is nothing to remove.
    if (task.sentFile.empty() || task.fileMissing) return;
    auto* docs = platform::services().documents;
    if (!docs) return;
    std::string error;
    const auto aside = docs->renameToTemporary(task.sentFile, &error);
    if (!aside) {
        reportUnremoved(task.sentFile, error);
        return;
    }
    task.setAside.push_back(*aside);
}

void settle(std::uint64_t attempt, bool accepted) {
    if (!stockUploadThread || stockUploadThread->state != TaskState::Waiting || stockUploadThread->attempt != attempt) {
        print("ignoring the result of an upload attempt already settled");
        return;
    }
    UploadTask& task = *stockUploadThread;
    task.state = TaskState::Running;
    task.handle.reset();
    if (task.timer) {
        platform::services().loop->cancel(*task.timer);
        task.timer.reset();
    }
    const int kind = currentKind();
    if (accepted) {
        print("upload was 'successful', removing file");
        g_failures = 0;
        if (!task.sentFile.empty()) forgetMessagesOf(task.sentFile);
        if (!task.fileMissing) ++task.sent;
        removeSent(kind);
        attemptNext();
        return;
    }
    ++g_failures;
    if (g_failures >= constants::MAXRETRIES) {
        print("ERROR: max retries reached");
        endKind();
        return;
    }
    attemptNext();
}

}  // namespace

void SendStockData() { SendStockData(nullptr); }

void SendStockData(std::function<void()> onEnd) {
    if (stockUploadThread && stockUploadThread->state != TaskState::Finished) {
        // A second run would send jobs the first is still waiting on.
        print("an upload is already under way, ignoring this press");
        return;
    }
    print("sending stock takes etc");
    stockUploadThread.emplace();
    stockUploadThread->onEnd = std::move(onEnd);
    messages().clear();
    beginKind();
}

void onUploadSuspend() {
    if (stockUploadThread && stockUploadThread->state == TaskState::Waiting) print("upload thread was doing stuff!");
}

void onUploadResume() {
    if (!stockUploadThread || stockUploadThread->state != TaskState::Waiting) return;
    print("tell the upload thread that whatever it was doing failed");
    settle(stockUploadThread->attempt, false);
}

bool uploadRunning() { return stockUploadThread && stockUploadThread->state != TaskState::Finished; }
int uploadFailures() { return g_failures; }

void resetUpload() {
    // The services of the run may be gone with their application; attempt numbers are never reused, so nothing
    // that still arrives for the old run can settle a new one.
    State gone = std::exchange(g_state, State{});
}

// The attempt in flight goes with the HTTP client and its timer with the loop; both end with their application.
void startUpload() { resetUpload(); }
void stopUpload() { resetUpload(); }

}  // namespace comms
