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

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "modules/brLib.h"
#include "modules/enums.h"
#include "modules/globalsettings.h"
#include "modules/lib.h"

namespace {

constexpr std::size_t kProducts = 100000;
constexpr int kRepetitions = 5;

// ---- The console

// Sends standard output to /dev/null while it lives: the capture prints every log line to the console, and a
// terminal would be measured instead of the app.
class QuietConsole {
public:
    QuietConsole() {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            std::perror("brindle_bench: cannot redirect standard output");
            std::exit(2);
        }
        ::close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int m_saved = -1;
};

[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle_bench: %s\n", why.c_str());
    std::exit(1);
}

// ---- The catalogue

int eanCheckDigit(std::string_view first12) {
    int sum = 0;
    for (std::size_t i = 0; i < first12.size(); ++i) sum += (first12[i] - '0') * (i % 2 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

int gtin14CheckDigit(std::string_view first13) {
    int sum = 0;
    for (std::size_t i = 0; i < first13.size(); ++i) sum += (first13[i] - '0') * (i % 2 ? 1 : 3);
    return (10 - sum % 10) % 10;
}

// The embedded-barcode formats the back office sends; only the last one names the in-store products below.
struct Format {
    const char* format;
    int flag;
    int dp;
};
constexpr std::array<Format, 10> kFormats{{
    {"XXPPPPPPPPPPD", 1, 3},
    {"XXXPPPPPPPPPD", 0, 2},
    {"XXXXPPPPPPPPD", 1, 3},
    {"XXXXXPPPPPPPD", 0, 2},
    {"XXXXXXPPPPPPD", 1, 3},
    {"XXXXXXPPPPPDD", 0, 2},
    {"XXXXXPPPPPDDD", 1, 2},
    {"XXXPPPPPDDDDD", 0, 0},
    {"XXXXXXXXXXXXD", 0, 2},
    {"XXXXXXXPPPPPD", 0, 2},
}};

std::string lookupCode(std::string_view format, std::string_view code) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char f = format[i];
        if (f == 'P' || f == 'D')
            out += '0';
        else if (i < code.size())
            out += code[i];
    }
    return out;
}

struct EmbeddedCase {
    std::string code;
    std::string product;  // the randomcode of the product it names
    double value;
};

struct Catalogue {
    std::string text;
    std::vector<std::string> hitCodes;   // barcodes of products, for the hit lookups
    std::vector<EmbeddedCase> embedded;  // embedded-price codes that match on the last format only
};

class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}
    void key(const char* k) {
        if (!m_first) m_out += ", ";
        m_first = false;
        m_out += '"';
        m_out += k;
        m_out += "\": ";
    }
    void text(std::string_view s) {
        m_out += '"';
        m_out += s;
        m_out += '"';
    }
    void integer(long long v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        m_out.append(buf, r.ptr);
    }
    // A fixed-point number written with exactly `decimals` decimals, as the back office's money columns are.
    void fixed(long long scaled, int decimals) {
        long long div = 1;
        for (int i = 0; i < decimals; ++i) div *= 10;
        integer(scaled / div);
        m_out += '.';
        std::string frac = std::to_string(scaled % div);
        m_out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
        m_out += frac;
    }
    void beginRecord() {
        m_out += '{';
        m_first = true;
    }
    void endRecord() { m_out += '}'; }

private:
    std::string& m_out;
    bool m_first = true;
};

const std::vector<std::string> kBrands{"Hartley's", "Baxter", "Kingsmill", "Walkers", "Heinz", "Tetley", "McVitie's",
                                       "Warburtons", "Cathedral", "Yeo Valley", "Bonne Maman", "Twinings",
                                       "Fernleigh Farm", "Old Mill", "Pennine", "Riverside", "Glenmoor", "Ashby's"};
