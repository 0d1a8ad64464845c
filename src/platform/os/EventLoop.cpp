#include "platform/os/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/os/Print.h"

namespace platform {

volatile std::sig_atomic_t EventLoop::s_signalStop = 0;
int EventLoop::s_signalWakeFd = -1;

namespace {
std::atomic<std::uint64_t> nextGeneration{1};
}  // namespace

// Waits on the watched descriptors while a backend's wait (the window's) holds the loop, and ends that wait when one
// is ready. After that it waits on nothing but its own pipe until resume(), which the loop calls once it has looked
// at the descriptors itself, so a descriptor that stays ready costs one wake-up, not a spin.
class EventLoop::DescriptorHelper {
public:
    explicit DescriptorHelper(EventLoop& loop) : m_loop(loop) {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
        m_thread = std::thread([this] { run(); });
    }
    ~DescriptorHelper() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        poke();
        m_thread.join();
        for (int fd : m_pipe) close(fd);
    }
    // The descriptors to wait on from now on; watching starts again. While it already watches those very ones it
    // is left waiting: waking it at every turn of the loop (each step of the spinner) would cost a context switch.
    void resume(std::vector<pollfd> fds) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const bool same = !m_paused && std::equal(fds.begin(), fds.end(), m_fds.begin(), m_fds.end(),
                                                      [](const pollfd& a, const pollfd& b) {
                                                          return a.fd == b.fd && a.events == b.events;
                                                      });
            if (same) return;
            m_fds = std::move(fds);
            m_paused = false;
        }
        poke();
    }

private:
    void poke() {
        char c = 1;
        [[maybe_unused]] auto n = ::write(m_pipe[1], &c, 1);
    }
    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{m_pipe[0], POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stop) return;
                if (!m_paused) fds.insert(fds.end(), m_fds.begin(), m_fds.end());
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) {
                char buf[64];
                while (::read(m_pipe[0], buf, sizeof buf) > 0) {}
            }
            const bool ready = std::any_of(fds.begin() + 1, fds.end(),
                                           [](const pollfd& p) { return p.revents != 0 && !(p.revents & POLLNVAL); });
            if (!ready) continue;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stop) return;
                m_paused = true;
            }
            m_loop.wake();
            if (m_loop.onWorkFromThread) m_loop.onWorkFromThread();
        }
    }

    EventLoop& m_loop;
    int m_pipe[2] = {-1, -1};
    std::mutex m_lock;
    std::vector<pollfd> m_fds;
    bool m_paused = true;
    bool m_stop = false;
    std::thread m_thread;
};

EventLoop::EventLoop(Clock& clock) : m_clock(clock), m_generation(nextGeneration++) {
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wakePipe[0] = m_wakePipe[1] = -1;
    }
    s_signalWakeFd = m_wakePipe[1];
    s_signalStop = 0;
}

EventLoop::~EventLoop() {
    m_helper.reset();
    if (s_signalWakeFd == m_wakePipe[1]) s_signalWakeFd = -1;
    for (int fd : m_wakePipe)
        if (fd >= 0) close(fd);
}

TimerId EventLoop::addTimer(std::int64_t delayMs, std::int64_t periodMs, std::function<void()> fn) {
    TimerId id = m_nextId++;
    if (delayMs < 0) delayMs = 0;
    m_timers.emplace(id, Timer{m_clock.monotonicMs() + delayMs, periodMs, m_seq++, std::move(fn)});
    return id;
}

TimerId EventLoop::after(std::int64_t delayMs, std::function<void()> fn) { return addTimer(delayMs, 0, std::move(fn)); }

TimerId EventLoop::every(std::int64_t periodMs, std::function<void()> fn) {
    if (periodMs < 1) periodMs = 1;
    return addTimer(periodMs, periodMs, std::move(fn));
}

bool EventLoop::cancel(TimerId id) { return m_timers.erase(id) != 0; }

void EventLoop::post(std::function<void()> fn) { m_deferred.push_back(std::move(fn)); }

