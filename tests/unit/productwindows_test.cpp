// The product list read a window of records at a time gives exactly what the document parsed whole gives: the
// same table, the same other members, the same problems, the same refusal; from memory and from a file read a
// piece at a time, over documents of several windows whose texts hold what a cut could be misled by.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "modules/data/productTable.h"
#include "platform/os/Documents.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using brLib::ProductTable;
using json = nlohmann::ordered_json;

namespace {

// Everything a load gives, as one value to compare.
json outcome(const ProductTable::LoadResult& r) {
    json out{{"readable", r.readable}, {"error", r.error}, {"problems", r.problems}, {"document", r.document}};
    if (r.table) {
        json records = json::array();
        for (std::size_t p = 1; p <= r.table->size(); ++p)
            records.push_back({{"malformed", r.table->malformed(p)}, {"record", r.table->record(p)}});
        out["records"] = std::move(records);
    }
    return out;
}

json whole(const std::string& text) {
    std::string padded = text;
    padded.append(ProductTable::kPadding, '\0');
    return outcome(ProductTable::parsePadded(std::string_view(padded.data(), text.size())));
}

json streamed(const std::string& text, std::size_t pieceSize) {
    std::size_t at = 0;
    auto r = ProductTable::parseStream(
        [&](char* out, std::size_t n) -> std::ptrdiff_t {
            const std::size_t k = std::min({n, pieceSize, text.size() - at});
            std::memcpy(out, text.data() + at, k);
            at += k;
            return static_cast<std::ptrdiff_t>(k);
        },
        text.size(),
        [&] {
            std::string padded = text;
            padded.append(ProductTable::kPadding, '\0');
            return ProductTable::parsePadded(std::string_view(padded.data(), text.size()));
        });
    return outcome(r);
}

// A document of n records whose names carry the characters a cut looks for, inside texts and escapes.
std::string bigDocument(std::size_t n, const std::string& before, const std::string& after) {
    const char* names[] = {R"(plain)", R"(a}, {b)",         R"(q\"}, {\"r)",     R"(back\\)",
                           R"(}]})",   R"(\u007d, \u007b)", R"(tab\tnew\nline)", R"(caf\u00e9 \ud83d\ude00)"};
    std::string s = "{" + before + "\"products\": [";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += i % 7 ? ", " : ",\n  ";
        s += "{\"plu\": " + std::to_string(100000 + i) + ", \"randomcode\": \"50" + std::to_string(1000000000 + i) +
             "\", \"name\": \"" + names[i % 8] + "\", \"price1l1\": " + std::to_string(i % 1000) + ".25";
        if (i % 5 == 0) s += ", \"extra\": {\"nested\": [{}, {\"x\": \"}, {\"}]}";
        if (i % 11 == 0) s += ", \"outercode\": null, \"casesize\": -12, \"supplier1\": true";
        if (i % 13 == 0) s += ", \"supplier2\": 18446744073709551615, \"supplier3\": -1.5e300";
        if (i % 17 == 0) s += ", \"name\": \"the later name wins\"";
        s += "}";
    }
    s += "]" + after + "}";
    return s;
}

}  // namespace

