#pragma once
// The settings that come with the build: the back-office host, the API key, the log password, the support
// mailbox and an optional CA file. They are read from a JSON file shipped beside the executable (or named by
// --build-settings / BRINDLE_BUILD_SETTINGS), never written into the source.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/Secret.h"

namespace platform {

struct BuildSettings {
    std::string productionHost;  // the real back office; any other host marks a test build
    std::string host;            // the back office this build talks to; defaults to productionHost
    Secret apiKey;  // held out of core dumps; the file's text is wiped once read
    std::optional<long long> logPassword;
    std::string supportMailbox;
    std::string caFile;  // empty: the system's certificate store
    std::filesystem::path file;  // where they were looked for
    bool found = false;          // that file could be read

    // --build-settings, else $BRINDLE_BUILD_SETTINGS, else build-settings.json beside the executable.
    static std::filesystem::path locate(const std::string& commandLinePath);

    // The settings in file. A missing or malformed file (or field) is described in *error; what could not be
    // read stays empty.
    static BuildSettings load(const std::filesystem::path& file, std::string* error);
};

}  // namespace platform
