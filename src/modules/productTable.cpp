#include "modules/productTable.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace brLib {

namespace {

const char* const kNames[ProductTable::fieldCount] = {
    "price1l1", "randomcode", "name", "plu", "casesize",
    "supplier1CaseCost", "supplier2CaseCost", "supplier3CaseCost", "supplier4CaseCost",
    "supplier1", "supplier2", "supplier3", "supplier4",
    "supplier1UnitCost", "supplier2UnitCost", "supplier3UnitCost", "supplier4UnitCost",
    "outercode",
};

// The field a key names, or -1. Keys are compared whole; the switch on length keeps it to one or two compares.
int fieldOf(std::string_view k) {
    using namespace std::string_view_literals;
    switch (k.size()) {
        case 3: return k == "plu"sv ? ProductTable::plu : -1;
        case 4: return k == "name"sv ? ProductTable::name : -1;
        case 8: return k == "price1l1"sv ? ProductTable::price1l1 : k == "casesize"sv ? ProductTable::casesize : -1;
        case 9: {
            if (k.compare(0, 8, "supplier"sv) == 0 && k[8] >= '1' && k[8] <= '4') return ProductTable::supplier1 + (k[8] - '1');
            return k == "outercode"sv ? ProductTable::outercode : -1;
        }
        case 10: return k == "randomcode"sv ? ProductTable::randomcode : -1;
        case 17: {
            if (k.compare(0, 8, "supplier"sv) != 0 || k[8] < '1' || k[8] > '4') return -1;
            const int n = k[8] - '1';
            if (k.compare(9, 8, "CaseCost"sv) == 0) return ProductTable::supplier1CaseCost + n;
            if (k.compare(9, 8, "UnitCost"sv) == 0) return ProductTable::supplier1UnitCost + n;
            return -1;
        }
        default: return -1;
    }
}

using namespace simdjson;

// A text without a backslash is its own bytes (the whole document is checked for UTF-8 and control characters
// before any value is read), so it is taken straight from the document; only a text with escapes is unescaped.
bool readText(ondemand::value& v, std::string_view& s) {
    const std::string_view token = v.raw_json_token();  // the quoted text, and any blanks after it
    if (token.size() >= 2 && std::memchr(token.data() + 1, '\\', token.size() - 1) == nullptr) {
        const auto close = token.find('"', 1);
        ondemand::raw_json_string raw;
        if (close != std::string_view::npos && !v.get_raw_json_string().get(raw)) {
            s = token.substr(1, close - 1);
            return true;
        }
    }
    return !v.get_string().get(s);
}

constexpr int kNotAField = -1;
constexpr int kEscapedKey = -2;

// The field a key names, read in place: p is just after the key's opening quote, inside the padded document, so the
// few bytes compared may run past a short key without leaving the buffer. Every product carries the same keys, and
// matching them as written saves measuring, unescaping and copying each one. kEscapedKey: the key has escapes and
// is read by unescaping it.
int fieldAt(const char* p, const char* end) {
    auto is = [](const char* at, std::string_view quoted) { return std::memcmp(at, quoted.data(), quoted.size()) == 0; };
    using namespace std::string_view_literals;
    switch (p[0]) {
        case 'p':
            if (is(p, "plu\""sv)) return ProductTable::plu;
            if (is(p, "price1l1\""sv)) return ProductTable::price1l1;
            break;
        case 'n':
            if (is(p, "name\""sv)) return ProductTable::name;
            break;
        case 'r':
            if (is(p, "randomcode\""sv)) return ProductTable::randomcode;
            break;
        case 'c':
            if (is(p, "casesize\""sv)) return ProductTable::casesize;
            break;
        case 'o':
            if (is(p, "outercode\""sv)) return ProductTable::outercode;
            break;
        case 's':
            if (is(p, "supplier"sv) && p[8] >= '1' && p[8] <= '4') {
                const int n = p[8] - '1';
                if (p[9] == '"') return ProductTable::supplier1 + n;
                if (is(p + 9, "CaseCost\""sv)) return ProductTable::supplier1CaseCost + n;
                if (is(p + 9, "UnitCost\""sv)) return ProductTable::supplier1UnitCost + n;
            }
            break;
        default: break;
    }
    for (const char* q = p; q < end; ++q) {
        if (*q == '"') return kNotAField;
        if (*q == '\\') return kEscapedKey;
    }
    return kEscapedKey;
}

// Puts a whole cell in place at once, so that a repeated key leaves nothing of the earlier value behind.
void setCell(ProductTable::Cell& c, ProductTable::Type type, std::uint32_t length, std::uint64_t bits) {
    c.type = type;
    c.length = length;
    c.u = bits;
}

// Reads one scalar into a cell, which is left as it was when it cannot be read; false when the value is a record or
// a list (or not valid JSON).
bool readCell(ondemand::value& v, ProductTable::Cell& c, std::string& arena, std::string& error) {
    using Type = ProductTable::Type;
    ondemand::json_type t;
    if (v.type().get(t)) {
        error = "unreadable value";
        return false;
    }
    switch (t) {
        case ondemand::json_type::string: {
            std::string_view s;
            if (!readText(v, s)) {
                error = "unreadable text";
                return false;
            }
            setCell(c, Type::Text, static_cast<std::uint32_t>(s.size()), arena.size());
            arena.append(s);
            return true;
        }
        case ondemand::json_type::number: {
            ondemand::number n;
            if (v.get_number().get(n)) {
                // Beyond 64 bits: kept as the nearest double, as any JSON reader of the app would.
                double d;
                if (v.get_double().get(d)) {
                    error = "unreadable number";
                    return false;
                }
                setCell(c, Type::Double, 0, std::bit_cast<std::uint64_t>(d));
                return true;
            }
            switch (n.get_number_type()) {
                case ondemand::number_type::signed_integer:
                    setCell(c, Type::Int, 0, static_cast<std::uint64_t>(n.get_int64()));
                    break;
                case ondemand::number_type::unsigned_integer:
                    setCell(c, Type::UInt, 0, n.get_uint64());
                    break;
                default:
                    setCell(c, Type::Double, 0, std::bit_cast<std::uint64_t>(n.get_double()));
                    break;
            }
            return true;
        }
        case ondemand::json_type::boolean: {
            bool b;
            if (v.get_bool().get(b)) {
                error = "unreadable value";
                return false;
            }
            setCell(c, b ? Type::True : Type::False, 0, 0);
            return true;
        }
        case ondemand::json_type::null:
            if (!v.is_null()) {
                error = "unreadable value";
                return false;
            }
            setCell(c, Type::Null, 0, 0);
            return true;
        default:
            error = t == ondemand::json_type::object ? "a record" : "a list";
            return false;
    }
}

// Reads one product record into its row of cells. A field that is a record or a list marks the record malformed
// and is noted in problems; false, with error set, when the document cannot be read on. Kept out of parse() so that
// the iterator's state stays in registers: spilled to the stack, its small result objects are written in parts and
// read back whole, which stalls on store forwarding at every field of every product.
bool readRecord(ondemand::object& rec, ProductTable::Cell* cells, std::string& arena, const char* end,
                std::size_t position, bool& malformed, std::vector<std::string>& problems, std::string& error) {
    std::string why;
    for (auto entry : rec) {
        if (auto err = entry.error()) {
            error = error_message(err);
            return false;
        }
        ondemand::field& f = entry.value_unsafe();  // in place: a copy of the field is a copy to stall on
        int which = fieldAt(f.key().raw(), end);
        if (which == kEscapedKey) {
            std::string_view k;
            if (auto err = f.unescaped_key().get(k)) {
                error = error_message(err);
                return false;
            }
            which = fieldOf(k);
        }
        if (which < 0) continue;  // not read; the parser skips it
        // A repeated key: the later value wins.
        if (!readCell(f.value(), cells[which], arena, why)) {
            if (why != "a record" && why != "a list") {
                error = why + " in product record " + std::to_string(position);
                return false;
            }
            malformed = true;
            problems.push_back("product record " + std::to_string(position) + ": " + kNames[which] + " is " + why);
        }
    }
    return true;
}

}  // namespace

