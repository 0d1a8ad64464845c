#include "modules/data/brLib.h"

#include <filesystem>

#include "modules/core/globalsettings.h"
#include "platform/os/ResourceFinder.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Image.h"

namespace brLib {

namespace fs = std::filesystem;
using namespace platform;

widgets::ButtonOptions getDefaultButtonOptions() {
    widgets::ButtonOptions o;
    o.width = Globals::requestedButtonWidth;
    o.height = Globals::defaultButtonHeight;
    o.fillDefault = Globals::orangeGrad;
    o.fillOver = Globals::orangeGradReverse;
    o.strokeDefault = Globals::orange;
    o.strokeOver = Globals::black;
    o.labelDefault = Globals::buttonLabelColour.normal;
    o.labelOver = Globals::buttonLabelColour.pressed;
    o.shape = "roundedRect";
    o.strokeWidth = Globals::buttonStrokeWidth;
    o.cornerRadius = Globals::buttonCornerRad;
    o.label = "";
    o.left = Globals::visibleArea.x0 + Globals::buttonMargin;
    o.top = Globals::visibleArea.y0;
    o.fontSize = Globals::buttonLabelSize;
    o.font = Globals::systemFont;
    o.bold = true;
    return o;
}

void addIconToButton(const std::string& imageFile, widgets::Button& button) {
    const double h = button.height();
    auto icon = std::make_shared<display::Image>(imagePath(imageFile), h * 0.75, h * 0.75);
    icon->setAnchor(display::Anchor::Centre);
    icon->setPosition(h / 2, h / 2);
    icon->setTint({1, 1, 1, 0.6});
    button.insert(icon);
}

std::string imagePath(const std::string& relative) {
    const platform::ResourceFinder plain;
    const auto* finder = platform::services().resources;
    if (auto found = (finder ? *finder : plain).find(relative)) return found->string();
#ifdef BRINDLE_SOURCE_DIR
    // A build run from elsewhere still finds the tree's images; an installed program never looks there.
    if (platform::ResourceFinder::installPrefix().empty()) return (fs::path(BRINDLE_SOURCE_DIR) / relative).string();
    return relative;
#else
    return relative;
#endif
}

}  // namespace brLib
