// The list picker and the confirmation over the running app: the rows each list kind shows and what each reports,
// the row look, the confirmation's layout and answers, the main menu's site selector, and the pull-down refresh
// against the back-office simulator over HTTPS on 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogStackState.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableView.h"
#include "scenes/pickers/areYouSureOverlay.h"
#include "scenes/pickers/selectSomethingOverlay.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
using namespace Enums;
using platform::widgets::TableView;

namespace {

const std::string kTak = "TAK-5be0a1-in-pickers-test";

// Every answer an overlay gave, in order.
struct Answers {
    // Kept as json and not as a fixed type, because an answer may be a number, a text or a bool
    // and the tests check which one came.
    std::vector<json> values;
    // The lambda holds a pointer to this object, so the Answers must stay in place and alive for
    // as long as the overlay may still call back.
    std::function<void(const json&)> callback() {
        return [this](const json& v) { values.push_back(v); };
    }
};

// Shows an overlay straight through the scene manager, with a callback that only records. None of
// the app's own screens handles the answer, so an overlay opened this way stays up after a tap.
// The short wait lets the app run before the caller looks at the stage.
void showOverlay(test::TestApp& t, const std::string& name, const json& params, Answers& answers) {
    platform::SceneOptions o;
    o.params = params;
    o.setCallback = answers.callback();
    t.application().scenes().showOverlay(name, o);
    t.driver().wait(1);
}

// Looks exactly two levels down: each group on the overlay layer, then that group's direct
// children, and returns the first table it meets. With no picker up the result is null, so callers
// assert before using it. The table belongs to the stage: fetch it again after another overlay is
// shown or a refresh has rebuilt the rows.
TableView* pickerTable(test::TestApp& t) {
    for (const auto& child : t.application().stage().overlayLayer().children())
        if (auto* group = dynamic_cast<platform::display::Group*>(child.get()))
            for (const auto& c : group->children())
                if (auto* table = dynamic_cast<TableView*>(c.get())) return table;
    return nullptr;
}

// Takes the first Text among the row's children as its label. The placeholder makes a row without
// any text show up as a readable difference in the comparison.
std::string labelOf(platform::widgets::TableRow& row) {
    for (const auto& c : row.view().children())
        if (auto* text = dynamic_cast<platform::display::Text*>(c.get())) return text->text();
    return "(no text)";
}

// Rows count from 1 and the title is row 1, so every expected list begins with the "Select ..."
// text.
std::vector<std::string> labels(TableView& table) {
    std::vector<std::string> out;
    for (int i = 1; i <= table.numRows(); ++i) out.push_back(labelOf(*table.row(i)));
    return out;
}

// Taps the middle of row i (counting from 1) of a picker that is not scrolled.
void tapRow(test::TestApp& t, int i) { t.driver().tap(160, 36.0 * (i - 1) + 18); }

bool same(const platform::display::Colour& a, const platform::display::Colour& b) { return a == b; }

}  // namespace

