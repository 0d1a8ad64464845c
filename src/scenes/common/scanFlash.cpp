/*
 * Colours a barcode field after a scan and clears it by a timer, with the field, colour and timer
 * id kept in one Showing record that signal, moveTo and the timer share.
 */
#include "scenes/common/scanFlash.h"

#include "platform/os/Services.h"

namespace scenes {

namespace {

constexpr platform::display::Colour kGood{0.10, 0.66, 0.26, 1};
constexpr platform::display::Colour kBad{0.86, 0.14, 0.14, 1};

}  // namespace

void ScanFlash::signal(const std::shared_ptr<platform::widgets::Button>& field, scanSignal::Kind kind) {
    auto* loop = platform::services().loop;
    Showing& s = *m_showing;
    // Without this the earlier timer would cut the new flash short: after scans at 0 and 200 ms it
    // would clear at 250, not 450.
    if (s.timer && loop) loop->cancel(*s.timer);
    s.timer.reset();
    if (auto old = s.field.lock(); old && old != field) old->setHighlight(std::nullopt);
    s.field = field;
    s.colour = kind == scanSignal::Kind::Good ? kGood : kBad;
    if (field) field->setHighlight(s.colour);
    scanSignal::give(kind);
    if (!loop) return;
    s.timer = loop->after(scanFlashMs, [weak = std::weak_ptr<Showing>(m_showing)] {
        auto showing = weak.lock();
        if (!showing) return;
        showing->timer.reset();
        // An empty colour tells moveTo that no flash is showing.
        showing->colour.reset();
        if (auto f = showing->field.lock()) f->setHighlight(std::nullopt);
    });
}

void ScanFlash::moveTo(const std::shared_ptr<platform::widgets::Button>& field) {
    m_showing->field = field;
    if (m_showing->colour && field) field->setHighlight(m_showing->colour);
}

}  // namespace scenes
