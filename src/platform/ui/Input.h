#pragma once
// Input as the platform delivers it: touches, keys and system events, each dispatched on the event loop inside
// its boundary, so that what a handler asks to remove or change is applied once it is done.

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/display/DisplayObject.h"

namespace platform {

class EventLoop;
namespace display {
class Stage;
}

enum class KeyPhase { Down, Up };

// A key phase's word, as scripts and the log write it: "down" or "up".
std::string_view toString(KeyPhase phase);
inline bool operator==(KeyPhase phase, std::string_view word) { return toString(phase) == word; }

struct KeyEvent {
    KeyPhase phase = KeyPhase::Down;
    std::string keyName;
    int nativeKeyCode = 0;
    bool isShiftDown = false;
    // The window also delivered what this key typed as text (deliverText), with Shift and the layout applied as
    // the window system does; whoever takes that text takes no character from this key.
    bool typesText = false;
};

struct SystemEvent {
    std::string type;  // "applicationStart", "applicationSuspend", "applicationResume", "applicationExit"
};

class Input {
public:
    Input(EventLoop& loop, display::Stage& stage);

    // The app's handlers. A key handler returns whether it handled the key.
    std::function<bool(const KeyEvent&)> onKey;
    std::function<void(const SystemEvent&)> onSystemEvent;
    // Text as the window system composes it from the keys (capitals, signs), delivered only while text is
    // wanted. Returns whether it was taken.
    std::function<bool(const std::string&)> onText;
    // Told when text starts or stops being wanted: the window turns its text input on or off.
    std::function<void(bool)> onWantsTextChanged;

    void deliverTouch(const display::TouchEvent& event);
    // Returns whether the key was handled.
    bool deliverKey(const KeyEvent& event);
    void deliverSystemEvent(const SystemEvent& event);
    // A mouse wheel turned at content point (x, y), dy content units (positive: further down into view).
    void deliverWheel(double x, double y, double dy);
    // Returns whether the text was taken.
    bool deliverText(const std::string& text);
    // Whether the app wants typed text now (a text prompt is open).
    void setWantsText(bool on);
    bool wantsText() const { return m_wantsText; }

private:
    EventLoop& m_loop;
    display::Stage& m_stage;
    bool m_wantsText = false;
};

}  // namespace platform
