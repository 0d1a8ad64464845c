// brindle-decoder: the barcode decoder process. It reads grey frames from standard input and answers with the codes
// it finds on standard output (the protocol is in platform/camera/DecoderWire.h). It runs apart from the app
// because the system's decoding library stops the whole process on some real photographs; the app restarts it.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "platform/camera/DecoderWire.h"
#include "platform/camera/GreyFrame.h"
#include "platform/camera/Symbology.h"

namespace wire = platform::camera::wire;
namespace cam = platform::camera;

namespace {

ZXing::BarcodeFormats formatsOf(std::uint32_t mask) {
    ZXing::BarcodeFormats f;
    if (mask & cam::Ean8) f |= ZXing::BarcodeFormat::EAN8;
    if (mask & cam::Ean13) f |= ZXing::BarcodeFormat::EAN13;
    if (mask & cam::Itf14) f |= ZXing::BarcodeFormat::ITF;
    if (mask & cam::UpcA) f |= ZXing::BarcodeFormat::UPCA;
    return f;
}

std::uint32_t symbologyOf(ZXing::BarcodeFormat f) {
    switch (f) {
        case ZXing::BarcodeFormat::EAN8: return cam::Ean8;
        case ZXing::BarcodeFormat::EAN13: return cam::Ean13;
        case ZXing::BarcodeFormat::ITF: return cam::Itf14;
        case ZXing::BarcodeFormat::UPCA: return cam::UpcA;
        default: return 0;
    }
}

// A frame the library reads nothing from is tried again in other ways, the most gained a millisecond first (what each
// gains and costs is measured by bench/camera_bench.cpp on the hard frames of tests/data/hard-frames and on the
// photographs of the test data):
//   half size          a 2x2 box filter: noise averaged away, modules of 3 pixels made 1.5 (only frames 640
//                      pixels wide or more, where half still leaves enough pixels a module)
//   a fixed threshold  blurred and faint labels, where the histogram's valley misleads
//   rows twice         a still picture only a few rows high: the library wants two scan lines to agree
//   twice the size     small still pictures only (four times the pixels to read): labels of 1 or 2 pixels a module
// The library's histogram binarizer is what its default already uses for these symbologies, and its bool cast (a
// threshold of 0) reads nothing the default misses: neither is tried.
// Frames of a stream and still pictures gain from different ways, so each has its own order.
enum class Way { Default, FixedThreshold, HalfSize, DoubleSize, RowsTwice };
constexpr Way kStreamWays[] = {Way::Default, Way::HalfSize, Way::FixedThreshold};
constexpr Way kStillWays[] = {Way::Default, Way::RowsTwice, Way::DoubleSize, Way::FixedThreshold, Way::HalfSize};
constexpr int kHalfMinWidth = 640;
constexpr int kDoubleMaxSide = 1024;
constexpr int kRowsTwiceMaxHeight = 16;
// A slanted line through the bars of a longer symbol can cross exactly an EAN-8's worth of them; such a reading holds
// on a line or two only, a real EAN-8 on many more. A picture fewer rows high than that (a one-line scan read with
// its rows twice) must read it on every row it has.
constexpr int kEan8MinLines = 3;

// Each output pixel the mean of a 2x2 block.
std::vector<std::uint8_t> halved(const std::vector<std::uint8_t>& in, int w, int h) {
    const int hw = w / 2, hh = h / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(hw) * hh);
    for (int y = 0; y < hh; ++y) {
        const std::uint8_t* a = in.data() + static_cast<std::size_t>(2 * y) * w;
        const std::uint8_t* b = a + w;
        for (int x = 0; x < hw; ++x)
            out[static_cast<std::size_t>(y) * hw + x] =
                static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
    return out;
}

// Twice the size, bilinear: each new pixel 9/16 of the old pixel it lies in and the rest from its nearest neighbours.
std::vector<std::uint8_t> doubled(const std::vector<std::uint8_t>& in, int w, int h) {
    const int dw = 2 * w, dh = 2 * h;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh);
    auto at = [&](int x, int y) {
        return static_cast<int>(in[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const int sx = x / 2, sy = y / 2, nx = sx + (x % 2 ? 1 : -1), ny = sy + (y % 2 ? 1 : -1);
            const int v = 9 * at(sx, sy) + 3 * at(nx, sy) + 3 * at(sx, ny) + at(nx, ny);
            out[static_cast<std::size_t>(y) * dw + x] = static_cast<std::uint8_t>((v + 8) / 16);
        }
    return out;
}

std::vector<std::uint8_t> rowsTwice(const std::vector<std::uint8_t>& in, int w, int h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < 2 * h; ++y)
        std::copy_n(in.data() + static_cast<std::size_t>(y / 2) * w, w, out.data() + static_cast<std::size_t>(y) * w);
    return out;
}

struct Found {
    int lines;
    wire::Code code;
};

// The codes of one reading that the app would take, the one more scan lines agree on first (a photograph can give
// two readings of one label). A picture made larger is read for one code only: reading it for every code can stop the process (an assertion of
// the library on upscaled photographs).
std::vector<Found> readOnce(const std::vector<std::uint8_t>& pixels, int w, int h, const wire::RequestHeader& req,
                            ZXing::Binarizer binarizer, bool oneCode = false) {
    ZXing::ImageView image(pixels.data(), w, h, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(formatsOf(req.symbologies));
    hints.setBinarizer(binarizer);
    std::vector<Found> found;
    auto keep = [&](const ZXing::Result& r) {
        if (!r.isValid()) return;
        const std::uint32_t s = symbologyOf(r.format());
        if (!s || !(s & req.symbologies) || !cam::acceptCode(s, r.text())) return;
        if (s == cam::Ean8 && r.lineCount() < std::min(kEan8MinLines, h)) return;
        found.push_back({r.lineCount(), {s, r.text()}});
    };
    if (req.mode == wire::kModeOne || oneCode) {
        keep(ZXing::ReadBarcode(image, hints));
    } else {
        for (const auto& r : ZXing::ReadBarcodes(image, hints)) keep(r);
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.lines > b.lines; });
    return found;
}

std::vector<Found> read(const std::vector<std::uint8_t>& pixels, const wire::RequestHeader& req) {
    const int w = static_cast<int>(req.width), h = static_cast<int>(req.height);
    const bool still = req.flags & wire::kFlagStill;
    const auto ways = still ? std::span<const Way>(kStillWays) : std::span<const Way>(kStreamWays);
    for (const Way way : ways) {
        std::vector<Found> found;
        switch (way) {
            case Way::Default: found = readOnce(pixels, w, h, req, ZXing::Binarizer::LocalAverage); break;
            case Way::FixedThreshold: found = readOnce(pixels, w, h, req, ZXing::Binarizer::FixedThreshold); break;
            case Way::HalfSize:
                if (w < kHalfMinWidth) continue;
                found = readOnce(halved(pixels, w, h), w / 2, h / 2, req, ZXing::Binarizer::LocalAverage);
                break;
            case Way::DoubleSize:
                if (!still || std::max(w, h) > kDoubleMaxSide) continue;
                found = readOnce(doubled(pixels, w, h), 2 * w, 2 * h, req, ZXing::Binarizer::LocalAverage, true);
                break;
            case Way::RowsTwice:
                if (!still || h > kRowsTwiceMaxHeight) continue;
                found = readOnce(rowsTwice(pixels, w, h), w, 2 * h, req, ZXing::Binarizer::LocalAverage, true);
                break;
        }
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "brindle-decoder is started by brindle itself (brindle-decoder --serve)\n");
        return 2;
    }
    std::vector<std::uint8_t> pixels;
    for (;;) {
        wire::RequestHeader h;
        if (!wire::readAll(0, &h, sizeof h)) return 0;  // the app closed its end
        const bool valid = h.magic == wire::kRequestMagic && (h.symbologies & ~cam::kAllSymbologies) == 0 &&
                           h.symbologies != 0 && (h.mode == wire::kModeEvery || h.mode == wire::kModeOne) &&
                           (h.flags & ~wire::kFlagStill) == 0 && cam::frameSizeAllowed(h.width, h.height);
        if (!valid) {
            std::fprintf(stderr, "brindle-decoder: a malformed request\n");
            return 2;
        }
        pixels.resize(static_cast<std::size_t>(h.width) * h.height);
        if (!wire::readAll(0, pixels.data(), pixels.size())) return 0;

        std::vector<wire::Code> codes;
        for (auto& f : read(pixels, h)) codes.push_back(std::move(f.code));
        const auto reply = wire::encodeReply(codes);
        if (!wire::writeAll(1, reply.data(), reply.size())) return 0;
    }
}
