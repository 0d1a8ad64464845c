// The reference data store and barcode resolution, through the real start-up: reference files in a temporary
// documents folder, the indexes built from them, and every path of findPLU.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/data/brLib.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// digits followed by the check digit that makes the whole code pass the modulo-10 test.
std::string withCheckDigit(const std::string& digits) {
    // The rightmost digit weighs 3 and the weights then alternate with 1, so a code of any length
    // is weighed from its end. For 71234500020 the sum is 50; 10 - 0 is 10, and the outer modulo
    // turns that into the single digit 0, giving 712345000200.
    int sum = 0, weight = 3;
    for (std::size_t i = digits.size(); i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return digits + std::to_string((10 - sum % 10) % 10);
}

// One lookup and what it must give. The plu is compared as JSON, so the text "101" and the number
// 101 are different answers. The code is a bare pointer, so a string it was taken from has to
// outlive the row.
struct Expect {
    const char* code;
    std::optional<json> plu;  // nothing: no product
    const char* type;
    double value;
};

// Looks the code up in the indexes of the running app, so a TestApp has to be started first. A
// failing ASSERT leaves only this helper: the caller goes on with its next row, and the trace
// tells which code failed.
void expectResolves(const Expect& e) {
    SCOPED_TRACE(e.code);
    auto r = brLib::findPLU(std::string(e.code));
    // There are two layers of optional. A code that matches nothing still gives a result, with
    // thisPLU empty; the outer one is empty when there is no product list or no code.
    ASSERT_TRUE(r.has_value());
    if (e.plu) {
        ASSERT_TRUE(r->thisPLU.has_value());
        EXPECT_EQ((*r->thisPLU)["plu"], *e.plu);
    } else {
        // The message is evaluated only when the check fails, which is when thisPLU holds
        // something to dump.
        EXPECT_FALSE(r->thisPLU.has_value()) << r->thisPLU->dump();
    }
    EXPECT_EQ(r->embeddedType, e.type);
    // Values such as 12.34 have no exact binary form, so they are compared with a tolerance.
    EXPECT_NEAR(r->embeddedValue, e.value, 1e-9);
}

// Product B's barcode starts with 0, so the 12 digits 712345000194 find it once the zero is put in
// front. Product C's is the prefix 2123450 filled up with zeros, the form in which a code with an
// embedded value is looked up: 2123450012343 leads to 2123450000000.
const char* kWorkedProducts = R"({"status": 1, "products": [
    {"plu": "101", "randomcode": "5012345678900", "outercode": "15012345678907", "name": "Product A"},
    {"plu": "102", "randomcode": "0712345000194", "name": "Product B"},
    {"plu": "103", "randomcode": "2123450000000", "name": "Product C"}]})";

}  // namespace

// The weight flag is the lowest bit of the flag's whole number, whatever its size.
TEST(FindPLU, TheWeightFlagIsTheLowestBitOfAnyFlag) {
    struct Case {
        const char* flag;
        const char* type;
        double value;
    };
    // The odd numbers 3 and -3 mean a weight, and 1.9 counts as its whole part 1. 1e300 is far
    // beyond any integer type, where a plain conversion would be undefined; a double of that size
    // is an even number, so it means a price.
    for (const Case& c :
         {Case{"3", "weight", 12.34}, Case{"2", "price", 12.34}, Case{"-3", "weight", 12.34},
          Case{"1e300", "price", 12.34}, Case{"-1e300", "price", 12.34}, Case{"1.9", "weight", 12.34}}) {
        SCOPED_TRACE(c.flag);
        // The start-up reads the files and builds the indexes, so each flag needs an app of its
        // own and both files must be written before start().
        test::TestApp t;
        t.writeDoc("PLUs.json", kWorkedProducts);
        // The flag is spliced in as raw text, so the parser meets the number exactly as it is
        // spelled in the case.
        t.writeDoc("NonPLU.json", std::string(R"({"status": 1, "nonPLU": [{"format": "XXXXXXXPPPPPD", "flag": )") +
                                      c.flag + R"(, "dp": 2}]})");
        t.start();
        expectResolves({"2123450012343", json("103"), c.type, c.value});
    }
}

