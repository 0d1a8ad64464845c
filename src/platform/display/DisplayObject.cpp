/*
 * Keeps a tree of drawable objects and paints it with cairo. Setters store new state and raise one
 * shared dirty flag; drawing then runs from a group down through its children in order, each
 * object saving the cairo state, applying its own transform and restoring it. Groups own their
 * children through shared pointers while a child holds only a plain pointer back, so insertion and
 * removal must change both sides together. Text is measured when it is made or changed, and is
 * drawn later with the size and shortening found then.
 */
#include "platform/display/DisplayObject.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/EventLoop.h"
#include "platform/Print.h"
#include "platform/Services.h"

namespace platform::display {

namespace {
// Read once by each object as it is constructed, so a later change leaves existing objects as they
// are.
Anchor g_defaultAnchor = Anchor::Centre;
// Starts true, so the first check reports something to draw.
bool g_dirty = true;

// Work asked for inside a dispatch waits for its end; outside one it happens at once.
void afterDispatch(std::function<void()> fn) {
    if (auto* loop = services().loop)
        loop->defer(std::move(fn));
    else
        fn();
}

Colour withOpacity(Colour c, double opacity) {
    c.a *= opacity;
    return c;
}
}  // namespace

void setDefaultAnchor(Anchor a) { g_defaultAnchor = a; }
Anchor defaultAnchor() { return g_defaultAnchor; }
void markDirty() { g_dirty = true; }
bool isDirty() { return g_dirty; }
void clearDirty() { g_dirty = false; }

// Adds the outline to the current path without filling or stroking it; the caller chooses what to
// do with it.
void rectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
    if (radius <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Held to half the shorter side so that opposite corners cannot overlap: a 100 by 20 box with
    // radius 30 gets radius 10 and fully round ends.
    radius = std::min(radius, std::min(w, h) / 2);
    // Without a new sub-path cairo would draw a line from the current point to the first arc. The
    // straight edges come from cairo joining one arc's end to the next one's start.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setSource(cairo_t* cr, const Paint& paint, const Bounds& box, double opacity) {
    if (auto* c = std::get_if<Colour>(&paint)) {
        cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a * opacity);
        return;
    }
    if (auto* g = std::get_if<LinearGradient>(&paint)) {
        // Top to bottom is the fallback for a direction other than up, left or right. The ends lie
        // on the box, so the colours span exactly the object being painted.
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
        // The context holds its own reference to the pattern, so this releases only the one taken
        // at creation.
        cairo_pattern_destroy(p);
        return;
    }
    // A paint that is neither colour nor gradient becomes fully transparent, so that a fill does
    // not reuse whatever source was set before.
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
    // The parent is looked up when the work runs, not when it is asked for, so a second request
    // finds no parent and does nothing.
    afterDispatch([self] {
        if (self->m_parent) self->m_parent->removeNow(self.get());
    });
}

bool DisplayObject::inTree() const { return m_parent != nullptr; }

// Gives the top-left corner relative to the object's position: a centred 100 by 40 object gets
// (-50, -20), any other anchor (0, 0).
Point DisplayObject::anchorOffset(double width, double height) const {
    if (m_anchor == Anchor::Centre) return {-width / 2, -height / 2};
    return {0, 0};
}

// Climbs to the root adding offsets only; rotation plays no part here. A child at (10, 5) in a
// centred 200 by 100 container at (100, 100) has its origin at 10 - 100 + 100 = 10 across and 5 -
// 50 + 100 = 55 down.
Point DisplayObject::localToContent(Point p) const {
    for (const DisplayObject* o = this; o; o = o->m_parent) {
        p.x += o->m_x;
        p.y += o->m_y;
        // Only a container shifts its children, by the same origin its draw translates to; a plain
        // group adds just its position.
        if (auto* c = dynamic_cast<const Container*>(o->m_parent)) {
            auto origin = c->childOrigin();
            p.x += origin.x;
            p.y += origin.y;
        }
    }
    return p;
}

