// The reference data store, its indexes and barcode resolution (part of brLib).

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/data/brLib.h"
#include "modules/data/productSnapshot.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

namespace brLib {

namespace {

// The product list and the indexes of the reference data, for the life of the application; start() and stop()
// replace them as a whole.
struct Tables {
    std::shared_ptr<ProductTable> tPLUs;
    ProductIndex tPLUByBarcode, tPLUByRecord, tPLUByOuter;
    KeyIndex tSupplierByReference, tSupplierByID, tSiteNumberIndex;
};
Tables g_tables;

}  // namespace

void start() { stop(); }
void stop() {
    finishProductsSnapshot();
    Tables gone = std::exchange(g_tables, Tables{});
}

}  // namespace brLib

std::shared_ptr<brLib::ProductTable>& g_tPLUs = brLib::g_tables.tPLUs;
brLib::ProductIndex& g_tPLUByBarcode = brLib::g_tables.tPLUByBarcode;
brLib::ProductIndex& g_tPLUByRecord = brLib::g_tables.tPLUByRecord;
brLib::ProductIndex& g_tPLUByOuter = brLib::g_tables.tPLUByOuter;
brLib::KeyIndex& g_tSupplierByReference = brLib::g_tables.tSupplierByReference;
brLib::KeyIndex& g_tSupplierByID = brLib::g_tables.tSupplierByID;
brLib::KeyIndex& g_tSiteNumberIndex = brLib::g_tables.tSiteNumberIndex;

namespace brLib {

using json = nlohmann::ordered_json;
using lib::print;
using Type = ProductTable::Type;

namespace {

std::uint64_t hashText(std::string_view s) {
    // Eight bytes at a time, each word multiplied in, then mixed: barcodes share long prefixes, so the low bits
    // need the mixing. (A byte at a time, the chain of multiplies cost more than the rest of an insert.) The
    // snapshot holds slots placed by this hash: a change to it is a change of the snapshot's version.
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
    std::uint64_t h = 0x243f6a8885a308d3ull ^ (s.size() * k);
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    if (n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * k;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return h ^ (h >> 29);
}

std::uint64_t hashNumber(double d) {
    if (d == 0) d = 0;  // -0 and 0 are one key
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits ^= 0x5bd1e9955bd1e995ull;
    bits *= 0x9e3779b97f4a7c15ull;
    return bits ^ (bits >> 31);
}

}  // namespace

std::optional<JsonKey> JsonKey::of(const json& v) {
    if (v.is_string()) return JsonKey{true, v.get<std::string>(), 0};
    if (v.is_number()) return JsonKey{false, {}, v.get<double>()};
    return std::nullopt;
}

std::size_t JsonKeyHash::operator()(const JsonKey& k) const {
    return static_cast<std::size_t>(k.isText ? hashText(k.text) : hashNumber(k.number));
}

// ---- ProductIndex

ProductIndex::ProductIndex(std::shared_ptr<const ProductTable> table, ProductTable::Field field, std::size_t expected)
    : m_table(std::move(table)), m_field(field) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    m_slots.assign(cap, Slot{});
    m_slotView = m_slots.data();
    m_slotCount = m_slots.size();
}

ProductIndex::ProductIndex(const ProductIndex& o)
    : m_table(o.m_table),
      m_field(o.m_field),
      m_slots(o.m_slots),
      m_slotView(o.m_mapping ? o.m_slotView : m_slots.data()),
      m_slotCount(o.m_slotCount),
      m_mapping(o.m_mapping),
      m_size(o.m_size) {}

ProductIndex::ProductIndex(ProductIndex&& o) noexcept
    : m_table(std::move(o.m_table)),
      m_field(o.m_field),
      m_slots(std::move(o.m_slots)),
      m_slotView(o.m_slotView),
      m_slotCount(o.m_slotCount),
      m_mapping(std::move(o.m_mapping)),
      m_size(o.m_size) {
    o.m_slots.clear();
    o.m_slotView = nullptr;
    o.m_slotCount = 0;
    o.m_size = 0;
}

ProductIndex& ProductIndex::operator=(const ProductIndex& o) {
    if (this != &o) *this = ProductIndex(o);
    return *this;
}

ProductIndex& ProductIndex::operator=(ProductIndex&& o) noexcept {
    if (this == &o) return *this;
    m_table = std::move(o.m_table);
    m_field = o.m_field;
    m_slots = std::move(o.m_slots);
    m_slotView = o.m_slotView;
    m_slotCount = o.m_slotCount;
    m_mapping = std::move(o.m_mapping);
    m_size = o.m_size;
    o.m_slots.clear();
    o.m_slotView = nullptr;
    o.m_slotCount = 0;
    o.m_size = 0;
    return *this;
}

void ProductIndex::makeOwned() {
    if (!m_mapping) return;
    m_slots.assign(m_slotView, m_slotView + m_slotCount);
    m_mapping.reset();
    m_slotView = m_slots.data();
}

void ProductIndex::shareStorage() {
    if (m_mapping || m_slots.empty()) return;
    auto kept = std::make_shared<const std::vector<Slot>>(std::move(m_slots));
    m_slots.clear();
    m_slotView = kept->data();
    m_mapping = std::move(kept);
}

void ProductIndex::grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.size() * 2, Slot{});
    m_slotView = m_slots.data();
    m_slotCount = m_slots.size();
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& s : old) {
        if (!s.position) continue;
        std::size_t i = s.hash & mask;
        while (m_slots[i].position) i = (i + 1) & mask;
        m_slots[i] = s;
    }
}

