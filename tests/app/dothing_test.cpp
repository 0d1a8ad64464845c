// The capture screen through the real start-up, headless on 320 x 480 on the manual clock: codes typed as a
// keyboard-wedge scanner types them, counts through the prompts, the zero-count rule, the header of each kind with
// its prompts and pickers, the line limit, and what Done and Back write into the job file and the upload queue.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "support/DumpQuery.h"
#include "support/LinkedApp.h"
#include "support/Program.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;  // Back

std::string withCheckDigit(const std::string& body) {
    int sum = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const int d = body[body.size() - 1 - i] - '0';
        sum += (i % 2 == 0) ? d * 3 : d;
    }
    return body + std::to_string((10 - sum % 10) % 10);
}

const std::string kA = withCheckDigit("501234500001");
const std::string kB = withCheckDigit("501234500002");
const std::string kC = withCheckDigit("501234500003");  // no casesize
const std::string kCOuter = withCheckDigit("1501234500003");
const std::string kWeighed = withCheckDigit("212345001250");  // the format below: weight 1.25 of product W

// A (plu 1, case size 12), B (plu 2, supplier 7 in slot 3), C (plu 3, no case size, an outer code) and W (plu 4,
// sold by weight). Suppliers 7 and 9; one order.
json products() {
    return json{{"status", 1},
                {"products",
                 {{{"plu", 1},
                   {"randomcode", kA},
                   {"name", "Apples"},
                   {"casesize", 3},
                   {"supplier1", 9},
                   {"supplier1CaseCost", 10},
                   {"supplier1UnitCost", 1}},
                  {{"plu", 2},
                   {"randomcode", kB},
                   {"name", "Bread"},
                   {"casesize", 1},
                   {"supplier1", 9},
                   {"supplier1CaseCost", 20},
                   {"supplier1UnitCost", 2},
                   {"supplier2", 0},
                   {"supplier3", 7},
                   {"supplier3CaseCost", 4.5},
                   {"supplier3UnitCost", 0.75}},
                  {{"plu", 3}, {"randomcode", kC}, {"name", "Cheese"}, {"outercode", kCOuter}},
                  {{"plu", 4}, {"randomcode", "2123450000000"}, {"name", "Walnuts loose"}}}}};
}

void writeReference(test::TestApp& t) {
    t.writeDoc("PLUs.json", products().dump());
    t.writeDoc("CaseList.json", R"({"status": 1, "caseList": [{"size": 1}, {"size": 6}, {"size": 12}]})");
    t.writeDoc("NonPLU.json", R"({"status": 1, "nonPLU": [{"format": "XXXXXXXPPPPPD", "flag": 1, "dp": 3}]})");
    t.writeDoc("SupplierList.json",
               R"({"status": 1, "supplierList": [{"ref": "NORTH", "name": "North Farms", "id": 7},)"
               R"( {"ref": "WEST", "name": "West Bakery", "id": 9}]})");
    t.writeDoc("OrderList.json", R"({"status": 1, "postedOrders": [{"orderid": 55, "notes": "north"}]})");
}

platform::widgets::Button* findButton(platform::display::Group& group, const std::string& id) {
    for (const auto& c : group.children()) {
        if (auto* b = dynamic_cast<platform::widgets::Button*>(c.get()); b && b->id() == id) return b;
        if (auto* g = dynamic_cast<platform::display::Group*>(c.get()))
            if (auto* b = findButton(*g, id)) return b;
    }
    return nullptr;
}

struct Capture {
    test::TestApp t;

    explicit Capture(const json& settings = json::object(), bool reference = true,
                     const std::vector<std::pair<std::string, std::string>>& docs = {}) {
        if (reference) writeReference(t);
        for (const auto& [name, text] : docs) t.writeDoc(name, text);
        t.writeDoc("configOptions.json", settings.dump());
        t.start();
    }
    app::Driver& d() { return t.driver(); }
    platform::widgets::Button* button(const std::string& id) {
        return findButton(t.application().stage().sceneLayer(), id);
    }
    std::string label(const std::string& id) {
        auto* b = button(id);
        return b ? b->label() : "(no " + id + ")";
    }
    void tapButton(const std::string& id) {
        auto* b = button(id);
        ASSERT_NE(b, nullptr) << id;
        const auto box = b->contentBounds();
        d().tap(box.x + box.width / 2, box.y + box.height / 2);
        d().wait(1);
    }
    // Main menu, the kind's sub-menu, its start button.
    void open(int jobType) {
        ASSERT_TRUE(d().tapText(language(jobType)));
        d().wait(1);
        ASSERT_TRUE(d().tapText(language(jobType)));
        d().wait(20);  // the pickers come 10 ms after the screen shows
        ASSERT_EQ(t.application().scenes().currentName(), "doThing");
    }
    static std::string language(int jobType) {
        return std::vector<std::string>{"", "Stock Take", "Product Check", "Delivery", "Order", "Wastage"}[jobType];
    }
    void answerText(const std::string& text) {
        d().type(text);
        d().key(kEnter);
        d().wait(1);
    }
    void cancelPrompt() {
        d().key(kEsc);
        d().wait(1);
    }
    void scan(const std::string& code) {
        d().type(code);
        d().key(kEnter);
        d().wait(1);
    }
    void count(const std::string& id, const std::string& digits) {
        tapButton(id);
        d().type(digits);
        d().key(kEnter);
        d().wait(1);
    }
    json queue(const std::string& prefix) { return uploadQueue::record.tPendingUploads[prefix]; }
    json job(const std::string& prefix, std::size_t i) {
        const json q = queue(prefix);
        if (i >= q.size()) return json();
        const std::string name = prefix + q[i]["timestamp"].dump() + ".json";
        if (!t.docExists(name)) return json();
        return json::parse(t.readDoc(name));
    }
};

json line(int plu, json cases, json items, json total) {
    return json{{"plu", plu}, {"cases", std::move(cases)}, {"items", std::move(items)}, {"total", std::move(total)}};
}

}  // namespace

