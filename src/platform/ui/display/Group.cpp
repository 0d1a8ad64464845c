/*
 * Keeps an ordered list of children in which a later place means drawn on top, and keeps each
 * child's parent pointer in step with it. Every change to the list made here also reports damage
 * for the child concerned. Drawing begins at the last child that hides the whole clip, found with
 * the same hides() question that a parent puts to this group.
 */
#include "platform/ui/display/Group.h"

#include <algorithm>

namespace platform::display {

void Group::insert(ObjectPtr child) { insertAt(m_children.size(), std::move(child)); }

// A child that already sits in this group is taken out first, so index counts the list without it:
// moving A to 2 in A, B, C gives B, C, A.
void Group::insertAt(std::size_t index, ObjectPtr child) {
    if (!child) return;
    if (child->m_parent) child->m_parent->removeNow(child.get());
    child->m_parent = this;
    // Clamped after the removal above, which may have shortened this very list; an index past the
    // end appends.
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + static_cast<long>(index), child);
    child->damageSelf();
}

void Group::removeNow(DisplayObject* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const ObjectPtr& p) { return p.get() == child; });
    if (it == m_children.end()) return;
    (*it)->damageSelf();
    (*it)->m_parent = nullptr;
    // Must come last: the erase may drop the final reference and destroy the child.
    m_children.erase(it);
}

void Group::removeAll() {
    for (auto& c : m_children) {
        c->damageSelf();
        c->m_parent = nullptr;
    }
    m_children.clear();
}

void Group::toFront(DisplayObject* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const ObjectPtr& p) { return p.get() == child; });
    if (it == m_children.end()) return;
    // Holds a reference while the child is out of the list, so that it survives the erase.
    ObjectPtr keep = *it;
    m_children.erase(it);
    m_children.push_back(std::move(keep));
    child->damageSelf();
}

Bounds Group::localBox() const { return {0, 0, 0, 0}; }

Bounds Group::contentBounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& c : m_children) {
        if (!c->isVisible()) continue;
        Bounds b = c->contentBounds();
        // An empty group reports a zero-sized box at its origin, which would stretch the union to
        // that point.
        if (b.width <= 0 && b.height <= 0 && c->typeName() == "group") continue;
        if (!any) {
            x0 = b.x, y0 = b.y, x1 = b.x + b.width, y1 = b.y + b.height;
            any = true;
        } else {
            x0 = std::min(x0, b.x), y0 = std::min(y0, b.y);
            x1 = std::max(x1, b.x + b.width), y1 = std::max(y1, b.y + b.height);
        }
    }
    if (!any) {
        Point o = localToContent({0, 0});
        return {o.x, o.y, 0, 0};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Group::childHides(const Bounds& box) const {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if ((*it)->isVisible() && (*it)->alpha() >= 1 && (*it)->hides(box)) return true;
    return false;
}

bool Group::hides(const Bounds& box) const {
    // Shifting the box by x and y cannot undo a rotation, so the answer is no, which only means
    // that more is drawn.
    if (rotation() != 0 || alpha() < 1) return false;
    return childHides({box.x - x(), box.y - y(), box.width, box.height});
}

void Group::drawChildren(cairo_t* cr, double opacity) const {
    std::size_t first = 0;
    if (opacity >= 1 && m_children.size() > 1) {
        // A window frame redraws a small box (a camera's picture, say): what lies wholly under an opaque object
        // there, a screen beneath an overlay, is not drawn at all.
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The extents come back in cr's current coordinates, the ones the children are drawn in,
        // as hides() expects.
        cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
        const Bounds clip{x0, y0, x1 - x0, y1 - y0};
        // Runs from the top child down to index 1; child 0 needs no test, since first is already
        // 0.
        for (std::size_t i = m_children.size(); i-- > 1;) {
            const auto& c = m_children[i];
            if (c->isVisible() && c->alpha() >= 1 && c->hides(clip)) {
                first = i;
                break;
            }
        }
    }
    for (std::size_t i = first; i < m_children.size(); ++i) {
        const auto& c = m_children[i];
        if (c->isVisible() && c->alpha() > 0) c->draw(cr, opacity * c->alpha());
    }
}

void Group::draw(cairo_t* cr, double opacity) const {
    cairo_save(cr);
    applyTransform(cr);
    drawChildren(cr, opacity);
    cairo_restore(cr);
}

}  // namespace platform::display