bool ProductIndex::keyOf(std::size_t position, bool& isText, std::string_view& text, double& number,
                         std::uint32_t& h) const {
    const auto& c = m_table->cell(position, m_field);
    isText = c.type == Type::Text;
    if (!isText && !c.isNumber()) return false;
    text = isText ? m_table->text(c) : std::string_view();
    number = isText ? 0 : c.number();
    h = static_cast<std::uint32_t>(isText ? hashText(text) : hashNumber(number));
    return true;
}

void ProductIndex::place(std::size_t position, bool isText, std::string_view text, double number, std::uint32_t h) {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (!s.position) {
            s = {static_cast<std::uint32_t>(position), h};
            ++m_size;
            return;
        }
        if (s.hash != h) continue;
        const auto& other = m_table->cell(s.position, m_field);
        const bool same = isText ? (other.type == Type::Text && m_table->text(other) == text)
                                 : (other.isNumber() && other.number() == number);
        if (same) {
            s.position = static_cast<std::uint32_t>(position);  // the later record wins
            return;
        }
    }
}

void ProductIndex::insert(std::size_t position) {
    if (!m_table) return;
    makeOwned();
    if ((m_size + 1) * 2 > m_slotCount) grow();
    bool isText;
    std::string_view text;
    double number;
    std::uint32_t h;
    if (keyOf(position, isText, text, number, h)) place(position, isText, text, number, h);
}

void ProductIndex::insertAll(const std::vector<std::uint32_t>& positions) {
    if (!m_table) return;
    makeOwned();
    struct Key {
        std::string_view text;
        double number = 0;
        std::uint32_t h = 0;
        bool isText = false, valid = false;
    };
    // A ring of the next keys, each hashed and its first slot fetched a few inserts before it is entered.
    constexpr std::size_t kAhead = 16;
    Key ahead[kAhead];
    const std::size_t n = positions.size();
    auto prepare = [&](std::size_t k) {
        Key& key = ahead[k % kAhead];
        key.valid = keyOf(positions[k], key.isText, key.text, key.number, key.h);
        if (key.valid) __builtin_prefetch(&m_slots[key.h & (m_slots.size() - 1)], 1);
    };
    for (std::size_t k = 0; k < std::min(n, kAhead); ++k) prepare(k);
    for (std::size_t k = 0; k < n; ++k) {
        // Grown where one insert after another would grow, so that the slots come out the same.
        if ((m_size + 1) * 2 > m_slotCount) grow();
        const Key key = ahead[k % kAhead];
        if (k + kAhead < n) prepare(k + kAhead);
        if (key.valid) place(positions[k], key.isText, key.text, key.number, key.h);
    }
}