TEST(Capture, TheWorkedCasesOfCountingAndSettling) {
    struct Step {
        enum Kind { Scan, Cases, Units, Ok, Cancel } kind;
        std::string value;
    };
    struct Case {
        const char* name;
        int zeroScan;  // qtyToAddOnZeroScan of stock takes
        std::vector<Step> steps;
        bool byBack;  // finish with the Back key rather than Done
        json lines;   // null: no job is written
    };
    using S = Step;
    const std::vector<Case> cases = {
        {"A, A, B with quantity 1 merge into two lines",
         1,
         {{S::Scan, kA}, {S::Scan, kA}, {S::Scan, kB}},
         false,
         json::array({line(1, 0, 2, 2), line(2, 0, 1, 1)})},
        {"Back finishes as Done does",
         1,
         {{S::Scan, kA}, {S::Scan, kA}, {S::Scan, kB}},
         true,
         json::array({line(1, 0, 2, 2), line(2, 0, 1, 1)})},
        {"quantity -1 drops uncounted scans, so nothing is written", -1, {{S::Scan, kA}, {S::Scan, kB}}, false, json()},
        {"quantity -1 keeps a counted product",
         -1,
         {{S::Scan, kA}, {S::Units, "5"}, {S::Scan, kB}},
         true,
         json::array({line(1, 0, 5, 5)})},
        {"3 cases of 12 and 4 units total 40",
         1,
         {{S::Scan, kA}, {S::Cases, "3"}, {S::Units, "4"}, {S::Scan, kB}},
         false,
         json::array({line(1, 3, 4, 40), line(2, 0, 1, 1)})},
        {"an outer code books one case even without a case size",
         1,
         {{S::Scan, kCOuter}},
         false,
         json::array({line(3, 1, 0, 0)})},
        {"an embedded weight books its units", 1, {{S::Scan, kWeighed}}, false, json::array({line(4, 0, 1.25, 1.25)})},
        {"OK without counts records a zero line",
         1,
         {{S::Scan, kA}, {S::Ok, ""}},
         false,
         json::array({line(1, 0, 0, 0)})},
        {"Cancel records nothing", 1, {{S::Scan, kA}, {S::Units, "7"}, {S::Cancel, ""}}, false, json()},
        {"a code of no product settles the one showing and shows nothing",
         1,
         {{S::Scan, kA}, {S::Units, "2"}, {S::Scan, "5000000000000"}},
         false,
         json::array({line(1, 0, 2, 2)})},
        {"an empty Enter settles the product showing",
         1,
         {{S::Scan, kA}, {S::Scan, ""}},
         false,
         json::array({line(1, 0, 1, 1)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(json{{"qtyToAddOnZeroScan", {c.zeroScan, -1, 1, 1, 1}}});
        cap.open(Enums::JobTypes::StockTake);
        cap.answerText("aisle");
        for (const auto& s : c.steps) {
            switch (s.kind) {
                case S::Scan: cap.scan(s.value); break;
                case S::Cases: cap.count("cases", s.value); break;
                case S::Units: cap.count("units", s.value); break;
                case S::Ok: cap.tapButton("ok"); break;
                case S::Cancel: cap.tapButton("cancel"); break;
            }
        }
        if (c.byBack)
            cap.d().key(kEsc);
        else
            cap.tapButton("done");
        cap.d().wait(1);
        EXPECT_EQ(cap.t.application().scenes().currentName(), "subMenu");
        if (c.lines.is_null()) {
            EXPECT_TRUE(cap.queue("ST").empty());
            continue;
        }
        ASSERT_EQ(cap.queue("ST").size(), 1u);
        const json job = cap.job("ST", 0);
        EXPECT_EQ(job["stockItems"], c.lines);
        EXPECT_EQ(job["reference"], "aisle");
    }
}

TEST(Capture, WhatTheScreenShowsAsAProductIsCounted) {
    Capture cap;
    cap.open(Enums::JobTypes::StockTake);
    cap.cancelPrompt();
    EXPECT_TRUE(cap.d().hasText("Stock Take"));
    for (const char* id : {"units", "cases", "ok", "cancel"}) EXPECT_FALSE(cap.button(id)->isEnabled()) << id;
    EXPECT_TRUE(cap.button("done")->isEnabled());

    cap.d().type(kA.substr(0, 5));
    EXPECT_EQ(cap.label("barcode"), kA.substr(0, 5));
    cap.d().type(kA.substr(5));
    cap.d().key(kEnter);
    EXPECT_EQ(cap.label("barcode"), kA);
    EXPECT_EQ(cap.label("productName"), "Apples");
    for (const char* id : {"units", "cases", "ok", "cancel"}) EXPECT_TRUE(cap.button(id)->isEnabled()) << id;
    cap.count("cases", "2");
    EXPECT_EQ(cap.label("total"), "24");
    cap.count("units", "");  // an empty entry is 0
    EXPECT_EQ(cap.label("units"), "0");
    cap.tapButton("units");
    cap.cancelPrompt();  // a cancelled prompt changes nothing
    EXPECT_EQ(cap.label("cases"), "2");

    cap.scan(kC);  // no case size: Cases stays disabled
    EXPECT_EQ(cap.label("productName"), "Cheese");
    EXPECT_FALSE(cap.button("cases")->isEnabled());
    EXPECT_TRUE(cap.button("units")->isEnabled());
    EXPECT_EQ(cap.label("cases"), "0");

    cap.tapButton("cancel");
    EXPECT_EQ(cap.label("barcode"), "");
    EXPECT_EQ(cap.label("productName"), "");
    EXPECT_FALSE(cap.button("ok")->isEnabled());
    EXPECT_TRUE(test::TestApp::logContains("adding key 5"));
}

TEST(Capture, TheBarcodePromptTakesFourteenDigitsAndACancelChangesNothing) {
    Capture cap;
    cap.open(Enums::JobTypes::StockTake);
    cap.cancelPrompt();
    cap.scan(kA);
    cap.tapButton("barcode");
    cap.cancelPrompt();
    EXPECT_EQ(cap.label("productName"), "Apples");
    EXPECT_EQ(cap.label("barcode"), kA);

    cap.tapButton("barcode");
    cap.d().type(kCOuter + "9");  // the 15th digit is refused
    cap.d().key(kEnter);
    cap.d().wait(1);
    EXPECT_EQ(cap.label("barcode"), kCOuter);
    EXPECT_EQ(cap.label("productName"), "Cheese");
    EXPECT_EQ(cap.label("cases"), "1");
    cap.tapButton("done");
    EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(1, 0, 1, 1), line(3, 1, 0, 0)}));
}

TEST(Capture, CodesThatFindNothingChangeNothingElse) {
    {
        SCOPED_TRACE("no product list: the code shows, and the next scan starts afresh");
        Capture cap(json::object(), false);
        cap.open(Enums::JobTypes::StockTake);
        cap.cancelPrompt();
        cap.scan(kA);
        EXPECT_EQ(cap.label("barcode"), kA);
        EXPECT_FALSE(cap.button("ok")->isEnabled());
        cap.scan("12");
        EXPECT_EQ(cap.label("barcode"), "12");
        EXPECT_TRUE(test::TestApp::logContains("WARNING: attempted to find a PLU when none exist"));
        cap.tapButton("done");
        EXPECT_TRUE(cap.queue("ST").empty());
    }
    {
        SCOPED_TRACE("letters with alphaCodes off, and a code far longer than any barcode");
        Capture cap;
        cap.open(Enums::JobTypes::StockTake);
        cap.cancelPrompt();
        cap.scan(kA);
        cap.d().type("abc");
        EXPECT_EQ(cap.label("barcode"), kA);  // letters reach no code
        cap.scan(std::string(40, '7') + std::string(40, '1'));
        EXPECT_TRUE(test::TestApp::logContains("a code of 80 characters is longer than any barcode"));
        EXPECT_EQ(cap.label("productName"), "");
        cap.scan("9");  // the next code is read on its own
        EXPECT_TRUE(test::TestApp::logContains("PLU not found for 9"));
        cap.tapButton("done");
        EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(1, 0, 1, 1)}));
    }
    {
        SCOPED_TRACE("letters with alphaCodes on are part of the code");
        Capture cap(json{{"alphaCodes", true}});
        cap.open(Enums::JobTypes::StockTake);
        cap.cancelPrompt();
        cap.d().type("ab1");
        EXPECT_EQ(cap.label("barcode"), "ab1");
    }
}

