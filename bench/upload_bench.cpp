// The job upload against the back-office simulator on 127.0.0.1: 500 stock takes of 50 lines each, sent by one
// "Send data" from the headless app on the real clock and the loop's real wait, as the app runs, timed from
// SendStockData() until the queue is empty; then the same 500 POSTs sent back to back by a single curl process over
// one connection, and for comparison each on a connection of its own ("Connection: close"). Median of 3 runs each;
// prints upload_vs_curl_ratio, the app over the one-connection curl (goal at most 1.3); then the same again in a
// process of its own pinned to cores 0 and 1 (the simulator and curl with it): upload_vs_curl_ratio_2cores.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuietConsole.h"
#include "TwoCores.h"
#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobs.h"
#include "support/BackOfficeSim.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Enums::JobTypes::StockTake;

namespace {

constexpr int kJobs = 500;
constexpr int kLines = 50;
constexpr int kRuns = 3;
const std::string kTak = "TAK-upload-bench-7f31";

fs::path demoData() { return fs::path(BRINDLE_SOURCE_DIR) / "demo" / "backoffice"; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Linked {
    test::BackOfficeSim sim;
    test::TestApp t;
    Linked() : sim(demoData(), test::kTestApiKey, kTak) {
        comms::resetUpload();
        t.options.manualClock = false;
        json build = {{"productionHost", test::kTestProductionHost},
                      {"host", sim.host()},
                      {"apiKey", test::kTestApiKey},
                      {"logPassword", test::kTestLogPassword},
                      {"supportMailbox", test::kTestMailbox},
                      {"caFile", sim.caFile().string()}};
        std::ofstream(t.options.buildSettings) << build.dump();
        t.writeDoc("configOptions.json", json{{"TAK", kTak}, {"site", 3}}.dump());
        t.driver();
    }
    static json& list() { return uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[StockTake]]; }
    fs::path fullPath(const std::string& name) const {
        const fs::path p(name);
        return p.is_absolute() ? p : t.docsPath() / p;
    }
    // Saves the 500 jobs; their file names (full paths) back.
    std::vector<fs::path> queueJobs(int run) {
        std::vector<fs::path> files;
        for (int i = 0; i < kJobs; ++i) {
            json job = brLib::newJob();
            job["reference"] = "R" + std::to_string(run) + "-" + std::to_string(i);
            for (int l = 0; l < kLines; ++l)
                job["stockItems"].push_back({{"plu", 1000 + l}, {"cases", l % 3}, {"items", l + 1}, {"total", l + 1}});
            const auto out = brLib::saveJob(job, StockTake);
            if (out.status != brLib::SaveStatus::Saved) return {};
            files.push_back(fullPath(out.fileName));
        }
        return files;
    }
};

}  // namespace

