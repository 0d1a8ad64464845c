#pragma once
// Opacity transitions: an object's alpha moves linearly to a target over a duration, stepped at the frame rate by
// a timer of the event loop, so that on the manual clock a test sees each step when it advances time.

#include <functional>
#include <map>
#include <memory>

#include "platform/os/EventLoop.h"
#include "platform/ui/display/DisplayObject.h"

namespace platform {

using TransitionId = std::uint64_t;

class Transitions {
public:
    explicit Transitions(EventLoop& loop);
    ~Transitions();

    // Fades object to alpha over ms; onComplete runs once the target is reached. The object is held weakly: one
    // that leaves the tree ends its transition without completing it.
    TransitionId fadeTo(const display::ObjectPtr& object, double alpha, int ms, std::function<void()> onComplete = {});
    void cancel(TransitionId id);
    std::size_t running() const { return m_running.size(); }

private:
    struct Running {
        std::weak_ptr<display::DisplayObject> object;
        double from, to;
        std::int64_t start, duration;
        std::function<void()> onComplete;
    };
    void step();

    EventLoop& m_loop;
    std::map<TransitionId, Running> m_running;
    TransitionId m_next = 1;
    TimerId m_timer = 0;
};

}  // namespace platform
