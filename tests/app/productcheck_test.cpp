// The product check screen over the running app: the rows in both modes, the price shown, the label requests and
// the check they make, the keys, the barcode prompt, and "Find Stock" with its overlay against the back-office
// simulator over HTTPS on 127.0.0.1 (faults included).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/comms/camera.h"
#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogStackState.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableView.h"
#include "scenes/capture/findStockOverlay.h"
#include "scenes/capture/productCheck.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
using namespace Enums;
using platform::widgets::Button;
using platform::widgets::TableView;

namespace {

const std::string kTak = "TAK-7d21c9-in-productcheck-test";

// A: a plain product; B: its price as text; C: the product of an embedded-price format; D: no price at all.
const char* const kProducts = R"({"status": 1, "products": [
  {"plu": 101, "randomcode": "5012345678900", "name": "Product A", "price1l1": 1.5},
  {"plu": 102, "randomcode": "0712345000194", "name": "Product B", "price1l1": "2"},
  {"plu": 103, "randomcode": "2123450000000", "name": "Product C", "price1l1": 9.99},
  {"plu": "57", "randomcode": "4006381333931", "name": "Product D"}
]})";
// Each letter of the format stands over one digit of a scanned code. For 2123450002306 the seven X
// cover 2123450, which leads to Product C, the five P cover 00230, and dp 2 makes that 2.30.
const char* const kFormats = R"({"status": 1, "nonPLU": [{"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 2}]})";
// The code for B has 12 digits while the catalogue holds it with a leading 0, so finding it
// depends on the UPC conversion.
const std::string kA = "5012345678900", kB = "712345000194", kC230 = "2123450002306", kD = "4006381333931";

// Searches depth first through nested groups and returns the first button with this id, or null.
// Because it searches from the scene layer, it finds controls that an overlay covers as well.
Button* buttonWithId(platform::display::Group& group, const std::string& id) {
    for (const auto& child : group.children()) {
        if (auto* b = dynamic_cast<Button*>(child.get()); b && b->id() == id) return b;
        if (auto* g = dynamic_cast<platform::display::Group*>(child.get()))
            if (auto* found = buttonWithId(*g, id)) return found;
    }
    return nullptr;
}

// The overlay's table is a direct child of a group on the overlay layer; null means that no such
// overlay is showing.
TableView* stockTable(test::TestApp& t) {
    for (const auto& child : t.application().stage().overlayLayer().children())
        if (auto* group = dynamic_cast<platform::display::Group*>(child.get()))
            for (const auto& c : group->children())
                if (auto* table = dynamic_cast<TableView*>(c.get())) return table;
    return nullptr;
}

std::string labelOf(platform::widgets::TableRow& row) {
    for (const auto& c : row.view().children())
        if (auto* text = dynamic_cast<platform::display::Text*>(c.get())) return text->text();
    return "(no text)";
}

// No overlay gives an empty list, while an overlay without stock gives the title and an empty last
// row, so a test can tell the two apart.
std::vector<std::string> stockRows(test::TestApp& t) {
    std::vector<std::string> out;
    auto* table = stockTable(t);
    if (!table) return out;
    for (int i = 1; i <= table->numRows(); ++i) out.push_back(labelOf(*table->row(i)));
    return out;
}

// The screen's own controls, found by id.
struct Screen {
    // Only the app is kept, not the controls: each use looks the button up again, so one Screen
    // stays usable when the product check is closed and reopened.
    test::TestApp& t;
    Button* operator[](const std::string& id) const { return buttonWithId(t.application().stage().sceneLayer(), id); }
    // A missing control gives a text that names it, so a comparison fails readably where a null
    // pointer would crash.
    std::string label(const std::string& id) const {
        auto* b = (*this)[id];
        return b ? b->label() : "(missing " + id + ")";
    }
    // False for a missing control as well as for a disabled one. Where the difference matters,
    // test the pointer from operator[] too.
    bool enabled(const std::string& id) const {
        auto* b = (*this)[id];
        return b && b->isEnabled();
    }
    // Works as a scanner does: the digits arrive as key presses and Enter (13) ends the code.
    void scan(const std::string& code) {
        t.driver().type(code);
        t.driver().key(13);
    }
    // Taps the place where the button is and does not call the button itself, so a disabled button
    // ignores it and an overlay on top takes the touch. The ASSERT leaves only this helper; the
    // test that called it goes on.
    void press(const std::string& id) {
        auto* b = (*this)[id];
        ASSERT_NE(b, nullptr) << id;
        const auto box = b->contentBounds();
        t.driver().tap(box.x + box.width / 2, box.y + box.height / 2);
    }
};

// Needs the app to be on the main menu. A failed ASSERT in here ends the helper but not the
// calling test.
void openProductCheck(test::TestApp& t) {
    ASSERT_TRUE(t.driver().tapText("Product Check"));
    ASSERT_EQ(t.application().scenes().currentName(), "productCheck");
}

// Call this before the app starts, so that the catalogue is there when it comes up.
void writeCatalogue(test::TestApp& t) {
    t.writeDoc("PLUs.json", kProducts);
    t.writeDoc("NonPLU.json", kFormats);
}

std::vector<std::string> pcFiles(test::TestApp& t) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(t.docsPath())) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 compares at the start of the name only, so this keeps the names
        // that begin with PC.
        if (name.rfind("PC", 0) == 0) out.push_back(name);
    }
    // A directory is listed in no fixed order. The names hold the time of finishing, so sorting
    // them puts the earlier check first.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Calls the price helper directly, without an app. The price read from the code replaces the
