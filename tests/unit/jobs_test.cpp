// Job records and the upload queue: the new records, file names, the two merges, lines from products (totals and
// supplier costs), saving capture jobs and product checks into real files of the documents folder, name
// collisions, files that cannot be written, the line limit with its split, and the queue across a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/logBuffer.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Enums::JobTypes::Delivery;
using Enums::JobTypes::Order;
using Enums::JobTypes::ProductCheck;
using Enums::JobTypes::StockTake;
using Enums::JobTypes::Wastage;

namespace {

// Reads the application's own clock rather than the system time, so an expected value matches what
// the code under test saw. That clock stands still until a test advances the loop, which is why
// several calls within one step can be compared exactly.
std::int64_t nowSeconds(test::TestApp& t) { return t.application().clock().unixSeconds(); }

// Parses the bytes on disk, so a comparison covers what was really stored and not the record in
// memory. Text that is not valid JSON throws and fails the test.
json readJson(const test::TestApp& t, const std::string& name) { return json::parse(t.readDoc(name)); }

// Builds the expected name from the prefix table without going through brLib::jobFileName. The
// literal prefixes are pinned separately by the file name test further down.
std::string nameFor(int kind, std::int64_t stamp) {
    return jobKinds::record.filePrefix[kind] + std::to_string(stamp) + ".json";
}

// Job files of every kind now in the documents folder.
std::set<std::string> jobFiles(const test::TestApp& t) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(t.docsPath())) {
        const std::string n = e.path().filename().string();
        // A name counts when it starts with a kind's prefix, ends in .json and has something in
        // between: two prefix letters and five characters of extension make 7, so a bare "ST.json"
        // is left out. The middle part is not checked for digits.
        for (auto k : Enums::JobTypes::all)
            if (n.rfind(jobKinds::record.filePrefix[k], 0) == 0 && n.size() > 7 && n.ends_with(".json")) out.insert(n);
    }
    return out;
}

// Puts a case size list straight into the reference data, as if it had been loaded. A product's
// casesize is a position in this list counted from 1, so with sizes {12, "6"} casesize 2 means the
// text "6".
void setCaseSizes(const json& sizes) {
    json list = json::array();
    // Each size goes in unchanged, with its JSON type, so that texts, fractions and negative
    // numbers reach the code under test as they are.
    for (const auto& s : sizes) list.push_back({{"size", s}});
    referenceData::record.data[Enums::GetData::CaseSizes] = json{{"status", 1}, {"caseList", list}};
}

// Gives a product with a few default members and then lays the extra ones over them, so an extra
// member with a default's name replaces it. Counts are absent unless a test passes them.
json product(const json& plu, json extra = json::object()) {
    json p = {{"plu", plu}, {"randomcode", "5000000000001"}, {"name", "Product"}, {"price1l1", 1.5}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

// The expected form of a captured line. The json type here keeps members in the order they were
// added, so plu, cases, items, total is part of what the dump() comparisons check.
json line(const json& plu, const json& cases, const json& items, const json& total) {
    return {{"plu", plu}, {"cases", cases}, {"items", items}, {"total", total}};
}

// Counts log lines that contain the text, not occurrences within a line. The log buffer is shared
// by the whole process, so tests that need an exact count clear it just before the step they
// measure.
std::size_t countLines(const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : logBuffer::record.PTDEBUGLOG)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// Takes the documents folder away for as long as it lives: a plain file stands in its place, so nothing can be
// written there, even by root.
class FolderTakenAway {
public:
    // The real folder is moved aside, not deleted, so its files are all there again afterwards.
    // m_away is built from m_docs, which has already been moved into its member at that point.
    explicit FolderTakenAway(fs::path docs) : m_docs(std::move(docs)), m_away(m_docs.string() + ".away") {
        fs::rename(m_docs, m_away);
        // The stream is a temporary that closes at the end of this statement, so the blocking file
        // is on disk before the constructor returns.
        std::ofstream(m_docs) << "not a folder";
    }
    // The plain file has to go first: a folder cannot be renamed onto an existing file. Tests put
    // the object in its own block so that the folder is back before they read any files.
    ~FolderTakenAway() {
        fs::remove(m_docs);
        fs::rename(m_away, m_docs);
    }
    // A copy would undo the swap a second time from its own destructor, by then working on the
    // restored folder.
    FolderTakenAway(const FolderTakenAway&) = delete;
    FolderTakenAway& operator=(const FolderTakenAway&) = delete;

private:
    // The order matters: members are initialised in the order they are declared, and m_away reads
    // m_docs.
    fs::path m_docs, m_away;
};

}  // namespace

TEST(JobRecords, NewRecordsBeginNowWithTheDefaultHeaderAndNoLines) {
    test::TestApp t;
    t.start();
    // Moves the clock away from its value at start, so a dateTime taken at start-up instead of in
    // newJob would be noticed.
    t.application().loop().advance(42000);
    const std::int64_t now = nowSeconds(t);

    json job = brLib::newJob();
    // Comparing whole records also catches a member that should not be there, not just a wrong
    // value.
    EXPECT_EQ(job, (json{{"reference", ""},
                         {"dateTime", now},
                         {"stockItems", json::array()},
                         {"orderID", -1},
                         {"dNote", ""},
                         {"invoice", ""},
                         {"supplierID", 0},
                         {"suppRef", ""}}));
    // The member is absent, not empty. That difference counts later, because a queue entry takes
    // over just those members that the job contains.
    EXPECT_FALSE(job.contains("notes"));
    // The library compares numbers by value, so a dateTime held as a fraction type would pass the
    // equality above. The type therefore needs a check of its own.
    EXPECT_TRUE(job["dateTime"].is_number_integer());

    // Nothing of one job carries over into the next.
    job["notes"] = "first";
    job["stockItems"].push_back(line(5, 0, 1, 1));
    // Without this step both records would carry the same dateTime, and a value kept from the
    // first could not be told from a fresh one.
    t.application().loop().advance(3000);
    json next = brLib::newJob();
    EXPECT_FALSE(next.contains("notes"));
    EXPECT_TRUE(next["stockItems"].empty());
    EXPECT_EQ(next["dateTime"], nowSeconds(t));

    // A check has three members and none of the order, note or supplier fields, so its queue entry
    // does not get those either.
    EXPECT_EQ(brLib::newProductCheck(),
              (json{{"reference", ""}, {"dateTime", nowSeconds(t)}, {"stockItems", json::array()}}));
}

// A name is the kind's prefix, the seconds without padding and .json: Delivery with 7 gives
// DL7.json. Zero is a valid stamp, while a negative one or an unknown kind gives no name at all.
TEST(JobRecords, FileNamesArePrefixTimeStampAndJson) {
    test::TestApp t;
    t.start();
    struct Case {
        int kind;
        std::int64_t stamp;
        // Empty when no name may be made. Callers have to handle that result before they build a
        // path.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {StockTake, 1798000000, "ST1798000000.json"},
        {ProductCheck, 1798000061, "PC1798000061.json"},
        {Delivery, 7, "DL7.json"},
        {Order, 0, "OR0.json"},
        {Wastage, 1798000000, "WA1798000000.json"},
        {9, 1798000000, std::nullopt},
        {StockTake, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.stamp));
        EXPECT_EQ(brLib::jobFileName(c.kind, c.stamp), c.want);
    }
}

