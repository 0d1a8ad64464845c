#pragma once
// The reference data: per kind (keyed by Enums::GetData) the back office's method, the file it is kept in and
// whether only a head office may fetch it, and the store of what was loaded. start() makes them afresh and stop()
// wipes them; app::ModuleLifetime calls them.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace referenceData {

struct Record {
    std::map<int, std::string> getDataMethods, dataFileName;
    std::map<int, bool> onlyInHeadOffice;
    // The reference data store: each kind starts as an empty record; absent (nullopt) when its file is missing.
    std::map<int, std::optional<nlohmann::ordered_json>> data;
};

inline Record record;

void start();
void stop();

}  // namespace referenceData