const char* ProductTable::fieldName(Field f) { return kNames[f]; }

ProductTable::LoadResult ProductTable::parse(std::string_view json) {
    try {
        padded_string padded(json);
        return parseDocument(padded_string_view(padded.data(), padded.size(), padded.size() + SIMDJSON_PADDING));
    } catch (const std::bad_alloc&) {
        LoadResult result;
        result.error = "out of memory";
        return result;
    }
}

ProductTable::LoadResult ProductTable::parsePadded(std::string_view paddedJson) {
    static_assert(kPadding >= SIMDJSON_PADDING);
    return parseDocument(padded_string_view(paddedJson.data(), paddedJson.size(), paddedJson.size() + kPadding));
}

ProductTable::LoadResult ProductTable::parseDocument(padded_string_view padded) {
    LoadResult result;
    const std::string_view json(padded.data(), padded.size());
    try {
        const char* const end = padded.data() + padded.size();
        ondemand::parser parser;
        ondemand::document doc;
        if (auto err = parser.iterate(padded).get(doc)) {
            result.error = error_message(err);
            return result;
        }
        ondemand::object root;
        if (auto err = doc.get_object().get(root)) {
            result.error = err == INCORRECT_TYPE ? "the document is not a record" : error_message(err);
            return result;
        }
        result.document = nlohmann::ordered_json::object();
        bool haveList = false;
        std::shared_ptr<ProductTable> table;
        for (auto field : root) {
            std::string_view key;
            if (auto err = field.unescaped_key().get(key)) {
                result.error = error_message(err);
                return result;
            }
            ondemand::value value;
            if (auto err = field.value().get(value)) {
                result.error = error_message(err);
                return result;
            }
            if (key != "products") {
                // Other members are kept only when they are plain values (status, msg); records and lists among
                // them are passed over.
                ondemand::json_type t;
                if (value.type().get(t)) {
                    result.error = "unreadable value of " + std::string(key);
                    return result;
                }
                if (t != ondemand::json_type::object && t != ondemand::json_type::array) {
                    ProductTable::Cell c;
                    std::string arena, err;
                    if (!readCell(value, c, arena, err)) {
                        result.error = err + " in " + std::string(key);
                        return result;
                    }
                    ProductTable tmp;
                    tmp.m_arena = arena;
                    tmp.bindOwned();
                    result.document[std::string(key)] = cellJson(tmp, c);
                }
                continue;
            }
            ondemand::array list;
            if (value.get_array().get(list)) {
                result.problems.push_back("products is not a list");
                continue;
            }
            haveList = true;
            table = std::make_shared<ProductTable>();
            // Room for the first records comes from the document's size; once they are read, the rest are counted
            // from the bytes the first took, so the cells are moved once or twice, never doubled over and over.
            table->m_cells.reserve(std::min<std::size_t>(json.size() / 400 + 1, 1024) * fieldCount);
            table->m_arena.reserve(json.size() / 6);
            const char* listStart = nullptr;
            if (doc.current_location().get(listStart)) listStart = padded.data();
            std::size_t position = 0;
            for (auto element : list) {
                ++position;
                if (position * fieldCount > table->m_cells.capacity()) {
                    const char* here = nullptr;
                    std::size_t records = position * 2;
                    if (!doc.current_location().get(here) && here > listStart && here <= end) {
                        const double perByte = static_cast<double>(position - 1) / static_cast<double>(here - listStart);
                        records = position + static_cast<std::size_t>(perByte * static_cast<double>(end - here) * 1.05) + 64;
                    }
                    table->m_cells.reserve(records * fieldCount);
                }
                table->m_cells.resize(position * fieldCount);
                table->m_malformed.push_back(0);
                Cell* cells = &table->m_cells[(position - 1) * fieldCount];
                ondemand::value rv;
                if (auto err = element.get(rv)) {
                    result.error = error_message(err);
                    return result;
                }
                ondemand::object rec;
                if (rv.get_object().get(rec)) {
                    table->m_malformed[position - 1] = 1;
                    result.problems.push_back("product record " + std::to_string(position) + " is not a record");
                    continue;
                }
                bool malformed = false;
                const bool readOn = readRecord(rec, cells, table->m_arena, end, position, malformed, result.problems,
                                               result.error);
                if (malformed) table->m_malformed[position - 1] = 1;
                if (!readOn) return result;
            }
            table->m_count = position;
            table->bindOwned();
        }
        // Once the root record is read, anything still in bounds is text after the document.
        if (!doc.current_location().error()) {
            result.error = "unexpected text after the document";
            return result;
        }
        result.readable = true;
        if (haveList) result.table = std::move(table);
        return result;
    } catch (const simdjson_error& e) {
        result = LoadResult{};
        result.error = e.what();
        return result;
    } catch (const std::bad_alloc&) {
        result = LoadResult{};
        result.error = "out of memory";
        return result;
    }
}

