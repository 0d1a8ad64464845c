#include "platform/ui/display/FrameImage.h"

#include <algorithm>

namespace platform::display {

FrameImage::FrameImage(double width, double height) : m_width(width), m_height(height) {}

void FrameImage::setFrame(const camera::GreyFrame& frame) {
    if (!camera::frameSizeAllowed(frame.width, frame.height) ||
        frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height))
        return;
    if (!m_surface || frame.width != m_frameWidth || frame.height != m_frameHeight) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return;
        }
        m_surface.reset(s, cairo_surface_destroy);
        m_frameWidth = frame.width;
        m_frameHeight = frame.height;
    }
    cairo_surface_t* s = m_surface.get();
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < frame.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        const std::uint8_t* grey = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t g = grey[x];
            row[x] = 0xff000000u | (g << 16) | (g << 8) | g;
        }
    }
    cairo_surface_mark_dirty(s);
    ++m_framesShown;
    damageSelf();
}

Bounds FrameImage::localBox() const {
    const Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

Bounds FrameImage::pictureBox() const {
    const Bounds box = contentBounds();
    if (!m_surface) return {box.x, box.y, 0, 0};
    const double scale = std::min(box.width / m_frameWidth, box.height / m_frameHeight);
    const double w = m_frameWidth * scale, h = m_frameHeight * scale;
    return {box.x + (box.width - w) / 2, box.y + (box.height - h) / 2, w, h};
}

void FrameImage::draw(cairo_t* cr, double opacity) const {
    if (!isVisible()) return;
    const double a = opacity * alpha();
    cairo_save(cr);
    applyTransform(cr);
    const Bounds box = localBox();
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_set_source_rgba(cr, 0, 0, 0, a);
    cairo_fill(cr);
    if (m_surface) {
        const double scale = std::min(box.width / m_frameWidth, box.height / m_frameHeight);
        const double w = m_frameWidth * scale, h = m_frameHeight * scale;
        cairo_translate(cr, box.x + (box.width - w) / 2, box.y + (box.height - h) / 2);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, m_surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, a);
    }
    cairo_restore(cr);
}

}  // namespace platform::display
