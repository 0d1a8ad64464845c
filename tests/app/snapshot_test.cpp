// The product table's snapshot beside the products file, through real start-ups on a temporary documents folder:
// written after the products file is read and after a products download, mapped by the next start-up while it
// matches, and passed over (with its log line) for the JSON whenever the products file changed or the snapshot is
// of another version, truncated or damaged. Barcode resolution is the same either way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/data/brLib.h"
#include "modules/data/productSnapshot.h"
#include "platform/os/Services.h"
#include "support/LinkedApp.h"
#include "support/PeakMemory.h"
#include "support/Program.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

const std::string kProducts = R"({"status": 1, "msg": "", "products": [
    {"plu": "101", "randomcode": "5012345678900", "outercode": "15012345678907", "name": "Product A"},
    {"plu": 102, "randomcode": 4006381333931, "name": "numeric barcode"},
    {"plu": "103", "randomcode": {"odd": 1}, "name": "malformed"},
    {"plu": "104", "randomcode": "5099999999995", "name": "first twin"},
    {"plu": "105", "randomcode": "5099999999995", "name": "second twin", "price1l1": 1.25},
    {"plu": "106", "randomcode": "ABC-1", "name": "alpha \u00e9"}]})";

// What each code resolves to: the product's name, or "-".
std::vector<std::string> resolveAll() {
    settings::record.configOptions["alphaCodes"] = true;
    settings::record.configOptions["searchRecord"] = true;
    settings::record.configOptions["allowInvalidCheckDigit"] = true;
    std::vector<std::string> out;
    for (const char* code : {"5012345678900", "15012345678907", "4006381333931", "5099999999995", "ABC-1", "102", "104",
                             "103", "9999999999994"}) {
        auto r = brLib::findPLU(std::string(code));
        out.push_back(r && r->thisPLU ? (*r->thisPLU)["name"].get<std::string>() + "/" + r->embeddedType : "-");
    }
    return out;
}

const std::vector<std::string> kExpected{"Product A/none",
                                         "Product A/cases",
                                         "numeric barcode/none",
                                         "second twin/none",
                                         "alpha \u00e9/none",
                                         "numeric barcode/none",
                                         "first twin/none",
                                         "-",
                                         "-"};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

constexpr std::size_t kHeaderBytes = 21 * 8;

}  // namespace

TEST(ProductSnapshot, WrittenAfterTheJsonIsReadAndUsedByTheNextStartWhileItMatches) {
    test::TestApp t;
    t.writeDoc("PLUs.json", kProducts);
    t.start();
    EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot does not exist; the products are read from PLUs.json"));
    EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot written: 6 products in "));
    ASSERT_TRUE(t.docExists("PLUs.snapshot"));
    const auto fromJson = resolveAll();
    EXPECT_EQ(fromJson, kExpected);
    EXPECT_EQ((*referenceData::record.data[Enums::GetData::PLUs]), (json{{"status", 1}, {"msg", ""}}));

    t.restart();
    EXPECT_TRUE(test::TestApp::logContains("6 products and 5 barcodes from PLUs.snapshot"));
    EXPECT_FALSE(test::TestApp::logContains(">> Entering: reIndexPLUs"));
    EXPECT_EQ(resolveAll(), kExpected);
    EXPECT_EQ((*referenceData::record.data[Enums::GetData::PLUs]), (json{{"status", 1}, {"msg", ""}}));
    ASSERT_TRUE(g_tPLUs);
    EXPECT_TRUE(g_tPLUs->malformed(3));
    EXPECT_EQ(g_tPLUs->record(5), json::parse(R"({"price1l1": 1.25, "randomcode": "5099999999995",
        "name": "second twin", "plu": "105"})"));
    EXPECT_TRUE(g_tPLUByRecord.find(json(102)).has_value());
    EXPECT_FALSE(g_tPLUByRecord.find(json("102")).has_value());
    EXPECT_EQ(t.readDoc("PLUs.json"), kProducts);

    // A re-index over the mapped table (as a failed download does) copies it out and finds the same.
    auto again = brLib::reIndexPLUs();
    g_tPLUByBarcode = std::move(again.byBarcode);
    g_tPLUByRecord = std::move(again.byRecord);
    g_tPLUByOuter = std::move(again.byOuter);
    EXPECT_EQ(resolveAll(), kExpected);
}