// Digits typed before an alert came would begin the next scan: the Enter or Back that closes the alert, which would
// have ended them, drops them, and the barcode field shows nothing.
TEST(Capture, TheKeyThatClosesAnAlertDropsTheCodeTypedBeforeIt) {
    for (const int key : {kEnter, kEsc}) {
        SCOPED_TRACE(key);
        Capture cap;
        cap.open(Enums::JobTypes::StockTake);
        cap.cancelPrompt();
        cap.d().type("501");
        EXPECT_EQ(cap.label("barcode"), "501");
        lib::AlertOptions alert;
        alert.msg = "The back office did not answer in time.";
        lib::showAlert(alert);
        cap.d().wait(1);
        ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        cap.d().key(key);
        cap.d().wait(1);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_EQ(cap.label("barcode"), "");
        EXPECT_EQ(cap.t.application().scenes().currentName(), "doThing");
        cap.scan(kA);
        EXPECT_EQ(cap.label("barcode"), kA);
        EXPECT_FALSE(test::TestApp::logContains("PLU not found for 501"));
        cap.tapButton("done");
        EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(1, 0, 1, 1)}));
    }
}

namespace {

// The barcode field's fill as the dump shows it, and the dump with that one fill left out.
std::string barcodeFill(const json& tree) {
    const auto fields = test::find(tree, [](const json& n) { return n.value("id", "") == "barcode"; });
    if (fields.size() != 1 || fields[0]["children"].empty()) return "(no barcode field)";
    return fields[0]["children"][0].value("fill", "(no fill)");
}

json withoutBarcodeFill(json tree) {
    std::function<void(json&)> walk = [&](json& n) {
        if (n.value("id", "") == "barcode") n["children"][0].erase("fill");
        if (n.contains("children"))
            for (auto& c : n["children"]) walk(c);
    };
    walk(tree);
    return tree;
}

}  // namespace

// Every code is answered: a good or a bad signal in the log with a green or red flash of the barcode field that
// lasts 250 ms on the clock and changes nothing else; a code that names nothing says so in the name field; row 7
// shows the lines of the job and the total counted after each line.
TEST(Capture, EachCodeIsAnsweredAndRowSevenShowsTheJobSoFar) {
    const std::string white = "#FFFFFF", green = "#1AA842", red = "#DB2424";
    {
        Capture cap;
        cap.open(Enums::JobTypes::StockTake);
        cap.cancelPrompt();
        auto& stage = cap.t.application().stage();
        auto jobSoFar = [&] {
            const auto n = test::find(platform::display::dumpTree(stage),
                                      [](const json& j) { return j.value("id", "") == "jobSoFar"; });
            return n.size() == 1 ? n[0].value("text", "") : "(no job so far)";
        };
        EXPECT_EQ(jobSoFar(), "Lines: 0   Counted: 0");
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), white);

        cap.d().type(kA);
        cap.d().key(kEnter);
        const json flashing = platform::display::dumpTree(stage);
        EXPECT_EQ(barcodeFill(flashing), green);
        EXPECT_EQ(cap.d().logCount("scan signal: good"), 1u);
        cap.d().wait(249);
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), green);
        cap.d().wait(1);
        const json after = platform::display::dumpTree(stage);
        EXPECT_EQ(barcodeFill(after), white);
        EXPECT_EQ(withoutBarcodeFill(flashing), withoutBarcodeFill(after));  // the flash changed nothing else
        cap.count("cases", "2");                                             // case size 12: 24

        cap.scan(withCheckDigit("501234500099"));  // a valid code of no product: A is booked first
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), red);
        EXPECT_EQ(cap.d().logCount("scan signal: bad"), 1u);
        EXPECT_EQ(cap.label("barcode"), withCheckDigit("501234500099"));
        EXPECT_EQ(cap.label("productName"), "Product not found");
        EXPECT_FALSE(cap.button("ok")->isEnabled());
        EXPECT_EQ(jobSoFar(), "Lines: 1   Counted: 24");

        // A good code right after a bad one flashes green at once, for its own 250 ms.
        cap.d().wait(100);
        cap.scan(kB);
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), green);
        EXPECT_EQ(cap.label("productName"), "Bread");
        cap.d().wait(200);
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), green);
        cap.d().wait(60);
        EXPECT_EQ(barcodeFill(platform::display::dumpTree(stage)), white);
        cap.tapButton("ok");  // no counts: a line of zeros
        EXPECT_EQ(jobSoFar(), "Lines: 2   Counted: 24");
        cap.scan(kA);  // A again: the same line once merged, and 1 more by the zero-scan quantity
        cap.scan(kA.substr(0, 12) + (kA.back() == '0' ? "1" : "0"));  // an invalid check digit
        EXPECT_EQ(jobSoFar(), "Lines: 2   Counted: 25");
        cap.scan(std::string(70, '5'));  // longer than any barcode
        EXPECT_EQ(cap.d().logCount("scan signal: good"), 3u);
        EXPECT_EQ(cap.d().logCount("scan signal: bad"), 3u);
        cap.d().key(kEnter);  // Enter with no code is no scan: no signal
        EXPECT_EQ(cap.d().logCount("scan signal: bad"), 3u);
        cap.tapButton("done");
        EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(1, 2, 1, 25), line(2, 0, 0, 0)}));
    }

    // No product list: the code only shows, and the signal says it was not taken.
    Capture bare(json::object(), false);
    bare.open(Enums::JobTypes::StockTake);
    bare.cancelPrompt();
    bare.scan(kA);
    EXPECT_EQ(bare.label("productName"), "");
    EXPECT_EQ(barcodeFill(platform::display::dumpTree(bare.t.application().stage())), red);
    EXPECT_EQ(bare.d().logCount("scan signal: bad"), 1u);
}

