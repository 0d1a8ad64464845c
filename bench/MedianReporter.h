/*
 * Picks the median out of each benchmark's reported aggregates and hands it back by name, so
 * median() must be called after the runs have been reported.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// Keeps the median of each benchmark's repetitions, in seconds, besides printing the usual table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            // The time is in the run's own unit, so 2.5 ms is divided by 1000 to give 0.0025 s.
            // The key has no arguments in it: the last median reported for a function is kept.
            m_medians[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) const {
        auto it = m_medians.find(name);
        if (it == m_medians.end()) {
            std::fprintf(stderr, "bench: no median for %s (was it filtered out?)\n", name.c_str());
            std::exit(1);
        }
        return it->second;
    }

private:
    std::map<std::string, double> m_medians;
};

}  // namespace bench
