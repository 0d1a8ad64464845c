/*
 * Holds the state of the touch that scrolls a view: begin stores and captures it, passThreshold or
 * settle takes it out of Pending, and end clears it.
 */
#include "platform/ui/widgets/DragScroll.h"

#include <algorithm>
#include <cmath>

#include "platform/os/Services.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Scroller.h"

namespace platform::widgets {

using namespace display;

namespace {
void captureTouch(DisplayObject* object, int id) {
    if (auto* stage = services().stage) stage->setFocus(object, id);
}
}  // namespace

double DragScroll::Touch::offsetFor(const TouchEvent& e, double min, double max) const {
    // A finger moving up raises the offset: from offset 50, a move from y 200 to 170 gives 80, or
    // 70 when max is 70.
    return std::clamp(startOffset - (e.y - e.yStart), min, max);
}

void DragScroll::begin(const TouchEvent& e, double offset, Mode mode) {
    m_touch = Touch{e.id, mode, offset};
    captureTouch(&m_view, e.id);
}

bool DragScroll::passThreshold(const TouchEvent& e) {
    if (!pending() || std::fabs(e.y - e.yStart) <= Scroller::scrollThreshold) return false;
    m_touch->mode = Mode::Scrolling;
    return true;
}

void DragScroll::settle() {
    if (m_touch) m_touch->mode = Mode::Done;
}

DragScroll::Touch DragScroll::end(const TouchEvent& e) {
    // With no touch followed, the result is a pending one at offset 0.
    Touch touch = m_touch.value_or(Touch{e.id});
    m_touch.reset();
    captureTouch(nullptr, e.id);
    return touch;
}

}  // namespace platform::widgets
