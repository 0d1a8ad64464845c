// Start-up of the headless program to the main menu shown ("start-up complete" on its console), from its launch,
// with the 100,000-product catalogue in the documents folder (and the snapshot its first start wrote) against the
// same start with no products; in this process, the start from the JSON and the snapshot's write, for reference;
// and the peak memory of the catalogue load from the JSON, measured in a child process of its own so that nothing
// else this program did counts.
//
// Also the launched program's first start, the snapshot removed before each launch so that the products are read
// from the JSON, over the empty start: first_start_from_json_over_empty, and the same pinned to two cores (_2cores).
//
// usage: brindle_startup_bench [benchmark options] [PROGRAM]   (PROGRAM: the program launched, BRINDLE_EXECUTABLE
// unless given)
//
// Ends with the lines scripts read: startup_100k_over_empty, first_start_from_json_over_empty(_2cores) and
// load_peak_extra_mb_over_file_mb.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Catalogue.h"
#include "MedianReporter.h"
#include "QuietConsole.h"
#include "modules/core/enums.h"
#include "modules/core/logBuffer.h"
#include "modules/core/referenceData.h"
#include "modules/data/brLib.h"
#include "modules/data/productSnapshot.h"
#include "platform/os/Documents.h"
#include "support/TestApp.h"

