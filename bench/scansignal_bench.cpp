// The answer to a scan on the capture screen with the 100,000-product catalogue loaded, through the headless app:
// from the Enter key event that ends a code to the tone's samples handed to the sound output (SDL's audio, here its
// disk driver writing to /dev/null, so that the figure holds SDL's queue and not a sound card's) and the frame with
// the barcode field's flash drawn. The sound's worker queues the samples beside the event thread, so the timing
// ends only once both are done: the frame drawn and the worker's count of tones handed over grown by one. Every
// fifth code names no product, so both tones are measured.
//
// Prints scan_to_signal_us (the median; goal under 10000).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Catalogue.h"
#include "MedianReporter.h"
#include "QuietConsole.h"
#include "modules/core/logBuffer.h"
#include "platform/os/Audio.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "support/TestApp.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;

[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle_scansignal_bench: %s\n", why.c_str());
    std::exit(1);
}

void benchScanToSignal(benchmark::State& state, const bench::Catalogue* cat) {
    bench::QuietConsole quiet;
    test::TestApp t;
    t.writeDoc("PLUs.json", cat->text);
    t.writeDoc("NonPLU.json", bench::nonPLUDocument().dump());
    t.start();
    auto& d = t.driver();
    if (!d.tapText("Stock Take")) fail("no Stock Take on the main menu");
    d.wait(1);
    if (!d.tapText("Stock Take")) fail("no start button on the sub-menu");
    d.wait(1);
    d.key(kEsc);  // no reference
    d.wait(1);
    // The first scan opens the sound output, untimed, as it happens once a run.
    d.type(cat->hitCodes.back());
    d.key(kEnter);
    auto* audio = dynamic_cast<platform::SdlAudio*>(platform::services().audio);
    if (!audio) fail("the app has no SDL sound output");
    for (int i = 0; i < 500 && audio->tonesQueued() < 1; ++i) d.sleep(10);
    d.wait(1);
    if (d.logCount("sound: scan tones play through disk") != 1) fail("the tones do not reach the sound output");
    std::uint64_t handedOver = audio->tonesQueued();
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string code = i % 5 == 4 ? "5000000000000" : cat->hitCodes[i % cat->hitCodes.size()];
        ++i;
        d.type(code);
        // The flash of the scan before has ended, as it has between two real scans.
        d.wait(300);
        state.ResumeTiming();
        d.key(kEnter);
        auto frame = platform::display::renderContentArea(t.application().stage(), 1.0);
        benchmark::DoNotOptimize(frame);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (audio->tonesQueued() <= handedOver) {
            if (std::chrono::steady_clock::now() > giveUp) fail("a tone was not handed to the sound output");
            std::this_thread::yield();
        }
        ++handedOver;
        state.PauseTiming();
        // The app saves and empties its log buffer every 30 seconds; the bench's clock moves faster than that.
        if (logBuffer::record.PTDEBUGLOG.size() > 5000) logBuffer::record.PTDEBUGLOG.clear();
        state.ResumeTiming();
    }
    if (d.logCount("sound: a scan tone could not be played") != 0) fail("a tone could not be played");
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    const bench::Catalogue cat = bench::makeCatalogue();
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("scan_to_signal", benchScanToSignal, &cat)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(300)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("scan_to_signal_us: %.0f\n", reporter.median("scan_to_signal") * 1e6);
    return 0;
}
