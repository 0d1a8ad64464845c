// The request queue against the back-office simulator over HTTPS on 127.0.0.1: downloads stored, one request in
// flight with the rest waiting, the messages gathered into one alert, suspension and resumption, and the TAK kept
// out of the log; what a hostile back office can send (odd statuses, a dropped connection, oversized, dripping
// and deeply nested answers) and what no back office at all gives.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include <chrono>
#include <cstring>
#include <fstream>

#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogStackState.h"
#include "platform/os/HttpClient.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Services.h"
#include "support/LinkedApp.h"
#include "support/PeakMemory.h"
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
    for (int kind :
         {GetData::PLUs, GetData::Orders, GetData::Suppliers, GetData::CaseSizes, GetData::NonPLU, GetData::Sites}) {
        comms::Options o;
        o.jobType = kind;
        if (kind == GetData::PLUs) o.queryOptions = {{"requestedFields", constants::pluFieldsList}};
        o.onComplete = [&done, kind](int status) { done.emplace_back(kind, status); };
        comms::GetDataFromFhw(o);
    }
    EXPECT_TRUE(comms::busy());
    EXPECT_EQ(comms::waiting(), 5u);
    EXPECT_TRUE(l.t.application().activity().active());
    ASSERT_TRUE(l.waitFor([&] { return done.size() == 6; }));
    EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{GetData::PLUs, 1},
                                                      {GetData::Orders, 1},
                                                      {GetData::Suppliers, 1},
                                                      {GetData::CaseSizes, 1},
                                                      {GetData::NonPLU, 1},
                                                      {GetData::Sites, 1}}));
    EXPECT_FALSE(comms::busy());
    EXPECT_FALSE(l.t.application().activity().active());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);  // no alert when everything succeeded
    for (const char* file :
         {"PLUs.json", "OrderList.json", "SupplierList.json", "CaseList.json", "NonPLU.json", "SiteList.json"})
        EXPECT_TRUE(l.t.docExists(file)) << file;
    ASSERT_NE(g_tPLUs, nullptr);
    EXPECT_GT(g_tPLUs->size(), 30u);
    EXPECT_TRUE(referenceData::record.data[GetData::Sites]->contains("sites"));

    // The sites request carries no site; the formats are asked for the head office; the rest for the setting.
    ASSERT_EQ(l.recorded("sites/sitesList").size(), 1u);
    EXPECT_FALSE(l.recorded("sites/sitesList")[0]["query"].contains("site"));
    EXPECT_EQ(l.recorded("products/nonPLU")[0]["query"]["site"], "0");
    EXPECT_EQ(l.recorded("stock/OrderList")[0]["query"]["site"], "3");
    const json headers = l.recorded("stock/CaseList")[0]["headers"];
    EXPECT_EQ(headers.value("ZEL-DEVICE-ID", ""), settings::record.deviceID);
    EXPECT_EQ(headers.value("Accept", ""), "application/json");

    // The TAK reaches the back office but never the log.
    EXPECT_TRUE(test::TestApp::logContains("WARNING: https://" + l.sim.host() + "/stock/OrderList?TAK=&site=3"));
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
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
        // Bodies that are not read still say that the request failed: a quiet failure would read as success.
        {"a JSON 500 with a charset is not read",
         {"stock/OrderList=http:500:json-charset:Not shown"},
         {"The back office answered with HTTP status 500."}},
        {"a 503 with a plain body is not read",
         {"stock/OrderList=http:503:plain:Not shown"},
         {"The back office answered with HTTP status 503."}},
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
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, c.messages.empty() ? 0 : 1);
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
    EXPECT_EQ(a, "https://" + settings::record.host +
                     "/stock/FindStock?TAK=a%26b%3Dc&site=1%202&requestedFields=x%2Cy&k%26=v%23");
    EXPECT_EQ(comms::addressForLog(a),
              "https://" + settings::record.host + "/stock/FindStock?TAK=&site=1%202&requestedFields=x%2Cy&k%26=v%23");
    comms::addMessage("A");
    comms::addMessage("A");
    comms::addMessage("B");
    comms::addMessage("A");
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{"A", "B", "A"}));
}

