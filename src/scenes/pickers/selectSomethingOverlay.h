#pragma once
// The list picker: one screen-filling list from which the user chooses an order, a supplier or a site out of the
// cached reference data. Its title row stays pinned at the top; pulling the list down past its top downloads the
// list afresh through the request queue. It reports a choice through the callback it was shown with and never
// closes itself: whoever opened it hides it (or shows another overlay in its place).
//
// Parameters: thingType, an Enums::ListTypes value; setCallback, called with the chosen value:
//   Order     the order's orderid, or -1 for "Create New"
//   Supplier  the supplier's ref (the empty text included), or -1 for "None"
//   Site      the site's site_number as a number (the first site of the list is never offered)
// settleMs (optional): a touch that begins within this many milliseconds of the picker appearing is no choice; for a
// picker that replaces another under the user's finger.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/ui/SceneManager.h"

namespace scenes {

// What a picker is shown with. It travels to the picker as SceneOptions::params (toParams), the form the scene
// manager carries and the log prints; the picker reads it back once (of).
struct PickerParams {
    int thingType = 0;  // an Enums::ListTypes value
    std::int64_t settleMs = 0;

    nlohmann::ordered_json toParams() const;
    // A member that is missing or not a whole number keeps its default.
    static PickerParams of(const nlohmann::ordered_json& params);
};

// The settleMs of a picker that replaces another ("Create New" bringing the supplier picker).
inline constexpr std::int64_t kReplacementSettleMs = 300;

class SelectSomethingOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;

    struct State;

private:
    // Shared with the completion of a refresh, which may come after the picker has gone.
    std::shared_ptr<State> m_state;
};

}  // namespace scenes
