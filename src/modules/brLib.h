#pragma once
// The app's own helpers: the standard button and its icon.

#include <memory>
#include <string>

#include "platform/widgets/Button.h"

namespace brLib {

// A new options record for the standard button: full width, 35 high, the orange gradient, rounded corners, a bold
// 20-unit label, at the top-left of the visible area.
platform::widgets::ButtonOptions getDefaultButtonOptions();

// Adds an icon at the left end of button: a square 0.75 x the button's height, centred half the height in from
// the left edge and half the height down, at 60 % opacity. It moves and goes with the button.
void addIconToButton(const std::string& imageFile, platform::widgets::Button& button);

// Where the app's images are: images/ beside the program, else the source tree's.
std::string imagePath(const std::string& relative);

}  // namespace brLib
