/*
 * Shows a grey camera frame as large as fits in its box, centred, with its proportions kept and
 * black around it. A new frame is checked, stored and counted, and the area it changes is damaged.
 * Drawing fills the black first, then tries to resample the grey pixels straight into the target's
 * memory. That needs the context to have been marked beforehand and a plain image target.
 * Otherwise the frame is converted to a Cairo surface, kept until the frame count moves on, and
 * Cairo scales it.
 */
#include "platform/ui/display/FrameImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/display/Group.h"

namespace platform::display {

namespace {

// Cairo tells user data apart by the key's address, so the contents do not matter.
const cairo_user_data_key_t kDirectPictures{};

// Along one axis, what each pixel drawn is made of: source pixels and their weights (in 1/4096, summing to 4096).
// A picture made smaller averages the source pixels whose centres fall inside the pixel (as Cairo's good filter
// nearly does); one made larger is interpolated between the two nearest.
struct Taps {
    // Pixel p uses the count[p] entries of index and weight that begin at start[p].
    std::vector<int> start, count;  // per pixel drawn, into index and weight
    std::vector<int> index, weight;
    int widest = 0;  // the most source pixels one pixel is made of
    // With widest at most 2: two taps per pixel drawn (one of weight 0 where there is one).
    std::vector<int> pairIndex;
    // Pixel p has entries 2p and 2p + 1 here and in pairIndex, so the fast loop needs neither
    // start nor count.
    std::vector<std::uint32_t> pairWeight;
};

// Weights across and down multiply to at most 2^24, which is why the fast loop ends with a shift
// by 24.
constexpr int kWeightOne = 4096;

// Pixels first .. first + n - 1 of a device axis on which source pixels 0 .. size - 1 span [from, to).
Taps tapsFor(int first, int n, double from, double to, int size) {
    Taps t;
    t.start.reserve(static_cast<std::size_t>(n));
    t.count.reserve(static_cast<std::size_t>(n));
    // For 640 source pixels over device 0 to 320, r is 2. Pixel 0 has u = 1, so it takes source
    // pixels 0 and 1 at weight 2048 each.
    const double r = size / (to - from);  // source pixels per device pixel
    auto add = [&](int j, int w) {
        // Interpolation at an edge asks for pixel -1 or size; the clamp repeats the edge pixel
        // instead, and the weights still sum to 4096.
        t.index.push_back(std::clamp(j, 0, size - 1));
        t.weight.push_back(w);
    };
    for (int p = first; p < first + n; ++p) {
        const double u = (p + 0.5 - from) * r;  // the pixel's centre in source pixels
        t.start.push_back(static_cast<int>(t.index.size()));
        if (r > 1) {
            // The range is half open and both ends round alike, so one pixel's range ends where
            // the next begins and neighbours do not share source pixels.
            int j0 = static_cast<int>(std::ceil(u - r / 2 - 0.5)), j1 = static_cast<int>(std::ceil(u + r / 2 - 0.5));
            j0 = std::max(j0, 0);
            j1 = std::min(j1, size);
            // A range left empty falls back to the source pixel under the centre, so k below is at
            // least 1.
            if (j1 <= j0) {
                j0 = std::clamp(static_cast<int>(std::floor(u)), 0, size - 1);
                j1 = j0 + 1;
            }
            const int k = j1 - j0;
            // The remainder of the division goes to the first tap: three taps weigh 1366, 1365 and
            // 1365. Without it a white area would come out slightly dark.
            for (int j = j0; j < j1; ++j) add(j, kWeightOne / k + (j == j0 ? kWeightOne % k : 0));
        } else {
            // Source pixel j has its centre at j + 0.5, so after taking off the half, the fraction
            // of v is the distance from pixel j's centre towards the next one's.
            const double v = u - 0.5;
            const int j = static_cast<int>(std::floor(v));
            const int w1 = static_cast<int>(std::lround((v - j) * kWeightOne));
            add(j, kWeightOne - w1);
            add(j + 1, w1);
        }
        t.count.push_back(static_cast<int>(t.index.size()) - t.start.back());
        t.widest = std::max(t.widest, t.count.back());
    }
    if (t.widest <= 2) {
        for (std::size_t p = 0; p < t.start.size(); ++p) {
            const auto s = static_cast<std::size_t>(t.start[p]);
            const bool two = t.count[p] == 2;
            t.pairIndex.push_back(t.index[s]);
            // A lone tap repeats its own index with weight 0, so the second read stays inside the
            // row and adds nothing.
            t.pairIndex.push_back(two ? t.index[s + 1] : t.index[s]);
            t.pairWeight.push_back(static_cast<std::uint32_t>(t.weight[s]));
            t.pairWeight.push_back(two ? static_cast<std::uint32_t>(t.weight[s + 1]) : 0u);
        }
    }
    return t;
}

}  // namespace

void allowDirectPictures(cairo_t* cr) {
    // Only the presence of a non-null value is tested later. The key is static, so there is
    // nothing to free. The mark belongs to this context alone.
    cairo_set_user_data(cr, &kDirectPictures, const_cast<cairo_user_data_key_t*>(&kDirectPictures), nullptr);
}

FrameImage::FrameImage(double width, double height) : m_width(width), m_height(height) {}

void FrameImage::setFrame(const camera::GreyFrame& frame) {
    setFrame(std::make_shared<const camera::GreyFrame>(frame));
}

void FrameImage::setFrame(std::shared_ptr<const camera::GreyFrame> frame) {
    // A refused frame leaves the previous one showing. The drawing loops index the pixels by width
    // and height without further checks, so the exact pixel count must hold here.
    if (!frame || !camera::frameSizeAllowed(frame->width, frame->height) ||
        frame->pixels.size() != static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height))
        return;
    const bool sameSize = m_frame && m_frame->width == frame->width && m_frame->height == frame->height;
    m_frame = std::move(frame);
    // Moves on even when the same frame object is set again, which makes the converted surface
    // stale.
    ++m_framesShown;
    bool turned = false;
    for (const DisplayObject* o = this; o; o = o->parent())
        if (o->rotation() != 0) turned = true;
    // A picture of the same size changes only the pixels inside the picture's box: the black around it stays.
    if (sameSize && !turned)
        damage(pictureBox());
    else
        damageSelf();
}

