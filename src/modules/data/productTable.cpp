#include "modules/data/productTable.h"

#include "platform/os/Memory.h"

#include <sched.h>

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace brLib {

namespace {

// clang-format off
const char* const kNames[ProductTable::fieldCount] = {
    "price1l1", "randomcode", "name", "plu", "casesize",
    "supplier1CaseCost", "supplier2CaseCost", "supplier3CaseCost", "supplier4CaseCost",
    "supplier1", "supplier2", "supplier3", "supplier4",
    "supplier1UnitCost", "supplier2UnitCost", "supplier3UnitCost", "supplier4UnitCost",
    "outercode",
};
// clang-format on

// The field a key names, or -1. Keys are compared whole; the switch on length keeps it to one or two compares.
int fieldOf(std::string_view k) {
    using namespace std::string_view_literals;
    switch (k.size()) {
        case 3: return k == "plu"sv ? ProductTable::plu : -1;
        case 4: return k == "name"sv ? ProductTable::name : -1;
        case 8: return k == "price1l1"sv ? ProductTable::price1l1 : k == "casesize"sv ? ProductTable::casesize : -1;
        case 9: {
            if (k.compare(0, 8, "supplier"sv) == 0 && k[8] >= '1' && k[8] <= '4')
                return ProductTable::supplier1 + (k[8] - '1');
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
    auto is = [](const char* at, std::string_view quoted) {
        return std::memcmp(at, quoted.data(), quoted.size()) == 0;
    };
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

// What a text is that a cell cannot hold.
const std::string kTooLong = "a text longer than " + std::to_string(ProductTable::kMaxTextLength) + " bytes";

// Reads one scalar into a cell, which is left as it was when it cannot be read; false when the value is a record or
// a list, a text too long for a cell (or not valid JSON).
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
            if (s.size() > ProductTable::kMaxTextLength) {
                error = kTooLong;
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
                case ondemand::number_type::unsigned_integer: setCell(c, Type::UInt, 0, n.get_uint64()); break;
                default: setCell(c, Type::Double, 0, std::bit_cast<std::uint64_t>(n.get_double())); break;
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
        default: error = t == ondemand::json_type::object ? "a record" : "a list"; return false;
    }
}

// A record left out, noted by its position: the list read a window at a time places a window's records only once
// the windows before it are read. Logged as "product record N" and what.
struct Problem {
    std::size_t position;
    std::string what;
};

// Reads one product record into its row of cells. A field that is a record or a list marks the record malformed
// and is noted in problems; false, with error set, when the document cannot be read on. Kept out of parse() so that
// the iterator's state stays in registers: spilled to the stack, its small result objects are written in parts and
// read back whole, which stalls on store forwarding at every field of every product.
bool readRecord(ondemand::object& rec, ProductTable::Cell* cells, std::string& arena, const char* end,
                std::size_t position, bool& malformed, std::vector<Problem>& problems, std::string& error) {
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
            if (why != "a record" && why != "a list" && why != kTooLong) {
                error = why + " in product record " + std::to_string(position);
                return false;
            }
            malformed = true;
            problems.push_back({position, std::string(": ") + kNames[which] + " is " + why});
        }
    }
    return true;
}

}  // namespace

const char* ProductTable::fieldName(Field f) { return kNames[f]; }

// The reading of a document into a table, with the table's storage at hand.
struct Reading {
    using LoadResult = ProductTable::LoadResult;
    using Cell = ProductTable::Cell;
    static constexpr int fieldCount = ProductTable::fieldCount;
    static bool readMember(std::string_view key, ondemand::value& value, LoadResult& result);
    static bool readElement(simdjson_result<ondemand::value> element, ProductTable& table, std::size_t position,
                            const char* end, std::vector<Problem>& problems, std::string& error);
    // The records of a piece of the list ("[", whole records, "]" and padding) into part, counted from 1.
    static bool readPiece(ondemand::parser& parser, const char* text, std::size_t length, std::size_t capacity,
                          ProductTable& part, std::vector<Problem>& problems);
    // Appends part's rows to table, its texts' offsets moved past the table's arena.
    static void appendPart(ProductTable& table, const ProductTable& part);
    static LoadResult parseDocument(padded_string_view padded);
    struct Source;
    static std::optional<LoadResult> parseWindows(Source& source);
    static bool readMembers(std::string_view text, bool head, LoadResult& result);
};

// Other members of the document are kept only when they are plain values (status, msg); records and lists among
// them are passed over. False, with result.error set, when the value cannot be read.
bool Reading::readMember(std::string_view key, ondemand::value& value, LoadResult& result) {
    ondemand::json_type t;
    if (value.type().get(t)) {
        result.error = "unreadable value of " + std::string(key);
        return false;
    }
    if (t == ondemand::json_type::string) {
        // Kept whole: a text here is no cell's and has no cell's limit.
        std::string_view s;
        if (!readText(value, s)) {
            result.error = "unreadable text in " + std::string(key);
            return false;
        }
        result.document[std::string(key)] = std::string(s);
    } else if (t != ondemand::json_type::object && t != ondemand::json_type::array) {
        ProductTable::Cell c;
        std::string arena, err;
        if (!readCell(value, c, arena, err)) {
            result.error = err + " in " + std::string(key);
            return false;
        }
        ProductTable tmp;
        tmp.m_arena = arena;
        tmp.bindOwned();
        result.document[std::string(key)] = ProductTable::cellJson(tmp, c);
    }
    return true;
}

// One element of the products list, at position, into its row. False, with result.error set, when the document
// cannot be read on.
bool Reading::readElement(simdjson_result<ondemand::value> element, ProductTable& table, std::size_t position,
                          const char* end, std::vector<Problem>& problems, std::string& error) {
    table.m_cells.resize(position * fieldCount);
    table.m_malformed.push_back(0);
    Cell* cells = &table.m_cells[(position - 1) * fieldCount];
    ondemand::value rv;
    if (auto err = element.get(rv)) {
        error = error_message(err);
        return false;
    }
    ondemand::object rec;
    if (rv.get_object().get(rec)) {
        table.m_malformed[position - 1] = 1;
        problems.push_back({position, " is not a record"});
        return true;
    }
    bool malformed = false;
    const bool readOn = readRecord(rec, cells, table.m_arena, end, position, malformed, problems, error);
    if (malformed) table.m_malformed[position - 1] = 1;
    return readOn;
}

// ---- Reading the product list a window at a time
//
// A large products document is one record holding a list of records. Parsed whole, the text and the parser's index
// of it (four bytes for each of its tokens) are held at once: more than half again the file's size on top of the
// table being built. Read a window at a time, only about a megabyte of text and its index are: the members before
// the list are read first, then runs of whole records cut after a record's closing brace (where "}" is followed by
// a comma and the next record's "{"), each parsed as a list of its own, and at the end the members after the list.
// Every piece is parsed by the same code as the whole document would be. Where a cut could fall inside a text or a
// nested value, the piece around it is no longer valid JSON and is refused; any refusal, any error and any layout
// other than that one (the list not found among the first members, a second "products", an empty list) make the
// caller parse the document whole instead, so a document reads the same either way.

struct Reading::Source {
    virtual ~Source() = default;
    // The bytes not yet consumed.
    virtual std::string_view window() const = 0;
    virtual void consume(std::size_t n) = 0;
    // Reads more into the window, making room when it is full; false when nothing more came.
    virtual bool more() = 0;
    virtual bool atEnd() const = 0;
    virtual bool failed() const = 0;
    virtual std::uint64_t total() const = 0;
};

namespace {

constexpr std::size_t kWindow = std::size_t{1} << 20;
constexpr std::size_t kMaxWindow = std::size_t{64} << 20;
constexpr std::size_t kPieceRecords = 4096;  // a window of a back office's products holds some 2,500

struct MemorySource : Reading::Source {
    explicit MemorySource(std::string_view all) : m_all(all) {}
    std::string_view window() const override { return m_all.substr(m_at); }
    void consume(std::size_t n) override { m_at += n; }
    bool more() override { return false; }
    bool atEnd() const override { return true; }
    bool failed() const override { return false; }
    std::uint64_t total() const override { return m_all.size(); }
    std::string_view m_all;
    std::size_t m_at = 0;
};

struct StreamSource : Reading::Source {
    StreamSource(const ProductTable::ReadMore& read, std::uint64_t size) : m_read(read), m_size(size) {
        m_buf.reset(new char[kWindow]);
        m_cap = kWindow;
    }
    std::string_view window() const override { return {m_buf.get() + m_start, m_end - m_start}; }
    void consume(std::size_t n) override { m_start += n; }
    bool more() override {
        if (m_done || m_bad) return false;
        if (m_start > 0) {
            std::memmove(m_buf.get(), m_buf.get() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        if (m_end == m_cap) {
            if (m_cap >= kMaxWindow) {
                m_bad = true;
                return false;
            }
            std::unique_ptr<char[]> larger(new char[m_cap * 2]);
            std::memcpy(larger.get(), m_buf.get(), m_end);
            m_buf = std::move(larger);
            m_cap *= 2;
        }
        bool got = false;
        while (m_end < m_cap) {
            const std::ptrdiff_t n = m_read(m_buf.get() + m_end, m_cap - m_end);
            if (n < 0) {
                m_bad = true;
                return false;
            }
            if (n == 0) {
                m_done = true;
                break;
            }
            m_end += static_cast<std::size_t>(n);
            got = true;
        }
        return got;
    }
    bool atEnd() const override { return m_done; }
    bool failed() const override { return m_bad; }
    std::uint64_t total() const override { return m_size; }

    const ProductTable::ReadMore& m_read;
    std::uint64_t m_size;
    std::unique_ptr<char[]> m_buf;
    std::size_t m_cap = 0, m_start = 0, m_end = 0;
    bool m_done = false, m_bad = false;
};

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where the products list of the root record opens ("[" of a "products" member of the root), or npos when it is
// not in w. Texts are stepped over whole, so a "products" inside one is never taken for the key.
std::size_t findProductsList(std::string_view w) {
    int depth = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < w.size() && w[j] != '"') j += w[j] == '\\' ? 2 : 1;
            if (j >= w.size()) return std::string_view::npos;
            if (depth == 1 && w.substr(i + 1, j - i - 1) == "products") {
                std::size_t k = j + 1;
                while (k < w.size() && isBlank(w[k])) ++k;
                if (k < w.size() && w[k] == ':') {
                    ++k;
                    while (k < w.size() && isBlank(w[k])) ++k;
                    // The first "products" of the root decides: when it is no list, the document is read whole.
                    return k < w.size() && w[k] == '[' ? k : std::string_view::npos;
                }
            }
            i = j;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 1) return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The last "}" in w[0, limit) that is followed by blanks, a comma, blanks and "{" (all within w); npos when none.
// next: just after the comma.
std::size_t findCut(std::string_view w, std::size_t limit, std::size_t& next) {
    std::size_t i = std::min(limit, w.size());
    while (i > 0) {
        const void* hit = ::memrchr(w.data(), '}', i);
        if (!hit) return std::string_view::npos;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - w.data());
        std::size_t k = at + 1;
        while (k < w.size() && isBlank(w[k])) ++k;
        if (k < w.size() && w[k] == ',') {
            const std::size_t comma = k++;
            while (k < w.size() && isBlank(w[k])) ++k;
            if (k < w.size() && w[k] == '{') {
                next = comma + 1;
                return at;
            }
        }
        i = at;
    }
    return std::string_view::npos;
}

// The last "}" of w that is followed by blanks and "]": the end of the list's last record. next: just after "]".
std::size_t findListEnd(std::string_view w, std::size_t& next) {
    std::size_t i = w.size();
    while (i > 0) {
        const void* hit = ::memrchr(w.data(), '}', i);
        if (!hit) return std::string_view::npos;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - w.data());
        std::size_t k = at + 1;
        while (k < w.size() && isBlank(w[k])) ++k;
        if (k < w.size() && w[k] == ']') {
            next = k + 1;
            return at;
        }
        i = at;
    }
    return std::string_view::npos;
}

}  // namespace

