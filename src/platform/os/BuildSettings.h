#pragma once
// The settings that come with the build: the back-office host, the API key, the log password, the support
// mailbox and an optional CA file. They are read from a JSON file (named by --build-settings or
// BRINDLE_BUILD_SETTINGS, else the user's, the system's or the one beside the executable), never written into the
// source.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Secret.h"

namespace platform {

struct BuildSettings {
    std::string productionHost;  // the real back office; any other host marks a test build
    std::string host;            // the back office this build talks to; defaults to productionHost
    Secret apiKey;               // held out of core dumps; the file's text is wiped once read
    std::optional<long long> logPassword;
    std::string supportMailbox;
    std::string caFile;          // empty: the system's certificate store
    std::filesystem::path file;  // the file that was read, or the last place looked in when none was found
    std::string place;           // how that file was chosen ("the system's settings folder", ...)
    std::string searched;        // every place the file was looked for, in order, for messages
    bool found = false;          // that file could be read
    // Said in the log at start-up: a file holding the API key that every user of the machine can read.
    std::string warning;

    // The places, first found wins: the file named by --build-settings, else $BRINDLE_BUILD_SETTINGS, else
    // build-settings.json in the user's config folder, in the system's folder (/etc/brindle) and beside the program.
    // A place that is named (the option, the variable) is taken even when nothing is there, and reported so.
    struct Places {
        std::string commandLine;
        std::string environment;
        std::filesystem::path userFolder;
        std::filesystem::path systemFolder = "/etc/brindle";
        std::filesystem::path programFolder;
    };
    struct Location {
        std::filesystem::path file;
        std::string place;
        bool systemFolder = false;  // in the system's folder, where root's links are followed
    };
    // The places for this process: $BRINDLE_BUILD_SETTINGS, the config folder given (the user's, by default
    // $XDG_CONFIG_HOME/brindle), /etc/brindle and the program's folder.
    static Places defaultPlaces(const std::string& commandLinePath, const std::filesystem::path& userFolder);
    static std::vector<Location> candidates(const Places& places);
    static Location locate(const Places& places);
    // The file the default places give, with the default config folder.
    static std::filesystem::path locate(const std::string& commandLinePath);
    // The places in order, as the messages name them.
    static std::string describe(const Places& places);

    // The settings in file. A missing or malformed file (or field) is described in *error; what could not be
    // read stays empty. A file in the system's folder may be a link that root made there (a deployment tool's);
    // anywhere else a link is refused as a file that is not a regular one.
    static BuildSettings load(const std::filesystem::path& file, std::string* error);
    static BuildSettings load(const Location& location, std::string* error);
    // Looks for the file in places and loads the first one found.
    static BuildSettings find(const Places& places, std::string* error);
};

}  // namespace platform
