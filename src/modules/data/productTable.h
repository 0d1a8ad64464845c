#pragma once
// The product list, held compactly: a back office can send hundreds of thousands of products and a handheld is
// short of memory, so the products file is parsed straight into a table of typed cells (only the fields the app
// reads), whose texts live in one arena. Each value keeps its JSON type: a number stays a number and a text a text,
// because the indexes tell the number 12 from the text "12".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brLib {

class ProductTable {
public:
    // The fields of a product record the app reads, in the order the products download asks for them.
    enum Field : int {
        price1l1,
        randomcode,
        name,
        plu,
        casesize,
        supplier1CaseCost,
        supplier2CaseCost,
        supplier3CaseCost,
        supplier4CaseCost,
        supplier1,
        supplier2,
        supplier3,
        supplier4,
        supplier1UnitCost,
        supplier2UnitCost,
        supplier3UnitCost,
        supplier4UnitCost,
        outercode,
        fieldCount
    };
    static const char* fieldName(Field f);

    enum class Type : std::uint8_t { Absent, Null, False, True, Int, UInt, Double, Text };

    // A text of one field holds at most this many bytes; a record with a longer one is left out as malformed.
    static constexpr std::size_t kMaxTextLength = (std::size_t{1} << 24) - 1;

    // Twelve bytes a cell, as there are eighteen of them a product: the type and a text's length share one word, and
    // the value follows on a four-byte boundary. Members are read and written by value only: a pointer or reference
    // to the value would claim an alignment it does not have.
#pragma pack(push, 4)
    struct Cell {
        Type type : 8 = Type::Absent;
        std::uint32_t length : 24 = 0;  // of a text, at most kMaxTextLength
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
#pragma pack(pop)
    static_assert(sizeof(Cell) == 12 && alignof(Cell) == 4);

    struct LoadResult {
        bool readable = false;                // false: the document is not JSON, or not a record
        std::string error;                    // why, when it is not readable
        std::shared_ptr<ProductTable> table;  // null when the document has no products list
        nlohmann::ordered_json document;      // the document's other top-level members (status, msg, ...)
        std::vector<std::string> problems;    // records left out, with their positions
    };

    ProductTable() = default;
    ProductTable(const ProductTable&) = delete;
    ProductTable& operator=(const ProductTable&) = delete;

    // Parses a products document. Never throws. The product list is read a window of records at a time, so no
    // copy of the whole text is made.
    static LoadResult parse(std::string_view json);
    // The same over text followed by at least kPadding readable bytes (a document read with its padding), parsed in
    // one piece where it lies: no copy of the text is made.
    static constexpr std::size_t kPadding = 64;
    static LoadResult parsePadded(std::string_view paddedJson);
    // Reads the next bytes of a document into out: how many, 0 at its end, -1 when it cannot be read on.
    using ReadMore = std::function<std::ptrdiff_t(char* out, std::size_t n)>;
    // The same from a document read piece by piece (a file of size bytes), so that the whole text is never held at
    // once. whole reads the document again and parses it in one piece; it is used for a document whose layout the
    // piecewise reading does not follow (and for every document that cannot be read), so that what any document
    // gives is the same whichever way it is read.
    static LoadResult parseStream(const ReadMore& read, std::uint64_t size, const std::function<LoadResult()>& whole);

    std::size_t size() const { return m_count; }
    // Positions count from 1, as everywhere in the app.
    const Cell& cell(std::size_t position, Field f) const { return m_cellView[(position - 1) * fieldCount + f]; }
    // A text that would reach past the arena (only a forged snapshot holds one) reads as empty.
    std::string_view text(const Cell& c) const {
        if (c.offset > m_arenaSize || c.length > m_arenaSize - c.offset) return {};
        return {m_arenaView + c.offset, c.length};
    }
    // A record whose shape could not be held (a field that is a record or list, or a record that is not one); it
    // is kept in its place, so positions match the file, but never indexed.
    bool malformed(std::size_t position) const { return m_malformedView[position - 1] != 0; }

    // Replaces a field by a text of at most kMaxTextLength bytes (a numeric barcode becomes its decimal text when it
    // is indexed).
    void setText(std::size_t position, Field f, std::string_view text);

    // A copy of the record, with the fields it has, each with its JSON type.
    nlohmann::ordered_json record(std::size_t position) const;
    static nlohmann::ordered_json cellJson(const ProductTable& t, const Cell& c);

    // Bytes held by the table (cells, arena and flags).
    std::size_t memoryBytes() const;

private:
    friend struct SnapshotAccess;
    friend struct Reading;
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
