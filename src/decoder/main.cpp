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
                           cam::frameSizeAllowed(h.width, h.height);
        if (!valid) {
            std::fprintf(stderr, "brindle-decoder: a malformed request\n");
            return 2;
        }
        pixels.resize(static_cast<std::size_t>(h.width) * h.height);
        if (!wire::readAll(0, pixels.data(), pixels.size())) return 0;

        ZXing::ImageView image(pixels.data(), static_cast<int>(h.width), static_cast<int>(h.height),
                               ZXing::ImageFormat::Lum);
        ZXing::DecodeHints hints;
        hints.setFormats(formatsOf(h.symbologies));
        std::vector<std::pair<int, wire::Code>> found;
        auto keep = [&found](const ZXing::Result& r) {
            if (!r.isValid()) return;
            const std::uint32_t s = symbologyOf(r.format());
            if (s) found.push_back({r.lineCount(), {s, r.text()}});
        };
        if (h.mode == wire::kModeOne) {
            keep(ZXing::ReadBarcode(image, hints));
        } else {
            for (const auto& r : ZXing::ReadBarcodes(image, hints)) keep(r);
        }
        // A photograph can give two readings of one label; the one more scan lines agree on comes first.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<wire::Code> codes;
        for (auto& f : found) codes.push_back(std::move(f.second));
        const auto reply = wire::encodeReply(codes);
        if (!wire::writeAll(1, reply.data(), reply.size())) return 0;
    }
}
