// Globals: the settings merge and store, the options password, where the terminal access key lives, the upload
// queue file, the layout measures and colours, and the text table.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/language.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "platform/os/Credentials.h"
#include "platform/os/LoadSave.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;

namespace {

json storedSettings(const test::TestApp& t) { return json::parse(t.readDoc("configOptions.json")); }

json defaults() {
    test::TestApp t;
    t.start();
    return settings::record.configOptions;
}

}  // namespace

TEST(Settings, AFirstStartRunsOnTheDefaultsAndStoresThemAllButTheKey) {
    test::TestApp t;
    t.start();
    const json& c = settings::record.configOptions;
    EXPECT_EQ(c["site"], "1");
    EXPECT_EQ(c["qtyToAddOnZeroScan"], json::array({1, -1, 1, 1, 1}));
    EXPECT_EQ(c["tcpScanerPort"], 58627);
    EXPECT_EQ(c["convertUPC"], true);
    EXPECT_EQ(c["searchRecord"], true);
    EXPECT_FALSE(c.contains("TAK"));  // the key is no setting: it is held apart, out of core dumps
    EXPECT_TRUE(settings::record.tak.empty());
    ASSERT_TRUE(settings::storeData().ok());
    const json stored = storedSettings(t);
    EXPECT_FALSE(stored.contains("TAK"));
    EXPECT_FALSE(stored.contains("optionsMenuPassword"));
    for (const char* key : {"lastAuthStatus", "site", "deviceName", "qtyToAddOnZeroScan", "convertUPC", "enableCamera",
                            "enableTCPScanner", "tcpScanerPort", "alphaCodes", "searchRecord", "allowInvalidCheckDigit",
                            "showSiteSelection", "onlyPriceLookupMode"})
        EXPECT_TRUE(stored.contains(key)) << key;
    EXPECT_TRUE(stored["site"].is_string());
    EXPECT_EQ(json::parse(t.readDoc("uploadqueue.json")), json::parse(R"({"ST":[],"PC":[],"DL":[],"OR":[],"WA":[]})"));
}

TEST(Settings, StoredValuesMergeOverTheDefaults) {
    const json base = defaults();
    struct Case {
        const char* name;
        const char* file;
        json expectChanged;      // keys whose value differs from the defaults afterwards
        const char* expectLine;  // a log line the merge must print, or ""
    };
    const Case cases[] = {
        {"only the site", R"({"site": 3})", {{"site", 3}}, ""},
        {"site kept as text", R"({"site": "7"})", {{"site", "7"}}, ""},
        {"two of five zero-scan quantities",
         R"({"qtyToAddOnZeroScan": [5, 6]})",
         {{"qtyToAddOnZeroScan", {5, 6, 1, 1, 1}}},
         "qtyToAddOnZeroScan is a table and that's a bit scary"},
        {"a key of another version is carried",
         R"({"newer": {"a": [1, {"b": 2}]}, "flag": true})",
         {{"newer", {{"a", json::array({1, {{"b", 2}}})}}}, {"flag", true}},
         "newer is a table and that's a bit scary"},
        {"flags and numbers",
         R"({"enableTCPScanner": true, "tcpScanerPort": 9100, "lastAuthStatus": 2})",
         {{"enableTCPScanner", true}, {"tcpScanerPort", 9100}, {"lastAuthStatus", 2}},
         ""},
        {"wrong kinds keep their defaults",
         R"({"qtyToAddOnZeroScan": 4, "site": {"n": 3}, "convertUPC": "yes", "tcpScanerPort": 70000,
             "deviceName": 12, "alphaCodes": null, "optionsMenuPassword": true})",
         json::object(), "configOptions: site is not text or a number; the default is kept"},
        {"a bad element of a list",
         R"({"qtyToAddOnZeroScan": ["x", 2]})",
         {{"qtyToAddOnZeroScan", {1, 2, 1, 1, 1}}},
         "element 1 of qtyToAddOnZeroScan is not a number"},
        {"not JSON", R"({"site": 3,)", json::object(), "configOptions.json cannot be read"},
        {"JSON but not a record", R"([1, 2, 3])", json::object(), "configOptions.json is not a record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("configOptions.json", c.file);
        t.start();
        json want = base;
        for (auto it = c.expectChanged.begin(); it != c.expectChanged.end(); ++it) want[it.key()] = it.value();
        EXPECT_EQ(settings::record.configOptions, want);
        if (*c.expectLine) {
            EXPECT_TRUE(test::TestApp::logContains(c.expectLine)) << c.expectLine;
        }
        // Whatever was read, the next store writes a valid file that loads back to the same settings.
        ASSERT_TRUE(settings::storeData().ok());
        json back = storedSettings(t);
        want.erase("TAK");
        EXPECT_EQ(back, want);
    }
}