// Returns a pointer that this object keeps owning, or null when there is no frame or Cairo cannot
// make the surface.
cairo_surface_t* FrameImage::surface() const {
    if (!m_frame) return nullptr;
    if (m_surface && m_surfaceFrame == m_framesShown) return m_surface.get();
    const int fw = m_frame->width, fh = m_frame->height;
    // A surface of the right size is overwritten in place; only a change of frame size allocates a
    // new one.
    if (!m_surface || cairo_image_surface_get_width(m_surface.get()) != fw ||
        cairo_image_surface_get_height(m_surface.get()) != fh) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, fw, fh);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            // Cairo returns an object even on failure, and it must still be released. With the old
            // surface dropped too, the next call tries again.
            cairo_surface_destroy(s);
            m_surface.reset();
            return nullptr;
        }
        m_surface.reset(s, cairo_surface_destroy);
    }
    cairo_surface_t* s = m_surface.get();
    // Cairo must finish its own pending drawing before the memory is written, and be told
    // afterwards that it changed.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < fh; ++y) {
        // Rows are stepped by the stride in bytes, since Cairo may pad a row beyond its pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        const std::uint8_t* grey = m_frame->pixels.data() + static_cast<std::size_t>(y) * fw;
        for (int x = 0; x < fw; ++x) {
            const std::uint32_t g = grey[x];
            row[x] = 0xff000000u | (g << 16) | (g << 8) | g;
        }
    }
    cairo_surface_mark_dirty(s);
    m_surfaceFrame = m_framesShown;
    return s;
}

Bounds FrameImage::localBox() const {
    const Point o = anchorOffset(m_width, m_height);
    return {o.x, o.y, m_width, m_height};
}

Bounds FrameImage::pictureBox() const {
    const Bounds box = contentBounds();
    if (!m_frame) return {box.x, box.y, 0, 0};
    // The smaller ratio makes the whole frame fit. A 640 by 480 frame in a 400 by 400 box scales
    // by 0.625 to 400 by 300, with 50 units of black above and below. draw() works out the same
    // placement in local coordinates, and the two must stay in step.
    const double scale = std::min(box.width / m_frame->width, box.height / m_frame->height);
    const double w = m_frame->width * scale, h = m_frame->height * scale;
    return {box.x + (box.width - w) / 2, box.y + (box.height - h) / 2, w, h};
}

