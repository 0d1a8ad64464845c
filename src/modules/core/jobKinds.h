#pragma once
// The tables of the job kinds, keyed by Enums::JobTypes: the prefix of a kind's job files and upload-queue list,
// the back office's function for it, the name of its reference field and the most lines a job of it may hold.
// start() fills them afresh and stop() wipes them; app::ModuleLifetime calls them.

#include <map>
#include <string>

namespace jobKinds {

struct Record {
    std::map<int, std::string> filePrefix, URLFunctionNames, refFieldNames;
    std::map<int, int> maxThingSize;
};

inline Record record;

void start();
void stop();

}  // namespace jobKinds