// Each case runs in an app of its own, so no list or index is carried over from the case before.
// The picker is opened with only a thingType, its labels are compared, and then every row is
// tapped from top to bottom to collect what it reports.
TEST(Picker, RowsAndTheValuesTheyReportForEveryListKind) {
    struct Case {
        const char* name;
        int thingType;
        const char* file;  // nullptr: no file
        const char* text;
        // Expected labels from top to bottom, the title and the closing row such as "Create New"
        // included.
        std::vector<std::string> rows;
        std::vector<json> reported;  // tapping every row, top to bottom
    };
    // An order's label is its id, " : " and its notes, so 5301 with "Weekly" gives "5301 : Weekly"
    // and an order without notes ends after the separator. The closing row of orders and suppliers
    // reports -1. Site 0 is in the site data but gets no row, which is why a list holding only
    // that site counts as having nothing to pick.
    const std::vector<Case> cases = {
        {"an empty order list",
         ListTypes::Order,
         "OrderList.json",
         R"({"status": 1, "postedOrders": []})",
         {"Select Order", "Create New"},
         {-1}},
        {"no order file", ListTypes::Order, nullptr, "", {"Select Order", "Create New"}, {-1}},
        {"an order document without its list",
         ListTypes::Order,
         "OrderList.json",
         R"({"status": 1})",
         {"Select Order", "Create New"},
         {-1}},
        {"orders with a text id and without notes",
         ListTypes::Order,
         "OrderList.json",
         R"({"status": 1, "postedOrders": [{"orderid": 5301, "notes": "Weekly"}, {"orderid": "PO-7"}]})",
         {"Select Order", "5301 : Weekly", "PO-7 : ", "Create New"},
         {5301, "PO-7", -1}},
        {"a supplier with an empty reference",
         ListTypes::Supplier,
         "SupplierList.json",
         R"({"status": 1, "supplierList": [{"ref": "DAI01", "id": 11, "name": "Dale"}, {"ref": "", "id": 12, "name": "Cash"}]})",
         {"Select Supplier", "Dale", "Cash", "None"},
         {"DAI01", "", -1}},
        {"a single site",
         ListTypes::Site,
         "SiteList.json",
         R"({"status": 1, "sites": [{"site_number": 0, "site_name": "Head Office"}]})",
         {"Select Site", "No sites yet: pull the list down to load them"},
         {}},
        {"three sites, one number sent as text",
         ListTypes::Site,
         "SiteList.json",
         R"({"status": 1, "sites": [{"site_number": 0, "site_name": "HQ"}, {"site_number": "7", "site_name": "Quay"},
                                    {"site_number": 8.0, "site_name": "Old Town"}]})",
         {"Select Site", "Quay", "Old Town"},
         {7, 8}},
        // Nothing to pick: the list says how to load the sites, and that row reports nothing.
        {"no site file",
         ListTypes::Site,
         nullptr,
         "",
         {"Select Site", "No sites yet: pull the list down to load them"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        // Written before start(), so that the app already finds the list when it comes up.
        if (c.file) t.writeDoc(c.file, c.text);
        t.start();
        Answers answers;
        showOverlay(t, "selectSomethingOverlay", json{{"thingType", c.thingType}}, answers);
        auto* table = pickerTable(t);
        // A fatal check, because the table is dereferenced on the next line; it ends the whole
        // test, later cases included.
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(labels(*table), c.rows);
        // The longest list here has 4 rows of 36, 144 in all, so everything is in view and the
        // unscrolled arithmetic of tapRow holds: row 4 is tapped at 36 * 3 + 18 = 126.
        for (int i = 1; i <= table->numRows(); ++i) tapRow(t, i);
        // The title reports nothing; the picker never closes itself.
        EXPECT_EQ(answers.values, c.reported);
        // Json equality compares numbers by value, so 7 and 7.0 pass the check above; only the
        // dumped text tells them apart. Both sizes bound the loop because that check does not stop
        // the test when the counts differ.
        for (std::size_t i = 0; i < answers.values.size() && i < c.reported.size(); ++i)
            EXPECT_EQ(answers.values[i].dump(), c.reported[i].dump());  // 7, not "7" or 7.0
        EXPECT_EQ(t.application().scenes().overlayName(), "selectSomethingOverlay");
        EXPECT_TRUE(test::TestApp::logContains("updating everything for type " + std::to_string(c.thingType)));
    }
}

// The app starts with supplier A1 and a single site, then the record in memory is replaced without
// touching the files. Showing a picker is the only step after that, so correct indexes afterwards
// prove that opening it rebuilt them.
TEST(Picker, TheIndexesAreRebuiltFromTheListItShows) {
    test::TestApp t;
    t.writeDoc("SupplierList.json", R"({"status": 1, "supplierList": [{"ref": "A1", "id": 11, "name": "A"}]})");
    t.writeDoc("SiteList.json", R"({"status": 1, "sites": [{"site_number": 0, "site_name": "HQ"}]})");
    t.start();
    // The lists change in memory behind the indexes' back, as a "Get data" does.
    referenceData::record.data[GetData::Suppliers] = json::parse(
        R"({"status": 1, "supplierList": [{"ref": "", "id": 20, "name": "X"}, {"ref": "B2", "id": 21, "name": "B"}]})");
    referenceData::record.data[GetData::Sites] = json::parse(
        R"({"status": 1, "sites": [{"site_number": 0, "site_name": "HQ"}, {"site_number": "5", "site_name": "Five"}]})");
    Answers answers;
    showOverlay(t, "selectSomethingOverlay", json{{"thingType", ListTypes::Supplier}}, answers);
    EXPECT_EQ(g_tSupplierByReference.size(), 1u);  // the empty reference is not indexed
    // An index gives the position in the list, counting from 1: B2 is the second supplier, so 2,
    // although the first one is missing from this index.
    EXPECT_EQ(g_tSupplierByReference.at(brLib::JsonKey::ofText("B2")), 2);
    // The supplier with the empty reference still has an id, so ids 20 and 21 are both indexed
    // here.
    EXPECT_EQ(g_tSupplierByID.size(), 2u);
    // The key from the old list must be gone: the index is emptied before it is filled, not added
    // to.
    EXPECT_FALSE(g_tSupplierByReference.count(brLib::JsonKey::ofText("A1")));
    showOverlay(t, "selectSomethingOverlay", json{{"thingType", ListTypes::Site}}, answers);
    // Site 0 has no row in the picker but does have its place in the index, so two sites give two
    // entries.
    ASSERT_EQ(g_tSiteNumberIndex.size(), 2u);
    // The site number came as the text "5" and is found under the key of the number 5, so both
    // spellings of a site number lead to the same entry.
    EXPECT_EQ(g_tSiteNumberIndex.at(brLib::JsonKey{false, {}, 5}), 2);
}