// The root record's members in text: head, the members before the list with "0}" in place of the list (so that
// "products" is the last member), or the members after it with {"products": 0 before them (so that it is the
// first). Any other "products" member, or anything the whole document's reading would refuse, gives false.
bool Reading::readMembers(std::string_view text, bool head, LoadResult& result) {
    padded_string padded(text);
    ondemand::parser parser;
    ondemand::document doc;
    if (parser.iterate(padded).get(doc)) return false;
    ondemand::object root;
    if (doc.get_object().get(root)) return false;
    int productsSeen = 0;
    bool lastWasProducts = false;
    bool first = true;
    for (auto field : root) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        ondemand::value value;
        if (field.value().get(value)) return false;
        lastWasProducts = key == "products";
        if (lastWasProducts) {
            if (++productsSeen > 1 || (!head && !first)) return false;
        } else if (!readMember(key, value, result)) {
            return false;
        }
        first = false;
    }
    if (!doc.current_location().error()) return false;
    return productsSeen == 1 && (!head || lastWasProducts);
}

bool Reading::readPiece(ondemand::parser& parser, const char* text, std::size_t length, std::size_t capacity,
                        ProductTable& part, std::vector<Problem>& problems) {
    part.m_cells.clear();
    part.m_malformed.clear();
    part.m_arena.clear();
    part.m_count = 0;
    problems.clear();
    ondemand::document doc;
    if (parser.iterate(padded_string_view(text, length, capacity)).get(doc)) return false;
    ondemand::array list;
    if (doc.get_array().get(list)) return false;
    std::size_t position = 0;
    std::string error;
    for (auto element : list) {
        ++position;
        if (position * fieldCount > part.m_cells.capacity()) {
            part.m_cells.reserve(position * 2 * fieldCount);
            part.m_malformed.reserve(position * 2);
        }
        if (!readElement(element, part, position, text + length, problems, error)) return false;
    }
    if (!doc.current_location().error()) return false;
    part.m_count = position;
    return true;
}

