/*
 * Ties screen names to the classes behind them and holds the helpers screens use to rebuild their
 * controls and to move to another screen. openScreen goes only to a name the scene manager in the
 * platform services already knows, so registration has to come first. JobKindParams turns a job
 * type into the JSON object such a move can carry, and reads it back on arrival.
 */
#include "scenes/common/scenes.h"

#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "platform/os/Services.h"
#include "scenes/capture/cameraScannerOverlay.h"
#include "scenes/capture/doThing.h"
#include "scenes/capture/findStockOverlay.h"
#include "scenes/capture/productCheck.h"
#include "scenes/menus/mainMenu.h"
#include "scenes/menus/subMenu.h"
#include "scenes/pickers/areYouSureOverlay.h"
#include "scenes/pickers/selectSomethingOverlay.h"
#include "scenes/savedJobs/editHeader.h"
#include "scenes/savedJobs/editThing.h"
#include "scenes/savedJobs/showList.h"
#include "scenes/savedJobs/showThing.h"
#include "scenes/settings/communications.h"
#include "scenes/settings/options.h"

namespace scenes {

// Each entry hands over a factory, so no screen is constructed here and each call of a factory
// makes a new one.
void registerScenes(platform::SceneManager& manager) {
    manager.registerScene(screens::mainMenu, [] { return std::make_unique<MainMenu>(); });
    manager.registerScene(screens::subMenu, [] { return std::make_unique<SubMenu>(); });
    manager.registerScene(screens::doThing, [] { return std::make_unique<DoThing>(); });
    manager.registerScene(screens::communications, [] { return std::make_unique<Communications>(); });
    manager.registerScene(screens::options, [] { return std::make_unique<Options>(); });
    manager.registerScene(screens::showList, [] { return std::make_unique<ShowList>(); });
    manager.registerScene(screens::showThing, [] { return std::make_unique<ShowThing>(); });
    manager.registerScene(screens::editHeader, [] { return std::make_unique<EditHeader>(); });
    manager.registerScene(screens::editThing, [] { return std::make_unique<EditThing>(); });
    manager.registerScene(screens::productCheck, [] { return std::make_unique<ProductCheck>(); });
    manager.registerScene(screens::findStockOverlay, [] { return std::make_unique<FindStockOverlay>(); });
    manager.registerScene(screens::selectSomethingOverlay, [] { return std::make_unique<SelectSomethingOverlay>(); });
    manager.registerScene(screens::areYouSureOverlay, [] { return std::make_unique<AreYouSureOverlay>(); });
    manager.registerScene(screens::cameraScannerOverlay, [] { return std::make_unique<CameraScannerOverlay>(); });
}

void rebuildKeeping(platform::display::Group& view,
                    std::initializer_list<std::shared_ptr<platform::widgets::Button>*> buttons,
                    const std::function<void()>& build) {
    // button points at the caller's own shared_ptr, not at the Button, so the same pointer reaches
    // the new button once build has assigned it.
    struct Shown {
        std::shared_ptr<platform::widgets::Button>* button;
        std::string label;
        bool enabled;
    };
    // The labels and enabled states have to be copied before removeAll and build, which replace
    // the buttons they are read from.
    std::vector<Shown> kept;
    for (auto* b : buttons)
        if (*b) kept.push_back({b, (*b)->label(), (*b)->isEnabled()});
    view.removeAll();
    build();
    for (const auto& k : kept) {
        // build may leave a button out by leaving its pointer null. A button that was null
        // beforehand was never recorded and keeps what build gave it.
        if (!*k.button) continue;
        (*k.button)->setLabel(k.label);
        (*k.button)->setEnabled(k.enabled);
    }
}

nlohmann::ordered_json JobKindParams::toParams() const {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    // Without a job type the object stays empty instead of holding a null; a 3 travels as
    // {"jobType":3} and of returns it as 3.
    if (jobType) params["jobType"] = *jobType;
    return params;
}

JobKindParams JobKindParams::of(const nlohmann::ordered_json& params) {
    JobKindParams out;
    if (!params.is_object()) return out;
    // A 3.0 or a text "3" is not an integer to this test, so either leaves jobType empty.
    if (auto it = params.find("jobType"); it != params.end() && it->is_number_integer()) out.jobType = it->get<int>();
    return out;
}

void openScreen(const std::string& from, const nlohmann::ordered_json& params, const std::string& to,
                const nlohmann::ordered_json& toParams) {
    auto* manager = platform::services().scenes;
    if (!manager) return;
    if (!manager->hasScene(to)) {
        lib::print("the " + to + " screen is not part of this build yet");
        return;
    }
    // Pushed only after both checks, so a move that is refused leaves no return entry behind for a
    // screen the user never left.
    lib::pushReturn(from, params);
    platform::SceneOptions options;
    options.params = toParams;
    manager->gotoScene(to, options);
}

}  // namespace scenes