// The time stamp of a stored entry becomes part of a file path, so nothing but a whole number of
// seconds from 0 upwards may produce a name. Text is refused even when it consists of digits.
TEST(JobRecords, AnEntryReadFromDiskNamesOnlyItsOwnJobFile) {
    test::TestApp t;
    t.start();
    struct Case {
        const char* name;
        json entry;
        std::optional<std::string> want;
    };
    // The JSON number 1798000000.0 is read as a fraction type but has a whole value, so it is
    // accepted and written without the ".0". A stamp of 1e300 is refused although it has no
    // fraction part, because neighbouring whole numbers can no longer be told apart at that size.
    const Case cases[] = {
        {"a whole time stamp", {{"timestamp", 1798000000}}, "DL1798000000.json"},
        {"the time stamp as text", {{"timestamp", "1798000000"}}, std::nullopt},
        {"a path as the time stamp", {{"timestamp", "../../etc/passwd"}}, std::nullopt},
        {"a negative time stamp", {{"timestamp", -5}}, std::nullopt},
        {"a fraction", {{"timestamp", 1798000000.5}}, std::nullopt},
        {"a whole number written with a fraction part", json::parse(R"({"timestamp": 1798000000.0})"),
         "DL1798000000.json"},
        {"a number past what is whole for certain", json::parse(R"({"timestamp": 1e300})"), std::nullopt},
        {"a negative whole number written with a fraction part", json::parse(R"({"timestamp": -5.0})"), std::nullopt},
        {"no time stamp", {{"reference", "x"}}, std::nullopt},
        {"not a record", json::array({1798000000}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix comes from the kind passed in. The entry itself says nothing about its kind;
        // the list it stands in does.
        EXPECT_EQ(brLib::jobFileNameForEntry(Delivery, c.entry), c.want);
    }
}

// Each product keeps the place of its first line, and later lines add their cases, items and total
// to it. Totals are summed and not worked out again, so the merge needs neither case sizes nor
// products.
TEST(Consolidate, MergesLinesOfTheSameProductInOrderOfFirstAppearance) {
    // A line with costs, used to show that a merge adds up the three counts but leaves caseCost
    // and itemCost of the first line alone.
    const json costed = {{"plu", 5}, {"cases", 1}, {"items", 2}, {"total", 14}, {"caseCost", 9.6}, {"itemCost", 0.8}};
    struct Case {
        const char* name;
        json lines;
        json want;
    };
    // For products 5, 7, 5 the two lines of 5 give cases 1 + 0 = 1, items 2 + 3 = 5 and total 14 +
    // 3 = 17, placed before 7. A line that is alone gains no missing members, and an input that is
    // not a list gives an empty list.
    const Case cases[] = {
        {"an empty list", json::array(), json::array()},
        {"one line stays as it is, counts of 0 and all", json::array({{{"plu", 3}, {"cases", 0}, {"odd", "kept"}}}),
         json::array({{{"plu", 3}, {"cases", 0}, {"odd", "kept"}}})},
        {"products 5, 7, 5", json::array({line(5, 1, 2, 14), line(7, 0, 4, 4), line(5, 0, 3, 3)}),
         json::array({line(5, 1, 5, 17), line(7, 0, 4, 4)})},
        {"the first line's costs stay", json::array({costed, line(5, 2, 0, 24)}),
         json::array({{{"plu", 5}, {"cases", 3}, {"items", 2}, {"total", 38}, {"caseCost", 9.6}, {"itemCost", 0.8}}})},
        {"the number 5 and the text \"5\" are different products", json::array({line(5, 0, 1, 1), line("5", 0, 2, 2)}),
         json::array({line(5, 0, 1, 1), line("5", 0, 2, 2)})},
        {"weights add up as fractions", json::array({line(9, 0, 1.25, 1.25), line(9, 0, 1, 1)}),
         json::array({line(9, 0, 2.25, 2.25)})},
        {"three products, each twice",
         json::array({line(1, 0, 1, 1), line(2, 0, 1, 1), line(3, 0, 1, 1), line(3, 0, 1, 1), line(2, 0, 1, 1),
                      line(1, 0, 1, 1)}),
         json::array({line(1, 0, 2, 2), line(2, 0, 2, 2), line(3, 0, 2, 2)})},
        {"a line without a plu merges with nothing",
         json::array({{{"items", 1}}, line(4, 0, 1, 1), {{"items", 2}}, line(4, 0, 1, 1)}),
         json::array({{{"items", 1}}, line(4, 0, 2, 2), {{"items", 2}}})},
        {"not a list", json::object(), json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is a const value and the merged list comes back as the result, so a caller has
        // to assign it to see the merge.
        const json got = brLib::consolidate(c.lines);
        // Equality treats 2 and 2.0 as the same number. The dump() comparison after it also pins
        // how numbers are written and in which order the members stand.
        EXPECT_EQ(got, c.want);
        // Whole counts stay whole numbers in the file.
        EXPECT_EQ(got.dump(), c.want.dump());
    }
}

// For checks nothing is added up: the last selRqd of a product replaces the earlier one, while the
// product keeps the place of its first line.
TEST(Consolidate, AProductCheckLineCarriesTheLabelRequestOfItsLastCheck) {
    auto pc = [](const json& plu, int sel) { return json{{"plu", plu}, {"selRqd", sel}}; };
    struct Case {
        const char* name;
        json lines;
        json want;
    };
    // In the two product case, 5 is checked with 1 and 1 and ends at 1, and 7 is checked with 0
    // and then 1 and ends at 1. The order stays 5, 7.
    const Case cases[] = {
        {"requested, then not", json::array({pc(5, 1), pc(5, 0)}), json::array({pc(5, 0)})},
        {"not, then requested", json::array({pc(5, 0), pc(5, 1)}), json::array({pc(5, 1)})},
        {"two products", json::array({pc(5, 1), pc(7, 0), pc(5, 1), pc(7, 1)}), json::array({pc(5, 1), pc(7, 1)})},
        {"one line", json::array({pc(8, 0)}), json::array({pc(8, 0)})},
        {"empty", json::array(), json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brLib::consolidatePC(c.lines), c.want);
    }
}

// Counts added by the merge: fractions to 15 significant digits, and a whole sum as a whole number.
TEST(Consolidate, SumsOfFractionsAreWrittenAsTheyWereCounted) {
    struct Case {
        json first, second;
        const char* written;
    };
    // In binary fractions 0.1 + 0.2 comes out as 0.30000000000000004, which 15 significant digits
    // bring back to 0.3. The 1e-20 case shows that the digits are significant ones: rounding to a
    // fixed number of decimal places would turn that sum into 0.
    const Case cases[] = {
        {0.1, 0.2, "0.3"}, {7.5, 0.5, "8"}, {7, 1.0, "8"}, {1.25, 1, "2.25"}, {1e-20, 2e-20, "3e-20"}, {3, 4, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The same value is used as items and as total, so one case covers the rounding of both
        // members.
        const json merged =
            brLib::consolidate(json::array({line(5, 0, c.first, c.first), line(5, 0, c.second, c.second)}));
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0]["items"].dump(), c.written);
        EXPECT_EQ(merged[0]["total"].dump(), c.written);
        // Two whole zeros have to stay "0", not "0.0", even when the other counts of the line are
        // fractions.
        EXPECT_EQ(merged[0]["cases"].dump(), "0");
    }
}

// The case size is looked up by position in the loaded list. A size that cannot be used adds
// nothing to the total, but the number of cases entered still stays on the line, so no count by
// the user is lost.
TEST(Lines, TotalIsCasesTimesTheCaseSizePlusUnits) {
    test::TestApp t;
    t.start();
    struct Case {
        const char* name;
        json caseSizes;  // null: no case list loaded
        json counts;     // the product's own members: casesize, cases, items
        json wantTotal;
    };
    // Positions 1 to 6 in turn: a number, a number as text, a text without a number, a fraction, a
    // negative size and a size near the largest double. Two cases of 1e308 would go beyond what a
    // double can hold.
    const json sizes = json::array({12, "6", "a dozen", 2.5, -5, 1e308});
    // Worked through: 3 cases of 12 and 4 units give 40, 2 cases of "6" and 1 unit give 13, and 2
    // cases of 2.5 give 5, written as a whole number. With an unusable size, 2 cases and 1 unit
    // give just the 1.
    const Case cases[] = {
        {"case size 12", sizes, {{"casesize", 1}, {"cases", 3}, {"items", 4}}, 40},
        {"case size as text", sizes, {{"casesize", "2"}, {"cases", 2}, {"items", 1}}, 13},
        {"a size that is not a number", sizes, {{"casesize", 3}, {"cases", 2}, {"items", 1}}, 1},
        {"a fractional size, whole in all", sizes, {{"casesize", 4}, {"cases", 2}, {"items", 0}}, 5},
        {"a fractional size and a weight", sizes, {{"casesize", 4}, {"cases", 1}, {"items", 0.1}}, 2.6},
        {"a negative size counts as none", sizes, {{"casesize", 5}, {"cases", 2}, {"items", 1}}, 1},
        {"a size beyond any case counts as none", sizes, {{"casesize", 6}, {"cases", 2}, {"items", 1}}, 1},
        {"no such entry", sizes, {{"casesize", 7}, {"cases", 2}, {"items", 1}}, 1},
        {"position 0", sizes, {{"casesize", 0}, {"cases", 2}, {"items", 1}}, 1},
        {"not a whole position", sizes, {{"casesize", 1.5}, {"cases", 2}, {"items", 1}}, 1},
        {"no casesize", sizes, {{"cases", 1}, {"items", 0}}, 0},
        {"no case list loaded", nullptr, {{"casesize", 1}, {"cases", 3}, {"items", 4}}, 4},
        {"no counts at all (OK without counts)", sizes, {{"casesize", 1}}, 0},
        {"an embedded weight", sizes, {{"items", 1.25}}, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One application serves all the cases, so each case has to set the list or clear it.
        // Otherwise the sizes of the case before would still apply.
        if (c.caseSizes.is_null())
            referenceData::record.data[Enums::GetData::CaseSizes].reset();
        else
            setCaseSizes(c.caseSizes);
        const json p = product(57, c.counts);
        auto made = brLib::makeLine(StockTake, brLib::newJob(), p);
        ASSERT_TRUE(made.has_value());
        // Counts that the product lacks appear on the line as 0 and are not left out, so a line
        // has its four members in every case here.
        EXPECT_EQ(*made, line(57, c.counts.value("cases", json(0)), c.counts.value("items", json(0)), c.wantTotal));
        // Tells 5 from 5.0, which the comparison of whole lines lets through.
        EXPECT_EQ((*made)["total"].dump(), c.wantTotal.dump());
        // productTotal works on the product alone and has to agree with the line made from it. If
        // the two differed, a total worked out from the product would not match the one saved.
        EXPECT_EQ(brLib::productTotal(p), c.wantTotal);
    }
}

// Costs are added for an order, or for a delivery whose orderID is -1. The supplier slots are then
// tried in order, and the first one equal to the job's supplierID, in value and JSON type, gives
// both costs.
TEST(Lines, CostsComeFromTheFirstSupplierSlotThatNamesTheJobsSupplier) {
    test::TestApp t;
    t.start();
    // Supplier 7 sits in slots 2 and 4; slot 1 holds the text "7", slot 3 the number 0 (no supplier).
    const json p = product(88, {{"supplier1", "7"},
                                {"supplier2", 7},
                                {"supplier3", 0},
                                {"supplier4", 7},
                                {"supplier1CaseCost", 1},
                                {"supplier2CaseCost", 24.5},
                                {"supplier3CaseCost", 3},
                                {"supplier4CaseCost", 4},
                                {"supplier1UnitCost", "0.10"},
                                {"supplier2UnitCost", 2},
                                {"supplier3UnitCost", 0.3},
                                {"supplier4UnitCost", 0.4},
                                {"items", 2}});
    struct Case {
        const char* name;
        int kind;
        json orderID;
        json supplierID;
        // Each slot has costs of its own, so the costs on the line show which slot was used:
        // supplier 7 has to give 24.5 and 2 from slot 2, not 4 and 0.4 from slot 4.
        int wantSlot;  // 0: no costs
    };
    // The number 7 passes over slot 1, which holds the text "7", and stops at slot 2. The text "7"
    // finds slot 1 instead. Order 42 on a delivery switches the costs off whatever the supplier
    // is.
    const Case cases[] = {
        {"an order for supplier 7", Order, -1, 7, 2},
        {"a delivery without an order", Delivery, -1, 7, 2},
        {"a delivery against an order", Delivery, 42, 7, 0},
        {"a stock take", StockTake, -1, 7, 0},
        {"a wastage", Wastage, -1, 7, 0},
        {"the supplier as text matches only the text slot", Order, -1, "7", 1},
        {"a supplier no slot names", Order, -1, 8, 0},
        // Compared by value: no supplier is supplierID 0, which the slot holding 0 matches.
        {"a job without a supplier", Order, -1, 0, 3},
        {"a delivery without an order or a supplier", Delivery, -1, 0, 3},
        {"a delivery against an order without a supplier", Delivery, 42, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log for each case, because the checks below count the match messages of this
        // one line.
        logBuffer::record.PTDEBUGLOG.clear();
        json job = brLib::newJob();
        job["orderID"] = c.orderID;
        job["supplierID"] = c.supplierID;
        auto made = brLib::makeLine(c.kind, job, p);
        ASSERT_TRUE(made.has_value());
        // There are no cases on the product, so its total is just the 2 items. The costs, when
        // there are any, come after the total.
        json want = line(88, 0, 2, 2);
        if (c.wantSlot) {
            const std::string n = std::to_string(c.wantSlot);
            // The expected costs are copied from the product with their types, so slot 1 has to
            // yield the text "0.10" and not the number 0.1.
            want["caseCost"] = p["supplier" + n + "CaseCost"];
            want["itemCost"] = p["supplier" + n + "UnitCost"];
        }
        EXPECT_EQ(*made, want);
        // The costs keep the product's JSON types.
        EXPECT_EQ(made->dump(), want.dump());
        EXPECT_EQ(test::TestApp::logContains("matched supplier " + std::to_string(c.wantSlot)), c.wantSlot != 0);
        // Supplier 7 is in two slots but gives one message: the search ends at the first match.
        // With no match nothing is logged.
        EXPECT_EQ(countLines("matched supplier"), c.wantSlot ? 1u : 0u);
    }
}

// The plu is what lines are merged by, so a product without one is refused: the job stays as it
// was, and the result says that nothing was added. A text plu such as "A1" is as good as a number.
TEST(Lines, AProductWithoutAPluMakesNoLine) {
    test::TestApp t;
    t.start();
    json job = brLib::newJob();
    json noPlu = product(1);
    noPlu.erase("plu");
    logBuffer::record.PTDEBUGLOG.clear();
    EXPECT_FALSE(brLib::addLine(job, StockTake, noPlu).added);
    EXPECT_TRUE(job["stockItems"].empty());
    // The message is logged before the product is accepted or refused, so it appears even though
    // no line was made.
    EXPECT_TRUE(test::TestApp::logContains("adding this item to stocktake"));

    json check = brLib::newProductCheck();
    EXPECT_FALSE(brLib::addProductCheckLine(check, noPlu));
    EXPECT_TRUE(check["stockItems"].empty());

    EXPECT_TRUE(brLib::addLine(job, StockTake, product("A1", {{"items", 1}})).added);
    EXPECT_EQ(job["stockItems"], json::array({line("A1", 0, 1, 1)}));
    // Three calls since the log was cleared: the refused job line, the refused check line and the
    // accepted one. The product check path logs the same text.
    EXPECT_EQ(countLines("adding this item to stocktake"), 3u);
}

// Saving merges the lines, writes the job file, adds an entry to the end of the kind's list and
// stores the queue. The entry repeats a few header members and adds the site, so the queue can be
// read without opening the job files.
TEST(SaveJob, WritesTheMergedJobQueuesItsEntryAndStoresTheQueue) {
    struct Case {
        const char* name;
        int kind;
        json header;                      // members set on the new job
        std::vector<const char*> erased;  // members a cancelled prompt leaves absent
        json site;
    };
    // The sites are texts in some cases and numbers in others, since the entry has to keep the
    // type the settings hold. The notes of the wastage also have to reach the entry.
    const Case cases[] = {
        {"a stock take", StockTake, {{"reference", "Aisle 4"}}, {}, "1"},
        {"a stock take whose reference prompt was cancelled", StockTake, json::object(), {"reference"}, "1"},
        {"a delivery against an order", Delivery, {{"orderID", 4711}, {"dNote", "DN-88"}}, {}, 3},
        {"a delivery whose note prompt was cancelled", Delivery, {{"orderID", 4711}}, {"dNote"}, 3},
        {"an order", Order, {{"notes", "urgent"}, {"suppRef", "ACME"}, {"supplierID", 7}}, {}, 2},
        {"a wastage", Wastage, {{"notes", "dropped"}}, {}, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application and documents folder for each case, so the file and message counts at
        // the end belong to one save.
        test::TestApp t;
        t.start();
        setCaseSizes(json::array({12}));
        settings::record.configOptions["site"] = c.site;
        // An earlier job of the kind is already queued; the new entry goes after it.
        const json earlier = {{"timestamp", 1700000000}, {"reference", "old"}, {"site", "1"}};
        uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[c.kind]].push_back(earlier);

        json job = brLib::newJob();
        for (auto& [k, v] : c.header.items()) job[k] = v;
        for (const char* k : c.erased) job.erase(k);
        // Moves the clock on after the job has begun. The file name and the entry then have to
        // come from the job's dateTime, because the current time would give another number.
        t.application().loop().advance(5000);
        // With a case size of 12 the first line is 1 case and 2 units, so 14. The third line adds
        // 3 units of the same product, which makes 5 units and a total of 17 after the merge, with
        // product 7 second.
        brLib::addLine(job, c.kind, product(5, {{"casesize", 1}, {"cases", 1}, {"items", 2}}));
        brLib::addLine(job, c.kind, product(7, {{"items", 4}}));
        brLib::addLine(job, c.kind, product(5, {{"casesize", 1}, {"items", 3}}));
        // Read before the save, because a save may move the job's dateTime when its file name is
        // taken.
        const std::int64_t began = job["dateTime"].get<std::int64_t>();

        // Adding lines writes to the log too, and the counts below are meant for the save alone.
        logBuffer::record.PTDEBUGLOG.clear();
        const brLib::SaveOutcome out = brLib::saveJob(job, c.kind);
        EXPECT_EQ(out.status, brLib::SaveStatus::Saved);
        EXPECT_EQ(out.timestamp, began);
        EXPECT_EQ(out.fileName, nameFor(c.kind, began));

        // The caller's job holds the merged lines, and the file holds the job as it is.
        EXPECT_EQ(job["stockItems"], json::array({line(5, 1, 5, 17), line(7, 0, 4, 4)}));
        ASSERT_TRUE(t.docExists(out.fileName));
        EXPECT_EQ(readJson(t, out.fileName), job);
        EXPECT_EQ(readJson(t, out.fileName)["dateTime"], began);

        // Builds the entry in its stored order: the time stamp, the header members that exist,
        // then the site. A prompt that was cancelled has left its member absent, and the entry
        // must leave it out too instead of holding an empty text.
        json want = {{"timestamp", began}};
        for (const char* k : {"reference", "orderID", "dNote", "notes"})
            if (job.contains(k)) want[k] = job[k];
        want["site"] = c.site;
        // A reference into the live queue, not a copy, so this is the state that the save left
        // behind.
        const json& list = uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[c.kind]];
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0], earlier);
        EXPECT_EQ(list[1], want);
        for (const char* k : c.erased) EXPECT_FALSE(list[1].contains(k)) << k;
        // The lines belong in the job file. Copying them into the entry would make the queue file
        // grow with each job.
        EXPECT_FALSE(list[1].contains("stockItems"));

        // storeData wrote the queue and the settings.
        EXPECT_EQ(readJson(t, "uploadqueue.json"), uploadQueue::record.tPendingUploads);
        EXPECT_EQ(readJson(t, "configOptions.json")["site"], c.site);
        // One save stores the queue and the settings once each.
        EXPECT_EQ(countLines("writing upload queue to disk"), 1u);
        EXPECT_EQ(countLines("writing Config to disk"), 1u);
        // The earlier entry never had a file in this test, so the saved job's file has to be the
        // only one.
        EXPECT_EQ(jobFiles(t), std::set<std::string>{out.fileName});
    }
}

// An empty job is turned away before anything is touched: no file, no entry, no store.
// NothingToSave therefore does not count as written.
TEST(SaveJob, AJobOrACheckWithoutLinesWritesAndQueuesNothing) {
    test::TestApp t;
    t.start();
    const json queueBefore = uploadQueue::record.tPendingUploads;
    for (auto kind : {StockTake, Delivery, Order, Wastage}) {
        SCOPED_TRACE(kind);
        json job = brLib::newJob();
        EXPECT_EQ(brLib::saveJob(job, kind).status, brLib::SaveStatus::NothingToSave);
    }
    json check = brLib::newProductCheck();
    const auto out = brLib::saveProductCheck(check);
    EXPECT_EQ(out.status, brLib::SaveStatus::NothingToSave);
    EXPECT_FALSE(out.written());
    EXPECT_TRUE(jobFiles(t).empty());
    EXPECT_EQ(uploadQueue::record.tPendingUploads, queueBefore);
    EXPECT_FALSE(test::TestApp::logContains("writing upload queue to disk"));
    // This also shows that starting the application with an empty folder does not create a queue
    // file; the first store does.
    EXPECT_FALSE(t.docExists("uploadqueue.json"));
}

// A check has two times: its record keeps the dateTime of when it was opened, while the file name
// and the queue entry use the moment it is saved. A job differs, since its name comes from its
// dateTime.
TEST(SaveJob, AProductCheckIsFiledUnderTheTimeOfDone) {
    test::TestApp t;
    t.start();
    settings::record.configOptions["site"] = 4;
    json check = brLib::newProductCheck();
    const std::int64_t opened = check["dateTime"].get<std::int64_t>();
    // Product 5 is checked with 1 and then 0 and has to end at 0. Product 7 comes first without a
    // label request and later with 1, so it ends at 1.
    brLib::addProductCheckLine(check, product(5, {{"selRqd", 1}}));
    brLib::addProductCheckLine(check, product(7));
    brLib::addProductCheckLine(check, product(5, {{"selRqd", 0}}));
    brLib::addProductCheckLine(check, product(7, {{"selRqd", 1}}));
    t.application().loop().advance(65000);
    const std::int64_t done = nowSeconds(t);
    // Makes sure the two times differ. If they were equal, the checks below could not tell which
    // of them was used.
    ASSERT_NE(done, opened);

    const auto out = brLib::saveProductCheck(check);
    EXPECT_EQ(out.status, brLib::SaveStatus::Saved);
    EXPECT_EQ(out.timestamp, done);
    EXPECT_EQ(out.fileName, nameFor(ProductCheck, done));
    const json file = readJson(t, out.fileName);
    // The dateTime in the file is still the opening time, so it does not match the number in the
    // file's own name.
    EXPECT_EQ(file, (json{{"reference", ""},
                          {"dateTime", opened},
                          {"stockItems", json::array({{{"plu", 5}, {"selRqd", 0}}, {{"plu", 7}, {"selRqd", 1}}})}}));
    // A check's record has no orderID, dNote or notes, so its entry holds nothing but the time
    // stamp, the reference and the site.
    EXPECT_EQ(uploadQueue::record.tPendingUploads["PC"],
              json::array({{{"timestamp", done}, {"reference", ""}, {"site", 4}}}));
    EXPECT_EQ(readJson(t, "uploadqueue.json"), uploadQueue::record.tPendingUploads);
}

// A time stamp is taken when either a file or a queue entry uses it; one of the two is enough. The
// job then moves to a later second, and its dateTime moves along, so that the name, the record and
// the entry still agree.
TEST(SaveJob, ATakenNameNeverReplacesAnotherJob) {
    struct Case {
        const char* name;
        bool queued;  // an entry with the time stamp is in the kind's list
        bool filed;   // a file of that name is in the folder
    };
    const Case cases[] = {
        {"an earlier job saved in the same second", true, true},
        {"a file of that name that is not queued", false, true},
        {"an entry whose file is gone", true, false},
    };
    for (int kind : {StockTake, Wastage}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            test::TestApp t;
            t.start();
            json job = brLib::newJob();
            const std::int64_t began = job["dateTime"].get<std::int64_t>();
            const std::string taken = nameFor(kind, began);
            // Kept as raw text so that the file can be compared byte for byte afterwards, which
            // would also show a rewrite with the same meaning.
            const std::string earlierText = R"({"reference":"earlier","dateTime":)" + std::to_string(began) + "}";
            if (c.filed) t.writeDoc(taken, earlierText);
            const json earlierEntry = {{"timestamp", began}, {"reference", "earlier"}, {"site", "1"}};
            if (c.queued)
                uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]].push_back(earlierEntry);

            brLib::addLine(job, kind, product(5, {{"items", 1}}));
            const auto out = brLib::saveJob(job, kind);
            EXPECT_EQ(out.status, brLib::SaveStatus::Saved);
            // The test asks just for a later stamp. The exact step of one second is checked in the
            // tests where several jobs share a second.
            EXPECT_GT(out.timestamp, began);
            EXPECT_EQ(out.fileName, nameFor(kind, out.timestamp));
            // The job's dateTime follows its file name.
            EXPECT_EQ(job["dateTime"], out.timestamp);
            EXPECT_EQ(readJson(t, out.fileName), job);
            if (c.filed) {
                EXPECT_EQ(t.readDoc(taken), earlierText);
            } else {
                // The name stays unused even though its file is gone. If the new job took it, the
                // old entry and the new one would both point to the same file, and handling one
                // would affect the other.
                EXPECT_FALSE(t.docExists(taken));
            }
            const json& list = uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]];
            // The earlier entry stays first and as it was, with the new one after it. Where
            // nothing was queued, the new entry stands alone.
            ASSERT_EQ(list.size(), c.queued ? 2u : 1u);
            if (c.queued) {
                EXPECT_EQ(list[0], earlierEntry);
            }
            EXPECT_EQ(list.back()["timestamp"], out.timestamp);
            // The message gives both names, the taken one and the one used instead, so that the
            // change can be followed in the log.
            EXPECT_TRUE(
                test::TestApp::logContains("job file " + taken + " is taken; the job is saved as " + out.fileName));
        }
    }
}

