#pragma once
// Every screen and overlay of the app, registered with the scene manager by name.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/ui/SceneManager.h"
#include "platform/ui/widgets/Button.h"

namespace scenes {

// A screen's view built again (for a new visible area) by build, each of these buttons given back the label it
// showed and whether it could be pressed: the controls follow the new area, what they showed stays.
void rebuildKeeping(platform::display::Group& view,
                    std::initializer_list<std::shared_ptr<platform::widgets::Button>*> buttons,
                    const std::function<void()>& build);

void registerScenes(platform::SceneManager& manager);

// What the screens of one job kind are shown with: the sub-menu, the capture screen and the saved job list. It
// travels as SceneOptions::params (toParams), the form the scene chain stores for a return; each screen reads it
// back once (of).
struct JobKindParams {
    std::optional<int> jobType;  // an Enums::JobTypes value; none: the screen's own default

    nlohmann::ordered_json toParams() const;
    // No jobType unless it is there as a whole number.
    static JobKindParams of(const nlohmann::ordered_json& params);
};

// Pushes the return entry for from (shown with params) and opens to with toParams, when that screen exists in this
// build; otherwise logs that it does not and changes nothing.
void openScreen(const std::string& from, const nlohmann::ordered_json& params, const std::string& to,
                const nlohmann::ordered_json& toParams);

}  // namespace scenes
