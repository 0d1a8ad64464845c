#pragma once
// The header editor of a saved job: the kind's header fields (Delivery: order and delivery note; Order: supplier
// and notes; Wastage: notes; Stock Take: reference), OK and Back to save the job file again, Cancel, and Delete,
// which removes the job file and its queue entry. Every way out goes back to the job view.
//
// Parameters: jobType, a JobTypes value; timestamp, the job's time stamp; target, the job record as the job view
// read it from the job file (this screen edits and saves that record).

#include <memory>

#include "platform/ui/SceneManager.h"

namespace scenes {

class EditHeader : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void relayout(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;

    struct State;

private:
    // The screen's controls for the visible area, from m_state.
    void build(platform::display::Group& view);
    // Shared with the prompts' and overlays' callbacks, which come after they close.
    std::shared_ptr<State> m_state;
};

}  // namespace scenes
