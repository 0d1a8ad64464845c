/*
 * Declares an open stroked path whose points are given at construction, while its colour and width
 * can be changed later through setStroke.
 */
#pragma once
// A line through a list of points.

#include <cairo.h>

#include <vector>

#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

class Line : public DisplayObject {
public:
    explicit Line(std::vector<Point> points);
    std::string typeName() const override { return "line"; }
    void setStroke(Colour c, double width);
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;

private:
    std::vector<Point> m_points;
    // Opaque white until setStroke is called.
    Colour m_colour{1, 1, 1, 1};
    double m_width = 1;
};

}  // namespace platform::display
