#include "platform/ui/display/Group.h"

#include <algorithm>

namespace platform::display {

void Group::insert(ObjectPtr child) { insertAt(m_children.size(), std::move(child)); }

void Group::insertAt(std::size_t index, ObjectPtr child) {
    if (!child) return;
    if (child->m_parent) child->m_parent->removeNow(child.get());
    child->m_parent = this;
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + static_cast<long>(index), child);
    child->damageSelf();
}

void Group::removeNow(DisplayObject* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const ObjectPtr& p) { return p.get() == child; });
    if (it == m_children.end()) return;
    (*it)->damageSelf();
    (*it)->m_parent = nullptr;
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

void Group::drawChildren(cairo_t* cr, double opacity) const {
    for (const auto& c : m_children)
        if (c->isVisible() && c->alpha() > 0) c->draw(cr, opacity * c->alpha());
}

void Group::draw(cairo_t* cr, double opacity) const {
    cairo_save(cr);
    applyTransform(cr);
    drawChildren(cr, opacity);
    cairo_restore(cr);
}

}  // namespace platform::display
