// The camera scanner on 640 x 480 grey frames made from the barcode photographs of the shared test data (each
// photo scaled to fit and centred on white):
//   decode_ms_per_frame  median time of one frame through the decoder process (the four symbologies), the
//                        transfer to and from the process included
//   frame_to_result_ms   median time from a frame with a readable code leaving the pipeline to the scan's code
//                        handler running on the event thread (one scan per frame, the frame played as a file)

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "platform/camera/CameraService.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/FrameSource.h"
#include "platform/camera/Symbology.h"

namespace fs = std::filesystem;
namespace cam = platform::camera;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

cam::GreyFrame toVga(const cam::GreyFrame& photo) {
    cam::GreyFrame f;
    f.width = 640;
    f.height = 480;
    f.pixels.assign(640 * 480, 255);
    const double scale = std::min(640.0 / photo.width, 480.0 / photo.height);
    const int w = std::max(1, static_cast<int>(photo.width * scale)), h = std::max(1, static_cast<int>(photo.height * scale));
    const int x0 = (640 - w) / 2, y0 = (480 - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(photo.width - 1, static_cast<int>(x / scale));
            const int sy = std::min(photo.height - 1, static_cast<int>(y / scale));
            f.pixels[(y0 + y) * 640 + x0 + x] = photo.pixels[sy * photo.width + sx];
        }
    return f;
}

bool writePng(const cam::GreyFrame& f, const fs::path& file) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width, f.height);
    auto* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint32_t g = f.pixels[y * f.width + x];
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = (g << 16) | (g << 8) | g;
        }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace

int main() {
    const fs::path photos = fs::path(BRINDLE_TESTDATA_DIR) / "barcodes";
    if (!fs::is_directory(photos)) {
        std::printf("camera bench: skipped, the barcode photographs are absent (%s)\n", photos.c_str());
        return 0;
    }
    if (!std::getenv("BRINDLE_DECODER")) setenv("BRINDLE_DECODER", BRINDLE_DECODER_EXECUTABLE, 1);
    std::vector<cam::GreyFrame> frames;
    for (const char* folder : {"ean13-1", "ean8-1", "itf-1", "upca-1"})
        for (const auto& e : fs::directory_iterator(photos / folder)) {
            if (e.path().extension() != ".png") continue;
            std::string why;
            if (auto photo = cam::loadImageFrame(e.path(), &why)) frames.push_back(toVga(*photo));
        }

    cam::DecoderProcess decoder(cam::DecoderProcess::defaultExecutable(),
                                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::vector<double> decodeMs;
    std::vector<const cam::GreyFrame*> readable;
    for (int round = 0; round < 5; ++round)
        for (const auto& f : frames) {
            const auto t = Clock::now();
            const auto outcome = decoder.decode(f, cam::kAllSymbologies);
            decodeMs.push_back(msSince(t));
            if (round == 0 && outcome.status == cam::DecoderProcess::Status::Found) readable.push_back(&f);
        }

    const fs::path dir = fs::temp_directory_path() / ("brindle-camera-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<double> resultMs;
    for (std::size_t i = 0; i < readable.size() && i < 20; ++i) {
        const fs::path file = dir / ("frame" + std::to_string(i) + ".png");
        if (!writePng(*readable[i], file)) continue;
        platform::RealClock clock;
        platform::EventLoop loop(clock);
        cam::CameraSettings settings;
        settings.frames = file;
        cam::CameraService service(loop, settings);
        bool done = false;
        cam::CameraService::Handlers h;
        h.onCode = [&](const cam::FoundCode& code) {
            resultMs.push_back(msSince(code.arrived));
            done = true;
        };
        std::string why;
        if (!service.start(cam::kAllSymbologies, h, &why)) continue;
        const auto until = Clock::now() + std::chrono::seconds(3);
        // The loop waits as the app's does: woken by the posting thread.
        while (!done && Clock::now() < until) {
            loop.runDue();
            if (!done) {
                const auto next = loop.msUntilNextEvent();
                if (!next || *next > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        service.stop();
    }
    fs::remove_all(dir);

    std::printf("frames: %zu of 640x480 (%zu with a readable code)\n", frames.size(), readable.size());
    std::printf("decode_ms_per_frame: %.2f\n", median(decodeMs));
    std::printf("frame_to_result_ms: %.2f\n", median(resultMs));
    return 0;
}
