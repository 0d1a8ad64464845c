#include "modules/core/uploadQueue.h"

#include <cstdint>

#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

namespace uploadQueue {

using json = nlohmann::ordered_json;
using platform::print;

namespace {

const char* const kPrefixes[] = {"ST", "PC", "DL", "OR", "WA"};

json emptyQueue() {
    json q = json::object();
    for (const char* p : kPrefixes) q[p] = json::array();
    return q;
}

void setAsideDamaged(const std::string& fileName, const std::string& why) {
    auto* docs = platform::services().documents;
    if (!docs) return;
    std::int64_t now = platform::services().clock ? platform::services().clock->unixSeconds() : 0;
    // A second damaged file in the same second (two quick starts) takes a name of its own: neither copy is lost.
    std::string keep = fileName + ".damaged-" + std::to_string(now);
    for (int n = 2; docs->present(keep) && n < 1000; ++n)
        keep = fileName + ".damaged-" + std::to_string(now) + "-" + std::to_string(n);
    std::string error;
    if (docs->rename(fileName, keep, &error))
        print(fileName + " " + why + "; it is kept as " + keep);
    else
        print(fileName + " " + why + "; it could not be set aside: " + error);
}

}  // namespace

void start() {
    stop();
    record.tPendingUploads = emptyQueue();
}

void stop() { Record gone = std::exchange(record, Record{}); }

void load() {
    auto* docs = platform::services().documents;
    const bool present = docs && docs->present(queueFileName);
    auto stored = LoadSave::loadTable(queueFileName);
    json& tPendingUploads = record.tPendingUploads;
    record.queueSource = present ? QueueSource::File : QueueSource::Missing;
    if (stored && stored->is_object()) {
        tPendingUploads = std::move(*stored);
        bool damaged = false;
        for (const char* p : kPrefixes) {
            // Some JSON writers cannot tell an empty list from an empty table and write both as {}.
            const json* list = tPendingUploads.contains(p) ? &tPendingUploads[p] : nullptr;
            if (!list || (list->is_object() && list->empty())) {
                tPendingUploads[p] = json::array();
            } else if (!list->is_array()) {
                print(std::string("upload queue: the list of ") + p + " is not a list; it starts empty");
                tPendingUploads[p] = json::array();
                damaged = true;
            }
        }
        // The file goes aside before the next store overwrites it, so the entries it held can still be recovered.
        if (damaged) {
            setAsideDamaged(queueFileName, "holds a list that cannot be used");
            record.queueSource = QueueSource::SetAside;
        }
    } else if (present) {
        setAsideDamaged(queueFileName, stored ? "is not a record" : "cannot be read");
        record.queueSource = QueueSource::SetAside;
    }
    print("upload queue loaded from disk");
}

bool store() {
    print("writing upload queue to disk");
    const bool ok = LoadSave::saveTable(record.tPendingUploads, queueFileName);
    if (!ok) print("the upload queue could not be stored; " + queueFileName + " keeps its last good copy");
    return ok;
}

}  // namespace uploadQueue
