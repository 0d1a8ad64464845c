// The job upload against the back-office simulator over HTTPS on 127.0.0.1: the order of the uploads, files and
// entries removed once accepted, the failure budget across runs, a missing job file, a job saved while an upload
// waits, HTTP error bodies never shown, suspension and resumption, a second press, and the TAK kept out of the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/logBuffer.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogStackState.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Enums::JobTypes::Delivery;
using Enums::JobTypes::Order;
using Enums::JobTypes::StockTake;

namespace {

const std::string kTak = "TAK-41c2aa-in-upload-test";

struct Linked : test::LinkedApp {
    explicit Linked(const std::vector<std::string>& faults = {},
                    const std::vector<std::pair<std::string, std::string>>& docs = {})
        : LinkedApp(kTak, kTak, faults, json::object(), docs) {}
    template <class F>
    bool waitFor(F done, int limitMs = 20000) {
        return LinkedApp::waitFor(done, limitMs);
    }
    bool runUpload() {
        comms::SendStockData();
        return waitFor([] { return !comms::uploadRunning(); });
    }
    // The uploads the simulator has recorded, in the order they reached it.
    std::vector<json> uploads() const {
        std::vector<json> out;
        for (auto& r : recordedRequests())
            if (r.value("endpoint", "").rfind("stock/", 0) == 0) out.push_back(r);
        return out;
    }
    bool waitForUploads(std::size_t n) {
        return waitFor([&] { return uploads().size() >= n; });
    }
    // A saved job of the kind whose reference (or dNote) names it, its file name back.
    std::string save(int kind, const std::string& name) {
        json job = brLib::newJob();
        job["reference"] = name;
        job["dNote"] = name;
        job["stockItems"].push_back({{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}});
        const auto out = brLib::saveJob(job, kind);
        EXPECT_EQ(out.status, brLib::SaveStatus::Saved);
        return out.fileName;
    }
    static json& list(int kind) { return uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]]; }
};

std::string referenceOf(const json& recorded) {
    const json body = json::parse(recorded.value("body", ""), nullptr, false);
    return body.is_object() ? body.value("reference", "?") : "?";
}

std::size_t logCount(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : test::TestApp::bufferedLines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void expectNoTakInLog() {
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
    for (const auto& line : test::TestApp::bufferedLines()) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
}

}  // namespace

TEST(Upload, NewestFirstWithinEachKindAndAcceptedJobsRemoved) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const std::string a = l.save(StockTake, "A"), b = l.save(StockTake, "B"), c = l.save(StockTake, "C");
    settings::record.configOptions["site"] = 2;
    const std::string d = l.save(Delivery, "D");
    settings::record.configOptions["site"] = 3;
    const std::string o = l.save(Order, "O");
    const std::size_t writesBefore = logCount("writing upload queue to disk");

    comms::SendStockData();
    EXPECT_TRUE(comms::uploadRunning());
    EXPECT_TRUE(l.t.application().activity().active());
    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    ASSERT_TRUE(l.waitForUploads(5));

    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 5u);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& u : ups) seen.emplace_back(u["endpoint"], referenceOf(u));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"stock/StockTake", "C"},
                                                                      {"stock/StockTake", "B"},
                                                                      {"stock/StockTake", "A"},
                                                                      {"stock/Delivery", "D"},
                                                                      {"stock/Order", "O"}}));
    // Each body is the job file as it stood on disk; the site is the job's own, the headers the four.
    EXPECT_EQ(ups[0]["method"], "POST");
    EXPECT_EQ(ups[0]["query"]["site"], "3");
    EXPECT_EQ(ups[3]["query"]["site"], "2");
    EXPECT_EQ(ups[0]["headers"].value("ZEL-DEVICE-ID", ""), settings::record.deviceID);
    EXPECT_EQ(ups[0]["headers"].value("Content-Type", ""), "application/json");
    EXPECT_EQ(ups[0]["headers"].value("Accept", ""), "application/json");

    for (const auto& f : {a, b, c, d, o}) EXPECT_FALSE(l.t.docExists(f)) << f;
    for (int k : Enums::JobTypes::all) EXPECT_TRUE(Linked::list(k).empty()) << k;
    const json stored = json::parse(l.t.readDoc("uploadqueue.json"));
    for (int k : Enums::JobTypes::all) EXPECT_TRUE(stored[jobKinds::record.filePrefix[k]].empty()) << k;
    EXPECT_EQ(logCount("writing upload queue to disk") - writesBefore, 5u);
    EXPECT_EQ(comms::uploadFailures(), 0);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_FALSE(l.t.application().activity().active());
    expectNoTakInLog();
}

