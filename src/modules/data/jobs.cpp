/*
 * Builds capture jobs and product checks, writes them as JSON files and keeps the upload queue
 * that names those files. A product becomes a line through makeLine or makeProductCheckLine, lines
 * of one plu are folded together by mergeLines, and both saves pick a free second with freeStamp
 * and end in writeAndQueue. The kind's prefix and the time stamp tie a file to its queue entry, so
 * lookup, deletion and recovery all work from that pair. The queue is shared state in
 * uploadQueue::record; saving, deleting and recovering jobs store it through storeQueue, while
 * removeQueueEntry changes it in memory only.
 */
#include "modules/data/jobs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <vector>

#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/lib.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobFile.h"
#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Services.h"

namespace brLib {

namespace {

using json = nlohmann::ordered_json;
using lib::print;

// How far a save looks for a free second before it gives up; only a queue or a folder that already holds that
// many jobs of the kind in the seconds ahead could exhaust it.
constexpr int kMaxStampTries = 1000;
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53: doubles beyond it are no longer exact

// Takes the clock service when one is set and the real clock otherwise. New jobs, product check
// files and the restart after a split all take their time from here, so a replaced clock moves
// them together.
std::int64_t now() {
    if (auto* clock = platform::services().clock) return clock->unixSeconds();
    return platform::RealClock().unixSeconds();
}

// A number, or a text that is wholly a number (spaces around it allowed), as reference data may hold either.
std::optional<double> toNumber(const json& v) {
    // A JSON number passes without a range or finiteness check; caseSizeOf makes those tests
    // itself.
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    double out = 0;
    auto [ptr, ec] = std::from_chars(s.data() + b, s.data() + e + 1, out);
    // from_chars stops at the first character it cannot use, so the end must be compared as well:
    // "12 kg" reads 12 but stops early and gives nothing, while " 12 " gives 12. It also accepts
    // "inf" and "nan", which the finiteness test turns away.
    if (ec != std::errc() || ptr != s.data() + e + 1 || !std::isfinite(out)) return std::nullopt;
    return out;
}

// Reads a time stamp without ever rounding or wrapping it. The unsigned case has to come first,
// because the JSON library calls an unsigned number an integer too, and one above the int64 range
// would otherwise turn negative in the conversion. Text gives nothing, even when it is all digits.
std::optional<std::int64_t> toWholeStamp(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return i;
    }
    // Some writers put every number with a fraction part, 1798000009.0: a whole number all the same.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Above 2^53 neighbouring whole numbers share one double, so such a stamp could stand for
        // a different second than the one written. The limit also keeps the cast below within the
        // int64 range.
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d > kExactIntegerLimit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A count as a line holds it: a number, or 0 when unset.
json countOf(const json& record, const char* key) {
    // Only a JSON number counts: a text such as "5" gives 0 here, although toNumber would read it.
    if (record.is_object()) {
        auto it = record.find(key);
        if (it != record.end() && it->is_number()) return *it;
    }
    return 0;
}

// Tells whether a count is held as a whole number. Unlike toWholeStamp it lets negative values
// through, and it refuses a float even when its value is whole, such as 8.0.
std::optional<std::int64_t> asInt64(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// Sums two counts, keeping whole numbers whole so the file holds 17 and not 17.0.
json addCounts(const json& a, const json& b) {
    const json x = a.is_number() ? a : json(0);
    const json y = b.is_number() ? b : json(0);
    auto ix = asInt64(x), iy = asInt64(y);
    std::int64_t sum = 0;
    // The integer path stays exact at any size that fits. A fraction on either side, or a sum that
    // overflows int64, falls through to doubles, where 7.5 + 0.5 still comes back as 8 by way of
    // countNumber.
    if (ix && iy && !__builtin_add_overflow(*ix, *iy, &sum)) return sum;
    return countNumber(x.get<double>() + y.get<double>());
}

// Gives a copy of the case list, or a null value when the data is not loaded or has another shape;
// the caller therefore has to test is_array before indexing.
json caseListOf() {
    auto it = referenceData::record.data.find(Enums::GetData::CaseSizes);
    if (it == referenceData::record.data.end() || !it->second || !it->second->is_object()) return json();
    auto list = it->second->find("caseList");
    if (list == it->second->end() || !list->is_array()) return json();
    return *list;
}

// An empty prefix is treated like an unknown kind, since it would give file names and a queue list
// that belong to no kind. The prefix is both the start of the file name and the key in
// tPendingUploads.
std::optional<std::string> prefixOf(int jobType) {
    auto it = jobKinds::record.filePrefix.find(jobType);
    if (it == jobKinds::record.filePrefix.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// Gives the kind's list for changing in place, creating it when absent, so even a mere look
// through it can add an empty list. A value of another type at either level is replaced by an
// empty one. Do not keep the reference across a call for another prefix: ordered_json holds its
// members in a vector, and adding one may move the rest.
json& queueListOf(const std::string& prefix) {
    if (!uploadQueue::record.tPendingUploads.is_object()) uploadQueue::record.tPendingUploads = json::object();
    json& list = uploadQueue::record.tPendingUploads[prefix];
    if (!list.is_array()) list = json::array();
    return list;
}

// Asks both the queue and the folder, because either can hold a stamp alone: an entry whose file
// is gone, or a file that no entry names. A stamp that yields no file name counts as taken, so
// freeStamp never hands one out.
bool stampTaken(int jobType, const std::string& prefix, std::int64_t stamp) {
    for (const auto& entry : queueListOf(prefix))
        if (entry.is_object() && entry.contains(jobFile::timestamp) && toWholeStamp(entry[jobFile::timestamp]) == stamp)
            return true;
    auto* docs = platform::services().documents;
    auto name = jobFileName(jobType, stamp);
    // Anything under the name counts, a link or a FIFO too: a job is never saved over what is not its own.
    return !name || (docs && docs->present(*name));
}

// The first second from wanted on under which no job of the kind is filed or queued.
std::optional<std::int64_t> freeStamp(int jobType, const std::string& prefix, std::int64_t wanted) {
    // Starts at wanted itself: with wanted 100 and seconds 100 and 101 taken, the result is 102.
    // The last second tried is wanted + 999.
    for (int i = 0; i < kMaxStampTries; ++i)
        if (!stampTaken(jobType, prefix, wanted + i)) return wanted + i;
    return std::nullopt;
}

// Stores the queue and the settings; a job must not be reported as queued on disk when it is not.
SaveStatus storeQueue() {
    if (settings::storeData().queue) return SaveStatus::Saved;
    print("the upload queue could not be stored; the job stays queued until the next store");
    return SaveStatus::QueueNotStored;
}

// Logs the entry on construction and the exit on destruction, so each early return of a save or
// delete is logged too. Copying is barred because a copy would log a second exit. Only the pointer
// is kept, so the name must outlive the object, as a string literal does.
struct FunctionLog {
    const char* name;
    explicit FunctionLog(const char* n) : name(n) { lib::enterFunction(name, "BRLIB"); }
    ~FunctionLog() { lib::exitFunction(name, "BRLIB"); }
    FunctionLog(const FunctionLog&) = delete;
    FunctionLog& operator=(const FunctionLog&) = delete;
};

bool hasLines(const json& record) {
    if (!record.is_object()) return false;
    auto it = record.find(jobFile::stockItems);
    return it != record.end() && it->is_array() && !it->empty();
}

// Null members are left out because entryProblem accepts an absent reference, dNote, notes or
// orderID but not a null one.
void copyIfPresent(json& to, const json& from, const char* key) {
    auto it = from.find(key);
    if (it != from.end() && !it->is_null()) to[key] = *it;
}

void copySite(json& entry) {
    auto it = settings::record.configOptions.find("site");
    if (it != settings::record.configOptions.end()) entry[jobFile::site] = *it;
}

// The end of every save: writes the record as the kind's file of stamp, appends its entry (the time stamp, the
// members of the record named in members that it holds, and the site) to the kind's list and stores the queue.
// what names the record in the log line of a file that could not be written; the record is then not queued.
SaveOutcome writeAndQueue(const json& record, int jobType, const std::string& prefix, std::int64_t stamp,
                          std::initializer_list<const char*> members, const std::string& what) {
    SaveOutcome out;
    // The name is dereferenced unchecked: stamp must come from freeStamp, which only gives stamps
    // that have a file name.
    const std::string name = *jobFileName(jobType, stamp);
    if (!LoadSave::saveTable(record, name)) {
        print("job file " + name + " could not be written; the " + what + " is not queued");
        out.status = SaveStatus::NotWritten;
        return out;
    }

    json entry = json::object();
    entry[jobFile::timestamp] = stamp;
    for (const char* member : members) copyIfPresent(entry, record, member);
    copySite(entry);
    // The entry is added only after the file is written, so a failed write leaves the queue as it
    // was. If storing the queue fails afterwards, the entry stays in memory and the outcome still
    // carries the stamp and file name.
    queueListOf(prefix).push_back(std::move(entry));
    print("queued " + name);

    out.timestamp = stamp;
    out.fileName = name;
    out.status = storeQueue();
    return out;
}

// The merge shared by consolidate and consolidatePC; mergeInto folds a later line into the kept one.
template <class MergeInto>
json mergeLines(const json& lines, MergeInto mergeInto) {
    if (!lines.is_array()) return json::array();
    if (lines.size() == 1) return lines;
    json result = json::array();
    // Maps each plu to the index of its kept line. An index is stored, not a reference, because
    // result grows and may move its elements.
    std::map<json, std::size_t> positionOf;
    for (const auto& line : lines) {
        // Stays null for a line that is no record or whose plu is missing or null; such lines are
        // copied through in their place and never meet each other in the map.
        const json* plu = nullptr;
        if (line.is_object()) {
            auto it = line.find(jobFile::plu);
            if (it != line.end() && !it->is_null()) plu = &*it;
        }
        if (!plu) {
            result.push_back(line);
            continue;
        }
        // try_emplace records the index the line is about to get, and changes nothing when the plu
        // is already known. For plus A, B, A the third line finds index 0 and is folded into the
        // first, giving A, B. A plu 5 and a plu "5" differ in type and stay apart.
        auto [at, first] = positionOf.try_emplace(*plu, result.size());
        if (first)
            result.push_back(line);
        else
            mergeInto(result[at->second], line);
    }
    return result;
}

}  // namespace

// The defaults carry meaning: orderID -1 marks a delivery without an order, which
// applySupplierCosts prices, and supplierID 0 is compared with the product's supplier slots like
// any other value.
json newJob() {
    json job = json::object();
    job[jobFile::reference] = "";
    job[jobFile::dateTime] = now();
    job[jobFile::stockItems] = json::array();
    job[jobFile::orderID] = -1;
    job[jobFile::dNote] = "";
    job[jobFile::invoice] = "";
    job[jobFile::supplierID] = 0;
    job[jobFile::suppRef] = "";
    return job;
}

json newProductCheck() {
    json check = json::object();
    check[jobFile::reference] = "";
    check[jobFile::dateTime] = now();
    check[jobFile::stockItems] = json::array();
    return check;
}

std::optional<std::string> jobFileName(int jobType, std::int64_t timestamp) {
    auto prefix = prefixOf(jobType);
    if (!prefix || timestamp < 0) return std::nullopt;
    return *prefix + std::to_string(timestamp) + ".json";
}

std::optional<std::string> jobFileNameForEntry(int jobType, const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find(jobFile::timestamp);
    if (it == entry.end()) return std::nullopt;
    auto stamp = toWholeStamp(*it);
    if (!stamp) return std::nullopt;
    return jobFileName(jobType, *stamp);
}

// Checks the members in turn and names only the first that fails. A member that is present but
// null is a problem, unlike one that is absent.
std::optional<std::string> entryProblem(const json& entry) {
    if (!entry.is_object()) return std::string("it is not a record");
    auto stamp = entry.find(jobFile::timestamp);
    if (stamp == entry.end() || !toWholeStamp(*stamp)) return std::string("timestamp is not a whole number of seconds");
    if (auto site = entry.find(jobFile::site); site != entry.end() && !site->is_string() && !site->is_number())
        return std::string("site is not text or a number");
    for (const char* key : {jobFile::reference, jobFile::dNote, jobFile::notes})
        if (auto it = entry.find(key); it != entry.end() && !it->is_string()) return std::string(key) + " is not text";
    // An order's id is a number or a text ("PO-5310"), and the job carries it as the order list has it.
    if (auto it = entry.find(jobFile::orderID); it != entry.end() && !it->is_number() && !it->is_string())
        return std::string("orderID is not a number or text");
    return std::nullopt;
}

std::optional<std::pair<int, std::int64_t>> parseJobFileName(std::string_view name) {
    constexpr std::string_view kExt = ".json";
    for (const auto& [kind, prefix] : jobKinds::record.filePrefix) {
        // The strict length test guarantees at least one character between prefix and extension,
        // and keeps the substr arithmetic below from going under zero.
        if (prefix.empty() || name.size() <= prefix.size() + kExt.size() || name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - kExt.size()) != kExt)
            continue;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kExt.size());
        std::int64_t stamp = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
        // A failed parse moves on to the next kind instead of giving up, so one prefix may be the
        // start of another: with "S" and "ST", the name "ST5.json" leaves "T5" for the first and 5
        // for the second.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || stamp < 0) continue;
        // Only the name jobFileName makes: no sign, no leading zero.
        if (jobFileName(kind, stamp) != name) continue;
        return std::make_pair(kind, stamp);
    }
    return std::nullopt;
}

std::size_t recoverJobFiles(std::optional<std::int64_t> queueWrittenNs) {
    auto* docs = platform::services().documents;
    if (!docs) return 0;
    struct Found {
        int kind;
        std::int64_t stamp;
        std::string name;
    };
    std::vector<Found> found;
    for (const auto& name : docs->list())
        if (auto job = parseJobFileName(name)) found.push_back({job->first, job->second, name});
    // Oldest first, so that recovered entries join each list in the order of their time stamps,
    // whatever order the folder is listed in.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.stamp < b.stamp; });

    std::size_t recovered = 0;
    for (const auto& f : found) {
        const std::string& prefix = jobKinds::record.filePrefix[f.kind];
        bool queued = false;
        // Compares whole file names rather than raw stamps, so an entry holding 1798000009.0 still
        // matches its file, and a damaged entry matches nothing.
        for (const auto& entry : queueListOf(prefix))
            if (jobFileNameForEntry(f.kind, entry) == f.name) queued = true;
        if (queued) continue;
        if (queueWrittenNs) {
            const auto written = docs->modificationTimeNs(f.name);
            // A file with exactly the queue's modification time is still recovered; one whose time
            // cannot be read is treated as older.
            if (!written || *written < *queueWrittenNs) {
                print("upload queue: " + f.name +
                      " is older than the queue, which does not name it; it is left where it is and not queued");
                continue;
            }
        }
        auto job = LoadSave::loadTable(f.name);
        if (!job || !job->is_object()) {
            print("upload queue: " + f.name + " is not a readable job; it is left where it is and not queued");
            continue;
        }
        json entry = json::object();
        entry[jobFile::timestamp] = f.stamp;
        // Only members of a type that entryProblem accepts are copied; one of another type is left
        // out so that it cannot make the recovered entry unusable.
        for (const char* key : {jobFile::reference, jobFile::orderID, jobFile::dNote, jobFile::notes}) {
            auto it = job->find(key);
            if (it == job->end()) continue;
            const bool fits = it->is_string() || (std::string_view(key) == jobFile::orderID && it->is_number());
            if (fits) entry[key] = *it;
        }
        copySite(entry);
        queueListOf(prefix).push_back(std::move(entry));
        print("upload queue: recovered " + f.name + " from the job files");
        ++recovered;
    }
    if (recovered > 0 && storeQueue() != SaveStatus::Saved)
        print("upload queue: the recovered jobs are queued for this run; the queue file could not be written");
    return recovered;
}

json consolidate(const json& lines) {
    return mergeLines(lines, [](json& kept, const json& later) {
        // A member the kept line lacks, or holds as something other than a number, starts from 0.
        // Lines of 2 cases, 3 items, total 27 and 1 case, 0 items, total 12 become 3, 3 and 39.
        for (const char* key : {jobFile::cases, jobFile::items, jobFile::total})
            kept[key] = addCounts(countOf(kept, key), countOf(later, key));
    });
}

json consolidatePC(const json& lines) {
    return mergeLines(lines, [](json& kept, const json& later) {
        // A later line without selRqd sets the kept one to 0; it does not leave the earlier value
        // standing.
        auto it = later.find(jobFile::selRqd);
        kept[jobFile::selRqd] = it != later.end() ? *it : json(0);
    });
}

constexpr double kMaxCaseSize = 1000000;

double caseSizeOf(const json& product) {
    if (!product.is_object()) return 0;
    auto cs = product.find("casesize");
    if (cs == product.end()) return 0;
    auto position = toNumber(*cs);
    const json list = caseListOf();
    // The position counts from 1, so casesize "2" in a list with sizes 6 and 12 gives 12.
    // Positions 0, 2.5 or 3 in that list give 0, and these tests must pass before the cast and
    // index below.
    if (!position || !list.is_array() || *position < 1 || *position != std::floor(*position) ||
        *position > static_cast<double>(list.size()))
        return 0;
    const json& entry = list[static_cast<std::size_t>(*position) - 1];
    if (!entry.is_object() || !entry.contains("size")) return 0;
    const double size = toNumber(entry["size"]).value_or(0);
    // A case holds some units, never a negative number of them; a size beyond any case (1e308 from a damaged
    // list) would make the total infinite, which a job file cannot even hold.
    if (!std::isfinite(size) || size < 0 || size > kMaxCaseSize) {
        print("the case size " + platform::toText(entry["size"]) + " of case list entry " +
              platform::formatNumber(*position) + " is not a number of units; 0 is used");
        return 0;
    }
    return size;
}

json productTotal(const json& product) {
    const json cases = countOf(product, "cases");
    const json items = countOf(product, "items");
    const double size = caseSizeOf(product);
    const double total = cases.get<double>() * size + items.get<double>();
    // Whole parts take the exact path: 3 cases of 12 and 5 items give 41. Sending all totals
    // through countNumber would round large ones to 15 digits, turning 9007199254740991 into
    // 9007199254740990.
    const bool whole = asInt64(cases) && asInt64(items) && size == std::floor(size);
    if (whole && std::fabs(total) <= kExactIntegerLimit) return static_cast<std::int64_t>(total);
    return countNumber(total);
}

json countNumber(double value) {
    if (!std::isfinite(value)) return value;
    // 15 significant digits are as many as a double always holds exactly; the digits past them are only the
    // binary fractions' error, as in 0.1 + 0.2.
    char text[32];
    // Writes the value with 15 significant digits and reads it back: 0.30000000000000004 becomes
    // "0.3" and then 0.3. Should the writing fail, the value is used unrounded.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    double rounded = value;
    if (ec == std::errc()) std::from_chars(text, end, rounded);
    if (rounded == std::floor(rounded) && std::fabs(rounded) <= kExactIntegerLimit)
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

std::optional<json> makeLine(int jobType, const json& job, const json& product) {
    if (!product.is_object() || !product.contains("plu") || product["plu"].is_null()) return std::nullopt;
    json line = json::object();
    line[jobFile::plu] = product["plu"];
    line[jobFile::cases] = countOf(product, "cases");
    line[jobFile::items] = countOf(product, "items");
    line[jobFile::total] = productTotal(product);

    // Comes last because it works on the finished line; the costs depend on the job's kind, order
    // and supplier, not on the counts.
    applySupplierCosts(jobType, job, product, line);
    return line;
}

void applySupplierCosts(int jobType, const json& job, const json& product, json& line) {
    if (!line.is_object()) return;
    // Old costs go before any test, so calling this again after the job's supplier or order
    // changed cannot leave the costs of the earlier one behind.
    line.erase(jobFile::caseCost);
    line.erase(jobFile::itemCost);
    const bool costed =
        jobType == Enums::JobTypes::Order || (jobType == Enums::JobTypes::Delivery && job.is_object() &&
                                              job.contains(jobFile::orderID) && job[jobFile::orderID] == -1);
    if (!costed || !job.is_object() || !job.contains("supplierID") || !product.is_object()) return;
    const json& supplierID = job[jobFile::supplierID];
    // Compared by value: a job without a supplier holds 0 and so takes the costs of a slot that holds 0.
    if (supplierID.is_null()) return;
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string n = std::to_string(slot);
        auto it = product.find("supplier" + n);
        // The first matching slot decides: with supplierID 7 and slots 3, 7, 7 the costs of slot 2
        // are taken, and slot 3 is not looked at even if slot 2 has no costs. A supplier held as
        // text does not match one held as a number.
        if (it == product.end() || *it != supplierID) continue;
        print("matched supplier", slot);
        auto caseCost = product.find("supplier" + n + "CaseCost");
        if (caseCost != product.end() && !caseCost->is_null()) line[jobFile::caseCost] = *caseCost;
        auto unitCost = product.find("supplier" + n + "UnitCost");
        if (unitCost != product.end() && !unitCost->is_null()) line[jobFile::itemCost] = *unitCost;
        break;
    }
}

std::optional<json> makeProductCheckLine(const json& product) {
    if (!product.is_object() || !product.contains("plu") || product["plu"].is_null()) return std::nullopt;
    json line = json::object();
    line[jobFile::plu] = product["plu"];
    auto it = product.find("selRqd");
    // Any number other than 0 is recorded as 1, so 2 gives 1; a text gives 0.
    line[jobFile::selRqd] = (it != product.end() && it->is_number() && *it != 0) ? 1 : 0;
    return line;
}

SaveOutcome saveJob(json& job, int jobType) {
    FunctionLog log("saveJob");
    SaveOutcome out;
    auto prefix = prefixOf(jobType);
    if (!prefix || jobType == Enums::JobTypes::ProductCheck || !job.is_object()) {
        print("saveJob: not a capture job of a known kind; nothing is saved");
        out.status = SaveStatus::NotWritten;
        return out;
    }
    // The outcome's default status is NothingToSave, so a job without lines returns it untouched.
    if (!hasLines(job)) return out;

    // The merge is done on the caller's job and is not undone when the save fails; merging again
    // later adds nothing twice, since each plu then has one line.
    job[jobFile::stockItems] = consolidate(job[jobFile::stockItems]);

    const json previousDateTime = job.contains(jobFile::dateTime) ? job[jobFile::dateTime] : json();
    std::int64_t wanted = 0;
    if (auto stamp = job.contains(jobFile::dateTime) ? toWholeStamp(job[jobFile::dateTime]) : std::nullopt)
        wanted = *stamp;
    else
        wanted = now();
    auto stamp = freeStamp(jobType, *prefix, wanted);
    if (!stamp) {
        print("no free file name for the job from " + std::to_string(wanted) + "; nothing is saved");
        out.status = SaveStatus::NotWritten;
        return out;
    }
    if (*stamp != wanted)
        print("job file " + *jobFileName(jobType, wanted) + " is taken; the job is saved as " +
              *jobFileName(jobType, *stamp));
    // Must be set before the write, so that the dateTime inside the file equals the stamp in its
    // name.
    job[jobFile::dateTime] = *stamp;

    out = writeAndQueue(job, jobType, *prefix, *stamp,
                        {jobFile::reference, jobFile::orderID, jobFile::dNote, jobFile::notes}, "job");
    if (out.status == SaveStatus::NotWritten) {
        // A job that is not saved keeps the time it had.
        if (previousDateTime.is_null())
            job.erase(jobFile::dateTime);
        else
            job[jobFile::dateTime] = previousDateTime;
    }
    return out;
}

SaveOutcome saveProductCheck(json& check) {
    FunctionLog log("saveProductCheck");
    SaveOutcome out;
    const int kind = Enums::JobTypes::ProductCheck;
    auto prefix = prefixOf(kind);
    if (!prefix || !check.is_object()) {
        out.status = SaveStatus::NotWritten;
        return out;
    }
    if (!hasLines(check)) return out;

    check[jobFile::stockItems] = consolidatePC(check[jobFile::stockItems]);

    // Uses the moment of saving, not the check's dateTime, so no time has to be put back when the
    // write fails.
    const std::int64_t wanted = now();
    auto stamp = freeStamp(kind, *prefix, wanted);
    if (!stamp) {
        print("no free file name for the product check from " + std::to_string(wanted) + "; nothing is saved");
        out.status = SaveStatus::NotWritten;
        return out;
    }
    if (*stamp != wanted)
        print("job file " + *jobFileName(kind, wanted) + " is taken; the product check is saved as " +
              *jobFileName(kind, *stamp));

    return writeAndQueue(check, kind, *prefix, *stamp, {"reference"}, "product check");
}

std::optional<SaveOutcome> applyLineLimit(json& job, int jobType) {
    if (jobType == Enums::JobTypes::ProductCheck || !hasLines(job)) return std::nullopt;
    auto limitIt = jobKinds::record.maxThingSize.find(jobType);
    // A kind without a limit, or with one of 0 or less, is never split.
    if (limitIt == jobKinds::record.maxThingSize.end() || limitIt->second <= 0) return std::nullopt;
    const auto limit = static_cast<std::size_t>(limitIt->second);

    if (job[jobFile::stockItems].size() < limit) return std::nullopt;
    // Merging may make room by itself. With a limit of 3, lines A, B, A shrink to two and capture
    // goes on without a save, while A, B, C stay three and are saved as a piece.
    job[jobFile::stockItems] = consolidate(job[jobFile::stockItems]);
    if (job[jobFile::stockItems].size() < limit) return std::nullopt;

    SaveOutcome out = saveJob(job, jobType);
    // The lines are cleared only once the file is written; a queue that could not be stored does
    // not stop this, as the piece's entry is in memory. If the new dateTime falls in the same
    // second as the piece, the next save moves on to a free one.
    if (out.written()) {
        job[jobFile::stockItems] = json::array();
        job[jobFile::dateTime] = now();
    } else {
        print("the job could not be split; capture goes on with its lines");
    }
    return out;
}

LineAdded addLine(json& job, int jobType, const json& product) {
    LineAdded result;
    print("adding this item to stocktake");
    auto line = makeLine(jobType, job, product);
    if (!line) {
        print("the product has no plu; no line is added");
        return result;
    }
    // Gives a job whose stockItems is missing or not a list an empty one, so that push_back has a
    // list to add to.
    if (!job.contains(jobFile::stockItems) || !job[jobFile::stockItems].is_array())
        job[jobFile::stockItems] = json::array();
    job[jobFile::stockItems].push_back(std::move(*line));
    result.added = true;
    result.split = applyLineLimit(job, jobType);
    return result;
}

bool addProductCheckLine(json& check, const json& product) {
    print("adding this item to stocktake");
    auto line = makeProductCheckLine(product);
    if (!line) {
        print("the product has no plu; no line is added");
        return false;
    }
    if (!check.contains(jobFile::stockItems) || !check[jobFile::stockItems].is_array())
        check[jobFile::stockItems] = json::array();
    check[jobFile::stockItems].push_back(std::move(*line));
    return true;
}

std::optional<std::int64_t> jobTimestamp(const json& value) { return toWholeStamp(value); }

// Compares through toWholeStamp, so a stamp stored as 1798000009.0 is found too. The change is in
// memory only; the caller stores the queue, as deleteJob does.
bool removeQueueEntry(int jobType, std::int64_t timestamp) {
    auto prefix = prefixOf(jobType);
    if (!prefix) return false;
    json& list = queueListOf(*prefix);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& entry = list[i];
        if (!entry.is_object() || !entry.contains(jobFile::timestamp)) continue;
        if (toWholeStamp(entry[jobFile::timestamp]) != timestamp) continue;
        list.erase(i);
        return true;
    }
    return false;
}

DeleteStatus deleteJob(int jobType, std::int64_t timestamp) {
    FunctionLog log("deleteJob");
    auto name = jobFileName(jobType, timestamp);
    // Product checks are refused here although they have file names of their own.
    if (!name || jobType == Enums::JobTypes::ProductCheck) {
        print("deleteJob: not a saved job of a known kind; nothing is deleted");
        return DeleteStatus::Unknown;
    }
    auto* docs = platform::services().documents;
    std::string error;
    if (!docs || !docs->exists(*name))
        print("job file " + *name + " is already gone");
    else if (!docs->remove(*name, &error)) {
        print("job file " + *name + " could not be removed: " + error + "; it stays queued");
        return DeleteStatus::NotRemoved;
    } else
        print("removed " + *name);
    // A missing entry is only logged: the file is gone by now, and the queue is stored either way.
    if (!removeQueueEntry(jobType, timestamp)) print("no queued job has the time stamp " + std::to_string(timestamp));
    return storeQueue() == SaveStatus::Saved ? DeleteStatus::Deleted : DeleteStatus::QueueNotStored;
}

// Counts each element of every list, damaged entries included. It reads the lists directly rather
// than through queueListOf, so counting adds no empty ones.
std::size_t queuedJobCount() {
    std::size_t n = 0;
    if (!uploadQueue::record.tPendingUploads.is_object()) return 0;
    for (const auto& [prefix, entries] : uploadQueue::record.tPendingUploads.items())
        if (entries.is_array()) n += entries.size();
    return n;
}

std::string savedConfirmation(std::size_t lines) {
    // Read at the time of the call, so calling it after the save includes the job just queued.
    const std::size_t waiting = queuedJobCount();
    return "Saved " + std::to_string(lines) + (lines == 1 ? " line. " : " lines. ") + std::to_string(waiting) +
           (waiting == 1 ? " job waits to be sent." : " jobs wait to be sent.");
}

}  // namespace brLib