TEST(FindPLU, TheWorkedExamples) {
    struct Group {
        const char* formats;
        std::vector<Expect> expects;
    };
    // The same barcode 2123450012343 is read under two formats. Its five P digits are 01234: with
    // flag 0 and dp 2 they are the price 12.34, with flag 1 and dp 3 the weight 1.234. The
    // 14-digit 15012345678907 is product A's outer code and stands for one case, while
    // 5012345678901 ends in 1 where the sum calls for 0.
    const Group groups[] = {
        {R"([{"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 2}])",
         {{"5012345678900", json("101"), "none", 0},
          {"712345000194", json("102"), "none", 0},
          {"2123450012343", json("103"), "price", 12.34},
          {"15012345678907", json("101"), "cases", 1},
          {"101", json("101"), "none", 0},
          {"5012345678901", std::nullopt, "none", 0},
          {"ABC123", std::nullopt, "none", 0}}},
        {R"([{"format": "XXXXXXXPPPPPD", "flag": 1, "dp": 3}])", {{"2123450012343", json("103"), "weight", 1.234}}},
    };
    for (const auto& g : groups) {
        test::TestApp t;
        t.writeDoc("PLUs.json", kWorkedProducts);
        t.writeDoc("NonPLU.json", std::string(R"({"status": 1, "nonPLU": )") + g.formats + "}");
        t.start();
        for (const auto& e : g.expects) expectResolves(e);
    }
}

TEST(FindPLU, EdgeCasesOfEachPath) {
    // These strings are declared ahead of the cases because the rows keep pointers into them
    // through c_str().
    const std::string upcOnlyRecord = withCheckDigit("71234500020");  // 12 digits, no product has it
    // This comes to 2123450099993. Read by the price format it would be product C at 99.99, so
    // finding product 201 instead shows that the barcode index is asked first.
    const std::string selfEmbedded = withCheckDigit("212345009999");  // in the barcode index itself
    const std::string ean13Outer = withCheckDigit("500000000012");    // an EAN-13 outer code
    const std::string badOuter = "15012345678908";                    // an outer code with a wrong check digit
    json products = json::parse(kWorkedProducts);
    // A brace list of pairs that each start with a string becomes a JSON object, so every call
    // below appends one product record to the worked ones.
    auto add = [&](json p) { products["products"].push_back(std::move(p)); };
    add({{"plu", upcOnlyRecord}, {"randomcode", "x1"}});        // found by its 12-digit record number
    add({{"plu", "0" + upcOnlyRecord}, {"randomcode", "x2"}});  // and by the converted one
    add({{"plu", "201"}, {"randomcode", selfEmbedded}});        // a format would make product C of it
    add({{"plu", "203"}, {"randomcode", "7"}, {"outercode", ean13Outer}});
    // The stored outer code is exactly the one typed later, so when it finds nothing, the wrong
    // check digit is the reason and not a missing record.
    add({{"plu", "204"}, {"randomcode", "8"}, {"outercode", badOuter}});
    add({{"plu", "205"}, {"randomcode", "ABC123"}});
    add({{"plu", "ABC999"}, {"randomcode", "9"}});

    // One start-up with its own options and formats. An empty settings object leaves the defaults
    // in force, under which 12-digit codes are converted and record numbers are searched; formats
    // is the JSON text of the whole list.
    struct Case {
        const char* name;
        json settings;
        std::string formats;
        std::vector<Expect> expects;
    };
    const std::string price2 = R"({"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 2})";
    // The values follow from the digits 01234. With dp 1 they are 123.4, and the second format,
    // which would give the price 1234, is not reached; with dp 0 or no dp they stay 1234; with a
    // dp of 1e300 the quotient is 0. The single digits 0 and 5 are looked up with searchRecord
    // off, so the record index plays no part in their result.
    const std::vector<Case> cases = {
        {"12 digits with convertUPC off use the 12 digits throughout",
         {{"convertUPC", false}},
         "[]",
         {{"712345000194", std::nullopt, "none", 0}, {upcOnlyRecord.c_str(), json(upcOnlyRecord), "none", 0}}},
        {"12 digits with convertUPC on search records with the leading zero",
         json::object(),
         "[]",
         {{upcOnlyRecord.c_str(), json("0" + upcOnlyRecord), "none", 0}}},
        {"a code in the barcode index is never tried against a format",
         json::object(),
         "[" + price2 + "]",
         {{selfEmbedded.c_str(), json("201"), "none", 0}}},
        {"the earlier of two matching formats decides",
         json::object(),
         R"([{"format": "XXXXXXXPPPPPD", "flag": 1, "dp": 1}, {"format": "XXXXXXXPPPPPD", "flag": 0}])",
         {{"2123450012343", json("103"), "weight", 123.4}}},
        {"a huge dp gives zero at once",
         json::object(),
         R"([{"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 1e300}])",
         {{"2123450012343", json("103"), "price", 0}}},
        {"dp 0 gives a whole number",
         json::object(),
         R"([{"format": "XXXXXXXPPPPPD", "flag": 0, "dp": 0}])",
         {{"2123450012343", json("103"), "price", 1234}}},
        {"a format without flag is a price; without dp a whole number",
         json::object(),
         R"([{"format": "XXXXXXXPPPPPD"}])",
         {{"2123450012343", json("103"), "price", 1234}}},
        {"an EAN-13 outer code is tried after the formats",
         json::object(),
         "[" + price2 + "]",
         {{ean13Outer.c_str(), json("203"), "cases", 1}}},
        {"a wrong check digit never reaches outer codes or formats",
         {{"allowInvalidCheckDigit", true}},
         "[" + price2 + "]",
         {{badOuter.c_str(), std::nullopt, "none", 0}, {"2123450012340", std::nullopt, "none", 0}}},
        {"a wrong check digit is a barcode with allowInvalidCheckDigit",
         {{"allowInvalidCheckDigit", true}},
         "[]",
         {{"8", json("204"), "none", 0}}},
        {"0 passes the check and 5 does not",
         {{"searchRecord", false}},
         "[]",
         {{"0", std::nullopt, "none", 0}, {"5", std::nullopt, "none", 0}}},
        {"searchRecord off", {{"searchRecord", false}}, "[]", {{"101", std::nullopt, "none", 0}}},
        {"letters are not looked up unless alphaCodes, and never as a record number",
         json::object(),
         "[]",
         {{"ABC123", std::nullopt, "none", 0}, {"ABC999", std::nullopt, "none", 0}}},
        {"alphaCodes looks letters up as barcodes only",
         {{"alphaCodes", true}},
         "[]",
         {{"ABC123", json("205"), "none", 0}, {"ABC999", std::nullopt, "none", 0}}},
        {"blanks around a number still make it numeric", json::object(), "[]", {{" 101 ", std::nullopt, "none", 0}}},
    };
    // Options and formats take effect at start-up here, so every case writes its three files first
    // and then starts a fresh app on the same product list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("PLUs.json", products.dump());
        t.writeDoc("NonPLU.json", std::string(R"({"status": 1, "nonPLU": )") + c.formats + "}");
        t.writeDoc("configOptions.json", c.settings.dump());
        t.start();
        for (const auto& e : c.expects) expectResolves(e);
    }
}

