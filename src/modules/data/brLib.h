#pragma once
// The app's own helpers: the reference data store and its indexes, barcode resolution, and the standard button.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/data/productTable.h"
#include "platform/os/Documents.h"
#include "platform/ui/widgets/Button.h"

namespace brLib {

// A key of an index as the reference data holds it: keys compare by JSON type and value, so the number 12 and the
// text "12" are different keys.
struct JsonKey {
    bool isText = true;
    std::string text;
    double number = 0;
    bool operator==(const JsonKey& o) const {
        return isText == o.isText && (isText ? text == o.text : number == o.number);
    }
    static std::optional<JsonKey> of(const nlohmann::ordered_json& v);
    static JsonKey ofText(std::string t) { return JsonKey{true, std::move(t), 0}; }
};

struct JsonKeyHash {
    std::size_t operator()(const JsonKey& k) const;
};

// A map from a key to a position in a list, counting from 1.
using KeyIndex = std::unordered_map<JsonKey, int, JsonKeyHash>;

// An index over one field of the product table: open addressing over the table's own cells, so it holds no copy
// of the keys. Valid for the table it was built from.
class ProductIndex {
public:
    ProductIndex() = default;
    ProductIndex(std::shared_ptr<const ProductTable> table, ProductTable::Field field, std::size_t expected);
    ProductIndex(const ProductIndex& o);
    ProductIndex(ProductIndex&& o) noexcept;
    ProductIndex& operator=(const ProductIndex& o);
    ProductIndex& operator=(ProductIndex&& o) noexcept;
    // Enters position under the record's key; a later record with the same key wins.
    void insert(std::size_t position);
    // The same for each of positions in turn, with the same slots as one insert after another: the slots of the
    // next few keys are fetched from memory while the current one is entered, since nearly every insert lands on
    // a slot not in the cache.
    void insertAll(const std::vector<std::uint32_t>& positions);
    std::optional<std::size_t> findText(std::string_view key) const;
    std::optional<std::size_t> find(const nlohmann::ordered_json& key) const;
    std::size_t size() const { return m_size; }
    std::size_t memoryBytes() const { return m_slotCount * sizeof(Slot); }
    // Moves the slots into storage that copies share, as a mapped index's are (a change copies them out first): a
    // copy handed to the snapshot's thread then costs no memory.
    void shareStorage();

private:
    friend struct SnapshotAccess;
    struct Slot {
        std::uint32_t position = 0;  // 0: empty
        std::uint32_t hash = 0;
    };
    std::optional<std::size_t> lookup(bool isText, std::string_view text, double number) const;
    // A record's key and its hash; false when the field is neither text nor a number (never entered).
    bool keyOf(std::size_t position, bool& isText, std::string_view& text, double& number, std::uint32_t& h) const;
    void place(std::size_t position, bool isText, std::string_view text, double number, std::uint32_t h);
    void grow();
    // An index read from a snapshot looks at the mapped file's slots; before a change they are copied out.
    void makeOwned();

