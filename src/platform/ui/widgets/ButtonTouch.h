#pragma once
// The touch of a button, whatever it looks like. A touch that begins on the button presses it and is captured by it;
// Ended lets go and, by the button's release rule, acts; Cancelled lets go without acting. Under either rule a press
// inside a list or scroll view that moves up or down further than Scroller::scrollThreshold is handed to it
// (Scroller::takeOverTouch): the button lets go and does not act.

#include <functional>

#include "platform/ui/display/DisplayObject.h"

namespace platform::widgets {

enum class ReleaseRule {
    // The button acts when the finger is lifted inside it. Sliding off shows it unpressed, sliding back shows it
    // pressed again, and a move of a touch it never saw begin is not taken (it passes to what lies below).
    LiftedInside,
    // The button acts when the touch that began on it ends, wherever the finger is lifted; it shows pressed until
    // then, and takes every phase that reaches it.
    LiftedAnywhere,
};

class ButtonTouch {
public:
    // showPressed shows the button pressed or not; onPress runs when a touch presses it, onRelease when it acts.
    ButtonTouch(ReleaseRule rule, std::function<void(bool pressed)> showPressed, std::function<void()> onPress,
                std::function<void()> onRelease);

    // One phase of a touch that reached target, the object that carries the handler: it captures the touch, and
    // its box is the button's. True when the touch is taken.
    bool handle(display::DisplayObject& target, const display::TouchEvent& e);
    // Forgets the press of the current touch, so that its end does not act (a button disabled under the finger).
    void forget() { m_tracking = false; }
    ReleaseRule rule() const { return m_rule; }

private:
    ReleaseRule m_rule;
    std::function<void(bool)> m_showPressed;
    std::function<void()> m_onPress, m_onRelease;
    // Whether this button saw the current touch begin: only that touch may make it act.
    bool m_tracking = false;
};

}  // namespace platform::widgets
