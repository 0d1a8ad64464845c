#pragma once
// What a list or scroll view offers the buttons inside it: a press that moves further than scrollThreshold becomes a
// scroll, and the button hands the touch over.

#include "platform/ui/display/DisplayObject.h"

namespace platform::widgets {

class Scroller {
public:
    virtual ~Scroller() = default;
    // Takes over a touch that began on something inside the scroller; called with the current phase.
    virtual void takeOverTouch(const display::TouchEvent& e) = 0;
    static constexpr double scrollThreshold = 10;
};

}  // namespace platform::widgets