    std::shared_ptr<const ProductTable> m_table;
    ProductTable::Field m_field = ProductTable::randomcode;
    std::vector<Slot> m_slots;
    const Slot* m_slotView = nullptr;  // m_slots' or the mapping's
    std::size_t m_slotCount = 0;
    std::shared_ptr<const void> m_mapping;
    std::size_t m_size = 0;
};

struct ProductIndexes {
    ProductIndex byBarcode, byRecord, byOuter;
    std::size_t barcodes = 0;  // products entered under a barcode ("added N PLUs")
};

struct SupplierIndexes {
    KeyIndex byReference, byID;
};

// The list of a kind's document (kind an Enums::GetData value, key its list key); nothing when the document or its
// list is not loaded.
const nlohmann::ordered_json* referenceList(int kind, const char* key);

// The supplier record whose ref is the given value, through g_tSupplierByReference; null when no supplier list is
// loaded or none has that ref.
const nlohmann::ordered_json* findSupplier(const nlohmann::ordered_json& ref);

// The supplierID a job takes for the supplier chosen by ref: the record's id when it is a number, 0 when its id is no
// number (logged: a job file's supplierID is always a number). Nothing, logging "warning: Selected supplier does not
// exist!", when no supplier has that ref; the job's supplierID then stays as it is.
std::optional<nlohmann::ordered_json> supplierIDFor(const nlohmann::ordered_json& ref);

// Builds the barcode, record and outer-code indexes from the product list (making a numeric randomcode its
// decimal text on the way), with their log lines.
ProductIndexes reIndexPLUs();
SupplierIndexes reIndexSuppliers();
KeyIndex reIndexSites();
// A site as a number, from a number or its text (the setting holds "1" in a fresh documents folder); nothing when
// it reads as none.
std::optional<double> siteNumber(const nlohmann::ordered_json& value);
// A site record's site_number as a number (numeric text converted); nothing when it has none that reads as one.
std::optional<double> siteNumberOf(const nlohmann::ordered_json& site);

// Loads the reference files at start-up: the products file and its three indexes, then NonPLU, CaseSizes, Orders,
// Suppliers and Sites (FindStock is never read back) and the supplier and site indexes. A missing or unreadable
// file leaves its kind absent, and the log says why.
void loadReferenceData();
// Loads the products document from text into the store; false (logged) when it cannot be read.
bool loadProducts(std::string_view text, const std::string& source);
// The same from a document already parsed (a download's answer, parsed once for its status and its table).
bool loadProducts(ProductTable::LoadResult result, const std::string& source);
// The same from a document read with its padding (Documents::readPadded with ProductTable::kPadding): parsed where
// it lies, without a copy.
bool loadProductsPadded(const platform::PaddedText& text, const std::string& source);
// The products file of the documents folder, read a piece at a time (whole only for a layout the pieces cannot
// follow); false (logged) when it cannot be read or is no products document.
bool loadProductsFile(const platform::Documents& docs, const std::string& name);
// Builds all six indexes into the globals.
void reIndexAll();
// Writes PLUs.snapshot of the product table and indexes in use, for the products file as it is now (after a
// download and after the products file was read); the log says what it cost, or why it could not be written. With
// an event loop the write starts once the loop's work at hand is over and runs on a thread of its own (the stamp
// and the copies of the indexes are taken now); a request while one is written supersedes any still waiting.
// readFrom, when given, is the products file's stamp from before the table was read from it: a file that changed
// since (while it was read) gets no snapshot, which would otherwise pair the old products with the new file.
void saveProductsSnapshot(std::size_t barcodes, const std::optional<platform::FileStamp>& readFrom = std::nullopt);
// Waits for the snapshot writes requested so far, then prints their log lines (on the event thread).
void waitForProductsSnapshot();
// At the end: drops a write not yet begun and finishes the one under way.
void finishProductsSnapshot();

// The outcome of resolving a code.
struct FindResult {
    std::optional<nlohmann::ordered_json> thisPLU;  // a copy the caller owns; absent when nothing was found
    std::string embeddedType = "none";              // "none", "weight", "price" or "cases"
    double embeddedValue = 0;
};

// Resolves a scanned, typed or network code to a product. Nothing when no product list is loaded.
std::optional<FindResult> findPLU(const std::optional<std::string>& code);

// The standard button: full width, 35 high, the orange gradient, rounded corners, a bold 20-unit label, at the
// top-left of the visible area.
platform::widgets::ButtonOptions getDefaultButtonOptions();

// Adds an icon at the left end of button: a square 0.75 x the button's height, centred half the height in from
// the left edge and half the height down, at 60 % opacity. It moves and goes with the button.
void addIconToButton(const std::string& imageFile, platform::widgets::Button& button);

// Where the app's images are: images/ beside the program, else the source tree's.
std::string imagePath(const std::string& relative);

}  // namespace brLib

// The product list and its indexes. Null when no products document (or no list) is loaded. They belong to the
// application's module lifetime: brLib::start() and brLib::stop() leave them empty.
extern std::shared_ptr<brLib::ProductTable>& g_tPLUs;
extern brLib::ProductIndex& g_tPLUByBarcode;
extern brLib::ProductIndex& g_tPLUByRecord;
extern brLib::ProductIndex& g_tPLUByOuter;
extern brLib::KeyIndex& g_tSupplierByReference;
extern brLib::KeyIndex& g_tSupplierByID;
extern brLib::KeyIndex& g_tSiteNumberIndex;

namespace brLib {
void start();
void stop();
}  // namespace brLib