// Checks three pickers in turn: a long site list for the look of the rows, the order list for its
// extra row, and the site list again for scrolling and pressing.
TEST(Picker, RowLookAndThePinnedTitle) {
    json sites = json::array({json{{"site_number", 0}, {"site_name", "HQ"}}});
    // Thirty sites besides site 0 give 31 rows with the title, 31 * 36 = 1116 high against a view
    // of 480, so the list can scroll far enough for the later steps.
    for (int n = 1; n <= 30; ++n) sites.push_back(json{{"site_number", n}, {"site_name", "Site " + std::to_string(n)}});
    test::TestApp t;
    t.writeDoc("SiteList.json", json{{"status", 1}, {"sites", sites}}.dump());
    t.start();
    Answers answers;
    showOverlay(t, "selectSomethingOverlay", json{{"thingType", ListTypes::Site}}, answers);
    auto* table = pickerTable(t);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->numRows(), 31);
    const auto b = table->contentBounds();
    EXPECT_DOUBLE_EQ(b.width, 320);
    EXPECT_DOUBLE_EQ(b.height, 480);
    for (int i = 1; i <= table->numRows(); ++i) {
        auto& row = *table->row(i);
        // tapRow and the row arithmetic further down both depend on this height.
        EXPECT_DOUBLE_EQ(row.height(), 36);
        ASSERT_TRUE(row.options().lineColour.has_value());
        EXPECT_TRUE(same(*row.options().lineColour, theme::record.orange));
        const bool title = i == 1;
        // Only the title is a category row; that is what keeps it pinned while the rest scrolls.
        EXPECT_EQ(row.isCategory(), title);
        // The title and the other rows use the same two colours the opposite way round, at rest
        // and while pressed.
        EXPECT_TRUE(same(row.options().rowColourDefault, title ? theme::record.orange : theme::record.black));
        EXPECT_TRUE(same(row.options().rowColourOver, title ? theme::record.black : theme::record.orange));
    }
    // The extra row of the order list has the title's look.
    showOverlay(t, "selectSomethingOverlay", json{{"thingType", ListTypes::Order}}, answers);
    // The pointer from the site picker is of no use once another overlay has been shown, so the
    // table is looked up again.
    table = pickerTable(t);
    ASSERT_NE(table, nullptr);
    // No order file was written, so there are just the title and "Create New".
    ASSERT_EQ(table->numRows(), 2);
    EXPECT_TRUE(same(table->row(2)->options().rowColourDefault, theme::record.orange));
    EXPECT_TRUE(same(table->row(2)->options().rowColourOver, theme::record.black));
    // It looks like the title but is an ordinary row, so it scrolls with the list and can be
    // picked.
    EXPECT_FALSE(table->row(2)->isCategory());

    // Scrolled, the title stays pinned at the top and a touch on it still reports nothing.
    showOverlay(t, "selectSomethingOverlay", json{{"thingType", ListTypes::Site}}, answers);
    table = pickerTable(t);
    t.driver().drag(160, 400, 160, 100);
    // Gives the list time to come to rest, so that the offset read below is still right when row
    // positions are worked out from it.
    t.driver().wait(500);
    // The title is 36 high, so at an offset above 200 it can only be visible because it is pinned.
    // The check is fatal since the rest has no meaning on a list that did not move.
    ASSERT_GT(table->contentOffset(), 200);
    ASSERT_NE(table->pinnedRow(), nullptr);
    EXPECT_EQ(table->pinnedRow()->index(), 1);
    EXPECT_TRUE(t.driver().hasText("Select Site"));
    EXPECT_TRUE(answers.values.empty());
    // A site row lies under the pinned title at this height. Its number would be recorded here if
    // the touch went through.
    t.driver().tap(160, 18);
    EXPECT_TRUE(answers.values.empty());
    // A row pressed is drawn in the other colour until the finger lifts.
    t.driver().press(160, 200);
    // Turns a screen position into a row number: the offset is added, the division drops the
    // fraction, and 1 is added because rows count from 1. With an offset of 264, (200 + 264) / 36
    // = 12.9, so 12 and then row 13, which covers 432 to 468.
    auto* pressed = table->row(static_cast<int>((200 + table->contentOffset()) / 36) + 1);
    ASSERT_NE(pressed, nullptr);
    EXPECT_TRUE(same(pressed->colour(), theme::record.orange));
    t.driver().release(160, 200);
    EXPECT_TRUE(same(pressed->colour(), theme::record.black));
    // The press and release make up one tap, and it is the first answer of the whole test; none of
    // the earlier touches on titles left one.
    EXPECT_EQ(answers.values.size(), 1u);
}

