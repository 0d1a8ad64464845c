// A scan on the capture screen with the 100,000-product catalogue loaded, through the headless app with the log
// capture on as in the app: from the Enter key event that ends a code to the screen showing the product and the
// frame drawn. The code's digits are typed before the clock starts, as a wedge scanner types them. Every scan
// settles the product before it, so the job grows as a real stock take does.
//
// Prints scan_to_screen_us (the median over the scans; goal under 8000, a quarter of a frame at 30 frames a second).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "modules/core/logBuffer.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "support/TestApp.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr std::size_t kScans = 400;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "brindle_capture_bench: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main() {
    const bench::Catalogue cat = bench::makeCatalogue();
    std::vector<double> micros;
    {
        // The capture prints every log line to the console; a terminal would be measured instead of the app.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);

        test::TestApp t;
        t.writeDoc("PLUs.json", cat.text);
        t.writeDoc("NonPLU.json", bench::nonPLUDocument().dump());
        t.start();
        auto& d = t.driver();
        if (!d.tapText("Stock Take")) fail("no Stock Take on the main menu");
        d.wait(1);
        if (!d.tapText("Stock Take")) fail("no start button on the sub-menu");
        d.wait(1);
        d.key(kEsc);  // no reference
        d.wait(1);

        for (std::size_t i = 0; i < kScans; ++i) {
            const std::string& code = cat.hitCodes[i % cat.hitCodes.size()];
            d.type(code);
            const auto start = std::chrono::steady_clock::now();
            d.key(kEnter);
            auto frame = platform::display::renderContentArea(t.application().stage(), 1.0);
            const auto end = std::chrono::steady_clock::now();
            if (!frame || d.visibleTexts().size() < 3) fail("no frame was drawn");
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            // The app saves and empties its log buffer every 30 seconds; a bench run is shorter than that.
            if (logBuffer::record.PTDEBUGLOG.size() > 5000) logBuffer::record.PTDEBUGLOG.clear();
        }
        if (d.logCount("PLU not found") != 0) fail("a code of the catalogue was not found");
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("scans: %zu, fastest %.0f us, slowest %.0f us\n", micros.size(), micros.front(), micros.back());
    std::printf("scan_to_screen_us: %.0f\n", micros[micros.size() / 2]);
    return 0;
}
