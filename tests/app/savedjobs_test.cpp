// The saved job screens over the running app: the list of queued jobs per kind and site, the job view, the header
// editor (fields per kind, pickers, Delete with its question) and the line editor (counts, total, pricing, Delete),
// with the job files and the upload queue in a temporary documents folder, saved through the jobs module.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobs.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableView.h"
#include "scenes/savedJobs/savedJobs.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

using json = nlohmann::ordered_json;
using namespace Enums;
using platform::widgets::Button;
using platform::widgets::TableView;

namespace {

// The key code that ends a text prompt with its text accepted; typeText sends it after the text,
// and the "back" key is what abandons a prompt.
constexpr int kEnter = 13;

// Products: 101 sold in cases of 12 (casesize 3), 102 without a case size, 103 whose second supplier slot is
// supplier 11.
const char* kProducts = R"({"status": 1, "products": [
  {"plu": 101, "randomcode": "5012345000107", "name": "Milk", "casesize": 3,
   "supplier1": 11, "supplier1CaseCost": 5.4, "supplier1UnitCost": 0.9, "supplier2": 13, "supplier2CaseCost": 6,
   "supplier2UnitCost": 1},
  {"plu": 102, "randomcode": "5012345000114", "name": "Bread"},
  {"plu": 103, "randomcode": "5012345000121", "name": "Butter", "casesize": 2,
   "supplier1": 13, "supplier1CaseCost": 7, "supplier1UnitCost": 1.2, "supplier2": 11, "supplier2CaseCost": 7.8,
   "supplier2UnitCost": 1.3}]})";
// A product's casesize is a position in this list counted from 1, not a number of units: casesize
// 3 picks the third entry, 12 units, and casesize 2 picks 6. The totals expected below rest on
// this order.
const char* kCases = R"({"status": 1, "caseList": [{"size": 1}, {"size": 6}, {"size": 12}]})";
// The tests use both keys of a supplier: ref is what a job stores as suppRef and what the button
// shows, id is what a job stores as supplierID and what a product's supplier1 and supplier2 refer
// to.
const char* kSuppliers =
    R"({"status": 1, "supplierList": [{"ref": "DAI01", "id": 11, "name": "Dale"}, {"ref": "GRO03", "id": 13, "name": "Northgate"}]})";
// The one posted order. Its button label is made of the id and the notes, "5301 : Weekly"; another
// order number counts as no longer posted.
const char* kOrders = R"({"status": 1, "postedOrders": [{"orderid": 5301, "notes": "Weekly"}]})";

// A running app over its own documents folder. The reference files are written before start(), so
// the app comes up with them in place; a document written later reaches the app when a screen
// reads it or after a restart.
struct App {
    test::TestApp t;
    App() {
        t.writeDoc("PLUs.json", kProducts);
        t.writeDoc("CaseList.json", kCases);
        t.writeDoc("SupplierList.json", kSuppliers);
        t.writeDoc("OrderList.json", kOrders);
        t.start();
    }
    app::Driver& d() { return t.driver(); }
    std::string screen() { return t.application().scenes().currentName(); }
};

// Builds a stored line. The total is passed in, not worked out, so a test must give one that fits:
// 2 cases of 12 and 3 units make 27. ordered_json compares members in order, so this member order
// matters where a whole line is compared.
json line(int plu, int cases, int items, int total) {
    return json{{"plu", plu}, {"cases", cases}, {"items", items}, {"total", total}};
}

// Saves a job through the jobs module, as the capture screen does, for the given site; its time stamp.
std::int64_t save(int jobType, std::int64_t dateTime, json lines, json header = json::object(), json site = 1) {
    // Starts from the module's own blank job, so members a test doesn't name keep their defaults.
    // The header is copied in last and can therefore replace anything set before it.
    json job = brLib::newJob();
    job["dateTime"] = dateTime;
    job["stockItems"] = std::move(lines);
    for (auto& [k, v] : header.items()) job[k] = v;
    // A copy, not a reference, since the setting is overwritten on the next line. The site reaches
    // saveJob through the settings, so it is swapped in for the one call and put back; a test that
    // wants another current site sets it after saving.
    const json before = settings::record.configOptions["site"];
    settings::record.configOptions["site"] = site;
    const auto out = brLib::saveJob(job, jobType);
    settings::record.configOptions["site"] = before;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a failed save the helper still returns a stamp, and the test is already marked as
    // failed.
    EXPECT_TRUE(out.written());
    return out.timestamp;
}

// The kind's prefix, the stamp and ".json": a stock take stamped 1798000009 is ST1798000009.json.
// The result is dereferenced without a check, so pass a kind that has a file name.
std::string fileOf(int jobType, std::int64_t stamp) { return *brLib::jobFileName(jobType, stamp); }

// Reads the job from the folder and not from the app's memory, so a check on it proves what was
// written. Text that is not JSON makes parse throw, which fails the test.
json readJob(App& a, int jobType, std::int64_t stamp) { return json::parse(a.t.readDoc(fileOf(jobType, stamp))); }

// Finds the current screen's table by looking exactly two levels down: the groups on the scene
// layer, then their direct children. The first table found wins, and a table nested deeper is not
// seen.
TableView* screenTable(App& a) {
    for (const auto& child : a.t.application().stage().sceneLayer().children())
        if (auto* group = dynamic_cast<platform::display::Group*>(child.get()))
            for (const auto& c : group->children())
                if (auto* table = dynamic_cast<TableView*>(c.get())) return table;
    // A screen without a table is a valid result; rows() turns it into an empty list.
    return nullptr;
}

// The text of the table's rows from the top, the title row included, so index 0 is the title and
// index 1 the first job or line. Without a table the result is empty, which is how a job view that
// could not read its file is recognised.
std::vector<std::string> rows(App& a) {
    std::vector<std::string> out;
    auto* table = screenTable(a);
    if (!table) return out;
    for (int i = 1; i <= table->numRows(); ++i) {
        // Stays in place when a row has no text object, which keeps such a row apart from one
        // whose label is the empty string. If a row has several texts, the last one counts.
        std::string text = "(no text)";
        for (const auto& c : table->row(i)->view().children())
            if (auto* t = dynamic_cast<platform::display::Text*>(c.get())) text = t->text();
        out.push_back(text);
    }
    return out;
}

// Taps row i (from 1) of the list or the job view: the list's rows are all 36 high, the view's title 35.
void tapListRow(App& a, int i) { a.d().tap(160, 36.0 * (i - 1) + 18); }
// The y values are row centres: row 1, the title, is tapped at 17, row 2 at 35 + 18 = 53 and row 3
// at 35 + 36 + 18 = 89. The job's first line is therefore row 2.
void tapViewRow(App& a, int i) { a.d().tap(160, i == 1 ? 17 : 35 + 36.0 * (i - 2) + 18); }

