#pragma once
// The content area every screen is laid out in, and the frame rate it is redrawn at.

namespace config {
inline constexpr int contentWidth = 320;
inline constexpr int contentHeight = 480;
inline constexpr const char* scale = "letterBox";
inline constexpr int fps = 30;
}  // namespace config