namespace {

// The program launched: BRINDLE_EXECUTABLE, or the one named on the command line (another build to compare with).
std::string g_program = BRINDLE_EXECUTABLE;

[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle_startup_bench: %s\n", why.c_str());
    std::exit(1);
}

void startOnce(test::TestApp& t) {
    t.start();
    if (t.application().scenes().currentName() != "mainMenu") fail("the start did not end on the main menu");
}

// How a launch is made: pinned to two cores (taskset -c 0,1), and whether the snapshot is removed before each, so
// that the program reads the products from the JSON as at a first start.
struct Launch {
    test::TestApp* t;
    bool twoCores = false;
    bool fromJson = false;
};

// Launches the program headless on t's folders and waits for its console to say that start-up is complete; the
// program is then stopped, untimed.
void benchLaunch(benchmark::State& state, Launch launch) {
    test::TestApp* t = launch.t;
    const std::string docs = t->docsPath().string(), config = t->configPath().string(),
                      build = (t->root() / "build-settings.json").string();
    std::vector<std::string> args{g_program,  "--headless", "--until-stopped",  "--documents", docs,
                                  "--config", config,       "--build-settings", build};
    if (launch.twoCores) args.insert(args.begin(), {"/usr/bin/taskset", "-c", "0,1"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The in-process app made these folders and would hold the documents folder's lock: the launched program would
    // find the folder in use and end at once.
    t->stop();
    for (auto _ : state) {
        if (launch.fromJson) {
            state.PauseTiming();
            std::filesystem::remove(t->docsPath() / brLib::kProductsSnapshotName);
            state.ResumeTiming();
        }
        int fds[2];
        if (::pipe(fds) != 0) fail("no pipe");
        const pid_t pid = ::fork();
        if (pid < 0) fail("no fork");
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        std::string seen;
        char buf[65536];
        bool complete = false;
        while (!complete) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
            complete = seen.find("start-up complete") != std::string::npos;
            if (seen.size() > 4096) seen.erase(0, seen.size() - 64);
        }
        state.PauseTiming();
        ::kill(pid, SIGTERM);
        while (::read(fds[0], buf, sizeof buf) > 0) {}
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!complete) fail("the program ended before its start-up was complete");
        state.ResumeTiming();
    }
}

// The first start after a download or a new products file: the JSON read, indexed and its snapshot written.
void benchStartFromJson(benchmark::State& state, test::TestApp* t) {
    bench::QuietConsole quiet;
    for (auto _ : state) {
        state.PauseTiming();
        t->stop();
        std::filesystem::remove(t->docsPath() / brLib::kProductsSnapshotName);
        state.ResumeTiming();
        startOnce(*t);
    }
}

void benchSnapshotWrite(benchmark::State& state, test::TestApp* t) {
    bench::QuietConsole quiet;
    const platform::Documents docs(t->docsPath());
    for (auto _ : state) {
        std::string error;
        if (!brLib::writeProductSnapshot(docs, "PLUs.json", brLib::kProductsSnapshotName, g_tPLUs, g_tPLUByBarcode,
                                         g_tPLUByRecord, g_tPLUByOuter,
                                         *referenceData::record.data[Enums::GetData::PLUs], 0, &error))
            fail("the snapshot could not be written: " + error);
    }
}

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

struct Peak {
    double extraMb = 0, fileMb = 0;
};

// The load as start-up does it from the JSON (read a piece at a time, parsed, indexed), in a fresh child process: the peak resident
// memory is reset just before it, and what stays resident after it is the table and its indexes.
Peak measurePeak(const std::filesystem::path& docsPath) {
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) fail("no fork");
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        g_tPLUs.reset();
        g_tPLUByBarcode = {};
        g_tPLUByRecord = {};
        g_tPLUByOuter = {};
        referenceData::record.data[Enums::GetData::PLUs].reset();
        logBuffer::record.PTDEBUGLOG.clear();
        logBuffer::record.PTDEBUGLOG.shrink_to_fit();
        const platform::Documents docs(docsPath);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
            reset.flush();
            if (!reset) _exit(5);  // the peak could not be reset: no honest figure
        }
        const long before = statusKb("VmRSS");
        if (!brLib::loadProductsFile(docs, "PLUs.json") || !g_tPLUs) _exit(3);
        const double fileKb = static_cast<double>(docs.size("PLUs.json").value_or(0)) / 1024.0;
        auto indexes = brLib::reIndexPLUs();
        g_tPLUByBarcode = std::move(indexes.byBarcode);
        g_tPLUByRecord = std::move(indexes.byRecord);
        g_tPLUByOuter = std::move(indexes.byOuter);
        const long peak = statusKb("VmHWM");
        // What the allocator still keeps of the freed buffers is handed back first, so that "after" is what the
        // catalogue holds and the load's own extra memory is not hidden in it.
        ::malloc_trim(0);
        const long after = statusKb("VmRSS");
        const double out[4] = {static_cast<double>(before), static_cast<double>(peak), static_cast<double>(after),
                               fileKb};
        if (::write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(4);
        _exit(0);
    }
    ::close(fds[1]);
    double in[4] = {};
    const ssize_t got = ::read(fds[0], in, sizeof in);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof in) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the child load failed");
    std::printf("catalogue load in a child: resident %.1f MB before, peak %.1f MB, %.1f MB after, file %.1f MB\n",
                in[0] / 1024, in[1] / 1024, in[2] / 1024, in[3] / 1024);
    return {(in[1] - in[2]) / 1024, in[3] / 1024};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: brindle_startup_bench [benchmark options] [PROGRAM]\n");
        return 2;
    }
    if (argc == 2) g_program = argv[1];

    const bench::Catalogue cat = bench::makeCatalogue();
    test::TestApp empty, full;
    full.writeDoc("PLUs.json", cat.text);
    {
        bench::QuietConsole quiet;
        startOnce(empty);
        startOnce(full);  // reads the JSON and writes the snapshot the timed starts map
    }
    if (!full.docExists(brLib::kProductsSnapshotName)) fail("the first start wrote no snapshot");
    if (!g_tPLUs || g_tPLUs->size() != bench::kProducts) fail("the catalogue did not load");
    std::printf("catalogue: %zu products, %zu bytes of JSON; snapshot %zu bytes\n", bench::kProducts, cat.text.size(),
                static_cast<std::size_t>(std::filesystem::file_size(full.docsPath() / brLib::kProductsSnapshotName)));

    auto setUp = [](benchmark::internal::Benchmark* b) {
        b->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    setUp(benchmark::RegisterBenchmark("startup_empty", benchLaunch, Launch{&empty}));
    setUp(benchmark::RegisterBenchmark("startup_100k", benchLaunch, Launch{&full}));
    setUp(benchmark::RegisterBenchmark("first_start_from_json", benchLaunch, Launch{&full, false, true}));
    const bool pinnable = ::access("/usr/bin/taskset", X_OK) == 0;
    if (pinnable) {
        setUp(benchmark::RegisterBenchmark("startup_empty_2cores", benchLaunch, Launch{&empty, true}));
        setUp(benchmark::RegisterBenchmark("first_start_from_json_2cores", benchLaunch, Launch{&full, true, true}));
    }
    setUp(benchmark::RegisterBenchmark("startup_100k_from_json", benchStartFromJson, &full));
    setUp(benchmark::RegisterBenchmark("snapshot_write_100k", benchSnapshotWrite, &full));
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);

    const Peak peak = measurePeak(full.docsPath());
    std::printf("snapshot_write_ms: %.2f\n", reporter.median("snapshot_write_100k") * 1e3);
    std::printf("startup_100k_from_json_over_empty: %.3f\n",
                reporter.median("startup_100k_from_json") / reporter.median("startup_empty"));
    std::printf("startup_100k_over_empty: %.3f\n", reporter.median("startup_100k") / reporter.median("startup_empty"));
    std::printf("first_start_from_json_over_empty: %.3f   (launched, no snapshot, to the main menu; goal at most 2)\n",
                reporter.median("first_start_from_json") / reporter.median("startup_empty"));
    if (pinnable)
        std::printf("first_start_from_json_over_empty_2cores: %.3f\n",
                    reporter.median("first_start_from_json_2cores") / reporter.median("startup_empty_2cores"));
    else
        std::printf("first_start_from_json_over_empty_2cores: not measured (taskset is not installed)\n");
    std::printf("load_peak_extra_mb_over_file_mb: %.3f\n", peak.extraMb / peak.fileMb);
    return 0;
}