// A scan that books the product before and shows the next one damages the fields it changes (the barcode, the
// name, the job so far) and no other part of the screen: the counts, the two buttons of row 6 and Done, which look
// as they did, are not redrawn in a window.
TEST(Capture, AScanDamagesOnlyTheFieldsItChanges) {
    Capture cap;
    cap.open(Enums::JobTypes::StockTake);
    cap.cancelPrompt();
    cap.scan(kA);
    cap.d().wait(300);  // the flash is over
    cap.d().type(kB);
    platform::display::clearDirty();
    cap.d().key(kEnter);
    ASSERT_EQ(cap.label("productName"), "Bread");
    const platform::display::Damage& damage = platform::display::damaged();
    ASSERT_FALSE(damage.everything);
    auto damagedOver = [&](const platform::display::Bounds& box) {
        const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        for (const auto& b : damage.boxes)
            if (b.contains(cx, cy)) return true;
        return false;
    };
    for (const std::string id : {"barcode", "productName"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(damagedOver(cap.button(id)->contentBounds()));
    }
    for (const std::string id : {"cases", "units", "total", "ok", "cancel", "done"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(damagedOver(cap.button(id)->contentBounds()));
    }
}

// While the order or supplier picker covers the screen, a scan is answered with the bad signal and is not taken
// into the job beneath; once the header is chosen, scans count as usual.
TEST(Capture, AScanUnderThePickerIsRefusedAndNotBooked) {
    for (const int kind : {Enums::JobTypes::Delivery, Enums::JobTypes::Order}) {
        SCOPED_TRACE(Capture::language(kind));
        Capture cap;
        cap.open(kind);
        ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
        cap.scan(kA);
        EXPECT_EQ(cap.d().logCount("scan refused: choose from the list first"), 1u);
        EXPECT_EQ(cap.d().logCount("scan signal: bad"), 1u);
        EXPECT_EQ(cap.d().logCount("scan signal: good"), 0u);
        EXPECT_EQ(cap.label("productName"), "");
        EXPECT_EQ(cap.label("barcode"), "");
        ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
        ASSERT_TRUE(cap.d().tapText(kind == Enums::JobTypes::Delivery ? "55 : north" : "North Farms"));
        cap.d().wait(1);
        cap.answerText("N1");
        cap.scan(kB);
        cap.tapButton("done");
        EXPECT_EQ(cap.job(kind == Enums::JobTypes::Delivery ? "DL" : "OR", 0)["stockItems"].size(), 1u);
        EXPECT_EQ(cap.job(kind == Enums::JobTypes::Delivery ? "DL" : "OR", 0)["stockItems"][0]["plu"], 2);
    }
}

TEST(Capture, TheHeaderOfEachKind) {
    {
        SCOPED_TRACE("delivery against an order: the delivery note, no supplier, no costs");
        Capture cap;
        cap.open(Enums::JobTypes::Delivery);
        ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
        ASSERT_TRUE(cap.d().tapText("55 : north"));
        cap.d().wait(1);
        EXPECT_TRUE(test::TestApp::logContains("setting order to 55"));
        EXPECT_EQ(cap.t.application().scenes().overlayName(), "");
        cap.answerText("DN1");
        cap.scan(kB);
        cap.tapButton("done");
        const json job = cap.job("DL", 0);
        EXPECT_EQ(job["orderID"], 55);
        EXPECT_EQ(job["dNote"], "DN1");
        EXPECT_EQ(job["supplierID"], 0);
        EXPECT_EQ(job["stockItems"], json::array({line(2, 0, 1, 1)}));
        EXPECT_EQ(cap.queue("DL")[0]["dNote"], "DN1");
    }
    {
        SCOPED_TRACE("delivery with Create New: the supplier, and the costs of the slot that names it");
        Capture cap;
        cap.open(Enums::JobTypes::Delivery);
        ASSERT_TRUE(cap.d().tapText("Create New"));
        cap.d().wait(1);
        EXPECT_TRUE(test::TestApp::logContains("changing the overlay"));
        ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
        // The second tap of a double tap lands on the supplier list that came up under the finger: no choice.
        ASSERT_TRUE(cap.d().tapText("North Farms"));
        cap.d().wait(1);
        EXPECT_TRUE(test::TestApp::logContains("the list has only just appeared; the touch is not taken as a choice"));
        ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
        cap.d().wait(300);
        ASSERT_TRUE(cap.d().tapText("North Farms"));
        cap.d().wait(1);
        cap.answerText("DN2");
        cap.scan(kB);
        cap.scan(kA);  // names no supplier 7: no costs
        cap.tapButton("done");
        const json job = cap.job("DL", 0);
        EXPECT_EQ(job["orderID"], -1);
        EXPECT_EQ(job["suppRef"], "NORTH");
        EXPECT_EQ(job["supplierID"], 7);
        json costed = line(2, 0, 1, 1);
        costed["caseCost"] = 4.5;
        costed["itemCost"] = 0.75;
        EXPECT_EQ(job["stockItems"], json::array({costed, line(1, 0, 1, 1)}));
        EXPECT_TRUE(test::TestApp::logContains("matched supplier 3"));
    }
    {
        SCOPED_TRACE("order with None: suppRef -1, supplierID 0, then the notes");
        Capture cap;
        cap.open(Enums::JobTypes::Order);
        ASSERT_TRUE(cap.d().tapText("None"));
        cap.d().wait(1);
        cap.answerText("weekly");
        cap.scan(kB);
        cap.tapButton("done");
        const json job = cap.job("OR", 0);
        EXPECT_EQ(job["suppRef"], -1);
        EXPECT_EQ(job["supplierID"], 0);
        EXPECT_EQ(job["notes"], "weekly");
        EXPECT_EQ(job["stockItems"], json::array({line(2, 0, 1, 1)}));
    }
    {
        SCOPED_TRACE("a supplier whose id is no number, and a reference the list lacks: supplierID 0");
        Capture cap(json::object(), true,
                    {{"SupplierList.json",
                      R"({"status": 1, "supplierList": [{"ref": "GONE", "name": "Gone Ltd", "id": {"x": 1}}]})"}});
        EXPECT_FALSE(brLib::supplierIDFor("NOT-LISTED").has_value());
        EXPECT_TRUE(test::TestApp::logContains("warning: Selected supplier does not exist!"));
        cap.open(Enums::JobTypes::Order);
        ASSERT_TRUE(cap.d().tapText("Gone Ltd"));
        cap.d().wait(1);
        EXPECT_TRUE(test::TestApp::logContains("warning: the selected supplier's id is not a number; supplierID is 0"));
        cap.cancelPrompt();
        cap.scan(kA);
        cap.tapButton("done");
        const json job = cap.job("OR", 0);
        EXPECT_EQ(job["suppRef"], "GONE");
        EXPECT_EQ(job["supplierID"], 0);
        EXPECT_FALSE(job.contains("notes"));  // the cancelled prompt leaves it absent
    }
    {
        SCOPED_TRACE("wastage: the notes");
        Capture cap;
        cap.open(Enums::JobTypes::Wastage);
        cap.answerText("dropped");
        cap.scan(kC);
        cap.tapButton("done");
        EXPECT_EQ(cap.job("WA", 0)["notes"], "dropped");
    }
}

TEST(Capture, BackWhileAPickerShowsFinishesTheJobAndThePickerGoes) {
    Capture cap;
    cap.open(Enums::JobTypes::Order);
    ASSERT_EQ(cap.t.application().scenes().overlayName(), "selectSomethingOverlay");
    cap.d().key(kEsc);
    cap.d().wait(1);
    EXPECT_EQ(cap.t.application().scenes().currentName(), "subMenu");
    EXPECT_EQ(cap.t.application().scenes().overlayName(), "");
    EXPECT_TRUE(cap.queue("OR").empty());
    // Back now belongs to the sub-menu again.
    cap.d().key(kEsc);
    cap.d().wait(1);
    EXPECT_EQ(cap.t.application().scenes().currentName(), "mainMenu");
}

TEST(Capture, ASecondJobStartsEmpty) {
    Capture cap;
    cap.open(Enums::JobTypes::Delivery);
    ASSERT_TRUE(cap.d().tapText("55 : north"));
    cap.d().wait(1);
    cap.answerText("first");
    cap.scan(kA);
    cap.tapButton("done");
    cap.d().wait(1000);
    ASSERT_TRUE(cap.d().tapText("Delivery"));
    cap.d().wait(20);
    ASSERT_TRUE(cap.d().tapText("Create New"));
    cap.d().wait(300);
    ASSERT_TRUE(cap.d().tapText("None"));
    cap.d().wait(1);
    cap.cancelPrompt();
    EXPECT_EQ(cap.label("barcode"), "");
    cap.scan(kB);
    cap.tapButton("done");
    ASSERT_EQ(cap.queue("DL").size(), 2u);
    const json second = cap.job("DL", 1);
    EXPECT_EQ(second["orderID"], -1);
    EXPECT_EQ(second["suppRef"], -1);
    EXPECT_FALSE(second.contains("dNote"));
    EXPECT_EQ(second["stockItems"], json::array({line(2, 0, 1, 1)}));
}

TEST(Capture, TheFiveHundredthLineSavesAPieceAndCaptureGoesOn) {
    test::TestApp t;
    json many = json{{"status", 1}, {"products", json::array()}};
    std::vector<std::string> codes;
    for (int i = 1; i <= 501; ++i) {
        codes.push_back(withCheckDigit("5099" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i)));
        many["products"].push_back({{"plu", i}, {"randomcode", codes.back()}, {"name", "P" + std::to_string(i)}});
    }
    t.writeDoc("PLUs.json", many.dump());
    t.start();
    auto& d = t.driver();
    ASSERT_TRUE(d.tapText("Stock Take"));
    d.wait(1);
    ASSERT_TRUE(d.tapText("Stock Take"));
    d.wait(1);
    d.type("big");
    d.key(kEnter);
    for (const auto& code : codes) {
        d.type(code);
        d.key(kEnter);
    }
    d.type(codes[0]);  // counted again in the second piece
    d.key(kEnter);
    ASSERT_TRUE(d.tapText("Done"));
    d.wait(1);
    const json q = uploadQueue::record.tPendingUploads["ST"];
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NE(q[0]["timestamp"], q[1]["timestamp"]);  // both pieces in one second get their own files
    std::size_t lines = 0;
    double items = 0;
    for (const auto& e : q) {
        const json job = json::parse(t.readDoc("ST" + e["timestamp"].dump() + ".json"));
        EXPECT_EQ(job["reference"], "big");
        EXPECT_EQ(job["dateTime"], e["timestamp"]);
        lines += job["stockItems"].size();
        for (const auto& l : job["stockItems"]) items += l["items"].get<double>();
    }
    EXPECT_EQ(lines, 502u);  // 500 in the first piece; 501 and the first product again in the second
    EXPECT_EQ(items, 502);
}

TEST(Capture, ACodeFromTheNetworkScannerIsAScan) {
    // A port nothing listens on now, for the listener.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(probe);

    Capture cap(json{{"enableTCPScanner", true}, {"tcpScanerPort", port}});
    cap.open(Enums::JobTypes::StockTake);
    cap.cancelPrompt();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string text = kB + "\n";
    ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    for (int i = 0; i < 100 && cap.label("productName") != "Bread"; ++i) cap.d().sleep(20);
    EXPECT_EQ(cap.label("productName"), "Bread");
    cap.tapButton("done");
    EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(2, 0, 1, 1)}));
}