int measure(const char* suffix) {
    // The app prints its every log line to the console: sent away, so that the console is not what is timed.
    double a = 0, own = 0, c = 0;
    {
        bench::QuietConsole quiet;
        Linked l;
        if (!l.sim.ok()) {
            std::fprintf(stderr, "upload_bench: the back-office simulator did not start\n");
            return 1;
        }
        test::TempDir work;
        std::vector<double> appMs;
        std::vector<fs::path> bodies;
        for (int run = 0; run < kRuns; ++run) {
            const auto files = l.queueJobs(run);
            if (files.size() != static_cast<std::size_t>(kJobs) ||
                Linked::list().size() != static_cast<std::size_t>(kJobs)) {
                std::fprintf(stderr, "upload_bench: could not queue %d jobs\n", kJobs);
                return 1;
            }
            if (run == 0) {
                // The bodies curl sends: the job files as they stand on disk before the upload removes them.
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const fs::path copy = work.path() / ("job" + std::to_string(i) + ".json");
                    fs::copy_file(files[i], copy);
                    bodies.push_back(copy);
                }
            }
            const auto start = std::chrono::steady_clock::now();
            comms::SendStockData();
            const auto until = start + std::chrono::seconds(300);
            auto& loop = l.t.application().loop();
            // The loop runs as in the app; a look every millisecond ends it once the queue is empty.
            auto check = loop.every(1, [&] {
                if ((!comms::uploadRunning() && Linked::list().empty()) || std::chrono::steady_clock::now() > until)
                    loop.stop();
            });
            loop.run();
            loop.cancel(check);
            const auto end = std::chrono::steady_clock::now();
            if (comms::uploadRunning() || !Linked::list().empty()) {
                std::fprintf(stderr, "upload_bench: the upload did not finish\n");
                return 1;
            }
            if (comms::uploadFailures() != 0) {
                std::fprintf(stderr, "upload_bench: %d uploads failed\n", comms::uploadFailures());
                return 1;
            }
            appMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }

        // One curl process, 500 POSTs separated by --next: all over one connection, and each on a connection of its
        // own.
        const std::string url = "https://" + l.sim.host() + "/stock/" + jobKinds::record.URLFunctionNames[StockTake] +
                                "?TAK=" + kTak + "&site=3";
        auto curlRuns = [&](bool ownConnections) {
            const fs::path config = work.path() / (ownConnections ? "curl-own.conf" : "curl-one.conf");
            {
                std::ofstream c(config);
                for (std::size_t i = 0; i < bodies.size(); ++i) {
                    if (i) c << "next\n";
                    c << "silent\nshow-error\nfail\noutput = \"/dev/null\"\n";
                    c << "cacert = \"" << l.sim.caFile().string() << "\"\n";
                    c << "header = \"X-API-KEY: " << settings::record.apiKey.view() << "\"\n";
                    c << "header = \"ZEL-DEVICE-ID: " << settings::record.deviceID << "\"\n";
                    c << "header = \"Content-Type: application/json\"\n";
                    c << "header = \"Accept: application/json\"\n";
                    if (ownConnections) c << "header = \"Connection: close\"\n";
                    c << "request = \"POST\"\n";
                    c << "data-binary = \"@" << bodies[i].string() << "\"\n";
                    c << "url = \"" << url << "\"\n";
                }
            }
            const std::string cmd = "curl -K '" + config.string() + "'";
            std::vector<double> ms;
            for (int run = 0; run < kRuns; ++run) {
                const auto start = std::chrono::steady_clock::now();
                const int rc = std::system(cmd.c_str());
                const auto end = std::chrono::steady_clock::now();
                if (rc != 0) {
                    std::fprintf(stderr, "upload_bench: curl failed (%d)\n", rc);
                    std::exit(1);
                }
                ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
            return ms;
        };
        const std::vector<double> curlMs = curlRuns(true), curlOneMs = curlRuns(false);
        a = median(appMs);
        own = median(curlMs);
        c = median(curlOneMs);
    }
    std::printf("upload_ms%s: %.1f             (%d stock takes of %d lines, one Send data, median of %d)\n", suffix, a,
                kJobs, kLines, kRuns);
    std::printf("curl_ms%s: %.1f               (the same %d POSTs, one curl, one connection, median of %d)\n", suffix,
                c, kJobs, kRuns);
    std::printf("curl_own_connections_ms%s: %.1f (the same %d POSTs, one curl, a connection each, median of %d)\n",
                suffix, own, kJobs, kRuns);
    std::printf("upload_vs_curl_ratio%s: %.3f   (goal at most 1.3)\n", suffix, a / c);
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--two-cores") {
        if (!bench::pinToTwoCores()) {
            std::fprintf(stderr, "upload_bench: cannot pin to two cores\n");
            return 1;
        }
        return measure("_2cores");
    }
    if (const int rc = measure(""); rc != 0) return rc;
    // Pinned before anything starts, in a process of its own: the simulator it starts is pinned with it.
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--two-cores", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