// As the forward mapping is a pure shift, subtracting the mapped origin inverts it.
Point DisplayObject::contentToLocal(Point p) const {
    Point origin = localToContent({0, 0});
    return {p.x - origin.x, p.y - origin.y};
}

Bounds DisplayObject::contentBounds() const {
    Bounds b = localBox();
    Point o = localToContent({b.x, b.y});
    return {o.x, o.y, b.width, b.height};
}

// Translating before rotating makes the object turn about its own position, which is the middle
// for a centred one.
void DisplayObject::applyTransform(cairo_t* cr) const {
    cairo_translate(cr, m_x, m_y);
    if (m_rotation != 0) cairo_rotate(cr, m_rotation * M_PI / 180.0);
}

bool DisplayObject::effectivelyVisible() const {
    for (const DisplayObject* o = this; o; o = o->m_parent)
        if (!o->m_visible || o->m_alpha <= 0) return false;
    return true;
}

// The product along the parents, as drawing passes it down: 0.5 inside 0.5 gives 0.25.
double DisplayObject::effectiveAlpha() const {
    double a = 1;
    for (const DisplayObject* o = this; o; o = o->m_parent) a *= o->m_alpha;
    return a;
}

// ---- Group

void Group::insert(ObjectPtr child) { insertAt(m_children.size(), std::move(child)); }

void Group::insertAt(std::size_t index, ObjectPtr child) {
    if (!child) return;
    // A child has one parent at most, so it leaves the old one first. The pointer passed in keeps
    // it alive meanwhile.
    if (child->m_parent) child->m_parent->removeNow(child.get());
    child->m_parent = this;
    // Clamped after the detaching, which may have shortened this very list: moving the first of
    // three children to index 3 ends at index 2.
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + static_cast<long>(index), std::move(child));
    markDirty();
}

// Does nothing for an object that is not a child here. The back pointer is cleared before the
// erase, since the erase may drop the last reference and destroy the child.
void Group::removeNow(DisplayObject* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const ObjectPtr& p) { return p.get() == child; });
    if (it == m_children.end()) return;
    (*it)->m_parent = nullptr;
    m_children.erase(it);
    markDirty();
}

void Group::removeAll() {
    for (auto& c : m_children) c->m_parent = nullptr;
    m_children.clear();
    markDirty();
}

// Children are drawn in list order, so the last one lies on top. The extra reference keeps the
// child alive between erase and push_back, and its parent stays unchanged.
void Group::toFront(DisplayObject* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const ObjectPtr& p) { return p.get() == child; });
    if (it == m_children.end()) return;
    ObjectPtr keep = *it;
    m_children.erase(it);
    m_children.push_back(std::move(keep));
    markDirty();
}

// A group has no size of its own; its extent comes from the children in contentBounds.
Bounds Group::localBox() const { return {0, 0, 0, 0}; }