std::optional<std::size_t> ProductIndex::lookup(bool isText, std::string_view text, double number) const {
    if (!m_table || m_slotCount == 0) return std::nullopt;
    const auto h = static_cast<std::uint32_t>(isText ? hashText(text) : hashNumber(number));
    const std::size_t mask = m_slotCount - 1;
    // At most one probe per slot, and no position beyond the table: a mapped snapshot's slots are read as they lie.
    std::size_t i = h & mask;
    for (std::size_t probes = 0; probes < m_slotCount; ++probes, i = (i + 1) & mask) {
        const Slot& s = m_slotView[i];
        if (!s.position) return std::nullopt;
        if (s.hash != h || s.position > m_table->size()) continue;
        const auto& c = m_table->cell(s.position, m_field);
        if (isText ? (c.type == Type::Text && m_table->text(c) == text) : (c.isNumber() && c.number() == number))
            return s.position;
    }
    return std::nullopt;
}

std::optional<std::size_t> ProductIndex::findText(std::string_view key) const { return lookup(true, key, 0); }

std::optional<std::size_t> ProductIndex::find(const json& key) const {
    if (key.is_string()) return lookup(true, key.get_ref<const std::string&>(), 0);
    if (key.is_number()) return lookup(false, {}, key.get<double>());
    return std::nullopt;
}

// ---- Indexing

namespace {

// From this many products on, the three indexes are built on threads of their own.
constexpr std::size_t kIndexOnThreads = 8192;

}  // namespace