// Must start on the main menu and passes through the kind's sub menu, so two "back" keys lead home
// again. A failed ASSERT leaves this helper but not the calling test, which then runs on from the
// wrong screen and reports further failures.
void openList(App& a, const std::string& kind) {
    ASSERT_TRUE(a.d().tapText(kind));
    ASSERT_TRUE(a.d().tapText("View List"));
    ASSERT_EQ(a.screen(), "showList");
}

// From the main menu to the job at list row `row` of the kind.
void openJob(App& a, const std::string& kind, int row = 2) {
    openList(a, kind);
    // Row 1 of the list is its title, hence the default of 2 for the first job.
    tapListRow(a, row);
    ASSERT_EQ(a.screen(), "showThing");
}

// Searches the scene layer depth first for a button with this id and returns the first match. The
// null result is used too, to show that a screen has no such field; elsewhere the caller relies on
// the button being there.
Button* buttonById(App& a, const std::string& id) {
    // A std::function, because the lambda has to call itself by name, which an auto variable can't
    // do in its own initializer.
    std::function<Button*(platform::display::Group&)> walk = [&](platform::display::Group& g) -> Button* {
        for (const auto& c : g.children()) {
            if (auto* b = dynamic_cast<Button*>(c.get()); b && b->id() == id) return b;
            if (auto* sub = dynamic_cast<platform::display::Group*>(c.get()))
                if (auto* found = walk(*sub)) return found;
        }
        return nullptr;
    };
    return walk(a.t.application().stage().sceneLayer());
}

// The ids come out in the order of this fixed list, not in their order on the screen, so expected
// lists must be written in the same order: suppRef before notes, orderID before dNote.
std::vector<std::string> fieldIds(App& a) {
    std::vector<std::string> out;
    for (const char* id : {"orderID", "dNote", "suppRef", "notes", "reference"})
        if (buttonById(a, id)) out.push_back(id);
    return out;
}

// Needs an open prompt. The text replaces the old value and is not added to it: "Mid" typed over
// "Old" gives "Mid".
void typeText(App& a, const std::string& text) {
    ASSERT_TRUE(a.d().type(text));
    a.d().key(kEnter);
}

// The queue as it stands on disk, for one prefix such as "ST" or "DL". The app's own copy is
// uploadQueue::record, and tests that care about both check them separately.
json queue(App& a, const char* prefix) { return json::parse(a.t.readDoc("uploadqueue.json"))[prefix]; }

}  // namespace

// The three jobs are saved for site 1, site 2 and site "1" as text. A job belongs to the current
// site when the two are equal as numbers, so the text "1" is listed for 1, and a current site of
// "2" finds the job saved for 2.
TEST(SavedJobList, ListsTheCurrentSitesJobsInSavingOrderComparedAsNumbers) {
    App a;
    save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 1, 1)}), {{"reference", "Aisle 1"}}, 1);
    save(JobTypes::StockTake, 1798000100, json::array({line(101, 0, 1, 1)}), {{"reference", "Aisle 2"}}, 2);
    save(JobTypes::StockTake, 1798000200, json::array({line(101, 0, 1, 1)}), {{"reference", "Aisle 3"}}, "1");
    struct Case {
        json site;
        std::vector<std::string> rows;
    };
    // The first row is the title, so site 7, which has no jobs, still shows one row.
    const std::vector<Case> cases = {
        {1, {"Stock Take", "Aisle 1", "Aisle 3"}},
        {2, {"Stock Take", "Aisle 2"}},
        {"2", {"Stock Take", "Aisle 2"}},
        {7, {"Stock Take"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site.dump());
        // Changed after the jobs were saved: the list filters by the setting as it is when the
        // list opens.
        settings::record.configOptions["site"] = c.site;
        openList(a, "Stock Take");
        EXPECT_EQ(rows(a), c.rows);
        EXPECT_TRUE(a.d().logContains("prefix: ST"));
        // The logged count is the whole stock take queue, before the filter by site, so it is 3 in
        // each case, even where no job is listed.
        EXPECT_TRUE(a.d().logContains("pending uploads: 3"));
        // From the list to the sub menu, and with the second "back" to the main menu, where
        // openList has to begin in the next round.
        a.d().keyName("back");
        EXPECT_EQ(a.screen(), "subMenu");
        a.d().keyName("back");
    }
}

// Checks which member of a job becomes its label in the list: dNote for a delivery, notes for an
// order and for wastage, reference for a stock take.
TEST(SavedJobList, EachKindShowsItsLabelField) {
    App a;
    // The same three members go into a job of each kind, so a list that read the wrong one would
    // show a wrong text and not an empty one.
    const json header = {{"reference", "REF"}, {"dNote", "DN-77"}, {"notes", "Friday"}};
    save(JobTypes::Delivery, 1798000000, json::array({line(101, 0, 1, 1)}), header);
    // A null label must give an empty row, not a missing one and not the word "null". The stamp
    // differs by one because two jobs of a kind with the same stamp would share a file name.
    save(JobTypes::Delivery, 1798000001, json::array({line(101, 0, 1, 1)}), {{"dNote", json()}});
    // The same stamp as the first delivery is fine here, since the prefix in the file name differs
    // by kind.
    save(JobTypes::Order, 1798000000, json::array({line(101, 0, 1, 1)}), header);
    save(JobTypes::Wastage, 1798000000, json::array({line(101, 0, 1, 1)}), header);
    save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 1, 1)}), header);
    struct Case {
        const char* kind;
        std::vector<std::string> rows;
    };
    for (const auto& c : std::vector<Case>{{"Delivery", {"Delivery", "DN-77", ""}},
                                           {"Order", {"Order", "Friday"}},
                                           {"Wastage", {"Wastage", "Friday"}},
                                           {"Stock Take", {"Stock Take", "REF"}}}) {
        SCOPED_TRACE(c.kind);
        openList(a, c.kind);
        EXPECT_EQ(rows(a), c.rows);
        a.d().keyName("back");
        a.d().keyName("back");
    }
    // The row without a label still opens its job.
    openList(a, "Delivery");
    tapListRow(a, 3);
    EXPECT_EQ(a.screen(), "showThing");
    // The last entry of the scene chain belongs to the screen now shown, and its params are what
    // the list passed on.
    EXPECT_EQ(screenChain::record.sceneChain.back().options["params"]["jobType"], JobTypes::Delivery);
}

