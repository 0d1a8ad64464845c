/*
 * Draws a filled and optionally outlined rectangle, and tells whether it fully covers a given box.
 * Both start from localBox, so the anchor offset applies to them alike. The setters return early
 * when nothing changes, so setting the same value again reports no damage.
 */
#include "platform/ui/display/Rect.h"

#include <algorithm>
#include <cmath>

namespace platform::display {

void rectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
    if (radius <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Keeps opposite corners from overlapping: a radius of 30 on a 100 x 20 box becomes 10, giving
    // half-round ends.
    radius = std::min(radius, std::min(w, h) / 2);
    // Prevents a stray line from the current point to the first arc; cairo_arc itself adds the
    // straight edges between corners.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

Rect::Rect(double width, double height, double cornerRadius)
    : m_width(width), m_height(height), m_cornerRadius(cornerRadius) {}

void Rect::setSize(double w, double h) {
    if (w == m_width && h == m_height) return;
    // Reported before and after the change, because the old box and the new one may both need
    // redrawing.
    damageSelf();
    m_width = w;
    m_height = h;
    damageSelf();
}

void Rect::setFill(Paint p) {
    if (p == m_fill) return;
    m_fill = std::move(p);
    damageSelf();
}

void Rect::setStroke(Colour c, double width) {
    if (m_stroke == c && m_strokeWidth == width) return;
    damageSelf();
    m_stroke = c;
    m_strokeWidth = width;
    damageSelf();
}

// Leaves the width alone, so no outline appears while that is still 0.
void Rect::setStrokeColour(Colour c) {
    if (m_stroke == c) return;
    m_stroke = c;
    damageSelf();
}

Bounds Rect::localBox() const {
    Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

void Rect::draw(cairo_t* cr, double opacity) const {
    cairo_save(cr);
    applyTransform(cr);
    Bounds b = localBox();
    rectPath(cr, b.x, b.y, b.width, b.height, m_cornerRadius);
    setSource(cr, m_fill, b, opacity);
    if (m_stroke && m_strokeWidth > 0) {
        // Keeps the path for the stroke, which is centred on the edge: an outline 4 wide reaches 2
        // beyond the box.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, m_stroke->r, m_stroke->g, m_stroke->b, m_stroke->a * opacity);
        cairo_set_line_width(cr, m_strokeWidth);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

bool Rect::hides(const Bounds& box) const {
    if (rotation() != 0 || alpha() < 1) return false;
    // A gradient fill never counts as hiding.
    const auto* c = std::get_if<Colour>(&m_fill);
    if (!c || c->a < 1) return false;
    Bounds b = localBox();
    b.x += x();
    b.y += y();
    if (m_cornerRadius <= 0) return b.containsBox(box);
    // Rounded: what lies inside the corners' reach across or down.
    const double r = std::min(m_cornerRadius, std::min(b.width, b.height) / 2);
    // The box must fit wholly in one of two bands: for 100 x 50 with radius 10, these are 80 x 50
    // and 100 x 30.
    return Bounds{b.x + r, b.y, b.width - 2 * r, b.height}.containsBox(box) ||
           Bounds{b.x, b.y + r, b.width, b.height - 2 * r}.containsBox(box);
}

}  // namespace platform::display