TEST(FindPLU, ARecordNumberFindsAPluOfEitherType) {
    // The typed code is text; a plu may be a number (as in the demo data) or text. The number a code reads as is
    // tried on the record index only, after the text.
    test::TestApp t;
    // The text "0102" and the number 102 are two different products, which lets the cases tell a
    // match on the text from a match on the number. The document has no status member and is
    // loaded all the same.
    t.writeDoc("PLUs.json", R"({"products": [
        {"plu": 101, "randomcode": "5012345678900", "outercode": "15012345678907"},
        {"plu": "0102", "randomcode": "5012345678917"},
        {"plu": 102, "randomcode": "5012345678924"},
        {"plu": 7.5, "randomcode": "5012345678931"},
        {"plu": 31, "randomcode": "5012345678948"},
        {"plu": 5012345678955, "randomcode": "x1"},
        {"plu": "ABC", "randomcode": "x2"}]})");
    t.start();
    // Each code is tried as typed before it is tried as a number. So 0102 stops at the text plu,
    // while 00102 matches no text, reads as 102 and finds the number plu. 1.5012345678907e13
    // equals the outer code of product 101 as a number, yet finds nothing, because outer codes are
    // matched as text.
    const std::vector<Expect> cases = {
        {"101", json(101), "none", 0},      // a number plu, typed as its digits
        {"101.0", json(101), "none", 0},    // any text that reads as that number
        {"0102", json("0102"), "none", 0},  // the text wins over the number it reads as
        {"00102", json(102), "none", 0},    // not found as text: the number 102
        {"7.5", json(7.5), "none", 0},
        {"0x1F", json(31), "none", 0},                      // a hexadecimal code reads as 31
        {"5012345678955", json(5012345678955), "none", 0},  // a valid check digit, then the record index
        {"15012345678907", json(101), "cases", 1},          // outer codes are unchanged
        {"1.5012345678907e13", std::nullopt, "none", 0},    // numbers reach the record index only
        {"103", std::nullopt, "none", 0},
        {"ABC", std::nullopt, "none", 0},  // letters are never record numbers
    };
    for (const auto& e : cases) expectResolves(e);
    // The option is changed in the running app and counts from the next lookup, with no new
    // start-up. It comes last because it turns off the search the cases above depend on.
    settings::record.configOptions["searchRecord"] = false;
    expectResolves({"101", std::nullopt, "none", 0});
}

