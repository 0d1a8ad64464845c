#pragma once
// The screen return stack: the screens to go back to, newest last (lib::addToSceneChain, lib::goBackSceneChain).
// One record for the life of the application: start() makes it afresh and stop() wipes it; app::ModuleLifetime
// calls them.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace screenChain {

// An entry of sceneChain: the screen to go back to and the options to show it with.
struct Entry {
    std::string name;
    nlohmann::ordered_json options;
};

struct Record {
    std::vector<Entry> sceneChain;
};

inline Record record;

inline void stop() { Record gone = std::exchange(record, Record{}); }
inline void start() { stop(); }

}  // namespace screenChain