// catalogue price only when the embedded type is "price"; a weight leaves the catalogue price
// standing.
TEST(ProductCheckHelpers, ThePriceShownHasTwoDecimals) {
    struct Case {
        const char* name;
        json product;  // null: no product
        const char* type;
        double value;
        // No value means there is no price to show; the screen then puts "-" in the price field.
        std::optional<std::string> shown;
    };
    // Text is accepted with blanks around it and then rounded: " 3.456 " becomes 3.46. Text that
    // is no number, or a value of another kind, counts as no price.
    const Case cases[] = {
        {"1.5", json{{"price1l1", 1.5}}, "none", 0, "1.50"},
        {"a whole price", json{{"price1l1", 2}}, "none", 0, "2.00"},
        {"a price held as text", json{{"price1l1", " 3.456 "}}, "none", 0, "3.46"},
        {"an embedded price wins", json{{"price1l1", 9.99}}, "price", 2.3, "2.30"},
        {"an embedded weight does not", json{{"price1l1", 11.5}}, "weight", 1.25, "11.50"},
        {"no price1l1", json{{"name", "x"}}, "none", 0, std::nullopt},
        {"a price that is no number", json{{"price1l1", "ask"}}, "none", 0, std::nullopt},
        {"a price that is a record", json{{"price1l1", json{{"p", 1}}}}, "none", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        brLib::FindResult r;
        if (!c.product.is_null()) r.thisPLU = c.product;
        r.embeddedType = c.type;
        r.embeddedValue = c.value;
        EXPECT_EQ(scenes::shownPrice(r), c.shown);
    }
}

// Checks the exact text of the request body, since the bare number 57 and the quoted "57" are
// different requests.
TEST(ProductCheckHelpers, TheStockBodyHoldsThePluAsABareNumberWhenItIsOne) {
    // Text becomes a bare number only if that number would be written back as the same characters.
    // "57" passes; "0057" would come back as 57 and stays quoted. 18446744073709551615 is the
    // largest unsigned 64-bit value and still fits, while the 21-digit code does not. A missing
    // plu or an array gives no body at all.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {57, R"({"plu":57})"},
        {57.0, R"({"plu":57})"},
        {"57", R"({"plu":57})"},
        {"0057", R"({"plu":"0057"})"},
        {" 57", R"({"plu":" 57"})"},
        // Texts a number would not hold exactly, or would write differently, stay text: the look-up must never
        // ask for another product.
        {"123456789012345678901", R"({"plu":"123456789012345678901"})"},
        {"18446744073709551615", R"({"plu":18446744073709551615})"},
        {"1e2", R"({"plu":"1e2"})"},
        {"-0", R"({"plu":"-0"})"},
        {"-5", R"({"plu":-5})"},
        {"A12\"}", R"({"plu":"A12\"}"})"},
        {json(), std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const auto& [plu, body] : cases) {
        SCOPED_TRACE(plu.dump());
        EXPECT_EQ(scenes::findStockBody(plu), body);
    }
}

// Runs the same steps in an app of its own for each mode, going from the resting screen to a
// scanned product and back to rest through Cancel.
TEST(ProductCheck, TheRowsInBothModes) {
    for (const bool priceOnly : {false, true}) {
        SCOPED_TRACE(priceOnly ? "price-check-only" : "normal");
        test::TestApp t;
        writeCatalogue(t);
        t.writeDoc("configOptions.json", json{{"onlyPriceLookupMode", priceOnly}}.dump());
        t.start();
        openProductCheck(t);
        Screen s{t};
        EXPECT_TRUE(test::TestApp::logContains("DID show product check"));
        EXPECT_TRUE(t.driver().hasText("Product Check"));
        // The camera setting was not switched on, so the button must not exist at all.
        EXPECT_EQ(s["camera"], nullptr);
        // Row n starts 45 n below the top; in price-check-only mode the rows under "Request SEL" move up one.
        const int shift = priceOnly ? 1 : 0;
        // With rows 45 high, "Find Stock" starts at 5 * 45 = 225 in normal mode and at 4 * 45 =
        // 180 in price-check-only mode, where the label row is left out. OK and Cancel share one
        // row.
        const std::pair<const char*, int> rows[] = {{"barcodeField", 1},      {"productName", 2}, {"priceField", 3},
                                                    {"findStock", 5 - shift}, {"ok", 6 - shift},  {"cancel", 6 - shift},
                                                    {"done", 8 - shift}};
        for (const auto& [id, row] : rows) {
            SCOPED_TRACE(id);
            ASSERT_NE(s[id], nullptr);
            EXPECT_DOUBLE_EQ(s[id]->contentBounds().y, 45.0 * row);
        }
        EXPECT_EQ(s["selToggle"] != nullptr, !priceOnly);
        EXPECT_EQ(t.driver().hasText("Request SEL"), !priceOnly);
        EXPECT_DOUBLE_EQ(s["priceField"]->width(), theme::record.smallButtonWidth);
        EXPECT_DOUBLE_EQ(s["priceField"]->contentBounds().x, theme::record.smallButtonX);
        EXPECT_DOUBLE_EQ(s["ok"]->width(), theme::record.twoButtonWidth);
        EXPECT_DOUBLE_EQ(s["cancel"]->contentBounds().x, theme::record.twoButtonX);

        // At rest only the barcode field and Done take input.
        EXPECT_EQ(s.label("priceField"), "0");
        // The label toggle does not exist in price-check-only mode and passes here because a
        // missing control counts as not enabled; its absence itself is checked above.
        for (const char* id : {"productName", "priceField", "selToggle", "findStock", "ok", "cancel"})
            EXPECT_FALSE(s.enabled(id)) << id;
        EXPECT_TRUE(s.enabled("barcodeField"));
        EXPECT_TRUE(s.enabled("done"));

        s.scan(kA);
        EXPECT_EQ(s.label("barcodeField"), kA);
        EXPECT_EQ(s.label("productName"), "Product A");
        EXPECT_EQ(s.label("priceField"), "1.50");
        for (const char* id : {"findStock", "ok", "cancel"}) EXPECT_TRUE(s.enabled(id)) << id;
        // The toggle comes alive with the product like the other controls, but only in the mode
        // that has one.
        EXPECT_EQ(s.enabled("selToggle"), !priceOnly);
        EXPECT_FALSE(s.enabled("priceField"));
        EXPECT_FALSE(s.enabled("productName"));

        s.press("cancel");
        EXPECT_EQ(s.label("barcodeField"), "");
        EXPECT_EQ(s.label("productName"), "");
        // "0" is the field at rest. A scan that finds no price shows "-" instead.
        EXPECT_EQ(s.label("priceField"), "0");
        EXPECT_FALSE(s.enabled("ok"));
    }
}

