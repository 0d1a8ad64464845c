// The real program killed (SIGKILL) in the middle of Send data, on storage that is slow to remove files, then started
// again to finish the upload: the back office receives every job, and only the one that was on its way at the kill
// a second time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/BackOfficeSim.h"
#include "support/Program.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 40;
constexpr std::int64_t kFirstStamp = 1798000000;
const std::string kTak = "TAK-5d09e1-in-upload-kill-test";

std::string jobName(int i) { return "ST" + std::to_string(kFirstStamp + i) + ".json"; }
std::string reference(int i) { return "J" + std::to_string(i); }

void writeFixture(const fs::path& docs) {
    fs::create_directories(docs);
    json entries = json::array();
    for (int i = 0; i < kJobs; ++i) {
        json job = {{"reference", reference(i)},
                    {"dateTime", kFirstStamp + i},
                    {"stockItems", json::array({{{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}}})}};
        std::ofstream(docs / jobName(i)) << job.dump();
        entries.push_back({{"timestamp", kFirstStamp + i}, {"reference", reference(i)}, {"site", "1"}});
    }
    std::ofstream(docs / "uploadqueue.json") << json{
        {"ST", entries},
        {"PC", json::array()},
        {"DL", json::array()},
        {"OR", json::array()},
        {"WA", json::array()}}.dump();
    std::ofstream(docs / "configOptions.json") << json{{"TAK", kTak}, {"site", 3}}.dump();
}

// The stock takes the simulator has received so far, as files; their bodies once parsed.
std::vector<fs::path> stockTakesReceived(const test::BackOfficeSim& sim) {
    std::vector<fs::path> out;
    for (const auto& f : sim.recorded())
        if (f.filename().string().ends_with("-stock_StockTake.json")) out.push_back(f);
    return out;
}

std::map<std::string, int> timesReceived(const test::BackOfficeSim& sim) {
    std::map<std::string, int> times;
    for (const auto& f : stockTakesReceived(sim)) {
        const json r = json::parse(test::slurp(f), nullptr, false);
        const json body = r.is_object() ? json::parse(r.value("body", ""), nullptr, false) : json();
        ++times[body.is_object() ? body.value("reference", "?") : "?"];
    }
    return times;
}

}  // namespace

TEST(UploadKilled, OnlyTheJobInFlightAtTheKillReachesTheBackOfficeTwice) {
    test::TempDir dir;
    // Each answer takes 10 ms, so that the kill lands well inside the run.
    test::BackOfficeSim sim(fs::path(BRINDLE_SOURCE_DIR) / "demo" / "backoffice", test::kTestApiKey, kTak,
                            {"stock/StockTake=delay:10"});
    ASSERT_TRUE(sim.ok());
    const fs::path docs = dir.path() / "docs";
    writeFixture(docs);
    std::ofstream(dir.path() / "b.json") << json{
        {"productionHost", test::kTestProductionHost},
        {"host", sim.host()},
        {"apiKey", test::kTestApiKey},
        {"logPassword", test::kTestLogPassword},
        {"supportMailbox", test::kTestMailbox},
        {"caFile", sim.caFile().string()}}.dump();
    std::ofstream(dir.path() / "send.script") << "tap \"Communications\"\ntap \"Send data\"\nsleep 60000\n";
    std::ofstream(dir.path() / "finish.script")
        << "tap \"Communications\"\ntap \"Send data\"\nawait-log 1 \"disabling swirly thing\" 60000\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Each removal takes 20 ms, as on a worn flash card; the shim is no sanitized library, so ASan is told not to
    // mind that it comes first.
    const std::vector<std::string> slowStorage = {
        std::string("LD_PRELOAD=") + BRINDLE_SLOW_UNLINK, "BRINDLE_TEST_UNLINK_MS=20",
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
    const auto run = [&](const std::string& script, const std::string& name) {
        fs::create_directories(dir.path() / name);
        return std::make_unique<test::Program>(
            std::vector<std::string>{"--headless", "--documents", docs.string(), "--config",
                                     (dir.path() / "cfg").string(), "--build-settings",
                                     (dir.path() / "b.json").string(), "--script", (dir.path() / script).string()},
            dir.path() / name, BRINDLE_EXECUTABLE, slowStorage);
    };

    // The kill comes once a quarter of the jobs have reached the back office.
    {
        auto app = run("send.script", "first");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (stockTakesReceived(sim).size() < kJobs / 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(app->stop(SIGKILL), 128 + SIGKILL);
    }
    const auto atKill = timesReceived(sim);
    ASSERT_GE(atKill.size(), static_cast<std::size_t>(kJobs / 4));
    ASSERT_LT(atKill.size(), static_cast<std::size_t>(kJobs)) << "the kill came after the upload had ended";
    int leftBehind = 0;
    for (int i = 0; i < kJobs; ++i)
        if (atKill.count(reference(i)) && fs::exists(docs / jobName(i))) ++leftBehind;
    EXPECT_LE(leftBehind, 1) << "job files the back office had received were still there at the kill";

    // Started again, the app sends what is left.
    auto app = run("finish.script", "second");
    ASSERT_EQ(app->waitAtMost(30), 0) << test::slurp(dir.path() / "second" / "stdout");
    const auto times = timesReceived(sim);
    int twice = 0;
    for (int i = 0; i < kJobs; ++i) {
        const auto it = times.find(reference(i));
        ASSERT_NE(it, times.end()) << reference(i) << " never reached the back office";
        EXPECT_LE(it->second, 2) << reference(i);
        if (it->second > 1) ++twice;
    }
    EXPECT_LE(twice, 1);
    // Nothing of the sent jobs is left: neither their files nor what the kill left of them under other names.
    for (const auto& f : fs::directory_iterator(docs))
        EXPECT_EQ(f.path().filename().string().find("ST"), std::string::npos) << f.path();
}
