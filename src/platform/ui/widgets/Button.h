#pragma once
// A push button: a rectangle (square or rounded) with a label, fill, outline and label colours for its normal and
// pressed states, an enabled state and press and release callbacks. Its touch follows ButtonTouch's LiftedInside
// rule: a press that slides off the button is not a release; one that turns into a scroll of the list the button
// sits in hands the touch to the list.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/display/Group.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/display/Text.h"
#include "platform/ui/widgets/ButtonTouch.h"

namespace platform::widgets {

class Button;

struct ButtonOptions {
    double left = 0, top = 0;  // the top-left corner
    double width = 100, height = 35;
    std::string id;
    std::string label;
    display::Paint fillDefault = display::Colour{0.8, 0.8, 0.8, 1};
    display::Paint fillOver = display::Colour{0.6, 0.6, 0.6, 1};
    display::Colour strokeDefault{0, 0, 0, 0}, strokeOver{0, 0, 0, 0};
    double strokeWidth = 0;
    display::Colour labelDefault{0, 0, 0, 1}, labelOver{0, 0, 0, 1};
    std::string shape = "rect";  // "rect" or "roundedRect"
    double cornerRadius = 0;
    std::string font = "DejaVu Sans";
    bool bold = false;
    double fontSize = 14;
    bool isEnabled = true;
    std::function<void(Button&)> onPress;
    std::function<void(Button&)> onRelease;
};

class Button : public display::Group {
public:
    explicit Button(ButtonOptions options);
    static std::shared_ptr<Button> create(ButtonOptions options);

    std::string typeName() const override { return "button"; }
    const std::string& label() const { return m_label->text(); }
    void setLabel(std::string label);
    bool isEnabled() const { return m_options.isEnabled; }
    void setEnabled(bool enabled);
    bool isPressed() const { return m_pressed; }
    double width() const { return m_options.width; }
    double height() const { return m_options.height; }
    const ButtonOptions& options() const { return m_options; }

    // The button's own box: icons and other additions move with it but do not enlarge it.
    display::Bounds localBox() const override;
    display::Bounds contentBounds() const override;
    std::string shownText() const override { return label(); }
    std::optional<bool> enabledState() const override { return m_options.isEnabled; }

    // A colour that stands for the fill, pressed or not, until it is taken away again (nothing): a field's flash.
    void setHighlight(std::optional<display::Colour> colour);
    const std::optional<display::Colour>& highlight() const { return m_highlight; }

    // Replaces the release callback.
    void setOnRelease(std::function<void(Button&)> fn) { m_options.onRelease = std::move(fn); }

private:
    bool handleTouch(const display::TouchEvent& e);
    void showPressed(bool pressed);

    ButtonOptions m_options;
    std::shared_ptr<display::Rect> m_background;
    std::shared_ptr<display::Text> m_label;
    bool m_pressed = false;
    std::optional<display::Colour> m_highlight;
    ButtonTouch m_touch;
};

}  // namespace platform::widgets