// Returns true when the picture needs nothing more from Cairo. Each false return comes before any
// pixel is written, so the caller can draw the ordinary way.
bool FrameImage::drawDirect(cairo_t* cr, double x, double y, double w, double h, double opacity) const {
    // Pixels are overwritten, not blended, so anything translucent goes to Cairo.
    if (opacity < 1 || !cairo_get_user_data(cr, &kDirectPictures)) return false;
    cairo_surface_t* target = cairo_get_target(cr);
    // Inside a pushed group, drawing goes to another surface than the target, and other surface
    // types have no pixel memory to write here.
    if (cairo_get_group_target(cr) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    const cairo_format_t format = cairo_image_surface_get_format(target);
    // Both formats hold 32 bits per pixel with the colours in the same places, and an opaque pixel
    // is the same in both.
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return false;
    double offsetX = 0, offsetY = 0;
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    // The arithmetic below maps by the matrix alone, so a device offset would put the picture in
    // the wrong place.
    if (offsetX != 0 || offsetY != 0) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Only an upright, unmirrored scale lets columns and rows be resampled separately with
    // increasing coordinates.
    if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0) return false;
    // The clip as whole pixels: a clip Cairo would antialias (a turned or fractional one) is left to Cairo.
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    if (clip->status != CAIRO_STATUS_SUCCESS) {
        cairo_rectangle_list_destroy(clip);
        return false;
    }
    const double x0 = m.xx * x + m.x0, x1 = m.xx * (x + w) + m.x0;
    const double y0 = m.yy * y + m.y0, y1 = m.yy * (y + h) + m.y0;
    // The pixels whose centres lie inside the picture.
    const int surfaceWidth = cairo_image_surface_get_width(target),
              surfaceHeight = cairo_image_surface_get_height(target);
    // An edge at 10.3 starts at pixel 10, whose centre is 10.5; an edge at 10.6 starts at pixel
    // 11. The end bounds round the same way and are exclusive.
    const int c0 = std::max(0, static_cast<int>(std::ceil(x0 - 0.5)));
    const int c1 = std::min(surfaceWidth, static_cast<int>(std::ceil(x1 - 0.5)));
    const int r0 = std::max(0, static_cast<int>(std::ceil(y0 - 0.5)));
    const int r1 = std::min(surfaceHeight, static_cast<int>(std::ceil(y1 - 0.5)));
    if (c1 <= c0 || r1 <= r0) {
        cairo_rectangle_list_destroy(clip);
        // The picture covers no pixel centre on the surface, so there is nothing for Cairo to draw
        // either.
        return true;
    }
    const int fw = m_frame->width, fh = m_frame->height;
    // Taps cover the whole visible picture, not one clip rectangle, so they serve every rectangle
    // and are looked up relative to c0 and r0.
    const Taps across = tapsFor(c0, c1 - c0, x0, x1, fw);
    const Taps down = tapsFor(r0, r1 - r0, y0, y1, fh);
    const std::uint8_t* grey = m_frame->pixels.data();

    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    for (int i = 0; i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip->rectangles[i];
        // Clip rectangles come back in user units; the matrix returns them to device pixels, and
        // rounding removes the floating-point error.
        const int cx0 = std::max(c0, static_cast<int>(std::lround(m.xx * r.x + m.x0)));
        const int cx1 = std::min(c1, static_cast<int>(std::lround(m.xx * (r.x + r.width) + m.x0)));
        const int cy0 = std::max(r0, static_cast<int>(std::lround(m.yy * r.y + m.y0)));
        const int cy1 = std::min(r1, static_cast<int>(std::lround(m.yy * (r.y + r.height) + m.y0)));
        if (cx1 <= cx0 || cy1 <= cy0) continue;
        for (int py = cy0; py < cy1; ++py) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(py) * stride);
            const auto dy = static_cast<std::size_t>(py - r0);
            const int* rowIndex = down.index.data() + down.start[dy];
            const int* rowWeight = down.weight.data() + down.start[dy];
            const int rows = down.count[dy];
            if (rows <= 2 && across.widest <= 2) {
                // The usual case (shrunk to no less than half, or enlarged): two rows, two columns, no loops.
                const std::uint8_t* a = grey + static_cast<std::size_t>(rowIndex[0]) * fw;
                // With a single row this is the same row as a, and its weight wb is 0.
                const std::uint8_t* b = grey + static_cast<std::size_t>(rowIndex[rows - 1]) * fw;
                const std::uint32_t wa = static_cast<std::uint32_t>(rowWeight[0]);
                const std::uint32_t wb = rows == 2 ? static_cast<std::uint32_t>(rowWeight[1]) : 0u;
                for (int px = cx0; px < cx1; ++px) {
                    const auto dx = static_cast<std::size_t>(px - c0) * 2;
                    const int i0 = across.pairIndex[dx], i1 = across.pairIndex[dx + 1];
                    const std::uint32_t w0 = across.pairWeight[dx], w1 = across.pairWeight[dx + 1];
                    // Sums stay unrounded until the last step. Greys 100 and 200 at 2048 each give
                    // 614400; with both rows alike, the total over 2^24 is 150.
                    const std::uint32_t top = w0 * a[i0] + w1 * a[i1], bottom = w0 * b[i0] + w1 * b[i1];
                    // At most 4096 * 4096 * 255 plus the rounding: within 32 bits.
                    const std::uint32_t g = (wa * top + wb * bottom + (1u << 23)) >> 24;
                    out[px] = 0xff000000u | (g << 16) | (g << 8) | g;
                }
                continue;
            }
            for (int px = cx0; px < cx1; ++px) {
                const auto dx = static_cast<std::size_t>(px - c0);
                const int* colIndex = across.index.data() + across.start[dx];
                const int* colWeight = across.weight.data() + across.start[dx];
                const int cols = across.count[dx];
                std::uint32_t sum = 0;
                for (int k = 0; k < rows; ++k) {
                    const std::uint8_t* src = grey + static_cast<std::size_t>(rowIndex[k]) * fw;
                    std::uint32_t line = 0;
                    for (int l = 0; l < cols; ++l) line += static_cast<std::uint32_t>(colWeight[l]) * src[colIndex[l]];
                    // Each row is rounded back to 0 to 255 before its own weight applies, so sum
                    // stays within 4096 * 255 however many rows there are.
                    sum += static_cast<std::uint32_t>(rowWeight[k]) * ((line + kWeightOne / 2) / kWeightOne);
                }
                const std::uint32_t g = (sum + kWeightOne / 2) / kWeightOne;
                out[px] = 0xff000000u | (g << 16) | (g << 8) | g;
            }
        }
        cairo_surface_mark_dirty_rectangle(target, cx0, cy0, cx1 - cx0, cy1 - cy0);
    }
    cairo_rectangle_list_destroy(clip);
    ++m_drawnStraight;
    return true;
}