TEST(Picker, ARowWithoutAValueReportsNothingAndSaysWhy) {
    // Handing on nothing (null) would end up in the site setting or in a job; the row is listed but reports nothing.
    struct Case {
        int thingType;
        const char* file;
        const char* text;
        const char* label;
        // The log line expected when the row is tapped.
        const char* why;
    };
    // In each case the record has a name or notes to show but lacks a usable value: a site number
    // that is not a number, an order without its id, a supplier without its reference.
    const Case cases[] = {
        {ListTypes::Site, "SiteList.json",
         R"({"status": 1, "sites": [{"site_number": 0, "site_name": "HQ"}, {"site_number": "north", "site_name": "North"}]})",
         "North", "nothing picked: this site has no site number"},
        {ListTypes::Order, "OrderList.json", R"({"status": 1, "postedOrders": [{"notes": "Lost id"}]})", " : Lost id",
         "nothing picked: this order has no orderid"},
        {ListTypes::Supplier, "SupplierList.json",
         R"({"status": 1, "supplierList": [{"id": 4, "name": "No Ref Ltd"}]})", "No Ref Ltd",
         "nothing picked: this supplier has no ref"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestApp t;
        t.writeDoc(c.file, c.text);
        t.start();
        Answers answers;
        showOverlay(t, "selectSomethingOverlay", json{{"thingType", c.thingType}}, answers);
        auto* table = pickerTable(t);
        ASSERT_NE(table, nullptr);
        // At least two and not exactly two: the order and supplier lists also have their closing
        // row. Row 2 is the first one below the title, as site 0 gets no row.
        ASSERT_GE(table->numRows(), 2);
        EXPECT_EQ(labelOf(*table->row(2)), c.label);
        tapRow(t, 2);
        EXPECT_TRUE(answers.values.empty());
        // An empty answer list alone could also mean that the tap missed. The logged reason shows
        // that the row got the touch and refused it.
        EXPECT_TRUE(test::TestApp::logContains(c.why));
    }
}

TEST(Confirmation, LayoutAndOneAnswerPerReleaseUntilTheCallbackHidesIt) {
    test::TestApp t;
    t.start();
    Answers answers;
    // Given without a question mark, which the overlay adds. The length is chosen to need more
    // than one line at a width of 310.
    const std::string message = "Delete this delivery and every line counted in it, for good";
    showOverlay(t, "areYouSureOverlay", json{{"message", message}}, answers);
    auto& stage = t.application().stage();
    auto found = stage.findText(message + "?");
    ASSERT_EQ(found.size(), 1u);
    auto* text = dynamic_cast<platform::display::Text*>(found[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_DOUBLE_EQ(text->options().width, 310);
    EXPECT_DOUBLE_EQ(text->options().fontSize, 18);
    const auto tb = text->contentBounds();
    EXPECT_GT(tb.height, 30);  // wrapped onto more than one line
    // The middle of the text block sits at half the 480 screen height, so a longer message grows
    // evenly up and down.
    EXPECT_NEAR(tb.y + tb.height / 2, 240, 0.5);

    // Gives null both when the label is not on the stage and when the text found is not a Button,
    // so each use is asserted first.
    auto button = [&](const char* label) {
        auto f = stage.findText(label);
        return f.empty() ? nullptr : dynamic_cast<platform::widgets::Button*>(f.back());
    };
    auto* yes = button("Yes");
    auto* no = button("No");
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    // Both buttons sit on the bottom row, 45 high, so their top is at 435.
    EXPECT_DOUBLE_EQ(yes->contentBounds().y, 480 - 45);
    EXPECT_DOUBLE_EQ(no->contentBounds().y, 480 - 45);
    EXPECT_DOUBLE_EQ(yes->width(), theme::record.twoButtonWidth);
    EXPECT_DOUBLE_EQ(no->contentBounds().x, theme::record.twoButtonX);
    EXPECT_LT(yes->contentBounds().x, no->contentBounds().x);

    // Nothing underneath answers a touch.
    ASSERT_TRUE(t.driver().tapText("Delivery"));
    // tapText reports only that the text was found and touched. Whether a button below the overlay
    // reacted shows in the scene, which must still be the main menu.
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");

    ASSERT_TRUE(t.driver().tapText("Yes"));
    // Exactly one answer: the tap on "Delivery" just before must not have been recorded as one
    // either.
    EXPECT_EQ(answers.values, (std::vector<json>{true}));
    // This callback does not hide it, so it stays and answers again.
    EXPECT_EQ(t.application().scenes().overlayName(), "areYouSureOverlay");
    ASSERT_TRUE(t.driver().tapText("No"));
    ASSERT_TRUE(t.driver().tapText("Yes"));
    EXPECT_EQ(answers.values, (std::vector<json>{true, false, true}));
    // A press that slides off the button before lifting is no release.
    const auto nb = no->contentBounds();
    t.driver().press(nb.x + nb.width / 2, nb.y + nb.height / 2);
    // The button starts at 435, so a finger at 200 is well off it when it lifts.
    t.driver().move(nb.x + nb.width / 2, 200);
    t.driver().release(nb.x + nb.width / 2, 200);
    EXPECT_EQ(answers.values.size(), 3u);
}

// Here the picker is opened by the main menu's own button, so the callback is the app's: unlike
// the recording callback above, it closes the picker after a pick. Both ways out must give the
// Back key to its default handler again.
TEST(SiteSelector, BackClosesThePickerAndAPickSetsTheSite) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"showSiteSelection": true, "site": 1})");
    t.writeDoc("SiteList.json", R"({"status": 1, "sites": [{"site_number": 0, "site_name": "Head Office"},
        {"site_number": 1, "site_name": "High Street"}, {"site_number": 3, "site_name": "Market Square"}]})");
    auto& d = t.driver();
    ASSERT_TRUE(d.tapText("Site: High Street"));
    EXPECT_EQ(t.application().scenes().overlayName(), "selectSomethingOverlay");
    EXPECT_EQ(g_BackListener.name, "closeSitePicker");
    d.keyName("back");
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(g_BackListener.name, "defaultBack");
    // Leaving with Back is no choice, so the site stays as configured.
    EXPECT_EQ(settings::record.configOptions["site"], 1);

    ASSERT_TRUE(d.tapText("Site: High Street"));
    ASSERT_TRUE(d.tapText("Market Square"));
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(g_BackListener.name, "defaultBack");
    EXPECT_TRUE(d.hasText("Site: Market Square"));
    // Saves the settings now, so that the file read next holds the new site.
    ASSERT_TRUE(settings::storeData().ok());
    const json saved = json::parse(t.readDoc("configOptions.json"));
    // Compares the text so that the site is proved to be saved as the number 3 and not as "3".
    EXPECT_EQ(saved["site"].dump(), "3");
}