// A network scanner's code goes into an open prompt only where a scanned code is what it asks for: the header's
// text prompts and the Barcode prompt take it, a count refuses it whole and stays as it was.
TEST(Capture, ANetworkCodeGoesIntoTheBarcodeAndHeaderPromptsAndNeverIntoACount) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(probe);

    enum class Prompt { Reference, Barcode, Units, Cases };
    struct Case {
        const char* name;
        Prompt prompt;
        bool refused;
        std::string reference;  // of the job written
        json lines;
    };
    const std::vector<Case> cases = {
        {"the Reference prompt takes it", Prompt::Reference, false, kB, json::array({line(1, 0, 1, 1)})},
        {"the Barcode prompt takes it", Prompt::Barcode, false, "aisle", json::array({line(2, 0, 1, 1)})},
        {"the Units prompt refuses it", Prompt::Units, true, "aisle", json::array({line(1, 0, 5, 5)})},
        {"the Cases prompt refuses it", Prompt::Cases, true, "aisle", json::array({line(1, 5, 0, 60)})},  // cases of 12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(json{{"enableTCPScanner", true}, {"tcpScanerPort", port}});
        cap.open(Enums::JobTypes::StockTake);
        if (c.prompt != Prompt::Reference) cap.answerText("aisle");
        if (c.prompt == Prompt::Barcode) cap.tapButton("barcode");
        if (c.prompt == Prompt::Units || c.prompt == Prompt::Cases) {
            cap.scan(kA);
            cap.tapButton(c.prompt == Prompt::Units ? "units" : "cases");
        }
        ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);

        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string text = kB + "\n";
        ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
        for (int i = 0; i < 250 && !test::TestApp::logContains("tcp scanner said"); ++i) cap.d().sleep(20);
        ASSERT_TRUE(test::TestApp::logContains("tcp scanner said: *"));
        EXPECT_EQ(test::TestApp::logContains("network scanner: code refused"), c.refused);
        // A refused code leaves the prompt open and empty: what is typed now is all it holds.
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, c.refused ? 1 : 0);
        if (c.refused) cap.answerText("5");
        if (c.prompt == Prompt::Reference) cap.scan(kA);  // a job without lines is not written

        cap.tapButton("done");
        ASSERT_EQ(cap.queue("ST").size(), 1u);
        const json job = cap.job("ST", 0);
        EXPECT_EQ(job["reference"], c.reference);
        EXPECT_EQ(job["stockItems"], c.lines);
    }
}

TEST(Capture, FourKindsOfJobFromGetDataToSendDataAgainstTheBackOffice) {
    const std::string tak = "TAK-9d01c3-in-capture-test";
    test::LinkedApp linked(tak, tak);
    auto& t = linked.t;
    t.start();
    auto& d = t.driver();
    auto tap = [&](const std::string& text) {
        ASSERT_TRUE(d.tapText(text)) << text;
        d.wait(20);
    };
    auto scan = [&](const std::string& code) {
        d.type(code);
        d.key(kEnter);
        d.wait(1);
    };
    auto answer = [&](const std::string& text) {
        d.type(text);
        d.key(kEnter);
        d.wait(1);
    };
    tap("Communications");
    tap("Get data");
    ASSERT_TRUE(linked.waitFor([] { return !comms::busy(); }));
    d.key(kEsc);
    d.wait(1);

    tap("Stock Take");
    tap("Stock Take");
    answer("front");
    scan("5012345000107");
    scan("15012345000135");  // an outer code: one case of cheddar
    scan("2200170012508");   // 1.25 kg of loose apples
    tap("Done");
    d.key(kEsc);
    d.wait(1000);
    tap("Delivery");
    tap("Delivery");
    tap("5302 : Dairy top-up");
    answer("DN5");
    scan("5012345000114");
    tap("Done");
    d.key(kEsc);
    tap("Order");
    tap("Order");
    tap("Dale Dairies Ltd");
    answer("top");
    scan("5012345000121");
    tap("Done");
    d.key(kEsc);
    tap("Wastage");
    tap("Wastage");
    answer("spilt");
    scan("5012345000138");
    tap("Done");
    d.key(kEsc);

    std::map<std::string, std::string> files;  // the job files as they stand before the upload
    for (const char* prefix : {"ST", "DL", "OR", "WA"}) {
        ASSERT_EQ(uploadQueue::record.tPendingUploads[prefix].size(), 1u) << prefix;
        const std::string name = prefix + uploadQueue::record.tPendingUploads[prefix][0]["timestamp"].dump() + ".json";
        files[prefix] = t.readDoc(name);
    }
    EXPECT_EQ(json::parse(files["ST"])["stockItems"],
              json::array({line(1001, 0, 1, 1), line(1004, 1, 0, 6), line(2001, 0, 1.25, 1.25)}));
    EXPECT_EQ(json::parse(files["DL"])["orderID"], 5302);
    json costed = line(1003, 0, 1, 1);
    costed["caseCost"] = 7.8;
    costed["itemCost"] = 1.3;
    EXPECT_EQ(json::parse(files["OR"])["stockItems"], json::array({costed}));

    tap("Communications");
    tap("Send data");
    ASSERT_TRUE(linked.waitFor([] { return !comms::uploadRunning(); }));
    std::map<std::string, std::string> posted;
    for (const auto& r : linked.recordedRequests())
        if (r["method"] == "POST" && r["endpoint"] != "stock/FindStock")
            posted[r["endpoint"].get<std::string>()] = r["body"];
    EXPECT_EQ(posted["stock/StockTake"], files["ST"]);
    EXPECT_EQ(posted["stock/Delivery"], files["DL"]);
    EXPECT_EQ(posted["stock/Order"], files["OR"]);
    EXPECT_EQ(posted["stock/Wastage"], files["WA"]);
    for (const char* prefix : {"ST", "DL", "OR", "WA"})
        EXPECT_TRUE(uploadQueue::record.tPendingUploads[prefix].empty()) << prefix;
}

