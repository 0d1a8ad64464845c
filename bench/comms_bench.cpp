// The request queue against the back-office simulator on 127.0.0.1, on the real clock and the loop's real wait, as
// the app runs:
//
// - inflight_wakeups_per_s: the headless app's event-loop wake-ups a second while one download waits 5 s for its
//   answer (the simulator's delay fault), everything the app runs meanwhile counted (the activity indicator
//   included); beside it the same app idle, and the bare HTTP client on a loop of its own.
// - getdata_products_vs_curl_ratio: Get data with the 100,000-product catalogue, from the press to the product
//   indexes rebuilt (the products answer received, checked, written to PLUs.json, loaded and indexed), over one
//   curl process fetching the same answer to a file. Median of 5 runs each, taken in turns.
// - getdata_memory_vs_curl_ratio: Get data of the six lists with the simulator serving answers made at its start
//   (--from-memory), so that the app's own cost shows, from the press to the last list stored and its indexes
//   rebuilt, over one curl process fetching the same six answers on one connection. Median of 5 runs each; again
//   pinned to two cores (_2cores).
// - getdata_peak_extra_over_answer: the peak resident memory of a process during that Get data with the
//   100,000-product catalogue, minus the same app's before it (started with no products), over the products
//   answer's size; also pinned to two cores (_2cores).

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "QuietConsole.h"
#include "TwoCores.h"
#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/referenceData.h"
#include "modules/data/brLib.h"
#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/HttpClient.h"
#include "scenes/settings/communications.h"
#include "support/BackOfficeSim.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace GetData = Enums::GetData;

namespace {

constexpr int kDelayMs = 5000;
constexpr int kRuns = 5;
const std::string kTak = "TAK-comms-bench-52c9";

fs::path demoData() { return fs::path(BRINDLE_SOURCE_DIR) / "demo" / "backoffice"; }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "brindle_comms_bench: %s\n", why.c_str());
    std::exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The headless app on the real clock, pointed at the simulator.
struct Linked {
    test::BackOfficeSim sim;
    test::TestApp t;
    Linked(const fs::path& data, const std::vector<std::string>& faults, const std::vector<std::string>& options = {})
        : sim(data, test::kTestApiKey, kTak, faults, options) {
        if (!sim.ok()) fail("the back-office simulator did not start");
        t.options.manualClock = false;
        json build = {{"productionHost", test::kTestProductionHost},
                      {"host", sim.host()},
                      {"apiKey", test::kTestApiKey},
                      {"logPassword", test::kTestLogPassword},
                      {"supportMailbox", test::kTestMailbox},
                      {"caFile", sim.caFile().string()}};
        std::ofstream(t.options.buildSettings) << build.dump();
        t.writeDoc("configOptions.json", json{{"TAK", kTak}, {"site", 3}}.dump());
        t.start();
    }
    platform::EventLoop& loop() { return t.application().loop(); }
    // Runs the loop as the app does until done() holds, looking every millisecond.
    template <class F>
    void runUntil(F done, int limitMs = 120000) {
        const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
        auto check = loop().every(1, [&] {
            if (done() || Clock::now() > until) loop().stop();
        });
        loop().run();
        loop().cancel(check);
        if (!done()) fail("the app did not finish in time");
    }
};

struct WakeUps {
    double perSecond;
    double seconds;
};

// The app's loop while one download waits for its delayed answer.
WakeUps appInFlight(Linked& l) {
    bool finished = false;
    int status = 0;
    comms::Options o;
    o.jobType = GetData::NonPLU;
    o.onComplete = [&](int s) {
        finished = true;
        status = s;
        l.loop().stop();
    };
    const auto before = l.loop().wakeUps();
    const auto start = Clock::now();
    comms::GetDataFromFhw(o);
    l.loop().run();
    const double ms = msSince(start);
    if (!finished || status != 1) fail("the delayed download did not succeed");
    if (ms < kDelayMs) fail("the answer came sooner than the delay");
    return {static_cast<double>(l.loop().wakeUps() - before) / (ms / 1000), ms / 1000};
}

// The same app with nothing to do, for as long.
WakeUps appIdle(Linked& l, int ms) {
    const auto before = l.loop().wakeUps();
    const auto start = Clock::now();
    l.loop().after(ms, [&] { l.loop().stop(); });
    l.loop().run();
    const double took = msSince(start);
    return {static_cast<double>(l.loop().wakeUps() - before) / (took / 1000), took / 1000};
}

