// The real program killed (SIGKILL) while it saves and deletes saved jobs: whatever moment the kill lands on, every
// job file is whole and holds either its old or its new lines, and the upload queue names only files that exist,
// or at most the one file it was about to remove, and no job file is left that the queue does not name.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "support/Program.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 24;
constexpr int kLines = 500;  // a job file of some size, so that a kill can land inside its write
constexpr std::int64_t kFirstStamp = 1798000000;

std::string jobName(int i) { return "ST" + std::to_string(kFirstStamp + i) + ".json"; }

void writeFixture(const fs::path& docs) {
    fs::create_directories(docs);
    json products = json::array();
    for (int p = 1; p <= kLines; ++p)
        products.push_back(
            {{"plu", p}, {"randomcode", std::to_string(5000000000000LL + p)}, {"name", "P" + std::to_string(p)}});
    std::ofstream(docs / "PLUs.json") << json{{"status", 1}, {"products", products}}.dump();
    json entries = json::array();
    for (int i = 0; i < kJobs; ++i) {
        json lines = json::array();
        for (int p = 1; p <= kLines; ++p) lines.push_back({{"plu", p}, {"cases", 0}, {"items", 1}, {"total", 1}});
        json job = {{"reference", "J" + std::to_string(i)}, {"dateTime", kFirstStamp + i}, {"stockItems", lines}};
        std::ofstream(docs / jobName(i)) << job.dump();
        entries.push_back({{"timestamp", kFirstStamp + i}, {"reference", job["reference"]}, {"site", "1"}});
    }
    std::ofstream(docs / "uploadqueue.json") << json{
        {"ST", entries},
        {"PC", json::array()},
        {"DL", json::array()},
        {"OR", json::array()},
        {"WA", json::array()}}.dump();
}

// Each job in turn: open it, recount its first line to 7 units and save (OK), then delete it after the question.
void writeScript(const fs::path& file) {
    std::ofstream s(file);
    s << "tap \"Stock Take\"\ntap \"View List\"\n";
    for (int i = 0; i < kJobs; ++i) {
        s << "tap 160 54\n"  // the first job of the list
          << "tap 160 53\n"  // its first line
          << "tap 278 197\ntype \"7\"\nkey 13\ntap \"OK\"\n"
          << "tap 160 17\n"  // the title: the header editor
          << "tap \"Delete\"\ntap \"Yes\"\nwait 100\n";
    }
    s << "sleep 60000\n";
}

struct Outcome {
    int deleted = 0;  // jobs whose file and entry are both gone
    int edited = 0;   // files left holding the recount
};

// Checks the folder as a kill left it.
Outcome check(const fs::path& docs) {
    Outcome out;
    const std::string queueText = test::slurp(docs / "uploadqueue.json");
    const json queue = json::parse(queueText, nullptr, false);
    EXPECT_FALSE(queue.is_discarded()) << "the queue file is not whole";
    if (queue.is_discarded()) return out;
    std::set<std::string> named;
    for (const auto& e : queue["ST"]) named.insert("ST" + std::to_string(e["timestamp"].get<std::int64_t>()) + ".json");
    std::set<std::string> files;
    for (const auto& f : fs::directory_iterator(docs)) {
        const std::string n = f.path().filename().string();
        if (n.rfind("ST", 0) == 0 && n.ends_with(".json")) files.insert(n);
    }
    int missing = 0;
    for (const auto& n : named)
        if (!files.count(n)) ++missing;
    EXPECT_LE(missing, 1) << "the queue names more than the one file it was about to remove";
    for (const auto& n : files) {
        EXPECT_TRUE(named.count(n)) << n << " is left without a queue entry";
        const json job = json::parse(test::slurp(docs / n), nullptr, false);
        EXPECT_FALSE(job.is_discarded()) << n << " is not whole";
        if (job.is_discarded()) continue;
        EXPECT_EQ(job["stockItems"].size(), static_cast<std::size_t>(kLines)) << n;
        if (job["stockItems"].size() != static_cast<std::size_t>(kLines)) continue;
        const json items = job["stockItems"][0]["items"];
        EXPECT_TRUE(items == 1 || items == 7) << n << " holds " << items;
        for (std::size_t l = 1; l < job["stockItems"].size(); ++l) EXPECT_EQ(job["stockItems"][l]["items"], 1) << n;
        if (items == 7) ++out.edited;
    }
    out.deleted = kJobs - static_cast<int>(named.size());
    return out;
}

}  // namespace

TEST(SavedJobsKilled, EveryKillLeavesTheOldOrTheNewStateAndAQueueThatAgreesWithTheFiles) {
    std::mt19937 random(20261224);
    int killedMidway = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::TempDir dir;
        const fs::path docs = dir.path() / "docs";
        writeFixture(docs);
        writeScript(dir.path() / "run.script");
        std::ofstream(dir.path() / "b.json")
            << R"({"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        test::Program app(
            {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
             (dir.path() / "b.json").string(), "--script", (dir.path() / "run.script").string()},
            dir.path());
        // Once the first job has gone, the kill comes at a random moment of the saves and deletes that follow.
        ASSERT_TRUE(app.waitForOutput("removed " + jobName(0)));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random)));
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
        const Outcome o = check(docs);
        if (o.deleted < kJobs) ++killedMidway;
    }
    // The kills did land while there was work left; otherwise this test would show nothing.
    EXPECT_GT(killedMidway, 0);
}