void Reading::appendPart(ProductTable& table, const ProductTable& part) {
    const std::uint64_t base = table.m_arena.size();
    table.m_arena.append(part.m_arena);
    const std::size_t at = table.m_cells.size();
    table.m_cells.insert(table.m_cells.end(), part.m_cells.begin(), part.m_cells.end());
    for (std::size_t i = at; i < table.m_cells.size(); ++i)
        if (table.m_cells[i].type == ProductTable::Type::Text) table.m_cells[i].offset += base;
    table.m_malformed.insert(table.m_malformed.end(), part.m_malformed.begin(), part.m_malformed.end());
}

namespace {

// A piece of the list on its way: its text, and once read, its records counted from 1.
struct Piece {
    enum class State { Waiting, Reading, Read, Failed };
    std::unique_ptr<char[]> text;
    std::size_t length = 0, capacity = 0;
    std::uint64_t bytes = 0;  // of the document it stands for
    ProductTable part;
    std::vector<Problem> problems;
    State state = State::Waiting;
};

// The pieces in document order, read by helper threads and by the caller, which places them in that order: the
// records of one piece never depend on another's, so a few are read at once while the file is read on.
class PieceQueue {
public:
    // The helpers' parsers are made here, on the caller's thread: memory a helper thread allocates stays with the
    // allocator's arena of that thread, and some of it stays resident once the thread has ended.
    explicit PieceQueue(unsigned helpers) {
        for (unsigned i = 0; i < helpers; ++i) {
            auto parser = std::make_unique<ondemand::parser>();
            if (!prepare(*parser)) break;
            try {
                m_helpers.emplace_back([this, p = parser.get()] { help(*p); });
            } catch (const std::system_error&) {  // fewer helpers: the caller reads the rest
                break;
            }
            m_parsers.push_back(std::move(parser));
        }
    }
    ~PieceQueue() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (auto& t : m_helpers) t.join();
    }
    PieceQueue(const PieceQueue&) = delete;
    PieceQueue& operator=(const PieceQueue&) = delete;

