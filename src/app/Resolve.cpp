/*
 * Looks up barcodes with the application's own product search and prints one JSON line for each.
 * The application must start first, because that loads the product list into g_tPLUs, which is
 * checked before the first lookup. Messages about problems go to stderr, so stdout carries the
 * results alone. The application object lives until the function returns, as the lookups rely on
 * what it has loaded.
 */
#include "app/Resolve.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/Application.h"
#include "modules/data/brLib.h"

namespace app {

namespace {
constexpr const char* kUsage =
    "usage: brindle resolve [--documents DIR] [--config DIR] [--build-settings FILE] [--] CODE...\n"
    "  prints, one JSON line a code, the product the app finds for each barcode and the price or weight it carries\n"
    "  --documents DIR        the documents folder with the product list PLUs.json (default: the app's own)\n"
    "  --config DIR           the config folder (default: the app's own)\n"
    "  --build-settings FILE  the build settings (default: as the app finds them)\n";
}  // namespace

int runResolve(const std::vector<std::string>& args) {
    AppOptions options;
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--documents" || a == "--config" || a == "--build-settings";
        if (takesValue) {
            // An empty value is refused like a missing one, so an unset shell variable in quotes
            // does not quietly select the default folder.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "brindle resolve: %s needs a value\n", a.c_str());
                return 2;
            }
            const std::string& v = args[++i];
            if (a == "--documents") options.documents = v;
            if (a == "--config") options.config = v;
            if (a == "--build-settings") options.buildSettings = v;
        } else if (a == "--") {
            // What follows is taken as codes without further checks, even "--help".
            codes.insert(codes.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "brindle resolve: unknown option %s (a code that begins with - goes after --)\n%s",
                         a.c_str(), kUsage);
            return 2;
        } else {
            codes.push_back(a);
        }
    }
    if (codes.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The app's own start-up, headless and quiet, so that the reference files and the saved settings are read
    // exactly as the device reads them; the log lines stay in the log.
    options.headless = true;
    // The lookup needs no passing time, so the clock is left where it stands.
    options.manualClock = true;
    options.consoleLog = false;
    Application application(options);
    std::string error;
    if (!application.start(&error)) {
        std::fprintf(stderr, "brindle resolve: %s\n", error.c_str());
        return 2;
    }
    // Only meaningful after start(): before it the list would be missing in every case.
    if (!g_tPLUs && application.documents().present("PLUs.json")) {
        // There is a product list, but not one the app could load: say why rather than that there is none.
        std::string why;
        const auto text = application.documents().read("PLUs.json", &why);
        // When the file can be read, the trouble lies in its content, so why gets a text of its
        // own; otherwise it keeps the reason that read gave.
        if (text) why = "it is not a product list the app can read (the log says more)";
        std::fprintf(stderr, "brindle resolve: the product list %s cannot be read: %s\n",
                     (application.documents().root() / "PLUs.json").c_str(), why.c_str());
        return 2;
    }
    if (!g_tPLUs) {
        std::fprintf(stderr, "brindle resolve: no product list is loaded (%s in %s)\n", "PLUs.json",
                     application.documents().root().c_str());
        return 2;
    }
    for (const auto& code : codes) {
        auto result = brLib::findPLU(code);
        nlohmann::ordered_json line;
        line["code"] = code;
        // The nulls stay when no product is found, so each line has the same keys and a reader
        // need not test for them.
        line["plu"] = nullptr;
        line["name"] = nullptr;
        // A result may come without a product; its embedded type and value are still printed
        // below.
        if (result && result->thisPLU) {
            const auto& p = *result->thisPLU;
            if (p.contains("plu")) line["plu"] = p["plu"];
            if (p.contains("name")) line["name"] = p["name"];
        }
        line["embeddedType"] = result ? result->embeddedType : "none";
        const double value = result ? result->embeddedValue : 0.0;
        // Whole numbers are written without a fraction: 5.0 becomes 5, while 1.25 cut to 1 no
        // longer equals itself and stays 1.25.
        if (value == static_cast<double>(static_cast<long long>(value)))
            line["embeddedValue"] = static_cast<long long>(value);
        else
            line["embeddedValue"] = value;
        // The indent of -1 keeps the object on one line, and bytes that are not UTF-8 are
        // replaced, where dump would otherwise throw.
        const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    }
    // A code without a product is an answer, not a failure, so the status is still 0.
    return 0;
}

}  // namespace app