TEST(SavedJobView, RowsTitlesAndTheWayBack) {
    App a;
    // The three lines cover three cases: a complete one (2 x 12 + 3 = 27), one without a cases
    // member, which must read C:0, and one whose product is unknown. The display takes items and
    // cases as stored.
    save(JobTypes::StockTake, 1798000000,
         json::array({line(101, 2, 3, 27), json{{"plu", 102}, {"items", 5}, {"total", 5}}, line(999, 1, 4, 16)}),
         {{"reference", "A1"}});
    // These jobs get no header, so their titles end after the colon.
    for (int kind : {JobTypes::Delivery, JobTypes::Order, JobTypes::Wastage})
        save(kind, 1798000000, json::array({line(102, 0, 1, 1)}));

    openJob(a, "Stock Take");
    // A line whose product is not in the product list still shows, with its counts.
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take : A1", "Milk  I:3  C:2", "Bread  I:5  C:0",
                                                 "Unknown PLU 999  I:4  C:1"}));
    // Leaving the job view must bring back the list with its rows and not an empty screen.
    a.d().keyName("back");
    EXPECT_EQ(a.screen(), "showList");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take", "A1"}));
    a.d().keyName("back");
    a.d().keyName("back");
    for (const char* kind : {"Delivery", "Order", "Wastage"}) {
        SCOPED_TRACE(kind);
        openJob(a, kind);
        EXPECT_EQ(rows(a), (std::vector<std::string>{std::string(kind) + " : ", "Bread  I:1  C:0"}));
        // Three steps lead back to the main menu: the list, the sub menu, the menu itself. openJob
        // in the next round depends on it.
        a.d().keyName("back");
        a.d().keyName("back");
        a.d().keyName("back");
    }
}

// Covers a file that is gone, one that does not parse, and one that parses but holds an array
// where a job record is expected. The view treats them alike: no table, and a return to the list
// after a delay.
TEST(SavedJobView, AMissingOrUnreadableFileGoesBackAfter100ms) {
    for (const char* content : {"", "{not json", "[1, 2]"}) {
        SCOPED_TRACE(content);
        // A new app for each content, so the folder, the queue and the scene chain start fresh in
        // each round.
        App a;
        const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 1, 1)}));
        // The empty string is the sign for "no file": the file is removed and not written empty.
        if (*content)
            a.t.writeDoc(fileOf(JobTypes::StockTake, stamp), content);
        else
            std::filesystem::remove(a.t.docsPath() / fileOf(JobTypes::StockTake, stamp));
        openJob(a, "Stock Take");
        EXPECT_TRUE(rows(a).empty());
        // 99 ms and then 1 ms pin the delay from both sides: the view is still there just before
        // 100 ms and gone at 100 ms.
        a.d().wait(99);
        EXPECT_EQ(a.screen(), "showThing");
        a.d().wait(1);
        EXPECT_EQ(a.screen(), "showList");
        // Once only: the list stays.
        a.d().wait(500);
        EXPECT_EQ(a.screen(), "showList");
        // The chain's length is checked as well as the name: the job view's own entry has been
        // taken off, and the return did not run a second time.
        ASSERT_EQ(screenChain::record.sceneChain.size(), 2u);
    }
}

TEST(SavedJobView, LeavingBeforeThe100msDoesNotGoBackTwice) {
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 1, 1)}));
    std::filesystem::remove(a.t.docsPath() / fileOf(JobTypes::StockTake, stamp));
    openJob(a, "Stock Take");
    a.d().keyName("back");
    EXPECT_EQ(a.screen(), "showList");
    // Well past the 100 ms. A timer that outlived the view would fire now and take the user from
    // the list to the sub menu.
    a.d().wait(200);
    EXPECT_EQ(a.screen(), "showList");
}

// A queue entry whose time stamp another writer put as 1798000009.0 names the same job as 1798000009: it opens,
// and Delete removes its file and its entry.
TEST(SavedJobView, ATimeStampWrittenWithAFractionPartOpensAndDeletes) {
    App a;
    // Written by hand, because save() would put a whole number in the queue. The fraction must
    // survive as far as the file lookup and the delete, which both need the name without it.
    a.t.writeDoc("uploadqueue.json",
                 R"({"ST": [{"timestamp": 1798000009.0, "reference": "Aisle 9", "site": 1}], "PC": [], "DL": [],)"
                 R"( "OR": [], "WA": []})");
    a.t.writeDoc("ST1798000009.json", json{{"reference", "Aisle 9"},
                                           {"dateTime", 1798000009},
                                           {"stockItems", json::array({line(101, 2, 3, 27)})},
                                           {"orderID", -1}}
                                          .dump());
    // The app already holds a queue in memory, so it has to start again to take up the one just
    // written.
    a.t.restart();
    // The list shows the jobs of the current site, and the entry above is for site 1.
    settings::record.configOptions["site"] = 1;
    ASSERT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 1u);
    openJob(a, "Stock Take");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take : Aisle 9", "Milk  I:3  C:2"}));
    // A view that had not found its file would go back by itself after 100 ms, so still being here
    // after 200 ms proves the file was found under its whole-number name.
    a.d().wait(200);
    ASSERT_EQ(a.screen(), "showThing");
    tapViewRow(a, 1);
    ASSERT_EQ(a.screen(), "editHeader");
    ASSERT_TRUE(a.d().tapText("Delete"));
    ASSERT_TRUE(a.d().tapText("Yes"));
    // Delete has to clear three places: the job file, the queue on disk and the queue in memory.
    // An entry left in either queue would name a file that no longer exists.
    EXPECT_FALSE(a.t.docExists("ST1798000009.json"));
    EXPECT_TRUE(queue(a, "ST").empty());
    EXPECT_TRUE(uploadQueue::record.tPendingUploads["ST"].empty());
}