// The HTTP client alone on a loop of its own: what waiting for the answer itself costs.
WakeUps clientInFlight(const Linked& l) {
    platform::RealClock clock;
    platform::EventLoop loop(clock);
    platform::HttpClient http(loop, nullptr, l.sim.caFile().string());
    platform::HttpRequest r;
    r.url = "https://" + l.sim.host() + "/" + referenceData::record.getDataMethods[GetData::NonPLU] + "?TAK=" + kTak +
            "&site=3";
    r.headers = comms::standardHeaders();
    long status = 0;
    r.onComplete = [&](const platform::HttpResponse& res) {
        status = res.status;
        loop.stop();
    };
    const auto start = Clock::now();
    http.send(std::move(r));
    loop.run();
    const double ms = msSince(start);
    if (status != 200) fail("the bare client's request failed");
    return {static_cast<double>(loop.wakeUps()) / (ms / 1000), ms / 1000};
}

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Get data of the six lists with the 100,000-product catalogue in a fresh child process, so that nothing else this
// program did counts: the app started with no products (the empty app), its peak resident memory reset, Get data to
// its end, the snapshot's write included. Gives the peak minus the empty app's resident memory, in bytes, and the
// products answer's size; pinned to cores 0 and 1 when twoCores (the simulator it starts is pinned with it).
// The measuring process itself, started afresh (so that none of the bench's own memory is in it): writes the peak
// minus the empty app's and the answer's size, in bytes, to fd.
int measurePeak(const fs::path& data, int fd) {
    double out[2] = {};
    {
        bench::QuietConsole quiet;
        Linked l(data, {}, {"--from-memory"});
        ::malloc_trim(0);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
            reset.flush();
            if (!reset) return 5;  // the peak could not be reset: no honest figure
        }
        const long before = statusKb("VmRSS");
        scenes::getAllData();
        l.runUntil([] { return !comms::busy(); });
        brLib::waitForProductsSnapshot();
        const long peak = statusKb("VmHWM");
        if (!g_tPLUs || g_tPLUs->size() != bench::kProducts || !comms::messages().empty()) return 3;
        out[0] = static_cast<double>(peak - before) * 1024;
        out[1] = static_cast<double>(fs::file_size(l.t.docsPath() / "PLUs.json"));
    }
    if (::write(fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) return 4;
    return 0;
}

