#pragma once
// A live grey picture (a camera's preview): shown whole inside its box, letter-boxed on black, and redrawn only
// when a new picture is set.

#include <cstdint>
#include <memory>

#include "platform/camera/GreyFrame.h"
#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

class FrameImage : public DisplayObject {
public:
    FrameImage(double width, double height);
    std::string typeName() const override { return "frameImage"; }
    void setFrame(const camera::GreyFrame& frame);
    // How many pictures were set, and the box the last one is drawn in (content units).
    std::uint64_t framesShown() const { return m_framesShown; }
    Bounds pictureBox() const;
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;

private:
    double m_width, m_height;
    std::shared_ptr<cairo_surface_t> m_surface;
    int m_frameWidth = 0, m_frameHeight = 0;
    std::uint64_t m_framesShown = 0;
};

}  // namespace platform::display
