/*
 * Loads a PNG once, on construction, and stretches it to the requested size at each draw. After a
 * failed load the surface stays null: draw returns at once, while localBox still gives the
 * requested size.
 */
#include "platform/ui/display/Image.h"

#include <set>

#include "platform/os/Print.h"

namespace platform::display {

Image::Image(const std::string& file, double width, double height) : m_file(file), m_width(width), m_height(height) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // Cairo hands back an error surface rather than null, and it is released like any other.
        cairo_surface_destroy(s);
        // Shared by all images, so ten images of one unreadable file print one message.
        static std::set<std::string> reported;
        if (reported.insert(file).second) print("display: cannot load image " + file);
        return;
    }
    m_surface.reset(s, cairo_surface_destroy);
}

void Image::setTint(Colour c) {
    m_tint = c;
    damageSelf();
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
    // From here on units are picture pixels: one 200 pixels wide shown at width 100 is scaled by
    // 0.5.
    cairo_scale(cr, m_width / iw, m_height / ih);
    const double a = m_tint.a * opacity;
    if (m_tint.r == 1 && m_tint.g == 1 && m_tint.b == 1) {
        cairo_set_source_surface(cr, m_surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, a);
    } else {
        // A coloured tint draws the picture's shape in that colour.
        cairo_set_source_rgba(cr, m_tint.r, m_tint.g, m_tint.b, a);
        // Only the picture's alpha is used as the mask; its own colours are dropped.
        cairo_mask_surface(cr, m_surface.get(), 0, 0);
    }
    cairo_restore(cr);
}

}  // namespace platform::display