TEST(FindPLU, NoProductListGivesNothingAndTheCopyIsTheCallers) {
    {
        // The inner block ends this app before the second one is built, so the two do not overlap
        // in the global reference data.
        test::TestApp t;
        t.start();
        // With no products file the outer optional itself is empty, unlike the result for an
        // unknown code in a loaded list.
        EXPECT_FALSE(brLib::findPLU(std::string("5012345678900")).has_value());
        EXPECT_TRUE(test::TestApp::logContains("WARNING: attempted to find a PLU when none exist"));
        EXPECT_FALSE(brLib::findPLU(std::nullopt).has_value());
        EXPECT_TRUE(test::TestApp::logContains("finding PLU for no code"));
    }
    test::TestApp t;
    t.writeDoc("PLUs.json", kWorkedProducts);
    t.start();
    auto first = brLib::findPLU(std::string("101"));
    // Both layers are checked with an ASSERT because the lines below dereference them without
    // asking again.
    ASSERT_TRUE(first && first->thisPLU);
    (*first->thisPLU)["name"] = "changed by a screen";
    (*first->thisPLU)["cases"] = 4;
    // A second lookup of the same code has to come from the stored list. If findPLU handed out the
    // stored record itself, the changed name and the added cases member would show up here.
    auto second = brLib::findPLU(std::string("101"));
    EXPECT_EQ((*second->thisPLU)["name"], "Product A");
    EXPECT_FALSE(second->thisPLU->contains("cases"));
    EXPECT_TRUE(test::TestApp::logContains("finding PLU for 101"));
    EXPECT_TRUE(test::TestApp::logContains("checking code on 101"));
}

TEST(ReferenceData, KeysKeepTheirJsonType) {
    test::TestApp t;
    // Each record differs from a plain one in a single way: a key that is a number, an empty or
    // absent key, or a barcode shared with another record. The names tell the test which record
    // was found.
    t.writeDoc("PLUs.json", R"({"products": [
        {"plu": 1, "randomcode": 5012345678900, "name": "numeric barcode"},
        {"plu": 2, "randomcode": 12345678905, "name": "lost its leading zeros"},
        {"plu": 3, "randomcode": "", "outercode": "15012345678907", "name": "no barcode"},
        {"plu": 123, "randomcode": "r4", "name": "number plu"},
        {"plu": "124", "randomcode": "r5", "name": "text plu"},
        {"plu": 6, "randomcode": "r6", "outercode": 15000000000007, "name": "numeric outer"},
        {"plu": 7, "randomcode": "5099999999996", "name": "first twin"},
        {"plu": 8, "randomcode": "5099999999996", "name": "second twin"},
        {"randomcode": "5011111111116", "name": "no plu"},
        {"plu": 10, "name": "no randomcode"}]})");
    t.start();
    // Gives "-" both when there is no result and when the result holds no product, so a miss can
    // be compared like a name.
    auto name = [](const std::string& code) -> std::string {
        auto r = brLib::findPLU(code);
        return r && r->thisPLU ? (*r->thisPLU)["name"].get<std::string>() : std::string("-");
    };
    EXPECT_EQ(name("5012345678900"), "numeric barcode");
    // The file holds this barcode as a number, but the returned record holds it as text, the same
    // form under which it is indexed.
    EXPECT_EQ((*brLib::findPLU(std::string("5012345678900"))->thisPLU)["randomcode"], "5012345678900");
    // A barcode stored as a number cannot keep leading zeros. It is indexed as 12345678905, and
    // the lookup does not strip the zeros of the typed code to reach it.
    EXPECT_EQ(name("0012345678905"), "-");
    // Switched on in the running app for the lookups that follow. Among them is 5099999999996,
    // which ends in 6 where the modulo-10 sum calls for 5.
    settings::record.configOptions["allowInvalidCheckDigit"] = true;
    EXPECT_EQ(name("12345678905"), "lost its leading zeros");
    EXPECT_EQ(name("15012345678907"), "no barcode");
    EXPECT_EQ(name("123"), "number plu");  // a typed record number finds a numeric plu too
    EXPECT_EQ(name("124"), "text plu");
    EXPECT_EQ(name("15000000000007"), "-");
    // Both records have the same barcode, and the later one replaces the earlier in the index.
    EXPECT_EQ(name("5099999999996"), "second twin");
    EXPECT_EQ(name("5011111111116"), "-");
    // Of the ten records, three are not counted: the one with the empty barcode, the one without a
    // plu and the one without a randomcode. Both twins are counted, although they share one index
    // entry.
    EXPECT_TRUE(test::TestApp::logContains("added 7 PLUs"));  // the empty barcode counts for nothing
    EXPECT_TRUE(test::TestApp::logContains("adding to outer index"));
    EXPECT_TRUE(test::TestApp::logContains(">> Entering: reIndexPLUs - (BRLIB)"));
    EXPECT_TRUE(test::TestApp::logContains("<< Exiting:  reIndexPLUs - (BRLIB)"));
    // The record index takes a job line's stored plu with its type.
    EXPECT_TRUE(g_tPLUByRecord.find(json(123)).has_value());
    // Typing 123 finds the product because findPLU also tries the number; the index itself keeps
    // text and number keys apart.
    EXPECT_FALSE(g_tPLUByRecord.find(json("123")).has_value());
    // Number keys are equal by value, so a floating 123.0 finds the plu stored as the integer 123.
    EXPECT_TRUE(g_tPLUByRecord.find(json(123.0)).has_value());
}

