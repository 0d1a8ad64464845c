#pragma once
// The answer a scanning screen gives to each code: the scan signal (the log line and the tone, modules/core/
// scanSignal.h) and a flash of the barcode field, green for a good code and red for a bad one, for
// scanFlashMs on the app's clock. The flash changes the field's fill only: its text, its state and everything else on
// the screen stay as they are.

#include <cstdint>
#include <memory>
#include <optional>

#include "modules/core/scanSignal.h"
#include "platform/os/EventLoop.h"
#include "platform/ui/widgets/Button.h"

namespace scenes {

inline constexpr std::int64_t scanFlashMs = 250;

class ScanFlash {
public:
    // Gives the signal and flashes field; a flash still showing from the code before gives way to this one.
    void signal(const std::shared_ptr<platform::widgets::Button>& field, scanSignal::Kind kind);
    // A field built again (a resize) takes over a flash that is still showing.
    void moveTo(const std::shared_ptr<platform::widgets::Button>& field);

private:
    // Apart from the screen's state, so that a timer that falls due after the screen has gone finds nothing.
    struct Showing {
        std::weak_ptr<platform::widgets::Button> field;
        std::optional<platform::display::Colour> colour;
        std::optional<platform::TimerId> timer;
    };
    std::shared_ptr<Showing> m_showing = std::make_shared<Showing>();
};

}  // namespace scenes
