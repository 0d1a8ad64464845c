/*
 * Scrolls a content group inside a fixed box by changing the group's y. Drag, wheel and scrollToY
 * all end in setOffset, which does not clamp, so each caller limits the value to 0..maxScroll
 * first. DragScroll keeps the state of the touch between phases.
 */
#include "platform/ui/widgets/ScrollView.h"

#include <algorithm>

#include "platform/ui/display/Rect.h"

namespace platform::widgets {

using namespace display;

ScrollView::ScrollView(ScrollViewOptions options)
    : Container(options.width, options.height), m_options(std::move(options)) {
    setAnchor(Anchor::TopLeft);
    setPosition(m_options.left, m_options.top);
    setId(m_options.id);
    if (m_options.backgroundColour) {
        auto background = std::make_shared<Rect>(m_options.width, m_options.height);
        background->setAnchor(Anchor::TopLeft);
        background->setFill(*m_options.backgroundColour);
        // Group's insert, because this class's own would put the background into the content,
        // where it would scroll away.
        Group::insert(background);
    }
    m_content = std::make_shared<Group>();
    m_content->setAnchor(Anchor::TopLeft);
    Group::insert(m_content);
    onTouch = [this](const TouchEvent& e) { return handleTouch(e); };
    onWheel = [this](double dy) {
        const double before = m_offset;
        scrollToY(m_offset + dy);
        // False when the view is already at its limit and nothing moved.
        return m_offset != before;
    };
}

std::shared_ptr<ScrollView> ScrollView::create(ScrollViewOptions options) {
    return std::make_shared<ScrollView>(std::move(options));
}

void ScrollView::insert(ObjectPtr obj) { m_content->insert(std::move(obj)); }

double ScrollView::contentHeight() const {
    // Measured when asked, so that objects moved or resized after insertion count as they are now.
    double bottom = 0;
    if (m_content->numChildren() > 0) {
        const Bounds b = m_content->contentBounds();
        // Subtracting the content's own origin cancels the scroll: scrolled by 40, a bottom seen
        // at 560 with the origin at -40 still gives 600.
        bottom = b.y + b.height - m_content->localToContent({0, 0}).y;
    }
    return std::max(m_options.scrollHeight, bottom);
}

// Never below 0, so content shorter than the view stays at the top and the clamps keep a valid
// range.
double ScrollView::maxScroll() const { return std::max(0.0, contentHeight() - height()); }

void ScrollView::scrollToY(double y) { setOffset(std::clamp(y, 0.0, maxScroll())); }

void ScrollView::setOffset(double offset) {
    m_offset = offset;
    m_content->setY(-offset);
}

void ScrollView::takeOverTouch(const TouchEvent& e) {
    m_drag.begin(e, m_offset, DragScroll::Mode::Scrolling);
    // Replays the current phase as a scroll, so the travel made on the button counts at once: 12
    // units up scroll by 12, within the limits.
    handleTouch(e);
}

bool ScrollView::handleTouch(const TouchEvent& e) {
    if (e.phase == TouchPhase::Began) {
        m_drag.begin(e, m_offset);
        return true;
    }
    if (!m_drag.follows(e)) return true;
    // Any phase counts: a touch lifted beyond the threshold scrolls to where it was lifted, moved there or not.
    m_drag.passThreshold(e);
    // A cancelled touch leaves the content where the last move put it.
    if (m_drag.scrolling() && e.phase != TouchPhase::Cancelled) setOffset(m_drag.touch().offsetFor(e, 0, maxScroll()));
    if (e.phase == TouchPhase::Ended || e.phase == TouchPhase::Cancelled) m_drag.end(e);
    return true;
}

}  // namespace platform::widgets
