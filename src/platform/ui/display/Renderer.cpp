/*
 * Paints a stage over a filled background, into a given context or a new image surface, and
 * describes the same tree as JSON. Both walk down from the stage's root, but drawing leaves hidden
 * objects out while the dump lists them with their visible flag.
 */
#include "platform/ui/display/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/display/Rect.h"

namespace platform::display {

void drawStage(cairo_t* cr, const Stage& stage, Colour background) {
    const Bounds v = stage.visibleArea();
    cairo_save(cr);
    cairo_rectangle(cr, v.x, v.y, v.width, v.height);
    cairo_set_source_rgba(cr, background.r, background.g, background.b, background.a);
    cairo_fill(cr);
    stage.root().draw(cr, 1.0);
    cairo_restore(cr);
}

SurfacePtr renderContentArea(const Stage& stage, double scale) {
    // Rounds to the nearest pixel: a scale of 1.33 gives 425.6 x 638.4, so 426 x 638.
    const int w = static_cast<int>(320 * scale + 0.5), h = static_cast<int>(480 * scale + 0.5);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    // Content point (0, 0) lands on the first pixel, so any visible area beyond 320 x 480 falls
    // outside the surface.
    cairo_scale(cr, scale, scale);
    drawStage(cr, stage);
    cairo_destroy(cr);
    // Finishes pending drawing, so that the caller may read the pixels directly.
    cairo_surface_flush(surface.get());
    return surface;
}

bool writePng(const SurfacePtr& surface, const std::string& path, std::string* error) {
    const cairo_status_t st = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        // error may be null, and is left untouched on success.
        if (error) *error = cairo_status_to_string(st);
        return false;
    }
    return true;
}

namespace {

// A solid fill as "#RRGGBB", with the opacity as a fourth pair when it is not full.
std::string colourText(const Colour& c) {
    // Out-of-range values are clamped first. An alpha of 0.5 gives 127.5, rounded to 128, so
    // half-opaque red reads #FF000080.
    auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[16];
    if (byte(c.a) == 255)
        std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
    else
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    return text;
}

// Recurses through groups in drawing order. Empty ids and texts leave their keys out, whereas a
// group without children still gets an empty array.
nlohmann::ordered_json dumpObject(const DisplayObject& o) {
    nlohmann::ordered_json j;
    j["type"] = o.typeName();
    if (!o.id().empty()) j["id"] = o.id();
    const Bounds b = o.contentBounds();
    j["bounds"] = {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
    const std::string text = o.shownText();
    if (!text.empty()) j["text"] = text;
    if (auto e = o.enabledState()) j["enabled"] = *e;
    j["visible"] = o.effectivelyVisible();
    j["opacity"] = o.effectiveAlpha();
    if (auto* r = dynamic_cast<const Rect*>(&o))
        if (auto* c = std::get_if<Colour>(&r->fill())) j["fill"] = colourText(*c);
    if (auto* g = dynamic_cast<const Group*>(&o)) {
        auto kids = nlohmann::ordered_json::array();
        for (const auto& c : g->children()) kids.push_back(dumpObject(*c));
        j["children"] = std::move(kids);
    }
    return j;
}

}  // namespace

nlohmann::ordered_json dumpTree(const Stage& stage) { return dumpObject(stage.root()); }

}  // namespace platform::display