namespace {

// One request of the kind through the queue (-1 for Add Device), its outcome status back; 99 when it never came.
int requestOnce(Linked& l, int kind) {
    int status = 99;
    comms::Options o;
    o.onComplete = [&](int s) { status = s; };
    if (kind < 0) {
        o.httpMethod = "POST";
        o.body = comms::authDeviceBody("Till 1");
        comms::AuthDevice(o);
    } else {
        o.jobType = kind;
        if (kind == GetData::FindStock) {
            o.httpMethod = "POST";
            o.body = json{{"plu", 5}}.dump();
        }
        comms::GetDataFromFhw(o);
    }
    l.waitFor([&] { return status != 99 && !comms::busy(); });
    return status;
}

constexpr int kAddDevice = -1;

}  // namespace

TEST(Comms, OnlyAStatusThatIsTheNumberOneIsSuccess) {
    struct Case {
        int kind;
        const char* endpoint;
        const char* status;  // as the back office writes it
        int outcome;
    };
    // 1.0 is the number 1 written another way; a boolean, a text, a fraction or a number beyond int is no status.
    const std::vector<Case> cases = {
        {GetData::Orders, "stock/OrderList", "true", -1},
        {GetData::Orders, "stock/OrderList", "1.5", -1},
        {GetData::Orders, "stock/OrderList", "\"1\"", -1},
        {GetData::Orders, "stock/OrderList", "4294967297", -1},
        {GetData::Orders, "stock/OrderList", "-4294967295", -1},
        {GetData::Orders, "stock/OrderList", "1e300", -1},
        {GetData::Orders, "stock/OrderList", "2", 2},
        {GetData::Orders, "stock/OrderList", "1.0", 1},
        {GetData::FindStock, "stock/FindStock", "true", -1},
        {GetData::PLUs, "products/PLUList2", "true", -1},
        {GetData::PLUs, "products/PLUList2", "4294967297", -1},
        {kAddDevice, "auth/enable_device", "true", -1},
        {kAddDevice, "auth/enable_device", "2.5", -1},
        {kAddDevice, "auth/enable_device", "2.0", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " status " + c.status);
        Linked l({std::string(c.endpoint) + "=status:" + c.status});
        ASSERT_TRUE(l.sim.ok());
        EXPECT_EQ(requestOnce(l, c.kind), c.outcome);
        if (c.kind > 0 && c.outcome != 1) {
            EXPECT_FALSE(l.t.docExists(referenceData::record.dataFileName[c.kind]));
            EXPECT_FALSE(referenceData::record.data[c.kind].has_value() &&
                         referenceData::record.data[c.kind]->contains("msg"));
        }
        if (c.outcome == 1) {
            EXPECT_TRUE(l.t.docExists(referenceData::record.dataFileName[c.kind]));
            EXPECT_TRUE(comms::messages().empty());
        } else if (!(c.kind == kAddDevice && c.outcome == 2)) {
            EXPECT_EQ(comms::messages(), std::vector<std::string>{"Odd status"});
            EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        }
    }
}

TEST(Comms, ANetworkFailureIsListedOnceWithoutItsTiming) {
    // A port that was just in use and is closed now: every request is refused.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    test::TestApp t("127.0.0.1:" + std::to_string(port));
    t.writeDoc("configOptions.json", json{{"TAK", kTak}, {"site", 3}}.dump());
    t.driver();
    ASSERT_TRUE(t.driver().tapText("Communications"));
    ASSERT_TRUE(t.driver().tapText("Get data"));
    comms::Options o;
    o.httpMethod = "POST";
    o.body = comms::authDeviceBody("Till 1");
    int status = 99;
    o.onComplete = [&](int s) { status = s; };
    comms::AuthDevice(o);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((comms::busy() || status == 99) && std::chrono::steady_clock::now() < until) t.driver().sleep(10);
    EXPECT_EQ(status, -1);
    ASSERT_EQ(comms::messages().size(), 1u) << json(comms::messages()).dump();
    const std::string& text = comms::messages()[0];
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find(" ms"), std::string::npos) << text;
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

