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

    void deliverTouch(const display::TouchEvent& event);
    // Returns whether the key was handled.
    bool deliverKey(const KeyEvent& event);
    void deliverSystemEvent(const SystemEvent& event);

private:
    EventLoop& m_loop;
    display::Stage& m_stage;
};

}  // namespace platform
