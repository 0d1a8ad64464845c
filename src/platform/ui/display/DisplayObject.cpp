#include "platform/ui/display/DisplayObject.h"

#include <algorithm>
#include <cmath>

#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Container.h"

namespace platform::display {

namespace {
// What the display tree shares while an application runs; start() and stop() replace it as a whole.
struct State {
    Anchor defaultAnchor = Anchor::Centre;
    bool dirty = true;
};
State g_state;
Anchor& g_defaultAnchor = g_state.defaultAnchor;
bool& g_dirty = g_state.dirty;

// Work asked for inside a dispatch waits for its end; outside one it happens at once.
void afterDispatch(std::function<void()> fn) {
    if (auto* loop = services().loop)
        loop->defer(std::move(fn));
    else
        fn();
}
}  // namespace

void start() { stop(); }
void stop() { g_state = State{}; }

void setDefaultAnchor(Anchor a) { g_defaultAnchor = a; }
Anchor defaultAnchor() { return g_defaultAnchor; }
void markDirty() { g_dirty = true; }
bool isDirty() { return g_dirty; }
void clearDirty() { g_dirty = false; }

void setSource(cairo_t* cr, const Paint& paint, const Bounds& box, double opacity) {
    if (auto* c = std::get_if<Colour>(&paint)) {
        cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a * opacity);
        return;
    }
    if (auto* g = std::get_if<LinearGradient>(&paint)) {
        double x0 = box.x, y0 = box.y, x1 = box.x, y1 = box.y + box.height;
        if (g->direction == "up") std::swap(y0, y1);
        if (g->direction == "right" || g->direction == "left") {
            y0 = y1 = box.y;
            x0 = box.x;
            x1 = box.x + box.width;
            if (g->direction == "left") std::swap(x0, x1);
        }
        cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
        cairo_pattern_add_color_stop_rgba(p, 0, g->first.r, g->first.g, g->first.b, g->first.a * opacity);
        cairo_pattern_add_color_stop_rgba(p, 1, g->second.r, g->second.g, g->second.b, g->second.a * opacity);
        cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        return;
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

// ---- DisplayObject

DisplayObject::DisplayObject() : m_anchor(g_defaultAnchor) { markDirty(); }

void DisplayObject::setPosition(double x, double y) {
    if (x == m_x && y == m_y) return;
    m_x = x;
    m_y = y;
    markDirty();
}

void DisplayObject::setAnchor(Anchor a) {
    m_anchor = a;
    markDirty();
}

void DisplayObject::setAlpha(double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == m_alpha) return;
    m_alpha = a;
    markDirty();
}

void DisplayObject::setVisible(bool v) {
    if (v == m_visible) return;
    m_visible = v;
    markDirty();
}

void DisplayObject::setRotation(double degrees) {
    m_rotation = degrees;
    markDirty();
}

void DisplayObject::removeSelf() {
    // Held until removal so that the object outlives a handler that is still running on it.
    auto self = shared_from_this();
    afterDispatch([self] {
        if (self->m_parent) self->m_parent->removeNow(self.get());
    });
}

bool DisplayObject::inTree() const { return m_parent != nullptr; }

Point DisplayObject::anchorOffset(double width, double height) const {
    if (m_anchor == Anchor::Centre) return {-width / 2, -height / 2};
    return {0, 0};
}

Point DisplayObject::localToContent(Point p) const {
    for (const DisplayObject* o = this; o; o = o->m_parent) {
        p.x += o->m_x;
        p.y += o->m_y;
        if (auto* c = dynamic_cast<const Container*>(o->m_parent)) {
            auto origin = c->childOrigin();
            p.x += origin.x;
            p.y += origin.y;
        }
    }
    return p;
}

Point DisplayObject::contentToLocal(Point p) const {
    Point origin = localToContent({0, 0});
    return {p.x - origin.x, p.y - origin.y};
}

Bounds DisplayObject::contentBounds() const {
    Bounds b = localBox();
    Point o = localToContent({b.x, b.y});
    return {o.x, o.y, b.width, b.height};
}

void DisplayObject::applyTransform(cairo_t* cr) const {
    cairo_translate(cr, m_x, m_y);
    if (m_rotation != 0) cairo_rotate(cr, m_rotation * M_PI / 180.0);
}

bool DisplayObject::effectivelyVisible() const {
    for (const DisplayObject* o = this; o; o = o->m_parent)
        if (!o->m_visible || o->m_alpha <= 0) return false;
    return true;
}

double DisplayObject::effectiveAlpha() const {
    double a = 1;
    for (const DisplayObject* o = this; o; o = o->m_parent) a *= o->m_alpha;
    return a;
}

}  // namespace platform::display
