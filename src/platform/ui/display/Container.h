#pragma once
// A group that draws its children clipped to its own box, placed from the box's top-left corner.

#include <cairo.h>

#include "platform/ui/display/Group.h"

namespace platform::display {

class Container : public Group {
public:
    Container(double width, double height);
    std::string typeName() const override { return "container"; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double w, double h);
    Bounds localBox() const override;
    Bounds contentBounds() const override;
    void draw(cairo_t* cr, double opacity) const override;
    bool hides(const Bounds& box) const override;
    // Children are placed from the container's top-left corner.
    Point childOrigin() const;

private:
    double m_width, m_height;
};

}  // namespace platform::display