TEST(Settings, AKeyInAnOldSettingsFileMovesToTheCredentialStore) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"TAK": "OLD-KEY-31", "site": 2})");
    auto& a = t.start();
    EXPECT_EQ(settings::record.tak.view(), "OLD-KEY-31");
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_FALSE(storedSettings(t).contains("TAK"));
    EXPECT_EQ(a.credentials().read("TAK"), "OLD-KEY-31");

    // The next start reads it from the store.
    test::TestApp again;
    again.options.documents = t.docsPath();
    again.options.config = t.configPath();
    again.start();
    EXPECT_EQ(settings::record.tak.view(), "OLD-KEY-31");
    EXPECT_EQ(settings::record.configOptions["site"], 2);
}

// A key stored while the app runs (store-tak, or another app on the same config folder) is not written over by a
// settings save of a key nobody changed in this app; a key changed in the app is stored as before.
TEST(Settings, ASettingsSaveKeepsAKeyStoredMeanwhileByAnotherProgram) {
    test::TestApp t;
    auto& a = t.start();
    settings::record.tak = platform::Secret("FIRST-KEY-1");
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(a.credentials().read("TAK"), "FIRST-KEY-1");

    platform::CredentialStore other(t.configPath());
    ASSERT_TRUE(other.write("TAK", "NEWER-KEY-2"));
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(other.read("TAK"), "NEWER-KEY-2");

    settings::record.tak = platform::Secret("TYPED-KEY-3");
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(other.read("TAK"), "TYPED-KEY-3");
}

TEST(Settings, TheOptionsPasswordIsKeptOnlyInItsOneWayForm) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"optionsMenuPassword": 4321})");
    t.start();
    ASSERT_TRUE(settings::hasOptionsPassword());
    const std::string form = settings::record.configOptions["optionsMenuPassword"].get<std::string>();
    EXPECT_EQ(form.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(settings::optionsPasswordMatches(4321));
    EXPECT_FALSE(settings::optionsPasswordMatches(4322));
    EXPECT_FALSE(settings::optionsPasswordMatches("04321"));
    ASSERT_TRUE(settings::storeData().ok());
    const std::string file = t.readDoc("configOptions.json");
    EXPECT_EQ(file.find("4321"), std::string::npos);
    EXPECT_EQ(storedSettings(t)["optionsMenuPassword"], form);

    // 0 is a password like any other; none at all removes it.
    ASSERT_TRUE(settings::setOptionsPassword(0));
    EXPECT_TRUE(settings::hasOptionsPassword());
    EXPECT_TRUE(settings::optionsPasswordMatches(0));
    EXPECT_FALSE(settings::optionsPasswordMatches(4321));
    ASSERT_TRUE(settings::setOptionsPassword(std::nullopt));
    EXPECT_FALSE(settings::hasOptionsPassword());
    EXPECT_FALSE(settings::optionsPasswordMatches(0));
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_FALSE(storedSettings(t).contains("optionsMenuPassword"));

    // A stored form loads as it is, and still matches.
    test::TestApp again;
    again.writeDoc("configOptions.json", json{{"optionsMenuPassword", form}}.dump());
    again.start();
    EXPECT_EQ(settings::record.configOptions["optionsMenuPassword"], form);
    EXPECT_TRUE(settings::optionsPasswordMatches(4321));
}