// Scans one code per case and then a known product, so each case also shows that its outcome
// leaves nothing behind for the next scan.
TEST(ProductCheck, WhatEachScanShows) {
    struct Case {
        const char* name;
        std::string code;
        std::string product;
        std::string price;
        const char* log;
        bool showing = true;  // a product is showing, with its controls enabled
    };
    // The short code 57 is not a barcode in the catalogue; it finds Product D by its plu, which is
    // held there as text. The last code differs from Product A's only in its final digit, so the
    // whole code has to match.
    const Case cases[] = {
        {"a product", kA, "Product A", "1.50", "finding PLU for 5012345678900"},
        {"a UPC-A code, price as text", kB, "Product B", "2.00", "converting upc"},
        {"an embedded price of 2.3", kC230, "Product C", "2.30", "comparing against XXXXXXXPPPPPD"},
        {"no price1l1", kD, "Product D", "-", "no price for this product"},
        {"a record number", "57", "Product D", "-", "finding PLU for 57"},
        {"nothing found", "5012345678901", "Product not found", "-", "PLU not found for 5012345678901", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        writeCatalogue(t);
        t.start();
        openProductCheck(t);
        Screen s{t};
        s.scan(c.code);
        EXPECT_EQ(s.label("barcodeField"), c.code);
        EXPECT_EQ(s.label("productName"), c.product);
        EXPECT_EQ(s.label("priceField"), c.price);
        // A code without a product must leave nothing to confirm or look up.
        EXPECT_EQ(s.enabled("ok"), c.showing);
        EXPECT_EQ(s.enabled("findStock"), c.showing);
        // Counted and not merely found, so that a scan giving its signal twice would fail.
        EXPECT_EQ(t.driver().logCount(c.showing ? "scan signal: good" : "scan signal: bad"), 1u);
        EXPECT_TRUE(t.driver().logContains(c.log));
        // The next code starts afresh.
        s.scan(kA);
        EXPECT_EQ(s.label("barcodeField"), kA);
        EXPECT_EQ(s.label("productName"), "Product A");
    }
}

// Plays a list of steps, leaves the screen, and compares the saved file and the upload queue with
// the expected lines. "yes" presses the label toggle, so a second "yes" turns the request off
// again.
TEST(ProductCheck, LabelRequestsMakeTheCheckThatIsSaved) {
    struct Case {
        const char* name;
        json settings;
        std::vector<std::string> steps;  // a code to scan, or yes, ok, cancel, done, back
        json lines;                      // null: nothing is written or queued
    };
    const json noLines;
    // A product becomes a line when it is confirmed with OK, or when it still has a label request
    // at Done or Back. A product scanned without either is dropped by the next scan or by leaving.
    // Scanning the same product again changes its one line, and the last answer wins: OK without a
    // request after an earlier Yes leaves selRqd 0.
    const std::vector<Case> cases = {
        {"A set to Yes, then B scanned, drops A; B Yes and Done keeps B",
         json::object(),
         {kA, "yes", kB, "yes", "done"},
         json::parse(R"([{"plu": 102, "selRqd": 1}])")},
        {"Back finishes as Done does",
         json::object(),
         {kA, "yes", kB, "yes", "back"},
         json::parse(R"([{"plu": 102, "selRqd": 1}])")},
        {"A OK, then A Yes OK: one line asking for a label",
         json::object(),
         {kA, "ok", kA, "yes", "ok", "done"},
         json::parse(R"([{"plu": 101, "selRqd": 1}])")},
        {"the other order withdraws the request",
         json::object(),
         {kA, "yes", "ok", kA, "ok", "done"},
         json::parse(R"([{"plu": 101, "selRqd": 0}])")},
        {"Yes and back to No",
         json::object(),
         {kA, "yes", "yes", "ok", "done"},
         json::parse(R"([{"plu": 101, "selRqd": 0}])")},
        {"Done without lines", json::object(), {"done"}, noLines},
        {"a product without a request is dropped at Done", json::object(), {kA, "done"}, noLines},
        {"Cancel records nothing", json::object(), {kA, "yes", "cancel", "done"}, noLines},
        {"a code found nowhere", json::object(), {"5012345678901", "done"}, noLines},
        {"price-check-only: OK records selRqd 0",
         json{{"onlyPriceLookupMode", true}},
         {kA, "ok", kB, "ok", "done"},
         json::parse(R"([{"plu": 101, "selRqd": 0}, {"plu": 102, "selRqd": 0}])")},
        {"a zero-scan quantity of 1 keeps an unrequested product",
         json{{"qtyToAddOnZeroScan", {1, 1, 1, 1, 1}}},
         {kA, kD, "done"},
         json::parse(R"([{"plu": 101, "selRqd": 0}])")},
        {"the plu is written as the catalogue holds it",
         json::object(),
         {kD, "yes", "done"},
         json::parse(R"([{"plu": "57", "selRqd": 1}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        writeCatalogue(t);
        t.writeDoc("configOptions.json", c.settings.dump());
        t.start();
        openProductCheck(t);
        Screen s{t};
        // A step that is none of the command words is taken as a code and scanned.
        for (const auto& step : c.steps) {
            if (step == "yes")
                s.press("selToggle");
            else if (step == "ok")
                s.press("ok");
            else if (step == "cancel")
                s.press("cancel");
            else if (step == "done") {
                t.driver().wait(5000);  // the file is named by the time of finishing
                s.press("done");
            } else if (step == "back") {
                // The same pause as before Done, because the check of the timestamp below covers
                // this way out too.
                t.driver().wait(5000);
                t.driver().keyName("back");
            } else
                s.scan(step);
        }
        t.driver().wait(1);
        EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
        // Leaving has to clean up: the screen is off the chain and its key handlers are replaced
        // by the defaults, whichever way it was left.
        EXPECT_TRUE(screenChain::record.sceneChain.empty());
        EXPECT_EQ(g_NumberListener.name, "ignoreKey");
        EXPECT_EQ(g_EnterListener.name, "ignoreKey");
        EXPECT_EQ(g_BackListener.name, "defaultBack");
        const auto files = pcFiles(t);
        // Without lines there must be neither a file nor a queue entry; an entry without its file
        // would point at nothing.
        if (c.lines.is_null()) {
            EXPECT_TRUE(files.empty());
            EXPECT_TRUE(uploadQueue::record.tPendingUploads["PC"].empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        const json entry = uploadQueue::record.tPendingUploads["PC"].at(0);
        const json job = json::parse(t.readDoc(files[0]));
        // The text is compared so that the kind of each value counts: a plu held as "57" must not
        // be saved as 57.
        EXPECT_EQ(job["stockItems"].dump(), c.lines.dump());
        EXPECT_EQ(job["reference"], "");
        // The queue entry finds its file by this timestamp alone, so the name and the entry have
        // to agree.
        EXPECT_EQ(files[0], "PC" + entry["timestamp"].dump() + ".json");
        // The job's dateTime is from before the pause and the entry's timestamp from after it. The
        // 5000 waited before leaving shows up as 5 seconds between them.
        EXPECT_EQ(entry["timestamp"].get<long long>(), job["dateTime"].get<long long>() + 5);
        EXPECT_EQ(entry["site"], settings::record.configOptions["site"]);
        // The queue on disk must equal the one in memory, so that the pending check would still be
        // known after a restart.
        EXPECT_EQ(json::parse(t.readDoc("uploadqueue.json"))["PC"].dump(),
                  uploadQueue::record.tPendingUploads["PC"].dump());
    }
}

TEST(ProductCheck, ASecondCheckAfterDoneStartsEmpty) {
    test::TestApp t;
    writeCatalogue(t);
    t.start();
    // Made before the screen is open, which works because the controls are looked up only when
    // used.
    Screen s{t};
    openProductCheck(t);
    s.scan(kA);
    s.press("selToggle");
    s.press("ok");
    s.press("done");
    // The file name is the time of finishing in seconds, so the clock has to move on before the
    // second check or both would get the same name.
    t.driver().wait(2000);
    openProductCheck(t);
    EXPECT_EQ(s.label("barcodeField"), "");
    s.scan(kB);
    s.press("selToggle");
    s.press("done");
    const auto files = pcFiles(t);
    ASSERT_EQ(files.size(), 2u);
    // The second file in name order is the later one. Only B in it shows that A's line was not
    // carried over from the first check.
    EXPECT_EQ(json::parse(t.readDoc(files[1]))["stockItems"].dump(), R"([{"plu":102,"selRqd":1}])");
    EXPECT_EQ(uploadQueue::record.tPendingUploads["PC"].size(), 2u);
}

// One run through the ways a code gets in: typed digits, the barcode prompt, and the camera button
// that the setting adds.
TEST(ProductCheck, KeysPromptAndCamera) {
    test::TestApp t;
    writeCatalogue(t);
    t.writeDoc("configOptions.json", R"({"enableCamera": true})");
    t.start();
    openProductCheck(t);
    Screen s{t};
    auto& d = t.driver();
    // Letters are left to the default handler; digits are collected and shown.
    d.type("ab12");
    EXPECT_EQ(s.label("barcodeField"), "12");
    EXPECT_TRUE(d.logContains("adding key 1"));
    // The screen takes over the digit, Enter and Back keys only; letters keep their default
    // handler.
    EXPECT_EQ(g_AlphaListener.name, "ignoreKey");
    s.press("cancel");  // disabled: nothing happens
    EXPECT_EQ(s.label("barcodeField"), "12");

    // The barcode prompt: ESC on an empty entry changes nothing; a code typed into it is scanned at once.
    s.press("barcodeField");
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    d.keyName("back");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    // The digits typed before the prompt opened are still there, so ESC has given no answer.
    EXPECT_EQ(s.label("barcodeField"), "12");
    s.press("barcodeField");
    d.type("0" + kA);  // 14 digits at most
    d.key(13);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    // All 14 digits arrive. With the extra 0 in front the code is not Product A's, hence "Product
    // not found".
    EXPECT_EQ(s.label("barcodeField"), "0" + kA);
    EXPECT_EQ(s.label("productName"), "Product not found");
    s.press("barcodeField");
    d.type(kA);
    d.key(13);
    // The prompt opened with an empty entry: had the earlier digits still been in it, the code
    // would not have matched Product A.
    EXPECT_EQ(s.label("productName"), "Product A");
    // The prompt used Back for its ESC and has handed it back to the screen.
    EXPECT_EQ(g_BackListener.name, "finishProductCheck");

    // The Camera button sits on the top line and is always enabled.
    ASSERT_NE(s["camera"], nullptr);
    EXPECT_EQ(s.label("camera"), "Camera");
    // The first row starts at 45, so a smaller value puts the button on the line above it.
    EXPECT_LT(s["camera"]->contentBounds().y, 45);
    EXPECT_TRUE(s.enabled("camera"));
    s.press("camera");
    // The camera scanner is tried (this machine has no camera, so it says it cannot open one) and the product stays.
    EXPECT_TRUE(d.logContains("camera: cannot open") || d.logContains("camera: scanning from"));
    EXPECT_EQ(s.label("productName"), "Product A");
}

TEST(ProductCheck, NoProductListShowsTheCodeAndNothingElse) {
    test::TestApp t;
    t.start();
    openProductCheck(t);
    Screen s{t};
    s.scan(kA);
    EXPECT_EQ(s.label("barcodeField"), kA);
    // Without a catalogue nothing has been looked up, so the name stays empty and does not claim
    // "Product not found".
    EXPECT_EQ(s.label("productName"), "");
    EXPECT_FALSE(s.enabled("ok"));
    EXPECT_TRUE(t.driver().logContains("WARNING: attempted to find a PLU when none exist"));
    s.scan("12");
    // The second code replaces the first and is not added to it.
    EXPECT_EQ(s.label("barcodeField"), "12");
}

TEST(FindStockOverlayRows, TitleOneRowPerRecordAndAnEmptyLastRow) {
    struct Case {
        const char* name;
        json params;
        std::vector<std::string> rows;
    };
    // A row is the site name, a space and the stock, so 2.5 keeps its fraction and a record with
    // neither field leaves just the space. Even the 3, which is no record, gets its row. A list of
    // another kind counts as an empty one.
    const Case cases[] = {
        {"three sites",
         json::parse(R"({"name": "Product A", "stockList": [{"siteName": "Quay", "stock": 4},
             {"siteName": "Old Town", "stock": 0}, {"siteName": "Hill", "stock": 2.5}]})"),
         {"Product A", "Quay 4", "Old Town 0", "Hill 2.5", ""}},
        {"no stock list", json{{"name", "Product B"}}, {"Product B", ""}},
        {"a list that is not one", json{{"name", "Product B"}, {"stockList", "none"}}, {"Product B", ""}},
        {"a record without its fields", json::parse(R"({"name": "P", "stockList": [{}, 3]})"), {"P", " ", " ", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.start();
        // The overlay is shown with ready-made parameters, so its rows are checked without a
        // look-up.
        platform::SceneOptions o;
        o.params = c.params;
        t.application().scenes().showOverlay("findStockOverlay", o);
        t.driver().wait(1);
        EXPECT_EQ(stockRows(t), c.rows);
        auto* table = stockTable(t);
        ASSERT_NE(table, nullptr);
        EXPECT_DOUBLE_EQ(table->contentBounds().height, 480);
        EXPECT_DOUBLE_EQ(table->contentBounds().width, 320);
        for (int i = 1; i <= table->numRows(); ++i) {
            auto& row = *table->row(i);
            // The title and the empty last row share the accent colours, but only the title is a
            // category row.
            const bool accent = i == 1 || i == table->numRows();
            EXPECT_DOUBLE_EQ(row.height(), 36);
            EXPECT_EQ(row.isCategory(), i == 1);
            EXPECT_EQ(row.options().rowColourDefault, accent ? theme::record.orange : theme::record.black);
            ASSERT_TRUE(row.options().lineColour.has_value());
            EXPECT_EQ(*row.options().lineColour, theme::record.orange);
        }
        // A pull past the top only logs.
        t.driver().drag(160, 100, 160, 300);
        t.driver().wait(500);
        EXPECT_TRUE(t.driver().logContains("reload all the things from FHW"));
        // The same drag on the list picker starts a download; here nothing may be requested.
        EXPECT_FALSE(comms::busy());
        EXPECT_EQ(t.application().scenes().overlayName(), "findStockOverlay");
    }
}

// The stock overlay's parameters as a typed record: the name as the title shows it, the answer's list as it came.
TEST(FindStockOverlayRows, TheParametersReadBackAsTheirRecord) {
    using scenes::FindStockParams;
    // The name is turned into text, so 57 reads as "57" and null as empty. A stockList that is not
    // an array becomes an empty one.
    const struct {
        json params;
        std::string name;
        std::size_t records;
    } cases[] = {
        {json::parse(R"({"name": "Product A", "stockList": [{"siteName": "Quay", "stock": 4}]})"), "Product A", 1},
        {json{{"name", 57}}, "57", 0},
        {json{{"name", nullptr}, {"stockList", "none"}}, "", 0},
        {json::array(), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const FindStockParams p = FindStockParams::of(c.params);
        EXPECT_EQ(p.name, c.name);
        // Fatal and placed before the count, because size() gives a count of records only when the
        // value is an array.
        ASSERT_TRUE(p.stockList.is_array());
        EXPECT_EQ(p.stockList.size(), c.records);
        // Reads back what the record itself wrote, so toParams() and of() must agree on both keys.
        const FindStockParams back = FindStockParams::of(p.toParams());
        EXPECT_EQ(back.name, p.name);
        EXPECT_EQ(back.stockList, p.stockList);
    }
}

namespace {

// Reads the whole file as text. A file that cannot be opened gives an empty string here and no
// error.
std::string demoFile(const char* name) {
    std::ifstream in(test::demoData() / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The app pointed at the simulator, with the demo catalogue and sites already on the device.
struct Linked : test::LinkedApp {
    explicit Linked(const std::vector<std::string>& faults = {}, json settings = json::object())
        : LinkedApp(kTak, kTak, faults, settings,
                    {{"PLUs.json", demoFile("PLUs.json")},
                     {"NonPLU.json", demoFile("NonPLU.json")},
                     {"SiteList.json", demoFile("SiteList.json")}}) {}
    // Waits need both parts: no request under way or queued, and the activity indicator off again.
    bool idle() { return !comms::busy() && !t.application().activity().active(); }
    // Returns the recorded look-ups in the order in which the simulator lists them, leaving other
    // requests out, so tests can count them.
    std::vector<json> findStockRequests() const {
        std::vector<json> out;
        for (const auto& r : recordedRequests())
            if (r.value("endpoint", "") == "stock/FindStock") out.push_back(r);
        return out;
    }
};

const std::string kMilk = "5012345000107";     // plu 1001, first in the list
const std::string kBananas = "5012345000404";  // plu 1031

// The rows the simulator's answer for the product at position (from 0) of the demo list gives.
std::vector<std::string> simRows(const std::string& name, std::size_t position) {
    // Builds the expected rows by the simulator's own formula. For the milk at position 0 the
    // first sites hold 3, 8 and 13; for the bananas at position 30 the first is (210 + 3) % 40 =
    // 13. Different numbers per product are what let a test see whose stock is on the screen.
    const json sites = json::parse(demoFile("SiteList.json"))["sites"];
    // The title comes first, and the empty row added after the loop matches the overlay's last
    // row.
    std::vector<std::string> rows{name};
    for (std::size_t i = 0; i < sites.size(); ++i)
        rows.push_back(sites[i]["site_name"].get<std::string>() + " " +
                       std::to_string((position * 7 + i * 5 + 3) % 40));
    rows.push_back("");
    return rows;
}

}  // namespace

// Follows one look-up all the way: the button, the request as the simulator recorded it, the rows
// of the overlay, and the Back key on its way through the overlay and the screen.
TEST(FindStock, ThePostTheSimulatorSeesAndTheOverlayItsAnswerFills) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    openProductCheck(t);
    Screen s{t};
    s.scan(kMilk);
    s.press("findStock");
    // The indicator is on as soon as the button is pressed, before any answer.
    EXPECT_TRUE(t.application().activity().active());
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    t.driver().wait(1);
    const auto requests = l.findStockRequests();
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/stock/FindStock");
    EXPECT_EQ(r["query"].dump(), R"({"site":"3"})");  // TAK is checked by the simulator and left out of its record
    EXPECT_EQ(r["credentials"], "ok");
    // The body is compared as text: the plu has to go out as a bare number.
    EXPECT_EQ(r["body"], R"({"plu":1001})");
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(t.application().scenes().overlayName(), "findStockOverlay");
    EXPECT_EQ(stockRows(t), simRows("Semi-skimmed milk 2L", 0));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_TRUE(t.docExists("FoundStock.json"));

    // Back closes the overlay and gives Back to the screen; the next Back finishes.
    EXPECT_EQ(g_BackListener.name, "closeStockOverlay");
    t.driver().keyName("back");
    t.driver().wait(1);
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(t.application().scenes().currentName(), "productCheck");
    EXPECT_EQ(g_BackListener.name, "finishProductCheck");
    // Closing the overlay leaves the scanned product on the screen.
    EXPECT_EQ(s.label("productName"), "Semi-skimmed milk 2L");
    t.driver().keyName("back");
    t.driver().wait(1);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
}

// Each fault is added only after a successful look-up, so there is an older answer that could
// wrongly be shown. The failed look-up still opens the overlay, with the product's name and no
// stock.
TEST(FindStock, AFailedLookUpEndsInTheAlertAndShowsNoStockUnderTheName) {
    struct Case {
        const char* fault;
        const char* message;  // in the alert; nullptr: the platform's own text
    };
    const Case cases[] = {
        {"stock/FindStock=status0:Stock is being counted", "Stock is being counted"},
        {"stock/FindStock=http:503:json:The stock service is down", "The stock service is down"},
        {"stock/FindStock=drop", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A successful look-up of another product first: its answer stays in the stock data.
        Linked l;
        ASSERT_TRUE(l.sim.ok());
        auto& t = l.t;
        openProductCheck(t);
        Screen s{t};
        // Bananas first and milk afterwards: if the old answer were used, the bananas' numbers
        // would stand under the milk's name.
        s.scan(kBananas);
        s.press("findStock");
        ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
        t.driver().keyName("back");
        t.driver().wait(1);
        // Posts the fault to the simulator while it runs. Given at the start, it would have hit
        // the first look-up too, which has to succeed. A non-zero exit status means the fault was
        // not set, so the test stops.
        ASSERT_EQ(std::system(("curl -s --cacert '" + l.sim.caFile().string() + "' --data-binary '" + c.fault +
                               "' https://" + l.sim.host() + "/_sim/fault >/dev/null")
                                  .c_str()),
                  0);

        s.scan(kMilk);
        s.press("findStock");
        ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
        t.driver().wait(1);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        // Fatal because back() on an empty list is undefined.
        ASSERT_FALSE(comms::messages().empty());
        if (c.message) {
            EXPECT_EQ(comms::messages().back(), c.message);
        }
        // A look-up keeps no data: a network failure says what it means for the look-up instead.
        bool said = false;
        for (const auto& text : t.driver().visibleTexts()) {
            EXPECT_EQ(text.find("already on the device"), std::string::npos) << text;
            said = said || text.find("before it answered. No stock is shown.") != std::string::npos;
        }
        // Only the dropped connection has no message from the server, so only then may the app's
        // own sentence appear, and then it must.
        EXPECT_EQ(said, c.message == nullptr);
        // Just the title and the empty last row: the overlay is open but holds no stock.
        EXPECT_EQ(stockRows(t), (std::vector<std::string>{"Semi-skimmed milk 2L", ""}));
        EXPECT_TRUE(t.driver().logContains("the stock look-up failed: no stock is shown for this product"));
        // The screen still works under the overlay and the alert; the scan closes the overlay, whose stock is the
        // milk's, Back closes the alert, then finishes.
        s.scan(kBananas);
        EXPECT_EQ(s.label("productName"), "Bananas 5 pack");
        EXPECT_EQ(t.application().scenes().overlayName(), "");
        t.driver().keyName("back");
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        t.driver().wait(1);
        EXPECT_EQ(t.application().scenes().currentName(), "productCheck");
        t.driver().keyName("back");
        t.driver().wait(1);
        EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    }
}

// Three look-ups are started before the first answer comes, two for milk and one for bananas. The
// name in the overlay must come from the request that was answered and not from the product on the
// screen at that moment.
TEST(FindStock, LookUpsOnTheirWayNeverPutOneProductsStockUnderAnothersName) {
    Linked l({"stock/FindStock=delay:300"});
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    openProductCheck(t);
    Screen s{t};
    s.scan(kMilk);
    s.press("findStock");
    s.press("findStock");
    s.scan(kBananas);  // while the look-ups are on their way; milk is dropped under the default
    s.press("findStock");
    // The first look-up is under way and does not count as waiting; the second for milk and the
    // one for bananas do.
    EXPECT_EQ(comms::waiting(), 2u);
    // Each answer shows the product it was asked for, whatever the screen shows by then.
    ASSERT_TRUE(l.waitFor([&] { return comms::waiting() < 2; }));
    t.driver().wait(1);
    // The screen already shows bananas, so a title taken from it would fail here.
    EXPECT_EQ(stockRows(t), simRows("Semi-skimmed milk 2L", 0));
    EXPECT_EQ(s.label("productName"), "Bananas 5 pack");
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    t.driver().wait(1);
    // The last answer replaces the ones before it, so the overlay ends up with the bananas at
    // position 30 of the demo list.
    EXPECT_EQ(stockRows(t), simRows("Bananas 5 pack", 30));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    const auto requests = l.findStockRequests();
    // Pressing the button twice for the same product sends two requests; they are not merged.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["body"], R"({"plu":1031})");

    // Digits and Enter reach the screen under the overlay; a scan settles the product as usual, and closes the
    // overlay, whose stock is the product's before.
    s.press("selToggle");  // covered by the overlay: the touch goes to the list
    EXPECT_EQ(s.label("selToggle"), "No");
    s.scan(kMilk);
    EXPECT_EQ(s.label("productName"), "Semi-skimmed milk 2L");
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(g_BackListener.name, "finishProductCheck");
    s.press("selToggle");
    t.driver().keyName("back");
    t.driver().wait(1);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    const auto files = pcFiles(t);
    ASSERT_EQ(files.size(), 1u);
    // Only the milk scanned last had a label request when the screen was left. The bananas and the
    // first milk were dropped without a line.
    EXPECT_EQ(json::parse(t.readDoc(files[0]))["stockItems"].dump(), R"([{"plu":1001,"selRqd":1}])");
}

// A scan while the stock overlay shows is answered on the screen: the overlay, which holds the stock of the product
// before, closes, so the new product, or "Product not found", is what shows; Back then finishes as usual.
TEST(FindStock, AScanUnderTheOverlayClosesItSoItsAnswerShows) {
    struct Case {
        const char* name;
        std::string code;
        std::string shown;
    };
    // Both outcomes of a scan are tried, because a code that finds nothing has to close the
    // overlay just as a known product does.
    for (const Case& c : {Case{"another product", kBananas, "Bananas 5 pack"},
                          Case{"a code of no product", "5012345000992", "Product not found"}}) {
        SCOPED_TRACE(c.name);
        Linked l;
        ASSERT_TRUE(l.sim.ok());
        auto& t = l.t;
        openProductCheck(t);
        Screen s{t};
        s.scan(kMilk);
        s.press("findStock");
        ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
        t.driver().wait(1);
        // Without the overlay up, the scan below would prove nothing, so this check is fatal.
        ASSERT_EQ(t.application().scenes().overlayName(), "findStockOverlay");
        s.scan(c.code);
        t.driver().wait(1);
        EXPECT_EQ(t.application().scenes().overlayName(), "");
        EXPECT_EQ(s.label("productName"), c.shown);
        EXPECT_EQ(s.label("barcodeField"), c.code);
        // The scan closed the overlay without the Back key, so the overlay's Back handler must
        // have been taken off as well.
        EXPECT_EQ(g_BackListener.name, "finishProductCheck");
        t.driver().keyName("back");
        t.driver().wait(1);
        EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    }
}

TEST(FindStock, AnAnswerAfterTheScreenWasLeftOpensNoOverlay) {
    // The delay holds the answer back until the screen has been left.
    Linked l({"stock/FindStock=delay:300"});
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    openProductCheck(t);
    Screen s{t};
    s.scan(kMilk);
    s.press("findStock");
    s.press("done");
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    // The answer still comes in and is dealt with after leaving; the test waits for that before it
    // looks.
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    t.driver().wait(1);
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_TRUE(t.driver().logContains("the product check screen has gone: the stock answer is not shown"));
    // Had the late answer set the overlay's Back handler, Back on the main menu would be tied to
    // an overlay that is not there.
    EXPECT_EQ(g_BackListener.name, "defaultBack");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

// Overlay and prompt are up together here, and Back must go to them in order: first the prompt,
// then the overlay, then the screen.
TEST(FindStock, AnAnswerWhileThePromptIsOpenLeavesBackToThePrompt) {
    Linked l({"stock/FindStock=delay:300"});
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    openProductCheck(t);
    Screen s{t};
    s.scan(kMilk);
    s.press("findStock");
    s.press("barcodeField");
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    t.driver().wait(1);
    // An open prompt does not keep the answer from being shown; only the Back key stays with the
    // prompt.
    EXPECT_EQ(t.application().scenes().overlayName(), "findStockOverlay");
    // Back is the prompt's ESC; once the prompt has gone, Back closes the overlay before anything is finished.
    t.driver().keyName("back");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_EQ(t.application().scenes().overlayName(), "findStockOverlay");
    t.driver().keyName("back");
    t.driver().wait(1);
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(t.application().scenes().currentName(), "productCheck");
    EXPECT_EQ(g_BackListener.name, "finishProductCheck");
}

// The barcode prompt outlives the screen that opened it when the screen is taken away under it: its answer, and
// the keys it hands back once closed, reach nothing of the screen that has gone.
TEST(ProductCheck, APromptsAnswerAfterTheScreenHasGoneReachesNothing) {
    test::TestApp t;
    writeCatalogue(t);
    t.start();
    openProductCheck(t);
    Screen s{t};
    s.press("barcodeField");
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // Goes to the menu directly, without Done or Back, so the prompt is not closed on the way.
    t.application().scenes().gotoScene("mainMenu");
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    // The prompt has to outlive the screen for the steps below to test anything.
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    t.driver().type("999");
    t.driver().key(13);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    // This line would be logged if the prompt's answer were still scanned by the old screen.
    EXPECT_FALSE(t.driver().logContains("PLU not found for 999"));
    t.driver().type("42");
    // These digits come after the prompt has closed, so they test the handlers it gave back: the
    // old screen would log each digit it collects.
    EXPECT_FALSE(t.driver().logContains("adding key 4"));
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
}

// The screen releases its key slots by the token that filled them: a prompt that held them while the screen went
// hands back the defaults, not the handlers of the screen that has gone.
TEST(ProductCheck, KeysAPromptHandsBackAfterTheScreenHasGoneAreTheDefaults) {
    test::TestApp t;
    writeCatalogue(t);
    t.start();
    openProductCheck(t);
    Screen s{t};
    s.press("barcodeField");
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    t.application().scenes().gotoScene("mainMenu");
    t.driver().wait(1);
    t.driver().keyName("back");  // the prompt's ESC
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    // The prompt took the keys while the screen still held them. Giving back what it found then
    // would bring the old screen's handlers back to life on the main menu.
    EXPECT_EQ(g_NumberListener.name, "ignoreKey");
    EXPECT_EQ(g_EnterListener.name, "ignoreKey");
    EXPECT_EQ(g_BackListener.name, "defaultBack");
}

// The camera scanner overlay's parameter as a typed record: its title as text, anything else as none.
TEST(CameraOverlayParams, TheTitleReadsBackAsText) {
    using camera::OverlayParams;
    EXPECT_EQ(OverlayParams::of(OverlayParams{"Scan a barcode"}.toParams()).title, "Scan a barcode");
    EXPECT_EQ(OverlayParams{"Scan"}.toParams(), (json{{"title", "Scan"}}));
    // Unlike the name in the stock overlay, where 57 reads as "57", a title that is not text is
    // dropped and not converted.
    for (const json& params : {json{{"title", 5}}, json::object(), json::array()}) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(OverlayParams::of(params).title, "");
    }
}
