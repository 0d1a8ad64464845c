#pragma once
// The activity indicator: a spinner above everything else while the app is busy with the back office.

#include <memory>

#include "platform/os/EventLoop.h"
#include "platform/ui/display/Stage.h"

namespace platform {

class ActivityIndicator {
public:
    ActivityIndicator(display::Stage& stage, EventLoop& loop);
    ~ActivityIndicator();
    void setActive(bool on);
    bool active() const { return m_spinner != nullptr; }

private:
    display::Stage& m_stage;
    EventLoop& m_loop;
    std::shared_ptr<display::Group> m_spinner;
    TimerId m_timer = 0;
    int m_step = 0;
};

}  // namespace platform
