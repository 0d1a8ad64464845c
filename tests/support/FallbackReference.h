#pragma once
// The decoding library driven directly, with the same second tries brindle-decoder makes when a frame gives
// nothing: what the app's decoder (through its process and socket) is held to on the hard frames.

#include <optional>
#include <string>
#include <vector>

#include "platform/camera/GreyFrame.h"

namespace test {

// The ways of reading brindle-decoder tries when a frame gives nothing, and the library's other binarizers (which
// the decoder does not try: measured, they gain nothing).
enum class ReadWay { Default, FixedThreshold, HalfSize, DoubleSize, RowsTwice, Histogram, BoolCast };
constexpr ReadWay kReadWays[] = {ReadWay::Default,   ReadWay::FixedThreshold, ReadWay::HalfSize, ReadWay::DoubleSize,
                                 ReadWay::RowsTwice, ReadWay::Histogram,      ReadWay::BoolCast};
const char* readWayName(ReadWay way);

struct LibraryRead {
    unsigned symbology = 0;
    std::string text;
};

// The codes the app would take from one way of reading alone; nothing when that way is not tried on such a frame
// (half size below 640 pixels wide, double size on a frame of a stream or a large picture, rows twice on a frame
// of a stream or a picture more than 16 rows high).
std::optional<std::vector<LibraryRead>> readOneWay(const platform::camera::GreyFrame& frame, ReadWay way,
                                                   unsigned symbologies);
// The decoder's ways until one reads something.
std::vector<LibraryRead> readWithFallbacks(const platform::camera::GreyFrame& frame, unsigned symbologies);

}  // namespace test