// An order whose id is a text ("PO-5310" in the demo data) is booked, queued, recovered and sent as one whose id is a
// number: the entry keeps the id, and the back office receives the job file as it stands.
TEST(Capture, ADeliveryAgainstAnOrderWithATextIdIsQueuedRecoveredAndSent) {
    const std::string tak = "TAK-5f20e1-in-capture-test";
    test::LinkedApp linked(tak, tak);
    auto& t = linked.t;
    // The driver is the running app's own, so it is asked for afresh after the restart.
    auto d = [&]() -> app::Driver& { return t.driver(); };
    auto tap = [&](const std::string& text) {
        ASSERT_TRUE(d().tapText(text)) << text;
        d().wait(20);
    };
    auto typed = [&](const std::string& text) {
        d().type(text);
        d().key(kEnter);
        d().wait(1);
    };
    auto fileOf = [&](const json& entry) {
        return t.readDoc(*brLib::jobFileNameForEntry(Enums::JobTypes::Delivery, entry));
    };
    auto deliver = [&](const std::string& note) {
        tap("Delivery");
        tap("Delivery");
        tap("PO-5310 : Bakery Saturday delivery");
        typed(note);
        typed("5012345000114");
        tap("Done");
        d().key(kEsc);
        d().wait(1000);
    };
    auto sendAll = [&] {
        ASSERT_EQ(uploadQueue::record.tPendingUploads["DL"].size(), 1u);
        const std::string file = fileOf(uploadQueue::record.tPendingUploads["DL"][0]);
        tap("Communications");
        tap("Send data");
        ASSERT_TRUE(linked.waitFor([] { return !comms::uploadRunning(); }));
        std::string posted;
        for (const auto& r : linked.recordedRequests())
            if (r["endpoint"] == "stock/Delivery") posted = r["body"];
        EXPECT_EQ(posted, file);
        EXPECT_TRUE(uploadQueue::record.tPendingUploads["DL"].empty());
        EXPECT_FALSE(test::TestApp::logContains("cannot be sent"));
        d().key(kEsc);
        d().wait(1);
    };
    tap("Communications");
    tap("Get data");
    ASSERT_TRUE(linked.waitFor([] { return !comms::busy(); }));
    d().key(kEsc);
    d().wait(1);

    deliver("DN1");
    ASSERT_EQ(uploadQueue::record.tPendingUploads["DL"].size(), 1u);
    EXPECT_EQ(uploadQueue::record.tPendingUploads["DL"][0]["orderID"], "PO-5310");
    EXPECT_EQ(json::parse(fileOf(uploadQueue::record.tPendingUploads["DL"][0]))["orderID"], "PO-5310");
    sendAll();

    // A second one whose queue file is lost: the start-up queues it again with its order's id.
    deliver("DN2");
    std::filesystem::remove(t.docsPath() / "uploadqueue.json");
    t.restart();
    ASSERT_EQ(uploadQueue::record.tPendingUploads["DL"].size(), 1u);
    EXPECT_EQ(uploadQueue::record.tPendingUploads["DL"][0]["orderID"], "PO-5310");
    EXPECT_EQ(uploadQueue::record.tPendingUploads["DL"][0]["dNote"], "DN2");
    sendAll();
}

// A job without a supplier has supplierID 0, and a product slot that holds 0 is its slot: the line takes that slot's
// costs, on an order and on a delivery without an order alike.
TEST(Capture, AJobWithoutASupplierTakesTheCostsOfASlotThatHolds0) {
    const std::string kE = withCheckDigit("501234500005");
    json withEggs = products();
    withEggs["products"].push_back({{"plu", 5},
                                    {"randomcode", kE},
                                    {"name", "Eggs"},
                                    {"supplier1", 9},
                                    {"supplier1CaseCost", 20},
                                    {"supplier1UnitCost", 2},
                                    {"supplier2", 0},
                                    {"supplier2CaseCost", 3.6},
                                    {"supplier2UnitCost", 0.3}});
    for (int kind : {Enums::JobTypes::Order, Enums::JobTypes::Delivery}) {
        SCOPED_TRACE(kind);
        Capture cap(json::object(), true, {{"PLUs.json", withEggs.dump()}});
        cap.open(kind);
        if (kind == Enums::JobTypes::Delivery) {
            ASSERT_TRUE(cap.d().tapText("Create New"));
            cap.d().wait(300);
        }
        ASSERT_TRUE(cap.d().tapText("None"));
        cap.d().wait(1);
        cap.answerText("none");
        cap.scan(kE);
        cap.tapButton("done");
        const json job = cap.job(kind == Enums::JobTypes::Order ? "OR" : "DL", 0);
        EXPECT_EQ(job["supplierID"], 0);
        EXPECT_EQ(job["suppRef"], -1);
        json costed = line(5, 0, 1, 1);
        costed["caseCost"] = 3.6;
        costed["itemCost"] = 0.3;
        EXPECT_EQ(job["stockItems"], json::array({costed}));
        EXPECT_TRUE(test::TestApp::logContains("matched supplier 2"));
    }
}

