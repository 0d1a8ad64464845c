/*
 * Passes input from the window to the stage or to the app's handlers, running each delivery
 * through the event loop's dispatch. An unset handler counts as not handled or not taken.
 */
#include "platform/ui/Input.h"

#include "platform/os/EventLoop.h"
#include "platform/ui/display/Stage.h"

namespace platform {

std::string_view toString(KeyPhase phase) { return phase == KeyPhase::Down ? "down" : "up"; }

Input::Input(EventLoop& loop, display::Stage& stage) : m_loop(loop), m_stage(stage) {}

void Input::deliverTouch(const display::TouchEvent& event) {
    m_loop.dispatch("touch event", [&] { m_stage.dispatchTouch(event); });
}

bool Input::deliverKey(const KeyEvent& event) {
    // The lambda writes to this local by reference, so the result depends on dispatch running it
    // before returning.
    bool handled = false;
    m_loop.dispatch("key event", [&] {
        if (onKey) handled = onKey(event);
    });
    return handled;
}

void Input::deliverWheel(double x, double y, double dy) {
    m_loop.dispatch("wheel event", [&] { m_stage.dispatchWheel(x, y, dy); });
}

bool Input::deliverText(const std::string& text) {
    bool taken = false;
    m_loop.dispatch("text event", [&] {
        if (onText) taken = onText(text);
    });
    return taken;
}

void Input::setWantsText(bool on) {
    if (on == m_wantsText) return;
    // Stored before the callback, so a handler that reads wantsText sees the new value.
    m_wantsText = on;
    if (onWantsTextChanged) onWantsTextChanged(on);
}

void Input::deliverSystemEvent(const SystemEvent& event) {
    m_loop.dispatch("system event", [&] {
        if (onSystemEvent) onSystemEvent(event);
    });
}

}  // namespace platform