TEST(ProductSnapshot, PassedOverForTheJsonWhenEitherChangedAndRebuilt) {
    const std::string changed = [] {
        std::string s = kProducts;
        s.replace(s.find("Product A"), 9, "Product Z");  // the same size
        return s;
    }();
    struct Case {
        const char* name;
        std::function<void(test::TestApp&)> change;
        const char* line;
        bool zChanged;  // the JSON now names Product Z
    };
    auto snapshotPath = [](test::TestApp& t) { return t.docsPath() / "PLUs.snapshot"; };
    auto editSnapshot = [snapshotPath](test::TestApp& t, const std::function<void(std::string&)>& edit) {
        std::string bytes = readFile(snapshotPath(t));
        ASSERT_GT(bytes.size(), kHeaderBytes + 64);
        edit(bytes);
        writeFile(snapshotPath(t), bytes);
    };
    const Case cases[] = {
        {"json of the same size rewritten at once", [&](test::TestApp& t) { t.writeDoc("PLUs.json", changed); },
         "PLUs.snapshot is of another version of PLUs.json (size, time or content differ)", true},
        {"json of another size", [&](test::TestApp& t) { t.writeDoc("PLUs.json", changed + "\n\n"); },
         "PLUs.snapshot is of another version of PLUs.json (size, time or content differ)", true},
        {"json with only its time changed",
         [&](test::TestApp& t) {
             fs::last_write_time(t.docsPath() / "PLUs.json",
                                 fs::last_write_time(t.docsPath() / "PLUs.json") - std::chrono::seconds(5));
         },
         "PLUs.snapshot is of another version of PLUs.json (size, time or content differ)", false},
        {"truncated", [&](test::TestApp& t) { editSnapshot(t, [](std::string& b) { b.resize(b.size() - 9); }); },
         "PLUs.snapshot is damaged (truncated or too long)", false},
        {"cut inside its header", [&](test::TestApp& t) { editSnapshot(t, [](std::string& b) { b.resize(100); }); },
         "PLUs.snapshot is damaged (shorter than its header)", false},
        {"a bit flipped in a cell",
         [&](test::TestApp& t) { editSnapshot(t, [](std::string& b) { b[kHeaderBytes + 40] ^= 0x10; }); },
         "PLUs.snapshot is damaged (checksum)", false},
        {"a bit flipped in the texts",
         [&](test::TestApp& t) { editSnapshot(t, [](std::string& b) { b[b.size() - 30] ^= 0x01; }); },
         "PLUs.snapshot is damaged (checksum)", false},
        {"a bit flipped in the header",
         [&](test::TestApp& t) { editSnapshot(t, [](std::string& b) { b[8 * 6] ^= 0x04; }); },
         "PLUs.snapshot is damaged (header checksum)", false},
        {"another version",
         [&](test::TestApp& t) {
             editSnapshot(t, [](std::string& b) {
                 std::uint64_t h[kHeaderBytes / 8];
                 std::memcpy(h, b.data(), sizeof h);
                 h[1] = (h[1] & ~std::uint64_t{0xffff}) | 99;
                 h[kHeaderBytes / 8 - 1] = brLib::snapshotChecksum(h, kHeaderBytes - 8);
                 std::memcpy(b.data(), h, sizeof h);
             });
         },
         "PLUs.snapshot is of another version (99, this is 3)", false},
        {"cells of another layout",
         [&](test::TestApp& t) {
             editSnapshot(t, [](std::string& b) {
                 std::uint64_t h[kHeaderBytes / 8];
                 std::memcpy(h, b.data(), sizeof h);
                 h[1] = (h[1] & ~(std::uint64_t{0xffff} << 16)) | (std::uint64_t{16} << 16);
                 h[kHeaderBytes / 8 - 1] = brLib::snapshotChecksum(h, kHeaderBytes - 8);
                 std::memcpy(b.data(), h, sizeof h);
             });
         },
         "PLUs.snapshot is of another layout (cells of 16 bytes, 18 fields, slots of 8 bytes; this build's: cells of "
         "12 bytes, 18 fields, slots of 8 bytes)",
         false},
        {"not a snapshot at all", [&](test::TestApp& t) { writeFile(snapshotPath(t), std::string(4096, 'x')); },
         "PLUs.snapshot is damaged (not a product snapshot)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("PLUs.json", kProducts);
        t.start();
        ASSERT_TRUE(t.docExists("PLUs.snapshot"));
        c.change(t);
        const std::string json = t.readDoc("PLUs.json");
        t.restart();
        EXPECT_TRUE(test::TestApp::logContains(std::string(c.line) + "; the products are read from PLUs.json"));
        EXPECT_TRUE(test::TestApp::logContains(">> Entering: reIndexPLUs"));
        EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot written: 6 products in "));
        auto expected = kExpected;
        if (c.zChanged) expected[0] = "Product Z/none", expected[1] = "Product Z/cases";
        EXPECT_EQ(resolveAll(), expected);
        EXPECT_EQ(t.readDoc("PLUs.json"), json);  // the JSON is never touched
        // The snapshot written in its place is the one the next start uses.
        t.restart();
        EXPECT_TRUE(test::TestApp::logContains("6 products and 5 barcodes from PLUs.snapshot"));
        EXPECT_EQ(resolveAll(), expected);
    }
}

// An edit in the middle of a large products file that keeps its size, written in place with its modification time
// put back (as tools that keep times do), still passes the snapshot over: the file's status change time moved.
TEST(ProductSnapshot, PassedOverForAnEditInPlaceThatKeepsTheSizeAndTheModificationTime) {
    const std::string padding(300 * 1024, ' ');
    std::string big = kProducts;
    big.insert(big.find("[") + 1, padding);
    big.insert(big.rfind("]"), padding);
    test::TestApp t;
    t.writeDoc("PLUs.json", big);
    t.start();
    ASSERT_TRUE(t.docExists("PLUs.snapshot"));
    const fs::path file = t.docsPath() / "PLUs.json";
    const auto modified = fs::last_write_time(file);
    const std::size_t at = big.find("Product A");
    ASSERT_GT(at, 128u * 1024);
    ASSERT_LT(at, big.size() - 128 * 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a status change time the edit's own
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write("Product Z", 9);
    }
    fs::last_write_time(file, modified);
    t.restart();
    EXPECT_TRUE(test::TestApp::logContains(
        "PLUs.snapshot is of another version of PLUs.json (size, time or content differ); the products are read from "
        "PLUs.json"));
    auto expected = kExpected;
    expected[0] = "Product Z/none", expected[1] = "Product Z/cases";
    EXPECT_EQ(resolveAll(), expected);
}

// The snapshot in use is the app's own copy: truncated under the running app (which, were it mapped, would take the
// pages away and end the app at the next scan) or overwritten in place, it changes nothing of the products, and the
// next start passes it over.
TEST(ProductSnapshot, AChangeToTheSnapshotWhileTheAppRunsNeverReachesIt) {
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
        const char* passedOver;
    } const cases[] = {
        {"truncated", [](const fs::path& p) { fs::resize_file(p, 0); },
         "PLUs.snapshot is damaged (shorter than its header)"},
        {"overwritten in place",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f << std::string(static_cast<std::size_t>(fs::file_size(p)), '\xa5');
         },
         "PLUs.snapshot is damaged (not a product snapshot)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("PLUs.json", kProducts);
        t.start();
        ASSERT_TRUE(t.docExists("PLUs.snapshot"));
        t.restart();
        ASSERT_TRUE(test::TestApp::logContains("6 products and 5 barcodes from PLUs.snapshot"));
        c.change(t.docsPath() / "PLUs.snapshot");
        EXPECT_EQ(resolveAll(), kExpected);
        ASSERT_TRUE(g_tPLUs);
        EXPECT_EQ(g_tPLUs->record(5), json::parse(R"({"price1l1": 1.25, "randomcode": "5099999999995",
            "name": "second twin", "plu": "105"})"));
        t.restart();
        EXPECT_TRUE(test::TestApp::logContains(c.passedOver));
        EXPECT_EQ(resolveAll(), kExpected);
    }
}

