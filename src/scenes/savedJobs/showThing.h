#pragma once
// The job view: one saved job read afresh from its job file on every entry, a title row for its header ("Kind :
// reference") and one row per line ("name  I:units  C:cases"). The title opens the header editor, a line the line
// editor; both come back here. When the job file is missing or unreadable (the job was deleted or sent), the view
// builds nothing and goes back 100 ms later.
//
// Parameters: jobType, a JobTypes value; timestamp, the job's time stamp as in its queue entry.

#include "platform/os/EventLoop.h"
#include "platform/ui/SceneManager.h"

namespace scenes {

class ShowThing : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;
    // A screen on its way back (its job file could not be read) is not built again.
    void relayout(platform::display::Group& view, const platform::SceneOptions& options) override {
        if (!m_leaveTimer) Scene::relayout(view, options);
    }

private:
    platform::TimerId m_leaveTimer = 0;
};

}  // namespace scenes