TEST(UploadQueue, RestoredWithEveryPrefixAndNeverLostWhenDamaged) {
    {
        test::TestApp t;
        t.writeDoc("uploadqueue.json", R"({"DL": [{"fileName": "DL1.json"}], "XX": [1]})");
        t.start();
        EXPECT_EQ(uploadQueue::record.tPendingUploads["DL"][0]["fileName"], "DL1.json");
        for (const char* p : {"ST", "PC", "OR", "WA"})
            EXPECT_EQ(uploadQueue::record.tPendingUploads[p], json::array()) << p;
        EXPECT_EQ(uploadQueue::record.tPendingUploads["XX"], json::array({1}));
    }
    struct Case {
        const char* name;
        const char* file;
    };
    for (const auto& c : {Case{"not JSON", R"({"ST": [{"fileName": "ST1.json"})"}, Case{"not a record", "[1]"},
                          Case{"a prefix that is not a list", R"({"ST": {"fileName": "ST1.json"}, "PC": []})"}}) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("uploadqueue.json", c.file);
        t.start();
        EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"], json::array());
        EXPECT_TRUE(test::TestApp::logContains("upload queue loaded from disk"));
        // The damaged file is kept aside before anything overwrites it.
        const std::string kept = "uploadqueue.json.damaged-" + std::to_string(t.application().clock().unixSeconds());
        EXPECT_TRUE(test::TestApp::logContains("it is kept as " + kept));
        EXPECT_EQ(t.readDoc(kept), c.file);
        ASSERT_TRUE(settings::storeData().ok());
        EXPECT_EQ(t.readDoc(kept), c.file);
        EXPECT_TRUE(json::parse(t.readDoc("uploadqueue.json"))["ST"].is_array());
    }
}

// Two damaged queue files set aside in the same second (two quick starts on the manual clock) are both kept.
TEST(UploadQueue, TwoDamagedQueuesInOneSecondAreBothKept) {
    test::TestApp t;
    t.writeDoc("uploadqueue.json", "bad-first");
    t.start();
    const std::string first = "uploadqueue.json.damaged-" + std::to_string(t.application().clock().unixSeconds());
    t.stop();
    t.writeDoc("uploadqueue.json", "bad-second");
    t.start();
    const std::string second = first + "-2";
    EXPECT_TRUE(test::TestApp::logContains("it is kept as " + second));
    EXPECT_EQ(t.readDoc(first), "bad-first");
    EXPECT_EQ(t.readDoc(second), "bad-second");
}

TEST(Globals, LayoutMeasuresFollowTheVisibleArea) {
    test::TestApp t;
    t.start();
    EXPECT_DOUBLE_EQ(theme::record.requestedButtonHeight, 480.0 / 7 - 4);
    EXPECT_DOUBLE_EQ(theme::record.requestedButtonWidth, 314);
    for (const theme::VisibleArea& area : {theme::VisibleArea{320, 480, 0, 0}, theme::VisibleArea{360, 480, -20, 0},
                                           theme::VisibleArea{320, 569, 0, -44.5}}) {
        theme::setVisibleArea(area);
        EXPECT_DOUBLE_EQ(theme::record.twoButtonX, area.x0 + area.width / 2);
        EXPECT_DOUBLE_EQ(theme::record.twoButtonWidth, area.width / 2 - 6);
        EXPECT_DOUBLE_EQ(theme::record.smallButtonX, area.x0 + area.width - 79);
        EXPECT_DOUBLE_EQ(theme::record.totalButtonHeight, area.height / 7 - 2);
        EXPECT_DOUBLE_EQ(theme::record.currentScreenWidth, area.width);
    }
}