ProductIndexes reIndexPLUs() {
    lib::enterFunction("reIndexPLUs", "BRLIB");
    ProductIndexes out;
    std::size_t count = 0;
    if (auto table = g_tPLUs) {
        print("PLUs exist");
        const std::size_t n = table->size();
        // First what each record enters and what is logged of it, in record order (a numeric barcode is made its
        // text here, the one change to the table); then the indexes are built, each entering its records in that
        // order, while the lines are printed.
        enum class Note : std::uint8_t { Malformed, Incomplete, NumericBarcode, NoBarcode, Outer };
        struct Line {
            std::uint32_t position;
            Note note;
            std::string text;
        };
        std::vector<Line> lines;
        std::vector<std::uint32_t> barcodes, records, outers;
        barcodes.reserve(n);
        records.reserve(n);
        for (std::size_t pos = 1; pos <= n; ++pos) {
            const auto at = static_cast<std::uint32_t>(pos);
            if (table->malformed(pos)) {
                lines.push_back({at, Note::Malformed, {}});
                continue;
            }
            const auto& pluCell = table->cell(pos, ProductTable::plu);
            const auto& code = table->cell(pos, ProductTable::randomcode);
            if (pluCell.type == Type::Absent || code.type == Type::Absent) {
                lines.push_back({at, Note::Incomplete, {}});
                continue;
            }
            if (code.isNumber()) {
                std::string text = code.type == Type::Int    ? std::to_string(code.i)
                                   : code.type == Type::UInt ? std::to_string(code.u)
                                                             : platform::formatNumber(code.d);
                table->setText(pos, ProductTable::randomcode, text);
                lines.push_back({at, Note::NumericBarcode, std::move(text)});
            }
            const auto& barcode = table->cell(pos, ProductTable::randomcode);
            if (barcode.type == Type::Text && barcode.length > 0) {
                barcodes.push_back(at);
                ++count;
            } else if (barcode.type != Type::Text) {
                lines.push_back({at, Note::NoBarcode, {}});
            }
            const auto& outer = table->cell(pos, ProductTable::outercode);
            if (outer.type != Type::Absent && !(outer.type == Type::Text && outer.length == 0) &&
                outer.type != Type::Null) {
                lines.push_back({at, Note::Outer, {}});
                outers.push_back(at);
            }
            records.push_back(at);
        }
        const std::shared_ptr<const ProductTable> reading = table;
        std::exception_ptr failed[3];
        std::thread builders[3];
        auto build = [&](int k, ProductIndex& index, ProductTable::Field field, std::size_t expected,
                         const std::vector<std::uint32_t>& positions) {
            auto work = [&, k, field, expected] {
                try {
                    index = ProductIndex(reading, field, expected);
                    index.insertAll(positions);
                } catch (...) {
                    failed[k] = std::current_exception();
                }
            };
            if (n >= kIndexOnThreads) {
                try {
                    builders[k] = std::thread(work);
                    return;
                } catch (const std::system_error&) {  // no thread to be had: built here, after the lines
                }
            }
            work();
        };
        // Built at once on threads of their own for a large table (each only reads the table and writes its own
        // slots), here for a small one.
        build(0, out.byBarcode, ProductTable::randomcode, n, barcodes);
        build(1, out.byOuter, ProductTable::outercode, n / 3 + 1, outers);
        build(2, out.byRecord, ProductTable::plu, n, records);
        std::exception_ptr printing;
        try {
            // One line per product with an outer code: made once, printed as often.
            const std::vector<platform::PrintArg> outerLine{std::string("adding to outer index")};
            for (const Line& line : lines) {
                auto pos = [&line] { return std::to_string(line.position); };
                switch (line.note) {
                    case Note::Malformed: print("product record " + pos() + " is malformed and left out"); break;
                    case Note::Incomplete:
                        print(static_cast<std::size_t>(line.position));
                        lib::print_r(reading->record(line.position));
                        break;
                    case Note::NumericBarcode:
                        print("WARNING: randomcode of product " + pos() + " is a number; indexed as " + line.text);
                        break;
                    case Note::NoBarcode:
                        print("WARNING: randomcode of product " + pos() + " is neither text nor a number");
                        break;
                    case Note::Outer: platform::printValues(outerLine); break;
                }
            }
        } catch (...) {
            printing = std::current_exception();
        }
        for (auto& builder : builders)
            if (builder.joinable()) builder.join();
        for (const auto& e : {printing, failed[0], failed[1], failed[2]})
            if (e) std::rethrow_exception(e);
    }
    print("added " + std::to_string(count) + " PLUs");
    lib::exitFunction("reIndexPLUs", "BRLIB");
    out.barcodes = count;
    return out;
}

const json* referenceList(int kind, const char* key) {
    const auto& doc = referenceData::record.data[kind];
    if (!doc || !doc->is_object()) return nullptr;
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_array()) return nullptr;
    return &*it;
}

SupplierIndexes reIndexSuppliers() {
    SupplierIndexes out;
    int count = 0;
    if (const json* list = referenceList(Enums::GetData::Suppliers, "supplierList")) {
        print("Suppliers exist");
        int pos = 0;
        for (const auto& rec : *list) {
            ++pos;
            if (!rec.is_object()) continue;
            if (auto it = rec.find("ref");
                it != rec.end() && !(it->is_string() && it->get_ref<const std::string&>().empty())) {
                if (auto key = JsonKey::of(*it)) {
                    out.byReference[*key] = pos;
                    ++count;
                }
            }
            if (auto it = rec.find("id"); it != rec.end())
                if (auto key = JsonKey::of(*it)) out.byID[*key] = pos;
        }
    }
    print("added " + std::to_string(count) + " Suppliers");
    return out;
}