// With no back office in the build settings (no file, or one without a host) nothing is sent, Get data and Send
// data alike, so the keys go nowhere: the one alert says so and where the build settings are looked for, and the
// queued job stays queued.
TEST(Comms, WithoutABackOfficeNothingIsSent) {
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "build settings without a host" : "no build settings");
        test::TestApp t;
        const fs::path file = t.root() / "elsewhere" / "build-settings.json";
        if (withFile) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << json{
                {"apiKey", test::kTestApiKey},
                {"logPassword", test::kTestLogPassword},
                {"supportMailbox",
                 test::kTestMailbox}}.dump();
        }
        t.options.buildSettings = file.string();
        t.writeDoc("configOptions.json", json{{"TAK", kTak}, {"site", 3}}.dump());
        auto& d = t.driver();
        json job = brLib::newJob();
        job["reference"] = "aisle 4";
        job["stockItems"].push_back({{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}});
        ASSERT_EQ(brLib::saveJob(job, JobTypes::StockTake).status, brLib::SaveStatus::Saved);
        ASSERT_TRUE(d.tapText("Communications"));
        for (const char* button : {"Get data", "Send data"}) {
            SCOPED_TRACE(button);
            ASSERT_TRUE(d.tapText(button));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while ((comms::busy() || comms::uploadRunning()) && std::chrono::steady_clock::now() < until) d.sleep(10);
            ASSERT_EQ(comms::messages().size(), 1u) << json(comms::messages()).dump();
            const std::string& text = comms::messages()[0];
            EXPECT_EQ(text.rfind("No back office is configured, so nothing was sent", 0), 0u) << text;
            EXPECT_NE(text.find(file.string()), std::string::npos) << text;
            EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
            ASSERT_TRUE(d.tapText("OK"));
        }
        EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 1u);
        EXPECT_FALSE(test::TestApp::logContains("Could not resolve host"));
    }
}

