/*
 * Fills the theme record with colours and layout measures. start() empties it, picks the colours
 * from the settings record, sets the fixed sizes and then derives the rest through setVisibleArea,
 * which can run again whenever the area changes. The settings must be started first, since the
 * colours are chosen only in start().
 */
#include "modules/core/theme.h"

#include <utility>

#include "modules/core/constants.h"
#include "modules/core/settings.h"

namespace theme {

namespace {

void setColours() {
    record.orange = {0.745, 0.129, 0.188, 1};
    record.black = {0.075, 0, 0.016, 1};
    record.white = {1, 1, 1, 1};
    record.greyout = {0.1, 0.1, 0.1, 0.9};
    // A build that talks to anything but the production back office looks different, so that nobody takes a
    // test device for a live one; so does one with no back office at all, as nothing live is in use.
    const auto& s = settings::record;
    // The empty test matters when both hosts are empty, as they would otherwise compare equal and
    // pass for production.
    if (s.proto != "https" || s.host.empty() || s.host != s.productionHost) {
        record.black = {0.75, 0.25, 0.016, 1};
        record.orange = {0.074, 0.129, 0.188, 1};
    }
    // Built after the possible change above, so that the gradients take the colours finally
    // chosen.
    record.orangeGrad = {record.orange, record.black, "down"};
    record.orangeGradReverse = {record.orange, record.black, "up"};
}

}  // namespace

// Reads the margin, stroke and small button width from the record, so these must be set
// beforehand. It also overwrites any requestedButtonHeight put there since the last call.
void setVisibleArea(const VisibleArea& area) {
    Record& r = record;
    r.visibleArea = area;
    const double W = area.width, H = area.height, X0 = area.x0;
    r.totalButtonHeight = H / r.maxButtonsPerScreen - r.buttonMargin;
    r.requestedButtonHeight = r.totalButtonHeight - r.buttonStrokeWidth;
    r.requestedButtonWidth = W - r.buttonStrokeWidth - 2 * r.buttonMargin;
    // With W 320 and margin 2 each button is 154 wide; the second starts at x0 + 160 and ends 6
    // units before the right edge.
    r.twoButtonWidth = W * 0.5 - 3 * r.buttonMargin;
    r.twoButtonX = X0 + r.twoButtonWidth + 3 * r.buttonMargin;
    r.smallButtonX = X0 + W - r.smallButtonWidth - 2 * r.buttonMargin;
    r.currentScreenWidth = W;
    r.currentScreenHeight = H;
}

void start() {
    stop();
    setColours();

    Record& r = record;
    r.maxButtonsPerScreen = 7;
    r.buttonMargin = 2;
    r.buttonStrokeWidth = 2;
    r.buttonCornerRad = 12;
    r.buttonLabelSize = 20;
    r.buttonLabelColour = {{1, 1, 1, 0.6}, {1, 1, 1, 0.6}};
    r.defaultButtonHeight = 35;
    r.smallButtonWidth = 75;
    r.xMargins = 5;
    r.nFloorPlanButtonHeight = 30;
    r.toolbarButtonFont = constants::systemFont;
    r.toolbarButtonFontSize = 8;
    r.textFieldHeight = 16 + 16;
    r.textFieldSize = 11 * 1.5 * 1 + 0;
    r.configOptionHeight = 25;
    r.dialogBackgroundRed = r.dialogBackgroundGreen = r.dialogBackgroundBlue = 55.0 / 255;
    r.dialogButtonBackgroundRed = r.dialogButtonBackgroundGreen = r.dialogButtonBackgroundBlue = 155.0 / 255;
    r.unPressedColour = {31.0 / 255, 167.0 / 255, 223.0 / 255, 1};
    r.toolbarButtonBackgroundColour = {47.0 / 255, 47.0 / 255, 47.0 / 255, 1};
    // Comes last because the derived measures use the sizes set above.
    setVisibleArea(VisibleArea{});
}

void stop() { Record gone = std::exchange(record, Record{}); }

}  // namespace theme