// The clock does not move during this test. Each of the three jobs begins with the same dateTime,
// so they end up at now, now + 1 and now + 2, each with its own reference.
TEST(SaveJob, TwoJobsAndTwoChecksDoneInTheSameSecondKeepTheirOwnFiles) {
    test::TestApp t;
    t.start();
    std::vector<brLib::SaveOutcome> outs;
    for (int i = 1; i <= 3; ++i) {
        json job = brLib::newJob();
        job["reference"] = "job " + std::to_string(i);
        brLib::addLine(job, StockTake, product(i, {{"items", i}}));
        outs.push_back(brLib::saveJob(job, StockTake));
    }
    // The checks start again at now and now + 1: the prefix is part of the name, so PC files do
    // not collide with ST files of the same second.
    std::vector<brLib::SaveOutcome> checks;
    for (int i = 1; i <= 2; ++i) {
        json check = brLib::newProductCheck();
        brLib::addProductCheckLine(check, product(i));
        checks.push_back(brLib::saveProductCheck(check));
    }
    const std::int64_t now = nowSeconds(t);
    const auto& st = uploadQueue::record.tPendingUploads["ST"];
    ASSERT_EQ(st.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].timestamp, now + i);
        // Reading the reference back from each file shows that no later job was written over an
        // earlier one.
        EXPECT_EQ(readJson(t, outs[i].fileName)["reference"], "job " + std::to_string(i + 1));
        EXPECT_EQ(st[i]["timestamp"], outs[i].timestamp);
        EXPECT_EQ(st[i]["reference"], "job " + std::to_string(i + 1));
    }
    ASSERT_EQ(uploadQueue::record.tPendingUploads["PC"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(checks[i].timestamp, now + i);
        EXPECT_EQ(readJson(t, checks[i].fileName)["stockItems"][0]["plu"], i + 1);
        EXPECT_EQ(uploadQueue::record.tPendingUploads["PC"][i]["timestamp"], checks[i].timestamp);
    }
}