bool FrameImage::hides(const Bounds& box) const {
    // Its box is filled with black before the picture is drawn.
    if (rotation() != 0 || alpha() < 1) return false;
    // The box asked about is in the parent's coordinates, so the position is added to the local
    // box before comparing.
    Bounds b = localBox();
    b.x += x();
    b.y += y();
    return b.containsBox(box);
}

void FrameImage::draw(cairo_t* cr, double opacity) const {
    if (!isVisible()) return;
    // The opacity passed in leaves out this object's own alpha.
    const double a = opacity * alpha();
    cairo_save(cr);
    applyTransform(cr);
    const Bounds box = localBox();
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_set_source_rgba(cr, 0, 0, 0, a);
    cairo_fill(cr);
    if (m_frame) {
        const double scale = std::min(box.width / m_frame->width, box.height / m_frame->height);
        const double w = m_frame->width * scale, h = m_frame->height * scale;
        const double left = box.x + (box.width - w) / 2, top = box.y + (box.height - h) / 2;
        if (!drawDirect(cr, left, top, w, h, a)) {
            if (cairo_surface_t* s = surface()) {
                cairo_translate(cr, left, top);
                cairo_rectangle(cr, 0, 0, w, h);
                // Padding extends the picture without end and the paint fills the whole clip, so
                // this clip is what keeps the black bars. It is set before scaling, while w and h
                // are still in local units.
                cairo_clip(cr);
                cairo_scale(cr, scale, scale);
                cairo_set_source_surface(cr, s, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                // The picture's edge pixels carry on past it: without that an enlarged picture fades into black at
                // its edges, where the window's own scaling shows it to the edge.
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                cairo_paint_with_alpha(cr, a);
            }
        }
    }
    cairo_restore(cr);
}

}  // namespace platform::display
