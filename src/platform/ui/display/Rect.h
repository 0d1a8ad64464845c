#pragma once
// A rectangle, square or rounded, with a fill (a colour or a gradient) and an optional outline.

#include <cairo.h>

#include <optional>
#include <string>

#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

class Rect : public DisplayObject {
public:
    Rect(double width, double height, double cornerRadius = 0);
    std::string typeName() const override { return m_cornerRadius > 0 ? "roundedRect" : "rect"; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double w, double h);
    double cornerRadius() const { return m_cornerRadius; }
    void setFill(Paint p);
    const Paint& fill() const { return m_fill; }
    void setStroke(Colour c, double width);
    void setStrokeColour(Colour c);
    const std::optional<Colour>& strokeColour() const { return m_stroke; }
    double strokeWidth() const { return m_strokeWidth; }
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;
    bool hides(const Bounds& box) const override;

private:
    double m_width, m_height, m_cornerRadius;
    Paint m_fill = Colour{1, 1, 1, 1};
    std::optional<Colour> m_stroke;
    double m_strokeWidth = 0;
};

// A rounded or square rectangle path.
void rectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

}  // namespace platform::display
