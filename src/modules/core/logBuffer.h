#pragma once
// The diagnostics log buffer: printed lines waiting for the log file (logging moves them there). One record for
// the life of the application: start() makes it afresh and stop() wipes it; app::ModuleLifetime calls them.

#include <string>
#include <utility>
#include <vector>

namespace logBuffer {

struct Record {
    std::vector<std::string> PTDEBUGLOG;
};

inline Record record;

inline void stop() { Record gone = std::exchange(record, Record{}); }
inline void start() { stop(); }

}  // namespace logBuffer
