// The request queue against the back-office simulator over HTTPS on 127.0.0.1: downloads stored, one request in
// flight with the rest waiting, the messages gathered into one alert, suspension and resumption, and the TAK kept
// out of the log.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "modules/brComms.h"
#include "modules/brLib.h"
#include "modules/enums.h"
#include "modules/globalsettings.h"
#include "modules/logging.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace Enums;

namespace {

const std::string kTak = "TAK-9f8e7d-in-comms-test";

// The app pointed at the simulator, the test's TAK in both unless a test gives the app another.
struct Linked : test::LinkedApp {
    explicit Linked(const std::vector<std::string>& faults = {}, const std::string& tak = kTak)
        : LinkedApp(kTak, tak, faults) {}
    std::vector<json> recorded(const std::string& endpoint) const {
        std::vector<json> out;
        for (auto& r : recordedRequests())
            if (r.value("endpoint", "") == endpoint) out.push_back(r);
        return out;
    }
};

}  // namespace

TEST(Comms, SixDownloadsOneAtATimeStoredWithoutAnAlert) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    std::vector<std::pair<int, int>> done;
    for (int kind : {GetData::PLUs, GetData::Orders, GetData::Suppliers, GetData::CaseSizes, GetData::NonPLU,
                     GetData::Sites}) {
        comms::Options o;
        o.jobType = kind;
        if (kind == GetData::PLUs) o.queryOptions = {{"requestedFields", Globals::pluFieldsList}};
        o.onComplete = [&done, kind](int status) { done.emplace_back(kind, status); };
        comms::GetDataFromFhw(o);
    }
    EXPECT_TRUE(comms::busy());
    EXPECT_EQ(comms::waiting(), 5u);
    EXPECT_TRUE(l.t.application().activity().active());
    ASSERT_TRUE(l.waitFor([&] { return done.size() == 6; }));
    EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{GetData::PLUs, 1}, {GetData::Orders, 1}, {GetData::Suppliers, 1},
                                                      {GetData::CaseSizes, 1}, {GetData::NonPLU, 1}, {GetData::Sites, 1}}));
    EXPECT_FALSE(comms::busy());
    EXPECT_FALSE(l.t.application().activity().active());
    EXPECT_EQ(Globals::nDialogsOnScreen, 0);  // no alert when everything succeeded
    for (const char* file : {"PLUs.json", "OrderList.json", "SupplierList.json", "CaseList.json", "NonPLU.json",
                             "SiteList.json"})
        EXPECT_TRUE(l.t.docExists(file)) << file;
    ASSERT_NE(g_tPLUs, nullptr);
    EXPECT_GT(g_tPLUs->size(), 30u);
    EXPECT_TRUE(Globals::data[GetData::Sites]->contains("sites"));

    // The sites request carries no site; the formats are asked for the head office; the rest for the setting.
    ASSERT_EQ(l.recorded("sites/sitesList").size(), 1u);
    EXPECT_FALSE(l.recorded("sites/sitesList")[0]["query"].contains("site"));
    EXPECT_EQ(l.recorded("products/nonPLU")[0]["query"]["site"], "0");
    EXPECT_EQ(l.recorded("stock/OrderList")[0]["query"]["site"], "3");
    const json headers = l.recorded("stock/CaseList")[0]["headers"];
    EXPECT_EQ(headers.value("ZEL-DEVICE-ID", ""), Globals::deviceID);
    EXPECT_EQ(headers.value("Accept", ""), "application/json");

    // The TAK reaches the back office but never the log.
    EXPECT_TRUE(test::TestApp::logContains("WARNING: https://" + l.sim.host() + "/stock/OrderList?TAK=&site=3"));
    for (const auto& line : Globals::PTDEBUGLOG) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
}

TEST(Comms, MessagesAreGatheredByTheRuleAndShownInOneAlert) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"A, A gives one line", {"stock/OrderList=status0:A", "stock/SupplierList=status0:A"}, {"A"}},
        {"A, B, A gives three",
         {"stock/OrderList=status0:A", "stock/SupplierList=status0:B", "stock/CaseList=status0:A"},
         {"A", "B", "A"}},
        {"a body that is not JSON", {"stock/OrderList=notjson"}, {"Unknown Error"}},
        {"a JSON 500 gives its msg", {"stock/OrderList=http:500:json:Server down"}, {"Server down"}},
        {"a JSON 500 with a charset is not read", {"stock/OrderList=http:500:json-charset:Not shown"}, {}},
        {"a 503 with a plain body is not read", {"stock/OrderList=http:503:plain:Not shown"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linked l(c.faults);
        ASSERT_TRUE(l.sim.ok());
        int finished = 0;
        std::vector<int> statuses;
        for (int kind : {GetData::Orders, GetData::Suppliers, GetData::CaseSizes}) {
            comms::Options o;
            o.jobType = kind;
            o.onComplete = [&](int s) { statuses.push_back(s), ++finished; };
            comms::GetDataFromFhw(o);
        }
        ASSERT_TRUE(l.waitFor([&] { return finished == 3; }));
        EXPECT_EQ(comms::messages(), c.messages);
        EXPECT_EQ(Globals::nDialogsOnScreen, c.messages.empty() ? 0 : 1);
        if (!c.messages.empty()) {
            std::string text;
            for (const auto& m : c.messages) text += m + "\n";
            EXPECT_TRUE(test::TestApp::logContains("ALERTED USER: ")) << text;
        }
        // A failed download leaves the kind's file as it was (here: never written).
        if (statuses[0] != 1) {
            EXPECT_FALSE(l.t.docExists("OrderList.json"));
        }
    }
}

