/*
 * Offers two buttons for the job kind it was opened with, one leading to doThing and one to
 * showList, and hands that kind on to whichever screen is chosen.
 */
#include "scenes/menus/subMenu.h"

#include "modules/core/language.h"
#include "modules/core/screens.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "scenes/common/scenes.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

void SubMenu::create(display::Group& view, const SceneOptions& options) {
    const json params = options.params;
    // The job type doubles as the text id of the first button's label, so job type values and text
    // ids must stay in step. Without one, 0 is used for both.
    const int jobType = JobKindParams::of(params).jobType.value_or(0);
    const double height = theme::record.requestedButtonHeight;
    const struct {
        int slot;
        std::string label;
        const char* screen;
    } entries[] = {{1, language::get(jobType), screens::doThing}, {2, language::get(11), screens::showList}};
    for (const auto& e : entries) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = e.label;
        o.height = height;
        o.top = theme::record.visibleArea.y0 + (height + 2) * (e.slot - 1) + 2 * e.slot;
        const std::string screen = e.screen;
        o.onRelease = [params, screen, jobType](widgets::Button&) {
            // This menu's own parameters go along with its name; the next screen's parameters are
            // built afresh from the job type alone.
            openScreen(screens::subMenu, params, screen, JobKindParams{jobType}.toParams());
        };
        view.insert(widgets::Button::create(o));
    }
}

}  // namespace scenes
