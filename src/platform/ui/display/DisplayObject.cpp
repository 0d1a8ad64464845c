#include "platform/ui/display/DisplayObject.h"

#include <algorithm>
#include <cmath>

#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Container.h"
#include "platform/ui/display/Group.h"

namespace platform::display {

namespace {
// What the display tree shares while an application runs; start() and stop() replace it as a whole.
struct State {
    Anchor defaultAnchor = Anchor::Centre;
    bool dirty = true;
    Damage damage{true, {}};
};
State g_state;
Anchor& g_defaultAnchor = g_state.defaultAnchor;
bool& g_dirty = g_state.dirty;

// Boxes beyond this many are merged: a frame's clip stays short, and a change that touches much of the screen costs
// no more than a full redraw.
constexpr std::size_t kMostDamageBoxes = 8;
// Antialiasing, a stroke's outer half and a glyph's overhang reach past an object's box by this much at most.
constexpr double kInkMargin = 6;

Bounds unite(const Bounds& a, const Bounds& b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The box an object and all its children cover, whatever a widget reports as its own box.
Bounds subtreeBounds(const DisplayObject& o) {
    Bounds b = o.contentBounds();
    if (auto* g = dynamic_cast<const Group*>(&o))
        for (const auto& c : g->children())
            if (c->isVisible()) b = unite(b, subtreeBounds(*c));
    return b;
}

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
void markDirty() {
    g_dirty = true;
    g_state.damage.everything = true;
    g_state.damage.boxes.clear();
}

void damage(const Bounds& box) {
    g_dirty = true;
    Damage& d = g_state.damage;
    if (d.everything || box.empty()) return;
    // A change damages its object before and after, and one screen's update changes the same objects several times
    // over: a box already held adds nothing, and a box that holds others replaces them.
    for (const auto& b : d.boxes)
        if (b.containsBox(box)) return;
    std::erase_if(d.boxes, [&](const Bounds& b) { return box.containsBox(b); });
    d.boxes.push_back(box);
    // Two boxes whose union is no larger than the two are one; beyond the most boxes, the two that grow least when
    // united are. A frame's clip stays short, and each merge keeps the redrawn area as small as it can.
    auto area = [](const Bounds& b) { return b.width * b.height; };
    while (d.boxes.size() > 1) {
        std::size_t bestI = 0, bestJ = 0;
        double bestGrowth = 0;
        bool found = false;
        for (std::size_t i = 0; i < d.boxes.size(); ++i)
            for (std::size_t j = i + 1; j < d.boxes.size(); ++j) {
                const double growth = area(unite(d.boxes[i], d.boxes[j])) - area(d.boxes[i]) - area(d.boxes[j]);
                if (!found || growth < bestGrowth) {
                    bestI = i, bestJ = j, bestGrowth = growth;
                    found = true;
                }
            }
        if (bestGrowth > 0 && d.boxes.size() <= kMostDamageBoxes) break;
        const Bounds merged = unite(d.boxes[bestI], d.boxes[bestJ]);
        d.boxes.erase(d.boxes.begin() + static_cast<long>(bestJ));
        d.boxes.erase(d.boxes.begin() + static_cast<long>(bestI));
        std::erase_if(d.boxes, [&](const Bounds& b) { return merged.containsBox(b); });
        d.boxes.push_back(merged);
    }
}

bool isDirty() { return g_dirty; }
const Damage& damaged() { return g_state.damage; }

void clearDirty() {
    g_dirty = false;
    g_state.damage.everything = false;
    g_state.damage.boxes.clear();
}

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

// An object outside the tree draws nothing; inserting it damages what it covers.
DisplayObject::DisplayObject() : m_anchor(g_defaultAnchor) {}

void DisplayObject::damageSelf() const {
    if (g_state.damage.everything) return;
    // Rotation turns an object about its own origin, which contentBounds does not follow: the top-most turned
    // object (this one or an ancestor) is damaged as the square round every angle it can be drawn at.
    const DisplayObject* turned = nullptr;
    for (const DisplayObject* o = this; o; o = o->m_parent)
        if (o->m_rotation != 0) turned = o;
    const DisplayObject& whole = turned ? *turned : *this;
    Bounds b = subtreeBounds(whole);
    if (turned) {
        const Point pivot = turned->localToContent({0, 0});
        double r = 0;
        for (double cx : {b.x, b.x + b.width})
            for (double cy : {b.y, b.y + b.height}) r = std::max(r, std::hypot(cx - pivot.x, cy - pivot.y));
        b = {pivot.x - r, pivot.y - r, 2 * r, 2 * r};
    }
    damage({b.x - kInkMargin, b.y - kInkMargin, b.width + 2 * kInkMargin, b.height + 2 * kInkMargin});
}

void DisplayObject::setPosition(double x, double y) {
    if (x == m_x && y == m_y) return;
    damageSelf();
    m_x = x;
    m_y = y;
    damageSelf();
}

void DisplayObject::setAnchor(Anchor a) {
    damageSelf();
    m_anchor = a;
    damageSelf();
}

void DisplayObject::setAlpha(double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == m_alpha) return;
    m_alpha = a;
    damageSelf();
}

void DisplayObject::setVisible(bool v) {
    if (v == m_visible) return;
    damageSelf();
    m_visible = v;
    damageSelf();
}

void DisplayObject::setRotation(double degrees) {
    damageSelf();
    m_rotation = degrees;
    damageSelf();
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
