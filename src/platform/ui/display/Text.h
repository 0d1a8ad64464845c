#pragma once
// A text object: one line, a line that shrinks and then ends in an ellipsis, or text wrapped to a width.

#include <cairo.h>

#include <string>

#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

enum class TextAlign { Left, Centre, Right };

struct TextOptions {
    std::string text;
    std::string font = "DejaVu Sans";
    bool bold = false;
    double fontSize = 14;
    double width = 0;  // above 0: wrapped to this width (and aligned in it)
    // Above 0 (with width 0): one line that never runs wider. A longer text is drawn smaller, down to minFontSize,
    // and what still does not fit ends in an ellipsis. Line breaks in the text do not break the line.
    double maxWidth = 0;
    double minFontSize = 0;
    // Above 0 (with width above 0): the wrapped text never runs lower; the last line that fits ends in an ellipsis.
    double maxHeight = 0;
    TextAlign align = TextAlign::Left;
    // Below 1: the text drawn narrower by this factor (its height unchanged), for a label that must fit a narrow
    // key at a size that can still be read.
    double horizontalScale = 1;
    Colour colour{1, 1, 1, 1};
};

class Text : public DisplayObject {
public:
    explicit Text(TextOptions options);
    std::string typeName() const override { return "text"; }
    const std::string& text() const { return m_options.text; }
    void setText(std::string text);
    void setColour(Colour c);
    const TextOptions& options() const { return m_options; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    // The size the text is drawn at (smaller than its font size when maxWidth made it so), and whether it had to
    // be cut with an ellipsis even so.
    double drawnSize() const { return m_drawnSize; }
    bool ellipsized() const { return m_ellipsized; }
    Bounds localBox() const override;
    std::string shownText() const override { return m_options.text; }
    void draw(cairo_t* cr, double opacity) const override;

private:
    // The text's size, from the texts measured before when one of them had the same options.
    void measure();
    void shape();
    TextOptions m_options;
    double m_width = 0, m_height = 0;
    // What maxWidth made of the text: the size it is drawn at and whether it ends in an ellipsis.
    double m_drawnSize = 0;
    bool m_ellipsized = false;
};

}  // namespace platform::display