    // False when the caller's parser could not be made.
    bool ready() const { return m_ready; }
    std::size_t helpers() const { return m_helpers.size(); }
    std::size_t size() const { return m_pieces.size(); }  // the caller's alone: only it adds and removes

    void push(std::unique_ptr<Piece> piece) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pieces.push_back(std::move(piece));
        }
        m_work.notify_one();
    }

    // The oldest piece once read (read here when no helper has taken one waiting), out of the queue.
    std::unique_ptr<Piece> pop() {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            Piece& front = *m_pieces.front();
            if (front.state == Piece::State::Read || front.state == Piece::State::Failed) {
                auto piece = std::move(m_pieces.front());
                m_pieces.pop_front();
                return piece;
            }
            if (Piece* waiting = firstWaiting()) {
                readHere(*waiting, m_parser, hold);
                continue;
            }
            m_done.wait(hold);
        }
    }

    // The parsers refuse a piece nested one level deeper than the whole document's parser would: the list is the
    // piece's root, one level below the document's.
    static bool prepare(ondemand::parser& parser) { return !parser.allocate(kWindow + 2, DEFAULT_MAX_DEPTH - 1); }

private:
    Piece* firstWaiting() {
        for (auto& p : m_pieces)
            if (p->state == Piece::State::Waiting) return p.get();
        return nullptr;
    }

    void readHere(Piece& piece, ondemand::parser& parser, std::unique_lock<std::mutex>& hold) {
        piece.state = Piece::State::Reading;
        hold.unlock();
        bool read = false;
        try {
            read =
                Reading::readPiece(parser, piece.text.get(), piece.length, piece.capacity, piece.part, piece.problems);
        } catch (const simdjson_error&) {
        } catch (const std::bad_alloc&) {}
        hold.lock();
        piece.state = read ? Piece::State::Read : Piece::State::Failed;
        m_done.notify_all();
    }

    void help(ondemand::parser& parser) {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_work.wait(hold, [this] { return m_stop || firstWaiting(); });
            if (m_stop) return;
            readHere(*firstWaiting(), parser, hold);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work, m_done;
    std::deque<std::unique_ptr<Piece>> m_pieces;
    bool m_stop = false;
    ondemand::parser m_parser;  // the caller's
    bool m_ready = prepare(m_parser);
    std::vector<std::unique_ptr<ondemand::parser>> m_parsers;  // the helpers', which outlive them
    std::vector<std::thread> m_helpers;
};

