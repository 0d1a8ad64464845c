#pragma once
// The drag that scrolls a table view or a scroll view, one touch at a time. The view captures the touch from its
// first phase. The touch begins pending; once the finger has gone further than Scroller::scrollThreshold up or down
// from where it began it is a scroll, and stays one: the content follows the finger from the offset it showed when
// the touch began, within the limits the view gives. A touch that a button inside hands over
// (Scroller::takeOverTouch) is a scroll from the start, so the button never clicks. What else a pending touch means
// (a row's press, tap or swipe) is the view's own business.

#include <optional>

#include "platform/ui/display/DisplayObject.h"

namespace platform::widgets {

class DragScroll {
public:
    enum class Mode { Pending, Scrolling, Done };

    // The touch being followed.
    struct Touch {
        int id = 0;
        Mode mode = Mode::Pending;
        double startOffset = 0;  // the content offset shown when the touch began
        // The content offset for e: the start offset moved by the finger's vertical travel, within min..max.
        double offsetFor(const display::TouchEvent& e, double min, double max) const;
    };

    // view captures the touches it follows.
    explicit DragScroll(display::DisplayObject& view) : m_view(view) {}

    // Follows the touch of e from now on, from the content offset shown now; the view captures it.
    void begin(const display::TouchEvent& e, double offset, Mode mode = Mode::Pending);
    // Whether e is a phase of the touch being followed.
    bool follows(const display::TouchEvent& e) const { return m_touch && m_touch->id == e.id; }
    bool following() const { return m_touch.has_value(); }
    bool scrolling() const { return m_touch && m_touch->mode == Mode::Scrolling; }
    bool pending() const { return m_touch && m_touch->mode == Mode::Pending; }
    // The touch being followed; only while following().
    const Touch& touch() const { return *m_touch; }
    // A pending touch that has gone past the threshold becomes a scroll; true when it has just become one.
    bool passThreshold(const display::TouchEvent& e);
    // A pending touch that the view has given another meaning (a swipe): it will not scroll.
    void settle();
    // Stops following the touch of e, and the view lets go of it; returns the touch as it was.
    Touch end(const display::TouchEvent& e);

private:
    display::DisplayObject& m_view;
    std::optional<Touch> m_touch;
};

}  // namespace platform::widgets