TEST(Comms, AWrongTakIsRefusedAndItsMessageShown) {
    Linked l({}, "not-the-tak");
    ASSERT_TRUE(l.sim.ok());
    int status = 99;
    comms::Options o;
    o.jobType = GetData::Sites;
    o.onComplete = [&](int s) { status = s; };
    comms::GetDataFromFhw(o);
    ASSERT_TRUE(l.waitFor([&] { return status != 99; }));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(comms::messages().size(), 1u);
    EXPECT_FALSE(l.t.docExists("SiteList.json"));
}

TEST(Comms, SuspensionCancelsTheRequestAndResumptionSendsItAgainWithOneCompletion) {
    Linked l({"sites/sitesList#1=delay:3000"});
    ASSERT_TRUE(l.sim.ok());
    int completions = 0, status = 99;
    comms::Options o;
    o.jobType = GetData::Sites;
    o.onComplete = [&](int s) { ++completions, status = s; };
    comms::GetDataFromFhw(o);
    l.t.driver().sleep(300);
    l.t.driver().suspend();
    EXPECT_TRUE(test::TestApp::logContains("in the middle of talking to FHW!!!"));
    EXPECT_TRUE(comms::busy());
    l.t.driver().sleep(200);
    l.t.driver().resume();
    EXPECT_TRUE(test::TestApp::logContains("we were in the middle of talking to FHW!!!"));
    EXPECT_TRUE(test::TestApp::logContains("Restarting the current interrupted comms job"));
    ASSERT_TRUE(l.waitFor([&] { return completions > 0; }));
    l.t.driver().sleep(200);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(comms::busy());
}

TEST(Comms, AddressesAreBuiltSafely) {
    test::TestApp t;
    t.start();
    const std::string a = comms::buildAddress("stock/FindStock", "a&b=c", std::string("1 2"),
                                              json{{"requestedFields", "x,y"}, {"k&", "v#"}});
    EXPECT_EQ(a, "https://" + Globals::host + "/stock/FindStock?TAK=a%26b%3Dc&site=1%202&requestedFields=x%2Cy&k%26=v%23");
    EXPECT_EQ(comms::addressForLog(a), "https://" + Globals::host + "/stock/FindStock?TAK=&site=1%202&requestedFields=x%2Cy&k%26=v%23");
    comms::addMessage("A");
    comms::addMessage("A");
    comms::addMessage("B");
    comms::addMessage("A");
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{"A", "B", "A"}));
}

// A back office's msg is outside text: its line breaks and terminal escapes reach the log file escaped, on the
// line that logs it, so no false line with a time stamp of its own can appear.
TEST(Comms, ABackOfficeMessageCannotForgeLogLines) {
    const std::string forged = "12/23/26 04:26:40      forged line";
    Linked l({"stock/OrderList=status0:Orders offline\n" + forged + "\x1b[2J\x07"});
    ASSERT_TRUE(l.sim.ok());
    int finished = 0;
    comms::Options o;
    o.jobType = GetData::Orders;
    o.onComplete = [&](int) { ++finished; };
    comms::GetDataFromFhw(o);
    ASSERT_TRUE(l.waitFor([&] { return finished == 1; }));
    ASSERT_EQ(comms::messages(), std::vector<std::string>{"Orders offline\n" + forged + "\x1b[2J\x07"});
    logging::flushOnExit();
    const std::string file = l.t.readDoc("brindledebuglog.txt");
    EXPECT_NE(file.find("Orders offline\\n" + forged + "\\x1b[2J\\x07"), std::string::npos);
    EXPECT_EQ(file.find("\n" + forged), std::string::npos) << "a forged line in the log";
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find('\x07'), std::string::npos);
}

// A msg of 20 MB is cut to a line's length in the log and to a dialog's worth in the alert: it costs neither
// gigabytes of memory nor minutes of text layout.
TEST(Comms, AHugeBackOfficeMessageIsCutInTheLogAndTheAlert) {
    test::TempDir data;
    for (const auto& e : fs::directory_iterator(test::demoData())) fs::copy(e.path(), data.path() / e.path().filename());
    const std::string msg = "Sites offline " + std::string(20 << 20, 'z');
    {
        std::ofstream(data.path() / "SiteList.json", std::ios::trunc) << json{{"status", 0}, {"msg", msg}}.dump();
    }
    test::LinkedApp l(kTak, kTak, {}, json::object(), {}, data.path());
    ASSERT_TRUE(l.sim.ok());
    int finished = 0;
    comms::Options o;
    o.jobType = GetData::Sites;
    o.onComplete = [&](int) { ++finished; };
    comms::GetDataFromFhw(o);
    ASSERT_TRUE(l.waitFor([&] { return finished == 1; }, 60000));
    ASSERT_EQ(Globals::nDialogsOnScreen, 1);
    std::size_t longestShown = 0;
    bool cutShown = false;
    for (const auto& text : l.t.driver().visibleTexts()) {
        longestShown = std::max(longestShown, text.size());
        cutShown = cutShown || (text.rfind("Sites offline zzz", 0) == 0 && text.find(" bytes cut)") != std::string::npos);
    }
    EXPECT_TRUE(cutShown);
    EXPECT_LT(longestShown, 1100u);
    std::size_t longestLine = 0, linesWithIt = 0;
    for (const auto& line : Globals::PTDEBUGLOG) {
        longestLine = std::max(longestLine, line.size());
        linesWithIt += line.find("Sites offline zzz") != std::string::npos;
    }
    EXPECT_GT(linesWithIt, 0u);
    EXPECT_LT(longestLine, 4100u);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak resident memory in KiB";
}