TEST(Comms, ANetworkFailureSeenBeforeIsNotAddedAgain) {
    // A stalled answer, a refusal, a stalled answer: the network's text once, the refusal once.
    Linked l({"stock/OrderList=drip:1000", "stock/SupplierList=status0:Suppliers refused", "stock/CaseList=drip:1000"});
    ASSERT_TRUE(l.sim.ok());
    platform::services().http->setLowSpeedLimit(10, 1);
    std::vector<int> statuses;
    for (int kind : {GetData::Orders, GetData::Suppliers, GetData::CaseSizes}) {
        comms::Options o;
        o.jobType = kind;
        o.onComplete = [&](int s) { statuses.push_back(s); };
        comms::GetDataFromFhw(o);
    }
    ASSERT_TRUE(l.waitFor([&] { return statuses.size() == 3 && !comms::busy(); }));
    EXPECT_EQ(statuses, (std::vector<int>{-1, 0, -1}));
    ASSERT_EQ(comms::messages().size(), 2u) << json(comms::messages()).dump();
    EXPECT_NE(comms::messages()[0].find("too slow"), std::string::npos) << comms::messages()[0];
    EXPECT_EQ(comms::messages()[1], "Suppliers refused");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

TEST(Comms, AnOversizedAnswerIsCutOrRefusedAndTheQueueGoesOn) {
    // 20 MB of msg: taken, but shown cut to 300 characters. 40 MB: more than a reference list may be, refused
    // as it arrives; the request after it is answered as usual.
    Linked l({"stock/OrderList=huge:20000000", "stock/SupplierList=huge:40000000"});
    ASSERT_TRUE(l.sim.ok());
    std::vector<int> statuses;
    for (int kind : {GetData::Orders, GetData::Suppliers, GetData::CaseSizes}) {
        comms::Options o;
        o.jobType = kind;
        o.onComplete = [&](int s) { statuses.push_back(s); };
        comms::GetDataFromFhw(o);
    }
    ASSERT_TRUE(l.waitFor([&] { return statuses.size() == 3 && !comms::busy(); }, 60000));
    EXPECT_EQ(statuses, (std::vector<int>{0, -1, 1}));
    ASSERT_EQ(comms::messages().size(), 2u);
    const std::string& cut = comms::messages()[0];
    EXPECT_EQ(cut, std::string(299, 'x') + "\xe2\x80\xa6");
    EXPECT_EQ(comms::messages()[1], "the answer is larger than 33554432 bytes");
    EXPECT_FALSE(l.t.docExists("OrderList.json"));
    EXPECT_FALSE(l.t.docExists("SupplierList.json"));
    EXPECT_TRUE(l.t.docExists("CaseList.json"));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

// An answer is read for its status and messages without being decoded, and reads as decoding it would: the same
// status and error, the same message (cut only past 64 KB, where a message is shown cut anyway), and refused
// whenever decoding refuses it, also for a fault deep inside a long text, where only the check sees it.
TEST(Comms, AnAnswerReadWithoutDecodingItReadsAsItsDecodedRecord) {
    const std::string x(100000, 'x');
    auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"long msg", R"({"status": 0, "msg": ")" + x + R"("})"},
        {"long msg of escapes and surrogate pairs",
         R"({"status": 0, "msg": ")" + repeat("\\u00e9\\ud83d\\ude00\\n\\\"", 8000) + R"(", "error": "e"})"},
        {"long msg of two-byte characters after one byte",
         R"({"msg": "y)" + repeat("\xc3\xa9", 60000) + R"(", "status": 2})"},
        {"long msg, a bad UTF-8 byte far in", R"({"status": 0, "msg": ")" + x + "\xc3(" + x + R"("})"},
        {"long msg, an overlong UTF-8 form far in", R"({"status": 0, "msg": ")" + x + "\xe0\x80\x80" + R"("})"},
        {"long msg, a lone high surrogate far in", R"({"status": 0, "msg": ")" + x + R"(\ud83dx"})"},
        {"long msg, a lone low surrogate far in", R"({"status": 0, "msg": ")" + x + R"(\ude00"})"},
        {"long msg, a bad escape far in", R"({"status": 0, "msg": ")" + x + R"(\q"})"},
        {"long msg, a control character far in", R"({"status": 0, "msg": ")" + x + "\t" + R"("})"},
        {"long msg, never closed", R"({"status": 0, "msg": ")" + x},
        {"long key", R"({")" + x + R"(": 5, "status": 1})"},
        {"long text deeper down", R"({"status": 0, "rows": [")" + x + R"("], "msg": "m"})"},
        {"a later status wins", R"({"status": 0, "status": 1})"},
        {"a msg that is a record", R"({"status": 0, "msg": {"a": 1}})"},
        {"a msg that is a number", R"({"status": 0, "msg": 12.5, "error": true})"},
        {"status only deeper down", R"({"a": {"status": 1}})"},
        {"a list", R"([{"status": 1}])"},
        {"text after the record", R"({"status": 1} x)"},
        {"a byte order mark",
         "\xef\xbb\xbf"
         R"({"status": 1})"},
        {"a status beyond any number", R"({"status": 1e999})"},
        {"status 1.0", R"({"status": 1.0, "msg": "done"})"},
        {"nested too deeply", R"({"status": 0, "a": )" + std::string(100, '[') + std::string(100, ']') + "}"},
        {"a NUL byte", std::string(R"({"status": 0, "msg": "a)") + '\0' + R"("})"},
        {"not JSON", "<html>busy</html>"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const auto decoded = LoadSave::decode(body);
        const comms::Reply expected = decoded ? comms::readReply(*decoded) : comms::Reply{};
        const comms::Reply read = comms::scanReply(body);
        EXPECT_EQ(read.decoded, expected.decoded);
        EXPECT_EQ(read.status, expected.status);
        EXPECT_EQ(read.statusFalse, expected.statusFalse);
        EXPECT_EQ(read.error, expected.error);
        ASSERT_EQ(read.msg.has_value(), expected.msg.has_value());
        if (read.msg) {
            EXPECT_EQ(expected.msg->compare(0, read.msg->size(), *read.msg), 0) << "not the start of the message";
            // Cut, it still has more characters than a message is shown with.
            EXPECT_TRUE(*read.msg == *expected.msg || read.msg->size() > 4 * comms::kMaxMessageChars);
        }
        std::optional<json> answer;
        comms::decodeReply(body, &answer);
        EXPECT_EQ(answer.has_value(), expected.decoded && (expected.success() || body.size() <= 4096));
    }
}

// A failure answer with a message of tens of megabytes (under the kind's limit) costs, from its first byte to its
// message in the list, less than twice its size in memory: it is read for its status and a cut message, never
// decoded into a record or copied whole.
TEST(Comms, AHugeFailureAnswerCostsLessThanTwiceItsSize) {
    struct Case {
        int kind;
        const char* endpoint;
        long long bytes;
    } const cases[] = {
        {GetData::Orders, "stock/OrderList", 30000000},
        {GetData::PLUs, "products/PLUList2", 64000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Linked l({std::string(c.endpoint) + "=huge:" + std::to_string(c.bytes)});
        ASSERT_TRUE(l.sim.ok());
        int status = 99;
        const test::PeakMemory peak;
        comms::Options o;
        o.jobType = c.kind;
        o.onComplete = [&](int s) { status = s; };
        comms::GetDataFromFhw(o);
        ASSERT_TRUE(l.waitFor([&] { return status != 99 && !comms::busy(); }, 60000));
        EXPECT_LT(peak.extra(), 2 * c.bytes) << "bytes more at the peak than before the request";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(comms::messages(), std::vector<std::string>{std::string(299, 'x') + "\xe2\x80\xa6"});
        EXPECT_FALSE(l.t.docExists(referenceData::record.dataFileName[c.kind]));
    }
}

TEST(Comms, ADrippingBackOfficeFailsAtTheLowSpeedLimitAndTheQueueGoesOn) {
    Linked l({"sites/sitesList=drip:1000"});
    ASSERT_TRUE(l.sim.ok());
    // The limit the app runs with gives a stalled answer 20 seconds; the test gives it 2.
    platform::services().http->setLowSpeedLimit(10, 2);
    std::vector<int> statuses;
    for (int kind : {GetData::Sites, GetData::Orders}) {
        comms::Options o;
        o.jobType = kind;
        o.onComplete = [&](int s) { statuses.push_back(s); };
        comms::GetDataFromFhw(o);
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(l.waitFor([&] { return statuses.size() == 2 && !comms::busy(); }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(statuses, (std::vector<int>{-1, 1}));
    ASSERT_EQ(comms::messages().size(), 1u);
    EXPECT_NE(comms::messages()[0].find("too slow"), std::string::npos) << comms::messages()[0];
    EXPECT_FALSE(l.t.docExists("SiteList.json"));
    EXPECT_TRUE(l.t.docExists("OrderList.json"));
}

// A download whose file cannot be written is a failure with a message, not status 1: the data in memory stays as
// it was, so what the app uses and what it would load at the next start never part.
TEST(Comms, ADownloadThatCannotBeSavedFailsAndKeepsTheLastGoodData) {
    const std::string oldSites = R"({"status": 1, "sites": [{"site_number": 7, "site_name": "Old"}]})";
    const std::string oldProducts = R"({"status": 1, "products": [{"plu": 9, "randomcode": "5000000000009"}]})";
    test::LinkedApp l(kTak, kTak, {}, json::object(), {{"SiteList.json", oldSites}, {"PLUs.json", oldProducts}});
    ASSERT_TRUE(l.sim.ok());
    const json sitesBefore = *referenceData::record.data[GetData::Sites];
    ASSERT_NE(g_tPLUs, nullptr);
    const auto productsBefore = g_tPLUs;
    for (const char* file : {"SiteList.json", "PLUs.json"}) {
        fs::remove(l.t.docsPath() / file);
        fs::create_directories(l.t.docsPath() / file / "in-the-way");
    }
    std::map<int, int> status;
    for (int kind : {GetData::Sites, GetData::PLUs}) {
        comms::Options o;
        o.jobType = kind;
        o.onComplete = [&status, kind](int s) { status[kind] = s; };
        comms::GetDataFromFhw(o);
    }
    ASSERT_TRUE(l.waitFor([&] { return status.size() == 2 && !comms::busy(); }));
    EXPECT_EQ(status[GetData::Sites], -1);
    EXPECT_EQ(status[GetData::PLUs], -1);
    EXPECT_EQ(*referenceData::record.data[GetData::Sites], sitesBefore);
    EXPECT_EQ(g_tPLUs, productsBefore);
    ASSERT_EQ(comms::messages().size(), 2u);
    EXPECT_EQ(comms::messages()[0].rfind("SiteList.json could not be saved: ", 0), 0u) << comms::messages()[0];
    EXPECT_EQ(comms::messages()[1].rfind("PLUs.json could not be saved: ", 0), 0u) << comms::messages()[1];
    EXPECT_TRUE(test::TestApp::logContains("ERROR: cannot write SiteList.json"));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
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
    for (const auto& e : fs::directory_iterator(test::demoData()))
        fs::copy(e.path(), data.path() / e.path().filename());
    const std::string msg = "Sites offline " + std::string(20 << 20, 'z');
    { std::ofstream(data.path() / "SiteList.json", std::ios::trunc) << json{{"status", 0}, {"msg", msg}}.dump(); }
    test::LinkedApp l(kTak, kTak, {}, json::object(), {}, data.path());
    ASSERT_TRUE(l.sim.ok());
    int finished = 0;
    comms::Options o;
    o.jobType = GetData::Sites;
    o.onComplete = [&](int) { ++finished; };
    comms::GetDataFromFhw(o);
    ASSERT_TRUE(l.waitFor([&] { return finished == 1; }, 60000));
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    std::size_t longestShown = 0;
    bool cutShown = false;
    for (std::string text : l.t.driver().visibleTexts()) {
        longestShown = std::max(longestShown, text.size());
        while (!text.empty() && text.back() == '\n') text.pop_back();  // the alert ends each message with a line feed
        // The queue cuts a message to 300 characters ending in an ellipsis; the alert cuts whatever reaches it.
        const bool cut = text.find(" bytes cut)") != std::string::npos ||
                         (text.size() >= 3 && text.compare(text.size() - 3, 3, "\u2026") == 0);
        cutShown = cutShown || (text.rfind("Sites offline zzz", 0) == 0 && cut);
    }
    EXPECT_TRUE(cutShown);
    EXPECT_LT(longestShown, 1100u);
    std::size_t longestLine = 0, linesWithIt = 0;
    for (const auto& line : logBuffer::record.PTDEBUGLOG) {
        longestLine = std::max(longestLine, line.size());
        linesWithIt += line.find("Sites offline zzz") != std::string::npos;
    }
    EXPECT_GT(linesWithIt, 0u);
    EXPECT_LT(longestLine, 4100u);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak resident memory in KiB";
}

namespace {

// A port of 127.0.0.1 on which nothing listens.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The text of the alert in front, by the message block's text; empty when none shows.
std::string alertMessage(test::TestApp& t) {
    for (const auto& text : t.driver().visibleTexts())
        if (text.find("back office") != std::string::npos) return text;
    return {};
}

}  // namespace

// A network failure is said in plain words with what it means for the user's data; the log keeps curl's words.
TEST(Comms, ANetworkFailureIsSaidInPlainWordsWithItsConsequence) {
    test::TestApp t("127.0.0.1:" + std::to_string(closedPort()));
    t.writeDoc("configOptions.json", json{{"TAK", kTak}, {"site", 3}}.dump());
    auto& d = t.driver();
    for (int i = 0; i < 5; ++i) {
        json job = brLib::newJob();
        job["dateTime"] = 1798000000 + i;
        job["reference"] = "aisle " + std::to_string(i);
        job["stockItems"].push_back({{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}});
        ASSERT_EQ(brLib::saveJob(job, JobTypes::StockTake).status, brLib::SaveStatus::Saved);
    }
    ASSERT_TRUE(d.tapText("Communications"));
    const struct {
        const char* button;
        std::string shown;
    } cases[] = {
        {"Send data",
         "Could not reach the back office (connection refused). 5 jobs are kept and will be sent next time.\n"},
        {"Get data", "Could not reach the back office (connection refused). The data already on the device is kept.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        logBuffer::record.PTDEBUGLOG.clear();
        ASSERT_TRUE(d.tapText(c.button));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while ((comms::busy() || comms::uploadRunning()) && std::chrono::steady_clock::now() < until) d.sleep(10);
        EXPECT_EQ(alertMessage(t), c.shown);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        ASSERT_EQ(comms::messages().size(), 1u) << json(comms::messages()).dump();
        EXPECT_EQ(comms::messages()[0].rfind("Failed to connect to 127.0.0.1", 0), 0u) << comms::messages()[0];
        EXPECT_TRUE(d.logContains(comms::messages()[0])) << "the log keeps curl's words";
        d.key(13);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    }
    EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 5u);
}

TEST(Comms, EachKindOfNetworkFailureHasItsPlainWords) {
    using platform::HttpFailure;
    const struct {
        HttpFailure failure;
        const char* error;
        std::optional<std::string> plain;
    } cases[] = {
        {HttpFailure::ConnectionRefused, "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server",
         "Could not reach the back office (connection refused)."},
        {HttpFailure::CouldNotConnect, "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server",
         "Could not reach the back office (no connection)."},
        {HttpFailure::CouldNotConnect, "Failed to connect to 10.0.0.1 port 443: No route to host",
         "Could not reach the back office (no route to it)."},
        {HttpFailure::UnknownHost, "Could not resolve host: backoffice.test",
         "Could not reach the back office (its address is not known)."},
        {HttpFailure::TimedOut, "Operation too slow. Less than 10 bytes/sec transferred the last 20 seconds",
         "The back office did not answer in time."},
        {HttpFailure::Certificate, "SSL certificate problem: self-signed certificate",
         "Could not reach the back office safely (the certificate could not be verified)."},
        {HttpFailure::Dropped, "Empty reply from server",
         "The connection to the back office was lost before it answered."},
        {HttpFailure::TooLarge, "the answer is larger than 33554432 bytes",
         "The back office's answer was larger than the device accepts."},
        {HttpFailure::Other, "something else", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(comms::networkFailureText(c.failure, c.error), c.plain);
    }
}

namespace {

// The simulator's demo data with a products list of a few megabytes: several of the windows a products answer is
// parsed in as it arrives.
fs::path largeCatalogue(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(test::demoData()))
        fs::copy_file(e.path(), folder / e.path().filename());
    json products = json::array();
    for (int i = 0; i < 20000; ++i) {
        const std::string code = std::to_string(5000000000000LL + i);
        products.push_back({{"plu", 100000 + i},
                            {"randomcode", code},
                            {"name", "Product number " + std::to_string(i) + " of the large catalogue"},
                            {"price1l1", 1.25 + i % 100},
                            {"casesize", 1 + i % 24},
                            {"supplier1", 11},
                            {"supplier1UnitCost", 0.5},
                            {"supplier1CaseCost", 6.0},
                            {"outercode", "1" + code},
                            {"department", "grocery"}});
    }
    std::ofstream(folder / "PLUs.json") << json{{"status", 1}, {"msg", ""}, {"products", products}}.dump(1);
    return folder;
}

std::vector<std::string> temporaryFiles(const fs::path& docs) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(docs))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().filename());
    return out;
}

}  // namespace

// The products answer is written to a temporary file and parsed as it arrives. A success gives the file and the
// table the answer gives parsed whole; an answer that stops half way, that is no products document or that says
// status 0 leaves the file and the table as they were, with the messages of a download read whole, and no
// temporary file behind. A request suspended half way starts its answer afresh when it is sent again.
TEST(Comms, TheProductsAnswerIsStoredAsItArrivesAndOnlyASuccessReplacesTheFileAndTheTable) {
    test::TempDir work;
    const fs::path data = largeCatalogue(work.path() / "data");
    const std::string oldProducts = R"({"status": 1, "products": [{"plu": 9, "randomcode": "5000000000009"}]})";
    struct Case {
        const char* fault;
        bool suspendHalfWay;
        int status;
        std::vector<std::string> messages;  // "transfer closed": curl's message, which begins so
    };
    const std::vector<Case> cases = {
        {"", false, 1, {}},
        {"products/PLUList2=cut:1500000", false, -1, {"transfer closed"}},
        {"products/PLUList2#1=stall:1500000", true, 1, {}},
        {"products/PLUList2=status0:The catalogue is closed", false, 0, {"The catalogue is closed"}},
        {"products/PLUList2=notjson", false, -1, {"Unknown Error"}},
        {"products/PLUList2=nested:100", false, -1, {"Unknown Error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<std::string> faults;
        if (*c.fault) faults.push_back(c.fault);
        test::LinkedApp l(kTak, kTak, faults, json::object(), {{"PLUs.json", oldProducts}}, data);
        ASSERT_TRUE(l.sim.ok());
        const auto productsBefore = g_tPLUs;
        ASSERT_NE(productsBefore, nullptr);
        int status = 99;
        comms::Options o;
        o.jobType = GetData::PLUs;
        o.onComplete = [&](int s) { status = s; };
        comms::GetDataFromFhw(o);
        if (c.suspendHalfWay) {
            // What has come so far is in the temporary file, not in memory.
            ASSERT_TRUE(l.waitFor([&] {
                const auto tmp = temporaryFiles(l.t.docsPath());
                return tmp.size() == 1 && fs::file_size(l.t.docsPath() / tmp[0]) >= (1u << 20);
            }));
            l.t.driver().suspend();
            EXPECT_TRUE(temporaryFiles(l.t.docsPath()).empty());
            l.t.driver().resume();
        }
        ASSERT_TRUE(l.waitFor([&] { return status != 99 && !comms::busy(); }));
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(temporaryFiles(l.t.docsPath()).empty());
        if (c.messages.size() == 1 && c.messages[0] == "transfer closed") {
            ASSERT_EQ(comms::messages().size(), 1u);
            EXPECT_EQ(comms::messages()[0].rfind("transfer closed", 0), 0u) << comms::messages()[0];
        } else {
            EXPECT_EQ(comms::messages(), c.messages);
        }
        if (c.status != 1) {
            EXPECT_EQ(l.t.readDoc("PLUs.json"), oldProducts);
            EXPECT_EQ(g_tPLUs, productsBefore);
            continue;
        }
        // The same answer fetched whole: the file holds it as it came, and the table is what it parses to.
        platform::HttpRequest whole;
        const bool headOffice = referenceData::record.onlyInHeadOffice[GetData::PLUs];
        whole.url = comms::buildAddress(referenceData::record.getDataMethods[GetData::PLUs], kTak,
                                        std::string(headOffice ? "0" : "3"));
        whole.headers = comms::standardHeaders();
        whole.maxBodyBytes = 0;
        std::optional<platform::HttpResponse> answer;
        whole.onComplete = [&](const platform::HttpResponse& r) { answer = r; };
        platform::services().http->send(std::move(whole));
        ASSERT_TRUE(l.waitFor([&] { return answer.has_value(); }));
        ASSERT_EQ(answer->status, 200);
        ASSERT_GT(answer->body.size(), 3u << 20);
        EXPECT_EQ(l.t.readDoc("PLUs.json"), answer->body);
        const auto expected = brLib::ProductTable::parse(answer->body);
        ASSERT_TRUE(expected.table);
        ASSERT_NE(g_tPLUs, nullptr);
        ASSERT_EQ(g_tPLUs->size(), 20000u);
        ASSERT_EQ(g_tPLUs->size(), expected.table->size());
        for (std::size_t p = 1; p <= expected.table->size(); p += 997)
            EXPECT_EQ(g_tPLUs->record(p), expected.table->record(p)) << "product " << p;
        EXPECT_EQ(g_tPLUs->record(expected.table->size()), expected.table->record(expected.table->size()));
        EXPECT_EQ(*referenceData::record.data[GetData::PLUs], expected.document);
        // The log shows the answer's first bytes and its size, as for an answer held whole.
        EXPECT_TRUE(test::TestApp::logContains("... (" + std::to_string(answer->body.size()) + " bytes)"));
    }
}
