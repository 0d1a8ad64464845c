#pragma once
// The product list, held compactly: a back office can send hundreds of thousands of products and a handheld is
// short of memory, so the products file is parsed straight into a table of typed cells (only the fields the app
// reads), whose texts live in one arena. Each value keeps its JSON type: a number stays a number and a text a text,
// because the indexes tell the number 12 from the text "12".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace simdjson {
class padded_string_view;
}

namespace brLib {

class ProductTable {
public:
    // The fields of a product record the app reads, in the order the products download asks for them.
    enum Field : int {
        price1l1, randomcode, name, plu, casesize,
        supplier1CaseCost, supplier2CaseCost, supplier3CaseCost, supplier4CaseCost,
        supplier1, supplier2, supplier3, supplier4,
        supplier1UnitCost, supplier2UnitCost, supplier3UnitCost, supplier4UnitCost,
        outercode,
        fieldCount
    };
    static const char* fieldName(Field f);

    enum class Type : std::uint8_t { Absent, Null, False, True, Int, UInt, Double, Text };

    struct Cell {
        Type type = Type::Absent;
        std::uint32_t length = 0;  // of a text
        union {
            std::int64_t i;
            std::uint64_t u;
            double d;
            std::uint64_t offset;  // of a text in the arena
        };
        Cell() : i(0) {}
        bool isNumber() const { return type == Type::Int || type == Type::UInt || type == Type::Double; }
        double number() const {
            return type == Type::Int ? static_cast<double>(i) : type == Type::UInt ? static_cast<double>(u) : d;
        }
    };

    struct LoadResult {
        bool readable = false;               // false: the document is not JSON, or not a record
        std::string error;                   // why, when it is not readable
        std::shared_ptr<ProductTable> table; // null when the document has no products list
        nlohmann::ordered_json document;     // the document's other top-level members (status, msg, ...)
        std::vector<std::string> problems;   // records left out, with their positions
    };

    ProductTable() = default;
    ProductTable(const ProductTable&) = delete;
    ProductTable& operator=(const ProductTable&) = delete;

    // Parses a products document. Never throws.
    static LoadResult parse(std::string_view json);
    // The same over text followed by at least kPadding readable bytes (a document read with its padding): no copy
    // of the text is made.
    static constexpr std::size_t kPadding = 64;
    static LoadResult parsePadded(std::string_view paddedJson);

    std::size_t size() const { return m_count; }
    // Positions count from 1, as everywhere in the app.
    const Cell& cell(std::size_t position, Field f) const { return m_cellView[(position - 1) * fieldCount + f]; }
    std::string_view text(const Cell& c) const { return {m_arenaView + c.offset, c.length}; }
    // A record whose shape could not be held (a field that is a record or list, or a record that is not one); it
    // is kept in its place, so positions match the file, but never indexed.
    bool malformed(std::size_t position) const { return m_malformedView[position - 1] != 0; }

    // Replaces a field by a text (a numeric barcode becomes its decimal text when it is indexed).
    void setText(std::size_t position, Field f, std::string_view text);

    // A copy of the record, with the fields it has, each with its JSON type.
    nlohmann::ordered_json record(std::size_t position) const;
    static nlohmann::ordered_json cellJson(const ProductTable& t, const Cell& c);

    // Bytes held by the table (cells, arena and flags).
    std::size_t memoryBytes() const;

private:
    friend struct SnapshotAccess;
    static LoadResult parseDocument(simdjson::padded_string_view padded);
    // Points the views at the table's own storage, after it changed.
    void bindOwned();
    // A table read from a snapshot holds views into the mapped file; before a change its storage is copied out.
    void makeOwned();

    std::size_t m_count = 0;
    std::vector<Cell> m_cells;
    std::vector<std::uint8_t> m_malformed;
    std::string m_arena;
    // What the accessors read: the table's own storage, or a mapped snapshot kept alive by m_mapping.
    const Cell* m_cellView = nullptr;
    const std::uint8_t* m_malformedView = nullptr;
    const char* m_arenaView = nullptr;
    std::size_t m_arenaSize = 0;
    std::shared_ptr<const void> m_mapping;
};

}  // namespace brLib
