#pragma once
// A live grey picture (a camera's preview): shown whole inside its box, letter-boxed on black, and redrawn only
// when a new picture is set. A new picture of the same size damages only the picture's own box, so a window sends
// only those pixels; drawn into a canvas that allows it (allowDirectPictures, a window's frame), the picture's
// pixels are written straight into the canvas, scaled, rather than painted through Cairo, and whatever lies over
// the picture in the tree is drawn over them as always.

#include <cairo.h>

#include <cstdint>
#include <memory>

#include "platform/camera/GreyFrame.h"
#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

// Marks a context drawing into an image surface (RGB24 or ARGB32) as one in which pictures may be written straight
// into the surface's pixels: each picture is then sampled with a box filter (bilinear when enlarged) rather than
// Cairo's, so the pixels differ slightly from a screenshot's. Only where the context's transform is a plain scale
// and offset, its clip whole rectangles of pixels and the picture fully opaque; elsewhere Cairo draws it.
void allowDirectPictures(cairo_t* cr);

class FrameImage : public DisplayObject {
public:
    FrameImage(double width, double height);
    std::string typeName() const override { return "frameImage"; }
    void setFrame(const camera::GreyFrame& frame);
    // The same without copying the picture: it is kept as given, and must not change afterwards.
    void setFrame(std::shared_ptr<const camera::GreyFrame> frame);
    // How many pictures were set, and the box the last one is drawn in (content units).
    std::uint64_t framesShown() const { return m_framesShown; }
    // How many times the picture was written straight into a canvas rather than painted through Cairo.
    std::uint64_t drawnStraight() const { return m_drawnStraight; }
    Bounds pictureBox() const;
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;
    bool hides(const Bounds& box) const override;

private:
    // Writes the picture at (x, y, w, h) of the local coordinates straight into cr's target; false when cr does not
    // allow it or cannot take it, and nothing was drawn.
    bool drawDirect(cairo_t* cr, double x, double y, double w, double h, double opacity) const;
    // The picture as a Cairo surface, made from the grey frame when first drawn so.
    cairo_surface_t* surface() const;

    double m_width, m_height;
    std::shared_ptr<const camera::GreyFrame> m_frame;
    mutable std::shared_ptr<cairo_surface_t> m_surface;
    mutable std::uint64_t m_surfaceFrame = 0;  // the m_framesShown whose picture m_surface holds
    std::uint64_t m_framesShown = 0;
    mutable std::uint64_t m_drawnStraight = 0;
};

}  // namespace platform::display
