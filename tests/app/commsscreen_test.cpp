// The communications screen against the back-office simulator over HTTPS on 127.0.0.1: "Get data" from the main
// menu stores the six reference files and rebuilds the product and supplier indexes, failures end in one alert,
// and device authorisation reports added, already enabled and refused.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/language.h"
#include "modules/core/logBuffer.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/Image.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "scenes/settings/communications.h"
#include "support/DumpQuery.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace Enums;

namespace {

// Both arguments that Linked hands to LinkedApp are this one value. Two tests later search the
// whole debug log for it and require that no line contains it, so it has to be a text that could
// not turn up in a log line by chance.
const std::string kTak = "TAK-31c4a2-in-commsscreen-test";

using test::demoData;

// The app pointed at the simulator, started on its main menu.
struct Linked : test::LinkedApp {
    // Each fault is written as an endpoint, an equals sign and a behaviour, for example
    // "stock/OrderList=status0:Orders refused" or "auth/enable_device=drop"; "*" stands for every
    // endpoint. With no list given, the simulator answers normally.
    explicit Linked(const std::vector<std::string>& faults = {}) : LinkedApp(kTak, kTak, faults) {}
    std::vector<json> recorded() const { return recordedRequests(); }
    // Keeps the order in which the requests were recorded, so comparing the result with kSix
    // checks the sequence as well as the set. A request recorded without an endpoint becomes an
    // empty string and still counts, which makes such a comparison fail rather than skip it.
    std::vector<std::string> endpoints() const {
        std::vector<std::string> out;
        for (const auto& r : recorded()) out.push_back(r.value("endpoint", ""));
        return out;
    }
    // An ASSERT that fails in here returns from this helper and not from the test that called it.
    // The test is marked as failed but carries on, so later failures in the same test may just
    // follow from this one.
    void openCommunications() {
        ASSERT_TRUE(t.driver().tapText("Communications"));
        ASSERT_EQ(t.application().scenes().currentName(), "communications");
    }
    // The queue being empty is not enough, as the activity indicator must have gone too. Job
    // uploads have a flag of their own, which is why the tests that press "Send data" ask
    // comms::uploadRunning() as well.
    bool idle() { return !comms::busy() && !t.application().activity().active(); }
};

// The newest product of the demo data: its barcode and record number.
std::pair<std::string, json> demoProduct() {
    // The barcode and record number are read from the demo data at run time, so the tests hold no
    // copy that could go out of date. The list must have at least one product, because back() on
    // an empty array is undefined.
    std::ifstream in(demoData() / "PLUs.json");
    const json doc = json::parse(in);
    const json& last = doc["products"].back();
    // Both values are copied out before the parsed document is destroyed. The record number stays
    // a json value, so the later comparison with the indexed product also covers its type.
    return {last["randomcode"].get<std::string>(), last["plu"]};
}

// The order is part of what is tested: these are the requests one press of "Get data" makes, first
// to last. The index matters too, as requests[0], [4] and [5] are later taken to be the products,
// the non-PLU list and the sites.
const std::vector<std::string> kSix{"products/PLUList2", "stock/OrderList", "stock/SupplierList",
                                    "stock/CaseList",    "products/nonPLU", "sites/sitesList"};

// Takes the last match when the label occurs more than once. The result is null both when nothing
// shows the label and when the last match is not a Button, so callers check it before use; the
// pointer is borrowed from the stage.
platform::widgets::Button* buttonOf(test::TestApp& t, const std::string& label) {
    auto found = t.application().stage().findText(label);
    return found.empty() ? nullptr : dynamic_cast<platform::widgets::Button*>(found.back());
}

// The images a button shows, by the file each was made from; a file that could not be read is marked "(unread)".
std::vector<std::string> iconsOn(platform::widgets::Button& button) {
    std::vector<std::string> icons;
    // Direct children alone are looked at, so an image nested deeper would not be listed. An icon
    // whose file could not be read comes out as "send_data.png (unread)", which differs from the
    // expected name and so fails the comparison.
    for (const auto& child : button.children())
        if (auto* image = dynamic_cast<platform::display::Image*>(child.get()))
            icons.push_back(std::filesystem::path(image->file()).filename().string() +
                            (image->loaded() ? "" : " (unread)"));
    return icons;
}

}  // namespace