// A catalogue large enough for its indexes to be built on threads of their own, with every kind of key: twins
// (the later record wins), numeric barcodes (entered as their text), a plu 12 beside a plu "12", numeric, null and
// empty outer codes, records without a plu and malformed ones. Every key finds what a record-by-record reading of
// the list says it should.
TEST(ReferenceData, ALargeCataloguesIndexesFindWhatEachRecordSays) {
    constexpr int kCount = 12000;
    json products = json::array();
    // These maps are the expected indexes, kept by plain assignment while the records are made.
    // Their values are positions in the list counted from 1, as in the real indexes.
    std::map<std::string, int> byBarcode;
    std::map<std::pair<bool, std::string>, int> byRecord, byOuter;  // (is text, the key's text)
    std::size_t barcodes = 0;
    std::vector<std::string> noted;  // the lines of the records, in record order
    for (int pos = 1; pos <= kCount; ++pos) {
        // The remainder repeats every 4000 records, and 4000 is not a multiple of 3, so each plu
        // number turns up once as text and twice as a number, apart from the records that get no
        // plu. For 12, record 12 holds the text and records 4012 and 8012 the number.
        json r = json::object();
        // The plu: text for every third record, so that the text "12" and the number 12 are both there.
        const int pluNumber = pos % 4000;
        // Text plus are given out first, so only records that are not a third one can end up
        // without a plu. Record 101 has none; record 303 has the text "303".
        if (pos % 3 == 0)
            r["plu"] = std::to_string(pluNumber);
        else if (pos % 101 != 0)
            r["plu"] = pluNumber;
        // The barcode: a number for every seventh record, the previous record's for every tenth (a twin).
        const long long code = 5000000000000LL + (pos % 10 == 0 ? pos - 1 : pos);
        // Record 10 takes the barcode of record 9, 5000000000009, so that code must lead to 10.
        // Record 7 has its code as a JSON number.
        if (pos % 7 == 0)
            r["randomcode"] = code;
        else
            r["randomcode"] = std::to_string(code);
        // Text outer codes carry the record's own barcode. The numeric ones repeat: records 1 and
        // 1501 both get 15000000000001, so the later record has to win there too. Null, empty and
        // absent codes must leave no entry.
        switch (pos % 6) {
            case 0: r["outercode"] = "1" + std::to_string(code); break;
            case 1: r["outercode"] = 15000000000000LL + pos % 500; break;
            case 2: r["outercode"] = nullptr; break;
            case 3: r["outercode"] = ""; break;
            default: break;
        }
        // A list as the name makes every 997th record malformed, twelve in all.
        r["name"] = pos % 997 == 0 ? json::array({"a list"}) : json("product " + std::to_string(pos));
        products.push_back(r);
        if (pos % 997 == 0) noted.push_back("product record " + std::to_string(pos) + " is malformed and left out");
        // A malformed record or one without a plu gets no index entry and no warning about its
        // barcode. Record 6979 is malformed and has a numeric barcode, and only its malformed line
        // is expected; record 707 has no plu and gets no line.
        if (pos % 997 == 0 || !r.contains("plu")) continue;
        const std::string barcode = std::to_string(code);
        if (pos % 7 == 0)
            noted.push_back("WARNING: randomcode of product " + std::to_string(pos) + " is a number; indexed as " +
                            barcode);
        // The map keeps one position for each barcode while the counter counts each record, so
        // twins make the counter larger than the map. The log line reports the counter.
        byBarcode[barcode] = pos;
        ++barcodes;
        byRecord[{r["plu"].is_string(), pos % 3 == 0 ? r["plu"].get<std::string>() : std::to_string(pluNumber)}] = pos;
        // The presence check comes first because operator[] on a json object that is not const
        // adds a missing member as null.
        if (r.contains("outercode") && !r["outercode"].is_null() && r["outercode"] != "")
            byOuter[{r["outercode"].is_string(),
                     r["outercode"].is_string() ? r["outercode"].get<std::string>() : r["outercode"].dump()}] = pos;
    }
    test::TestApp t;
    t.writeDoc("PLUs.json", json{{"status", 1}, {"products", products}}.dump());
    t.start();
    ASSERT_TRUE(g_tPLUs);
    // Malformed records still take up a place in the table, so a position in the file stays the
    // position in the index.
    ASSERT_EQ(g_tPLUs->size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(test::TestApp::logContains("added " + std::to_string(barcodes) + " PLUs"));
    // The wanted lines are picked out of the whole log and cut down to their text, which starts
    // six characters after the beginning of the run of blanks. The comparison includes the order,
    // so work shared among threads must still report in record order.
    std::vector<std::string> logged;
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        if (line.find("is malformed and left out") != std::string::npos ||
            line.find("WARNING: randomcode of product") != std::string::npos)
            logged.push_back(line.substr(line.find("     ") + 6));
    EXPECT_EQ(logged, noted);
    // Equal sizes rule out extra keys, and the loops below show that each expected key is there
    // with the right position. Together they prove that the indexes match the maps.
    EXPECT_EQ(g_tPLUByBarcode.size(), byBarcode.size());
    EXPECT_EQ(g_tPLUByRecord.size(), byRecord.size());
    EXPECT_EQ(g_tPLUByOuter.size(), byOuter.size());
    // Turns a map key back into the JSON it came from. Numbers come back as doubles, which works
    // because number keys match by value and these are small enough for a double to hold exactly.
    auto keyJson = [](const std::pair<bool, std::string>& k) {
        return k.first ? json(k.second) : json(std::stod(k.second));
    };
    // ASSERT stops at the first wrong key; a broken index could otherwise report thousands of
    // failures.
    for (const auto& [code, pos] : byBarcode)
        ASSERT_EQ(g_tPLUByBarcode.findText(code), static_cast<std::size_t>(pos)) << code;
    for (const auto& [key, pos] : byRecord)
        ASSERT_EQ(g_tPLUByRecord.find(keyJson(key)), static_cast<std::size_t>(pos)) << key.second;
    for (const auto& [key, pos] : byOuter)
        ASSERT_EQ(g_tPLUByOuter.find(keyJson(key)), static_cast<std::size_t>(pos)) << key.second;
    // The number 12 belongs to record 8012, the later of its two, and the text "12" to record 12.
    EXPECT_NE(g_tPLUByRecord.find(json(12)), g_tPLUByRecord.find(json("12")));
    // The remainder by 4000 is at most 3999, so this plu is never made. In the same way positions
    // start at 1, so the barcode ending in all zeros belongs to no record.
    EXPECT_FALSE(g_tPLUByRecord.find(json("4000")).has_value());
    EXPECT_FALSE(g_tPLUByBarcode.findText("5000000000000").has_value());
    EXPECT_FALSE(g_tPLUByOuter.findText("").has_value());
    EXPECT_FALSE(g_tPLUByBarcode.findText(std::to_string(5000000000000LL + 997)).has_value());  // malformed
}

TEST(ReferenceData, SupplierAndSiteIndexes) {
    test::TestApp t;
    // The second ACME replaces the first under the reference, and the empty reference gets no
    // entry, which leaves ACME and BOLT. BOLT has no id but is still found by its reference.
    t.writeDoc("SupplierList.json", R"({"supplierList": [{"ref": "ACME", "id": 7, "name": "Acme"},
        {"ref": "", "id": "8", "name": "No ref"}, {"ref": "BOLT", "name": "No id"}, {"ref": "ACME", "id": 9}]})");
    t.writeDoc("SiteList.json",
               R"({"sites": [{"site_number": 0, "site_name": "HO"}, {"site_number": "3", "site_name": "Three"},
        {"site_number": "x", "site_name": "Bad"}, {"site_name": "None"}]})");
    t.start();
    using brLib::JsonKey;
    EXPECT_EQ(g_tSupplierByReference.size(), 2u);
    EXPECT_EQ(g_tSupplierByReference.at(JsonKey::ofText("ACME")), 4);  // the later one wins
    EXPECT_FALSE(g_tSupplierByReference.count(JsonKey::ofText("")));
    // The first ACME lost its reference to the later record but keeps its own entry in the id
    // index.
    EXPECT_EQ(g_tSupplierByID.at(*JsonKey::of(json(7))), 1);
    EXPECT_EQ(g_tSupplierByID.at(*JsonKey::of(json("8"))), 2);
    // Supplier ids keep their JSON type, so the text "8" is not found by the number 8.
    EXPECT_FALSE(g_tSupplierByID.count(*JsonKey::of(json(8))));
    EXPECT_TRUE(test::TestApp::logContains("added 3 Suppliers"));
    // Site numbers are indexed as numbers, unlike supplier ids: the text "3" is found by the
    // number 3. Site 0 counts as a real number, while "x" and the missing number are left out,
    // which makes two entries.
    EXPECT_EQ(g_tSiteNumberIndex.at(*JsonKey::of(json(3))), 2);
    EXPECT_EQ(g_tSiteNumberIndex.size(), 2u);
    EXPECT_TRUE(test::TestApp::logContains("added 2 sites"));
}

