#include "platform/ui/display/Text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace platform::display {

namespace {

Colour withOpacity(Colour c, double opacity) {
    c.a *= opacity;
    return c;
}

// Text is laid out without hinting, so that its size in content units is the same at every scale.
PangoLayout* makeLayout(cairo_t* cr, const TextOptions& o, double fontSize = 0, bool ellipsize = false) {
    if (fontSize <= 0) fontSize = o.fontSize;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(fo);

    PangoFontDescription* fd = pango_font_description_from_string(o.font.c_str());
    if (o.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(fd, std::max(1.0, fontSize) * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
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
    return layout;
}

cairo_t* measuringContext() {
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static cairo_t* cr = cairo_create(surface);
    return cr;
}

// What measuring gave, by everything it depends on: a screen sets its fields to the same few texts over and over
// (a field cleared and given its code again, a count back to "0"), and each measure is a Pango shaping, two to
// eight of them when a text is made to fit. Each thread keeps its own, as each has its own measuring context.
struct Measured {
    double width = 0, height = 0, drawnSize = 0;
    bool ellipsized = false;
};
constexpr std::size_t kMostMeasured = 512;

std::string measureKey(const TextOptions& o) {
    std::string key = o.text;
    key += '\0';
    key += o.font;
    key += '\0';
    key += o.bold ? '1' : '0';
    key += static_cast<char>(o.align);
    for (double v : {o.fontSize, o.width, o.maxWidth, o.minFontSize, o.maxHeight, o.horizontalScale})
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
    return key;
}

std::unordered_map<std::string, Measured>& measuredTexts() {
    thread_local std::unordered_map<std::string, Measured> measured;
    return measured;
}

}  // namespace

Text::Text(TextOptions options) : m_options(std::move(options)) { measure(); }

void Text::measure() {
    auto& known = measuredTexts();
    std::string key = measureKey(m_options);
    if (auto it = known.find(key); it != known.end()) {
        m_width = it->second.width;
        m_height = it->second.height;
        m_drawnSize = it->second.drawnSize;
        m_ellipsized = it->second.ellipsized;
        return;
    }
    shape();
    if (known.size() >= kMostMeasured) known.clear();
    known.emplace(std::move(key), Measured{m_width, m_height, m_drawnSize, m_ellipsized});
}

void Text::shape() {
    m_drawnSize = m_options.fontSize;
    m_ellipsized = false;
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
        const double floor = std::min(m_options.fontSize, std::max(1.0, m_options.minFontSize));
        // A text's width does not shrink exactly in step with its size (glyph positions are rounded), so the size
        // that should fit is tried and made smaller until it does: a label that fits is never cut.
        double size = std::max(floor, m_options.fontSize * m_options.maxWidth / natural);
        for (int tries = 0; tries < 8; ++tries) {
            m_drawnSize = size;
            logical = extents();
            const double w = static_cast<double>(logical.width) / PANGO_SCALE;
            if (w <= m_options.maxWidth || size <= floor) break;
            size = std::max(floor, std::min(size - 0.05, size * m_options.maxWidth / w));
        }
        if (static_cast<double>(logical.width) / PANGO_SCALE > m_options.maxWidth) {
            m_ellipsized = true;
            logical = extents();
        }
    }
    m_width = m_options.width > 0 ? m_options.width : static_cast<double>(logical.width) / PANGO_SCALE;
    if (m_options.width <= 0 && m_options.horizontalScale > 0 && m_options.horizontalScale < 1)
        m_width *= m_options.horizontalScale;
    if (m_options.maxWidth > 0 && m_options.width <= 0) m_width = std::min(m_width, m_options.maxWidth);
    m_height = static_cast<double>(logical.height) / PANGO_SCALE;
}

void Text::setText(std::string text) {
    if (text == m_options.text) return;
    damageSelf();
    m_options.text = std::move(text);
    measure();
    damageSelf();
}

void Text::setColour(Colour c) {
    if (c == m_options.colour) return;
    m_options.colour = c;
    damageSelf();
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
    // A frame that redraws only a damaged part of the screen is clipped to it; laying out a text wholly outside
    // that part would cost more than the rest of the frame. The margin is the damage's own.
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    constexpr double kInk = 6;
    if (b.x - kInk >= cx1 || b.y - kInk >= cy1 || b.x + b.width + kInk <= cx0 || b.y + b.height + kInk <= cy0) {
        cairo_restore(cr);
        return;
    }
    PangoLayout* layout = makeLayout(cr, m_options, m_drawnSize, m_ellipsized);
    const double squeeze = m_options.horizontalScale;
    if (m_options.width <= 0 && squeeze > 0 && squeeze < 1) {
        cairo_translate(cr, b.x, b.y);
        cairo_scale(cr, squeeze, 1);
        cairo_translate(cr, -b.x, -b.y);
    }
    cairo_move_to(cr, b.x, b.y);
    const Colour c = withOpacity(m_options.colour, opacity);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

}  // namespace platform::display