std::optional<double> siteNumber(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string() && lib::isNumeric(value.get_ref<const std::string&>()))
        return lib::toNumber(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> siteNumberOf(const json& site) {
    if (!site.is_object() || !site.contains("site_number")) return std::nullopt;
    return siteNumber(site["site_number"]);
}

KeyIndex reIndexSites() {
    KeyIndex out;
    int count = 0;
    if (const json* list = referenceList(Enums::GetData::Sites, "sites")) {
        int pos = 0;
        for (const auto& rec : *list) {
            ++pos;
            if (const auto number = siteNumberOf(rec)) {
                out[JsonKey{false, {}, *number}] = pos;
                ++count;
            }
        }
    }
    print("added " + std::to_string(count) + " sites");
    return out;
}

void reIndexAll() {
    auto plus = reIndexPLUs();
    g_tPLUByBarcode = std::move(plus.byBarcode);
    g_tPLUByRecord = std::move(plus.byRecord);
    g_tPLUByOuter = std::move(plus.byOuter);
    auto suppliers = reIndexSuppliers();
    g_tSupplierByReference = std::move(suppliers.byReference);
    g_tSupplierByID = std::move(suppliers.byID);
    g_tSiteNumberIndex = reIndexSites();
}

// ---- Loading

bool loadProducts(ProductTable::LoadResult result, const std::string& source) {
    for (const auto& p : result.problems) print(source + ": " + p);
    if (!result.readable) {
        print(source + " is not a readable products document: " + result.error);
        return false;
    }
    referenceData::record.data[Enums::GetData::PLUs] = std::move(result.document);
    g_tPLUs = std::move(result.table);
    if (!g_tPLUs) print(source + " holds no products list");
    return true;
}

bool loadProducts(std::string_view text, const std::string& source) {
    return loadProducts(ProductTable::parse(text), source);
}

bool loadProductsFile(const platform::Documents& docs, const std::string& name) {
    std::string error;
    auto stream = docs.openRead(name, &error, platform::kMaxProductsBytes);
    if (!stream) {
        print("cannot read " + name + ": " + error);
        return false;
    }
    std::string readError;
    bool unreadable = false;
    // Read whole only when the piecewise reading cannot follow the document (or the file cannot be read on).
    auto result = ProductTable::parseStream(
        [&](char* out, std::size_t n) { return stream->read(out, n); }, stream->size(),
        [&]() -> ProductTable::LoadResult {
            auto text = docs.readPadded(name, ProductTable::kPadding, &readError, platform::kMaxProductsBytes);
            if (!text) {
                unreadable = true;
                return {};
            }
            return ProductTable::parsePadded(text->view());
        });
    if (unreadable) {
        print("cannot read " + name + ": " + readError);
        return false;
    }
    return loadProducts(std::move(result), name);
}

bool loadProductsPadded(const platform::PaddedText& text, const std::string& source) {
    auto result = ProductTable::parsePadded(text.view());
    return loadProducts(std::move(result), source);
}

namespace {

// What one snapshot write needs, taken on the event thread: the table (kept alive, and no longer changed once its
// indexes are built), copies of the three indexes and of the document's other members, and the products file's
// stamp as it was when the table was loaded.
struct SnapshotJob {
    const platform::Documents* docs = nullptr;
    platform::FileStamp stamp;
    std::shared_ptr<const ProductTable> table;
    ProductIndex byBarcode, byRecord, byOuter;
    json document;
    std::size_t barcodes = 0;
};

// The snapshot is written on a thread of its own, so that neither a download nor a first start freezes the screen
// for the tens of milliseconds 38 MB take. One write at a time: a request made while one is written replaces any
// still waiting, and the newest table is written next. Its log lines are printed on the event thread.
struct SnapshotWriter {
    std::mutex lock;
    std::optional<SnapshotJob> waiting;
    bool running = false;
    std::thread thread;
    std::vector<std::string> lines;
    platform::EventLoop* loop = nullptr;
    // A program that ends without stopping the modules still waits for the write: a thread left joinable would
    // end it abruptly.
    ~SnapshotWriter() {
        if (thread.joinable()) thread.join();
    }
};
SnapshotWriter g_snapshotWriter;

void printSnapshotLines() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
        lines.swap(g_snapshotWriter.lines);
    }
    for (const auto& line : lines) print(line);
}

