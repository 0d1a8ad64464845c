/*
 * Saves a loaded product table, its three indexes and the rest of the document as one flat file,
 * and turns such a file back into views over mapped memory. Writing gathers the storage as byte
 * ranges padded to eight bytes, fills a header with the products file's stamp, the section sizes
 * and two checksums, and hands header and ranges over as pieces. Reading checks the header alone
 * first, then maps the file, cuts the payload into the same ranges and compares their checksum
 * before parsing or using them. The two sides share no list of sections, so the writer's add calls
 * and the reader's take calls must be kept in the same order by hand.
 */
#include "modules/data/productSnapshot.h"

#include <cstring>

namespace brLib {

using json = nlohmann::ordered_json;

// The one place that sees the table's and the indexes' storage.
struct SnapshotAccess {
    using Slot = ProductIndex::Slot;
    // These read the view pointers, not the owning vectors, so the writer handles a table that
    // owns its cells and one that is itself mapped in the same way.
    static const ProductTable::Cell* cells(const ProductTable& t) { return t.m_cellView; }
    static const std::uint8_t* malformed(const ProductTable& t) { return t.m_malformedView; }
    static std::string_view arena(const ProductTable& t) { return {t.m_arenaView, t.m_arenaSize}; }
    static const Slot* slots(const ProductIndex& i) { return i.m_slotView; }
    static std::size_t slotCount(const ProductIndex& i) { return i.m_slotCount; }
    static const ProductTable* table(const ProductIndex& i) { return i.m_table.get(); }

    // The table made here has views only and its own vectors stay empty. Holding the mapping keeps
    // those views valid, and a set m_mapping is also what makes ProductTable::makeOwned() copy
    // everything out before a text is changed.
    static std::shared_ptr<ProductTable> mappedTable(std::shared_ptr<const void> mapping, std::size_t count,
                                                     const ProductTable::Cell* cells, const std::uint8_t* malformed,
                                                     const char* arena, std::size_t arenaSize) {
        auto t = std::make_shared<ProductTable>();
        t->m_count = count;
        t->m_cellView = cells;
        t->m_malformedView = malformed;
        t->m_arenaView = arena;
        t->m_arenaSize = arenaSize;
        t->m_mapping = std::move(mapping);
        return t;
    }
    // slotCount is the length of the slot storage, while size is the value the index's own size()
    // gave when it was written. The table pointer kept here is the one the writer compares, so a
    // mapped index still counts as belonging to its mapped table.
    static ProductIndex mappedIndex(std::shared_ptr<const ProductTable> table, ProductTable::Field field,
                                    std::shared_ptr<const void> mapping, const Slot* slots, std::size_t slotCount,
                                    std::size_t size) {
        ProductIndex i;
        i.m_table = std::move(table);
        i.m_field = field;
        i.m_slotView = slots;
        i.m_slotCount = slotCount;
        i.m_mapping = std::move(mapping);
        i.m_size = size;
        return i;
    }
};

namespace {

using Slot = SnapshotAccess::Slot;

constexpr std::uint64_t kMagic = 0x554c50454c444e42ull;  // "BNDLEPLU" read as little-endian bytes
constexpr std::uint64_t kVersion = 3;
// Four 16-bit parts in one word: version lowest, then cell size, field count and slot size. Each
// must stay below 65536 or it would run into the part above it.
constexpr std::uint64_t layoutWord() {
    return kVersion | (std::uint64_t{sizeof(ProductTable::Cell)} << 16) |
           (std::uint64_t{ProductTable::fieldCount} << 32) | (std::uint64_t{sizeof(Slot)} << 48);
}

// A layout word as the log shows it.
std::string layoutText(std::uint64_t w) {
    return "cells of " + std::to_string((w >> 16) & 0xffff) + " bytes, " + std::to_string((w >> 32) & 0xffff) +
           " fields, slots of " + std::to_string(w >> 48) + " bytes";
}

// The values are positions in the header, so their order is part of the file format. Swapping two
// of them changes neither the header's length nor the layout word; only a new kVersion then tells
// old files from new ones.
enum Word : int {
    wMagic,
    wLayout,
    wJsonSize,
    wJsonTime,
    wJsonInode,
    wJsonEdges,
    wJsonChanged,
    wCount,
    wHasTable,
    wArena,
    wDocument,
    wBarcodeSlots,
    wBarcodeSize,
    wRecordSlots,
    wRecordSize,
    wOuterSlots,
    wOuterSize,
    wBarcodes,
    wPayload,
    wPayloadSum,
    // Has to stay the last word, because its checksum covers exactly the words before it.
    wHeaderSum,
    wordCount
};
// 21 words make 168 bytes, a multiple of eight, so the first section starts as well aligned as the
// file's own first byte.
constexpr std::size_t kHeaderBytes = wordCount * 8;

// Rounds up to a multiple of eight: 13 gives 20 with the low three bits cleared, which is 16,
// while 0 and 16 stay as they are.
std::size_t padTo8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// r must be from 1 to 63, since with 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull;

// A borrowed range of bytes; whoever makes one keeps the memory alive until it has been summed or
// written.
struct Section {
    const void* data;
    std::size_t size;
};

// Each section's sum seeds the next, so the result depends on where the sections are divided and
// not only on their bytes. Reader and writer must therefore split the payload identically, padding
// included.
std::uint64_t combined(const std::vector<Section>& sections) {
    std::uint64_t h = 0;
    for (const auto& s : sections) h = snapshotChecksum(s.data, s.size, h);
    return h;
}

}  // namespace

// Takes 32 bytes a round, eight for each lane, and the remainder byte by byte: 70 bytes are two
// rounds and six single steps. An empty range reads nothing but still mixes the seed, so an empty
// section changes a chained sum. Words are loaded in host byte order, and through memcpy, so data
// needs no alignment.
std::uint64_t snapshotChecksum(const void* data, std::size_t size, std::uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t a = seed + P1 + P2, b = seed + P2, c = seed, d = seed - P1;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        a = rotl(a + w[0] * P2, 31) * P1;
        b = rotl(b + w[1] * P2, 31) * P1;
        c = rotl(c + w[2] * P2, 31) * P1;
        d = rotl(d + w[3] * P2, 31) * P1;
    }
    // Different rotations keep the lanes from being interchangeable, and the size goes in as well
    // as the bytes.
    std::uint64_t h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + size;
    for (; i < size; ++i) h = rotl(h ^ (p[i] * P3), 11) * P1;
    // Multiplication carries changes only towards higher bits; these shifts bring them back down
    // to the low ones.
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    return h;
}

