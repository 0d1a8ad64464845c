#pragma once
// Drawing the display tree into pixels (the same pixels in a window and headless), screenshots and tree dumps.

#include <cairo.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/display/Stage.h"

namespace platform::display {

using SurfacePtr = std::shared_ptr<cairo_surface_t>;

// Draws the stage into cr, which is already set up for content units with the visible area's top-left at the
// origin of what it shows. The visible area is first filled with the background colour.
void drawStage(cairo_t* cr, const Stage& stage, Colour background = {0, 0, 0, 1});

// The 320 x 480 content area as drawn, at scale (2 gives 640 x 960 pixels).
SurfacePtr renderContentArea(const Stage& stage, double scale);

bool writePng(const SurfacePtr& surface, const std::string& path, std::string* error);

// Every display object: type, bounds in content units, text, enabled, visible and opacity, with its children.
nlohmann::ordered_json dumpTree(const Stage& stage);

}  // namespace platform::display