// The file comes before the entry: when it cannot be written, the queue and the job stay as they
// were, so no entry can point to a file that does not exist and the user can save again.
TEST(SaveJob, AJobFileThatCannotBeWrittenIsNeverQueued) {
    test::TestApp t;
    t.start();
    // Stores the queue once so that there is a queue file to compare with after the failed saves.
    ASSERT_TRUE(settings::storeData().ok());
    const std::string queueFileBefore = t.readDoc("uploadqueue.json");
    const json queueBefore = uploadQueue::record.tPendingUploads;

    json job = brLib::newJob();
    brLib::addLine(job, Delivery, product(5, {{"items", 2}}));
    // A copy of the job, to prove that a failed save changes neither its lines nor its dateTime. A
    // second try then aims for the same file name.
    const json jobBefore = job;
    json check = brLib::newProductCheck();
    brLib::addProductCheckLine(check, product(5, {{"selRqd", 1}}));
    {
        // The folder is unusable just inside this block. The checks after it read the documents
        // folder and need it back in place.
        FolderTakenAway away(t.docsPath());
        const auto out = brLib::saveJob(job, Delivery);
        EXPECT_EQ(out.status, brLib::SaveStatus::NotWritten);
        EXPECT_FALSE(out.written());
        // No name is given for a file that was not written, so a caller cannot go on to use one.
        EXPECT_TRUE(out.fileName.empty());
        const auto pc = brLib::saveProductCheck(check);
        EXPECT_EQ(pc.status, brLib::SaveStatus::NotWritten);
    }
    EXPECT_EQ(uploadQueue::record.tPendingUploads, queueBefore);
    EXPECT_TRUE(jobFiles(t).empty());
    EXPECT_EQ(t.readDoc("uploadqueue.json"), queueFileBefore);
    EXPECT_EQ(job, jobBefore);
    EXPECT_TRUE(test::TestApp::logContains("job file " + nameFor(Delivery, job["dateTime"].get<std::int64_t>()) +
                                           " could not be written; the job is not queued"));

    // Once the folder can be written again, the same job saves normally.
    const auto again = brLib::saveJob(job, Delivery);
    EXPECT_EQ(again.status, brLib::SaveStatus::Saved);
    EXPECT_EQ(readJson(t, again.fileName), job);
    // Exactly one entry: the failed try left nothing behind that would now appear twice.
    EXPECT_EQ(uploadQueue::record.tPendingUploads["DL"].size(), 1u);
}

