#pragma once
// The line editor of a saved job: the product's barcode and name (read-only), the case and unit counts with the
// total they make, OK and Back to save the job file again with the line rebuilt (and priced again where the kind
// is priced), Cancel, and Delete, which removes the line without asking. Every way out goes back to the job view.
//
// Parameters: jobType, timestamp and target as for the header editor; itemData, the line; itemNumber, the line's
// position in the target's stockItems, counting from 1 (the editor works on that line of the target).
//
// A line whose product is no longer in the product list shows "Unknown PLU" and its plu for the name and no
// barcode; its counts can still be changed and the line deleted, and it keeps its plu and its costs when saved.
// Its case size is the one its own counts imply (total less units, over cases), so a recount keeps the total true.

#include <memory>

#include "platform/ui/SceneManager.h"

namespace scenes {

class EditThing : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void relayout(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;

    struct State;

private:
    // The screen's controls for the visible area, from m_state.
    void build(platform::display::Group& view);
    std::shared_ptr<State> m_state;
};

}  // namespace scenes
