/*
 * Reads barcodes from a grey frame by calling ZXing directly, as a yardstick for tests. readOneWay
 * prepares the pixels for one way of reading, either as they are or rescaled, and hands them to
 * libraryReads, which runs the library and filters what it finds. readWithFallbacks goes through
 * an ordered list of ways and stops at the first that yields a code. No state is kept between
 * calls.
 */
#include "support/FallbackReference.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <algorithm>

#include "platform/camera/Symbology.h"

namespace cam = platform::camera;

namespace test {

const char* readWayName(ReadWay way) {
    switch (way) {
        case ReadWay::Default: return "default";
        case ReadWay::FixedThreshold: return "fixed threshold";
        case ReadWay::HalfSize: return "half size";
        case ReadWay::Histogram: return "histogram";
        case ReadWay::DoubleSize: return "double size";
        case ReadWay::RowsTwice: return "rows twice";
        case ReadWay::BoolCast: return "bool cast";
    }
    return "";
}

namespace {

// A picture at twice its size is read for one code only: reading it for every code can stop the process (an
// assertion of the library on upscaled photographs).
std::vector<LibraryRead> libraryReads(const std::vector<std::uint8_t>& pixels, int w, int h, ZXing::Binarizer b,
                                      unsigned symbologies, bool oneCode = false) {
    // An empty format set means every format to ZXing, so a mask with none of these four bits does
    // not stop the search; the mask test on each result then drops whatever is found.
    ZXing::DecodeHints hints;
    ZXing::BarcodeFormats formats;
    if (symbologies & cam::Ean8) formats |= ZXing::BarcodeFormat::EAN8;
    if (symbologies & cam::Ean13) formats |= ZXing::BarcodeFormat::EAN13;
    if (symbologies & cam::Itf14) formats |= ZXing::BarcodeFormat::ITF;
    if (symbologies & cam::UpcA) formats |= ZXing::BarcodeFormat::UPCA;
    hints.setFormats(formats);
    hints.setBinarizer(b);
    std::vector<LibraryRead> out;
    const ZXing::ImageView view(pixels.data(), w, h, ZXing::ImageFormat::Lum);
    // The single read is wrapped in a Results list so that both cases share the loop. It can hold
    // an invalid result when nothing was found, which isValid() removes.
    for (const auto& r : oneCode ? ZXing::Results{ZXing::ReadBarcode(view, hints)} : ZXing::ReadBarcodes(view, hints)) {
        const unsigned s = r.format() == ZXing::BarcodeFormat::ITF    ? cam::Itf14
                           : r.format() == ZXing::BarcodeFormat::UPCA ? cam::UpcA
                           : r.format() == ZXing::BarcodeFormat::EAN8 ? cam::Ean8
                                                                      : cam::Ean13;
        if (r.isValid() && (s & symbologies) && cam::acceptCode(s, r.text())) out.push_back({s, r.text()});
    }
    return out;
}

}  // namespace

// An empty optional means the way does not apply to this frame, while an empty vector means it was
// tried and found nothing.
std::optional<std::vector<LibraryRead>> readOneWay(const cam::GreyFrame& f, ReadWay way, unsigned symbologies) {
    switch (way) {
        case ReadWay::Default:
            return libraryReads(f.pixels, f.width, f.height, ZXing::Binarizer::LocalAverage, symbologies);
        case ReadWay::FixedThreshold:
            return libraryReads(f.pixels, f.width, f.height, ZXing::Binarizer::FixedThreshold, symbologies);
        case ReadWay::Histogram:
            return libraryReads(f.pixels, f.width, f.height, ZXing::Binarizer::GlobalHistogram, symbologies);
        case ReadWay::BoolCast:
            return libraryReads(f.pixels, f.width, f.height, ZXing::Binarizer::BoolCast, symbologies);
        case ReadWay::RowsTwice: {
            if (!f.still || f.height > 16) return std::nullopt;
            std::vector<std::uint8_t> p;
            // y / 2 takes each source row twice: output rows 0 and 1 copy row 0, rows 2 and 3 copy
            // row 1, so 16 rows become 32.
            for (int y = 0; y < 2 * f.height; ++y)
                p.insert(p.end(), f.pixels.begin() + static_cast<std::ptrdiff_t>(y / 2) * f.width,
                         f.pixels.begin() + static_cast<std::ptrdiff_t>(y / 2 + 1) * f.width);
            return libraryReads(p, f.width, 2 * f.height, ZXing::Binarizer::LocalAverage, symbologies, true);
        }
        case ReadWay::HalfSize: {
            if (f.width < 640) return std::nullopt;
            // Halving rounds down, so an odd last column or row is left out (641 wide gives 320),
            // and the 2 by 2 block read below never passes the frame's edge.
            const int w = f.width / 2, h = f.height / 2;
            std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(2 * y) * f.width + 2 * x;
                    // Adding 2 before dividing by 4 rounds to the nearest value: 10, 11, 11 and 11
                    // sum to 43, and 45 / 4 gives 11.
                    p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(
                        (f.pixels[i] + f.pixels[i + 1] + f.pixels[i + f.width] + f.pixels[i + f.width + 1] + 2) / 4);
                }
            return libraryReads(p, w, h, ZXing::Binarizer::LocalAverage, symbologies);
        }
        case ReadWay::DoubleSize: {
            if (!f.still || std::max(f.width, f.height) > 1024) return std::nullopt;
            const int w = 2 * f.width, h = 2 * f.height;
            // Coordinates outside the frame are clamped to the nearest edge pixel, since the
            // neighbours computed below can be -1 or one past the end.
            auto at = [&](int x, int y) {
                return static_cast<int>(f.pixels[static_cast<std::size_t>(std::clamp(y, 0, f.height - 1)) * f.width +
                                                 std::clamp(x, 0, f.width - 1)]);
            };
            // Bilinear, each old pixel's centre kept where it was.
            std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Each old pixel becomes four new ones, and each of those leans towards the
                    // neighbour on its own side: x = 4 and x = 5 both come from column 2, but
                    // blend with columns 1 and 3.
                    const int sx = x / 2, sy = y / 2, nx = x % 2 ? sx + 1 : sx - 1, ny = y % 2 ? sy + 1 : sy - 1;
                    // The weights 9, 3, 3 and 1 add up to 16. A pixel of 0 beside a column of 160
                    // gives 3 * 160 + 160 = 640, then 648 / 16 = 40, a quarter of the way across.
                    // The largest sum, 16 * 255, still comes out as 255, so the cast loses
                    // nothing.
                    const int v = 9 * at(sx, sy) + 3 * at(nx, sy) + 3 * at(sx, ny) + at(nx, ny);
                    p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((v + 8) / 16);
                }
            return libraryReads(p, w, h, ZXing::Binarizer::LocalAverage, symbologies, true);
        }
    }
    return std::nullopt;
}

std::vector<LibraryRead> readWithFallbacks(const cam::GreyFrame& frame, unsigned symbologies) {
    // RowsTwice and DoubleSize refuse frames that are not still, so the stream list leaves them
    // out. The order matters, because the first way to succeed decides the answer.
    const auto ways = frame.still ? std::vector<ReadWay>{ReadWay::Default, ReadWay::RowsTwice, ReadWay::DoubleSize,
                                                         ReadWay::FixedThreshold, ReadWay::HalfSize}
                                  : std::vector<ReadWay>{ReadWay::Default, ReadWay::HalfSize, ReadWay::FixedThreshold};
    // A way that does not apply and one that finds nothing are both passed over. Results are not
    // merged: a still frame 100 wide and 10 high goes through Default, RowsTwice, DoubleSize and
    // FixedThreshold until one reads something, and HalfSize declines it as too narrow.
    for (ReadWay way : ways)
        if (auto got = readOneWay(frame, way, symbologies); got && !got->empty()) return *got;
    return {};
}

}  // namespace test