std::string writeSnapshotJob(const SnapshotJob& job) {
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    bool written = false;
    try {
        written = writeProductSnapshot(*job.docs, job.stamp, kProductsSnapshotName, job.table, job.byBarcode,
                                       job.byRecord, job.byOuter, job.document, job.barcodes, &error);
    } catch (const std::exception& e) {  // no memory for the document's text, say: the JSON is read next time
        error = e.what();
    }
    if (!written) return "cannot write " + kProductsSnapshotName + ": " + error;
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return kProductsSnapshotName + " written: " + std::to_string(job.table ? job.table->size() : 0) + " products in " +
           platform::formatNumber(std::round(ms * 10) / 10) + " ms";
}

void snapshotThread() {
    for (;;) {
        SnapshotJob job;
        platform::EventLoop* loop = nullptr;
        {
            std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
            if (!g_snapshotWriter.waiting) {
                g_snapshotWriter.running = false;
                return;
            }
            job = std::move(*g_snapshotWriter.waiting);
            g_snapshotWriter.waiting.reset();
            loop = g_snapshotWriter.loop;
        }
        std::string line = writeSnapshotJob(job);
        {
            std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
            g_snapshotWriter.lines.push_back(std::move(line));
            // finishProductsSnapshot() clears the loop before it waits: nothing is posted to a loop that is going.
            loop = g_snapshotWriter.loop;
            if (loop) loop->postFromThread(printSnapshotLines);
        }
    }
}

void startSnapshotJob(SnapshotJob job) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
        g_snapshotWriter.waiting = std::move(job);
        g_snapshotWriter.loop = platform::services().loop;
        if (g_snapshotWriter.running) return;
        previous = std::move(g_snapshotWriter.thread);
        g_snapshotWriter.running = true;
    }
    if (previous.joinable()) previous.join();  // it has ended: it cleared running under the lock
    std::thread next(snapshotThread);
    std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
    g_snapshotWriter.thread = std::move(next);
}

}  // namespace

void saveProductsSnapshot(std::size_t barcodes, const std::optional<platform::FileStamp>& readFrom) {
    auto* docs = platform::services().documents;
    const std::string& productsFile = referenceData::record.dataFileName[Enums::GetData::PLUs];
    const auto& document = referenceData::record.data[Enums::GetData::PLUs];
    if (!docs || !document || !docs->exists(productsFile)) return;
    // The stamp is of the file the table was just loaded from; a newer file will not match the snapshot.
    auto stamp = docs->stamp(productsFile);
    if (!stamp) {
        print("cannot write " + kProductsSnapshotName + ": " + productsFile + " cannot be read");
        return;
    }
    if (readFrom && *readFrom != *stamp) {
        print("cannot write " + kProductsSnapshotName + ": " + productsFile +
              " changed while it was read; the next start reads it again");
        return;
    }
    for (ProductIndex* index : {&g_tPLUByBarcode, &g_tPLUByRecord, &g_tPLUByOuter}) index->shareStorage();
    SnapshotJob job;
    try {
        job = SnapshotJob{docs, *stamp, g_tPLUs, g_tPLUByBarcode, g_tPLUByRecord, g_tPLUByOuter, *document, barcodes};
    } catch (const std::exception& e) {
        print("cannot write " + kProductsSnapshotName + ": " + e.what());
        return;
    }
    auto* loop = platform::services().loop;
    if (!loop) {
        print(writeSnapshotJob(job));
        return;
    }
    // Started once the work at hand is over: after a first start, once the main menu shows.
    loop->post([job = std::make_shared<SnapshotJob>(std::move(job))]() mutable { startSnapshotJob(std::move(*job)); });
}

void waitForProductsSnapshot() {
    for (;;) {
        std::thread running;
        {
            std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
            running = std::move(g_snapshotWriter.thread);
            if (!running.joinable()) break;
        }
        running.join();
    }
    printSnapshotLines();
}

void finishProductsSnapshot() {
    {
        std::lock_guard<std::mutex> hold(g_snapshotWriter.lock);
        g_snapshotWriter.waiting.reset();
        g_snapshotWriter.loop = nullptr;
    }
    // A write under way is finished (it takes tens of milliseconds); it is whole or, renamed into place only once
    // written, not there at all.
    waitForProductsSnapshot();
}