namespace {

// The app pointed at the simulator with the site selector on and an old site list of its own.
struct Linked : test::LinkedApp {
    explicit Linked(const std::vector<std::string>& faults = {})
        : LinkedApp(kTak, kTak, faults, json{{"showSiteSelection", true}, {"site", 3}},
                    {{"SiteList.json", R"({"status": 1, "sites": [{"site_number": 0, "site_name": "Old Office"},
                                                                {"site_number": 3, "site_name": "Market Square"}]})"},
                     {"SupplierList.json",
                      R"({"status": 1, "supplierList": [{"ref": "OLD", "id": 1, "name": "Old Co"}]})"}}) {}
    // Both conditions are needed: no transfer under way or waiting, and the indicator switched off
    // again.
    bool idle() { return !comms::busy() && !t.application().activity().active(); }
    // Drags 200 down from inside the list. A list resting at its top is pulled past that top,
    // which asks for a refresh.
    void pullDown() { t.driver().drag(160, 100, 160, 300); }
};

}  // namespace

// The device's old list names site 3 "Market Square" and the simulator's names it "Station Road",
// so each label shows which list it was made from.
TEST(PickerRefresh, APullDownDownloadsTheSitesAndTheSiteButtonFollowsTheNewList) {
    Linked l;
    ASSERT_TRUE(l.sim.ok());
    auto& d = l.t.driver();
    ASSERT_TRUE(d.tapText("Site: Market Square"));
    l.pullDown();
    EXPECT_TRUE(test::TestApp::logContains("reload all the things from FHW"));
    EXPECT_TRUE(l.t.application().activity().active());
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    // Fetched after the download has ended, so that the rows read are those rebuilt from the new
    // list.
    auto* table = pickerTable(l.t);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(labels(*table),
              (std::vector<std::string>{"Select Site", "Market Street", "Riverside", "Station Road", "Hillcrest"}));
    // The index now holds positions in the new list: site 3 is its fourth entry.
    EXPECT_EQ(g_tSiteNumberIndex.at(brLib::JsonKey{false, {}, 3}), 4);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    ASSERT_TRUE(d.tapText("Station Road"));
    EXPECT_TRUE(d.hasText("Site: Station Road"));
    EXPECT_EQ(l.t.application().scenes().overlayName(), "");
    int sitesRequests = 0;
    for (const auto& r : l.recordedRequests()) sitesRequests += r.value("endpoint", "") == "sites/sitesList";
    // One pull is one request; neither rebuilding the rows nor picking a site downloads the list
    // again.
    EXPECT_EQ(sitesRequests, 1);
}

