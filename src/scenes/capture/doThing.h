#pragma once
// The job capture screen: one stock take, delivery, order or wastage, from its header to Done. The header is asked
// for as the screen opens (a text prompt, or the order or supplier picker); then each scanned code shows its
// product with count buttons, and the product becomes a line of the job when the next code is scanned, when OK is
// pressed or when the job is finished. Done (and Back) settles the last product, saves the job for upload and goes
// back to the sub-menu of its kind.
//
// Parameters: jobType, an Enums::JobTypes value of a capture kind (StockTake, Delivery, Order, Wastage).

#include <memory>

#include "platform/ui/SceneManager.h"

namespace scenes {

class DoThing : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;
    void relayout(platform::display::Group& view, const platform::SceneOptions& options) override;

    // The screen's state lives apart from the scene so that a prompt's or a picker's answer that arrives after the
    // screen has gone finds nothing to change.
    struct State;

private:
    // The screen's controls for the visible area, from m_state.
    void build(platform::display::Group& view);
    std::shared_ptr<State> m_state;
};

}  // namespace scenes