namespace {

// The products from the snapshot, when it matches the products file; false (logged) when the file is to be read.
bool loadProductsSnapshot(const platform::Documents& docs, const std::string& productsFile) {
    std::string why;
    auto snap = readProductSnapshot(docs, productsFile, kProductsSnapshotName, &why);
    if (!snap) {
        print(why + "; the products are read from " + productsFile);
        return false;
    }
    referenceData::record.data[Enums::GetData::PLUs] = std::move(snap->document);
    g_tPLUs = std::move(snap->table);
    g_tPLUByBarcode = std::move(snap->indexes.byBarcode);
    g_tPLUByRecord = std::move(snap->indexes.byRecord);
    g_tPLUByOuter = std::move(snap->indexes.byOuter);
    print(std::to_string(g_tPLUs ? g_tPLUs->size() : 0) + " products and " + std::to_string(snap->barcodes) +
          " barcodes from " + kProductsSnapshotName);
    if (!g_tPLUs) print(productsFile + " holds no products list");
    return true;
}

}  // namespace

void loadReferenceData() {
    using namespace Enums;
    auto* docs = platform::services().documents;
    g_tPLUs.reset();
    referenceData::record.data[GetData::PLUs].reset();
    const std::string& productsFile = referenceData::record.dataFileName[GetData::PLUs];
    const bool haveFile = docs && docs->exists(productsFile);
    if (!haveFile || !loadProductsSnapshot(*docs, productsFile)) {
        bool loaded = false;
        std::optional<platform::FileStamp> readFrom;
        if (haveFile) {
            readFrom = docs->stamp(productsFile);
            loaded = loadProductsFile(*docs, productsFile);
        } else {
            print(productsFile + (docs && docs->present(productsFile) ? " is not a regular file" : " does not exist"));
        }
        auto plus = reIndexPLUs();
        g_tPLUByBarcode = std::move(plus.byBarcode);
        g_tPLUByRecord = std::move(plus.byRecord);
        g_tPLUByOuter = std::move(plus.byOuter);
        if (loaded && readFrom) saveProductsSnapshot(plus.barcodes, readFrom);
    }
    for (int kind : {GetData::NonPLU, GetData::CaseSizes, GetData::Orders, GetData::Suppliers, GetData::Sites}) {
        auto doc = LoadSave::loadTable(referenceData::record.dataFileName[kind]);
        if (doc && !doc->is_object()) {
            print(referenceData::record.dataFileName[kind] + " is not a record; it is left out");
            doc.reset();
        }
        referenceData::record.data[kind] = std::move(doc);
    }
    referenceData::record.data[GetData::FindStock].reset();
    auto suppliers = reIndexSuppliers();
    g_tSupplierByReference = std::move(suppliers.byReference);
    g_tSupplierByID = std::move(suppliers.byID);
    g_tSiteNumberIndex = reIndexSites();
}

const json* findSupplier(const json& ref) {
    const json* list = referenceList(Enums::GetData::Suppliers, "supplierList");
    const auto key = JsonKey::of(ref);
    if (!list || !key) return nullptr;
    const auto it = g_tSupplierByReference.find(*key);
    if (it == g_tSupplierByReference.end() || it->second < 1 || static_cast<std::size_t>(it->second) > list->size())
        return nullptr;
    const json& supplier = (*list)[static_cast<std::size_t>(it->second) - 1];
    return supplier.is_object() ? &supplier : nullptr;
}

std::optional<json> supplierIDFor(const json& ref) {
    const json* supplier = findSupplier(ref);
    if (!supplier) {
        print("warning: Selected supplier does not exist!");
        return std::nullopt;
    }
    const auto id = supplier->find("id");
    if (id == supplier->end() || !id->is_number()) {
        print("warning: the selected supplier's id is not a number; supplierID is 0");
        return 0;
    }
    return *id;
}

// ---- Barcode resolution