// The stamp is taken at the time of the call, so the table must still be the one loaded from the
// file as it then stands.
bool writeProductSnapshot(const platform::Documents& docs, const std::string& jsonName, const std::string& snapshotName,
                          const std::shared_ptr<const ProductTable>& table, const ProductIndex& byBarcode,
                          const ProductIndex& byRecord, const ProductIndex& byOuter, const json& document,
                          std::size_t barcodes, std::string* error) {
    const auto stamp = docs.stamp(jsonName);
    if (!stamp) {
        if (error) *error = jsonName + " cannot be read";
        return false;
    }
    return writeProductSnapshot(docs, *stamp, snapshotName, table, byBarcode, byRecord, byOuter, document, barcodes,
                                error);
}

// Without a table only an empty arena and the document are written, and every count is zero. The
// pieces point into the table, the indexes and locals of this function, so nothing may change them
// until the write has returned.
bool writeProductSnapshot(const platform::Documents& docs, const platform::FileStamp& fileStamp,
                          const std::string& snapshotName, const std::shared_ptr<const ProductTable>& table,
                          const ProductIndex& byBarcode, const ProductIndex& byRecord, const ProductIndex& byOuter,
                          const json& document, std::size_t barcodes, std::string* error) {
    const platform::FileStamp* stamp = &fileStamp;
    const std::size_t n = table ? table->size() : 0;
    const std::string docText = document.dump();
    // Padding is at most seven bytes, so these eight zeros cover any gap.
    static const char zeros[8] = {};
    const ProductIndex* idx[3] = {&byBarcode, &byRecord, &byOuter};
    // Indexes of another table (or none) are not kept: the snapshot is then of the table alone, indexed at start-up.
    std::size_t slotCount[3];
    // The test is on the table's address, not its contents: an index over an equal copy counts as
    // one of another table.
    for (int k = 0; k < 3; ++k)
        slotCount[k] = table && SnapshotAccess::table(*idx[k]) == table.get() ? SnapshotAccess::slotCount(*idx[k]) : 0;

    std::vector<Section> sections;
    std::vector<std::string_view> pieces;
    // Enters a range in both lists, sections for the checksum and pieces for the write, with its
    // padding as an entry of its own. 13 bytes become an entry of 13 and one of 3 zeros; 16 bytes
    // become a single entry.
    auto add = [&](const void* data, std::size_t size) {
        sections.push_back({data, size});
        pieces.emplace_back(static_cast<const char*>(data), size);
        if (padTo8(size) != size) {
            sections.push_back({zeros, padTo8(size) - size});
            pieces.emplace_back(zeros, padTo8(size) - size);
        }
    };
    const std::string_view arena = table ? SnapshotAccess::arena(*table) : std::string_view();
    if (table) add(SnapshotAccess::cells(*table), n * ProductTable::fieldCount * sizeof(ProductTable::Cell));
    // An index that is not kept adds no section at all, not even an empty one, and the reader
    // skips it by the same test on its slot count.
    for (int k = 0; k < 3; ++k)
        if (slotCount[k]) add(SnapshotAccess::slots(*idx[k]), slotCount[k] * sizeof(Slot));
    if (table) add(SnapshotAccess::malformed(*table), n);
    // Arena and document are added even when empty, since the reader takes both unconditionally
    // and an empty section counts in the checksum.
    add(arena.data(), arena.size());
    add(docText.data(), docText.size());

    std::uint64_t header[wordCount] = {};
    header[wMagic] = kMagic;
    header[wLayout] = layoutWord();
    header[wJsonSize] = stamp->size;
    // The signed time is stored bit for bit, and the reader casts it back before comparing.
    header[wJsonTime] = static_cast<std::uint64_t>(stamp->modifiedNs);
    header[wJsonInode] = stamp->inode;
    header[wJsonEdges] = stamp->edgeHash;
    header[wJsonChanged] = static_cast<std::uint64_t>(stamp->changedNs);
    header[wCount] = n;
    header[wHasTable] = table ? 1 : 0;
    header[wArena] = arena.size();
    header[wDocument] = docText.size();
    header[wBarcodeSlots] = slotCount[0];
    header[wBarcodeSize] = slotCount[0] ? byBarcode.size() : 0;
    header[wRecordSlots] = slotCount[1];
    header[wRecordSize] = slotCount[1] ? byRecord.size() : 0;
    header[wOuterSlots] = slotCount[2];
    header[wOuterSize] = slotCount[2] ? byOuter.size() : 0;
    header[wBarcodes] = barcodes;
    std::size_t payload = 0;
    for (const auto& s : sections) payload += s.size;
    header[wPayload] = payload;
    header[wPayloadSum] = combined(sections);
    // Must come after all other words are set, the payload's checksum among them, because it
    // covers them.
    header[wHeaderSum] = snapshotChecksum(header, wHeaderSum * 8);
    // The header goes in front only now, as its values come from the finished sections. It is not
    // a section itself, so wPayload leaves out its 168 bytes.
    pieces.insert(pieces.begin(), std::string_view(reinterpret_cast<const char*>(header), kHeaderBytes));
    return docs.writePieces(snapshotName, pieces, false, error);
}

