#pragma once
// The upload queue: per job kind (its prefix) the list of job files waiting to go to the back office, kept in
// "uploadqueue.json". One record for the life of the application: start() makes it afresh, with every list
// empty, and stop() wipes it; app::ModuleLifetime calls them. settings::loadData and settings::storeData read and
// write the file.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace uploadQueue {

inline const std::string queueFileName = "uploadqueue.json";

// Where the upload queue of this run came from: its file, no file at all, or a file that could not be used and was
// set aside (uploadqueue.json.damaged-TIME). In the last two cases job files may lie in the folder that no entry
// names; the start-up queues them again (brLib::recoverJobFiles).
enum class QueueSource { File, Missing, SetAside };

struct Record {
    nlohmann::ordered_json tPendingUploads;
    QueueSource queueSource = QueueSource::Missing;
};

inline Record record;

void start();
void stop();

// Restores the queue from its file; a file that cannot be used is set aside, and the queue starts empty.
void load();
// Writes the queue to its file; false when it could not (the file keeps its last good copy, and the log says so).
bool store();

}  // namespace uploadQueue
