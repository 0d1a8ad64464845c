/*
 * Draws a labelled rectangle and turns the phases of a touch into press and release callbacks. The
 * constructor builds the background and label once and routes onTouch to handleTouch; after that,
 * showPressed only recolours them. A touch is followed from Began until it ends, is cancelled or
 * is handed to an enclosing scroller, and a release is reported only if it was still being
 * followed.
 */
#include "platform/widgets/Button.h"

#include <cmath>

#include "platform/Services.h"
#include "platform/display/Stage.h"
#include "platform/widgets/Scroller.h"

namespace platform::widgets {

using namespace display;

namespace {
constexpr double kLabelPadding = 6;
constexpr double kMinLabelSize = 10;

Stage* stage() { return services().stage; }

// Walks up the parents and returns the nearest one that is a Scroller, or nullptr when the button
// sits in no scrolling list.
Scroller* enclosingScroller(const DisplayObject* o) {
    for (auto* p = o->parent(); p; p = p->parent())
        if (auto* s = dynamic_cast<Scroller*>(p)) return s;
    return nullptr;
}
}  // namespace

Button::Button(ButtonOptions options) : m_options(std::move(options)) {
    setAnchor(Anchor::TopLeft);
    setPosition(m_options.left, m_options.top);
    setId(m_options.id);
    // Any shape other than "roundedRect" gets square corners, and cornerRadius is then ignored.
    const double radius = m_options.shape == "roundedRect" ? m_options.cornerRadius : 0;
    m_background = std::make_shared<Rect>(m_options.width, m_options.height, radius);
    m_background->setAnchor(Anchor::TopLeft);
    insert(m_background);
    TextOptions t;
    t.text = m_options.label;
    t.font = m_options.font;
    t.bold = m_options.bold;
    t.fontSize = m_options.fontSize;
    // A label never runs past the button's edges: a long one is drawn smaller, then cut with an ellipsis.
    t.maxWidth = std::max(1.0, m_options.width - 2 * kLabelPadding);
    // The smallest size is 60% of the font size but not under 10: a font size of 20 gives 12,
    // while 14 gives 10 because 8.4 is too small.
    t.minFontSize = std::max(kMinLabelSize, m_options.fontSize * 0.6);
    m_label = std::make_shared<Text>(t);
    m_label->setAnchor(Anchor::Centre);
    m_label->setPosition(m_options.width / 2, m_options.height / 2);
    insert(m_label);
    // Needs both the background and the label, so it comes after they are built.
    showPressed(false);
    onTouch = [this](const TouchEvent& e) { return handleTouch(e); };
}

std::shared_ptr<Button> Button::create(ButtonOptions options) { return std::make_shared<Button>(std::move(options)); }

void Button::setLabel(std::string label) { m_label->setText(std::move(label)); }

// Changes no colours itself; a press under way is dropped by handleTouch at the next touch event.
void Button::setEnabled(bool enabled) {
    m_options.isEnabled = enabled;
    markDirty();
}

Bounds Button::localBox() const { return {0, 0, m_options.width, m_options.height}; }

Bounds Button::contentBounds() const { return DisplayObject::contentBounds(); }

void Button::showPressed(bool pressed) {
    m_pressed = pressed;
    m_background->setFill(pressed ? m_options.fillOver : m_options.fillDefault);
    const Colour stroke = pressed ? m_options.strokeOver : m_options.strokeDefault;
    if (m_options.strokeWidth > 0) m_background->setStroke(stroke, m_options.strokeWidth);
    m_label->setColour(pressed ? m_options.labelOver : m_options.labelDefault);
}

bool Button::handleTouch(const TouchEvent& e) {
    if (!m_options.isEnabled) {
        // Forgetting the touch here means that enabling the button again before the finger lifts
        // does not produce an onRelease.
        if (m_pressed) showPressed(false);
        m_tracking = false;
        return true;  // a disabled button still keeps the touch from what lies under it
    }
    const bool inside = contentBounds().contains(e.x, e.y);
    switch (e.phase) {
        case TouchPhase::Began:
            m_tracking = true;
            showPressed(true);
            if (auto* s = stage()) s->setFocus(this, e.id);
            if (m_options.onPress) m_options.onPress(*this);
            return true;
        case TouchPhase::Moved:
            if (!m_tracking) return false;
            if (auto* scroller = enclosingScroller(this);
                scroller && std::fabs(e.y - e.yStart) > Scroller::scrollThreshold) {
                // Tracking ends before the hand-over, so later phases of this touch that still
                // arrive here cannot trigger onRelease.
                m_tracking = false;
                showPressed(false);
                scroller->takeOverTouch(e);
                return true;
            }
            // The pressed look follows the finger out of the button and back in, without ending
            // the touch.
            showPressed(inside);
            return true;
        case TouchPhase::Ended: {
            // Read before m_tracking is cleared on the next line.
            const bool release = m_tracking && inside;
            m_tracking = false;
            showPressed(false);
            if (auto* s = stage()) s->setFocus(nullptr, e.id);
            // Called last, so the callback finds the button already unpressed and its focus given
            // up.
            if (release && m_options.onRelease) m_options.onRelease(*this);
            return true;
        }
        case TouchPhase::Cancelled:
            m_tracking = false;
            showPressed(false);
            if (auto* s = stage()) s->setFocus(nullptr, e.id);
            return true;
    }
    return false;
}

}  // namespace platform::widgets