TEST(CommsScreen, TwoButtonsInTheirSlotsAndBackReturnsToTheMainMenu) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    const double h = theme::record.requestedButtonHeight;
    const char* labels[] = {"Get data", "Send data"};
    // Slots count from 1 because the position formula does, while the label array counts from 0.
    for (int slot = 1; slot <= 2; ++slot) {
        SCOPED_TRACE(labels[slot - 1]);
        auto* b = buttonOf(l.t, labels[slot - 1]);
        ASSERT_NE(b, nullptr);
        // Slot 1 starts at y0 + 2 and slot 2 at y0 + (h + 2) + 4, that is y0 + h + 6. The first
        // button ends at y0 + 2 + h, so a gap of 4 lies between the two.
        EXPECT_DOUBLE_EQ(b->contentBounds().y, theme::record.visibleArea.y0 + (h + 2) * (slot - 1) + 2 * slot);
        EXPECT_DOUBLE_EQ(b->contentBounds().height, h);
        // Send data has an icon of its own, not the communications icon of the main menu.
        EXPECT_EQ(iconsOn(*b), slot == 2 ? std::vector<std::string>{"send_data.png"} : std::vector<std::string>{});
    }
    l.t.driver().keyName("back");
    EXPECT_EQ(l.t.application().scenes().currentName(), "mainMenu");
    EXPECT_TRUE(screenChain::record.sceneChain.empty());
}

// The state before the press is checked first, since finding the product and the suppliers
// afterwards proves nothing unless they were unknown to begin with.
TEST(CommsScreen, GetDataStoresAllSixAndADemoProductResolves) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    const auto [barcode, plu] = demoProduct();
    EXPECT_FALSE(brLib::findPLU(barcode) && brLib::findPLU(barcode)->thisPLU);  // nothing known before
    EXPECT_EQ(g_tSupplierByID.size(), 0u);

    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    // These two lines look at the queue straight after the tap, before anything has run the loop
    // to completion: one of the six downloads has been taken off the queue, which leaves five
    // waiting.
    EXPECT_TRUE(comms::busy());
    EXPECT_EQ(comms::waiting(), 5u);
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));

    EXPECT_EQ(l.endpoints(), kSix);
    const auto requests = l.recorded();
    EXPECT_EQ(requests[0]["query"].value("requestedFields", ""), constants::pluFieldsList);
    // Query values are recorded as text, so the site is compared with "0" and not with a number.
    // The sites request, checked next, carries no site parameter.
    EXPECT_EQ(requests[4]["query"].value("site", ""), "0");
    EXPECT_FALSE(requests[5]["query"].contains("site"));
    for (const char* file :
         {"PLUs.json", "OrderList.json", "SupplierList.json", "CaseList.json", "NonPLU.json", "SiteList.json"})
        EXPECT_TRUE(l.t.docExists(file)) << file;
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_TRUE(comms::messages().empty());

    // The indexes were rebuilt from the new data.
    const auto found = brLib::findPLU(barcode);
    // An ASSERT rather than an EXPECT, because the next line dereferences both the result and its
    // product.
    ASSERT_TRUE(found && found->thisPLU) << barcode;
    EXPECT_EQ((*found->thisPLU)["plu"], plu);
    std::ifstream in(demoData() / "SupplierList.json");
    const json suppliers = json::parse(in);
    // With an empty demo list the two size checks below would compare 0 with 0 and pass without
    // any index having been built.
    ASSERT_FALSE(suppliers["supplierList"].empty());
    EXPECT_EQ(g_tSupplierByID.size(), suppliers["supplierList"].size());
    // Both indexes must be as long as the list. If two suppliers shared an ID or a reference and
    // one entry replaced the other, that index would come out shorter.
    EXPECT_EQ(g_tSupplierByReference.size(), suppliers["supplierList"].size());
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
}

