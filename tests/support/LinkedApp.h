#pragma once
// The app pointed at the back-office simulator: the simulator's host in the build settings, its certificate as
// the CA file, and the TAK in the settings; the app started headless on the manual clock.

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BackOfficeSim.h"
#include "support/TestApp.h"

namespace test {

inline fs::path demoData() { return fs::path(BRINDLE_SOURCE_DIR) / "demo" / "backoffice"; }

struct LinkedApp {
    BackOfficeSim sim;
    TestApp t;

    // simTak is what the simulator accepts; appTak what the app sends (the same unless a test says otherwise).
    // settings are added to the saved settings and docs written into the documents folder before the start; data
    // is the folder of documents the simulator serves.
    LinkedApp(const std::string& simTak, const std::string& appTak, const std::vector<std::string>& faults = {},
              const nlohmann::ordered_json& settings = nlohmann::ordered_json::object(),
              const std::vector<std::pair<std::string, std::string>>& docs = {}, const fs::path& data = demoData())
        : sim(data, kTestApiKey, simTak, faults) {
        const nlohmann::ordered_json build = {{"productionHost", kTestProductionHost},
                                              {"host", sim.host()},
                                              {"apiKey", kTestApiKey},
                                              {"logPassword", kTestLogPassword},
                                              {"supportMailbox", kTestMailbox},
                                              {"caFile", sim.caFile().string()}};
        std::ofstream(t.options.buildSettings) << build.dump();
        nlohmann::ordered_json saved{{"TAK", appTak}, {"site", 3}};
        saved.update(settings);
        t.writeDoc("configOptions.json", saved.dump());
        for (const auto& [name, text] : docs) t.writeDoc(name, text);
        t.driver();
    }

    // Lets real time pass until done() holds, the clock moving along; false after the limit.
    template <class F>
    bool waitFor(F done, int limitMs = 15000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            t.driver().sleep(10);
        }
        return true;
    }

    // Every request the simulator has recorded, in the order they reached it.
    std::vector<nlohmann::ordered_json> recordedRequests() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& f : sim.recorded()) {
            std::ifstream in(f);
            auto r = nlohmann::ordered_json::parse(in, nullptr, false);
            if (r.is_object()) out.push_back(std::move(r));
        }
        return out;
    }
};

}  // namespace test
