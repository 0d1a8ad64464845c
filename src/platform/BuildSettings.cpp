/*
 * Finds the JSON file of build settings and reads it into a BuildSettings. locate chooses the path
 * and load parses the file found there, checking one key at a time so that a bad value does not
 * stop the rest from being read. load always returns an object: fields it could not fill keep
 * their defaults, and what went wrong is reported through error when that pointer is not null.
 */
#include "platform/BuildSettings.h"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/Documents.h"
#include "platform/ResourceFinder.h"

namespace platform {

namespace fs = std::filesystem;

fs::path BuildSettings::locate(const std::string& commandLinePath) {
    if (!commandLinePath.empty()) return commandLinePath;
    if (const char* env = std::getenv("BRINDLE_BUILD_SETTINGS"); env && *env) return env;
    const fs::path folder = ResourceFinder::programFolder();
    if (folder.empty()) return "build-settings.json";
    return folder / "build-settings.json";
}

BuildSettings BuildSettings::load(const fs::path& file, std::string* error) {
    BuildSettings s;
    s.file = file;
    std::string problems;
    auto note = [&](const std::string& text) {
        if (!problems.empty()) problems += "; ";
        problems += text;
    };
    std::string readError;
    auto text = readWholeFile(file, &readError);
    if (!text) {
        if (error) *error = "build settings " + file.string() + " cannot be read: " + readError;
        return s;
    }
    // Set before parsing, so found means only that the file could be read; a file with broken JSON
    // also has it set, along with an error text.
    s.found = true;
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (error) *error = "build settings " + file.string() + " is not a JSON object";
        return s;
    }
    // A value of the wrong type is noted even for an optional key, and out then keeps its default.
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
    text_("apiKey", s.apiKey, true);
    text_("supportMailbox", s.supportMailbox, true);
    text_("caFile", s.caFile, false);
    // Must come after both reads: an absent, empty or mistyped host takes the value of
    // productionHost.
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
        // A key in the wrong form is noted but still kept in s.apiKey.
        for (char c : s.apiKey) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) note("apiKey is not 32 lowercase hexadecimal characters");
    }
    if (!problems.empty() && error) *error = "build settings " + file.string() + ": " + problems;
    return s;
}

}  // namespace platform