void EventLoop::guarded(const char* where, const std::function<void()>& fn) {
    std::string message;
    try {
        fn();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    std::string trace = std::string("stack traceback:\n\t[C++]: in ") + where;
    if (onUnhandledError) {
        try {
            onUnhandledError(message, trace);
        } catch (...) {
            platform::print("unhandled error in the unhandled-error handler");
        }
    } else {
        platform::print("unhandled error:", message);
        platform::print(trace);
    }
}

void EventLoop::dispatch(const char* where, const std::function<void()>& fn) {
    ++m_depth;
    guarded(where, fn);
    if (m_depth == 1) {
        // Still inside the boundary, so that what the deferred work defers in turn joins the same queue.
        while (!m_afterDispatch.empty()) {
            auto next = std::move(m_afterDispatch.front());
            m_afterDispatch.pop_front();
            guarded(where, next);
        }
    }
    --m_depth;
}

void EventLoop::defer(std::function<void()> fn) {
    if (m_depth > 0)
        m_afterDispatch.push_back(std::move(fn));
    else
        dispatch("deferred change", fn);
}

void EventLoop::postFromThread(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_foreignLock);
        m_foreign.push_back(std::move(fn));
    }
    wake();
    if (onWorkFromThread) onWorkFromThread();
}

void EventLoop::takeWorkFromThreads() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_foreignLock);
        work.swap(m_foreign);
    }
    for (auto& fn : work) m_deferred.push_back(std::move(fn));
}

int EventLoop::runDeferred() {
    takeWorkFromThreads();
    int ran = 0;
    // Work posted while this batch runs waits for the next pass, so a handler that re-posts itself cannot starve
    // the timers.
    std::size_t n = m_deferred.size();
    while (n-- > 0 && !m_deferred.empty()) {
        auto fn = std::move(m_deferred.front());
        m_deferred.pop_front();
        dispatch("deferred work", fn);
        ++ran;
    }
    return ran;
}

std::optional<TimerId> EventLoop::earliestDue(std::int64_t limit) const {
    std::optional<TimerId> best;
    const Timer* bestTimer = nullptr;
    for (const auto& [id, t] : m_timers) {
        if (t.deadline > limit) continue;
        if (!bestTimer || t.deadline < bestTimer->deadline ||
            (t.deadline == bestTimer->deadline && t.seq < bestTimer->seq)) {
            best = id;
            bestTimer = &t;
        }
    }
    return best;
}

bool EventLoop::runOneTimer(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    std::function<void()> fn;
    if (it->second.period > 0) {
        it->second.deadline += it->second.period;
        it->second.seq = m_seq++;
        fn = it->second.fn;  // the timer stays; the callback may cancel it
    } else {
        fn = std::move(it->second.fn);
        m_timers.erase(it);
    }
    dispatch("timer", fn);
    return true;
}

void EventLoop::watch(int fd, short events, std::function<void(short)> fn) {
    m_watched[fd] = Watched{events, std::move(fn)};
}

void EventLoop::unwatch(int fd) { m_watched.erase(fd); }

int EventLoop::pollDescriptors(int timeoutMs, bool withPipe, int backendFd) {
    std::vector<pollfd> fds;
    if (withPipe && m_wakePipe[0] >= 0) fds.push_back(pollfd{m_wakePipe[0], POLLIN, 0});
    // The backend reads its own descriptor once the wait is over; the loop only waits on it.
    if (backendFd >= 0) fds.push_back(pollfd{backendFd, POLLIN, 0});
    const std::size_t first = fds.size();
    for (const auto& [fd, w] : m_watched) fds.push_back(pollfd{fd, w.events, 0});
    if (fds.empty()) return 0;
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return 0;
    if (withPipe && m_wakePipe[0] >= 0 && fds[0].revents) {
        char buf[64];
        while (::read(m_wakePipe[0], buf, sizeof buf) > 0) {}
    }
    int ran = 0;
    for (std::size_t i = first; i < fds.size(); ++i) {
        const short got = fds[i].revents;
        // A descriptor closed since the set was taken is no news; its owner unwatches it.
        if (got == 0 || (got & POLLNVAL)) continue;
        // A handler may unwatch others, or its own: each is looked up afresh.
        auto it = m_watched.find(fds[i].fd);
        if (it == m_watched.end()) continue;
        auto fn = it->second.fn;
        dispatch("descriptor", [&] { fn(got); });
        ++ran;
    }
    return ran;
}