TEST(Upload, AnEmptyQueueSendsNothing) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const std::size_t writesBefore = logCount("writing upload queue to disk");
    ASSERT_TRUE(l.runUpload());
    EXPECT_EQ(logCount("writing upload queue to disk") - writesBefore, 5u);
    l.t.driver().sleep(100);
    EXPECT_TRUE(l.uploads().empty());
    EXPECT_FALSE(l.t.application().activity().active());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

TEST(Upload, TheFailureBudgetOutlivesTheRun) {
    Linked l({"stock/StockTake#6=status0:Refused", "stock/Delivery#1=status0:Refused"});
    ASSERT_TRUE(l.sim.ok());
    const std::string older = l.save(StockTake, "older"), newer = l.save(StockTake, "newer");
    const std::string d = l.save(Delivery, "D");
    const std::size_t maxedBefore = logCount("ERROR: max retries reached");

    // First run: five attempts on the newest stock take, then one on the delivery; nothing removed; the message
    // once in one alert.
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(6));
    auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ups[i]["endpoint"], "stock/StockTake");
        EXPECT_EQ(referenceOf(ups[i]), "newer");
    }
    EXPECT_EQ(ups[5]["endpoint"], "stock/Delivery");
    EXPECT_EQ(Linked::list(StockTake).size(), 2u);
    EXPECT_EQ(Linked::list(Delivery).size(), 1u);
    for (const auto& f : {older, newer, d}) EXPECT_TRUE(l.t.docExists(f)) << f;
    EXPECT_EQ(comms::messages(), std::vector<std::string>{"Refused"});
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_EQ(comms::uploadFailures(), 6);
    EXPECT_EQ(logCount("ERROR: max retries reached") - maxedBefore, 2u);

    // Second run: the counter is still over the budget, so each kind gets one attempt; the delivery is accepted
    // now, which restores the budget.
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(8));
    ups = l.uploads();
    ASSERT_EQ(ups.size(), 8u);
    EXPECT_EQ(ups[6]["endpoint"], "stock/StockTake");
    EXPECT_EQ(ups[7]["endpoint"], "stock/Delivery");
    EXPECT_EQ(Linked::list(StockTake).size(), 2u);
    EXPECT_TRUE(Linked::list(Delivery).empty());
    EXPECT_FALSE(l.t.docExists(d));
    EXPECT_EQ(comms::uploadFailures(), 0);

    // Third run: both stock takes go, newest first.
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(10));
    ups = l.uploads();
    ASSERT_EQ(ups.size(), 10u);
    EXPECT_EQ(referenceOf(ups[8]), "newer");
    EXPECT_EQ(referenceOf(ups[9]), "older");
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_FALSE(l.t.docExists(older));
    EXPECT_FALSE(l.t.docExists(newer));
    expectNoTakInLog();
}

TEST(Upload, AnEntryWhoseFileIsMissingIsDroppedWithoutARequest) {
    Linked l({"stock/StockTake#2=status0:Refused"});
    ASSERT_TRUE(l.sim.ok());
    const std::string kept = l.save(StockTake, "kept");
    const std::string gone = l.save(StockTake, "gone");
    fs::remove(l.t.docsPath() / gone);

    // Two refusals first, then the missing file as the newest: it is dropped and the counter goes back to 0.
    comms::SendStockData();
    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    ASSERT_TRUE(l.waitForUploads(1));
    l.t.driver().sleep(100);
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 3u);  // two refused and one accepted, all of "kept"
    for (const auto& u : ups) EXPECT_EQ(referenceOf(u), "kept");
    EXPECT_TRUE(test::TestApp::logContains("ERROR: failed to open the file for this job to check it exists!"));
    EXPECT_TRUE(test::TestApp::logContains("resuming the uploadthread to bin this job off"));
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_FALSE(l.t.docExists(kept));
    EXPECT_EQ(comms::uploadFailures(), 0);
}