const std::vector<std::string> kKinds{"Strawberry Jam", "Tomato Soup", "Wholemeal Bread", "Ready Salted Crisps",
                                      "Baked Beans", "Tea Bags", "Digestive Biscuits", "Crumpets", "Mature Cheddar",
                                      "Natural Yogurt", "Apricot Conserve", "Earl Grey", "Free Range Eggs",
                                      "Porridge Oats", "Orange Juice", "Semi Skimmed Milk", "Salted Butter",
                                      "Basmati Rice", "Penne Pasta", "Ground Coffee", "Dark Chocolate"};
const std::vector<std::string> kSizes{"340g", "400g", "800g", "6x25g", "80 Pack", "300g", "6 Pack", "350g", "500g",
                                      "1L", "2 Pints", "1kg", "250g", "227g", "12 Pack"};

Catalogue makeCatalogue() {
    std::mt19937_64 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(0, 9));
        return s;
    };
    const std::array<const char*, 7> prefixes{"50", "40", "30", "87", "54", "80", "00"};

    // In-store products: the lookup code of an embedded-price code, which is itself an EAN-13 code.
    constexpr std::size_t kInStore = 64;
    std::unordered_set<std::string> codes;
    std::vector<std::string> inStore;
    while (inStore.size() < kInStore) {
        std::string head = "2" + digits(5);
        int s = 0;
        for (std::size_t i = 0; i < head.size(); ++i) s += (head[i] - '0') * (i % 2 ? 3 : 1);
        const int seventh = (10 - s % 10) % 10;  // makes the check digit of head + "000000" a 0
        // A 0 there would make an earlier format's lookup code the same as the last one's.
        if (seventh == 0) continue;
        std::string code = head + static_cast<char>('0' + seventh) + "000000";
        if (eanCheckDigit(std::string_view(code).substr(0, 12)) != 0) fail("in-store code without a valid check digit");
        if (codes.insert(code).second) inStore.push_back(code);
    }
    std::vector<std::size_t> inStoreAt;
    for (std::size_t i = 0; i < kInStore; ++i) inStoreAt.push_back((i * 7919 + 13) % kProducts);
    std::map<std::size_t, std::string> inStoreByPosition;
    for (std::size_t i = 0; i < kInStore; ++i) inStoreByPosition[inStoreAt[i]] = inStore[i];

    Catalogue cat;
    std::string& out = cat.text;
    out.reserve(kProducts * 460);
    // Laid out as the back office writes it: a blank after each comma and colon.
    out += R"({"status": 1, "msg": "", "products": [)";
    std::vector<std::string> barcodes;
    barcodes.reserve(kProducts);
    for (std::size_t n = 0; n < kProducts; ++n) {
        std::string barcode;
        if (auto it = inStoreByPosition.find(n); it != inStoreByPosition.end()) {
            barcode = it->second;
        } else {
            do {
                barcode = prefixes[pick(0, static_cast<int>(prefixes.size()) - 1)] + digits(10);
                barcode += static_cast<char>('0' + eanCheckDigit(barcode));
            } while (!codes.insert(barcode).second);
        }
        barcodes.push_back(barcode);

        std::string name;
        do {
            name = kBrands[pick(0, static_cast<int>(kBrands.size()) - 1)] + " " +
                   kKinds[pick(0, static_cast<int>(kKinds.size()) - 1)];
            if (pick(0, 3)) name += " " + kSizes[pick(0, static_cast<int>(kSizes.size()) - 1)];
        } while (name.size() < 15 || name.size() > 30);

        const int caseSize = pick(1, 12);
        const long long unitCost = pick(20, 2500);  // in hundredths of a penny
        const int spread = pick(0, 99);
        const int suppliers = spread < 20 ? 1 : spread < 45 ? 2 : spread < 70 ? 3 : 4;

        if (n) out += ", ";
        Writer w(out);
        w.beginRecord();
        w.key("price1l1");
        w.fixed(unitCost * pick(120, 180) / 10000 + 1, 2);
        w.key("randomcode");
        w.text(barcode);
        w.key("name");
        w.text(name);
        w.key("plu");
        w.integer(static_cast<long long>(100000 + n));
        w.key("casesize");
        w.integer(caseSize);
        const char* caseKeys[4] = {"supplier1CaseCost", "supplier2CaseCost", "supplier3CaseCost", "supplier4CaseCost"};
        const char* idKeys[4] = {"supplier1", "supplier2", "supplier3", "supplier4"};
        const char* unitKeys[4] = {"supplier1UnitCost", "supplier2UnitCost", "supplier3UnitCost", "supplier4UnitCost"};
        long long unitCosts[4];
        for (int s = 0; s < 4; ++s) unitCosts[s] = s < suppliers ? unitCost + pick(-15, 40) : 0;
        for (int s = 0; s < 4; ++s) {
            w.key(caseKeys[s]);
            w.fixed(unitCosts[s] * caseSize, 4);
        }
        for (int s = 0; s < 4; ++s) {
            if (s >= suppliers) continue;  // a product has as many suppliers as it has
            w.key(idKeys[s]);
            w.integer(pick(1, 99999));
        }
        for (int s = 0; s < 4; ++s) {
            w.key(unitKeys[s]);
            w.fixed(unitCosts[s], 4);
        }
        if (n % 3 == 0) {
            std::string outer = std::to_string(pick(1, 8)) + barcode.substr(0, 12);
            outer += static_cast<char>('0' + gtin14CheckDigit(outer));
            w.key("outercode");
            w.text(outer);
        }
        w.endRecord();
    }
    out += "]}";

    for (int i = 0; i < 1024; ++i) cat.hitCodes.push_back(barcodes[pick(0, static_cast<int>(kProducts) - 1)]);

    // Scanned in-store codes: the product's first seven digits, a price in pence and a check digit.
    while (cat.embedded.size() < 1024) {
        const std::string& product = inStore[pick(0, static_cast<int>(kInStore) - 1)];
        const int pence = pick(1, 99999);
        char price[6];
        std::snprintf(price, sizeof price, "%05d", pence);
        std::string code = product.substr(0, 7) + price;
        code += static_cast<char>('0' + eanCheckDigit(code));
        if (codes.count(code)) continue;  // a product's own barcode: no embedded price to find
        bool earlier = false;
        for (std::size_t f = 0; f + 1 < kFormats.size(); ++f)
            earlier = earlier || codes.count(lookupCode(kFormats[f].format, code));
        if (earlier) continue;
        if (lookupCode(kFormats.back().format, code) != product) fail("the last format does not name its product");
        cat.embedded.push_back({code, product, pence / 100.0});
    }
    return cat;
}