// The title row of the job view opens the header editor, and the job's kind decides which fields
// it offers. The ids and labels of a case run in parallel, one label for each id.
TEST(HeaderEditor, FieldButtonsPerKindWithTheirLabels) {
    App a;
    struct Case {
        int kind;
        const char* name;
        json header;
        std::vector<std::string> ids;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {JobTypes::StockTake, "Stock Take", {{"reference", "A1"}}, {"reference"}, {"A1"}},
        {JobTypes::Wastage, "Wastage", {{"notes", "Broken"}}, {"notes"}, {"Broken"}},
        {JobTypes::Order, "Order", {{"suppRef", "DAI01"}, {"notes", "Mon"}}, {"suppRef", "notes"}, {"DAI01", "Mon"}},
        {JobTypes::Delivery,
         "Delivery",
         {{"orderID", 5301}, {"dNote", "DN1"}},
         {"orderID", "dNote"},
         {"5301 : Weekly", "DN1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.kind, 1798000000, json::array({line(101, 0, 1, 1)}), c.header);
        openJob(a, c.name);
        tapViewRow(a, 1);
        ASSERT_EQ(a.screen(), "editHeader");
        EXPECT_TRUE(a.d().logContains("header poked"));
        EXPECT_TRUE(a.d().hasText(std::string("Edit ") + c.name));
        // An ASSERT, because the next line dereferences the button of each id; a missing button
        // must end the test here.
        ASSERT_EQ(fieldIds(a), c.ids);
        for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(buttonById(a, c.ids[i])->label(), c.labels[i]);
        // OK, Cancel and Delete are on every editor, in rows 45 apart below the fields.
        for (const char* text : {"OK", "Cancel", "Delete"}) EXPECT_TRUE(a.d().hasText(text)) << text;
        ASSERT_TRUE(a.d().tapText("Cancel"));
        EXPECT_EQ(a.screen(), "showThing");
        // Back through the list and the sub menu to the main menu for the next kind.
        for (int i = 0; i < 3; ++i) a.d().keyName("back");
        ASSERT_EQ(a.screen(), "mainMenu");
    }
}

TEST(HeaderEditor, AnOrderThatIsNewOrNoLongerPostedReadsNewAndKeepsItsValue) {
    // -1 is the stored value for a new order, and 4444 is a number that the posted orders lack.
    // Both read "New", but saving must write back the number the job had: turning 4444 into -1
    // would lose the link to its order.
    for (const json& orderID : {json(-1), json(4444)}) {
        SCOPED_TRACE(orderID.dump());
        App a;
        const auto stamp =
            save(JobTypes::Delivery, 1798000000, json::array({line(101, 0, 1, 1)}), {{"orderID", orderID}});
        openJob(a, "Delivery");
        tapViewRow(a, 1);
        EXPECT_EQ(buttonById(a, "orderID")->label(), "New");
        ASSERT_TRUE(a.d().tapText("OK"));
        EXPECT_EQ(readJob(a, JobTypes::Delivery, stamp)["orderID"], orderID);
    }
}

// Follows the two pickers in a row. "Create New" stores -1 as the order and puts the supplier
// picker in place of the order picker, since a delivery without an order has to get its supplier
// from the user.
TEST(HeaderEditor, CreateNewOnADeliveryGoesOnToTheSupplierPicker) {
    App a;
    const auto stamp = save(JobTypes::Delivery, 1798000000, json::array({line(101, 0, 1, 1)}), {{"orderID", 5301}});
    openJob(a, "Delivery");
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("5301 : Weekly"));
    ASSERT_EQ(a.t.application().scenes().overlayName(), "selectSomethingOverlay");
    ASSERT_TRUE(a.d().tapText("Create New"));
    a.d().wait(300);  // the supplier picker takes no choice from a double tap's second touch
    EXPECT_TRUE(a.d().logContains("setting order to -1"));
    EXPECT_TRUE(a.d().logContains("changing the overlay"));
    EXPECT_EQ(buttonById(a, "orderID")->label(), "New");
    ASSERT_TRUE(a.d().hasText("Select Supplier"));
    ASSERT_TRUE(a.d().tapText("Northgate"));
    EXPECT_EQ(a.t.application().scenes().overlayName(), "");
    // A delivery's editor has no supplier button, so the choice shows nowhere on the screen. The
    // file read after OK is the proof that both suppRef and supplierID were taken.
    EXPECT_EQ(buttonById(a, "suppRef"), nullptr);
    ASSERT_TRUE(a.d().tapText("OK"));
    const json job = readJob(a, JobTypes::Delivery, stamp);
    EXPECT_EQ(job["orderID"], -1);
    EXPECT_EQ(job["suppRef"], "GRO03");
    EXPECT_EQ(job["supplierID"], 13);

    // Choosing a posted order labels the button with it and closes the picker.
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("New"));
    ASSERT_TRUE(a.d().tapText("5301 : Weekly"));
    EXPECT_TRUE(a.d().logContains("setting order to 5301"));
    EXPECT_EQ(a.t.application().scenes().overlayName(), "");
    EXPECT_EQ(buttonById(a, "orderID")->label(), "5301 : Weekly");
    // Leaves with "back" instead of OK to check that this way out writes the chosen order too.
    a.d().keyName("back");
    EXPECT_EQ(readJob(a, JobTypes::Delivery, stamp)["orderID"], 5301);
}

// The picker lists suppliers by name while the button shows the reference, so "Northgate" is
// tapped and "GRO03" appears.
TEST(HeaderEditor, SupplierPickerOnAnOrder) {
    App a;
    const auto stamp = save(JobTypes::Order, 1798000000, json::array({line(101, 0, 1, 1)}),
                            {{"suppRef", "DAI01"}, {"supplierID", 11}});
    openJob(a, "Order");
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("DAI01"));
    ASSERT_TRUE(a.d().tapText("Northgate"));
    EXPECT_EQ(buttonById(a, "suppRef")->label(), "GRO03");
    // "None" stores -1 and leaves the supplier and the label.
    ASSERT_TRUE(a.d().tapText("GRO03"));
    ASSERT_TRUE(a.d().tapText("None"));
    EXPECT_EQ(buttonById(a, "suppRef")->label(), "GRO03");
    ASSERT_TRUE(a.d().tapText("OK"));
    json job = readJob(a, JobTypes::Order, stamp);
    // suppRef and supplierID part company here: "None" writes the number -1 into suppRef, and
    // supplierID keeps the 13 from the choice before it.
    EXPECT_EQ(job["suppRef"], -1);
    EXPECT_EQ(job["supplierID"], 13);
    tapViewRow(a, 1);
    // A reopened editor labels the button from the stored value, so -1 shows as it is, whereas
    // right after the choice the old label was still there.
    EXPECT_EQ(buttonById(a, "suppRef")->label(), "-1");

    // A reference the index lacks: the warning, suppRef taken, supplierID kept.
    referenceData::record.data[GetData::Suppliers] =
        json::parse(R"({"status": 1, "supplierList": [{"ref": "", "id": 20, "name": "Cash"}]})");
    // The editor is already open when the supplier list is replaced, and the picker opened now
    // takes its rows from the new list.
    ASSERT_TRUE(a.d().tapText("-1"));
    ASSERT_TRUE(a.d().tapText("Cash"));
    EXPECT_TRUE(a.d().logContains("warning: Selected supplier does not exist!"));
    ASSERT_TRUE(a.d().tapText("OK"));
    job = readJob(a, JobTypes::Order, stamp);
    EXPECT_EQ(job["suppRef"], "");
    EXPECT_EQ(job["supplierID"], 13);
}