// A check takes its name from the time of saving, so its failure leaves the record's dateTime
// alone, and the log has its own wording for a check.
TEST(SaveJob, AProductCheckFileThatCannotBeWrittenIsNamedInTheLogAndNeverQueued) {
    test::TestApp t;
    t.start();
    const json queueBefore = uploadQueue::record.tPendingUploads;
    json check = brLib::newProductCheck();
    brLib::addProductCheckLine(check, product(5, {{"selRqd", 1}}));
    const json checkBefore = check;
    // Declared outside the block so that the result can still be examined after the folder is
    // back.
    brLib::SaveOutcome out;
    {
        FolderTakenAway away(t.docsPath());
        out = brLib::saveProductCheck(check);
    }
    EXPECT_EQ(out.status, brLib::SaveStatus::NotWritten);
    EXPECT_TRUE(out.fileName.empty());
    // A failed save leaves the outcome's time stamp at 0 and the file name empty. Callers have to
    // look at the status first, since 0 would also be a valid stamp.
    EXPECT_EQ(out.timestamp, 0);
    EXPECT_EQ(uploadQueue::record.tPendingUploads, queueBefore);
    EXPECT_TRUE(jobFiles(t).empty());
    EXPECT_EQ(check["dateTime"], checkBefore["dateTime"]);
    EXPECT_TRUE(test::TestApp::logContains(" could not be written; the product check is not queued"));
    // The two messages differ just in their last words. This makes sure that a failed check is not
    // logged as a failed job.
    EXPECT_FALSE(test::TestApp::logContains(" could not be written; the job is not queued"));
}

// Here the job file is written and the entry is in memory, but the queue did not reach the disk.
// That is a status of its own, because the job exists and must not be saved a second time.
TEST(SaveJob, AQueueThatCannotBeStoredIsReported) {
    test::TestApp t;
    t.start();
    // A folder in the queue file's place: the job file can be written, the queue file cannot.
    fs::remove(t.docsPath() / "uploadqueue.json");
    // The inner folder keeps the outer one from being empty, so it cannot simply be removed or
    // replaced by a file of the same name.
    fs::create_directories(t.docsPath() / "uploadqueue.json" / "in-the-way");

    json job = brLib::newJob();
    brLib::addLine(job, Order, product(5, {{"items", 2}}));
    const auto out = brLib::saveJob(job, Order);
    EXPECT_EQ(out.status, brLib::SaveStatus::QueueNotStored);
    // written() is about the job file, not the queue, so it is true here as well as for Saved.
    EXPECT_TRUE(out.written());
    EXPECT_EQ(readJson(t, out.fileName), job);
    ASSERT_EQ(uploadQueue::record.tPendingUploads["OR"].size(), 1u);
    // The entry stays in the queue in memory after the failed store. Taking it out would leave the
    // job file with nothing that refers to it.
    EXPECT_EQ(uploadQueue::record.tPendingUploads["OR"][0]["timestamp"], out.timestamp);
    EXPECT_TRUE(test::TestApp::logContains("the upload queue could not be stored"));

    // The next store that succeeds writes the entry.
    fs::remove_all(t.docsPath() / "uploadqueue.json");
    // The store writes the whole queue from memory, which is why any later one that succeeds also
    // brings the missed entry to disk.
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(readJson(t, "uploadqueue.json")["OR"][0]["timestamp"], out.timestamp);
}

// When the line that reaches the limit is added and the merge cannot shorten the list, the job is
// saved as it stands. The same record then goes on with an empty list, a new dateTime and the
// header the user has already entered.
TEST(LineLimit, AJobAtTheLimitOfDistinctProductsIsSavedAndGoesOnInANewPiece) {
    for (int kind : {StockTake, Delivery, Order, Wastage}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        test::TestApp t;
        t.start();
        const int limit = jobKinds::record.maxThingSize[kind];
        // The loop below has to add at least one line without a split, which takes a limit of 2 or
        // more.
        ASSERT_GT(limit, 1);
        json job = brLib::newJob();
        job["reference"] = "R";
        job["orderID"] = kind == Delivery ? json(4711) : json(-1);
        job["dNote"] = kind == Delivery ? "DN-1" : "";
        job["notes"] = "N";
        job["suppRef"] = "ACME";
        job["supplierID"] = 7;
        // A copy of the job without the two members that a split renews. What is left has to be
        // the same after the split.
        const json header = [&] {
            json h = job;
            h.erase("dateTime");
            h.erase("stockItems");
            return h;
        }();
        const std::int64_t began = job["dateTime"].get<std::int64_t>();

        // Adds limit - 1 different products. None of them may cause a split yet, and no file may
        // appear.
        for (int i = 1; i < limit; ++i) {
            const auto added = brLib::addLine(job, kind, product(i, {{"items", 1}}));
            ASSERT_TRUE(added.added);
            ASSERT_FALSE(added.split.has_value()) << "at line " << i;
        }
        EXPECT_TRUE(jobFiles(t).empty());
        // Gives the moment of the split a time of its own, so that the old dateTime and the new
        // one can be told apart.
        t.application().loop().advance(7000);
        const std::int64_t splitAt = nowSeconds(t);

        // The line that reaches the limit goes into the piece being saved, not into the next one,
        // so the piece holds exactly limit lines.
        const auto added = brLib::addLine(job, kind, product(limit, {{"items", 1}}));
        ASSERT_TRUE(added.split.has_value());
        EXPECT_EQ(added.split->status, brLib::SaveStatus::Saved);
        // The first piece is filed under the time the job began, not the time of the split.
        EXPECT_EQ(added.split->fileName, nameFor(kind, began));
        const json piece = readJson(t, nameFor(kind, began));
        EXPECT_EQ(piece["stockItems"].size(), static_cast<std::size_t>(limit));
        EXPECT_EQ(piece["dateTime"], began);
        ASSERT_EQ(uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]].size(), 1u);
        EXPECT_EQ(uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]][0]["timestamp"], began);
        // The split has stored the queue itself, so the piece would survive if the application
        // ended before the rest is saved.
        EXPECT_EQ(readJson(t, "uploadqueue.json"), uploadQueue::record.tPendingUploads);

        // Capture goes on in the same job: no lines, a new dateTime, the same header.
        EXPECT_TRUE(job["stockItems"].empty());
        EXPECT_EQ(job["dateTime"], splitAt);
        json headerNow = job;
        headerNow.erase("dateTime");
        headerNow.erase("stockItems");
        EXPECT_EQ(headerNow, header);

        // Moves the clock beyond the split once more. The second piece has to be named after its
        // dateTime, which was set at the split, and not after the time of this save.
        t.application().loop().advance(2000);
        // Product 1 is already in the first piece. Here it makes a fresh line with 3 items,
        // because merging does not reach into a piece that has been saved.
        brLib::addLine(job, kind, product(1, {{"items", 3}}));
        const auto second = brLib::saveJob(job, kind);
        EXPECT_EQ(second.status, brLib::SaveStatus::Saved);
        EXPECT_EQ(second.fileName, nameFor(kind, splitAt));
        EXPECT_EQ(readJson(t, second.fileName)["stockItems"], json::array({line(1, 0, 3, 3)}));
        EXPECT_EQ(jobFiles(t), (std::set<std::string>{nameFor(kind, began), nameFor(kind, splitAt)}));
        EXPECT_EQ(uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]].size(), 2u);
    }
}