// The sites download rebuilds the site index as it completes: back on the main menu the site button names the site
// at once, and the site picker marks it; a site stored as its text (as a fresh documents folder stores it) is that
// site and stays stored as text.
TEST(CommsScreen, GetDataNamesTheSiteOnTheMainMenuAndThePickerMarksIt) {
    for (const json& stored : {json(3), json("3")}) {
        SCOPED_TRACE(stored.dump());
        // Built from LinkedApp directly, because Linked has no parameter for start-up settings.
        test::LinkedApp l(kTak, kTak, {}, json{{"showSiteSelection", true}, {"site", stored}});
        ASSERT_TRUE(l.sim.ok());
        auto& d = l.t.driver();
        // No site list has been downloaded yet, so the button can show just the number. The same
        // button is looked for by the site's name once the download is done.
        EXPECT_TRUE(d.hasText("Site: 3"));
        ASSERT_TRUE(d.tapText("Communications"));
        ASSERT_TRUE(d.tapText("Get data"));
        ASSERT_TRUE(l.waitFor([&] { return !comms::busy() && !l.t.application().activity().active(); }));
        // Every download succeeded: what came is confirmed, once.
        const std::string received = scenes::receivedConfirmation();
        // rfind with a start position of 0 can match only at the beginning, so this is a test for
        // a prefix.
        EXPECT_EQ(received.rfind("Received ", 0), 0u) << received;
        EXPECT_NE(received.find(" sites."), std::string::npos) << received;
        EXPECT_TRUE(d.hasText(received));
        EXPECT_EQ(d.logCount("confirmation: " + received), 1u);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        d.keyName("back");
        ASSERT_EQ(l.t.application().scenes().currentName(), "mainMenu");
        EXPECT_TRUE(d.hasText("Site: Station Road"));
        ASSERT_TRUE(d.tapText("Site: Station Road"));
        d.wait(50);
        const auto marks = l.t.application().stage().findText("\u2713");
        ASSERT_EQ(marks.size(), 1u);
        const auto rows = l.t.application().stage().findText("Station Road");
        ASSERT_FALSE(rows.empty());
        // The tick and the name may differ in height, so their vertical centres are compared,
        // within one unit, instead of their top edges.
        EXPECT_NEAR(marks[0]->contentBounds().y + marks[0]->contentBounds().height / 2,
                    rows.back()->contentBounds().y + rows.back()->contentBounds().height / 2, 1.0)
            << "the tick is on the current site's row";
        // A json 3 and a json "3" are not equal, so this fails if the download or the picker
        // rewrote the stored setting in the other type.
        EXPECT_EQ(settings::record.configOptions["site"], stored);
    }
}

// The note after Get data covers no button of what is in front: an alert that opens, a text prompt's keyboard; on
// the main menu, all buttons, it hides no more than the edge of a label.
TEST(CommsScreen, TheNoteAfterGetDataCoversNoButtonOfWhatIsInFront) {
    const auto bounds = [](const json& n) {
        const json& b = n["bounds"];
        return std::array<double, 4>{b["x"].get<double>(), b["y"].get<double>(), b["width"].get<double>(),
                                     b["height"].get<double>()};
    };
    // The comparisons are strict, so boxes that merely share an edge do not meet. For {0, 0, 10,
    // 10} and {10, 0, 5, 5} the second test, 10 < 0 + 10, is false.
    const auto meet = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
    };
    for (const std::string front : {"alert", "text prompt", "main menu"}) {
        SCOPED_TRACE(front);
        Linked l;
        ASSERT_TRUE(l.sim.ok());
        auto& d = l.t.driver();
        l.openCommunications();
        ASSERT_TRUE(d.tapText("Get data"));
        ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
        ASSERT_TRUE(d.hasText(scenes::receivedConfirmation()));
        // The node type to look for in the dumped tree depends on what is in front: buttons of an
        // alert, keys of a prompt's keyboard, or the labels of the main menu.
        std::string type = "dialogButton";
        if (front == "alert") {
            lib::AlertOptions alert;
            alert.msg = "The back office did not answer in time.";
            lib::showAlert(alert);
        } else if (front == "text prompt") {
            ASSERT_NE(dlgs::GetText(dlgs::GetTextOptions{}), nullptr);
            type = "key";
        } else {
            d.keyName("back");
            ASSERT_EQ(l.t.application().scenes().currentName(), "mainMenu");
            type = "text";
        }
        // Going back to the main menu changes the scene and needs time to settle, or labels would
        // be measured on the move. The dialogs get a single millisecond.
        d.wait(front == "main menu" ? 300 : 1);  // the screens' change is over
        const json tree = platform::display::dumpTree(l.t.application().stage());
        const auto notes = test::find(tree, [](const json& n) { return n.value("id", "") == "toast"; });
        ASSERT_EQ(notes.size(), 1u);
        std::vector<json> covered;
        for (const auto& layer : tree["children"]) {
            if (layer.value("id", "") == "top") continue;
            for (const auto& n : test::ofType(layer, type)) {
                auto b = bounds(n);
                // A label 20 high at y 100 is narrowed to 105 to 115, so the note may overlap its
                // top or bottom quarter without being counted.
                if (type == "text") b = {b[0], b[1] + b[3] / 4, b[2], b[3] / 2};  // the middle of a label
                if (n.value("visible", false) && meet(bounds(notes[0]), b)) covered.push_back(n);
            }
        }
        EXPECT_TRUE(covered.empty()) << notes[0]["bounds"].dump() << " covers " << json(covered).dump();
        // Guards against an empty pass: if no node of this type were in the tree, nothing could be
        // covered and the check above would hold for the wrong reason.
        EXPECT_FALSE(test::ofType(front == "main menu" ? tree : test::dialogLayer(l.t), type).empty());
    }
}