TEST(HeaderEditor, TextFieldsOkBackCancelAndTheListLabel) {
    App a;
    const auto stamp =
        save(JobTypes::StockTake, 1798000000,
             json::array({line(101, 0, 1, 1), line(102, 0, 2, 2), line(101, 1, 0, 12)}), {{"reference", "Old"}});
    const std::string file = fileOf(JobTypes::StockTake, stamp);
    // saveJob merged the lines already; make the file hold unmerged lines, as an older version might have.
    json onDisk = readJob(a, JobTypes::StockTake, stamp);
    // The two lines of product 101 are to become one in the place of the first: cases 0 + 1, units
    // 1 + 0, total 1 + 12 = 13. The line of 102 between them stays as it is and moves to second
    // place.
    onDisk["stockItems"] = json::array({line(101, 0, 1, 1), line(102, 0, 2, 2), line(101, 1, 0, 12)});
    a.t.writeDoc(file, onDisk.dump());

    openJob(a, "Stock Take");
    tapViewRow(a, 1);
    // A cancelled prompt keeps the old value.
    ASSERT_TRUE(a.d().tapText("Old"));
    ASSERT_TRUE(a.d().type("zz"));
    // With a prompt open, "back" closes the prompt and leaves the editor open. Without one it
    // saves and leaves the editor, as the loop below relies on.
    a.d().keyName("back");
    EXPECT_EQ(buttonById(a, "reference")->label(), "Old");
    // Cancel writes nothing.
    ASSERT_TRUE(a.d().tapText("Old"));
    typeText(a, "Mid");
    EXPECT_EQ(buttonById(a, "reference")->label(), "Mid");
    // Read after "Mid" was accepted, so it holds the file as it was while the change existed in
    // the editor alone; it must be the same after Cancel.
    const std::string before = a.t.readDoc(file);
    ASSERT_TRUE(a.d().tapText("Cancel"));
    EXPECT_EQ(a.t.readDoc(file), before);
    EXPECT_EQ(rows(a)[0], "Stock Take : Old");

    // Back saves as OK does, merging the lines; the list keeps the label the job was queued with.
    for (const char* how : {"OK", "back"}) {
        SCOPED_TRACE(how);
        tapViewRow(a, 1);
        // The button is found by its present label, which is "Old" in the first round and "NewOK"
        // in the second.
        ASSERT_TRUE(a.d().tapText(buttonById(a, "reference")->label()));
        typeText(a, std::string("New") + how);
        if (std::string(how) == "OK")
            ASSERT_TRUE(a.d().tapText("OK"));
        else
            a.d().keyName("back");
        EXPECT_EQ(a.screen(), "showThing");
        const json job = readJob(a, JobTypes::StockTake, stamp);
        EXPECT_EQ(job["reference"], std::string("New") + how);
        EXPECT_EQ(job["stockItems"], json::array({line(101, 1, 1, 13), line(102, 0, 2, 2)}));
        // The file name comes from this stamp. An edit that changed it would write a second file
        // and leave the queue naming the old one.
        EXPECT_EQ(job["dateTime"], stamp);
        EXPECT_EQ(rows(a)[0], std::string("Stock Take : New") + how);
    }
    a.d().keyName("back");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take", "Old"}));
    EXPECT_EQ(queue(a, "ST")[0]["reference"], "Old");
}

// The two rules belong together: saving a job with no lines leaves its file alone, and deleting it
// asks nothing because no counts would be lost.
TEST(HeaderEditor, AJobWithoutLinesIsNeverWrittenAndIsDeletedWithoutAQuestion) {
    App a;
    const auto stamp = save(JobTypes::Wastage, 1798000000, json::array({line(101, 0, 1, 1)}), {{"notes", "N"}});
    const std::string file = fileOf(JobTypes::Wastage, stamp);
    json empty = readJob(a, JobTypes::Wastage, stamp);
    // The lines are taken out in the file itself, so the job is still queued when it is opened.
    empty["stockItems"] = json::array();
    a.t.writeDoc(file, empty.dump());
    const std::string before = a.t.readDoc(file);

    openJob(a, "Wastage");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Wastage : "}));
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("N"));
    typeText(a, "Changed");
    ASSERT_TRUE(a.d().tapText("OK"));
    // "Changed" was accepted in the editor and OK pressed, yet the file is the same to the byte.
    EXPECT_EQ(a.t.readDoc(file), before);

    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("Delete"));
    EXPECT_EQ(a.t.application().scenes().overlayName(), "");
    EXPECT_FALSE(a.t.docExists(file));
    EXPECT_TRUE(queue(a, "WA").empty());
    // Delete closes the editor onto the job view, whose file is now gone, and that view's own 100
    // ms return leads on to the list.
    a.d().wait(100);
    EXPECT_EQ(a.screen(), "showList");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Wastage"}));
}

// Two deliveries are queued so that the test can show that Delete takes away the opened one and
// leaves its neighbour's file and entry alone.
TEST(HeaderEditor, DeleteAsksNoChangesNothingYesRemovesFileAndEntry) {
    App a;
    const auto first = save(JobTypes::Delivery, 1798000000, json::array({line(101, 0, 1, 1)}), {{"dNote", "D1"}});
    const auto second = save(JobTypes::Delivery, 1798000100, json::array({line(101, 0, 1, 1)}), {{"dNote", "D2"}});
    // Kept as text, so that after "No" even a rewrite of the queue with other spacing would be
    // noticed.
    const std::string queueBefore = a.t.readDoc("uploadqueue.json");
    openJob(a, "Delivery", 2);
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("Delete"));
    ASSERT_EQ(a.t.application().scenes().overlayName(), "areYouSureOverlay");
    EXPECT_TRUE(a.d().hasText("Are you sure you want to delete this Delivery?"));
    ASSERT_TRUE(a.d().tapText("No"));
    EXPECT_EQ(a.t.application().scenes().overlayName(), "");
    EXPECT_EQ(a.screen(), "editHeader");
    EXPECT_TRUE(a.t.docExists(fileOf(JobTypes::Delivery, first)));
    EXPECT_EQ(a.t.readDoc("uploadqueue.json"), queueBefore);

    ASSERT_TRUE(a.d().tapText("Delete"));
    ASSERT_TRUE(a.d().tapText("Yes"));
    EXPECT_FALSE(a.t.docExists(fileOf(JobTypes::Delivery, first)));
    EXPECT_TRUE(a.t.docExists(fileOf(JobTypes::Delivery, second)));
    ASSERT_EQ(queue(a, "DL").size(), 1u);
    EXPECT_EQ(queue(a, "DL")[0]["timestamp"], second);
    // The job view is on the screen for a moment with no file behind it; its delayed return then
    // shows the list without the deleted job.
    EXPECT_EQ(a.screen(), "showThing");
    a.d().wait(100);
    EXPECT_EQ(a.screen(), "showList");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Delivery", "D2"}));
}

