#pragma once
// The product table as it stands once loaded and indexed, kept beside the products file so that a start-up maps it
// instead of parsing tens of megabytes of JSON and rebuilding three indexes.
//
// PLUs.snapshot is a cache: the products file stays the only record of what the back office sent. The snapshot
// holds the products file's stamp (size, time, inode, a hash of its ends) and is used only while that stamp still
// matches; a snapshot of another version, another machine's layout, truncated or with any byte changed (a
// checksum over all of it, which finds damage, not a deliberate edit: it is not keyed) is passed over with a log
// line and rebuilt from the JSON. The snapshot in use is the app's own copy of the file, so a change to the file
// while the app runs never reaches it.
//
// Layout (host byte order, every section starting on an 8-byte boundary): a header of 20 64-bit words (magic,
// version with the cell size and field count, the products file's stamp, product count, whether there is a table,
// section sizes, the barcode count, payload size, payload checksum, header checksum), then the cells, the
// barcode, record and outer-code index slots, one byte per product for malformed records, the text arena, and the
// products document's other members as JSON text.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "modules/data/brLib.h"
#include "platform/os/Documents.h"

namespace brLib {

inline const std::string kProductsSnapshotName = "PLUs.snapshot";

// What a snapshot gives back: the table (null when the document had no products list), its three indexes, the
// document's other members and how many barcodes were indexed.
struct ProductSnapshot {
    std::shared_ptr<ProductTable> table;
    ProductIndexes indexes;
    nlohmann::ordered_json document;
    std::size_t barcodes = 0;
};

// Writes the snapshot of table, indexes and document for the products file jsonName as its stamp is now. One
// sequential write of the table's own memory, not flushed to the device (a damaged snapshot is only rebuilt).
bool writeProductSnapshot(const platform::Documents& docs, const std::string& jsonName, const std::string& snapshotName,
                          const std::shared_ptr<const ProductTable>& table, const ProductIndex& byBarcode,
                          const ProductIndex& byRecord, const ProductIndex& byOuter,
                          const nlohmann::ordered_json& document, std::size_t barcodes, std::string* error);
// The same with the products file's stamp taken beforehand (on the event thread, when the table was loaded), so that
// a snapshot written later, on another thread, never carries the stamp of a newer file.
bool writeProductSnapshot(const platform::Documents& docs, const platform::FileStamp& stamp,
                          const std::string& snapshotName, const std::shared_ptr<const ProductTable>& table,
                          const ProductIndex& byBarcode, const ProductIndex& byRecord, const ProductIndex& byOuter,
                          const nlohmann::ordered_json& document, std::size_t barcodes, std::string* error);

// The snapshot of jsonName, mapped; nothing (why says it in a sentence) when there is none, or it does not match
// the products file, or it is damaged.
std::optional<ProductSnapshot> readProductSnapshot(const platform::Documents& docs, const std::string& jsonName,
                                                   const std::string& snapshotName, std::string* why);

// A checksum of bytes: four interleaved multiply-rotate lanes, about as fast as memory can be read.
std::uint64_t snapshotChecksum(const void* data, std::size_t size, std::uint64_t seed = 0);

}  // namespace brLib