std::pair<double, double> getDataPeak(const fs::path& data, bool twoCores) {
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) fail("no fork");
    if (pid == 0) {
        ::close(fds[0]);
        if (twoCores && !bench::pinToTwoCores()) _exit(6);
        // A program of its own: a forked copy of this one would hold pages of the runs before, which the Get data
        // then reuses without counting them.
        const std::string fd = std::to_string(fds[1]);
        ::execl("/proc/self/exe", "brindle_comms_bench", "--peak", data.c_str(), fd.c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    double in[2] = {};
    const ssize_t got = ::read(fds[0], in, sizeof in);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof in) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the child's Get data failed (" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    return {in[0], in[1]};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") return measurePeak(argv[2], std::atoi(argv[3]));
    // Event-loop wake-ups while one request waits.
    WakeUps inFlight{}, idle{}, bare{};
    {
        bench::QuietConsole quiet;
        Linked l(demoData(), {"products/nonPLU=delay:" + std::to_string(kDelayMs)});
        idle = appIdle(l, 2000);
        inFlight = appInFlight(l);
        bare = clientInFlight(l);
    }

    // Get data with the 100,000-product catalogue.
    test::TempDir work;
    const fs::path data = work.path() / "data";
    fs::create_directories(data);
    for (const auto& e : fs::directory_iterator(demoData())) fs::copy_file(e.path(), data / e.path().filename());
    const bench::Catalogue cat = bench::makeCatalogue();
    std::ofstream(data / "PLUs.json", std::ios::binary | std::ios::trunc) << cat.text;
    std::ofstream(data / "NonPLU.json", std::ios::binary | std::ios::trunc) << bench::nonPLUDocument().dump();

    std::vector<double> appMs, curlMs, firstByteMs, parseMs, writeMs, reindexMs;
    std::size_t products = 0, answerBytes = 0;
    {
        bench::QuietConsole quiet;
        Linked l(data, {});
        const std::string url =
            comms::buildAddress(referenceData::record.getDataMethods[GetData::PLUs], kTak, std::string("3"),
                                json{{"requestedFields", constants::pluFieldsList}});
        const fs::path config = work.path() / "curl.conf", answer = work.path() / "answer.json";
        {
            std::ofstream c(config);
            c << "silent\nshow-error\nfail\noutput = \"" << answer.string() << "\"\n";
            c << "cacert = \"" << l.sim.caFile().string() << "\"\n";
            for (const auto& [k, v] : comms::standardHeaders()) c << "header = \"" << k << ": " << v << "\"\n";
            c << "url = \"" << url << "\"\n";
            c << "write-out = \"%{time_starttransfer}\\n\"\n";
        }
        const std::string cmd = "curl -K '" + config.string() + "'";
        for (int run = 0; run < kRuns; ++run) {
            g_tPLUByBarcode = {};
            const auto start = Clock::now();
            scenes::getAllData();
            // The products come first; the next download starts once their completion (the indexes) is done.
            l.runUntil([] { return comms::waiting() < 5; });
            appMs.push_back(msSince(start));
            if (!g_tPLUs || g_tPLUByBarcode.size() == 0) fail("Get data did not load the products");
            products = g_tPLUs->size();
            l.runUntil([] { return !comms::busy(); });
            if (!comms::messages().empty()) fail("Get data ended with a message: " + comms::messages().front());

            const auto curlStart = Clock::now();
            FILE* p = ::popen(cmd.c_str(), "r");
            double firstByte = -1;
            if (!p || std::fscanf(p, "%lf", &firstByte) != 1) fail("curl gave no time");
            if (::pclose(p) != 0) fail("curl failed");
            curlMs.push_back(msSince(curlStart));
            firstByteMs.push_back(firstByte * 1000);
            answerBytes = fs::file_size(answer);
        }

        // Where the app's time goes besides the transfer, each piece alone on the same answer.
        std::ifstream in(answer, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        platform::Documents docs(work.path() / "docs");
        std::string error;
        if (!docs.prepare(&error)) fail("no documents folder: " + error);
        for (int run = 0; run < kRuns; ++run) {
            auto start = Clock::now();
            auto parsed = brLib::ProductTable::parse(text);
            parseMs.push_back(msSince(start));
            start = Clock::now();
            if (!docs.write("PLUs.json", text, &error)) fail("cannot write: " + error);
            writeMs.push_back(msSince(start));
            brLib::loadProducts(std::move(parsed), "PLUs.json");
            start = Clock::now();
            auto indexes = brLib::reIndexPLUs();
            reindexMs.push_back(msSince(start));
        }
    }
    if (products != bench::kProducts) fail("the app loaded " + std::to_string(products) + " products");

    // The six lists, every answer sent from the simulator's memory; again with this process pinned to cores 0 and 1
    // (the simulator and curl, started after, are pinned with it).
    const auto sixFromMemory = [&](bool twoCores, std::vector<double>& memoryAppMs, std::vector<double>& memoryCurlMs) {
        cpu_set_t before;
        CPU_ZERO(&before);
        if (twoCores) {
            if (::sched_getaffinity(0, sizeof before, &before) != 0) fail("cannot read the processor affinity");
            if (!bench::pinToTwoCores()) fail("cannot pin to two cores");
        }
        {
            bench::QuietConsole quiet;
            Linked l(data, {}, {"--from-memory"});
            const fs::path config = work.path() / "curl-six.conf";
            {
                std::ofstream c(config);
                c << "silent\nshow-error\nfail\n";
                c << "cacert = \"" << l.sim.caFile().string() << "\"\n";
                for (const auto& [k, v] : comms::standardHeaders()) c << "header = \"" << k << ": " << v << "\"\n";
                namespace G = Enums::GetData;
                for (int kind : {G::PLUs, G::Orders, G::Suppliers, G::CaseSizes, G::NonPLU, G::Sites}) {
                    std::optional<std::string> site;
                    if (kind != G::Sites) site = referenceData::record.onlyInHeadOffice[kind] ? "0" : "3";
                    const json query =
                        kind == G::PLUs ? json{{"requestedFields", constants::pluFieldsList}} : json::object();
                    c << "url = \""
                      << comms::buildAddress(referenceData::record.getDataMethods[kind], kTak, site, query) << "\"\n";
                    c << "output = \"" << (work.path() / ("six-" + std::to_string(kind) + ".json")).string() << "\"\n";
                }
            }
            const std::string cmd = "curl -K '" + config.string() + "'";
            for (int run = 0; run < kRuns + 1; ++run) {
                g_tPLUByBarcode = {};
                const auto start = Clock::now();
                scenes::getAllData();
                l.runUntil([] { return !comms::busy(); });
                const double appMs = msSince(start);
                if (!g_tPLUs || g_tPLUByBarcode.size() == 0) fail("Get data did not load the products");
                if (!comms::messages().empty()) fail("Get data ended with a message: " + comms::messages().front());
                const auto curlStart = Clock::now();
                if (std::system(cmd.c_str()) != 0) fail("curl failed");
                const double curlMs = msSince(curlStart);
                // The first run makes the simulator's products answer for the app's fields; it is not counted.
                if (run == 0) continue;
                memoryAppMs.push_back(appMs);
                memoryCurlMs.push_back(curlMs);
            }
        }
        if (twoCores && ::sched_setaffinity(0, sizeof before, &before) != 0) fail("cannot restore the affinity");
    };
    std::vector<double> memoryAppMs, memoryCurlMs, memoryAppMs2, memoryCurlMs2;
    sixFromMemory(false, memoryAppMs, memoryCurlMs);
    sixFromMemory(true, memoryAppMs2, memoryCurlMs2);

    // The peak memory of Get data, in children of their own; the products answer is stored as PLUs.json as it came.
    const auto [peakOne, answerOne] = getDataPeak(data, false);
    const auto [peakTwo, answerTwo] = getDataPeak(data, true);

    std::printf("idle_wakeups_per_s: %.1f          (the headless app with nothing to do, %.1f s)\n", idle.perSecond,
                idle.seconds);
    std::printf(
        "client_wakeups_per_s: %.1f        (the HTTP client alone on its loop, one request answered after %.1f s)\n",
        bare.perSecond, bare.seconds);
    std::printf(
        "inflight_wakeups_per_s: %.1f      (the headless app while one request waits %.1f s for its answer; goal at most 20)\n",
        inFlight.perSecond, inFlight.seconds);
    std::printf("getdata_products_ms: %.1f       (%zu products, %zu bytes: press to indexes rebuilt, median of %d)\n",
                median(appMs), products, answerBytes, kRuns);
    std::printf("curl_products_ms: %.1f          (the same answer to a file, one curl, median of %d)\n", median(curlMs),
                kRuns);
    std::printf("curl_first_byte_ms: %.1f        (of which the simulator making the answer, before its first byte)\n",
                median(firstByteMs));
    std::printf(
        "parse_ms: %.1f  write_ms: %.1f  reindex_ms: %.1f  (the app's own steps alone: table parse, PLUs.json "
        "written and synced, indexes)\n",
        median(parseMs), median(writeMs), median(reindexMs));
    std::printf("getdata_products_vs_curl_ratio: %.3f   (goal at most 1.5)\n", median(appMs) / median(curlMs));
    std::printf(
        "getdata_memory_ms: %.1f  curl_memory_ms: %.1f  (the six lists served from memory: press to the last "
        "indexes rebuilt, and one curl fetching them, median of %d)\n",
        median(memoryAppMs), median(memoryCurlMs), kRuns);
    std::printf("getdata_memory_vs_curl_ratio: %.3f   (goal at most 1.5)\n",
                median(memoryAppMs) / median(memoryCurlMs));
    std::printf("getdata_memory_vs_curl_ratio_2cores: %.3f   (the same pinned to two cores: %.1f ms over %.1f ms)\n",
                median(memoryAppMs2) / median(memoryCurlMs2), median(memoryAppMs2), median(memoryCurlMs2));
    std::printf(
        "getdata_peak_extra_mb: %.1f  answer_mb: %.1f  (peak resident during Get data of the six lists "
        "minus the empty app's, and the products answer)\n",
        peakOne / 1048576, answerOne / 1048576);
    std::printf("getdata_peak_extra_over_answer: %.3f   (goal at most 1.2)\n", peakOne / answerOne);
    std::printf("getdata_peak_extra_over_answer_2cores: %.3f\n", peakTwo / answerTwo);
    return 0;
}