TEST(Globals, TablesAndTheColourExchangeOfATestBuild) {
    {
        test::TestApp live;
        live.start();
        EXPECT_EQ(theme::record.orange, (theme::Colour{0.745, 0.129, 0.188, 1}));
        EXPECT_EQ(theme::record.black, (theme::Colour{0.075, 0, 0.016, 1}));
        EXPECT_EQ(jobKinds::record.filePrefix[Enums::JobTypes::Delivery], "DL");
        EXPECT_EQ(jobKinds::record.refFieldNames[Enums::JobTypes::Delivery], "dNote");
        EXPECT_EQ(referenceData::record.dataFileName[Enums::GetData::Sites], "SiteList.json");
        EXPECT_TRUE(referenceData::record.onlyInHeadOffice[Enums::GetData::NonPLU]);
        EXPECT_FALSE(referenceData::record.onlyInHeadOffice[Enums::GetData::Orders]);
        EXPECT_EQ(referenceData::record.getDataMethods[Enums::GetData::PLUs], "products/PLUList2");
        EXPECT_EQ(settings::record.apiKey, test::kTestApiKey);
        EXPECT_EQ(settings::record.emailPassword, test::kTestLogPassword);
    }
    test::TestApp demo("127.0.0.1:8443");
    demo.start();
    EXPECT_EQ(theme::record.black, (theme::Colour{0.75, 0.25, 0.016, 1}));
    EXPECT_EQ(theme::record.orange, (theme::Colour{0.074, 0.129, 0.188, 1}));
    EXPECT_EQ(theme::record.orangeGrad.first, theme::record.orange);
    EXPECT_EQ(theme::record.orangeGrad.second, theme::record.black);
    EXPECT_EQ(theme::record.orangeGrad.direction, "down");
    EXPECT_EQ(theme::record.orangeGradReverse.direction, "up");
}

TEST(Language, TextsAndTheFallback) {
    EXPECT_EQ(language::get(53) + "3", "Site: 3");
    EXPECT_EQ(language::get(194), "langID 194");
    EXPECT_EQ(language::get(Enums::JobTypes::Delivery), "Delivery");
    EXPECT_EQ(language::get(98) + language::get(3) + "?", "Are you sure you want to delete this Delivery?");
    EXPECT_EQ(language::get(229), "Incorrect password");
    EXPECT_EQ(language::get(-1), "langID -1");
}

namespace {

// A non-empty folder where a file should be: no write can replace it, not even as root.
void blockWith(const std::filesystem::path& file) {
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file / "in-the-way");
}

void unblock(const std::filesystem::path& file) { std::filesystem::remove_all(file); }

}  // namespace