// Lines are appended one per scan and merged when the list reaches the limit. A split follows just
// when the merged list is still too long, so many scans of a few products stay in one job.
TEST(LineLimit, RepeatedScansAreMergedBackAndNotSplit) {
    test::TestApp t;
    t.start();
    const int limit = jobKinds::record.maxThingSize[StockTake];
    const int products = 10;
    const int scans = limit + limit / 5;  // 600 scans of 10 products at the limit of 500
    json job = brLib::newJob();
    for (int i = 0; i < scans; ++i) {
        // Runs through products 1 to 10 again and again, so that the merge at the limit has
        // repeated products to bring together.
        const auto added = brLib::addLine(job, StockTake, product(i % products + 1, {{"items", 1}}));
        ASSERT_FALSE(added.split.has_value()) << "at scan " << i + 1;
        // The scan that reaches the limit triggers the merge: at 500 scans the list falls from 500
        // lines to 10.
        if (i + 1 == limit) {
            EXPECT_EQ(job["stockItems"].size(), static_cast<std::size_t>(products));
        }
    }
    // After that merge the other 100 scans are appended unmerged, so 10 + 600 - 500 = 110 lines
    // are waiting until the save merges them.
    EXPECT_EQ(job["stockItems"].size(), static_cast<std::size_t>(products + scans - limit));
    EXPECT_TRUE(jobFiles(t).empty());

    const auto out = brLib::saveJob(job, StockTake);
    const json lines = readJson(t, out.fileName)["stockItems"];
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(products));
    // Each product has 600 / 10 = 60 scans, split between the merged line and the later ones. The
    // sums come out even as long as the number of scans is a multiple of 10.
    for (int p = 0; p < products; ++p) EXPECT_EQ(lines[p], line(p + 1, 0, scans / products, scans / products));
}