// A snapshot of gigabytes (a sparse file takes no disk) costs a start-up no more than its header: it is passed over
// from the header before its payload is read, whether it is no snapshot at all, a good header with the file grown
// behind it, or a header that gives the grown size itself.
TEST(ProductSnapshot, AHugeSnapshotIsPassedOverFromItsHeader) {
    constexpr std::uintmax_t kHuge = std::uintmax_t{3} << 30;
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
        const char* passedOver;
    } const cases[] = {
        {"no snapshot at all",
         [](const fs::path& p) {
             fs::remove(p);
             writeFile(p, "");
             fs::resize_file(p, kHuge);
         },
         "PLUs.snapshot is damaged (not a product snapshot)"},
        {"grown behind a good header", [](const fs::path& p) { fs::resize_file(p, kHuge); },
         "PLUs.snapshot is damaged (truncated or too long)"},
        {"a header that gives the grown size",
         [](const fs::path& p) {
             std::string bytes = readFile(p);
             std::uint64_t h[kHeaderBytes / 8];
             std::memcpy(h, bytes.data(), sizeof h);
             h[18] = kHuge - kHeaderBytes;  // the payload's size
             h[kHeaderBytes / 8 - 1] = brLib::snapshotChecksum(h, kHeaderBytes - 8);
             std::memcpy(bytes.data(), h, sizeof h);
             writeFile(p, bytes);
             fs::resize_file(p, kHuge);
         },
         "PLUs.snapshot is damaged (sizes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("PLUs.json", kProducts);
        t.start();
        ASSERT_TRUE(t.docExists("PLUs.snapshot"));
        c.change(t.docsPath() / "PLUs.snapshot");
        t.stop();
        const test::PeakMemory peak;
        t.start();
        EXPECT_TRUE(test::TestApp::logContains(std::string(c.passedOver) + "; the products are read from PLUs.json"));
        EXPECT_LT(peak.extra(), 100LL << 20);
        EXPECT_EQ(resolveAll(), kExpected);
    }
}

