/*
 * Supplies the standard button look from the theme record and turns image names into file paths. A
 * caller takes the default options, adjusts them and makes a button, to which addIconToButton can
 * then add a picture found through imagePath. The theme must be started first, as its values are
 * read at each call.
 */
#include "modules/data/brLib.h"

#include <filesystem>

#include "modules/core/constants.h"
#include "modules/core/theme.h"
#include "platform/os/ResourceFinder.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Image.h"

namespace brLib {

namespace fs = std::filesystem;
using namespace platform;

widgets::ButtonOptions getDefaultButtonOptions() {
    widgets::ButtonOptions o;
    o.width = theme::record.requestedButtonWidth;
    o.height = theme::record.defaultButtonHeight;
    o.fillDefault = theme::record.orangeGrad;
    o.fillOver = theme::record.orangeGradReverse;
    o.strokeDefault = theme::record.orange;
    o.strokeOver = theme::record.black;
    o.labelDefault = theme::record.buttonLabelColour.normal;
    o.labelOver = theme::record.buttonLabelColour.pressed;
    o.shape = "roundedRect";
    o.strokeWidth = theme::record.buttonStrokeWidth;
    o.cornerRadius = theme::record.buttonCornerRad;
    o.label = "";
    // On the 320-wide area the button is 314 wide and spans 2 to 316, leaving 4 units for the
    // stroke and the right margin.
    o.left = theme::record.visibleArea.x0 + theme::record.buttonMargin;
    o.top = theme::record.visibleArea.y0;
    o.fontSize = theme::record.buttonLabelSize;
    o.font = constants::systemFont;
    o.bold = true;
    return o;
}

void addIconToButton(const std::string& imageFile, widgets::Button& button) {
    const double h = button.height();
    auto icon = std::make_shared<display::Image>(imagePath(imageFile), h * 0.75, h * 0.75);
    icon->setAnchor(display::Anchor::Centre);
    // For a button 35 high the icon is 26.25 square, centred at 17.5, which leaves 4.375 units
    // free at the left, top and bottom.
    icon->setPosition(h / 2, h / 2);
    icon->setTint({1, 1, 1, 0.6});
    button.insert(icon);
}

std::string imagePath(const std::string& relative) {
    const platform::ResourceFinder plain;
    // Does the search when the services hold no finder.
    const auto* finder = platform::services().resources;
    if (auto found = (finder ? *finder : plain).find(relative)) return found->string();
    // Missing from an installation: the place it should be in, so that the message says where it was looked for.
    if (const auto data = platform::ResourceFinder::dataFolder(); !data.empty()) return (data / relative).string();
#ifdef BRINDLE_SOURCE_DIR
    // A build run from elsewhere still finds the tree's images; an installed program never looks there.
    if (platform::ResourceFinder::installPrefix().empty()) return (fs::path(BRINDLE_SOURCE_DIR) / relative).string();
    // Reached when an install prefix is set but no data folder is known; the path then depends on
    // the working directory.
    return relative;
#else
    return relative;
#endif
}

}  // namespace brLib