// A split that fails must not empty the job. The lines and the dateTime stay, and the list may
// grow past the limit until a later line can save it.
TEST(LineLimit, APieceThatCannotBeWrittenKeepsItsLines) {
    test::TestApp t;
    t.start();
    const int limit = jobKinds::record.maxThingSize[Wastage];
    json job = brLib::newJob();
    const std::int64_t began = job["dateTime"].get<std::int64_t>();
    for (int i = 1; i < limit; ++i) brLib::addLine(job, Wastage, product(i, {{"items", 1}}));
    {
        FolderTakenAway away(t.docsPath());
        // The line is counted before the split is tried, so it is in the job even though the piece
        // could not be written.
        const auto added = brLib::addLine(job, Wastage, product(limit, {{"items", 1}}));
        // The split result is filled in for a failed try as well. Its presence alone does not mean
        // that the piece was saved; the status tells.
        ASSERT_TRUE(added.split.has_value());
        EXPECT_EQ(added.split->status, brLib::SaveStatus::NotWritten);
    }
    EXPECT_EQ(job["stockItems"].size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(job["dateTime"], began);
    EXPECT_TRUE(uploadQueue::record.tPendingUploads["WA"].empty());

    // The next line tries again and saves everything counted so far.
    const auto next = brLib::addLine(job, Wastage, product(limit + 1, {{"items", 1}}));
    ASSERT_TRUE(next.split.has_value());
    EXPECT_EQ(next.split->status, brLib::SaveStatus::Saved);
    // The piece now has limit + 1 lines and still the name of the time the job began. The limit is
    // where a split is tried, not a hard cap on a piece.
    EXPECT_EQ(readJson(t, nameFor(Wastage, began))["stockItems"].size(), static_cast<std::size_t>(limit + 1));
    EXPECT_TRUE(job["stockItems"].empty());
}

// The clock stands still here, so after the split the job gets the same dateTime that its first
// piece is already filed under. The check for taken names at the next save is what keeps the two
// apart.
TEST(LineLimit, ASplitInTheSecondTheJobBeganTakesTheNextSecond) {
    test::TestApp t;
    t.start();
    const int limit = jobKinds::record.maxThingSize[StockTake];
    json job = brLib::newJob();
    const std::int64_t began = job["dateTime"].get<std::int64_t>();
    // The loop includes the limit itself, so its last step makes the split and leaves the job
    // empty.
    for (int i = 1; i <= limit; ++i) brLib::addLine(job, StockTake, product(i, {{"items", 1}}));
    ASSERT_TRUE(t.docExists(nameFor(StockTake, began)));
    EXPECT_EQ(job["dateTime"], began);  // the clock has not moved

    brLib::addLine(job, StockTake, product(1, {{"items", 9}}));
    const auto out = brLib::saveJob(job, StockTake);
    // The stamp began is taken by the first piece, so the rest goes to began + 1 and the first
    // file keeps all its lines.
    EXPECT_EQ(out.timestamp, began + 1);
    EXPECT_EQ(readJson(t, nameFor(StockTake, began))["stockItems"].size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(readJson(t, out.fileName)["stockItems"], json::array({line(1, 0, 9, 9)}));
    EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 2u);
}

// A second application on the same two folders stands for the restart. It has to load every list
// with its entries in the order they were saved.
TEST(UploadQueue, SurvivesARestartInTheSameOrder) {
    test::TestApp t;
    t.start();
    std::vector<std::string> files;
    for (int round = 0; round < 2; ++round) {
        // The kinds are saved in another order than the queue lists them, and in two rounds, so
        // each list has entries that were not saved one right after the other.
        for (int kind : {Wastage, StockTake, Order, Delivery}) {
            json job = brLib::newJob();
            job["reference"] = "round " + std::to_string(round);
            brLib::addLine(job, kind, product(round + 1, {{"items", 1}}));
            files.push_back(brLib::saveJob(job, kind).fileName);
            t.application().loop().advance(1000);
        }
        json check = brLib::newProductCheck();
        brLib::addProductCheckLine(check, product(9, {{"selRqd", 1}}));
        files.push_back(brLib::saveProductCheck(check).fileName);
    }
    // This has to be a copy. The queue record is shared by the process, and starting the next
    // application loads it anew.
    const json queued = uploadQueue::record.tPendingUploads;
    for (const char* p : {"ST", "PC", "DL", "OR", "WA"}) EXPECT_EQ(queued[p].size(), 2u) << p;

    {
        test::TestApp again;
        // Both folders have to be those of the first application; with a folder of its own the
        // second one would start with an empty queue.
        again.options.documents = t.docsPath();
        again.options.config = t.configPath();
        again.start();
        EXPECT_EQ(uploadQueue::record.tPendingUploads, queued);
        // The text comparison also catches a change of member order or number type on the way
        // through the file.
        EXPECT_EQ(uploadQueue::record.tPendingUploads.dump(), queued.dump());
        for (auto kind : Enums::JobTypes::all)
            for (const auto& entry : uploadQueue::record.tPendingUploads[jobKinds::record.filePrefix[kind]]) {
                // Each loaded entry must still lead to its job file, since the name is not stored
                // but worked out from the list's kind and the time stamp.
                auto name = brLib::jobFileNameForEntry(kind, entry);
                ASSERT_TRUE(name.has_value());
                EXPECT_TRUE(t.docExists(*name)) << *name;
            }
    }

    // A queue file without the wastage list gives an empty one and keeps the rest.
    json withoutWastage = queued;
    withoutWastage.erase("WA");
    t.writeDoc("uploadqueue.json", withoutWastage.dump());
    test::TestApp third;
    third.options.documents = t.docsPath();
    third.options.config = t.configPath();
    third.start();
    // A list missing from the file is put back as an empty list, not as null, so the code can
    // append to it at once.
    EXPECT_EQ(uploadQueue::record.tPendingUploads["WA"], json::array());
    for (const char* p : {"ST", "PC", "DL", "OR"}) EXPECT_EQ(uploadQueue::record.tPendingUploads[p], queued[p]) << p;
}

// Some JSON writers write an empty list as {}: such a list is an empty one, and the queue file stays in use.
TEST(UploadQueue, AnEmptyListWrittenAsAnEmptyTableIsAnEmptyList) {
    struct Case {
        const char* name;
        const char* queueFile;
        bool setAside;
    };
    const Case cases[] = {
        {"every other list written {}",
         R"({"ST": [{"timestamp": 1798000100, "site": 4, "reference": "R-1"}], "PC": {}, "DL": {}, "OR": {}, "WA": {}})",
         false},
        {"a table that is not empty is still no list",
         R"({"ST": [{"timestamp": 1798000100, "site": 4, "reference": "R-1"}], "PC": {}, "DL": {"a": 1}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        // The queue file is read during start-up, so it has to be in the folder before start() is
        // called.
        t.writeDoc("uploadqueue.json", c.queueFile);
        t.writeDoc("ST1798000100.json", R"({"reference": "R-1", "dateTime": 1798000100, "stockItems": []})");
        t.start();
        // Every list is there after start-up, whether it was {}, was damaged or did not appear in
        // the file at all.
        for (const char* p : {"PC", "DL", "OR", "WA"})
            EXPECT_EQ(uploadQueue::record.tPendingUploads[p], json::array()) << p;
        ASSERT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 1u);
        EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"][0]["site"], 4);
        // A set-aside copy is found by the first part of its name, since the rest of it is not
        // known here.
        bool kept = false;
        for (const auto& e : fs::directory_iterator(t.docsPath()))
            if (e.path().filename().string().rfind("uploadqueue.json.damaged-", 0) == 0) kept = true;
        EXPECT_EQ(kept, c.setAside);
        EXPECT_EQ(test::TestApp::logContains("uploadqueue.json holds a list that cannot be used"), c.setAside);
        if (!c.setAside) {
            // The next store writes them as lists.
            ASSERT_TRUE(settings::storeData().queue);
            EXPECT_EQ(readJson(t, "uploadqueue.json")["DL"], json::array());
        }
    }
}

// The file and the entry are handled apart from each other: the result is Deleted even if the file
// was already gone or no entry had the time stamp. What counts is that neither is left afterwards.
TEST(DeleteJob, RemovesTheFileAndTheFirstEntryWithItsTimeStampAndStoresTheQueue) {
    struct Case {
        const char* name;
        bool fileThere;
        json entries;         // the ST list before
        json expectedStamps;  // the timestamps left, in order
    };
    const auto j = [](const char* text) { return json::parse(text); };
    // With the stamps 1798000000, 1798000100, 1798000000 the first entry goes and "b" stays at
    // position 1. In the damaged list neither the text "x" nor the stamp written as text matches
    // the number, so both stay.
    const std::vector<Case> cases = {
        {"the only entry", true, j(R"([{"timestamp": 1798000000}])"), json::array()},
        // Two entries with one time stamp (an old queue may hold them): only the first goes.
        {"the first of two with the time stamp", true,
         j(R"([{"timestamp": 1798000000, "reference": "a"}, {"timestamp": 1798000100},
               {"timestamp": 1798000000, "reference": "b"}])"),
         j("[1798000100, 1798000000]")},
        {"the file already gone", false, j(R"([{"timestamp": 1798000000}])"), json::array()},
        {"no entry with the time stamp", true, j(R"([{"timestamp": 1798000100}])"), j("[1798000100]")},
        {"a damaged entry is passed over", true, j(R"(["x", {"timestamp": "1798000000"}])"),
         j(R"([null, "1798000000"])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.start();
        uploadQueue::record.tPendingUploads["ST"] = c.entries;
        const std::string file = nameFor(StockTake, 1798000000);
        if (c.fileThere) t.writeDoc(file, R"({"stockItems": []})");
        // A second job file that must survive, to show that the deletion goes by the exact name.
        t.writeDoc(nameFor(StockTake, 1798000100), R"({"stockItems": []})");
        EXPECT_EQ(brLib::deleteJob(StockTake, 1798000000), brLib::DeleteStatus::Deleted);
        EXPECT_FALSE(t.docExists(file));
        EXPECT_TRUE(t.docExists(nameFor(StockTake, 1798000100)));
        json left = json::array();
        // Reads the stored file and not the queue in memory, so it also proves that deleteJob
        // stored the result itself.
        const json stored = readJson(t, "uploadqueue.json");
        // An entry that is not a record has no time stamp to read, so it is noted as null. That
        // keeps its place visible in the comparison.
        for (const auto& e : stored["ST"]) left.push_back(e.is_object() ? e["timestamp"] : json());
        EXPECT_EQ(left, c.expectedStamps);
        // The case with three entries is the one with a repeated stamp. The reference shows that
        // the first of the two was removed and not the second.
        if (c.entries.size() == 3) {
            EXPECT_EQ(readJson(t, "uploadqueue.json")["ST"][1]["reference"], "b");
        }
    }
}

// deleteJob refuses ProductCheck just as it refuses the number 99, although product checks have
// files and a queue list of their own. The file and the entry both stay.
TEST(DeleteJob, AnUnknownKindTouchesNothing) {
    test::TestApp t;
    t.start();
    uploadQueue::record.tPendingUploads["PC"] = json::array({{{"timestamp", 5}}});
    t.writeDoc("PC5.json", "{}");
    EXPECT_EQ(brLib::deleteJob(ProductCheck, 5), brLib::DeleteStatus::Unknown);
    EXPECT_EQ(brLib::deleteJob(99, 5), brLib::DeleteStatus::Unknown);
    EXPECT_TRUE(t.docExists("PC5.json"));
    EXPECT_EQ(uploadQueue::record.tPendingUploads["PC"].size(), 1u);
}

// entryProblem gives a text that names the unsuitable field, or nothing when the entry can be
// used. The time stamp is required and the other fields may be absent, but a field that is present
// must have the right type, and null does not count as absent.
TEST(QueueEntries, AFieldOfTheWrongKindIsNamed) {
    // The second value is the expected message, with nullptr for an entry that is accepted. A site
    // may be a number or a text, while the reference has to be text, so the number 5 is refused
    // there.
    const std::pair<json, const char*> cases[] = {
        {json::parse(R"({"timestamp": 1798000000, "site": 3, "reference": "r", "orderID": -1})"), nullptr},
        {json::parse(R"({"timestamp": 1798000000, "site": "3", "dNote": "", "notes": "n"})"), nullptr},
        {json::parse(R"({"timestamp": 1798000000})"), nullptr},
        {json::parse(R"({"timestamp": 1798000000, "site": {"n": 3}})"), "site is not text or a number"},
        {json::parse(R"({"timestamp": 1798000000, "site": [3]})"), "site is not text or a number"},
        {json::parse(R"({"timestamp": 1798000000, "site": null})"), "site is not text or a number"},
        {json::parse(R"({"timestamp": "1798000000"})"), "timestamp is not a whole number of seconds"},
        {json::parse(R"({"timestamp": 1798000000.5})"), "timestamp is not a whole number of seconds"},
        {json::parse(R"({"timestamp": 1798000000.0})"), nullptr},
        {json::parse(R"({"timestamp": -1})"), "timestamp is not a whole number of seconds"},
        {json::parse(R"({"site": 3})"), "timestamp is not a whole number of seconds"},
        {json::parse(R"({"timestamp": 1798000000, "reference": 5})"), "reference is not text"},
        {json::parse(R"({"timestamp": 1798000000, "notes": {"a": 1}})"), "notes is not text"},
        // An order's id may be a text, as the order list gives it.
        {json::parse(R"({"timestamp": 1798000000, "orderID": "12"})"), nullptr},
        {json::parse(R"({"timestamp": 1798000000, "orderID": "PO-5310"})"), nullptr},
        {json::parse(R"({"timestamp": 1798000000, "orderID": [12]})"), "orderID is not a number or text"},
        {json::parse(R"({"timestamp": 1798000000, "orderID": null})"), "orderID is not a number or text"},
        {json::parse("[1]"), "it is not a record"},
    };
    for (const auto& [entry, want] : cases) {
        SCOPED_TRACE(entry.dump());
        const auto problem = brLib::entryProblem(entry);
        if (want)
            EXPECT_EQ(problem.value_or("none"), want);
        else
            EXPECT_FALSE(problem.has_value()) << *problem;
    }
}

// parseJobFileName accepts exactly those names that jobFileName could have produced, so turning
// the result back into a name gives the same file.
TEST(QueueRecovery, JobFileNamesAreReadExactlyAsTheyAreWritten) {
    test::TestApp t;
    t.start();
    using P = std::pair<int, std::int64_t>;
    // The extra brackets around the pair are needed because the macro would otherwise split its
    // arguments at the comma inside the braces.
    EXPECT_EQ(brLib::parseJobFileName("ST1798000000.json"), (P{StockTake, 1798000000}));
    EXPECT_EQ(brLib::parseJobFileName("WA0.json"), (P{Wastage, 0}));
    EXPECT_EQ(brLib::parseJobFileName("DL17.json"), (P{Delivery, 17}));
    // With a leading zero or a plus sign the number could still be read, but writing it back would
    // give another name, so these are refused. The twenty nines do not fit into 64 bits, and the
    // last name looks like a temporary file with a job name inside it.
    for (const char* other : {"ST01798000000.json", "ST+1.json", "ST-1.json", "ST.json", "ST1798000000.json.bak",
                              "XX1798000000.json", "OrderList.json", "PLUs.json", "st1798000000.json",
                              "ST99999999999999999999.json", "ST1 .json", ".ST1.json.tmp-0123456789ab"})
        EXPECT_FALSE(brLib::parseJobFileName(other).has_value()) << other;
}

// A queue file that cannot be used (or none at all) must not strand the job files in the folder: the start-up
// queues them again, one log line each, with what the files and the settings can tell.
TEST(QueueRecovery, JobFilesThatNoQueueNamesAreQueuedAgainAtStartUp) {
    struct Case {
        const char* name;
        const char* queueFile;  // nullptr: no queue file, or (for the deep case) one written below
        // The files that start-up has to queue again, one log line for each. An empty list means
        // that no recovery message may appear at all.
        std::vector<std::string> recovered;
        std::size_t stQueued;
        int stSite;              // the site of the stock take's entry: the current one when it was recovered
        bool jobsOlder = false;  // the job files were last written an hour before the queue file
    };
    const std::vector<std::string> all{"ST1798000100.json", "DL1798000200.json", "OR1798000300.json"};
    // Two things decide: whether the file's list could be used, and whether a job file is older
    // than the queue file. With DL damaged and OR absent, both of those jobs come back, while the
    // ST entry stays as the file has it.
    const Case cases[] = {
        {"queue file missing", nullptr, all, 1, 4},
        {"queue file not JSON", R"({"ST": [)", all, 1, 4},
        {"queue file nested too deep", nullptr, all, 1, 4},
        // Only the damaged list's jobs come back; the entry the file still lists keeps its own site.
        {"one list damaged",
         R"({"ST": [{"timestamp": 1798000100, "site": 9, "reference": "R-1"}], "DL": 5})",
         {"DL1798000200.json", "OR1798000300.json"},
         1,
         9},
        // A usable queue file is taken as it is: a job file older than it that it does not list was taken out of
        // it on purpose, and is left alone...
        {"queue file usable", R"({"ST": [{"timestamp": 1798000100, "site": 9, "reference": "R-1"}]})", {}, 1, 9, true},
        // ...but one written after it is a job whose entry never reached it.
        {"job files written after a usable queue file",
         R"({"ST": [{"timestamp": 1798000100, "site": 9, "reference": "R-1"}]})",
         {"DL1798000200.json", "OR1798000300.json"},
         1,
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        // The site to be used for recovered entries. A job file does not hold one, so recovery
        // takes the current setting, 4, which differs from the 9 in the queue file on purpose.
        t.writeDoc("configOptions.json", R"({"site": 4})");
        // Written before the job files, so these do not count as older than the queue. The case
        // that needs older job files sets their times itself further down.
        if (c.queueFile) t.writeDoc("uploadqueue.json", c.queueFile);
        // This queue file is too large to stand in the table, so the case is recognised by its
        // name; the text here has to match the one in the table.
        if (std::string(c.name) == "queue file nested too deep")
            t.writeDoc("uploadqueue.json", std::string(100000, '[') + std::string(100000, ']'));
        // This job gives the ST entry in the cases where the queue file has none to offer. In the
        // others the file already lists it, and it must not be queued twice.
        t.writeDoc("ST1798000100.json", R"({"reference": "R-1", "dateTime": 1798000100, "stockItems": [],
                                            "orderID": -1, "dNote": "", "invoice": "", "supplierID": 0})");
        t.writeDoc("DL1798000200.json", R"({"reference": "", "dateTime": 1798000200, "stockItems": [],
                                            "orderID": 51, "dNote": "DN-77", "invoice": ""})");
        // The notes are a record where the format wants text. The job itself can still be used, so
        // it is recovered without them.
        t.writeDoc("OR1798000300.json", R"({"reference": "", "dateTime": 1798000300, "stockItems": [],
                                            "orderID": -1, "notes": {"not": "text"}})");
        // Not jobs, or not readable ones: left where they are and never queued.
        t.writeDoc("WA1798000400.json", std::string(1000, '[') + std::string(1000, ']'));
        // The leading zero makes this a name that the job code does not write, so it is not taken
        // for a product check.
        t.writeDoc("PC01798000500.json", "{}");
        t.writeDoc("OrderList.json", R"({"orderList": []})");
        // Sets the times outright, an hour before the queue file, because files written one after
        // the other may have times too close to tell apart.
        if (c.jobsOlder)
            for (const auto& name : all)
                fs::last_write_time(t.docsPath() / name,
                                    fs::last_write_time(t.docsPath() / "uploadqueue.json") - std::chrono::hours(1));
        // Loading the queue and recovering the jobs both take place in here, so the folder has to
        // be complete, times included, before this call.
        t.start();

        for (const auto& name : c.recovered)
            EXPECT_TRUE(test::TestApp::logContains("upload queue: recovered " + name + " from the job files")) << name;
        EXPECT_EQ(test::TestApp::logContains("upload queue: recovered"), !c.recovered.empty());
        EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), c.stQueued);
        if (!c.recovered.empty()) {
            // A job file that cannot be read is named in the log, so it does not go unnoticed, but
            // it gets no entry.
            EXPECT_TRUE(test::TestApp::logContains("upload queue: WA1798000400.json is not a readable job"));
            const json& dl = uploadQueue::record.tPendingUploads["DL"];
            ASSERT_EQ(dl.size(), 1u);
            // The time stamp comes from the file name or record, the reference, order and note
            // from the file and the site from the settings. The invoice is in the job file but has
            // no place in an entry.
            EXPECT_EQ(dl[0], json::parse(R"({"timestamp": 1798000200, "reference": "", "orderID": 51,
                                             "dNote": "DN-77", "site": 4})"));
            // A member of the wrong kind in the file is left out of the entry rather than copied.
            ASSERT_EQ(uploadQueue::record.tPendingUploads["OR"].size(), 1u);
            EXPECT_EQ(uploadQueue::record.tPendingUploads["OR"][0],
                      json::parse(R"({"timestamp": 1798000300, "reference": "", "orderID": -1, "site": 4})"));
            // A recovered entry has to pass the same test as any other; copying the wrong notes
            // would have made it fail.
            for (const auto& entry : uploadQueue::record.tPendingUploads["OR"])
                EXPECT_FALSE(brLib::entryProblem(entry));
            // The queue as recovered is on disk already.
            EXPECT_EQ(readJson(t, "uploadqueue.json"), uploadQueue::record.tPendingUploads);
        }
        const json& st = uploadQueue::record.tPendingUploads["ST"];
        // One entry in every case, either kept from the queue file or recovered, but not both.
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0]["reference"], "R-1");
        // Site 9 shows that the file's own entry was kept, and site 4 that the entry was built
        // again from the job file.
        EXPECT_EQ(st[0]["site"], c.stSite);
        EXPECT_TRUE(uploadQueue::record.tPendingUploads["WA"].empty());
        EXPECT_TRUE(uploadQueue::record.tPendingUploads["PC"].empty());
        EXPECT_TRUE(t.docExists("WA1798000400.json"));
    }
}

