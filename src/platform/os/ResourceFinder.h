#pragma once
// Where the app's own files are. In a build tree its images, the build settings and the decoder program lie beside
// the program or in a folder above it. An installed program (PREFIX/bin/brindle) finds them under its own prefix:
// the data in PREFIX/share/brindle, the decoder in PREFIX/libexec/brindle, wherever PREFIX is, so that an installed
// tree can be moved or unpacked anywhere. How the running program's folder is found is the system's business; this
// file and its .cpp are what a port to another system replaces.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class ResourceFinder {
public:
    ResourceFinder() = default;

    // The folder of the running program; empty when the system cannot tell.
    static std::filesystem::path programFolder();
    // The prefix the running program is installed in (it runs as PREFIX/bin/brindle and PREFIX/share/brindle is
    // there); empty for a program that is not installed, a build tree's.
    static std::filesystem::path installPrefix();
    // A helper program of the app (the decoder): PREFIX/libexec/brindle/NAME when installed, else beside the
    // program; empty when the system cannot tell where the program is.
    static std::filesystem::path helperProgram(const std::string& name);

    // PREFIX/share/brindle when installed, else empty.
    static std::filesystem::path dataFolder();
    // Where helperProgram looks for NAME and why, for messages.
    static std::string helperPlaces(const std::string& name);

    // relative in PREFIX/share/brindle when installed (only there), else in the program's folder or the nearest
    // folder above it that has it; nothing when none has.
    std::optional<std::filesystem::path> find(const std::string& relative) const;
};

}  // namespace platform