TEST(ReferenceData, AStartWithoutFilesReportsZero) {
    test::TestApp t;
    t.start();
    for (const char* line : {"added 0 PLUs", "added 0 Suppliers", "added 0 sites"})
        EXPECT_TRUE(test::TestApp::logContains(line)) << line;
    // Without a products file there is no table at all, rather than an empty one; the log still
    // reports a zero for each list.
    EXPECT_EQ(g_tPLUs, nullptr);
}

TEST(ReferenceData, BadProductFilesCountAsAbsentAndBadRecordsAreLeftOut) {
    struct Case {
        const char* name;
        std::string file;
        bool loaded;
        const char* line;
    };
    const std::string good = kWorkedProducts;
    // The first five documents are refused as a whole and leave no table. The last one is loaded
    // although four of its five records are unusable, because a bad record costs only itself.
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2), false, "PLUs.json is not a readable products document"},
        {"not JSON", "products, please", false, "PLUs.json is not a readable products document"},
        {"not a record", "[1, 2, 3]", false, "the document is not a record"},
        {"text after the document", good + " {}", false, "unexpected text after the document"},
        {"products not a list", R"({"products": {"plu": 1}})", false, "products is not a list"},
        {"records of the wrong shape",
         R"({"products": [{"plu": 1, "randomcode": {"a": 1}}, {"randomcode": "5012345678900"},
             {"plu": 3, "randomcode": "2", "casesize": [1]}, 17, {"plu": "101", "randomcode": "5", "name": "fine"}]})",
         true, "product record 3: casesize is a list"},
    };
    std::unique_ptr<test::TestApp> app;  // the last case's application stays for the checks after the loop
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old app must be gone before the new one is built. Assigning the result of
        // make_unique alone would construct the second while the first still existed.
        app.reset();
        app = std::make_unique<test::TestApp>();
        test::TestApp& t = *app;
        t.writeDoc("PLUs.json", c.file);
        t.start();
        EXPECT_EQ(g_tPLUs != nullptr, c.loaded);
        EXPECT_TRUE(test::TestApp::logContains(c.line)) << c.line;
        EXPECT_TRUE(t.docExists("PLUs.json"));  // nothing the back office sent is thrown away
    }
    // In the last case only the sound record is found; the others are logged with their positions.
    EXPECT_TRUE(test::TestApp::logContains("product record 1: randomcode is a record"));
    EXPECT_TRUE(test::TestApp::logContains("product record 4 is not a record"));
    EXPECT_EQ((*brLib::findPLU(std::string("101"))->thisPLU)["name"], "fine");
    // With wrong check digits allowed, the barcode 2 of the third record would be looked up, so
    // finding nothing shows that the record was left out of the index.
    settings::record.configOptions["allowInvalidCheckDigit"] = true;
    EXPECT_FALSE(brLib::findPLU(std::string("2"))->thisPLU.has_value());
}

