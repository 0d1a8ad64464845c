// The support command `brindle resolve`: one JSON line per code, from the documents folder's reference files and
// saved settings.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/os/Credentials.h"
#include "support/Program.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Runs the built program as a child process and checks what a caller can observe: exit status,
// standard output, standard error and files left on disk. The resolve tests lay out a temporary
// directory with reference files under docs and build settings in b.json, then collect one run's
// results in a Run. The key-storing test drives its command through a shell pipe instead, because
// it has to feed standard input.
struct Run {
    int status;
    std::vector<json> lines;
    std::string err;
};

// Files must be written before the call, since each call starts a new process over whatever dir
// holds then. The status is collected before the output is read, so the text is complete. A line
// that isn't valid JSON makes json::parse throw, which fails the test.
Run resolve(const test::TempDir& dir, const std::vector<std::string>& codes) {
    std::vector<std::string> args{"resolve",
                                  "--documents",
                                  (dir.path() / "docs").string(),
                                  "--config",
                                  (dir.path() / "cfg").string(),
                                  "--build-settings",
                                  (dir.path() / "b.json").string()};
    args.insert(args.end(), codes.begin(), codes.end());
    test::Program p(args, dir.path());
    Run r;
    r.status = p.wait();
    std::istringstream out(test::slurp(p.out));
    for (std::string line; std::getline(out, line);) r.lines.push_back(json::parse(line));
    r.err = test::slurp(p.err);
    return r;
}

// Opening the stream truncates, so a second write under the same name replaces the file. Until the
// first call docs doesn't exist, which the missing product list case relies on.
void write(const test::TempDir& dir, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir.path() / "docs");
    std::ofstream(dir.path() / "docs" / name) << text;
}

}  // namespace

TEST(Resolve, PrintsOneLinePerCodeWithTheSettingsApplied) {
    test::TempDir dir;
    std::ofstream(dir.path() / "b.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    // The plu of 103 is a number while the others are strings, and the expected output keeps that
    // difference. Product B's stored code has a leading zero that the requested 712345000194
    // lacks.
    write(dir, "PLUs.json", R"({"status": 1, "products": [
        {"plu": "101", "randomcode": "5012345678900", "outercode": "15012345678907", "name": "Product A"},
        {"plu": "102", "randomcode": "0712345000194", "name": "Product B"},
        {"plu": 103, "randomcode": "2123450000000", "name": "Product C"}]})");
    // Laid over 2123450012343, the seven X cover 2123450, the five P cover 01234 and D covers the
    // last 3. With dp 2, 01234 becomes the price 12.34.
    write(dir, "NonPLU.json", R"({"status": 1, "nonPLU": [{"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 2}]})");

    auto r = resolve(
        dir, {"5012345678900", "712345000194", "2123450012343", "15012345678907", "101", "5012345678901", "ABC123"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> want = {
        json::parse(
            R"({"code":"5012345678900","plu":"101","name":"Product A","embeddedType":"none","embeddedValue":0})"),
        json::parse(
            R"({"code":"712345000194","plu":"102","name":"Product B","embeddedType":"none","embeddedValue":0})"),
        json::parse(
            R"({"code":"2123450012343","plu":103,"name":"Product C","embeddedType":"price","embeddedValue":12.34})"),
        json::parse(
            R"({"code":"15012345678907","plu":"101","name":"Product A","embeddedType":"cases","embeddedValue":1})"),
        json::parse(R"({"code":"101","plu":"101","name":"Product A","embeddedType":"none","embeddedValue":0})"),
        json::parse(R"({"code":"5012345678901","plu":null,"name":null,"embeddedType":"none","embeddedValue":0})"),
        json::parse(R"({"code":"ABC123","plu":null,"name":null,"embeddedType":"none","embeddedValue":0})"),
    };
    // ordered_json compares objects member by member in sequence, so this fixes the key order as
    // well as the values.
    EXPECT_EQ(r.lines, want);

    // The saved settings apply: no record numbers, letters looked up, UPC codes left as they are.
    write(dir, "configOptions.json", R"({"searchRecord": false, "alphaCodes": true, "convertUPC": false})");
    // The reference files are unchanged, so the two codes that matched above now miss purely
    // because of the saved settings.
    r = resolve(dir, {"101", "712345000194"});
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0]["plu"], nullptr);
    EXPECT_EQ(r.lines[1]["plu"], nullptr);
}

TEST(Resolve, WithoutAProductListItSaysSoAndExitsTwo) {
    test::TempDir dir;
    std::ofstream(dir.path() / "b.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    auto r = resolve(dir, {"5012345678900"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_NE(r.err.find("no product list is loaded"), std::string::npos) << r.err;
    write(dir, "PLUs.json", "{ broken");
    r = resolve(dir, {"5012345678900"});
    EXPECT_EQ(r.status, 2);
    // The product list is still broken here, so the status of 2 alone would not tell the cases
    // apart; the usage text does.
    r = resolve(dir, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: brindle resolve"), std::string::npos);
}

TEST(StoreTak, PutsTheKeyFromStandardInputIntoTheCredentialStoreOnly) {
    test::TempDir dir;
    const std::string key = "TAK-from-stdin-4c1d";
    // Standard error goes to a file inside dir, so the scan below also covers what the command
    // printed there.
    const std::string command = std::string(BRINDLE_EXECUTABLE) + " store-tak --config '" +
                                (dir.path() / "cfg").string() + "' 2>'" + (dir.path() / "err").string() + "'";
    FILE* p = popen(command.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs((key + "\n").c_str(), p);
    // pclose ends the input and waits for the command to exit, so the store can be read
    // afterwards. The key must come back without the newline sent after it.
    EXPECT_EQ(pclose(p), 0) << test::slurp(dir.path() / "err");
    EXPECT_EQ(platform::CredentialStore(dir.path() / "cfg").read("TAK"), key);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(test::slurp(e.path()).find(key), std::string::npos) << e.path();
        }
    }
    p = popen(command.c_str(), "w");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(pclose(p), 0);  // nothing on standard input
}
