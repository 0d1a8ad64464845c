#pragma once
// Where the app's own files are: its images, the build settings and the decoder program lie beside the program or
// in a folder above it. How the running program's folder is found is the system's business; this file and its
// .cpp are what a port to another system replaces.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class ResourceFinder {
public:
    ResourceFinder() = default;

    // The folder of the running program; empty when the system cannot tell.
    static std::filesystem::path programFolder();

    // relative in the program's folder or the nearest folder above it that has it; nothing when none has.
    std::optional<std::filesystem::path> find(const std::string& relative) const;
};

}  // namespace platform