// Weighed counts of one product add up as they were weighed: 0.1 kg and 0.2 kg are 0.3 kg, and a sum that comes out
// whole is written as a whole number.
TEST(Capture, CountsThatAddFractionsAreWrittenAsTheyWereCounted) {
    auto weighed = [](const std::string& grams) { return withCheckDigit("2123450" + grams); };
    struct Case {
        const char* name;
        std::vector<std::string> grams;
        const char* written;  // items and total as the job file holds them
    };
    const Case cases[] = {
        {"0.1 kg and 0.2 kg", {"00100", "00200"}, "0.3"},
        {"7.5 kg and 0.5 kg", {"07500", "00500"}, "8"},
        {"2 kg, 0.5 kg and 0.5 kg", {"02000", "00500", "00500"}, "3"},
        {"0.1 kg three times", {"00100", "00100", "00100"}, "0.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap;
        cap.open(Enums::JobTypes::StockTake);
        cap.answerText("weighed");
        for (const auto& g : c.grams) cap.scan(weighed(g));
        cap.tapButton("done");
        const json job = cap.job("ST", 0);
        ASSERT_EQ(job["stockItems"].size(), 1u);
        EXPECT_EQ(job["stockItems"][0]["items"].dump(), c.written);
        EXPECT_EQ(job["stockItems"][0]["total"].dump(), c.written);
    }
}

// The real program killed at moments around the saving of a job: whatever moment it dies, every queue entry names a
// job file that is whole, every job file is whole, and after the next start the queue names exactly the job files.
TEST(Capture, AKillAtAnyMomentOfTheSaveLeavesNoEntryWithoutItsFileAndNoHalfFile) {
    namespace fs = std::filesystem;
    json many = json{{"status", 1}, {"products", json::array()}};
    std::string script = "tap \"Stock Take\"\ntap \"Stock Take\"\ntype \"kill\"\nkey 13\n";
    for (int i = 1; i <= 300; ++i) {
        const std::string code =
            withCheckDigit("5088" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i));
        many["products"].push_back({{"plu", i}, {"randomcode", code}, {"name", "Product number " + std::to_string(i)}});
        script += "type \"" + code + "\"\nkey 13\n";
    }
    script += "tap \"Done\"\nsleep 200\n";
    const std::string products = many.dump();

    // Kills come this long after the job's temporary file first shows, so that they land while the job file is
    // written, between it and the queue, while the queue is written, and after.
    const int delaysUs[] = {0, 20, 50, 100, 200, 400, 700, 1000, 1500, 2000, 3000, 5000, 8000, 12000, 20000, 40000};
    int killedWithAFile = 0;
    for (int delay : delaysUs) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us after the save began");
        test::TempDir dir;
        const fs::path docs = dir.path() / "docs";
        fs::create_directories(docs);
        std::ofstream(docs / "PLUs.json") << products;
        // A queue from earlier work, so that a kill between the job file and its entry leaves a usable queue.
        std::ofstream(docs / "uploadqueue.json") << R"({"ST": [], "PC": [], "DL": [], "OR": [], "WA": []})";
        std::ofstream(dir.path() / "run.script") << script;
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        test::Program p(
            {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
             (dir.path() / "build.json").string(), "--script", (dir.path() / "run.script").string()},
            dir.path());
        // Watches the folder for the first sign of the job being written.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(docs, ec)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".ST", 0) == 0 || name.rfind("ST", 0) == 0) seen = true;
            }
        }
        ASSERT_TRUE(seen) << test::slurp(p.err);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        p.stop(SIGKILL);

        std::set<std::string> jobFiles;
        for (const auto& e : fs::directory_iterator(docs)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("ST", 0) != 0) continue;
            jobFiles.insert(name);
            const json job = json::parse(test::slurp(e.path()), nullptr, false);
            ASSERT_TRUE(job.is_object()) << name << " is not whole";
            EXPECT_EQ(job["stockItems"].size(), 300u);
        }
        killedWithAFile += jobFiles.empty() ? 0 : 1;
        if (fs::exists(docs / "uploadqueue.json")) {
            const json queue = json::parse(test::slurp(docs / "uploadqueue.json"), nullptr, false);
            ASSERT_TRUE(queue.is_object()) << "the queue is not whole";
            for (const auto& entry : queue["ST"])
                EXPECT_TRUE(jobFiles.count("ST" + entry["timestamp"].dump() + ".json")) << entry.dump();
        }

        // The next start queues a job whose entry the kill kept from the queue: file and entry, or neither.
        std::ofstream(dir.path() / "start.script") << "expect-text \"Stock Take\"\n";
        test::Program again(
            {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
             (dir.path() / "build.json").string(), "--script", (dir.path() / "start.script").string()},
            dir.path());
        ASSERT_EQ(again.wait(), 0) << test::slurp(again.err);
        std::set<std::string> queued;
        if (fs::exists(docs / "uploadqueue.json")) {
            const json queue = json::parse(test::slurp(docs / "uploadqueue.json"), nullptr, false);
            ASSERT_TRUE(queue.is_object());
            for (const auto& entry : queue["ST"]) queued.insert("ST" + entry["timestamp"].dump() + ".json");
        }
        EXPECT_EQ(queued, jobFiles);
    }
    EXPECT_GT(killedWithAFile, 0);  // some kills came after the job file was in place
}

// The application ending with a job open (the window closed, SIGTERM, the end of a script) saves what was counted.
TEST(Capture, AJobStillOpenWhenTheAppEndsIsSaved) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path docs = dir.path() / "docs";
    fs::create_directories(docs);
    std::ofstream(docs / "PLUs.json") << products().dump();
    std::ofstream(dir.path() / "run.script")
        << "tap \"Stock Take\"\ntap \"Stock Take\"\ntype \"open\"\nkey 13\ntype \"" << kA
        << "\"\nkey 13\ntap 281 197\ntype \"5\"\nkey 13\ntype \"" << kB << "\"\nkey 13\n";
    std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    test::Program p(
        {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
         (dir.path() / "build.json").string(), "--script", (dir.path() / "run.script").string()},
        dir.path());
    ASSERT_EQ(p.wait(), 0) << test::slurp(p.err);
    const json queue = json::parse(test::slurp(docs / "uploadqueue.json"));
    ASSERT_EQ(queue["ST"].size(), 1u);
    const json job = json::parse(test::slurp(docs / ("ST" + queue["ST"][0]["timestamp"].dump() + ".json")));
    EXPECT_EQ(job["reference"], "open");
    EXPECT_EQ(job["stockItems"], json::array({line(1, 0, 5, 5), line(2, 0, 1, 1)}));
    EXPECT_NE(
        test::slurp(docs / "brindledebuglog.txt").find("capture screen closing with its job open; the job is saved"),
        std::string::npos);
}