int EventLoop::runDue() {
    int ran = pollDescriptors(0, false);
    ran += runDeferred();
    const std::int64_t now = m_clock.monotonicMs();
    // The timers due at the start of the pass run once each, in deadline order; a timer started or re-armed
    // during the pass waits for the next one, so a repeating timer that is far behind cannot starve the rest.
    std::vector<std::tuple<std::int64_t, std::uint64_t, TimerId>> due;
    for (const auto& [id, t] : m_timers)
        if (t.deadline <= now) due.emplace_back(t.deadline, t.seq, id);
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, seq, id] : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.deadline > now) continue;
        if (runOneTimer(id)) ++ran;
        ran += runDeferred();
    }
    return ran;
}

void EventLoop::advance(std::int64_t ms) {
    auto* manual = dynamic_cast<ManualClock*>(&m_clock);
    if (!manual) throw std::logic_error("EventLoop::advance needs the manual clock");
    const std::int64_t target = manual->monotonicMs() + (ms > 0 ? ms : 0);
    pollDescriptors(0, false);
    runDeferred();
    while (auto next = earliestDue(target)) {
        const std::int64_t deadline = m_timers.at(*next).deadline;
        if (deadline > manual->monotonicMs()) manual->setMonotonicMs(deadline);
        runOneTimer(*next);
        runDeferred();
    }
    manual->setMonotonicMs(target);
    runDeferred();
}

std::optional<std::int64_t> EventLoop::msUntilNextEvent() const {
    if (!m_deferred.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_foreignLock);
        if (!m_foreign.empty()) return 0;
    }
    std::optional<std::int64_t> best;
    const std::int64_t now = m_clock.monotonicMs();
    for (const auto& [id, t] : m_timers) {
        std::int64_t d = t.deadline - now;
        if (d < 0) d = 0;
        if (!best || d < *best) best = d;
    }
    return best;
}

std::optional<std::int64_t> EventLoop::msUntilNextOneShot() const {
    if (!m_deferred.empty()) return 0;
    std::optional<std::int64_t> best;
    const std::int64_t now = m_clock.monotonicMs();
    for (const auto& [id, t] : m_timers) {
        if (t.period > 0) continue;
        std::int64_t d = t.deadline - now;
        if (d < 0) d = 0;
        if (!best || d < *best) best = d;
    }
    return best;
}

void EventLoop::wake() {
    if (m_wakePipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &c, 1);
    }
}

void EventLoop::stop() {
    m_stop = true;
    wake();
}

void EventLoop::stopFromSignal() {
    s_signalStop = 1;
    if (s_signalWakeFd >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(s_signalWakeFd, &c, 1);
    }
}

void EventLoop::installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { stopFromSignal(); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void EventLoop::defaultWait(int timeoutMs) {
    if (m_wakePipe[0] < 0) return;
    pollDescriptors(timeoutMs, true);
}

void EventLoop::waitWith(int fd, int timeoutMs) { pollDescriptors(timeoutMs, true, fd); }

void EventLoop::run() {
    // A wake-up left in the pipe by the stop() that ended an earlier run is no news; what it stood for (posted work,
    // a signal's stop) is looked at below all the same.
    if (m_wakePipe[0] >= 0) {
        char buf[64];
        while (::read(m_wakePipe[0], buf, sizeof buf) > 0) {}
    }
    while (!stopping()) {
        runDue();
        if (stopping()) break;
        auto next = msUntilNextEvent();
        int timeout = -1;
        if (next) timeout = *next > 60000 ? 60000 : static_cast<int>(*next);
        if (timeout == 0) continue;
        std::fflush(stdout);
        if (onWait) {
            if (waitsWithLoop) {
                m_helper.reset();
            } else if (!m_watched.empty() && !m_helper) {
                m_helper = std::make_unique<DescriptorHelper>(*this);
            }
            if (m_helper) {
                std::vector<pollfd> fds;
                for (const auto& [fd, w] : m_watched) fds.push_back(pollfd{fd, w.events, 0});
                m_helper->resume(std::move(fds));
            }
            onWait(timeout);
        } else {
            defaultWait(timeout);
        }
        ++m_wakeUps;
    }
    m_stop = false;  // a stopped loop can be run again
}

}  // namespace platform