// A cell holds a text of at most ProductTable::kMaxTextLength bytes. A record with a longer text is left out with its
// problem line, never kept with the text cut short; a text of just that length is kept whole, as is a longer text
// among the document's other members, which no cell holds.
TEST(ReferenceData, ATextTooLongForACellLeavesItsRecordOut) {
    // The limit is 16777215 bytes, as the logged line below spells out, so tooLong exceeds it by a
    // single byte and longest fills a cell exactly.
    const std::size_t limit = brLib::ProductTable::kMaxTextLength;
    const std::string tooLong(limit + 1, 'x'), longest(limit, 'y');
    test::TestApp t;
    t.writeDoc("PLUs.json", R"({"status": 1, "msg": ")" + tooLong + R"(", "products": [
        {"plu": "101", "randomcode": "5012345678900", "name": ")" +
                                tooLong + R"("},
        {"plu": "102", "randomcode": "0712345000194", "name": ")" +
                                longest + R"("}]})");
    t.start();
    EXPECT_TRUE(test::TestApp::logContains("product record 1: name is a text longer than 16777215 bytes"));
    EXPECT_TRUE(test::TestApp::logContains("product record 1 is malformed and left out"));
    ASSERT_TRUE(g_tPLUs);
    // The record keeps position 1 and is marked there, so the record after it is still number 2.
    EXPECT_TRUE(g_tPLUs->malformed(1));
    EXPECT_FALSE(brLib::findPLU(std::string("5012345678900"))->thisPLU.has_value());
    const auto found = brLib::findPLU(std::string("0712345000194"))->thisPLU;
    ASSERT_TRUE(found.has_value());
    // The comparison is made inside EXPECT_TRUE because a failing EXPECT_EQ would print both
    // texts, each millions of characters long.
    EXPECT_TRUE((*found)["name"] == longest);
    EXPECT_TRUE((*referenceData::record.data[Enums::GetData::PLUs])["msg"] == tooLong);
}