// Follows two lines through the editor: one whose product has a case size, where both counts make
// up the total, and one without, where the units are the total.
TEST(LineEditor, CountsTotalAndTheCasesButton) {
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 0, 0), line(102, 0, 4, 4)}));
    openJob(a, "Stock Take");
    tapViewRow(a, 2);
    ASSERT_EQ(a.screen(), "editThing");
    EXPECT_TRUE(a.d().hasText("5012345000107"));
    EXPECT_TRUE(a.d().hasText("Milk"));
    EXPECT_TRUE(buttonById(a, "cases")->isEnabled());
    // The total is worked out from the counts and can't be typed, so its button is disabled even
    // where Cases and Units can be changed.
    EXPECT_FALSE(buttonById(a, "total")->isEnabled());
    buttonById(a, "cases");
    // Tapped by position, 5 inside the button's corner, because the two counts may read the same
    // and a tap by text could not tell them apart.
    a.d().tap(buttonById(a, "cases")->contentBounds().x + 5, buttonById(a, "cases")->contentBounds().y + 5);
    typeText(a, "2");
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    typeText(a, "3");
    // 2 cases x 12 + 3 units = 27. The total follows each accepted count, before anything is
    // saved.
    EXPECT_EQ(buttonById(a, "total")->label(), "27");
    ASSERT_TRUE(a.d().tapText("OK"));
    EXPECT_TRUE(a.d().logContains("consolidating stockItems"));
    EXPECT_TRUE(a.d().logContains("storing this stocktake to disk"));
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["stockItems"][0], line(101, 2, 3, 27));
    EXPECT_EQ(rows(a)[1], "Milk  I:3  C:2");

    // Bread has no case size: Cases stays disabled right after Milk's editor, and the total is the units.
    tapViewRow(a, 3);
    EXPECT_FALSE(buttonById(a, "cases")->isEnabled());
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    typeText(a, "5");
    EXPECT_EQ(buttonById(a, "total")->label(), "5");
    // An abandoned prompt keeps the units; OK on an empty prompt makes them 0.
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    a.d().keyName("back");
    EXPECT_EQ(buttonById(a, "units")->label(), "5");
    EXPECT_EQ(a.screen(), "editThing");
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    a.d().key(kEnter);
    EXPECT_EQ(buttonById(a, "units")->label(), "0");
    EXPECT_EQ(buttonById(a, "total")->label(), "0");
    // Back saves as OK does.
    a.d().keyName("back");
    EXPECT_EQ(a.screen(), "showThing");
    // The units went from 4 to 5 to 0, and the 0 is what is stored: a line counted down to nothing
    // stays in the job and is not dropped.
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["stockItems"][1], line(102, 0, 0, 0));
}

// The job view must not keep a count that was typed and then cancelled: the row reads the 4 that
// the file still holds, not the 9.
TEST(LineEditor, CancelAfterAChangeShowsTheFilesCounts) {
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(102, 0, 4, 4)}));
    const std::string before = a.t.readDoc(fileOf(JobTypes::StockTake, stamp));
    openJob(a, "Stock Take");
    tapViewRow(a, 2);
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    typeText(a, "9");
    ASSERT_TRUE(a.d().tapText("Cancel"));
    EXPECT_EQ(rows(a)[1], "Bread  I:4  C:0");
    EXPECT_EQ(a.t.readDoc(fileOf(JobTypes::StockTake, stamp)), before);
}

// Prices come from the product's slot, first or second, whose supplier is the job's supplierID.
// They apply to orders and to deliveries without an order; a delivery against order 5301 and a
// stock take end up with no costs at all.
TEST(LineEditor, OrderAndDeliveryLinesArePricedFromTheJobsSupplier) {
    struct Case {
        const char* name;
        int kind;
        const char* kindName;
        json header;
        int plu;
        json caseCost, itemCost;  // null: no costs
    };
    // Product 103 has supplier 13 in its first slot and 11 in its second. An order from 11 must
    // therefore take 7.8 and 1.3, and a delivery from 13 takes 7 and 1.2. Product 102 has no
    // slots, so nothing matches.
    const std::vector<Case> cases = {
        {"order, first slot", JobTypes::Order, "Order", {{"supplierID", 11}}, 101, 5.4, 0.9},
        {"order, second slot", JobTypes::Order, "Order", {{"supplierID", 11}}, 103, 7.8, 1.3},
        {"order, no slot", JobTypes::Order, "Order", {{"supplierID", 11}}, 102, nullptr, nullptr},
        {"delivery without an order",
         JobTypes::Delivery,
         "Delivery",
         {{"supplierID", 13}, {"orderID", -1}},
         103,
         7,
         1.2},
        {"delivery against an order",
         JobTypes::Delivery,
         "Delivery",
         {{"supplierID", 13}, {"orderID", 5301}},
         103,
         nullptr,
         nullptr},
        {"stock take", JobTypes::StockTake, "Stock Take", {{"supplierID", 11}}, 101, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App a;
        json l = line(c.plu, 0, 1, 1);
        l["caseCost"] = 99;  // a stale price is replaced, or dropped where the kind is not priced
        l["itemCost"] = 99;
        const auto stamp = save(c.kind, 1798000000, json::array({l}), c.header);
        openJob(a, c.kindName);
        tapViewRow(a, 2);
        // The count is changed so that the save goes through the line editor, which is where the
        // line gets its price.
        a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
        typeText(a, "4");
        ASSERT_TRUE(a.d().tapText("OK"));
        const json saved = readJob(a, c.kind, stamp)["stockItems"][0];
        EXPECT_EQ(saved["items"], 4);
        // The member is looked for first, because reading a missing key of a const json is
        // undefined. An absent cost becomes null, which equals the nullptr of the unpriced cases.
        EXPECT_EQ(saved.contains("caseCost") ? saved["caseCost"] : json(), c.caseCost);
        EXPECT_EQ(saved.contains("itemCost") ? saved["itemCost"] : json(), c.itemCost);
    }
}

// Unlike the header editor's Delete, this one asks nothing and writes the file at once, without an
// OK. It also differs from saving a header, which leaves a job with no lines unwritten.
TEST(LineEditor, DeleteRemovesTheLineWithoutAQuestionAndWritesEvenAnEmptyJob) {
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000,
                            json::array({line(101, 0, 1, 1), line(102, 0, 2, 2), line(103, 0, 3, 3)}));
    openJob(a, "Stock Take");
    // Row 3 is the second line, product 102, so the check covers a line taken from the middle with
    // both neighbours kept in order.
    tapViewRow(a, 3);
    ASSERT_TRUE(a.d().tapText("Delete"));
    EXPECT_EQ(a.t.application().scenes().overlayName(), "");
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["stockItems"],
              json::array({line(101, 0, 1, 1), line(103, 0, 3, 3)}));
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take : ", "Milk  I:1  C:0", "Butter  I:3  C:0"}));
    // Row 2 is tapped twice: once the first line has gone, the next one moves up into its place.
    for (int i = 0; i < 2; ++i) {
        tapViewRow(a, 2);
        ASSERT_TRUE(a.d().tapText("Delete"));
    }
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["stockItems"], json::array());
    // The empty job stays queued with its file.
    EXPECT_EQ(queue(a, "ST").size(), 1u);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take : "}));
}