TEST(ProductSnapshot, NotWrittenForAProductsFileThatChangedWhileItWasRead) {
    test::TestApp t;
    t.writeDoc("PLUs.json", kProducts);
    t.start();
    brLib::waitForProductsSnapshot();
    fs::remove(t.docsPath() / "PLUs.snapshot");
    // The stamp from before the table was read, then the file changed under the reading.
    auto* docs = platform::services().documents;
    ASSERT_NE(docs, nullptr);
    const auto before = docs->stamp("PLUs.json");
    ASSERT_TRUE(before.has_value());
    std::string changed = kProducts;
    changed.replace(changed.find("\"status\": 1"), 11, "\"status\":  1");
    t.writeDoc("PLUs.json", changed);
    brLib::saveProductsSnapshot(g_tPLUByBarcode.size(), before);
    t.driver().wait(10);
    brLib::waitForProductsSnapshot();
    EXPECT_FALSE(t.docExists("PLUs.snapshot"));
    EXPECT_TRUE(test::TestApp::logContains(
        "cannot write PLUs.snapshot: PLUs.json changed while it was read; the next start reads it again"));
    // The file as it stands now gets its snapshot.
    brLib::saveProductsSnapshot(g_tPLUByBarcode.size(), docs->stamp("PLUs.json"));
    t.driver().wait(10);
    brLib::waitForProductsSnapshot();
    EXPECT_TRUE(t.docExists("PLUs.snapshot"));
}

TEST(ProductSnapshot, NeverUsedWithoutItsProductsFile) {
    test::TestApp t;
    t.writeDoc("PLUs.json", kProducts);
    t.start();
    ASSERT_TRUE(t.docExists("PLUs.snapshot"));
    fs::remove(t.docsPath() / "PLUs.json");
    t.restart();
    EXPECT_TRUE(test::TestApp::logContains("PLUs.json does not exist"));
    EXPECT_EQ(g_tPLUs, nullptr);
    EXPECT_FALSE(referenceData::record.data[Enums::GetData::PLUs].has_value());
    // An unreadable products file is not replaced by the snapshot either.
    t.writeDoc("PLUs.json", "{\"products\": [");
    t.restart();
    EXPECT_EQ(g_tPLUs, nullptr);
    EXPECT_TRUE(test::TestApp::logContains("PLUs.json is not a readable products document"));
    // A products file that is there but not a plain file (a FIFO here) is said to be so, not to be missing.
    fs::remove(t.docsPath() / "PLUs.json");
    ASSERT_EQ(::mkfifo((t.docsPath() / "PLUs.json").c_str(), 0600), 0);
    t.restart();
    EXPECT_EQ(g_tPLUs, nullptr);
    EXPECT_TRUE(test::TestApp::logContains("PLUs.json is not a regular file"));
}

TEST(ProductSnapshot, WrittenAfterAProductsDownloadAndUsedAtTheNextStart) {
    test::LinkedApp l("TAK-snapshot", "TAK-snapshot");
    ASSERT_TRUE(l.sim.ok());
    std::ifstream in(test::demoData() / "PLUs.json");
    const json demo = json::parse(in);
    const json& last = demo["products"].back();
    const std::string barcode = last["randomcode"].get<std::string>();

    ASSERT_TRUE(l.t.driver().tapText("Communications"));
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    const std::string written = "PLUs.snapshot written: " + std::to_string(demo["products"].size()) + " products in ";
    ASSERT_TRUE(l.waitFor([&] { return !comms::busy() && test::TestApp::logContains(written); }));
    const auto downloaded = brLib::findPLU(barcode);
    ASSERT_TRUE(downloaded && downloaded->thisPLU);

    l.t.restart();
    EXPECT_TRUE(test::TestApp::logContains(std::to_string(demo["products"].size()) + " products and "));
    EXPECT_FALSE(test::TestApp::logContains(">> Entering: reIndexPLUs"));
    const auto mapped = brLib::findPLU(barcode);
    ASSERT_TRUE(mapped && mapped->thisPLU);
    EXPECT_EQ(*mapped->thisPLU, *downloaded->thisPLU);
}

