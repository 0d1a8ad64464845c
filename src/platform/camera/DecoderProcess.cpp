/*
 * Runs barcode decoding in a separate program, sending each frame over a socket and reading back
 * the codes found. decode() drives the rest: start() brings a process up when none is running,
 * exchange() does one request and reply against a single deadline, and reap() ends and collects a
 * process that failed. A frame that brings one process down is tried once more in a fresh one, and
 * a run of quick failures ends the retries for good. interrupt() may come from another thread, so
 * the descriptor and process id are shared under m_lock.
 */
#include "platform/camera/DecoderProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/camera/DecoderWire.h"
#include "platform/camera/Symbology.h"
#include "platform/os/ResourceFinder.h"

extern char** environ;

namespace platform::camera {

namespace {

// Used for both directions: Ended covers a closed socket and an error alike, Late means the
// deadline passed first.
enum class Read { Done, Ended, Late };

// Reads size bytes, all of them by the deadline.
Read readBy(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // Recomputed on each pass, so many small parts can't stretch the total time. Less than one
        // whole millisecond left counts as late, and poll never gets a negative time-out, which
        // would make it wait forever.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pf{fd, POLLIN, 0};
        const int r = left.count() > 0 ? ::poll(&pf, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Read::Late;
        if (r < 0) return Read::Ended;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero can only mean the other end closed, since size is above zero inside the loop.
        if (n <= 0) return Read::Ended;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return Read::Done;
}

// Writes size bytes, all of them by the deadline: a process that stops reading a frame is as stuck as one that does
// not answer, and a blocking send would wait its own time-out again after every part it took.
Read writeBy(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pf{fd, POLLOUT, 0};
        const int r = left.count() > 0 ? ::poll(&pf, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Read::Late;
        if (r < 0) return Read::Ended;
        // MSG_NOSIGNAL turns a write to a dead process into an error; otherwise SIGPIPE could end
        // the app. MSG_DONTWAIT takes only what fits now and leaves the waiting to poll above.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return Read::Ended;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return Read::Done;
}

// Whole seconds read as seconds, the rest as milliseconds: 2000 gives "2 s", 1500 gives "1500 ms".
std::string durationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

DecoderProcess::DecoderProcess(std::filesystem::path executable, std::function<void(const std::string&)> log)
    : m_executable(std::move(executable)), m_log(std::move(log)) {}

DecoderProcess::~DecoderProcess() { reap(true); }

std::filesystem::path DecoderProcess::defaultExecutable() {
    if (const char* env = std::getenv("BRINDLE_DECODER"); env && *env) return env;
    if (auto helper = ResourceFinder::helperProgram("brindle-decoder"); !helper.empty()) return helper;
    // posix_spawn does not search PATH, so this bare name is resolved against the current
    // directory.
    return "brindle-decoder";
}

bool DecoderProcess::spawn(std::string* error) {
    int fds[2];
    // One stream socket carries both directions. Close-on-exec keeps other programs the app starts
    // from inheriting an end. The app's copy of fds[1] has to be closed after the spawn, or a read
    // on fds[0] would not see the end when the decoder dies.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        if (error) *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The socket becomes the child's standard input and output. Copies made by dup2 do not inherit
    // close-on-exec, so these two survive the exec while the original descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // It gets its socket and standard error, nothing else the app has open (files, sockets, pipes).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // The child starts with the default signal dispositions and mask, whatever the app's threads use.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal the app ignores would stay ignored across exec, so these are reset explicitly.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = m_executable.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--serve"), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // posix_spawn returns its error code rather than setting errno, hence strerror(rc) below.
    if (rc != 0) {
        ::close(fds[0]);
        if (error) {
            *error = "the barcode decoder " + path + " cannot be started: " + std::strerror(rc);
            // Missing where the app looks for it: say every place it was looked in (there is one) and how it came to
            // be that one.
            const char* env = std::getenv("BRINDLE_DECODER");
            if (rc == ENOENT && m_executable == defaultExecutable())
                *error += env && *env
                              ? std::string("; it is looked for only where BRINDLE_DECODER names")
                              : "; it is looked for only in " + ResourceFinder::helperPlaces("brindle-decoder") +
                                    ", or where BRINDLE_DECODER names";
        }
        return false;
    }
    // Published together under the lock, because interrupt() may read m_fd from another thread.
    std::lock_guard<std::mutex> lock(m_lock);
    m_fd = fds[0];
    m_pid = pid;
    return true;
}

// Does nothing when a process is already running, so decode() can call it before every attempt;
// after reap() has cleared m_pid the same call is the restart. Once interrupted it refuses, so a
// scan being stopped does not bring up a new process.
bool DecoderProcess::start(std::string* error) {
    if (m_interrupted) {
        if (error) *error = "the decoder was stopped";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pid > 0) return true;
    }
    return spawn(error);
}

// Ends the process, collects its exit status and returns how it ended, as text for the log. The
// members are cleared under the lock before the descriptor is closed, so interrupt() can't shut
// down a number that has since been reused for something else. A process that had already crashed
// keeps its own status, as a later SIGKILL does not change it.
std::string DecoderProcess::reap(bool kill) {
    int fd;
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fd = m_fd;
        pid = m_pid;
        m_fd = -1;
        m_pid = -1;
    }
    if (fd >= 0) ::close(fd);
    if (pid <= 0) return "not running";
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    // Its end of the socket is gone: a decoder that is not stopping by itself is stopped.
    for (int tries = 0; tries < 200; ++tries) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // No such child to wait for any more, so its status can't be told.
        if (r < 0 && errno != EINTR) return "gone";
        if (tries == 100) ::kill(pid, SIGKILL);
        ::usleep(1000);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The abbreviation comes without its prefix and is null for an unknown number: signal 11
        // on Linux gives "killed by signal 11 (SIGSEGV)".
        const char* name = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// The flag is set before the shutdown, so the thread that the shutdown wakes from poll already
// sees it and reports an interruption, not a death. The descriptor is shut down but not closed,
// because that thread may still be using it; reap() closes it.
void DecoderProcess::interrupt() {
    m_interrupted = true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

// Sends the header and the pixels, then reads a reply of two words (magic, number of codes) and,
// for each code, two words (symbology, length) and its text. After any result but Answered the
// stream may be stopped midway, so the caller must reap the process before the next frame.
DecoderProcess::Exchange DecoderProcess::exchange(const GreyFrame& frame, unsigned symbologies, std::uint32_t mode,
                                                  Outcome& out) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fd = m_fd;
    }
    wire::RequestHeader h;
    h.symbologies = symbologies;
    h.mode = mode;
    h.flags = frame.still ? wire::kFlagStill : 0;
    h.width = static_cast<std::uint32_t>(frame.width);
    h.height = static_cast<std::uint32_t>(frame.height);
    // The process is outside the app: its answer is checked like any input, and the frame must be taken and the
    // whole answer come within the time-out (a process that stalls halfway is as stuck as one that never starts).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerTimeoutMs);
    bool late = false;
    // The interruption is tested first: a shutdown socket looks just like a dead process, and
    // stopping a scan must not count as a failure.
    auto failed = [&] {
        if (m_interrupted) return Exchange::Interrupted;
        if (late) {
            m_log("barcode decoder: no answer within " + durationText(m_answerTimeoutMs) + " on a " +
                  std::to_string(frame.width) + "x" + std::to_string(frame.height) + " frame");
            return Exchange::Late;
        }
        return Exchange::Died;
    };
    auto put = [&](const void* data, std::size_t size) {
        const Read r = writeBy(fd, data, size, deadline);
        late = r == Read::Late;
        return r == Read::Done;
    };
    if (!put(&h, sizeof h) || !put(frame.pixels.data(), frame.pixels.size())) return failed();
    auto get = [&](void* data, std::size_t size) {
        const Read r = readBy(fd, data, size, deadline);
        late = r == Read::Late;
        return r == Read::Done;
    };
    std::uint32_t head[2];
    if (!get(head, sizeof head)) return failed();
    // The limits on count and length are checked before they are used, so a garbled reply can't
    // cause a huge allocation or an endless loop.
    if (head[0] != wire::kReplyMagic || head[1] > wire::kMaxCodes) return Exchange::Died;
    out = Outcome{};
    bool found = false;
    for (std::uint32_t i = 0; i < head[1]; ++i) {
        std::uint32_t code[2];
        if (!get(code, sizeof code)) return failed();
        if (code[1] > wire::kMaxCodeLength) return Exchange::Died;
        std::string text(code[1], '\0');
        if (code[1] > 0 && !get(text.data(), text.size())) return failed();
        // The first accepted code wins, but the loop still reads the others: bytes left in the
        // socket would be taken for the start of the next frame's reply.
        if (found || !(code[0] & symbologies)) continue;
        if (acceptCode(code[0], text)) {
            out.status = Status::Found;
            out.symbology = code[0];
            out.text = std::move(text);
            found = true;
        }
    }
    return Exchange::Answered;
}

DecoderProcess::Outcome DecoderProcess::decode(const GreyFrame& frame, unsigned symbologies) {
    Outcome out;
    out.status = Status::Failed;
    // The process is told only width and height, so the pixel count must match them or the stream
    // would lose its place. A 640x480 frame must hold exactly 307200 bytes.
    if (!frameSizeAllowed(frame.width, frame.height) ||
        frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height)) {
        out.problem =
            "a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " pixels is not decoded";
        return out;
    }
    symbologies &= kAllSymbologies;
    if (symbologies == 0) {
        out.problem = "no symbology to read";
        return out;
    }
    // Giving up is lasting: later calls return at once without starting a process, and
    // CameraService ends the scan on Unavailable.
    if (!m_givenUp.empty()) {
        out.status = Status::Unavailable;
        out.problem = m_givenUp;
        return out;
    }
    // The second mode is reached only when the first attempt lost its process; an answer, even one
    // with no code, returns straight away.
    for (const std::uint32_t mode : {wire::kModeEvery, wire::kModeOne}) {
        std::string error;
        if (!start(&error)) {
            // A start refused because of an interruption stays Failed, so the scan's stop is not
            // reported as a decoder that cannot be restarted.
            if (!m_interrupted) out.status = Status::Unavailable;
            out.problem = error;
            return out;
        }
        Outcome got;
        const Exchange e = exchange(frame, symbologies, mode, got);
        if (e == Exchange::Answered) {
            // Any answer breaks the run, so only failures with no answered frame between them add
            // up to giving up.
            m_deaths.clear();
            return got;
        }
        // The flag is tested again for an interruption that came after exchange() had already
        // returned another result.
        if (e == Exchange::Interrupted || m_interrupted) {
            reap(true);
            out.problem = "the decoder was stopped";
            return out;
        }
        // A process that is not answering is ended here; how it then ended (killed) is not the news.
        std::string how = reap(true);
        if (e == Exchange::Late) how = "the app ended it: it did not answer within " + durationText(m_answerTimeoutMs);
        const auto now = std::chrono::steady_clock::now();
        // Only failures within the last kQuickDeathsMs count. Both modes add to them, so one bad
        // frame can contribute two.
        std::erase_if(m_deaths, [&](auto t) { return now - t > std::chrono::milliseconds(kQuickDeathsMs); });
        m_deaths.push_back(now);
        ++m_restarts;
        if (static_cast<int>(m_deaths.size()) >= kQuickDeaths) {
            m_givenUp = "it stopped " + std::to_string(m_deaths.size()) + " times within " +
                        durationText(kQuickDeathsMs) + " without answering a frame (the last time: " + how + ")";
            out.status = Status::Unavailable;
            out.problem = m_givenUp;
            return out;
        }
        // After the second mode nothing is started here; the next decode() call brings the new
        // process up.
        m_log("barcode decoder stopped (" + how + ") on a " + std::to_string(frame.width) + "x" +
              std::to_string(frame.height) + " frame; restarting it" +
              (mode == wire::kModeEvery ? ", and trying the frame for one code" : ""));
    }
    // Both attempts failed but the limit was not reached: the status is still Failed, and the scan
    // goes on with the next frame.
    out.problem = "the barcode decoder failed on this frame";
    return out;
}

}  // namespace platform::camera
