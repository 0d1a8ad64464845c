#pragma once
// The one event thread: deferred work, one-shot and repeating timers, and (from the backends) input and network
// completions all take turns here. An exception that escapes any of them is caught at the dispatch boundary and
// handed to onUnhandledError; the loop goes on.

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Clock.h"

namespace platform {

using TimerId = std::uint64_t;

class EventLoop {
public:
    explicit EventLoop(Clock& clock);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    Clock& clock() { return m_clock; }
    // Different for every loop made in this process, even one made where an earlier loop stood: a module that keeps
    // timers of a loop tells by it whether that loop is still the one it started them on.
    std::uint64_t generation() const { return m_generation; }

    // A timer fires once after delayMs, or every periodMs when repeating, until cancelled.
    TimerId after(std::int64_t delayMs, std::function<void()> fn);
    TimerId every(std::int64_t periodMs, std::function<void()> fn);
    // Returns false when the timer had already fired (one-shot) or was cancelled. Safe inside any callback,
    // the timer's own included.
    bool cancel(TimerId id);
    bool isActive(TimerId id) const { return m_timers.count(id) != 0; }

    // Work to run on the loop after the current dispatch, in the order posted.
    void post(std::function<void()> fn);
    // The same from any other thread (the camera's capture and decoder threads): the work is queued under a lock
    // and the waiting loop is woken; it runs on the loop in the order posted.
    void postFromThread(std::function<void()> fn);
    // Called (from the posting thread) after postFromThread queued work, for a backend whose wait the loop's own
    // pipe cannot end (a window on a video driver without a descriptor). Set before any other thread posts.
    std::function<void()> onWorkFromThread;

    // Runs the deferred work and every timer that is due now. Returns how many callbacks ran.
    int runDue();

    // Manual clock only: moves time forward by ms, running each timer at its own moment, in deadline order.
    void advance(std::int64_t ms);

    // Runs until stop(), waiting between events without using the processor.
    void run();
    void stop();
    bool stopping() const { return m_stop || s_signalStop != 0; }

    // Async-signal-safe: asks the loop to stop (SIGINT, SIGTERM).
    static void stopFromSignal();
    static void installStopSignals();

    // Milliseconds until the next timer falls due, 0 when work is waiting, nothing when there is none.
    std::optional<std::int64_t> msUntilNextEvent() const;
    // The same, counting only one-shot timers and waiting work: what is still to happen once the repeating
    // timers (log saving, polls) are left aside.
    std::optional<std::int64_t> msUntilNextOneShot() const;

    // Runs fn inside the dispatch boundary: an escaping exception reaches onUnhandledError. Work deferred while
    // it runs (removals, screen changes) is applied once the outermost dispatch is over.
    void dispatch(const char* where, const std::function<void()>& fn);
    // Runs fn after the current dispatch, or at once when nothing is being dispatched.
    void defer(std::function<void()> fn);
    bool dispatching() const { return m_depth > 0; }

    std::function<void(const std::string& message, const std::string& trace)> onUnhandledError;
    // A backend that waits on its own events (a window) replaces the idle wait; timeoutMs < 0 means no timer.
    std::function<void(int timeoutMs)> onWait;
    // For an onWait whose events arrive on a descriptor (the window's X connection): one poll() on that descriptor,
    // the loop's pipe and the watched descriptors, whose handlers run, for at most timeoutMs (< 0: until one of
    // them is ready). A backend that waits so sets waitsWithLoop, and the watched descriptors need no helper thread.
    void waitWith(int fd, int timeoutMs);
    bool waitsWithLoop = false;

    // Wakes a waiting run() from another place (a signal handler included).
    void wake();

    // Descriptors the loop waits on besides its own pipe (the HTTP client's sockets): fn runs on the loop, inside
    // the dispatch boundary, with the poll() events that came (POLLIN, POLLOUT, POLLERR, POLLHUP), until unwatch().
    // run()'s own wait waits on them directly, and so does a backend's that waits through waitWith (the window's on
    // X); a backend's wait that cannot (the window's on another video driver) is ended by a helper thread that
    // waits on them; runDue() and advance() look at them without waiting, so that a test on the manual clock sees
    // them too.
    void watch(int fd, short events, std::function<void(short revents)> fn);
    void unwatch(int fd);

    // How many times run() has come back from waiting (for a timer, posted work, the window's events), counted
    // from this loop's start: what the app costs the processor while it has nothing to do.
    std::uint64_t wakeUps() const { return m_wakeUps; }

private:
    struct Timer {
        std::int64_t deadline;
        std::int64_t period;  // 0 for one-shot
        std::uint64_t seq;
        std::function<void()> fn;
    };
    TimerId addTimer(std::int64_t delayMs, std::int64_t periodMs, std::function<void()> fn);
    std::optional<TimerId> earliestDue(std::int64_t now) const;
    bool runOneTimer(TimerId id);
    int runDeferred();
    void defaultWait(int timeoutMs);
    // Polls the watched descriptors (and the wake pipe, when waiting, and a backend's descriptor, when one is
    // given) and runs the handlers of the ready ones.
    int pollDescriptors(int timeoutMs, bool withPipe, int backendFd = -1);
    class DescriptorHelper;
    struct Watched {
        short events;
        std::function<void(short)> fn;
    };
    std::map<int, Watched> m_watched;
    std::unique_ptr<DescriptorHelper> m_helper;

    Clock& m_clock;
    std::map<TimerId, Timer> m_timers;
    std::deque<std::function<void()>> m_deferred;
    std::deque<std::function<void()>> m_afterDispatch;
    int m_depth = 0;
    void guarded(const char* where, const std::function<void()>& fn);
    TimerId m_nextId = 1;
    std::uint64_t m_seq = 0;
    bool m_stop = false;
    int m_wakePipe[2] = {-1, -1};
    void takeWorkFromThreads();
    mutable std::mutex m_foreignLock;
    std::vector<std::function<void()>> m_foreign;
    std::uint64_t m_generation;
    std::uint64_t m_wakeUps = 0;

    static volatile std::sig_atomic_t s_signalStop;
    static int s_signalWakeFd;
};

}  // namespace platform