TEST(ProductSnapshot, AnEmptyListAndNoListComeBackAsTheyWere) {
    struct Case {
        const char* text;
        bool table;
    };
    for (const Case& c :
         {Case{R"({"status": 1, "products": []})", true}, Case{R"({"status": 1, "msg": "none"})", false}}) {
        SCOPED_TRACE(c.text);
        test::TestApp t;
        t.writeDoc("PLUs.json", c.text);
        t.start();
        const json document = *referenceData::record.data[Enums::GetData::PLUs];
        EXPECT_EQ(g_tPLUs != nullptr, c.table);
        t.restart();
        EXPECT_TRUE(test::TestApp::logContains("0 products and 0 barcodes from PLUs.snapshot"));
        EXPECT_EQ(g_tPLUs != nullptr, c.table);
        if (g_tPLUs) {
            EXPECT_EQ(g_tPLUs->size(), 0u);
        }
        EXPECT_EQ(*referenceData::record.data[Enums::GetData::PLUs], document);
        EXPECT_FALSE(brLib::findPLU(std::string("5012345678900"))->thisPLU.has_value());
    }
}

TEST(ProductSnapshot, WrittenAfterTheMenuShowsAndAKillDuringTheWriteLeavesNoneTheNextStartUses) {
    test::TempDir run;
    test::TestApp t;
    t.writeDoc("PLUs.json", kProducts);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The written snapshot waits 3 s before it is renamed into place; the shim is no sanitized library.
    const std::vector<std::string> slowRename = {
        std::string("LD_PRELOAD=") + BRINDLE_SLOW_UNLINK, "BRINDLE_TEST_SNAPSHOT_RENAME_MS=3000",
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
    {
        test::Program app({"--headless", "--until-stopped", "--documents", t.docsPath().string(), "--config",
                           t.configPath().string(), "--build-settings", (t.root() / "build-settings.json").string()},
                          run.path(), BRINDLE_EXECUTABLE, slowRename);
        ASSERT_TRUE(app.waitForOutput("start-up complete")) << test::slurp(run.path() / "stdout");
        // The main menu is there before the snapshot is: it is being written meanwhile.
        const auto writing = [&] {
            for (const auto& e : fs::directory_iterator(t.docsPath()))
                if (e.path().filename().string().rfind(".PLUs.snapshot", 0) == 0) return true;
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!writing() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(writing());
        EXPECT_FALSE(t.docExists("PLUs.snapshot"));
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_FALSE(t.docExists("PLUs.snapshot"));

    // The next start reads the JSON, writes the snapshot whole, and the one after maps it and finds the same.
    t.start();
    EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot does not exist; the products are read from PLUs.json"));
    EXPECT_EQ(resolveAll(), kExpected);
    ASSERT_TRUE(t.docExists("PLUs.snapshot"));
    t.restart();
    EXPECT_TRUE(test::TestApp::logContains("6 products and 5 barcodes from PLUs.snapshot"));
    EXPECT_EQ(resolveAll(), kExpected);
}

TEST(ProductSnapshot, WrittenLaterItCarriesTheStampOfTheFileItsTableCameFrom) {
    test::TestApp t;
    t.writeDoc("PLUs.json", kProducts);
    auto& a = t.create();
    std::string error;
    ASSERT_TRUE(a.start(&error)) << error;
    // The write is yet to begin when the products file is replaced by another of the same size.
    std::string changed = kProducts;
    changed.replace(changed.find("Product A"), 9, "Product Z");
    t.writeDoc("PLUs.json", changed);
    a.loop().runDue();
    brLib::waitForProductsSnapshot();
    EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot written: 6 products in "));
    ASSERT_TRUE(t.docExists("PLUs.snapshot"));

    t.restart();
    EXPECT_TRUE(test::TestApp::logContains("PLUs.snapshot is of another version of PLUs.json"));
    const auto found = brLib::findPLU(std::string("5012345678900"));
    ASSERT_TRUE(found && found->thisPLU);
    EXPECT_EQ((*found->thisPLU)["name"], "Product Z");
}
