#include "scenes/common/scenes.h"

#include "modules/core/lib.h"
#include "platform/os/Services.h"
#include "scenes/pickers/areYouSureOverlay.h"
#include "scenes/capture/cameraScannerOverlay.h"
#include "scenes/settings/communications.h"
#include "scenes/capture/doThing.h"
#include "scenes/savedJobs/editHeader.h"
#include "scenes/savedJobs/editThing.h"
#include "scenes/capture/findStockOverlay.h"
#include "scenes/menus/mainMenu.h"
#include "scenes/settings/options.h"
#include "scenes/capture/productCheck.h"
#include "scenes/pickers/selectSomethingOverlay.h"
#include "scenes/savedJobs/showList.h"
#include "scenes/savedJobs/showThing.h"
#include "scenes/menus/subMenu.h"

namespace scenes {

void registerScenes(platform::SceneManager& manager) {
    manager.registerScene("mainMenu", [] { return std::make_unique<MainMenu>(); });
    manager.registerScene("subMenu", [] { return std::make_unique<SubMenu>(); });
    manager.registerScene("doThing", [] { return std::make_unique<DoThing>(); });
    manager.registerScene("communications", [] { return std::make_unique<Communications>(); });
    manager.registerScene("options", [] { return std::make_unique<Options>(); });
    manager.registerScene("showList", [] { return std::make_unique<ShowList>(); });
    manager.registerScene("showThing", [] { return std::make_unique<ShowThing>(); });
    manager.registerScene("editHeader", [] { return std::make_unique<EditHeader>(); });
    manager.registerScene("editThing", [] { return std::make_unique<EditThing>(); });
    manager.registerScene("productCheck", [] { return std::make_unique<ProductCheck>(); });
    manager.registerScene("findStockOverlay", [] { return std::make_unique<FindStockOverlay>(); });
    manager.registerScene("selectSomethingOverlay", [] { return std::make_unique<SelectSomethingOverlay>(); });
    manager.registerScene("areYouSureOverlay", [] { return std::make_unique<AreYouSureOverlay>(); });
    manager.registerScene("cameraScannerOverlay", [] { return std::make_unique<CameraScannerOverlay>(); });
}

void rebuildKeeping(platform::display::Group& view,
                    std::initializer_list<std::shared_ptr<platform::widgets::Button>*> buttons,
                    const std::function<void()>& build) {
    struct Shown {
        std::shared_ptr<platform::widgets::Button>* button;
        std::string label;
        bool enabled;
    };
    std::vector<Shown> kept;
    for (auto* b : buttons)
        if (*b) kept.push_back({b, (*b)->label(), (*b)->isEnabled()});
    view.removeAll();
    build();
    for (const auto& k : kept) {
        if (!*k.button) continue;
        (*k.button)->setLabel(k.label);
        (*k.button)->setEnabled(k.enabled);
    }
}

void openScreen(const std::string& from, const nlohmann::ordered_json& params, const std::string& to,
                const nlohmann::ordered_json& toParams) {
    auto* manager = platform::services().scenes;
    if (!manager) return;
    if (!manager->hasScene(to)) {
        lib::print("the " + to + " screen is not part of this build yet");
        return;
    }
    lib::pushReturn(from, params);
    platform::SceneOptions options;
    options.params = toParams;
    manager->gotoScene(to, options);
}

}  // namespace scenes
