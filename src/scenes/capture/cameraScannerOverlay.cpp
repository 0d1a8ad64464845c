/*
 * Lays out the scanner from the visible area, inserting from back to front: backdrop, title,
 * picture, guide, Cancel button. The picture is handed to the camera module once everything is in
 * place. The scene keeps no state of its own; the Cancel button and hide both end in the same
 * cancelScan call.
 */
#include "scenes/capture/cameraScannerOverlay.h"

#include "modules/comms/camera.h"
#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "platform/ui/display/FrameImage.h"

namespace scenes {

using namespace platform;

namespace {

constexpr double kTitleHeight = 40;
constexpr double kTitleSize = 18;
constexpr double kButtonsAboveBottom = 45;
constexpr double kPictureGap = 4;
// The guide: where a label should sit, a wide band across the middle of the picture.
constexpr double kGuideWidth = 0.8;
constexpr double kGuideHeight = 0.4;

}  // namespace

void CameraScannerOverlay::create(display::Group& view, const SceneOptions& options) {
    const auto& area = theme::record.visibleArea;

    auto back = std::make_shared<display::Rect>(area.width, area.height);
    back->setAnchor(display::Anchor::TopLeft);
    back->setPosition(area.x0, area.y0);
    back->setFill(theme::record.black);
    back->setId("cameraScannerBackground");
    // Nothing beneath the scanner can be touched.
    back->onTouch = [](const display::TouchEvent&) { return true; };
    view.insert(back);

    display::TextOptions t;
    t.text = ::camera::OverlayParams::of(options.params).title;
    t.font = constants::systemFontBold;
    t.fontSize = kTitleSize;
    t.width = area.width - 10;
    t.align = display::TextAlign::Centre;
    t.colour = theme::record.white;
    auto title = std::make_shared<display::Text>(t);
    title->setAnchor(display::Anchor::TopLeft);
    // The text is built first because its measured height is needed to centre it in the title row.
    title->setPosition(area.x0 + 5, area.y0 + (kTitleHeight - title->height()) / 2);
    title->setId("cameraScannerTitle");
    view.insert(title);

    const double pictureTop = area.y0 + kTitleHeight;
    // What is left between the title row and the button: an area 480 high gives 480 - 40 - 45 - 4
    // = 391, so the picture ends 4 above the button.
    const double pictureHeight = area.height - kTitleHeight - kButtonsAboveBottom - kPictureGap;
    auto picture = std::make_shared<display::FrameImage>(area.width, pictureHeight);
    picture->setAnchor(display::Anchor::TopLeft);
    picture->setPosition(area.x0, pictureTop);
    picture->setId("cameraScannerPicture");
    view.insert(picture);

    auto guide = std::make_shared<display::Rect>(area.width * kGuideWidth, pictureHeight * kGuideHeight, 6);
    guide->setAnchor(display::Anchor::TopLeft);
    // Half of the unused width goes on each side: in an area 320 wide the guide is 256 wide and
    // starts 32 in. The height is centred in the picture the same way.
    guide->setPosition(area.x0 + area.width * (1 - kGuideWidth) / 2,
                       pictureTop + pictureHeight * (1 - kGuideHeight) / 2);
    // A fully transparent fill leaves just the outline, so the picture shows through.
    guide->setFill(display::Colour{0, 0, 0, 0});
    guide->setStroke(theme::record.orange, 2);
    guide->setId("cameraScannerGuide");
    view.insert(guide);

    auto o = brLib::getDefaultButtonOptions();
    o.label = language::get(72);
    o.width = theme::record.twoButtonWidth;
    o.left = area.x0 + (area.width - o.width) / 2;
    o.top = area.y0 + area.height - kButtonsAboveBottom;
    o.isEnabled = true;
    o.id = "cameraScannerCancel";
    // Captures nothing, so it does not depend on the scene's lifetime. It asks only for the scan
    // to be cancelled and does not hide the overlay itself.
    o.onRelease = [](widgets::Button&) { ::camera::cancelScan(); };
    view.insert(widgets::Button::create(o));

    ::camera::attachPreview(picture);
}

// Looks at the phase alone, so cancelScan is also called when the overlay goes away after a
// finished or already cancelled scan.
void CameraScannerOverlay::hide(ScenePhase phase, display::Group&) {
    // Closed by anything but the scan itself (another overlay, a screen change): the camera is let go.
    if (phase == ScenePhase::Did) ::camera::cancelScan();
}

}  // namespace scenes
