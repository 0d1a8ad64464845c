#pragma once
// Job records and the upload queue: the job file of the four capture kinds and of the product check, their lines,
// the queue entry in tPendingUploads, the two merges consolidate and consolidatePC, the line limit and the saving
// of a job. These are operations of brLib; they live in a unit of their own.
//
// A job file is the body of the upload request, so its members are the wire format the back office reads. A job
// is named by its kind's prefix, its time stamp (Unix seconds, decimal) and ".json"; its queue entry carries the
// same time stamp, which is how the job list, the job view, the editors and the upload find the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace brLib {

// A new capture job (stock take, delivery, order, wastage) begun now: reference "", dateTime, no stockItems,
// orderID -1, dNote "", invoice "", supplierID 0, suppRef "", no notes.
nlohmann::ordered_json newJob();

// A new product check begun now: reference "", dateTime, no stockItems.
nlohmann::ordered_json newProductCheck();

// The job file name: the kind's filePrefix, the time stamp in decimal and ".json" ("ST1798000000.json").
// Nothing for an unknown kind or a negative time stamp.
std::optional<std::string> jobFileName(int jobType, std::int64_t timestamp);

// The file name of a queue entry, which may have been read from disk: nothing unless the entry is a record whose
// timestamp is a whole number of at least 0, so a damaged entry can never name another file.
std::optional<std::string> jobFileNameForEntry(int jobType, const nlohmann::ordered_json& entry);

// Why a queue entry, which may have been read from disk, cannot be used as it stands: it is not a record, its
// timestamp is not a whole number of at least 0, its site is neither text nor a number, its reference, dNote or
// notes is not text, or its orderID is neither a number nor text (absent members are fine). Nothing when it can be
// used. The upload leaves such an entry and its job file queued and untouched.
std::optional<std::string> entryProblem(const nlohmann::ordered_json& entry);

// The kind and time stamp a job file name stands for ("DL1798000000.json": Delivery, 1798000000), exactly as
// jobFileName writes it; nothing for any other name.
std::optional<std::pair<int, std::int64_t>> parseJobFileName(std::string_view fileName);

// Queues the job files of the documents folder that no entry of tPendingUploads names, as the start-up does when
// the queue file was missing or set aside: the time stamp from the file name; reference, orderID, dNote and notes
// (the members the job list reads its label from among them) from the file; the current site, since a job file
// does not say which site it was saved for. A file that is not a readable job record is logged and left alone.
// Logs one line per job and stores the queue when any was recovered; gives back how many were.
// With queueWrittenNs (the queue file's modification time, when the queue was read from it) only job files written
// at that moment or later are queued: the app writes a job file before the queue entry that names it, so such a
// file is one whose entry the queue never received (the app stopped in between). An older file that the queue does
// not name was taken out of the queue on purpose (sent, or its removal failed) and must not be sent again.
std::size_t recoverJobFiles(std::optional<std::int64_t> queueWrittenNs = std::nullopt);

// Merges capture lines by plu (compared by JSON type and value): the first line of a plu is kept where it stands
// and later ones add their cases, items and total to it; its other members stay as they were. One line is given
// back unchanged. A line that is not a record or has no plu is kept as it is and merged with nothing.
nlohmann::ordered_json consolidate(const nlohmann::ordered_json& lines);

// The same for product check lines, except that a later line gives its selRqd to the kept one, so the merged line
// carries the selRqd of the last of its lines.
nlohmann::ordered_json consolidatePC(const nlohmann::ordered_json& lines);

// A count as a line records it: a sum rounded to 15 significant digits, so 0.1 + 0.2 is 0.3, and a whole number
// without a fraction part, so 7.5 + 0.5 is 8 and not 8.0.
nlohmann::ordered_json countNumber(double value);

// Units in one case of the product: the size of the caseList entry (CaseSizes data) at the position, counting
// from 1, given by the product's casesize. 0 when the product has no casesize, no case list is loaded or the
// entry does not exist. Numbers and numeric texts are both read.
double caseSizeOf(const nlohmann::ordered_json& product);

// cases x caseSizeOf(product) + items, from the product's cases and items (0 where unset): what the Total field
// shows and what a line records. A whole number when every part is whole.
nlohmann::ordered_json productTotal(const nlohmann::ordered_json& product);

// The line record of a counted product for a job of jobType: plu as the product holds it, cases and items from the
// product (0 where unset), total as productTotal. On an Order, and on a Delivery whose orderID is -1, caseCost and
// itemCost are copied (as the product holds them) from the first of supplier1..supplier4 that equals the job's
// supplierID, logging "matched supplier" and the slot's number. The comparison is by value, so a job without a
// supplier (supplierID 0) takes the costs of a slot that holds 0. Nothing when the product has no plu.
std::optional<nlohmann::ordered_json> makeLine(int jobType, const nlohmann::ordered_json& job,
                                               const nlohmann::ordered_json& product);

