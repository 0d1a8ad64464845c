/*
 * Strokes an open path through a list of points, which are used as local coordinates directly,
 * with no anchor offset.
 */
#include "platform/ui/display/Line.h"

#include <algorithm>

namespace platform::display {

Line::Line(std::vector<Point> points) : m_points(std::move(points)) {}

void Line::setStroke(Colour c, double width) {
    damageSelf();
    m_colour = c;
    m_width = width;
    damageSelf();
}

Bounds Line::localBox() const {
    if (m_points.empty()) return {};
    // Starts from the first point rather than from zero, so that a line far from the origin does
    // not get a box reaching back to it.
    double x0 = m_points[0].x, y0 = m_points[0].y, x1 = x0, y1 = y0;
    for (const auto& p : m_points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void Line::draw(cairo_t* cr, double opacity) const {
    // A single point makes no segment to stroke.
    if (m_points.size() < 2) return;
    cairo_save(cr);
    applyTransform(cr);
    cairo_move_to(cr, m_points[0].x, m_points[0].y);
    for (std::size_t i = 1; i < m_points.size(); ++i) cairo_line_to(cr, m_points[i].x, m_points[i].y);
    cairo_set_source_rgba(cr, m_colour.r, m_colour.g, m_colour.b, m_colour.a * opacity);
    cairo_set_line_width(cr, m_width);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace platform::display