// The member names the code writes a job file and its queue entry with are the stored format's own words.
TEST(JobFileNames, AreTheWordsOfTheStoredFormat) {
    // Job files and queue entries already on disk hold these words, so changing the value of a
    // constant would make the code miss the members in them. The constants themselves may be
    // renamed freely.
    const std::pair<const char*, const char*> names[] = {
        {jobFile::reference, "reference"},   {jobFile::dateTime, "dateTime"},
        {jobFile::stockItems, "stockItems"}, {jobFile::orderID, "orderID"},
        {jobFile::dNote, "dNote"},           {jobFile::invoice, "invoice"},
        {jobFile::supplierID, "supplierID"}, {jobFile::suppRef, "suppRef"},
        {jobFile::notes, "notes"},           {jobFile::plu, "plu"},
        {jobFile::cases, "cases"},           {jobFile::items, "items"},
        {jobFile::total, "total"},           {jobFile::caseCost, "caseCost"},
        {jobFile::itemCost, "itemCost"},     {jobFile::selRqd, "selRqd"},
        {jobFile::timestamp, "timestamp"},   {jobFile::site, "site"},
    };
    // Compares the characters; a plain equality on these pointers would compare addresses.
    for (const auto& [constant, word] : names) EXPECT_STREQ(constant, word);
}