// Without a product there is no case size to look up, so the editor takes it from the line's own
// counts: (16 - 4) / 1 = 12 units to a case.
TEST(LineEditor, ALineWhoseProductIsGoneCanBeRecountedAndKeepsItsPluAndCosts) {
    App a;
    json l = line(999, 1, 4, 16);  // cases of 12, by its own counts
    l["caseCost"] = 3;
    l["itemCost"] = 0.25;
    const auto stamp = save(JobTypes::Order, 1798000000, json::array({l}), {{"supplierID", 11}});
    openJob(a, "Order");
    tapViewRow(a, 2);
    ASSERT_EQ(a.screen(), "editThing");
    EXPECT_TRUE(a.d().hasText("Unknown PLU 999"));
    // Cases can be changed because the line itself yields a case size. Bread, which is in the
    // product list without one, has this button disabled.
    ASSERT_TRUE(buttonById(a, "cases")->isEnabled());
    a.d().tap(buttonById(a, "cases")->contentBounds().x + 5, buttonById(a, "cases")->contentBounds().y + 5);
    typeText(a, "2");
    // 2 cases x 12 + 4 units = 28.
    EXPECT_EQ(buttonById(a, "total")->label(), "28");
    ASSERT_TRUE(a.d().tapText("OK"));
    // The costs stay although an order is a priced kind: with the product gone there is nothing to
    // price from. In the pricing test a known product without a matching slot loses its old costs.
    json expected = line(999, 2, 4, 28);
    expected["caseCost"] = 3;
    expected["itemCost"] = 0.25;
    EXPECT_EQ(readJob(a, JobTypes::Order, stamp)["stockItems"][0], expected);
    tapViewRow(a, 2);
    ASSERT_TRUE(a.d().tapText("Delete"));
    EXPECT_EQ(readJob(a, JobTypes::Order, stamp)["stockItems"], json::array());
}

// A failed save must not close the editor, or the user's counts would go with it.
TEST(SavedJobEditors, AJobThatCannotBeWrittenKeepsTheEditorAndSaysSo) {
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(102, 0, 4, 4)}), {{"reference", "R"}});
    const std::string file = fileOf(JobTypes::StockTake, stamp);
    openJob(a, "Stock Take");
    tapViewRow(a, 2);
    // The file's name is taken by a folder: the write cannot replace it.
    std::filesystem::remove(a.t.docsPath() / file);
    // The file is removed first, since a folder can't be created under a name that is in use.
    std::filesystem::create_directory(a.t.docsPath() / file);
    a.d().keyName("back");
    EXPECT_EQ(a.screen(), "editThing");
    EXPECT_TRUE(a.d().hasText("The job could not be saved."));
    ASSERT_TRUE(a.d().tapText("OK"));  // the alert's
    // The alert lies over the editor and has to be closed before Cancel can be reached. Cancel
    // writes nothing, so it gets the user out even while saving fails.
    ASSERT_TRUE(a.d().tapText("Cancel"));
    EXPECT_EQ(a.screen(), "showThing");
}

// What review found: a job whose lines cannot be read is asked about before it goes; a line that is not a record is
// not opened (saving it would make it a line of no product); with no case list a recount keeps the cases' units.
TEST(SavedJobEditors, HostileLinesAreKeptAndAskedAbout) {
    // One job file is rewritten twice: first with a stockItems that is not a list, then with a
    // list whose first element is a number.
    App a;
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(101, 1, 2, 14)}), {{"reference", "R"}});
    const std::string file = fileOf(JobTypes::StockTake, stamp);
    json job = readJob(a, JobTypes::StockTake, stamp);

    job["stockItems"] = json{{"plu", 101}, {"items", 9}};  // counts, but not a list
    a.t.writeDoc(file, job.dump());
    openJob(a, "Stock Take");
    EXPECT_TRUE(a.d().logContains("the job's stockItems is not a list; no line is shown"));
    tapViewRow(a, 1);
    ASSERT_TRUE(a.d().tapText("Delete"));
    // The job shows no line, just as an empty one does, yet the question comes, because the file
    // still holds something that deleting would lose.
    EXPECT_EQ(a.t.application().scenes().overlayName(), "areYouSureOverlay");
    ASSERT_TRUE(a.d().tapText("No"));
    EXPECT_TRUE(a.t.docExists(file));
    ASSERT_TRUE(a.d().tapText("Cancel"));

    job["stockItems"] = json::array({5, line(101, 1, 2, 14)});
    a.t.writeDoc(file, job.dump());
    // Back to the list and in again, so that the job view reads the file just written.
    a.d().keyName("back");
    tapListRow(a, 2);
    ASSERT_EQ(a.screen(), "showThing");
    // Row 2 is the number 5. The tap has to leave the view where it is and say why in the log.
    tapViewRow(a, 2);
    EXPECT_EQ(a.screen(), "showThing");
    EXPECT_TRUE(a.d().logContains("line 1 is not a line record; it cannot be edited"));

    // No case list: the line's 1 case held 12 units by its own counts, and a recount of the units keeps them.
    referenceData::record.data[GetData::CaseSizes].reset();
    tapViewRow(a, 3);
    ASSERT_EQ(a.screen(), "editThing");
    a.d().tap(buttonById(a, "units")->contentBounds().x + 5, buttonById(a, "units")->contentBounds().y + 5);
    typeText(a, "3");
    // 14 - 2 = 12 units in the 1 case, and with the new units 12 + 3 = 15. Counting the case as
    // nothing would give 3.
    EXPECT_EQ(buttonById(a, "total")->label(), "15");
    ASSERT_TRUE(a.d().tapText("OK"));
    // The element that is not a line goes back into the file unchanged and in its place, next to
    // the recounted line.
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["stockItems"], json::array({5, line(101, 1, 3, 15)}));
}

