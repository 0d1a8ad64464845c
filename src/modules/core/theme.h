#pragma once
// The look of the app: its colours and the layout measures derived from the visible area. One record for the life
// of the application: start() makes it afresh (after the settings, whose back office decides the colours) and
// stop() wipes it; app::ModuleLifetime calls them.

#include <optional>
#include <string>

#include "platform/ui/display/DisplayObject.h"

namespace theme {

using Colour = platform::display::Colour;
using Gradient = platform::display::LinearGradient;  // first colour, second colour, direction "down" or "up"

struct StateColours {
    Colour normal, pressed;
};

// The visible area in content units: its size (at least 320 x 480) and the content coordinates of its top-left
// corner (zero or negative).
struct VisibleArea {
    double width = 320, height = 480, x0 = 0, y0 = 0;
};

struct Record {
    // Colours.
    Colour orange, black, white, greyout;
    Gradient orangeGrad, orangeGradReverse;

    // Layout measures, derived from the visible area.
    VisibleArea visibleArea;
    int maxButtonsPerScreen = 7;
    double buttonMargin = 2;
    double totalButtonHeight = 0;
    double buttonStrokeWidth = 2;
    double buttonCornerRad = 12;
    double buttonLabelSize = 20;
    StateColours buttonLabelColour;
    double requestedButtonHeight = 0;  // the main menu replaces it while it shows the site selector
    double requestedButtonWidth = 0;
    double defaultButtonHeight = 35;
    double twoButtonWidth = 0;
    double twoButtonX = 0;
    double smallButtonWidth = 75;
    double smallButtonX = 0;
    double currentScreenWidth = 0, currentScreenHeight = 0;
    double xMargins = 5;
    double nFloorPlanButtonHeight = 30;
    std::string toolbarButtonFont;
    double toolbarButtonFontSize = 8;
    double textFieldHeight = 32;
    double textFieldSize = 16.5;
    double configOptionHeight = 25;
    double dialogBackgroundRed = 0, dialogBackgroundGreen = 0, dialogBackgroundBlue = 0;
    double dialogButtonBackgroundRed = 0, dialogButtonBackgroundGreen = 0, dialogButtonBackgroundBlue = 0;
    Colour unPressedColour;
    Colour toolbarButtonBackgroundColour;
};

inline Record record;

// Makes the record afresh, with the fixed 320 x 480 area until the display reports its own.
void start();
void stop();

// Derives the layout measures from a visible area.
void setVisibleArea(const VisibleArea& area);

}  // namespace theme
