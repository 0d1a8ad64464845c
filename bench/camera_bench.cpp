// The camera scanner's decoder, on the hard frames of tests/data/hard-frames (each a 640 x 480 frame of a stream)
// and on 640 x 480 grey frames made from the barcode photographs of the shared test data (each photo scaled to fit
// and centred on white):
//   decode_ms_per_frame     median time of one hard frame through the decoder process (the four symbologies,
//                           every second try included), the transfer to and from the process included
//   decode_ms_worst         the slowest hard frame (each frame's median of three rounds)
//   hard_frames_read_ratio  hard frames the app reads right over those the library reads right when driven
//                           directly with the same second tries; false reads of either are printed beside it
//   photo_decode_ms_per_frame  as decode_ms_per_frame, on the frames made from the photographs
//   frame_to_result_ms      median time from a frame with a readable code leaving the pipeline to the scan's code
//                           handler running on the event thread (one scan per frame, the frame played as a file)
// and, for the order of the second tries, what each way of reading gains alone over the library's default on the
// hard frames and on the photographs (as still pictures), and what it costs a frame.

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera/CameraService.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/FrameSource.h"
#include "platform/camera/Symbology.h"
#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "support/FallbackReference.h"

namespace fs = std::filesystem;
namespace cam = platform::camera;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

cam::GreyFrame toVga(const cam::GreyFrame& photo) {
    cam::GreyFrame f;
    f.width = 640;
    f.height = 480;
    f.pixels.assign(640 * 480, 255);
    const double scale = std::min(640.0 / photo.width, 480.0 / photo.height);
    const int w = std::max(1, static_cast<int>(photo.width * scale)),
              h = std::max(1, static_cast<int>(photo.height * scale));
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

struct Labelled {
    cam::GreyFrame frame;
    std::string expected;
    std::string condition;  // of a hard frame: clean, blur, rot5, ...
};

// The hard frames with the text each holds; they are frames of a stream, not still pictures.
std::vector<Labelled> hardFrames() {
    std::vector<Labelled> out;
    const fs::path dir = BRINDLE_HARD_FRAMES_DIR;
    std::ifstream list(dir / "expected.txt");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        std::string name, kind, text;
        if (!(in >> name >> kind >> text)) continue;
        std::string why;
        auto f = cam::loadImageFrame(dir / name, &why);
        if (!f) continue;
        f->still = false;
        const auto at = name.find("px-");
        out.push_back({std::move(*f), text, at == std::string::npos ? "" : name.substr(at + 3, name.size() - at - 7)});
    }
    return out;
}

// The photographs as still pictures, with the text each holds (UPC-A as the 12 digits the decoder gives).
std::vector<Labelled> photographs(const fs::path& photos) {
    std::vector<Labelled> out;
    for (const char* folder : {"ean13-1", "ean8-1", "itf-1", "upca-1"})
        for (const auto& e : fs::directory_iterator(photos / folder)) {
            if (e.path().extension() != ".png") continue;
            std::ifstream t(fs::path(e.path()).replace_extension(".txt"));
            std::string text;
            std::getline(t, text);
            if (std::string(folder) == "upca-1" && text.size() == 13 && text[0] == '0') text.erase(0, 1);
            std::string why;
            if (auto f = cam::loadImageFrame(e.path(), &why)) out.push_back({std::move(*f), text, ""});
        }
    return out;
}

bool readRight(const std::vector<test::LibraryRead>& reads, const std::string& expected) {
    return !reads.empty() && reads.front().text == expected;
}

// Per way of reading: frames it reads right that the default does not, and its mean time a frame it is tried on.
void printWays(const char* set, const std::vector<Labelled>& frames) {
    std::vector<bool> byDefault;
    for (const auto& f : frames)
        byDefault.push_back(
            readRight(*test::readOneWay(f.frame, test::ReadWay::Default, cam::kAllSymbologies), f.expected));
    for (test::ReadWay way : test::kReadWays) {
        int gained = 0, tried = 0, wrong = 0;
        double ms = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto t = Clock::now();
            const auto got = test::readOneWay(frames[i].frame, way, cam::kAllSymbologies);
            if (!got) continue;
            ms += msSince(t);
            ++tried;
            if (!got->empty() && !readRight(*got, frames[i].expected)) ++wrong;
            if (!byDefault[i] && readRight(*got, frames[i].expected)) ++gained;
        }
        const double perFrame = tried ? ms / tried : 0;
        std::printf("%s, %-15s: tried on %3d, gains %3d over the default (%d wrong), %.2f ms a frame, %.1f gained/ms\n",
                    set, test::readWayName(way), tried, gained, wrong, perFrame, perFrame > 0 ? gained / perFrame : 0);
    }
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

    // The hard frames: the app's decoder through its process against the library driven directly.
    const auto hard = hardFrames();
    std::vector<double> hardMs(hard.size());
    int appRead = 0, appWrong = 0, libraryRead = 0, libraryWrong = 0;
    struct Counts {
        int frames = 0, app = 0, library = 0, plain = 0;
    };
    std::vector<std::pair<std::string, Counts>> byCondition;
    for (std::size_t i = 0; i < hard.size(); ++i) {
        std::vector<double> rounds;
        cam::DecoderProcess::Outcome outcome;
        for (int round = 0; round < 3; ++round) {
            const auto t = Clock::now();
            outcome = decoder.decode(hard[i].frame, cam::kAllSymbologies);
            rounds.push_back(msSince(t));
        }
        hardMs[i] = median(rounds);
        if (outcome.status == cam::DecoderProcess::Status::Found)
            ++(outcome.text == hard[i].expected ? appRead : appWrong);
        const auto lib = test::readWithFallbacks(hard[i].frame, cam::kAllSymbologies);
        if (!lib.empty()) ++(lib.front().text == hard[i].expected ? libraryRead : libraryWrong);
        auto c = std::find_if(byCondition.begin(), byCondition.end(),
                              [&](const auto& p) { return p.first == hard[i].condition; });
        if (c == byCondition.end()) c = byCondition.insert(byCondition.end(), {hard[i].condition, Counts{}});
        ++c->second.frames;
        if (outcome.status == cam::DecoderProcess::Status::Found && outcome.text == hard[i].expected) ++c->second.app;
        if (readRight(lib, hard[i].expected)) ++c->second.library;
        if (readRight(*test::readOneWay(hard[i].frame, test::ReadWay::Default, cam::kAllSymbologies), hard[i].expected))
            ++c->second.plain;
    }
    std::sort(byCondition.begin(), byCondition.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [condition, c] : byCondition)
        std::printf(
            "hard frames, %-11s: %2d frames, the app reads %2d, the library with the same tries %2d, "
            "by default %2d\n",
            condition.c_str(), c.frames, c.app, c.library, c.plain);
    printWays("hard frames", hard);
    printWays("photographs", photographs(photos));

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
    std::printf("hard frames: %zu; the app reads %d (%d wrong), the library with the same second tries %d (%d wrong)\n",
                hard.size(), appRead, appWrong, libraryRead, libraryWrong);
    std::printf("decode_ms_per_frame: %.2f\n", median(hardMs));
    std::printf("decode_ms_worst: %.2f\n", hardMs.empty() ? 0 : *std::max_element(hardMs.begin(), hardMs.end()));
    std::printf("hard_frames_read_ratio: %.3f\n", libraryRead ? static_cast<double>(appRead) / libraryRead : 0);
    std::printf("photo_decode_ms_per_frame: %.2f\n", median(decodeMs));
    std::printf("frame_to_result_ms: %.2f\n", median(resultMs));
    return 0;
}