// Send data that went through says how many jobs were sent; a failed run says nothing of the kind.
TEST(CommsScreen, SendDataConfirmsHowManyJobsWereSent) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    // Nothing else in this test queues jobs, so the number in "Sent 3 jobs." comes from these
    // three saves. Their times and references differ to keep them apart.
    for (int i = 0; i < 3; ++i) {
        json job = brLib::newJob();
        job["dateTime"] = 1798000000 + i;
        job["reference"] = "aisle " + std::to_string(i);
        job["stockItems"].push_back({{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}});
        ASSERT_EQ(brLib::saveJob(job, JobTypes::StockTake).status, brLib::SaveStatus::Saved);
    }
    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Send data"));
    ASSERT_TRUE(l.waitFor([&] { return !comms::uploadRunning(); }));
    EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 0u);
    EXPECT_TRUE(l.t.driver().hasText("Sent 3 jobs."));
    EXPECT_EQ(l.t.driver().logCount("confirmation: Sent 3 jobs."), 1u);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    // The status says so with the note, not at its next refresh.
    std::string status = "(no status)";
    // The placeholder survives if no visible text has the prefix, so a failure prints "(no
    // status)" instead of an empty string.
    for (const auto& text : l.t.driver().visibleTexts())
        if (text.rfind("Jobs waiting to be sent: ", 0) == 0) status = text;
    // The line feed belongs to the prefix: it ends the number, so that a count which merely starts
    // with the same digit cannot match.
    EXPECT_EQ(status.rfind("Jobs waiting to be sent: 0\n", 0), 0u) << status;
}

TEST(CommsScreen, FailuresEndInOneAlertAndLeaveTheDataAlone) {
    // Two of the three refusals carry the same text on purpose. The user should read "Orders
    // refused" once, so three failures give two messages, in the order in which the texts first
    // came.
    Linked l({"stock/OrderList=status0:Orders refused", "stock/CaseList=status0:Orders refused",
              "sites/sitesList=status0:Sites refused"});
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    // A refusal does not stop the run: the remaining downloads are still requested, and those that
    // succeed are stored.
    EXPECT_EQ(l.endpoints(), kSix);
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{"Orders refused", "Sites refused"}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_TRUE(test::TestApp::logContains("ALERTED USER: "));
    EXPECT_FALSE(l.t.docExists("OrderList.json"));
    EXPECT_FALSE(l.t.docExists("CaseList.json"));
    EXPECT_FALSE(l.t.docExists("SiteList.json"));
    EXPECT_TRUE(l.t.docExists("PLUs.json"));
    EXPECT_TRUE(l.t.docExists("SupplierList.json"));
    EXPECT_FALSE(l.t.driver().logContains("confirmation: ")) << "a run with failures confirms nothing";
}

