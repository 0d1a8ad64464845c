/*
 * Fades objects' opacity over time, with one shared timer for all running fades. Each step
 * computes opacity from elapsed time, so a late tick causes a jump but no drift. The timer starts
 * with the first timed fade and stops when none is left.
 */
#include "platform/ui/Transition.h"

#include <vector>

namespace platform {

namespace {
constexpr int kFrameMs = 1000 / 30;
}

Transitions::Transitions(EventLoop& loop) : m_loop(loop) {}

Transitions::~Transitions() {
    if (m_timer) m_loop.cancel(m_timer);
}

TransitionId Transitions::fadeTo(const display::ObjectPtr& object, double alpha, int ms,
                                 std::function<void()> onComplete) {
    const TransitionId id = m_next++;
    m_running[id] =
        Running{object, object->alpha(), alpha, m_loop.clock().monotonicMs(), ms > 0 ? ms : 0, std::move(onComplete)};
    if (ms <= 0) {
        // Finishes before fadeTo returns, so onComplete runs before the caller has the id.
        step();
    } else if (!m_timer) {
        m_timer = m_loop.every(kFrameMs, [this] { step(); });
    }
    return id;
}

// Opacity stays where it was and onComplete is not called.
void Transitions::cancel(TransitionId id) { m_running.erase(id); }

void Transitions::step() {
    const std::int64_t now = m_loop.clock().monotonicMs();
    std::vector<std::function<void()>> completions;
    for (auto it = m_running.begin(); it != m_running.end();) {
        auto object = it->second.object.lock();
        // A fade whose object is gone or off the tree is dropped without its onComplete.
        if (!object || !object->inTree()) {
            it = m_running.erase(it);
            continue;
        }
        const auto& r = it->second;
        const double t = r.duration > 0 ? static_cast<double>(now - r.start) / static_cast<double>(r.duration) : 1.0;
        if (t >= 1.0) {
            object->setAlpha(r.to);
            if (r.onComplete) completions.push_back(r.onComplete);
            it = m_running.erase(it);
        } else {
            // From 1 to 0 over 300 ms, 150 ms in: 1 + (0 - 1) * 0.5 = 0.5.
            object->setAlpha(r.from + (r.to - r.from) * t);
            ++it;
        }
    }
    // Idle means no timer: it stops with the last transition.
    if (m_running.empty() && m_timer) {
        m_loop.cancel(m_timer);
        m_timer = 0;
    }
    // Run last, because a callback may start or cancel fades, which would disturb the loop over
    // m_running.
    for (auto& done : completions) done();
}

}  // namespace platform