void ProductTable::bindOwned() {
    m_cellView = m_cells.data();
    m_malformedView = m_malformed.data();
    m_arenaView = m_arena.data();
    m_arenaSize = m_arena.size();
}

void ProductTable::makeOwned() {
    if (!m_mapping) return;
    m_cells.assign(m_cellView, m_cellView + m_count * fieldCount);
    m_malformed.assign(m_malformedView, m_malformedView + m_count);
    m_arena.assign(m_arenaView, m_arenaSize);
    m_mapping.reset();
    bindOwned();
}

void ProductTable::setText(std::size_t position, Field f, std::string_view text) {
    makeOwned();
    Cell& c = m_cells[(position - 1) * fieldCount + f];
    c.type = Type::Text;
    c.offset = m_arena.size();
    c.length = static_cast<std::uint32_t>(text.size());
    m_arena.append(text);
    bindOwned();
}

nlohmann::ordered_json ProductTable::cellJson(const ProductTable& t, const Cell& c) {
    switch (c.type) {
        case Type::Absent:
        case Type::Null: return nullptr;
        case Type::False: return false;
        case Type::True: return true;
        case Type::Int: return c.i;
        case Type::UInt: return c.u;
        case Type::Double: return c.d;
        case Type::Text: return std::string(t.text(c));
    }
    return nullptr;
}

nlohmann::ordered_json ProductTable::record(std::size_t position) const {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    const Cell* row = &m_cellView[(position - 1) * fieldCount];
    std::size_t present = 0;
    for (int f = 0; f < fieldCount; ++f) present += row[f].type != Type::Absent;
    // A scan copies a record every time: its members are made in one allocation, in field order, and appended
    // without the ordered map's search for an existing key, since no two fields share a name.
    auto& members = static_cast<nlohmann::ordered_json::object_t::Container&>(
        r.get_ref<nlohmann::ordered_json::object_t&>());
    members.reserve(present);
    for (int f = 0; f < fieldCount; ++f)
        if (row[f].type != Type::Absent) members.emplace_back(kNames[f], cellJson(*this, row[f]));
    return r;
}

std::size_t ProductTable::memoryBytes() const {
    if (m_mapping) return m_count * (fieldCount * sizeof(Cell) + 1) + m_arenaSize;
    return m_cells.capacity() * sizeof(Cell) + m_arena.capacity() + m_malformed.capacity();
}

}  // namespace brLib