TEST(CommsScreen, AuthDeviceAddsThenFindsTheDeviceAlreadyEnabled) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    // The quotes and the backslash would break a body put together by plain joining of strings.
    // Further down the recorded body is parsed and must give back exactly this name.
    const std::string name = "Back \"store\" scanner\\2";
    std::vector<int> statuses;
    // Both requests are handed over without waiting for the first to finish. The queue keeps their
    // order, so the statuses arrive as 1, added, and then 2, already enabled.
    for (int i = 0; i < 2; ++i) {
        comms::Options o;
        o.httpMethod = "POST";
        o.body = comms::authDeviceBody(name);
        o.onComplete = [&](int s) { statuses.push_back(s); };
        comms::AuthDevice(o);
    }
    ASSERT_TRUE(l.waitFor([&] { return statuses.size() == 2 && l.idle(); }));
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_TRUE(test::TestApp::logContains("device added to the list"));
    EXPECT_TRUE(test::TestApp::logContains("device already authed"));

    const auto requests = l.recorded();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.value("endpoint", ""), "auth/enable_device");
        EXPECT_FALSE(r["query"].contains("site"));
        EXPECT_EQ(r["headers"].value("ZEL-DEVICE-ID", ""), settings::record.deviceID);
        // With a null callback and exceptions turned off, a malformed body gives a discarded value
        // instead of throwing. The ASSERT below then fails and prints the raw body.
        const json body = json::parse(r.value("body", ""), nullptr, false);
        ASSERT_TRUE(body.is_object()) << r.value("body", "");
        EXPECT_EQ(body, (json{{"DeviceName", name}}));
    }
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find(kTak), std::string::npos) << line;
}