// How many threads help to read the list of a document of size bytes: none for a small one, where starting them
// would cost more than they save.
unsigned pieceHelpers(std::uint64_t size) {
    if (size < 4 * kWindow) return 0;
    // The cores this program may run on, which a device or a test can pin it to, rather than the machine's.
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return cores >= 3 ? 2 : cores == 2 ? 1 : 0;
}

}  // namespace

std::optional<ProductTable::LoadResult> Reading::parseWindows(Source& src) {
    try {
        while (src.window().size() < kWindow && src.more()) {}
        if (src.failed()) return std::nullopt;
        LoadResult result;
        result.document = nlohmann::ordered_json::object();
        std::string_view w = src.window();
        const std::size_t listAt = findProductsList(w);
        if (listAt == std::string_view::npos) return std::nullopt;
        {
            std::string head(w.substr(0, listAt));
            head += "0}";
            if (!readMembers(head, true, result)) return std::nullopt;
        }
        src.consume(listAt + 1);

        auto table = std::make_shared<ProductTable>();
        table->m_cells.reserve(std::size_t{4096} * fieldCount);
        table->m_malformed.reserve(4096);
        table->m_arena.reserve(src.total() / 6);
        PieceQueue queue(pieceHelpers(src.total()));
        if (!queue.ready()) return std::nullopt;
        // Pieces read ahead: enough for each thread to have one while the caller reads the file.
        const std::size_t ahead = queue.helpers() + 2;
        std::vector<std::unique_ptr<Piece>> spare;
        std::size_t position = 0;
        std::uint64_t placedBytes = listAt + 1;
        auto place = [&](std::unique_ptr<Piece> piece) {
            if (piece->state != Piece::State::Read) return false;
            const ProductTable& part = piece->part;
            placedBytes += piece->bytes;
            // The rest are counted from the bytes the records so far took, with a margin: room reserved and never
            // used is never touched, while a vector moved to a larger one holds both at once.
            const std::size_t placed = position + part.m_count;
            const double perByte = static_cast<double>(placed) / static_cast<double>(placedBytes);
            const double rest = static_cast<double>(src.total() > placedBytes ? src.total() - placedBytes : 0);
            const std::size_t records = placed + static_cast<std::size_t>(perByte * rest * 1.25) + 64;
            if (records * fieldCount > table->m_cells.capacity()) {
                table->m_cells.reserve(records * fieldCount);
                table->m_malformed.reserve(records);
                platform::adviseLargePages(table->m_cells.data() + table->m_cells.size(),
                                           (table->m_cells.capacity() - table->m_cells.size()) * sizeof(Cell));
            }
            appendPart(*table, part);
            for (auto& p : piece->problems)
                result.problems.push_back("product record " + std::to_string(position + p.position) + p.what);
            position = placed;
            spare.push_back(std::move(piece));
            return true;
        };
        bool last = false;
        while (!last) {
            while (src.window().size() < kWindow && src.more()) {}
            if (src.failed()) return std::nullopt;
            w = src.window();
            std::size_t next = 0, cut = std::string_view::npos;
            for (std::size_t limit = kWindow; cut == std::string_view::npos; limit *= 2) {
                cut = findCut(w, limit, next);
                if (limit >= w.size()) break;
            }
            if (cut == std::string_view::npos) {
                if (!src.atEnd()) {
                    if (!src.more()) return std::nullopt;  // a record larger than the window can grow to
                    continue;
                }
                cut = findListEnd(w, next);
                if (cut == std::string_view::npos) return std::nullopt;
                last = true;
            }
            // The records up to the cut, as a list of their own.
            std::unique_ptr<Piece> piece;
            if (spare.empty()) {
                // Room for a window's records, taken here for the reason the parsers are.
                piece = std::make_unique<Piece>();
                piece->part.m_cells.reserve(kPieceRecords * fieldCount);
                piece->part.m_malformed.reserve(kPieceRecords);
                piece->part.m_arena.reserve(kWindow / 2);
            } else {
                piece = std::move(spare.back());
                spare.pop_back();
            }
            const std::size_t length = cut + 1;
            if (piece->capacity < length + 2 + SIMDJSON_PADDING) {
                piece->capacity = std::max(length + 2 + SIMDJSON_PADDING, kWindow + 2 + SIMDJSON_PADDING);
                piece->text.reset(new char[piece->capacity]);
            }
            char* text = piece->text.get();
            text[0] = '[';
            std::memcpy(text + 1, w.data(), length);
            text[length + 1] = ']';
            std::memset(text + length + 2, 0, SIMDJSON_PADDING);
            piece->length = length + 2;
            piece->bytes = next;
            piece->state = Piece::State::Waiting;
            queue.push(std::move(piece));
            if (last) {
                std::string tail = "{\"products\": 0 ";  // the blank keeps a token after the list apart from the 0
                tail.append(w.substr(next));
                if (!readMembers(tail, false, result)) return std::nullopt;
            }
            src.consume(next);
            while (queue.size() >= ahead || (last && queue.size() > 0))
                if (!place(queue.pop())) return std::nullopt;
        }
        table->m_count = position;
        table->bindOwned();
        result.table = std::move(table);
        result.readable = true;
        return result;
    } catch (const simdjson_error&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ProductTable::LoadResult ProductTable::parseStream(const ReadMore& read, std::uint64_t size,
                                                   const std::function<LoadResult()>& whole) {
    {
        StreamSource source(read, size);
        if (auto result = Reading::parseWindows(source)) return std::move(*result);
    }
    return whole();
}

ProductTable::LoadResult ProductTable::parse(std::string_view json) {
    {
        MemorySource source(json);
        if (auto result = Reading::parseWindows(source)) return std::move(*result);
    }
    try {
        padded_string padded(json);
        return Reading::parseDocument(
            padded_string_view(padded.data(), padded.size(), padded.size() + SIMDJSON_PADDING));
    } catch (const std::bad_alloc&) {
        LoadResult result;
        result.error = "out of memory";
        return result;
    }
}

ProductTable::LoadResult ProductTable::parsePadded(std::string_view paddedJson) {
    static_assert(kPadding >= SIMDJSON_PADDING);
    return Reading::parseDocument(
        padded_string_view(paddedJson.data(), paddedJson.size(), paddedJson.size() + kPadding));
}

ProductTable::LoadResult Reading::parseDocument(padded_string_view padded) {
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
                if (!readMember(key, value, result)) return result;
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
            std::vector<Problem> problems;
            auto noteProblems = [&] {
                for (auto& p : problems)
                    result.problems.push_back("product record " + std::to_string(p.position) + p.what);
            };
            for (auto element : list) {
                ++position;
                if (position * fieldCount > table->m_cells.capacity()) {
                    const char* here = nullptr;
                    std::size_t records = position * 2;
                    if (!doc.current_location().get(here) && here > listStart && here <= end) {
                        const double perByte =
                            static_cast<double>(position - 1) / static_cast<double>(here - listStart);
                        records =
                            position + static_cast<std::size_t>(perByte * static_cast<double>(end - here) * 1.05) + 64;
                    }
                    table->m_cells.reserve(records * fieldCount);
                }
                if (!readElement(element, *table, position, end, problems, result.error)) {
                    noteProblems();
                    return result;
                }
            }
            noteProblems();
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
        // Copied out first: the json's constructor takes a reference, and the value is not 8-byte aligned.
        case Type::Int: return std::int64_t{c.i};
        case Type::UInt: return std::uint64_t{c.u};
        case Type::Double: return double{c.d};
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
    auto& members =
        static_cast<nlohmann::ordered_json::object_t::Container&>(r.get_ref<nlohmann::ordered_json::object_t&>());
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
