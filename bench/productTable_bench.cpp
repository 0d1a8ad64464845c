// The product catalogue at the size a large back office sends (100,000 products, every requested field), made in
// memory: how long start-up takes to load and index it next to a general JSON reader and a DOM parser, what it
// costs in resident memory, and how long a scan takes to resolve, with the diagnostics log capturing as in the app.
//
// Ends with five lines that scripts read: the two load ratios, the table's memory in MB and the two lookups in ns.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "MedianReporter.h"
#include "QuietConsole.h"
#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/referenceData.h"
#include "modules/data/brLib.h"

namespace {

using namespace bench;
constexpr int kRepetitions = 5;

// ---- The console

[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle_bench: %s\n", why.c_str());
    std::exit(1);
}

// ---- Start-up's load, and its measurement

void loadCatalogue(std::string_view text) {
    if (!brLib::loadProducts(text, "bench")) fail("the catalogue did not load");
    auto indexes = brLib::reIndexPLUs();
    g_tPLUByBarcode = std::move(indexes.byBarcode);
    g_tPLUByRecord = std::move(indexes.byRecord);
    g_tPLUByOuter = std::move(indexes.byOuter);
}

void unloadCatalogue() {
    g_tPLUByBarcode = {};
    g_tPLUByRecord = {};
    g_tPLUByOuter = {};
    g_tPLUs.reset();
    referenceData::record.data[Enums::GetData::PLUs].reset();
}

// The saved log is emptied every 30 seconds in the app; here, as often as the lines would otherwise pile up.
void saveLog() {
    logBuffer::record.PTDEBUGLOG.clear();
    logBuffer::record.PTDEBUGLOG.shrink_to_fit();
}

std::size_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) fail("cannot read /proc/self/statm");
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (got != 2) fail("cannot read /proc/self/statm");
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct MemoryFigures {
    double residentMb;           // after the load, with what it freed given back to the system
    double residentUntrimmedMb;  // after the load, as it stands
    double accountedMb;          // the table's and the indexes' own accounting
};

MemoryFigures measureMemory(std::string_view text) {
    unloadCatalogue();
    saveLog();
    ::malloc_trim(0);
    const std::size_t before = residentBytes();
    {
        QuietConsole quiet;
        loadCatalogue(text);
    }
    saveLog();
    const std::size_t after = residentBytes();
    // The parser's working buffers are freed by now; trimming hands back what the allocator still keeps of them,
    // so what stays resident is what the catalogue holds.
    ::malloc_trim(0);
    const std::size_t trimmed = residentBytes();
    if (!g_tPLUs) fail("no product table after the load");
    const std::size_t accounted = g_tPLUs->memoryBytes() + g_tPLUByBarcode.memoryBytes() +
                                  g_tPLUByRecord.memoryBytes() + g_tPLUByOuter.memoryBytes();
    constexpr double mb = 1024.0 * 1024.0;
    return {(static_cast<double>(trimmed) - static_cast<double>(before)) / mb,
            (static_cast<double>(after) - static_cast<double>(before)) / mb, static_cast<double>(accounted) / mb};
}

// ---- Checks that the lookups measured find what they should

void checkLookups(const Catalogue& cat) {
    QuietConsole quiet;
    for (const auto& code : cat.hitCodes) {
        auto r = brLib::findPLU(code);
        if (!r || !r->thisPLU || (*r->thisPLU)["randomcode"] != code || r->embeddedType != "none")
            fail("barcode " + code + " was not found");
    }
    if (cat.embedded.empty()) fail("no embedded-price codes");
    for (const auto& e : cat.embedded) {
        auto r = brLib::findPLU(e.code);
        if (!r || !r->thisPLU || (*r->thisPLU)["randomcode"] != e.product || r->embeddedType != "price" ||
            std::abs(r->embeddedValue - e.value) > 1e-9)
            fail("embedded-price code " + e.code + " did not resolve to " + e.product);
        // The scan went through every format: each one's "comparing against" line is in the log.
        std::size_t compared = 0;
        for (const auto& line : logBuffer::record.PTDEBUGLOG)
            if (line.find("comparing against ") != std::string::npos) ++compared;
        if (compared != kFormats.size()) fail("embedded-price code " + e.code + " did not try every format");
        saveLog();
    }
    saveLog();
}

// ---- The benchmarks