// The fault makes the simulator answer with status 0 and a message. The old list must survive
// that: the same rows, the same index, and the message in a single alert.
TEST(PickerRefresh, AFailedDownloadRebuildsTheRowsFromTheDataThatWasThere) {
    Linked l({"sites/sitesList=status0:The site list is being rebuilt"});
    ASSERT_TRUE(l.sim.ok());
    auto& d = l.t.driver();
    ASSERT_TRUE(d.tapText("Site: Market Square"));
    l.pullDown();
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    auto* table = pickerTable(l.t);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(labels(*table), (std::vector<std::string>{"Select Site", "Market Square"}));
    EXPECT_EQ(comms::messages(), (std::vector<std::string>{"The site list is being rebuilt"}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // Still the position in the old list, where site 3 comes second after site 0.
    EXPECT_EQ(g_tSiteNumberIndex.at(brLib::JsonKey{false, {}, 3}), 2);
}

TEST(PickerRefresh, ARefreshEndingAfterThePickerClosedRebuildsOnlyTheIndex) {
    // The delay keeps the download under way long enough to close the picker first.
    Linked l({"sites/sitesList=delay:500"});
    ASSERT_TRUE(l.sim.ok());
    auto& d = l.t.driver();
    ASSERT_TRUE(d.tapText("Site: Market Square"));
    l.pullDown();
    // Had the download already ended, the steps below would prove nothing, so this check is fatal.
    ASSERT_TRUE(comms::busy());
    d.keyName("back");
    EXPECT_EQ(l.t.application().scenes().overlayName(), "");
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    EXPECT_TRUE(test::TestApp::logContains("the picker for type 3 has closed: only its index was rebuilt"));
    // The index has to match the data in memory whether a picker is open or not: site 3 has moved
    // from position 2 to 4.
    EXPECT_EQ(g_tSiteNumberIndex.at(brLib::JsonKey{false, {}, 3}), 4);
    // The button keeps its label until the site is set again; the next picker shows the new list.
    EXPECT_TRUE(d.hasText("Site: Market Square"));
    ASSERT_TRUE(d.tapText("Site: Market Square"));
    EXPECT_TRUE(d.hasText("Hillcrest"));
}

TEST(PickerRefresh, TheIndicatorStaysOnWhileOtherDownloadsWait) {
    // Delaying only the orders leaves a stretch of time in which the suppliers have arrived and
    // the orders have not.
    Linked l({"stock/OrderList=delay:800"});
    ASSERT_TRUE(l.sim.ok());
    Answers answers;
    showOverlay(l.t, "selectSomethingOverlay", json{{"thingType", ListTypes::Supplier}}, answers);
    l.pullDown();
    // Set through a reference by the callback, which is why the test waits for idle before this
    // local goes out of scope.
    bool ordersDone = false;
    comms::Options o;
    o.jobType = GetData::Orders;
    o.onComplete = [&](int) { ordersDone = true; };
    comms::GetDataFromFhw(o);
    // The suppliers come first; their rows and indexes follow the new list while the orders still wait.
    ASSERT_TRUE(l.waitFor([&] { return l.t.driver().hasText("Dale Dairies Ltd"); }));
    // These three checks hold only between the two downloads: the suppliers are shown, yet the
    // indicator must not go off while a job remains.
    EXPECT_FALSE(ordersDone);
    EXPECT_TRUE(comms::busy());
    EXPECT_TRUE(l.t.application().activity().active());
    EXPECT_EQ(g_tSupplierByReference.at(brLib::JsonKey::ofText("DAI01")), 1);
    EXPECT_FALSE(g_tSupplierByReference.count(brLib::JsonKey::ofText("OLD")));
    ASSERT_TRUE(l.waitFor([&] { return l.idle(); }));
    EXPECT_TRUE(ordersDone);
    EXPECT_FALSE(l.t.application().activity().active());
    EXPECT_TRUE(answers.values.empty());
}

// The picker's parameters are a typed record; what it is shown with is read back into the same record, and
// anything else leaves a member at its default.
TEST(PickerParams, WhatThePickerIsShownWithReadsBackAsTheSameRecord) {
    using scenes::PickerParams;
    const PickerParams sent{ListTypes::Supplier, 300};
    const PickerParams back = PickerParams::of(sent.toParams());
    EXPECT_EQ(back.thingType, ListTypes::Supplier);
    EXPECT_EQ(back.settleMs, 300);
    // A settleMs left at its default is not written out, so the parameters hold the thingType
    // alone.
    EXPECT_EQ(PickerParams{ListTypes::Site}.toParams(), (json{{"thingType", ListTypes::Site}}));
    // A member is taken only when it is a whole number: the text "2" and the fraction 1.5 both
    // leave 0, and so do parameters that are not an object.
    const struct {
        json params;
        int thingType;
        std::int64_t settleMs;
    } cases[] = {
        {json{{"thingType", ListTypes::Order}, {"settleMs", 10}}, ListTypes::Order, 10},
        {json{{"thingType", "2"}, {"settleMs", 1.5}}, 0, 0},
        {json::array(), 0, 0},
        {json::object(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const PickerParams p = PickerParams::of(c.params);
        EXPECT_EQ(p.thingType, c.thingType);
        EXPECT_EQ(p.settleMs, c.settleMs);
    }
}

// The confirmation's parameter as a typed record: the question as it is shown, without its question mark.
TEST(ConfirmParams, TheQuestionReadsBackAsItIsShown) {
    using scenes::ConfirmParams;
    // A message that is a number is shown as its text, so 12 reads as "12"; null, a missing
    // message and parameters of another shape all give an empty question.
    const std::pair<json, std::string> cases[] = {
        {json{{"message", "Delete this Stock Take"}}, "Delete this Stock Take"},
        {json{{"message", 12}}, "12"},
        {json{{"message", nullptr}}, ""},
        {json::object(), ""},
        {json::array(), ""},
    };
    for (const auto& [params, message] : cases) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(ConfirmParams::of(params).message, message);
        // Sends the expected text through toParams() and back, so writing and reading must agree
        // on the key and on empty text.
        EXPECT_EQ(ConfirmParams::of(ConfirmParams{message}.toParams()).message, message);
    }
    test::TestApp t;
    t.start();
    Answers answers;
    showOverlay(t, "areYouSureOverlay", ConfirmParams{"Delete it"}.toParams(), answers);
    // The record holds "Delete it"; the question mark appears only on the screen.
    EXPECT_TRUE(t.driver().hasText("Delete it?"));
}