// Adds to line the caseCost and itemCost that makeLine gives a line of this job for product (the pricing rule of
// Orders and of Deliveries without an order), replacing any it had; other jobs, and a product that names no slot
// for the job's supplier, leave the line without costs.
void applySupplierCosts(int jobType, const nlohmann::ordered_json& job, const nlohmann::ordered_json& product,
                        nlohmann::ordered_json& line);

// The product check line of a product: plu, and selRqd 1 when the product's selRqd is set and not 0, else 0.
std::optional<nlohmann::ordered_json> makeProductCheckLine(const nlohmann::ordered_json& product);

enum class SaveStatus {
    Saved,           // the job file is written, its entry queued and the queue stored
    NothingToSave,   // the job has no lines: nothing is written and nothing queued
    NotWritten,      // the job file could not be written (or the kind is unknown): nothing is queued
    QueueNotStored,  // the job file is written and its entry is in tPendingUploads, but uploadqueue.json could not
                     // be written; the next storeData writes it
};

struct SaveOutcome {
    SaveStatus status = SaveStatus::NothingToSave;
    std::int64_t timestamp = 0;  // the time stamp of the file name and the entry, when a file was written
    std::string fileName;        // "" when no file was written
    bool written() const { return status == SaveStatus::Saved || status == SaveStatus::QueueNotStored; }
};

// How many jobs the upload queue holds, of every kind.
std::size_t queuedJobCount();
// The confirmation of a job saved with that many lines: "Saved 3 lines. 2 jobs wait to be sent.", the count of
// waiting jobs taken from the queue.
std::string savedConfirmation(std::size_t lines);

// Saves a capture job (Done on the capture screen, and a split): merges its lines with consolidate (the job keeps
// the merged list), writes prefix + dateTime + ".json", appends the entry {timestamp, reference, orderID, dNote,
// notes, site} to the kind's list and calls storeData. A job without lines writes nothing.
// A time stamp whose file exists, or which the kind's list already holds, would replace another job: the job then
// takes the next free second, and its dateTime follows, so that dateTime always equals the file's time stamp.
SaveOutcome saveJob(nlohmann::ordered_json& job, int jobType);

// Saves a product check (Done on the product check screen): merges its lines with consolidatePC, writes
// "PC" + now + ".json" (the next free second when that name is taken; dateTime stays the opening time), appends
// the entry {timestamp, reference, site} to the "PC" list and calls storeData. A check without lines writes nothing.
SaveOutcome saveProductCheck(nlohmann::ordered_json& check);

// The line limit of the capture kinds, applied after each added line: at maxThingSize lines or more the lines are
// merged; when still that many, the job so far is saved as a piece and capture goes on in the same job with no
// lines and dateTime now, the header kept. Gives the outcome of the save when one was made. A piece that could not
// be written keeps its lines, so nothing counted is lost; the next added line tries again.
std::optional<SaveOutcome> applyLineLimit(nlohmann::ordered_json& job, int jobType);

struct LineAdded {
    bool added = false;                // false when the product has no plu
    std::optional<SaveOutcome> split;  // the piece saved by the line limit, if one was
};

// Adding the line of the capture screen's current product (OK, or a settled product): logs "adding this item to
// stocktake", appends makeLine's line to stockItems and applies the line limit.
LineAdded addLine(nlohmann::ordered_json& job, int jobType, const nlohmann::ordered_json& product);

// Adding the line of the product check screen's current product: logs "adding this item to stocktake" and
// appends makeProductCheckLine's line. Product checks have no line limit. False when the product has no plu.
bool addProductCheckLine(nlohmann::ordered_json& check, const nlohmann::ordered_json& product);

// A job's time stamp as a file name and a queue entry hold it: a whole number of at least 0; nothing otherwise.
std::optional<std::int64_t> jobTimestamp(const nlohmann::ordered_json& value);

// Removes the first entry of the kind's list in tPendingUploads whose timestamp is the given one (later ones with
// the same time stamp stay). False, with the queue unchanged, when no entry has it.
bool removeQueueEntry(int jobType, std::int64_t timestamp);

enum class DeleteStatus {
    Deleted,         // the file is gone, its entry removed and the queue stored
    QueueNotStored,  // as Deleted, but uploadqueue.json could not be written; the next storeData writes it
    Unknown,         // an unknown kind or a negative time stamp: nothing is touched
    NotRemoved,      // the file is there and could not be removed: its entry stays, so file and queue agree
};

// Deletes a saved job: removes its file (one already gone is logged and passed over), then the first queue entry
// with its time stamp, then stores the queue and the settings. The file goes first, so a stop between the two
// steps leaves at worst an entry whose file is missing, which the upload drops as sent; the other order could
// leave a file that nothing names.
DeleteStatus deleteJob(int jobType, std::int64_t timestamp);

}  // namespace brLib