// While Send data posts the jobs, a job cannot be opened for editing: an edit would be lost when the posted file is
// removed, and a deleted job would still be sent.
TEST(SavedJobEditors, NoEditWhileTheJobsAreBeingSent) {
    const std::string tak = "TAK-4e1f20-in-savedjobs-test";
    // The delay on the first StockTake post keeps the upload running while the taps below are
    // made; without it the sending could be over before the line is tapped.
    test::LinkedApp l(tak, tak, {"stock/StockTake#1=delay:1500"}, json::object(),
                      {{"PLUs.json", kProducts}, {"CaseList.json", kCases}});
    ASSERT_TRUE(l.sim.ok());
    l.t.start();
    // Saved straight through saveJob, so the job gets the site the settings hold and shows in the
    // list without a change of site.
    json job = brLib::newJob();
    job["stockItems"] = json::array({line(101, 0, 1, 1)});
    ASSERT_TRUE(brLib::saveJob(job, JobTypes::StockTake).written());
    // Starts the sending and returns while it is still going on, so what follows happens during
    // the upload.
    comms::SendStockData();
    // The helpers above take an App, which this test does not have, so the taps are spelled out
    // with the same row positions.
    auto& d = l.t.driver();
    ASSERT_TRUE(d.tapText("Stock Take"));
    ASSERT_TRUE(d.tapText("View List"));
    d.tap(160, 36.0 + 18);  // the job's row
    ASSERT_EQ(l.t.application().scenes().currentName(), "showThing");
    d.tap(160, 35 + 18);  // its line
    // The view itself may be opened during an upload; it is the step into the editor that is
    // refused, with a message.
    EXPECT_EQ(l.t.application().scenes().currentName(), "showThing");
    EXPECT_TRUE(d.hasText("Jobs are being sent to the back office. Try again when sending has finished."));
    // Waits for the upload to end before the queue is checked: the job leaves it once it has been
    // sent.
    ASSERT_TRUE(l.waitFor([] { return !comms::uploadRunning(); }));
    EXPECT_TRUE(uploadQueue::record.tPendingUploads["ST"].empty());
}

// The job view's and the editors' parameters as typed records: what a screen is shown with reads back as the same
// record, a member of the wrong kind as its default, and the time stamp and line number as they were given.
TEST(SavedJobParams, WhatTheViewAndTheEditorsAreShownWithReadsBackAsTheirRecords) {
    using scenes::savedJobs::JobEditParams;
    using scenes::savedJobs::JobViewParams;
    const auto view = JobViewParams::of(json{{"jobType", JobTypes::Order}, {"timestamp", 1798000000}});
    EXPECT_EQ(view.jobType, JobTypes::Order);
    EXPECT_EQ(view.timestamp, 1798000000);
    EXPECT_EQ(view.toParams(), (json{{"jobType", JobTypes::Order}, {"timestamp", 1798000000}}));
    // jobType has to be a number: the text "4" gives 0 and is not converted. The time stamp is
    // carried as JSON and comes back as given, even as a text.
    const auto odd = JobViewParams::of(json{{"jobType", "4"}, {"timestamp", "x"}});
    EXPECT_EQ(odd.jobType, 0);
    EXPECT_EQ(odd.timestamp, "x");

    JobEditParams edit;
    edit.jobType = JobTypes::StockTake;
    edit.timestamp = 1798000100;
    edit.target = json{{"stockItems", json::array({json{{"plu", 1}}})}};
    // With no line set, itemData and itemNumber are left out of the parameters and not written as
    // null, so the comparison holds for exactly three members.
    EXPECT_EQ(edit.toParams(),
              (json{{"jobType", JobTypes::StockTake}, {"timestamp", 1798000100}, {"target", edit.target}}));
    edit.itemData = json{{"plu", 1}};
    edit.itemNumber = 1;
    const auto back = JobEditParams::of(edit.toParams());
    EXPECT_EQ(back.jobType, JobTypes::StockTake);
    EXPECT_EQ(back.timestamp, 1798000100);
    EXPECT_EQ(back.target, edit.target);
    EXPECT_EQ(back.itemData, edit.itemData);
    EXPECT_EQ(back.itemNumber, 1);
    // A target that is not a record becomes an empty object, so reading members from it stays
    // possible. itemNumber keeps the text "2", and a time stamp that was not given is null.
    const auto none = JobEditParams::of(json{{"target", "not a record"}, {"itemNumber", "2"}});
    EXPECT_EQ(none.target, json::object());
    EXPECT_EQ(none.itemNumber, "2");
    EXPECT_TRUE(none.timestamp.is_null());
}

// A reference is stored escaped, as the text prompt hands it back; the list, the job view and the header editor show
// it as it was typed.
TEST(HeaderEditor, AnEscapedReferenceShowsAsTyped) {
    App a;
    // The stored text has named escapes and a numeric one, &#xA;, which must come out as a line
    // break at the end of the label.
    const auto stamp = save(JobTypes::StockTake, 1798000000, json::array({line(101, 0, 1, 1)}),
                            {{"reference", "dropped 7 - &amp; box &lt;&quot;1&quot;&gt;&#xA;"}});
    openList(a, "Stock Take");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"Stock Take", "dropped 7 - & box <\"1\">\n"}));
    tapListRow(a, 2);
    ASSERT_EQ(a.screen(), "showThing");
    EXPECT_EQ(rows(a)[0], "Stock Take : dropped 7 - & box <\"1\">\n");
    tapViewRow(a, 1);
    ASSERT_EQ(a.screen(), "editHeader");
    EXPECT_EQ(buttonById(a, "reference")->label(), "dropped 7 - & box <\"1\">\n");

    // A new reference with a sign: shown as typed, stored escaped.
    ASSERT_TRUE(a.d().tapText(buttonById(a, "reference")->label()));
    // Typed without typeText, because Enter must wait until the sign has been added from the
    // keyboard's symbol pages.
    ASSERT_TRUE(a.d().type("a"));
    ASSERT_TRUE(a.d().tapText("123..."));
    ASSERT_TRUE(a.d().tapText("?!(..."));
    ASSERT_TRUE(a.d().tapText("&"));
    a.d().key(kEnter);
    EXPECT_EQ(buttonById(a, "reference")->label(), "a&");
    ASSERT_TRUE(a.d().tapText("OK"));
    // "a&" on the screen is "a&amp;" in the file. The escaping must happen once: done twice it
    // would read "a&amp;amp;", and the title below would show the escape.
    EXPECT_EQ(readJob(a, JobTypes::StockTake, stamp)["reference"], "a&amp;");
    EXPECT_EQ(rows(a)[0], "Stock Take : a&");
}