TEST(ProductWindows, ManyWindowsReadAsTheWholeDocument) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"status first", bigDocument(30000, R"("status": 1, "msg": "}, {", )", "")},
        {"members after the list",
         bigDocument(30000, "", R"(, "status": 1, "msg": "done", "x": [{"a": 1}, {"b": 2}])")},
        {"a record that is no record",
         [] {
             std::string s = bigDocument(20000, "", "");
             s.insert(s.find("{\"plu\": 110500"), "42, \"text\", ");
             return s;
         }()},
        // Large enough for the windows to be read by several threads at once: problems in many windows, each
        // with its position in the whole list.
        {"records left out all along a large list",
         [] {
             std::string s = bigDocument(60000, R"("status": 1, )", "");
             for (std::size_t plu = 100700; plu < 160000; plu += 6100) {
                 s.insert(s.find("{\"plu\": " + std::to_string(plu)), "42, ");
                 const std::size_t at = s.find("{\"plu\": " + std::to_string(plu + 3));
                 s.insert(s.find("\"name\"", at), "\"casesize\": [1], ");
             }
             return s;
         }()},
        {"a second products list after", bigDocument(20000, "", R"(, "products": [{"plu": 1, "randomcode": "x"}])")},
        {"products nested in a member first", bigDocument(20000, R"("o": {"products": [1]}, )", "")},
        {"an empty list", R"({"status": 1, "products": []})"},
        {"a list of numbers", R"({"products": [1, 2, {"plu": 3}]})"},
        {"products not a list", R"({"products": 5, "status": 1})"},
        {"text after the document", bigDocument(20000, "", "") + " x"},
        {"small", R"({"products": [{"plu": "1", "randomcode": "5012345678900"}]})"},
        {"a token right after the list", R"({"status": 1, "products": [{"plu": "101"}]D})"},
        {"a number right after the list", R"({"products": [{"plu": "101"}]0})"},
        {"a member right after the list", R"({"products": [{"plu": "101"}]"x": 1})"},
        {"blank around everything", "  \n{ \"products\" : [ {\"plu\": 1} ,\n {\"plu\": 2} ] , \"status\" : 1 }\n "},
    };
    ASSERT_GT(cases[3].text.size(), std::size_t{5} << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json expected = whole(c.text);
        EXPECT_EQ(outcome(ProductTable::parse(c.text)), expected);
        EXPECT_EQ(streamed(c.text, 65536), expected);
        EXPECT_EQ(streamed(c.text, 7), expected);
    }
    // Damage at every few thousand bytes of a document of several windows: a refusal, a problem or the same table,
    // always as the whole document gives it.
    const std::string base = bigDocument(20000, R"("status": 1, )", R"(, "msg": "")");
    ASSERT_GT(base.size(), std::size_t{2} << 20);
    std::mt19937 rng(7);
    const char bytes[] = {'}', '{', ',', ']', '[', '"', '\\', ':', ' ', 'x', '\0', '\x80'};
    for (int i = 0; i < 24; ++i) {
        std::string damaged = base;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, base.size() - 1)(rng);
        damaged[at] = bytes[i % sizeof bytes];
        SCOPED_TRACE(at);
        const json expected = whole(damaged);
        EXPECT_EQ(outcome(ProductTable::parse(damaged)), expected);
        EXPECT_EQ(streamed(damaged, 100000), expected);
    }
}

TEST(ProductWindows, PublicJsonTestSuiteTextsAsRecordsAndAsDocuments) {
    const fs::path suite = test::testdataDir() / "JSONTestSuite" / "test_parsing";
    if (!fs::is_directory(suite)) GTEST_SKIP() << "no public test data at " << suite;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(suite)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(e.path().filename().string());
        for (const std::string& doc : {text, "{\"products\": [{\"plu\": 1}, {\"name\": " + text + "}]}",
                                       "{\"products\": [{\"plu\": 1}, " + text + ", {\"plu\": 2}], \"s\": 1}"}) {
            const json expected = whole(doc);
            EXPECT_EQ(outcome(ProductTable::parse(doc)), expected);
            EXPECT_EQ(streamed(doc, 3), expected);
        }
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST(ProductWindows, ThroughTheDocumentsFolderAsAtStartUp) {
    test::TempDir dir;
    const platform::Documents docs(dir.path());
    const std::string text = bigDocument(30000, R"("status": 1, )", "");
    ASSERT_TRUE(docs.write("PLUs.json", text));
    auto stream = docs.openRead("PLUs.json", nullptr, platform::kMaxProductsBytes);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), text.size());
    bool wholeUsed = false;
    auto r = ProductTable::parseStream([&](char* out, std::size_t n) { return stream->read(out, n); }, stream->size(),
                                       [&] {
                                           wholeUsed = true;
                                           return ProductTable::LoadResult{};
                                       });
    EXPECT_FALSE(wholeUsed);  // a document as the back office sends it is read in pieces
    EXPECT_EQ(outcome(r), whole(text));
    ASSERT_TRUE(r.table);
    EXPECT_EQ(r.table->size(), 30000u);
    // A file that is no regular file is refused as every read of the folder refuses it.
    fs::create_symlink(dir.path() / "PLUs.json", dir.path() / "link.json");
    std::string error;
    EXPECT_FALSE(docs.openRead("link.json", &error));
    EXPECT_EQ(error, "link.json is not a regular file");
}
