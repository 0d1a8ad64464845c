/*
 * Turns the phases of a touch into a button's press, release or hand-over to a scroller. Began
 * starts tracking and captures the touch, Moved updates the pressed look or passes the touch on,
 * and Ended or Cancelled drops both tracking and capture. The tracking flag links the phases: once
 * a hand-over or forget() has cleared it, the end of the touch no longer acts.
 */
#include "platform/ui/widgets/ButtonTouch.h"

#include <cmath>

#include "platform/os/Services.h"
#include "platform/ui/display/Group.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Scroller.h"

namespace platform::widgets {

using namespace display;

namespace {

void captureTouch(DisplayObject* object, int id) {
    if (auto* stage = services().stage) stage->setFocus(object, id);
}

// Walks up from the parent, so the innermost of nested scrollers gets the touch.
Scroller* enclosingScroller(const DisplayObject& o) {
    for (auto* p = o.parent(); p; p = p->parent())
        if (auto* s = dynamic_cast<Scroller*>(p)) return s;
    return nullptr;
}

}  // namespace

ButtonTouch::ButtonTouch(ReleaseRule rule, std::function<void(bool)> showPressed, std::function<void()> onPress,
                         std::function<void()> onRelease)
    : m_rule(rule),
      m_showPressed(std::move(showPressed)),
      m_onPress(std::move(onPress)),
      m_onRelease(std::move(onRelease)) {}

bool ButtonTouch::handle(DisplayObject& target, const TouchEvent& e) {
    auto show = [this](bool pressed) {
        if (m_showPressed) m_showPressed(pressed);
    };
    const bool inside = target.contentBounds().contains(e.x, e.y);
    switch (e.phase) {
        case TouchPhase::Began:
            m_tracking = true;
            show(true);
            captureTouch(&target, e.id);
            if (m_onPress) m_onPress();
            return true;
        case TouchPhase::Moved:
            if (!m_tracking) return m_rule == ReleaseRule::LiftedAnywhere;
            if (auto* scroller = enclosingScroller(target);
                scroller && std::fabs(e.y - e.yStart) > Scroller::scrollThreshold) {
                // Strictly further than the threshold: with a start at y 100, a move to 110 stays
                // with the button and 111 goes over. The capture is not released here, because the
                // scroller takes the touch in its own name.
                m_tracking = false;
                show(false);
                scroller->takeOverTouch(e);
                return true;
            }
            if (m_rule == ReleaseRule::LiftedInside) show(inside);
            return true;
        case TouchPhase::Ended: {
            // Worked out before tracking is cleared, since it depends on it. The release callback
            // then runs last, with the button shown unpressed and the capture gone.
            const bool acts = m_tracking && (m_rule == ReleaseRule::LiftedAnywhere || inside);
            m_tracking = false;
            show(false);
            captureTouch(nullptr, e.id);
            if (acts && m_onRelease) m_onRelease();
            return true;
        }
        case TouchPhase::Cancelled:
            m_tracking = false;
            show(false);
            captureTouch(nullptr, e.id);
            return true;
    }
    return false;
}

}  // namespace platform::widgets