// Start-up loads the catalogue once, into memory the process has not touched yet. Each parse below starts the same
// way: what the one before freed is handed back to the system first (untimed), so that no parser finds its pages
// already mapped by an earlier one, and the order the benchmarks run in does not change their times.
void startCold() { ::malloc_trim(0); }

void benchLoad(benchmark::State& state, std::string_view text) {
    QuietConsole quiet;
    for (auto _ : state) {
        state.PauseTiming();
        unloadCatalogue();
        saveLog();
        startCold();
        state.ResumeTiming();
        loadCatalogue(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void benchNlohmann(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        state.PauseTiming();
        startCold();
        state.ResumeTiming();
        auto doc = nlohmann::json::parse(text.begin(), text.end());
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = nullptr;  // the parse is measured, the tear-down of its tree is not
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A parser made for the one document, as start-up would use it once.
void benchSimdjsonDom(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        state.PauseTiming();
        startCold();
        state.ResumeTiming();
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size()).get(root)) fail("simdjson could not parse the catalogue");
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        { simdjson::dom::parser gone = std::move(parser); }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A parser kept from one parse to the next, whose buffers are already allocated and touched.
void benchSimdjsonDomReused(benchmark::State& state, std::string_view text) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size()).get(root)) fail("simdjson could not parse the catalogue");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each scan adds its lines to the log, which the app saves and empties every 30 seconds; emptying it every 1024
// scans is timed with them, so its cost is shared out among them as it is in the app.
void benchFind(benchmark::State& state, const std::vector<std::string>& codes) {
    QuietConsole quiet;
    saveLog();
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = brLib::findPLU(codes[i & 1023]);
        benchmark::DoNotOptimize(r);
        if ((++i & 1023) == 0) logBuffer::record.PTDEBUGLOG.clear();
    }
    saveLog();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    lib::appDebug(true);
    referenceData::record.data[Enums::GetData::NonPLU] = nonPLUDocument();

    Catalogue cat = makeCatalogue();
    const std::string_view text = cat.text;
    std::printf("catalogue: %zu products, %zu bytes of JSON (%.1f MB)\n", kProducts, text.size(),
                static_cast<double>(text.size()) / 1e6);

    const MemoryFigures memory = measureMemory(text);
    std::printf(
        "resident memory of the loaded catalogue: %.2f MB (%.2f MB before the allocator gives back what "
        "the load freed)\n",
        memory.residentMb, memory.residentUntrimmedMb);
    std::printf("table and indexes by their own accounting: %.2f MB\n", memory.accountedMb);
    checkLookups(cat);
    std::printf("lookups checked: %zu barcodes, %zu embedded-price codes\n", cat.hitCodes.size(), cat.embedded.size());
    std::fflush(stdout);

    // The lookups run on the catalogue the last load left.
    std::vector<std::string> embeddedCodes;
    for (const auto& e : cat.embedded) embeddedCodes.push_back(e.code);

    auto setUp = [](benchmark::internal::Benchmark* b) {
        b->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
    };
    setUp(benchmark::RegisterBenchmark("load", benchLoad, text)->Unit(benchmark::kMillisecond));
    setUp(benchmark::RegisterBenchmark("nlohmann_parse", benchNlohmann, text)->Unit(benchmark::kMillisecond));
    setUp(benchmark::RegisterBenchmark("simdjson_dom_parse", benchSimdjsonDom, text)->Unit(benchmark::kMillisecond));
    setUp(benchmark::RegisterBenchmark("simdjson_dom_parse_reused", benchSimdjsonDomReused, text)
              ->Unit(benchmark::kMillisecond));
    setUp(benchmark::RegisterBenchmark("findplu_barcode", benchFind, cat.hitCodes));
    setUp(benchmark::RegisterBenchmark("findplu_embedded", benchFind, embeddedCodes));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);

    const double load = reporter.median("load");
    std::printf("load against a DOM parser whose buffers are already allocated: %.3f\n",
                load / reporter.median("simdjson_dom_parse_reused"));
    std::printf("load_vs_nlohmann_ratio: %.3f\n", load / reporter.median("nlohmann_parse"));
    std::printf("load_vs_simdjson_dom_ratio: %.3f\n", load / reporter.median("simdjson_dom_parse"));
    std::printf("table_memory_mb: %.2f\n", memory.residentMb);
    std::printf("findplu_barcode_ns: %.2f\n", reporter.median("findplu_barcode") * 1e9);
    std::printf("findplu_embedded_ns: %.2f\n", reporter.median("findplu_embedded") * 1e9);
    return 0;
}
