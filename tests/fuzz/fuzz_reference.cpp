// The reference-document loader with barcode resolution under libFuzzer. The input is up to three parts split by
// a NUL byte: a products document, an embedded-barcode format document, and codes to resolve, one per line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/logBuffer.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "platform/os/Clock.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

// Each call works on process-wide state: it runs the modules' start functions, loads the products,
// installs fresh indexes, resolves the codes and drops the tables again. It always returns 0, so a
// mismatch shows only through the trap below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::ManualClock clock;
    // The initializer runs once per process, on the first input. The clock is static because the
    // installed services keep its address between calls.
    static bool ready = [] {
        platform::Services s;
        s.clock = &clock;
        platform::installServices(s);
        platform::setPrintFunction([](const std::vector<platform::PrintArg>& args) {
            // Every printed argument is still turned into text, so that conversion sees the fuzzed
            // values too, but the result is thrown away.
            for (const auto& a : args) (void)platform::toText(a);
        });
        return true;
    }();
    (void)ready;
    settings::start();
    theme::start();
    jobKinds::start();
    referenceData::start();
    uploadQueue::start();
    screenChain::start();
    logBuffer::start();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // At most two NULs split the input, and later ones stay in the third part: a\0b\0c\0d gives a,
    // b and c\0d. With no NUL, the whole input is parts[0], which therefore always exists.
    while (parts.size() < 2) {
        const std::size_t nul = input.find('\0', start);
        if (nul == std::string_view::npos) break;
        parts.push_back(input.substr(start, nul - start));
        start = nul + 1;
    }
    parts.push_back(input.substr(start));

    // The product list read a window at a time must give what the document parsed whole gives.
    {
        // The view passed on keeps the original length, while the zero bytes lie just past its
        // end, inside the same buffer.
        std::string padded(parts[0]);
        padded.append(brLib::ProductTable::kPadding, '\0');
        const auto whole = brLib::ProductTable::parsePadded(std::string_view(padded.data(), parts[0].size()));
        const auto windows = brLib::ProductTable::parse(parts[0]);
        // Both tables must be present or both absent, which is what lets the block below
        // dereference windows.table after testing only whole.table.
        bool same = whole.readable == windows.readable && whole.error == windows.error &&
                    whole.problems == windows.problems && whole.document == windows.document &&
                    (whole.table != nullptr) == (windows.table != nullptr);
        if (same && whole.table) {
            same = whole.table->size() == windows.table->size();
            // Records are numbered from 1 up to and including size(), and the loop stops at the
            // first difference.
            for (std::size_t p = 1; same && p <= whole.table->size(); ++p)
                same = whole.table->malformed(p) == windows.table->malformed(p) &&
                       whole.table->record(p) == windows.table->record(p);
        }
        if (!same) __builtin_trap();
    }
    brLib::loadProducts(parts[0], "fuzz");
    if (parts.size() > 1) referenceData::record.data[Enums::GetData::NonPLU] = LoadSave::decode(parts[1]);
    auto plus = brLib::reIndexPLUs();
    g_tPLUByBarcode = std::move(plus.byBarcode);
    g_tPLUByRecord = std::move(plus.byRecord);
    g_tPLUByOuter = std::move(plus.byOuter);

    std::vector<std::string> codes{"5012345678900", "2123450012343", "15012345678907", "101", "0", "ABC"};
    if (parts.size() > 2) {
        std::string_view rest = parts[2];
        // A blank line yields an empty code, but a final newline adds none: "a\n\nb\n" gives a, an
        // empty code and b. The cap of 64 includes the six fixed codes, leaving room for 58.
        while (!rest.empty() && codes.size() < 64) {
            const std::size_t nl = rest.find('\n');
            codes.emplace_back(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
    for (const char* flag : {"alphaCodes", "allowInvalidCheckDigit"}) {
        for (const auto& code : codes) {
            auto r = brLib::findPLU(code);
            // The replace handler substitutes invalid UTF-8 in a record; the default handler would
            // throw on it and end the run.
            if (r && r->thisPLU)
                (void)r->thisPLU->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        settings::record.configOptions[flag] = true;
    }
    // These globals outlive the call, so they are emptied to keep one input's products from
    // reaching the next.
    g_tPLUs.reset();
    g_tPLUByBarcode = {};
    g_tPLUByRecord = {};
    g_tPLUByOuter = {};
    return 0;
}