TEST(Settings, StoreDataSaysWhatItCouldNotWriteAndKeepsTheRest) {
    struct Case {
        const char* name;
        const char* blocked;  // in the documents folder, or "cfg" for the credential store
        bool queue, settings, credentials;
        const char* line;
    };
    const Case cases[] = {
        {"queue", "uploadqueue.json", false, true, true,
         "the upload queue could not be stored; uploadqueue.json keeps its last good copy"},
        {"settings", "configOptions.json", true, false, true,
         "the settings could not be stored; configOptions.json keeps its last good copy"},
        {"credential store", "cfg", true, true, false,
         "the terminal access key could not be stored; it is kept for this run only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        auto& a = t.start();
        settings::record.tak = platform::Secret("KEY-in-store-test");
        const auto blocked = std::string(c.blocked) == "cfg" ? a.credentials().storePath() : t.docsPath() / c.blocked;
        blockWith(blocked);
        const auto status = settings::storeData();
        EXPECT_EQ(status.queue, c.queue);
        EXPECT_EQ(status.settings, c.settings);
        EXPECT_EQ(status.credentials, c.credentials);
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(test::TestApp::logContains(c.line)) << c.line;
        // What could be written was written; the key never reaches the settings file.
        if (c.settings) {
            EXPECT_EQ(storedSettings(t)["site"], "1");
            EXPECT_EQ(t.readDoc("configOptions.json").find("KEY-in-store-test"), std::string::npos);
        }
        if (c.queue) {
            EXPECT_TRUE(json::parse(t.readDoc("uploadqueue.json")).is_object());
        }
        unblock(blocked);
        EXPECT_TRUE(settings::storeData().ok());
        EXPECT_EQ(a.credentials().read("TAK"), "KEY-in-store-test");
    }
}

// The key of an old settings file moves at start-up, the store first; when the store cannot take it the file is
// left exactly as it is, and no later store removes the key from the file until the store holds it.
TEST(Settings, AnOldFilesKeyMovesAtStartUpOnlyOnceTheStoreHoldsIt) {
    const std::string old = R"({"TAK": "OLD-KEY-57&x", "site": 2, "optionsMenuPassword": 4321})";
    {
        test::TestApp t;
        t.writeDoc("configOptions.json", old);
        auto& a = t.start();
        EXPECT_EQ(settings::record.tak.view(), "OLD-KEY-57&x");
        // No store was called for: the start-up itself moved the key.
        EXPECT_EQ(a.credentials().read("TAK"), "OLD-KEY-57&x");
        const std::string file = t.readDoc("configOptions.json");
        EXPECT_EQ(file.find("OLD-KEY-57"), std::string::npos) << file;
        EXPECT_EQ(file.find("4321"), std::string::npos) << file;
        EXPECT_EQ(storedSettings(t)["site"], 2);
        EXPECT_TRUE(
            test::TestApp::logContains("the terminal access key of configOptions.json has moved to the "
                                       "credential store"));
    }
    {
        test::TestApp t;
        t.writeDoc("configOptions.json", old);
        blockWith(t.configPath() / "credentials.sealed");
        t.start();
        EXPECT_EQ(settings::record.tak.view(), "OLD-KEY-57&x");
        EXPECT_EQ(t.readDoc("configOptions.json"), old);
        EXPECT_TRUE(
            test::TestApp::logContains("the terminal access key of configOptions.json could not be moved to "
                                       "the credential store; the file is left as it is"));
        // A store while the credential store still cannot be written keeps the key the file held, even when a new
        // one was typed meanwhile (it is not put in the clear).
        settings::record.tak = platform::Secret("NEWER-KEY-8");
        settings::record.configOptions["site"] = 5;
        const auto status = settings::storeData();
        EXPECT_FALSE(status.credentials);
        EXPECT_EQ(storedSettings(t)["TAK"], "OLD-KEY-57&x");
        EXPECT_EQ(storedSettings(t)["site"], 5);
        EXPECT_EQ(t.readDoc("configOptions.json").find("NEWER-KEY-8"), std::string::npos);
        EXPECT_TRUE(test::TestApp::logContains("configOptions.json keeps the key it held"));
        // Once the store can be written the key moves and leaves the file.
        unblock(t.configPath() / "credentials.sealed");
        EXPECT_TRUE(settings::storeData().ok());
        EXPECT_FALSE(storedSettings(t).contains("TAK"));
        EXPECT_EQ(t.application().credentials().read("TAK"), "NEWER-KEY-8");
    }
}

// Older versions wrote "TAK": "" when no key was set; such a file must not wipe the key the store holds.
TEST(Settings, AnEmptyKeyInAnOldFileLeavesTheStoredKey) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"TAK": "", "site": 2})");
    t.create().credentials().write("TAK", "STORED-KEY-3");
    t.start();
    EXPECT_EQ(settings::record.tak.view(), "STORED-KEY-3");
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(t.application().credentials().read("TAK"), "STORED-KEY-3");
}

TEST(Settings, TheSettingsFileIsPrivate) {
    test::TestApp t;
    t.start();
    ASSERT_TRUE(settings::storeData().ok());
    for (const char* name : {"configOptions.json", "uploadqueue.json"}) {
        struct stat st {};
        ASSERT_EQ(stat((t.docsPath() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}
