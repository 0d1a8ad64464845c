#pragma once

#include <memory>
#include <string>

#include "platform/ui/display/Container.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/display/Text.h"

namespace dlgs {

// A button of the dialog's bottom row: a clipping box with a grey, black-outlined rectangle that carries the touch
// handler, and a centred label.
class DialogButton : public platform::display::Container {
public:
    DialogButton(double width, double height, const std::string& label);
    std::string typeName() const override { return "dialogButton"; }
    const std::string& label() const;
    // Narrows or widens the button, keeping its left edge; the label stays centred.
    void setWidth(double width);
    // Moves the button horizontally so that its centre lies at x (in contents coordinates).
    void centreAt(double x);
    std::shared_ptr<platform::display::Rect> face() const { return m_face; }

private:
    std::shared_ptr<platform::display::Rect> m_face;
    std::shared_ptr<platform::display::Text> m_label;
};

}  // namespace dlgs
