#pragma once
// A PNG picture shown at a given size, optionally tinted.

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/ui/display/DisplayObject.h"

namespace platform::display {

class Image : public DisplayObject {
public:
    // A PNG file shown at width x height; a file that cannot be read draws nothing (and says so once).
    Image(const std::string& file, double width, double height);
    std::string typeName() const override { return "image"; }
    bool loaded() const { return m_surface != nullptr; }
    void setTint(Colour c);
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;
    const std::string& file() const { return m_file; }

private:
    std::string m_file;
    double m_width, m_height;
    Colour m_tint{1, 1, 1, 1};
    std::shared_ptr<cairo_surface_t> m_surface;
};

}  // namespace platform::display