// The union of the visible children's boxes, already in content coordinates, so no further shift
// is added.
Bounds Group::contentBounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& c : m_children) {
        if (!c->isVisible()) continue;
        Bounds b = c->contentBounds();
        // An empty group reports a zero-size box at its own place, which would stretch the union
        // towards a point where nothing is drawn.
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

// The child's alpha is multiplied in here, so the opacity a draw method receives already includes
// the object's own alpha and must not be multiplied by it again.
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

// ---- Container

Container::Container(double width, double height) : m_width(width), m_height(height) {}

void Container::setSize(double w, double h) {
    m_width = w;
    m_height = h;
    markDirty();
}

Bounds Container::localBox() const {
    Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

// Goes back to the fixed box, past the group's union: children are clipped to the container, so
// they cannot extend it.
Bounds Container::contentBounds() const { return DisplayObject::contentBounds(); }

Point Container::childOrigin() const { return anchorOffset(m_width, m_height); }

void Container::draw(cairo_t* cr, double opacity) const {
    cairo_save(cr);
    applyTransform(cr);
    Point o = childOrigin();
    // The clip is set before the shift to the children's origin, as the rectangle is given
    // relative to the anchor. cairo_restore lifts both.
    cairo_rectangle(cr, o.x, o.y, m_width, m_height);
    cairo_clip(cr);
    cairo_translate(cr, o.x, o.y);
    drawChildren(cr, opacity);
    cairo_restore(cr);
}

// ---- Rect

Rect::Rect(double width, double height, double cornerRadius)
    : m_width(width), m_height(height), m_cornerRadius(cornerRadius) {}

void Rect::setSize(double w, double h) {
    m_width = w;
    m_height = h;
    markDirty();
}

void Rect::setFill(Paint p) {
    m_fill = std::move(p);
    markDirty();
}

void Rect::setStroke(Colour c, double width) {
    m_stroke = c;
    m_strokeWidth = width;
    markDirty();
}

void Rect::setStrokeColour(Colour c) {
    m_stroke = c;
    markDirty();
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
        // Filling normally clears the path, so it is preserved for the stroke. The stroke is
        // centred on the edge: a width of 4 reaches 2 units outside localBox.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, m_stroke->r, m_stroke->g, m_stroke->b, m_stroke->a * opacity);
        cairo_set_line_width(cr, m_strokeWidth);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// ---- Line

Line::Line(std::vector<Point> points) : m_points(std::move(points)) {}

void Line::setStroke(Colour c, double width) {
    m_colour = c;
    m_width = width;
    markDirty();
}

// Spans the points alone, without the stroke's width or the anchor, as the points are drawn
// exactly where they are given.
Bounds Line::localBox() const {
    if (m_points.empty()) return {};
    double x0 = m_points[0].x, y0 = m_points[0].y, x1 = x0, y1 = y0;
    for (const auto& p : m_points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void Line::draw(cairo_t* cr, double opacity) const {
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

// ---- Text

namespace {

// Text is laid out without hinting, so that its size in content units is the same at every scale.
PangoLayout* makeLayout(cairo_t* cr, const TextOptions& o, double fontSize = 0, bool ellipsize = false) {
    if (fontSize <= 0) fontSize = o.fontSize;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
    // The layout exists before its context gets the font options, so it must be told to drop what
    // it derived from the old ones.
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(fo);

    PangoFontDescription* fd = pango_font_description_from_string(o.font.c_str());
    if (o.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    // An absolute size is in the context's units rather than points, so the screen's resolution
    // does not change it.
    pango_font_description_set_absolute_size(fd, std::max(1.0, fontSize) * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    // Two modes, with width taking precedence. A maxWidth alone keeps the text on one line, cut
    // with an ellipsis only when asked; a width wraps it, cut only beyond maxHeight.
    if (o.maxWidth > 0 && o.width <= 0) {
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        if (ellipsize) {
            pango_layout_set_width(layout, static_cast<int>(o.maxWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
    } else if (o.width > 0) {
        pango_layout_set_width(layout, static_cast<int>(o.width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (o.maxHeight > 0) {
            pango_layout_set_height(layout, static_cast<int>(o.maxHeight * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
    }
    pango_layout_set_alignment(layout, o.align == TextAlign::Centre  ? PANGO_ALIGN_CENTER
                                       : o.align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, o.text.c_str(), static_cast<int>(o.text.size()));
    // The caller owns the layout and must release it with g_object_unref.
    return layout;
}

// A one-pixel surface made on first use and kept, so that text can be measured when no drawing is
// under way.
cairo_t* measuringContext() {
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static cairo_t* cr = cairo_create(surface);
    return cr;
}

}  // namespace

Text::Text(TextOptions options) : m_options(std::move(options)) { measure(); }

// Settles the size and shortening that draw later hands to makeLayout. A single line that is too
// wide first shrinks towards the minimum font size, and is ellipsized only if that is not enough.
void Text::measure() {
    m_drawnSize = m_options.fontSize;
    m_ellipsized = false;
    // Reads the drawn size and ellipsis flag as they stand at each call, so changing either and
    // calling again measures the new choice.
    auto extents = [&] {
        PangoLayout* layout = makeLayout(measuringContext(), m_options, m_drawnSize, m_ellipsized);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return logical;
    };
    PangoRectangle logical = extents();
    const double natural = static_cast<double>(logical.width) / PANGO_SCALE;
    if (m_options.maxWidth > 0 && m_options.width <= 0 && natural > m_options.maxWidth) {
        // The floor never exceeds the wanted size, so a large minimum cannot enlarge the text.
        // With size 20, minimum 12 and maxWidth 100, a natural width of 160 gives 12.5; a width of
        // 250 would give 8 and is held at 12.
        const double floor = std::min(m_options.fontSize, std::max(1.0, m_options.minFontSize));
        m_drawnSize = std::max(floor, m_options.fontSize * m_options.maxWidth / natural);
        logical = extents();
        // Measured again rather than assumed to fit, since the floor may have stopped the
        // shrinking.
        if (static_cast<double>(logical.width) / PANGO_SCALE > m_options.maxWidth) {
            m_ellipsized = true;
            logical = extents();
        }
    }
    // A given width is the box's width even when the text is narrower, so that alignment has room
    // to act.
    m_width = m_options.width > 0 ? m_options.width : static_cast<double>(logical.width) / PANGO_SCALE;
    if (m_options.maxWidth > 0 && m_options.width <= 0) m_width = std::min(m_width, m_options.maxWidth);
    m_height = static_cast<double>(logical.height) / PANGO_SCALE;
}

void Text::setText(std::string text) {
    if (text == m_options.text) return;
    m_options.text = std::move(text);
    measure();
    markDirty();
}

// Colour does not affect the extents, so no new measuring is needed.
void Text::setColour(Colour c) {
    m_options.colour = c;
    markDirty();
}

Bounds Text::localBox() const {
    Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

void Text::draw(cairo_t* cr, double opacity) const {
    if (m_options.text.empty()) return;
    cairo_save(cr);
    applyTransform(cr);
    Bounds b = localBox();
    // Built with the same settings as in measure, so that the drawn text fits the box computed
    // there.
    PangoLayout* layout = makeLayout(cr, m_options, m_drawnSize, m_ellipsized);
    cairo_move_to(cr, b.x, b.y);
    const Colour c = withOpacity(m_options.colour, opacity);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

// ---- Image

Image::Image(const std::string& file, double width, double height) : m_file(file), m_width(width), m_height(height) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    // On failure cairo returns a surface in an error state, which still has to be destroyed. The
    // image then has no surface: it keeps its size in the layout but draws nothing.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        // Shared by all images, so a file that fails repeatedly is reported once.
        static std::set<std::string> reported;
        if (reported.insert(file).second) print("display: cannot load image " + file);
        return;
    }
    m_surface.reset(s, cairo_surface_destroy);
}

void Image::setTint(Colour c) {
    m_tint = c;
    markDirty();
}

Bounds Image::localBox() const {
    Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

void Image::draw(cairo_t* cr, double opacity) const {
    if (!m_surface) return;
    const int iw = cairo_image_surface_get_width(m_surface.get());
    const int ih = cairo_image_surface_get_height(m_surface.get());
    if (iw <= 0 || ih <= 0) return;
    cairo_save(cr);
    applyTransform(cr);
    Bounds b = localBox();
    cairo_translate(cr, b.x, b.y);
    // Stretches the pixels to the wanted size, each axis on its own: a picture 32 pixels wide
    // shown at 64 is scaled by 2.
    cairo_scale(cr, m_width / iw, m_height / ih);
    const double a = m_tint.a * opacity;
    // Exact white means no tint, so the picture keeps its own colours and only the tint's alpha
    // and the opacity apply.
    if (m_tint.r == 1 && m_tint.g == 1 && m_tint.b == 1) {
        cairo_set_source_surface(cr, m_surface.get(), 0, 0);
        // The filter belongs to the source pattern, so it can be set only once the surface is the
        // source.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, a);
    } else {
        // A coloured tint draws the picture's shape in that colour.
        cairo_set_source_rgba(cr, m_tint.r, m_tint.g, m_tint.b, a);
        // Only the picture's alpha counts as a mask; its own colours are ignored.
        cairo_mask_surface(cr, m_surface.get(), 0, 0);
    }
    cairo_restore(cr);
}

}  // namespace platform::display