TEST(Upload, AJobSavedWhileAnUploadWaitsIsNotLost) {
    Linked l({"stock/StockTake=delay:1500"});
    ASSERT_TRUE(l.sim.ok());
    const std::string first = l.save(StockTake, "first");
    comms::SendStockData();
    l.t.driver().sleep(200);
    ASSERT_TRUE(comms::uploadRunning());
    const std::string second = l.save(StockTake, "second");
    const json secondEntry = Linked::list(StockTake).back();

    // Once the first is accepted, only its own entry and file are gone; the second is queued and on its way.
    ASSERT_TRUE(l.waitFor([&] { return !l.t.docExists(first); }));
    ASSERT_EQ(Linked::list(StockTake).size(), 1u);
    EXPECT_EQ(Linked::list(StockTake)[0], secondEntry);
    EXPECT_TRUE(l.t.docExists(second));

    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    ASSERT_TRUE(l.waitForUploads(2));
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(referenceOf(ups[0]), "first");
    EXPECT_EQ(referenceOf(ups[1]), "second");
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_FALSE(l.t.docExists(second));
}

TEST(Upload, AnHttpErrorWithAJsonBodyIsNotShown) {
    Linked l({"stock/StockTake=http:503:json:Never shown"});
    ASSERT_TRUE(l.sim.ok());
    const std::string f = l.save(StockTake, "A");
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(5));
    EXPECT_EQ(l.uploads().size(), 5u);
    // The body's msg is never shown; that the job could not be sent is, once.
    EXPECT_EQ(comms::messages(), std::vector<std::string>{"The back office answered with HTTP status 503."});
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_EQ(Linked::list(StockTake).size(), 1u);
    EXPECT_TRUE(l.t.docExists(f));
    EXPECT_EQ(comms::uploadFailures(), 5);
    expectNoTakInLog();
}

TEST(Upload, AResumptionFailsTheWaitingAttemptAndItsLateAnswerIsIgnored) {
    // Every answer is slow, so the interrupted request's answer arrives while the repeated attempt still waits.
    Linked l({"stock/StockTake=delay:2000"});
    ASSERT_TRUE(l.sim.ok());
    const std::string older = l.save(StockTake, "older"), newer = l.save(StockTake, "newer");
    const std::string ignoredLine = "ignoring the result of an upload attempt already settled";
    const std::size_t ignoredBefore = logCount(ignoredLine);
    comms::SendStockData();
    l.t.driver().sleep(300);
    l.t.driver().suspend();
    EXPECT_TRUE(test::TestApp::logContains("upload thread was doing stuff!"));
    EXPECT_EQ(Linked::list(StockTake).size(), 2u);
    l.t.driver().resume();
    EXPECT_TRUE(test::TestApp::logContains("tell the upload thread that whatever it was doing failed"));
    EXPECT_EQ(comms::uploadFailures(), 1);
    EXPECT_EQ(Linked::list(StockTake).size(), 2u);

    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    // The late answer was set aside, and the run ended only on the answer to the last job it sent: the simulator
    // had recorded all three requests by then (it records before it answers).
    EXPECT_EQ(logCount(ignoredLine) - ignoredBefore, 1u);
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 3u);
    std::vector<std::string> refs;
    for (const auto& u : ups) refs.push_back(referenceOf(u));
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, (std::vector<std::string>{"newer", "newer", "older"}));
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_FALSE(l.t.docExists(older));
    EXPECT_FALSE(l.t.docExists(newer));
    EXPECT_EQ(comms::uploadFailures(), 0);
}

TEST(Upload, ASecondPressDuringARunIsIgnored) {
    Linked l({"stock/StockTake#1=delay:1000"});
    ASSERT_TRUE(l.sim.ok());
    l.save(StockTake, "A");
    const std::size_t ignoredBefore = logCount("an upload is already under way, ignoring this press");
    const std::size_t runsBefore = logCount("sending stock takes etc");
    comms::SendStockData();
    comms::SendStockData();
    EXPECT_EQ(logCount("an upload is already under way, ignoring this press") - ignoredBefore, 1u);
    EXPECT_EQ(logCount("sending stock takes etc") - runsBefore, 1u);
    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    ASSERT_TRUE(l.waitForUploads(1));
    l.t.driver().sleep(200);
    EXPECT_EQ(l.uploads().size(), 1u);
    EXPECT_TRUE(Linked::list(StockTake).empty());
}