TEST(CommsScreen, ARefusedAuthorisationWaitsForGetDataAndSharesItsAlert) {
    Linked l({"stock/SupplierList=status0:Suppliers refused", "auth/enable_device=status0:Device refused"});
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    // 99 marks a completion that has not run; the statuses these tests expect are -1, 0, 1 and 2.
    int status = 99;
    comms::Options o;
    o.httpMethod = "POST";
    o.body = comms::authDeviceBody("Till 1");
    o.onComplete = [&](int s) { status = s; };
    comms::AuthDevice(o);
    // Five downloads are still waiting behind the one in progress, and the authorisation joins the
    // end of the same queue as the sixth.
    EXPECT_EQ(comms::waiting(), 6u);
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    EXPECT_EQ(status, 0);
    auto expected = kSix;
    expected.push_back("auth/enable_device");
    EXPECT_EQ(l.endpoints(), expected);
    // The texts of a download and of the authorisation are gathered in one list, and the alert
    // comes once the shared queue is done, so one dialog covers both.
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{"Suppliers refused", "Device refused"}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

TEST(CommsScreen, ARefusalWithAnEmptyMsgStillSaysSomething) {
    // {"status":0,"msg":""}: the alert must not come up with no text in it.
    Linked l({"products/PLUList2=status0:", "stock/OrderList=status0: "});
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    // One refusal has an empty text and the other a single blank. Both are replaced by the same
    // language text, and since equal texts are listed once, one message remains.
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{language::get(66)}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

TEST(CommsScreen, AnAuthorisationWithoutAnAnswerGivesMinusOne) {
    Linked l({"auth/enable_device=drop"});
    ASSERT_TRUE(l.sim.ok());
    int status = 99;
    comms::Options o;
    o.httpMethod = "POST";
    o.body = comms::authDeviceBody("Till 1");
    o.onComplete = [&](int s) { status = s; };
    comms::AuthDevice(o);
    // Waiting for the marker to change as well as for the queue makes sure the completion has run
    // before its status is checked.
    ASSERT_TRUE(l.waitFor([&] { return status != 99 && l.idle(); }));
    // -1 means that no answer came, which sets it apart from 0, an answer that refused the device.
    EXPECT_EQ(status, -1);
    ASSERT_EQ(comms::messages().size(), 1u);  // the network layer's own text
    EXPECT_FALSE(comms::messages()[0].empty());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
}

TEST(CommsScreen, SendDataWithNothingQueuedWritesTheQueueAndSendsNothing) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    // The file must be absent beforehand, or finding it after the press would not show that the
    // press wrote it.
    ASSERT_FALSE(l.t.docExists("uploadqueue.json"));
    ASSERT_TRUE(l.t.driver().tapText("Send data"));
    ASSERT_TRUE(l.waitFor([&] { return !comms::uploadRunning() && l.idle(); }));
    EXPECT_TRUE(l.t.docExists("uploadqueue.json"));
    EXPECT_TRUE(l.recorded().empty());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

TEST(CommsScreen, AnswersNestedTooDeeplyEndInTheAlertAndNothingIsLost) {
    // Every endpoint answers 100,000 '[': products (read by the product table), the other lists, Add Device and
    // the uploads all come through it; the downloads and Add Device end in the queue's one alert, the upload
    // keeps its job.
    Linked l({"*=nested:100000"});
    ASSERT_TRUE(l.sim.ok());
    json job = brLib::newJob();
    job["reference"] = "kept";
    job["stockItems"].push_back({{"plu", 5}, {"cases", 0}, {"items", 2}, {"total", 2}});
    // The result is kept because its file name is used at the end to show that the job is still on
    // disk after the failed upload.
    const auto saved = brLib::saveJob(job, JobTypes::StockTake);
    ASSERT_EQ(saved.status, brLib::SaveStatus::Saved);

    l.openCommunications();
    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    int authStatus = 99;
    comms::Options o;
    o.httpMethod = "POST";
    o.body = comms::authDeviceBody("Till 1");
    o.onComplete = [&](int s) { authStatus = s; };
    comms::AuthDevice(o);
    ASSERT_TRUE(l.waitFor([&] { return l.idle() && authStatus != 99; }));
    // An answer that cannot be parsed is reported to the completion like no answer at all, not as
    // a refusal.
    EXPECT_EQ(authStatus, -1);
    auto expected = kSix;
    expected.push_back("auth/enable_device");
    EXPECT_EQ(l.endpoints(), expected);
    // Seven requests fail with the same text, so the list holds it once.
    EXPECT_EQ(comms::messages(), std::vector<std::string>{"Unknown Error"});
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    for (const char* file :
         {"PLUs.json", "OrderList.json", "SupplierList.json", "CaseList.json", "NonPLU.json", "SiteList.json"})
        EXPECT_FALSE(l.t.docExists(file)) << file;

    // The alert has to be closed first, as its overlay swallows touches meant for the buttons
    // beneath.
    ASSERT_TRUE(l.t.driver().tapText("OK"));
    ASSERT_TRUE(l.t.driver().tapText("Send data"));
    ASSERT_TRUE(l.waitFor([&] { return !comms::uploadRunning() && l.idle(); }));
    // The record still holds the seven requests of the first run, so the total is 7 + 5 = 12.
    EXPECT_EQ(l.recorded().size(), expected.size() + 5);  // five attempts on the one job
    EXPECT_TRUE(l.t.docExists(saved.fileName));
    EXPECT_EQ(uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[JobTypes::StockTake]].size(), 1u);
}

// The quiet status under the buttons: what waits to be sent and when data arrived, following each run.
TEST(CommsScreen, TheStatusShowsWaitingJobsAndWhenDataArrivedAndFollowsEachRun) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    l.openCommunications();
    // Reads the screen afresh on each call, so the same lambda serves before and after every run.
    auto status = [&] {
        for (const auto& text : l.t.driver().visibleTexts())
            if (text.rfind("Jobs waiting to be sent: ", 0) == 0) return text;
        return std::string("(no status)");
    };
    EXPECT_EQ(status(), "Jobs waiting to be sent: 0\nData last received: never");

    // Send data with nothing queued says so, quietly: no dialog.
    ASSERT_TRUE(l.t.driver().tapText("Send data"));
    ASSERT_TRUE(l.waitFor([&] { return l.idle() && !comms::uploadRunning(); }));
    EXPECT_NE(status().find("Nothing to send: no job is waiting"), std::string::npos) << status();

    ASSERT_TRUE(l.t.driver().tapText("Get data"));
    ASSERT_TRUE(l.waitFor([&] {
        // The wait is inside the condition because the status text changes at a refresh: the queue
        // can be idle while the old "never" is still showing.
        l.t.driver().wait(500);
        return l.idle() && status().find("never") == std::string::npos;
    })) << status();
    EXPECT_NE(status().find("Data last received: "), std::string::npos);
    EXPECT_EQ(status().find("Nothing to send"), std::string::npos) << "the note belongs to the press it followed";

    // A job queued while the screen is in front shows at the next refresh.
    uploadQueue::record.tPendingUploads["ST"].push_back(json{{"timestamp", 1}});
    // The entry went straight into the queue's record, past saveJob, so the screen has to pick it
    // up by itself; this wait is long enough for one refresh.
    l.t.driver().wait(500);
    EXPECT_EQ(status().rfind("Jobs waiting to be sent: 1\n", 0), 0u) << status();
}