std::optional<ProductSnapshot> readProductSnapshot(const platform::Documents& docs, const std::string& jsonName,
                                                   const std::string& snapshotName, std::string* why) {
    // Yields the empty result and sets why if the caller gave one, so a refusal is a single
    // return.
    auto fail = [&](std::string text) -> std::optional<ProductSnapshot> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (!docs.exists(snapshotName))
        return fail(snapshotName + (docs.present(snapshotName) ? " is not a regular file" : " does not exist"));
    const auto stamp = docs.stamp(jsonName);
    if (!stamp) return fail(jsonName + " cannot be read");
    std::string error;
    // The header is read and checked first, and the payload only when the header is of this products file and gives
    // the file's size: a file that is no snapshot, or one of gigabytes, costs no more than its header.
    std::uint64_t h[wordCount];
    std::uint64_t fileSize = 0;
    {
        auto in = docs.openRead(snapshotName, &error, platform::kNoReadLimit);
        if (!in) return fail(snapshotName + " cannot be read: " + error);
        fileSize = in->size();
        if (fileSize < kHeaderBytes) return fail(snapshotName + " is damaged (shorter than its header)");
        char bytes[kHeaderBytes];
        std::size_t got = 0;
        // A read may give fewer bytes than asked for, hence the loop; zero before the header is
        // full means the file ended earlier than its size said.
        while (got < kHeaderBytes) {
            const auto n = in->read(bytes + got, kHeaderBytes - got);
            if (n < 0) return fail(snapshotName + " cannot be read: " + in->error());
            if (n == 0) return fail(snapshotName + " is damaged (shorter than its header)");
            got += static_cast<std::size_t>(n);
        }
        // Copied into whole words because a char array is not guaranteed the alignment a 64-bit
        // read needs.
        std::memcpy(h, bytes, kHeaderBytes);
    }
    if (h[wMagic] != kMagic) return fail(snapshotName + " is damaged (not a product snapshot)");
    // Checked before the layout word, so that a version or layout is only reported from a header
    // that is intact.
    if (h[wHeaderSum] != snapshotChecksum(h, wHeaderSum * 8))
        return fail(snapshotName + " is damaged (header checksum)");
    // Equal low 16 bits mean the same version, so one of the sizes differs and the message lists
    // them; the next test is left with differing versions.
    if ((h[wLayout] & 0xffff) == kVersion && h[wLayout] != layoutWord())
        return fail(snapshotName + " is of another layout (" + layoutText(h[wLayout]) +
                    "; this build's: " + layoutText(layoutWord()) + ")");
    if (h[wLayout] != layoutWord())
        return fail(snapshotName + " is of another version (" + std::to_string(h[wLayout] & 0xffff) + ", this is " +
                    std::to_string(kVersion) + ")");
    // One differing value is enough: a products file with the same bytes but a new inode is
    // refused too.
    if (h[wJsonSize] != stamp->size || static_cast<std::int64_t>(h[wJsonTime]) != stamp->modifiedNs ||
        h[wJsonInode] != stamp->inode || h[wJsonEdges] != stamp->edgeHash ||
        static_cast<std::int64_t>(h[wJsonChanged]) != stamp->changedNs)
        return fail(snapshotName + " is of another version of " + jsonName + " (size, time or content differ)");
    // The payload is capped by the file size first so that the sum cannot wrap. A payload of 1000
    // needs a file of exactly 1168 bytes.
    if (h[wPayload] > fileSize || fileSize != kHeaderBytes + h[wPayload])
        return fail(snapshotName + " is damaged (truncated or too long)");

    // Every section's size, checked against the payload before any is used, and against what the products file
    // could make: no more records than it has bytes, no text longer than it, no index of more than eight slots a byte.
    const std::uint64_t n = h[wCount];
    const bool hasTable = h[wHasTable] == 1;
    const std::uint64_t jsonSize = stamp->size;
    // A products file of 1000 bytes allows 9024 slots for each index.
    const std::uint64_t slotLimit = 8 * jsonSize + 1024;
    if (n > 0xffffffffull || n > jsonSize || h[wArena] > jsonSize || h[wDocument] > jsonSize ||
        h[wBarcodeSlots] > slotLimit || h[wRecordSlots] > slotLimit || h[wOuterSlots] > slotLimit || h[wHasTable] > 1 ||
        (!hasTable && n))
        return fail(snapshotName + " is damaged (sizes)");
    std::uint64_t expected = 0;
    if (hasTable) expected += padTo8(n * ProductTable::fieldCount * sizeof(ProductTable::Cell)) + padTo8(n);
    for (int w : {wBarcodeSlots, wRecordSlots, wOuterSlots}) {
        // Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0 and
        // passes, 4097 & 4096 is 4096 and is refused. Zero is allowed and means the index was not
        // kept.
        if (h[w] && (h[w] & (h[w] - 1))) return fail(snapshotName + " is damaged (index size)");
        expected += h[w] * sizeof(Slot);
    }
    expected += padTo8(h[wArena]) + padTo8(h[wDocument]);
    // Equality here is what lets take() below go without bounds checks: the sections end exactly
    // where the payload does.
    if (expected != h[wPayload]) return fail(snapshotName + " is damaged (sizes)");

    auto file = docs.map(snapshotName, &error, fileSize);
    if (!file) return fail(snapshotName + " cannot be read: " + error);
    // The file may have been replaced between the two reads.
    if (file->size() != fileSize || std::memcmp(file->data(), h, kHeaderBytes) != 0)
        return fail(snapshotName + " is damaged (changed while it was read)");
    const char* payload = file->data() + kHeaderBytes;
    // The payload's checksum is taken section by section, as it was written.
    std::vector<Section> sections;
    const char* at = payload;
    // The reader's counterpart of add: notes the range and its padding as separate sections,
    // returns the range's start and moves on to the next multiple of eight.
    auto take = [&](std::size_t size) {
        const char* p = at;
        sections.push_back({p, size});
        if (padTo8(size) != size) sections.push_back({p + size, padTo8(size) - size});
        at += padTo8(size);
        return p;
    };
    // From here to the document the calls follow the writer's order; a section taken out of turn
    // would shift all those after it.
    const char* cells = hasTable ? take(n * ProductTable::fieldCount * sizeof(ProductTable::Cell)) : nullptr;
    const char* slots[3] = {};
    const std::uint64_t slotWords[3] = {h[wBarcodeSlots], h[wRecordSlots], h[wOuterSlots]};
    for (int k = 0; k < 3; ++k)
        if (slotWords[k]) slots[k] = take(slotWords[k] * sizeof(Slot));
    const char* malformed = hasTable ? take(n) : nullptr;
    const char* arena = take(h[wArena]);
    const char* docText = take(h[wDocument]);
    if (combined(sections) != h[wPayloadSum]) return fail(snapshotName + " is damaged (checksum)");

    ProductSnapshot out;
    // With exceptions turned off, bad text gives a discarded value instead of a throw. Valid JSON
    // that is not an object, such as null, is refused as well.
    out.document = json::parse(std::string_view(docText, h[wDocument]), nullptr, false);
    if (out.document.is_discarded() || !out.document.is_object()) return fail(snapshotName + " is damaged (document)");
    out.barcodes = h[wBarcodes];
    // The parsed document has its own copies of the text, so nothing in out needs the mapping when
    // there is no table.
    if (!hasTable) return out;
    // The checksum is not keyed: it shows that the bytes are whole as they were written (no torn or half-finished
    // write, no flipped bit), not who wrote them; a snapshot made on purpose to pass it would pass. The layout word
    // names the build's cell and slot layout, and the cells and slots are used as they lie, without a pass over
    // them: the snapshot is trusted as far as the documents folder it lies in is.
    const auto* cellData = reinterpret_cast<const ProductTable::Cell*>(cells);
    // The table and each index hold a share of the mapping, so it lasts until the last of them is
    // gone.
    std::shared_ptr<const void> keep = file;
    out.table = SnapshotAccess::mappedTable(keep, n, cellData, reinterpret_cast<const std::uint8_t*>(malformed), arena,
                                            h[wArena]);
    // The file does not say which field an index is on; its position does. This order must match
    // slots, sizes and dest, and the writer's idx.
    const ProductTable::Field fields[3] = {ProductTable::randomcode, ProductTable::plu, ProductTable::outercode};
    const std::uint64_t sizes[3] = {h[wBarcodeSize], h[wRecordSize], h[wOuterSize]};
    ProductIndex* dest[3] = {&out.indexes.byBarcode, &out.indexes.byRecord, &out.indexes.byOuter};
    for (int k = 0; k < 3; ++k) {
        // Null here means a slot count of zero in the header; the result is dropped, and its hold
        // on the mapping with it.
        if (!slots[k]) return fail(snapshotName + " has no indexes");
        *dest[k] = SnapshotAccess::mappedIndex(out.table, fields[k], keep, reinterpret_cast<const Slot*>(slots[k]),
                                               slotWords[k], sizes[k]);
    }
    return out;
}

}  // namespace brLib
