#include "platform/os/BuildSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/os/Documents.h"
#include "platform/os/ResourceFinder.h"

namespace platform {

namespace fs = std::filesystem;

fs::path BuildSettings::locate(const std::string& commandLinePath) {
    if (!commandLinePath.empty()) return commandLinePath;
    if (const char* env = std::getenv("BRINDLE_BUILD_SETTINGS"); env && *env) return env;
    const fs::path folder = ResourceFinder::programFolder();
    if (folder.empty()) return "build-settings.json";
    return folder / "build-settings.json";
}

namespace {

std::size_t skipSpace(const std::string& t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// The end (the closing quote) of the JSON string that opens at i, or npos.
std::size_t stringEnd(const std::string& t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i;
    }
    return std::string::npos;
}

// Takes the text of the top-level member name of the JSON object in text, when it is a string (the last one, as
// the parser would), and overwrites every such value with 'x' in place: the parser that reads the rest never holds
// the secret in buffers of its own, which are let go without being wiped. Escapes are taken as they stand. Text
// that is no object is left alone for the parser to report.
std::optional<Secret> takeStringMember(std::string& text, std::string_view name) {
    std::optional<Secret> found;
    std::size_t i = skipSpace(text, 0);
    if (i >= text.size() || text[i] != '{') return found;
    i = skipSpace(text, i + 1);
    while (i < text.size() && text[i] == '"') {
        const std::size_t keyEnd = stringEnd(text, i);
        if (keyEnd == std::string::npos) return found;
        const bool wanted = std::string_view(text).substr(i + 1, keyEnd - i - 1) == name;
        i = skipSpace(text, keyEnd + 1);
        if (i >= text.size() || text[i] != ':') return found;
        i = skipSpace(text, i + 1);
        if (i >= text.size()) return found;
        if (text[i] == '"') {
            const std::size_t end = stringEnd(text, i);
            if (end == std::string::npos) return found;
            if (wanted) {
                found.emplace(std::string_view(text).substr(i + 1, end - i - 1));
                std::fill(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          text.begin() + static_cast<std::ptrdiff_t>(end), 'x');
            }
            i = end + 1;
        } else {
            // Any other value: up to the comma or brace that ends it, strings and nesting skipped whole.
            int depth = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '"') {
                    i = stringEnd(text, i);
                    if (i == std::string::npos) return found;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0) break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
        }
        i = skipSpace(text, i);
        if (i >= text.size() || text[i] != ',') return found;
        i = skipSpace(text, i + 1);
    }
    return found;
}

}  // namespace

BuildSettings BuildSettings::load(const fs::path& file, std::string* error) {
    BuildSettings s;
    s.file = file;
    std::string problems;
    auto note = [&](const std::string& text) {
        if (!problems.empty()) problems += "; ";
        problems += text;
    };
    std::string readError;
    // Read like a file of the config folder (no link, FIFO or device, at most 1 MB), straight into one buffer, as it
    // holds the API key.
    auto text = readWholeFile(file, &readError);
    if (!text) {
        if (error) *error = "build settings " + file.string() + " cannot be read: " + readError;
        return s;
    }
    s.found = true;
    std::optional<Secret> apiKey = takeStringMember(*text, "apiKey");
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    wipe(*text);
    if (doc.is_discarded() || !doc.is_object()) {
        if (error) *error = "build settings " + file.string() + " is not a JSON object";
        return s;
    }
    auto text_ = [&](const char* key, std::string& out, bool required) {
        auto it = doc.find(key);
        if (it == doc.end()) {
            if (required) note(std::string(key) + " is missing");
        } else if (!it->is_string()) {
            note(std::string(key) + " is not text");
        } else {
            out = it->get<std::string>();
        }
    };
    text_("productionHost", s.productionHost, true);
    text_("host", s.host, false);
    if (auto it = doc.find("apiKey"); it == doc.end())
        note("apiKey is missing");
    else if (!it->is_string() || !apiKey)
        note("apiKey is not text");
    else
        s.apiKey = std::move(*apiKey);
    text_("supportMailbox", s.supportMailbox, true);
    text_("caFile", s.caFile, false);
    if (s.host.empty()) s.host = s.productionHost;
    if (auto it = doc.find("logPassword"); it == doc.end()) {
        note("logPassword is missing");
    } else if (!it->is_number_integer()) {
        note("logPassword is not a whole number");
    } else {
        s.logPassword = it->get<long long>();
    }
    if (!s.apiKey.empty()) {
        bool hex = s.apiKey.size() == 32;
        for (char c : s.apiKey.view()) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) note("apiKey is not 32 lowercase hexadecimal characters");
    }
    if (!problems.empty() && error) *error = "build settings " + file.string() + ": " + problems;
    return s;
}

}  // namespace platform
