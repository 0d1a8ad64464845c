#include "modules/productTable.h"

#include <simdjson.h>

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
    auto is = [&](int f) { return k == kNames[f] ? f : -1; };
    switch (k.size()) {
        case 3: return is(ProductTable::plu);
        case 4: return is(ProductTable::name);
        case 8: {
            int f = is(ProductTable::price1l1);
            return f >= 0 ? f : is(ProductTable::casesize);
        }
        case 9: {
            if (k.compare(0, 8, "supplier") == 0 && k[8] >= '1' && k[8] <= '4') return ProductTable::supplier1 + (k[8] - '1');
            return is(ProductTable::outercode);
        }
        case 10: return is(ProductTable::randomcode);
        case 17: {
            if (k.compare(0, 8, "supplier") != 0 || k[8] < '1' || k[8] > '4') return -1;
            const int n = k[8] - '1';
            if (k.compare(9, 8, "CaseCost") == 0) return ProductTable::supplier1CaseCost + n;
            if (k.compare(9, 8, "UnitCost") == 0) return ProductTable::supplier1UnitCost + n;
            return -1;
        }
        default: return -1;
    }
}

using namespace simdjson;

// Reads one scalar into a cell; false when the value is a record or a list (or not valid JSON).
bool readCell(ondemand::value v, ProductTable::Cell& c, std::string& arena, std::string& error) {
    ondemand::json_type t;
    if (v.type().get(t)) {
        error = "unreadable value";
        return false;
    }
    switch (t) {
        case ondemand::json_type::string: {
            std::string_view s;
            if (v.get_string().get(s)) {
                error = "unreadable text";
                return false;
            }
            c.type = ProductTable::Type::Text;
            c.offset = arena.size();
            c.length = static_cast<std::uint32_t>(s.size());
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
                c.type = ProductTable::Type::Double;
                c.d = d;
                return true;
            }
            switch (n.get_number_type()) {
                case ondemand::number_type::signed_integer:
                    c.type = ProductTable::Type::Int;
                    c.i = n.get_int64();
                    break;
                case ondemand::number_type::unsigned_integer:
                    c.type = ProductTable::Type::UInt;
                    c.u = n.get_uint64();
                    break;
                default:
                    c.type = ProductTable::Type::Double;
                    c.d = n.get_double();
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
            c.type = b ? ProductTable::Type::True : ProductTable::Type::False;
            return true;
        }
        case ondemand::json_type::null:
            if (!v.is_null()) {
                error = "unreadable value";
                return false;
            }
            c.type = ProductTable::Type::Null;
            return true;
        default:
            error = t == ondemand::json_type::object ? "a record" : "a list";
            return false;
    }
}

}  // namespace

const char* ProductTable::fieldName(Field f) { return kNames[f]; }

ProductTable::LoadResult ProductTable::parse(std::string_view json) {
    LoadResult result;
    try {
        padded_string padded(json);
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
            table->m_cells.reserve(json.size() / 400 * fieldCount + fieldCount);
            table->m_arena.reserve(json.size() / 6);
            std::size_t position = 0;
            for (auto element : list) {
                ++position;
                table->m_cells.resize(position * fieldCount);
                table->m_malformed.push_back(false);
                Cell* cells = &table->m_cells[(position - 1) * fieldCount];
                ondemand::value rv;
                if (auto err = element.get(rv)) {
                    result.error = error_message(err);
                    return result;
                }
                ondemand::object rec;
                if (rv.get_object().get(rec)) {
                    table->m_malformed[position - 1] = true;
                    result.problems.push_back("product record " + std::to_string(position) + " is not a record");
                    continue;
                }
                for (auto f : rec) {
                    std::string_view k;
                    if (auto err = f.unescaped_key().get(k)) {
                        result.error = error_message(err);
                        return result;
                    }
                    const int which = fieldOf(k);
                    if (which < 0) continue;  // not read; the parser skips it
                    ondemand::value fv;
                    if (auto err = f.value().get(fv)) {
                        result.error = error_message(err);
                        return result;
                    }
                    std::string why;
                    Cell c;
                    if (!readCell(fv, c, table->m_arena, why)) {
                        if (why != "a record" && why != "a list") {
                            result.error = why + " in product record " + std::to_string(position);
                            return result;
                        }
                        table->m_malformed[position - 1] = true;
                        result.problems.push_back("product record " + std::to_string(position) + ": " + std::string(k) +
                                                  " is " + why);
                        continue;
                    }
                    cells[which] = c;  // a repeated key: the later value wins
                }
            }
            table->m_count = position;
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

void ProductTable::setText(std::size_t position, Field f, std::string_view text) {
    Cell& c = m_cells[(position - 1) * fieldCount + f];
    c.type = Type::Text;
    c.offset = m_arena.size();
    c.length = static_cast<std::uint32_t>(text.size());
    m_arena.append(text);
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
    for (int f = 0; f < fieldCount; ++f) {
        const Cell& c = cell(position, static_cast<Field>(f));
        if (c.type != Type::Absent) r[kNames[f]] = cellJson(*this, c);
    }
    return r;
}

std::size_t ProductTable::memoryBytes() const {
    return m_cells.capacity() * sizeof(Cell) + m_arena.capacity() + m_malformed.capacity() / 8;
}

}  // namespace brLib
