#include "platform/ui/widgets/Button.h"

#include <algorithm>

namespace platform::widgets {

using namespace display;

namespace {
constexpr double kLabelPadding = 6;
constexpr double kMinLabelSize = 10;
}  // namespace

Button::Button(ButtonOptions options)
    : m_options(std::move(options)),
      m_touch(
          ReleaseRule::LiftedInside, [this](bool pressed) { showPressed(pressed); },
          [this] {
              if (m_options.onPress) m_options.onPress(*this);
          },
          [this] {
              if (m_options.onRelease) m_options.onRelease(*this);
          }) {
    setAnchor(Anchor::TopLeft);
    setPosition(m_options.left, m_options.top);
    setId(m_options.id);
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
    t.minFontSize = std::max(kMinLabelSize, m_options.fontSize * 0.6);
    m_label = std::make_shared<Text>(t);
    m_label->setAnchor(Anchor::Centre);
    m_label->setPosition(m_options.width / 2, m_options.height / 2);
    insert(m_label);
    showPressed(false);
    onTouch = [this](const TouchEvent& e) { return handleTouch(e); };
}

std::shared_ptr<Button> Button::create(ButtonOptions options) { return std::make_shared<Button>(std::move(options)); }

void Button::setLabel(std::string label) { m_label->setText(std::move(label)); }

// A button is drawn the same enabled or not (the state shows in what a touch does), so the change damages nothing:
// a screen that turns its buttons off and on again in one update redraws none of them.
void Button::setEnabled(bool enabled) { m_options.isEnabled = enabled; }

void Button::setHighlight(std::optional<Colour> colour) {
    m_highlight = colour;
    showPressed(m_pressed);
}

Bounds Button::localBox() const { return {0, 0, m_options.width, m_options.height}; }

Bounds Button::contentBounds() const { return DisplayObject::contentBounds(); }

void Button::showPressed(bool pressed) {
    m_pressed = pressed;
    if (m_highlight)
        m_background->setFill(*m_highlight);
    else
        m_background->setFill(pressed ? m_options.fillOver : m_options.fillDefault);
    const Colour stroke = pressed ? m_options.strokeOver : m_options.strokeDefault;
    if (m_options.strokeWidth > 0) m_background->setStroke(stroke, m_options.strokeWidth);
    m_label->setColour(pressed ? m_options.labelOver : m_options.labelDefault);
}

bool Button::handleTouch(const TouchEvent& e) {
    if (!m_options.isEnabled) {
        if (m_pressed) showPressed(false);
        m_touch.forget();
        return true;  // a disabled button still keeps the touch from what lies under it
    }
    return m_touch.handle(*this, e);
}

}  // namespace platform::widgets