TEST(Upload, OnlyAStatusThatIsTheNumberOneAcceptsAJob) {
    struct Case {
        const char* status;
        bool accepted;
    };
    const std::vector<Case> cases = {{"true", false},       {"1.5", false},   {"\"1\"", false},
                                     {"4294967297", false}, {"1e300", false}, {"1.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        comms::resetUpload();
        Linked l({std::string("stock/StockTake=status:") + c.status});
        ASSERT_TRUE(l.sim.ok());
        const std::string f = l.save(StockTake, "A");
        ASSERT_TRUE(l.runUpload());
        ASSERT_TRUE(l.waitForUploads(c.accepted ? 1 : 5));
        EXPECT_EQ(l.uploads().size(), c.accepted ? 1u : 5u);
        EXPECT_EQ(l.t.docExists(f), !c.accepted);
        EXPECT_EQ(Linked::list(StockTake).size(), c.accepted ? 0u : 1u);
        EXPECT_EQ(comms::messages(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{"Odd status"});
    }
}

TEST(Upload, AJobIsPostedOncePerAttemptWhenTheBackOfficeDropsTheConnection) {
    // The stock take's answer leaves a connection open; a delivery sent on it, read and then dropped, must not be
    // sent again behind the app's back: five attempts, five deliveries received.
    Linked l({"stock/Delivery=drop"});
    ASSERT_TRUE(l.sim.ok());
    const std::string st = l.save(StockTake, "ST");
    const std::string d = l.save(Delivery, "D");
    ASSERT_TRUE(l.runUpload());
    l.t.driver().sleep(200);
    std::size_t stockTakes = 0, deliveries = 0;
    for (const auto& u : l.uploads()) {
        if (u["endpoint"] == "stock/StockTake") ++stockTakes;
        if (u["endpoint"] == "stock/Delivery") ++deliveries;
    }
    EXPECT_EQ(stockTakes, 1u);
    EXPECT_EQ(deliveries, 5u);
    EXPECT_EQ(comms::uploadFailures(), 5);
    EXPECT_FALSE(l.t.docExists(st));
    EXPECT_TRUE(l.t.docExists(d));
    EXPECT_EQ(Linked::list(Delivery).size(), 1u);
    ASSERT_EQ(comms::messages().size(), 1u);  // the network's text, once
}

// An entry of the wrong kind (from a damaged or hand-edited queue) is never sent: its job stays queued and its file
// untouched, and the entries around it go as usual.
TEST(Upload, AnEntryOfTheWrongKindStaysQueuedUntouched) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const std::string good = l.save(StockTake, "good");
    const std::string bad = l.save(StockTake, "bad");
    const std::string badFile = l.t.readDoc(bad);
    Linked::list(StockTake)[1]["site"] = json{{"n", 3}};
    const json badEntry = Linked::list(StockTake)[1];
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(1));
    l.t.driver().sleep(100);
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(referenceOf(ups[0]), "good");
    for (const auto& u : ups) EXPECT_EQ(u.dump().find("table: "), std::string::npos) << u.dump();
    EXPECT_FALSE(l.t.docExists(good));
    ASSERT_EQ(Linked::list(StockTake).size(), 1u);
    EXPECT_EQ(Linked::list(StockTake)[0], badEntry);
    EXPECT_EQ(l.t.readDoc(bad), badFile);
    EXPECT_TRUE(test::TestApp::logContains(
        "upload queue: entry 2 of ST cannot be sent (site is not text or a number); it stays queued"));
    EXPECT_EQ(comms::uploadFailures(), 0);
}

// A queue file written by a writer that puts every number with a fraction part: its entry is the same job, so the
// start-up does not queue the file again and the upload sends it once and removes it.
TEST(Upload, ATimeStampWrittenWithAFractionPartNamesItsJob) {
    const std::string job = R"({"reference": "float", "dateTime": 1798000009, "stockItems": [{"plu": 5, "cases": 0,)"
                            R"( "items": 2, "total": 2}], "orderID": -1, "dNote": "", "invoice": "", "supplierID": 0,)"
                            R"( "suppRef": ""})";
    // The job file is written after the queue file, so the start-up looks whether the queue names it.
    Linked l({}, {{"uploadqueue.json", R"({"ST": [{"timestamp": 1798000009.0, "reference": "float", "site": 3}],)"
                                       R"( "PC": [], "DL": [], "OR": [], "WA": []})"},
                  {"ST1798000009.json", job}});
    ASSERT_TRUE(l.sim.ok());
    EXPECT_EQ(Linked::list(StockTake).size(), 1u);
    EXPECT_FALSE(test::TestApp::logContains("upload queue: recovered"));
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(1));
    l.t.driver().sleep(100);
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0]["body"], job);
    EXPECT_FALSE(l.t.docExists("ST1798000009.json"));
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_TRUE(json::parse(l.t.readDoc("uploadqueue.json"))["ST"].empty());
    EXPECT_FALSE(test::TestApp::logContains("cannot be sent"));
}

