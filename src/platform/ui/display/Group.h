#pragma once
// A display object that holds others, drawn in the order they were inserted (later on top).

#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

class Group : public DisplayObject {
public:
    std::string typeName() const override { return "group"; }
    void insert(ObjectPtr child);
    void insertAt(std::size_t index, ObjectPtr child);
    // Removes the child now (used by removeSelf once it is safe).
    void removeNow(DisplayObject* child);
    void removeAll();
    const std::vector<ObjectPtr>& children() const { return m_children; }
    std::size_t numChildren() const { return m_children.size(); }
    void toFront(DisplayObject* child);

    Bounds localBox() const override;
    Bounds contentBounds() const override;
    void draw(cairo_t* cr, double opacity) const override;
    bool hides(const Bounds& box) const override;

protected:
    // Draws the children in order, from the last one that hides all of cr's clip (what it would cover is not drawn).
    void drawChildren(cairo_t* cr, double opacity) const;
    // Whether a child hides box, given in the coordinates the children are drawn in.
    bool childHides(const Bounds& box) const;
    std::vector<ObjectPtr> m_children;
};

}  // namespace platform::display