nlohmann::ordered_json nonPLUDocument() {
    auto list = nlohmann::ordered_json::array();
    for (const auto& f : kFormats) list.push_back({{"format", f.format}, {"flag", f.flag}, {"dp", f.dp}});
    return nlohmann::ordered_json{{"status", 1}, {"msg", ""}, {"nonPLU", list}};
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
    Globals::data[Enums::GetData::PLUs].reset();
}

// The saved log is emptied every 30 seconds in the app; here, as often as the lines would otherwise pile up.
void saveLog() {
    Globals::PTDEBUGLOG.clear();
    Globals::PTDEBUGLOG.shrink_to_fit();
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
        for (const auto& line : Globals::PTDEBUGLOG)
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
        if ((++i & 1023) == 0) Globals::PTDEBUGLOG.clear();
    }
    saveLog();
}

// Keeps the median of each benchmark's repetitions, in seconds, besides printing the usual table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            m_medians[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) const {
        auto it = m_medians.find(name);
        if (it == m_medians.end()) fail("no median for " + name + " (was it filtered out?)");
        return it->second;
    }

private:
    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    lib::appDebug(true);
    Globals::data[Enums::GetData::NonPLU] = nonPLUDocument();

    Catalogue cat = makeCatalogue();
    const std::string_view text = cat.text;
    std::printf("catalogue: %zu products, %zu bytes of JSON (%.1f MB)\n", kProducts, text.size(),
                static_cast<double>(text.size()) / 1e6);

    const MemoryFigures memory = measureMemory(text);
    std::printf("resident memory of the loaded catalogue: %.2f MB (%.2f MB before the allocator gives back what "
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