// Once the queue cannot be stored the upload stops: the accepted job is gone (file and entry), the next kind's job
// is not sent, and nothing is queued twice once the queue can be stored again.
TEST(Upload, AQueueThatCannotBeStoredStopsTheUploadWithoutLosingOrDoublingAJob) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const std::string sent = l.save(StockTake, "sent");
    const std::string waiting = l.save(Delivery, "waiting");
    fs::remove(l.t.docsPath() / "uploadqueue.json");
    fs::create_directories(l.t.docsPath() / "uploadqueue.json" / "in-the-way");
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(1));
    l.t.driver().sleep(200);
    const auto ups = l.uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(referenceOf(ups[0]), "sent");
    EXPECT_FALSE(l.t.docExists(sent));
    EXPECT_TRUE(Linked::list(StockTake).empty());
    ASSERT_EQ(Linked::list(Delivery).size(), 1u);
    EXPECT_TRUE(l.t.docExists(waiting));
    EXPECT_TRUE(test::TestApp::logContains("ERROR: the upload queue could not be stored; the upload stops"));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);

    fs::remove_all(l.t.docsPath() / "uploadqueue.json");
    ASSERT_TRUE(settings::storeData().ok());
    const json stored = json::parse(l.t.readDoc("uploadqueue.json"));
    EXPECT_TRUE(stored["ST"].empty());
    ASSERT_EQ(stored["DL"].size(), 1u);
    EXPECT_EQ(brLib::jobFileNameForEntry(Delivery, stored["DL"][0]), waiting);
}

// A queued job whose file has gone is dropped with its entry and logged as dropped, never as a job that was accepted
// and left behind; the job queued before it goes as usual.
TEST(Upload, AMissingJobFileIsLoggedAsDroppedOnly) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const std::string kept = l.save(StockTake, "kept");
    const std::string gone = l.save(StockTake, "gone");
    fs::remove(l.t.docsPath() / gone);
    const std::size_t droppedBefore = logCount("resuming the uploadthread to bin this job off");
    const std::size_t unremovedBefore = logCount("could not be removed");
    ASSERT_TRUE(l.runUpload());
    ASSERT_TRUE(l.waitForUploads(1));
    ASSERT_EQ(l.uploads().size(), 1u);
    EXPECT_EQ(referenceOf(l.uploads()[0]), "kept");
    EXPECT_EQ(logCount("resuming the uploadthread to bin this job off") - droppedBefore, 1u);
    EXPECT_EQ(logCount("could not be removed") - unremovedBefore, 0u);
    EXPECT_TRUE(Linked::list(StockTake).empty());
    EXPECT_FALSE(l.t.docExists(kept));
    EXPECT_TRUE(comms::messages().empty());
}

// The alert at the end tells what is still failed: an attempt that failed and was then recovered by the retry leaves
// nothing in it, while a job that stays queued still has its message shown.
TEST(Upload, AFailureTheRetryRecoveredIsNotReported) {
    struct Case {
        std::vector<std::string> faults;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {{"stock/StockTake#1=http:503"}, {}},
        {{"stock/StockTake#2=status0:Refused"}, {}},
        {{"stock/StockTake#1=drop"}, {}},
        {{"stock/StockTake#1=http:503", "stock/Delivery=status0:Refused"}, {"Refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.front());
        comms::resetUpload();
        Linked l(c.faults);
        ASSERT_TRUE(l.sim.ok());
        const std::string st = l.save(StockTake, "ST");
        const bool deliveryRefused = c.faults.size() > 1;
        if (deliveryRefused) l.save(Delivery, "D");
        ASSERT_TRUE(l.runUpload());
        EXPECT_FALSE(l.t.docExists(st));
        EXPECT_TRUE(Linked::list(StockTake).empty());
        EXPECT_EQ(Linked::list(Delivery).size(), deliveryRefused ? 1u : 0u);
        EXPECT_EQ(comms::messages(), c.shown);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, c.shown.empty() ? 0 : 1);
    }
}
