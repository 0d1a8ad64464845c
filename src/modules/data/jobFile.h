#pragma once
// The member names of a job file and of its queue entry. A job file is the body of the upload request, so these
// are the wire format the back office reads, byte for byte; the queue (uploadqueue.json) is read back at every
// start. They are written here once and never changed.

namespace jobFile {

// The job record (a capture job and a product check).
inline constexpr const char* reference = "reference";
inline constexpr const char* dateTime = "dateTime";
inline constexpr const char* stockItems = "stockItems";
inline constexpr const char* orderID = "orderID";
inline constexpr const char* dNote = "dNote";
inline constexpr const char* invoice = "invoice";
inline constexpr const char* supplierID = "supplierID";
inline constexpr const char* suppRef = "suppRef";
inline constexpr const char* notes = "notes";

// A line of stockItems.
inline constexpr const char* plu = "plu";
inline constexpr const char* cases = "cases";
inline constexpr const char* items = "items";
inline constexpr const char* total = "total";
inline constexpr const char* caseCost = "caseCost";
inline constexpr const char* itemCost = "itemCost";
inline constexpr const char* selRqd = "selRqd";

// A queue entry of tPendingUploads: the job's time stamp, the site it was saved for, and copies of the job's
// reference, orderID, dNote and notes.
inline constexpr const char* timestamp = "timestamp";
inline constexpr const char* site = "site";

}  // namespace jobFile
