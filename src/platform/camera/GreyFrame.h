#pragma once
// One picture from a camera or an image file, one byte of brightness per pixel, rows packed without padding.

#include <chrono>
#include <cstdint>
#include <vector>

namespace platform::camera {

// A frame is outside input: anything larger is refused before it is copied or decoded.
constexpr int kMaxFrameSide = 4096;
constexpr std::int64_t kMaxFramePixels = 4096LL * 4096LL;

inline bool frameSizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
           width * height <= kMaxFramePixels;
}

struct GreyFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;               // width * height bytes
    std::uint64_t sequence = 0;                     // counts up from 1 within one scan
    std::chrono::steady_clock::time_point arrived;  // when the frame left the pipeline
    bool still = false;  // a picture of its own (an image file), not one of a stream of frames
};

}  // namespace platform::camera