TEST(ReferenceData, PublicJsonTestSuiteTextsAsEveryReferenceFile) {
    const fs::path suite = test::testdataDir() / "JSONTestSuite" / "test_parsing";
    // The suite is optional test data; where it is absent the test is reported as skipped, not as
    // failed.
    if (!fs::is_directory(suite)) GTEST_SKIP() << "no public test data at " << suite;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(suite)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        auto result = brLib::ProductTable::parse(text);
        // The suite puts its verdict in the first letter of the file name: n has to be refused, y
        // accepted, and i is left to the parser. Only n is checked for its result; the others just
        // have to get through the parser.
        const char kind = e.path().filename().string()[0];
        if (kind == 'n') {
            // Text the product reader skips need not be fully checked, but a refused text never yields products.
            EXPECT_FALSE(result.readable && result.table && result.table->size() > 0) << e.path().filename();
        }
        ++checked;
    }
    // Guards against a folder that exists but is nearly empty, with which the loop above would
    // pass without testing much.
    EXPECT_GT(checked, 300);
    // And through a whole start-up, as the products file and as the other reference files.
    test::TestApp t;
    t.create();
    for (const char* name :
         {"n_structure_unclosed_array.json", "y_object_duplicated_key.json", "n_string_1_surrogate_then_escape.json"}) {
        std::ifstream in(suite / name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (const char* file : {"PLUs.json", "SupplierList.json", "SiteList.json", "NonPLU.json"})
            t.writeDoc(file, text);
    }
    // Unusable reference files must not keep the app from starting: the text checked next is on
    // screen only if the start-up got as far as the user interface.
    t.start();
    EXPECT_TRUE(t.driver().hasText("Stock Take"));
}

TEST(Lib, CheckDigitNumericCodesAndDeepCopy) {
    test::TestApp t;
    t.start();
    struct Case {
        const char* code;
        bool numeric, valid;
    };
    // A numeric code may have blanks around it, a sign, a fraction, an exponent or a hexadecimal
    // form, but the check digit test takes digits only. So +0 fails although its digit sum is 0,
    // while the bare 0 passes.
    const Case cases[] = {
        {"5012345678900", true, true},
        {"5012345678901", true, false},
        {"0", true, true},
        {"5", true, false},
        {"15012345678907", true, true},
        {" 42 ", true, false},
        {"1e5", true, false},
        {"0x1F", true, false},
        {"-5", true, false},
        {"+0", true, false},
        {"1.", true, false},
        {".5", true, false},
        {"ABC123", false, false},
        {"", false, false},
        {"12 34", false, false},
        {"0x", false, false},
        {"1e", false, false},
        {"inf", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(lib::isNumeric(c.code), c.numeric);
        EXPECT_EQ(lib::CheckCheckDigitEAN(std::string(c.code)), c.valid);
    }
    EXPECT_FALSE(lib::CheckCheckDigitEAN(std::nullopt));
    EXPECT_TRUE(test::TestApp::logContains("checking code on nil :("));
    EXPECT_TRUE(test::TestApp::logContains("NAN"));
    EXPECT_DOUBLE_EQ(lib::toNumber("0x1F"), 31);

    // The root holds one table twice and also itself. The copy has to remember which tables it has
    // already copied, or the self entry would send it round without end.
    auto shared = lib::Table::make();
    shared->set("n", 1LL);
    auto root = lib::Table::make();
    root->set("a", shared);
    root->set("b", shared);
    root->set("self", root);
    auto copy = std::get<lib::TableRef>(lib::deepCopy(root));
    ASSERT_NE(copy, root);
    // Entries keep the order in which they were set, so 0, 1 and 2 are a, b and self.
    auto a = std::get<lib::TableRef>(copy->entries[0].second);
    auto b = std::get<lib::TableRef>(copy->entries[1].second);
    EXPECT_NE(a, shared);
    EXPECT_EQ(a, b);  // met twice, copied once
    EXPECT_EQ(std::get<lib::TableRef>(copy->entries[2].second), copy);
    // A change made through the copy must leave the original's value at 1.
    a->set("n", 2LL);
    EXPECT_EQ(std::get<long long>(shared->entries[0].second), 1);
    EXPECT_EQ(lib::deepCopy(lib::Value(std::string("x"))), lib::Value(std::string("x")));
    // Both tables contain themselves, so the entries are emptied to break the cycles that
    // reference counting could not release.
    root->entries.clear();
    copy->entries.clear();
}
