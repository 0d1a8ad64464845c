/*
 * Draws a dialog button as a face with a label on top, and keeps both in step when its width
 * changes. A caller laying out a row sets the width first and then the centre, since centring uses
 * the current width.
 */
#include "modules/dialogs/DialogButton.h"

#include "modules/core/constants.h"
#include "modules/core/theme.h"

namespace dlgs {

namespace display = platform::display;
using display::Anchor;
using display::Colour;

DialogButton::DialogButton(double width, double height, const std::string& label) : Container(width, height) {
    setAnchor(Anchor::TopLeft);
    m_face = std::make_shared<display::Rect>(width, height);
    m_face->setAnchor(Anchor::TopLeft);
    m_face->setFill(Colour{0.4, 0.4, 0.4, 1});
    m_face->setStroke(Colour{0, 0, 0, 1}, 2);
    // The face goes in before the label, which would otherwise be hidden behind it.
    insert(m_face);
    display::TextOptions o;
    o.text = label;
    o.font = theme::record.toolbarButtonFont.empty() ? constants::systemFont : theme::record.toolbarButtonFont;
    o.fontSize = theme::record.toolbarButtonFontSize * 1.5;
    m_label = std::make_shared<display::Text>(o);
    m_label->setAnchor(Anchor::Centre);
    m_label->setPosition(width / 2, height / 2);
    insert(m_label);
}

const std::string& DialogButton::label() const { return m_label->text(); }

// The label is centred by position, so it has to be moved whenever the width changes.
void DialogButton::setWidth(double width) {
    setSize(width, height());
    m_face->setSize(width, height());
    m_label->setPosition(width / 2, height() / 2);
}

void DialogButton::centreAt(double x) { setX(x - width() / 2); }

}  // namespace dlgs