// A job file that cannot be written (a full disk: here a file-size limit) keeps the screen open with every line, and
// Done saves it once it can; a queue that cannot be stored is said, and the job file is there.
TEST(Capture, ASaveThatFailsLosesNothing) {
    Capture cap;
    cap.open(Enums::JobTypes::StockTake);
    cap.answerText("full");
    cap.scan(kA);
    cap.count("units", "7");
    cap.scan(kB);
    {
        struct rlimit before {};
        ::getrlimit(RLIMIT_FSIZE, &before);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = before;
        tiny.rlim_cur = 64;  // smaller than the job file
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        cap.tapButton("done");
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(cap.t.application().scenes().currentName(), "doThing");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_TRUE(test::TestApp::logContains("the job could not be saved; the capture screen stays open with its lines"));
    EXPECT_TRUE(cap.queue("ST").empty());
    ASSERT_TRUE(cap.d().tapText("OK"));
    cap.d().wait(1);

    std::filesystem::create_directories(cap.t.docsPath() / "uploadqueue.json" / "in-the-way");
    cap.tapButton("done");
    EXPECT_EQ(cap.t.application().scenes().currentName(), "subMenu");
    // The queue could not be written: said, and the job file is there.
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    ASSERT_EQ(cap.queue("ST").size(), 1u);
    EXPECT_EQ(cap.job("ST", 0)["stockItems"], json::array({line(1, 0, 7, 7), line(2, 0, 1, 1)}));
}

namespace {

struct Beep {
    double ms;
    double hz;
};

// The beeps in raw mono 16-bit samples at 44100 a second: runs of sound parted by at least 20 ms of silence, each
// with its length and its pitch from its zero crossings.
std::vector<Beep> beepsIn(const std::string& raw) {
    constexpr double kRate = 44100;
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    std::vector<Beep> out;
    std::size_t i = 0;
    while (i < samples.size()) {
        while (i < samples.size() && std::abs(samples[i]) < 200) ++i;
        if (i >= samples.size()) break;
        const std::size_t begin = i;
        std::size_t last = i;
        int crossings = 0;
        for (; i < samples.size() && i - last < kRate * 0.02; ++i) {
            if (std::abs(samples[i]) >= 200) last = i;
            if (i > begin && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        }
        const double seconds = static_cast<double>(last - begin + 1) / kRate;
        out.push_back({seconds * 1000, crossings / 2.0 / seconds});
        i = last + 1;
    }
    return out;
}

}  // namespace

// The tones as the sound output receives them, through SDL's disk audio driver, which writes what is played to a
// file: one short high beep for a code that was found, two lower ones for a code that was not. With "scanSound" off
// nothing is played and the signals are still given; with no sound output the app says so once and scans as ever.
TEST(Capture, TheScanTonesReachTheSoundOutput) {
    namespace fs = std::filesystem;
    struct Run {
        const char* name;
        const char* driver;
        bool sound;
    };
    for (const Run run : {Run{"tones", "disk", true}, Run{"scan sound off", "disk", false},
                          Run{"no sound output", "no-such-driver", true}}) {
        SCOPED_TRACE(run.name);
        test::TempDir dir;
        const fs::path docs = dir.path() / "docs";
        fs::create_directories(docs);
        std::ofstream(docs / "PLUs.json") << products().dump();
        std::ofstream(docs / "configOptions.json") << json{{"scanSound", run.sound}}.dump();
        // sleep lets real time pass, in which the driver writes each tone out.
        std::ofstream(dir.path() / "run.script")
            << "tap \"Stock Take\"\ntap \"Stock Take\"\nkey 27\ntype \"" << kA << "\"\nkey 13\nsleep 300\ntype \""
            << withCheckDigit("501234500099") << "\"\nkey 13\nsleep 600\nexpect-log-count 1 \"scan signal: good\"\n"
            << "expect-log-count 1 \"scan signal: bad\"\n";
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        const fs::path played = dir.path() / "played.raw";
        test::Program p(
            {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
             (dir.path() / "build.json").string(), "--script", (dir.path() / "run.script").string()},
            dir.path(), BRINDLE_EXECUTABLE,
            {std::string("SDL_AUDIODRIVER=") + run.driver, "SDL_DISKAUDIOFILE=" + played.string()});
        ASSERT_EQ(p.wait(), 0) << test::slurp(p.err);
        const std::string log = test::slurp(docs / "brindledebuglog.txt");
        const auto beeps = beepsIn(fs::exists(played) ? test::slurp(played) : std::string());
        if (!run.sound || std::string(run.driver) != "disk") {
            EXPECT_TRUE(beeps.empty());
            std::size_t said = 0;
            for (std::size_t at = log.find("sound: no sound output"); at != std::string::npos;
                 at = log.find("sound: no sound output", at + 1))
                ++said;
            EXPECT_EQ(said, run.sound ? 1u : 0u);
            continue;
        }
        ASSERT_EQ(beeps.size(), 3u);
        EXPECT_NEAR(beeps[0].hz, 1760, 1760 * 0.03);
        EXPECT_NEAR(beeps[0].ms, 90, 10);
        for (std::size_t b = 1; b < 3; ++b) {
            EXPECT_NEAR(beeps[b].hz, 440, 440 * 0.03) << b;
            EXPECT_NEAR(beeps[b].ms, 160, 15) << b;
        }
        EXPECT_NE(log.find("sound: scan tones play through disk"), std::string::npos);
    }
}

// The sound output is opened and fed beside the event thread: an output that never takes a sample (SDL's disk driver
// writing into a FIFO that nothing reads, whose opening waits for a reader for ever) holds up neither the scan, its
// answer on the screen, nor the program's end.
TEST(Capture, ASoundOutputThatNeverOpensHoldsUpNoScanAndNotTheEnd) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path docs = dir.path() / "docs";
    fs::create_directories(docs);
    std::ofstream(docs / "PLUs.json") << products().dump();
    const fs::path fifo = dir.path() / "nobody-reads";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.path() / "run.script")
        << "tap \"Stock Take\"\ntap \"Stock Take\"\nkey 27\ntype \"" << kA
        << "\"\nkey 13\nexpect-text \"Apples\"\ntype \"" << kB << "\"\nkey 13\nexpect-text \"Bread\"\ntap \"Done\"\n"
        << "expect-log-count 2 \"scan signal: good\"\n";
    std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    test::Program p(
        {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
         (dir.path() / "build.json").string(), "--script", (dir.path() / "run.script").string()},
        dir.path(), BRINDLE_EXECUTABLE, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo.string()});
    const auto status = p.waitAtMost(10);
    ASSERT_TRUE(status.has_value()) << "the program hung on its sound output";
    EXPECT_EQ(*status, 0) << test::slurp(p.err);
    EXPECT_NE(test::slurp(p.out).find("sound: the sound output did not close in time"), std::string::npos);
}

// A scan cuts the tone of the scan before short, and what was left of it fades out first: the samples written never
// jump the way a sine cut off mid-swing does (a good tone's steepest step is under 3000).
TEST(Capture, ANewScanFadesTheToneItCutsShort) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path docs = dir.path() / "docs";
    fs::create_directories(docs);
    std::ofstream(docs / "PLUs.json") << products().dump();
    std::ofstream script(dir.path() / "run.script");
    script << "tap \"Stock Take\"\ntap \"Stock Take\"\nkey 27\n";
    // Each tone is cut some way in, at a different point of its wave.
    for (const int ms : {35, 41, 47, 53, 30, 38}) script << "type \"" << kA << "\"\nkey 13\nsleep " << ms << "\n";
    script << "sleep 600\nexpect-log-count 6 \"scan signal: good\"\n";
    script.close();
    std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    const fs::path played = dir.path() / "played.raw";
    test::Program p(
        {"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(), "--build-settings",
         (dir.path() / "build.json").string(), "--script", (dir.path() / "run.script").string()},
        dir.path(), BRINDLE_EXECUTABLE, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string()});
    ASSERT_EQ(p.wait(), 0) << test::slurp(p.err);
    const std::string raw = test::slurp(played);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    ASSERT_GT(samples.size(), 44100u / 10);
    int steepest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        steepest = std::max(steepest, std::abs(samples[i] - samples[i - 1]));
    EXPECT_LT(steepest, 4000);
}

// Done confirms what it saved in a note that takes no touch and fades on the clock, and logs it once.
TEST(Capture, DoneConfirmsTheLinesSavedAndTheJobsWaitingAndTheNoteFades) {
    Capture cap;
    cap.open(Enums::JobTypes::StockTake);
    cap.answerText("aisle");
    cap.scan(kA);
    cap.scan(kB);
    cap.scan(kA);
    cap.tapButton("done");
    ASSERT_EQ(cap.queue("ST").size(), 1u);
    const std::string said = "Saved 2 lines. 1 job waits to be sent.";
    const auto toasts = [&] {
        const json tree = platform::display::dumpTree(cap.t.application().stage());
        return test::find(tree, [&](const json& n) { return n.value("id", "") == "toastText"; });
    };
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].value("text", ""), said);
    EXPECT_EQ(cap.d().logCount("confirmation: " + said), 1u);
    // It takes no key and no touch: the sub-menu beneath answers both while it shows.
    EXPECT_EQ(cap.t.application().scenes().currentName(), "subMenu");
    cap.d().wait(1000);
    ASSERT_EQ(toasts().size(), 1u);
    ASSERT_TRUE(cap.d().tapText("Stock Take"));
    cap.d().wait(20);
    EXPECT_EQ(cap.t.application().scenes().currentName(), "doThing");
    cap.cancelPrompt();
    cap.scan(kB);
    cap.d().key(kEsc);
    cap.d().wait(1);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].value("text", ""), "Saved 1 line. 2 jobs wait to be sent.") << "a new note replaces the old";
    EXPECT_EQ(cap.d().logCount("confirmation: " + said), 1u);
    cap.d().wait(1400);
    EXPECT_EQ(toasts().size(), 1u);
    cap.d().wait(700);
    EXPECT_TRUE(toasts().empty()) << "gone within about two seconds";
    // A job without lines saves nothing and confirms nothing.
    ASSERT_TRUE(cap.d().tapText("Stock Take"));
    cap.d().wait(20);
    cap.cancelPrompt();
    cap.tapButton("done");
    EXPECT_TRUE(toasts().empty());
}