std::optional<FindResult> findPLU(const std::optional<std::string>& codeIn) {
    print("finding PLU for " + (codeIn ? *codeIn : std::string("no code")));
    const auto table = g_tPLUs;
    if (!table) {
        print("WARNING: attempted to find a PLU when none exist");
        return std::nullopt;
    }
    std::string code = codeIn.value_or("");
    const json& opts = settings::record.configOptions;
    auto flag = [&](const char* key) { return opts.contains(key) && opts[key].is_boolean() && opts[key].get<bool>(); };
    auto valid = [&](std::optional<std::size_t> pos) -> std::optional<std::size_t> {
        if (pos && *pos >= 1 && *pos <= table->size()) return pos;
        return std::nullopt;
    };

    FindResult result;
    std::optional<std::size_t> found;
    if (!lib::isNumeric(code)) {
        print("plu code is alpha");
        if (flag("alphaCodes")) found = valid(g_tPLUByBarcode.findText(code));
    } else {
        if (lib::CheckCheckDigitEAN(code)) {
            print("valid check digit");
            if (code.size() == 12 && flag("convertUPC")) {
                print("converting upc");
                code = "0" + code;
            }
            found = valid(g_tPLUByBarcode.findText(code));
            if (!found) {
                print("PLU not found for " + code);
                const json* formats = referenceList(Enums::GetData::NonPLU, "nonPLU");
                if (code.size() == 13 && formats) {
                    for (const auto& f : *formats) {
                        if (!f.is_object() || !f.contains("format") || !f["format"].is_string()) continue;
                        const std::string& format = f["format"].get_ref<const std::string&>();
                        print("comparing against " + format);
                        std::string lookup, valueText;
                        for (std::size_t i = 0; i < format.size(); ++i) {
                            const char fc = format[i];
                            const bool have = i < code.size();
                            if (fc == 'D') {
                                lookup += '0';
                            } else if (fc == 'P') {
                                lookup += '0';
                                if (have) valueText += code[i];
                            } else if (have) {
                                lookup += code[i];
                            }
                        }
                        print(lookup);
                        if (auto pos = valid(g_tPLUByBarcode.findText(lookup))) {
                            found = pos;
                            const double flagValue =
                                f.contains("flag") && f["flag"].is_number() ? f["flag"].get<double>() : 0;
                            // The weight flag is the lowest bit of the whole number; a flag beyond any integer
                            // type (a damaged formats file) is read the same way, never cast.
                            const bool weight = std::isfinite(flagValue) && std::fmod(std::floor(flagValue), 2.0) != 0;
                            result.embeddedType = weight ? "weight" : "price";
                            double value = lib::isNumeric(valueText) ? lib::toNumber(valueText) : 0;
                            // Past a few hundred places every value is zero; a huge "dp" from a damaged
                            // formats file must not keep the scan waiting for ever.
                            if (f.contains("dp") && f["dp"].is_number()) {
                                const double dp = std::min(f["dp"].get<double>(), 400.0);
                                for (double k = 1; k <= dp; ++k) value /= 10;
                            }
                            result.embeddedValue = value;
                            break;
                        }
                    }
                }
                if (!found) {
                    print("checking for EAN13/ITF14 outer");
                    found = valid(g_tPLUByOuter.findText(code));
                    result.embeddedType = "cases";
                    result.embeddedValue = 1;
                }
            }
        } else if (flag("allowInvalidCheckDigit")) {
            print("checking for random random code/bin number etc");
            found = valid(g_tPLUByBarcode.findText(code));
        }
    }
    if (!found) {
        result.embeddedType = "none";
        result.embeddedValue = 0;
        if (lib::isNumeric(code) && flag("searchRecord")) {
            found = valid(g_tPLUByRecord.findText(code));
            // The back office sends plu as a number as often as as text, while a typed code is always text: a
            // code not found as text is tried as the number it reads as.
            if (!found) found = valid(g_tPLUByRecord.find(json(lib::toNumber(code))));
        }
    }
    if (found) result.thisPLU = table->record(*found);
    return result;
}

}  // namespace brLib
