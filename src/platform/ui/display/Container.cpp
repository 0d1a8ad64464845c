/*
 * Draws a group's children clipped to a box of fixed size and measured from its top-left corner,
 * whichever anchor the box has. Drawing and the hiding test take that corner from the same offset,
 * so they agree on where children lie.
 */
#include "platform/ui/display/Container.h"

namespace platform::display {

Container::Container(double width, double height) : m_width(width), m_height(height) {}

void Container::setSize(double w, double h) {
    damageSelf();
    m_width = w;
    m_height = h;
    damageSelf();
}

Bounds Container::localBox() const {
    Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

// Skips the group's own version: children are clipped, so none can widen the box.
Bounds Container::contentBounds() const { return DisplayObject::contentBounds(); }

Point Container::childOrigin() const { return anchorOffset(m_width, m_height); }

bool Container::hides(const Bounds& box) const {
    // Its children are clipped to its box: only inside it can they hide anything.
    if (rotation() != 0 || alpha() < 1) return false;
    const Point o = childOrigin();
    if (!Bounds{x() + o.x, y() + o.y, m_width, m_height}.containsBox(box)) return false;
    // The box arrives in the parent's coordinates and is moved into the children's.
    return childHides({box.x - x() - o.x, box.y - y() - o.y, box.width, box.height});
}

void Container::draw(cairo_t* cr, double opacity) const {
    cairo_save(cr);
    applyTransform(cr);
    Point o = childOrigin();
    cairo_rectangle(cr, o.x, o.y, m_width, m_height);
    cairo_clip(cr);
    cairo_translate(cr, o.x, o.y);
    drawChildren(cr, opacity);
    cairo_restore(cr);
}

}  // namespace platform::display
