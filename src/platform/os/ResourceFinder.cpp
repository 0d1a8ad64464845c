/*
 * Reads where the program runs from /proc/self/exe and decides from that folder whether it is
 * installed; the helper, data and message lookups all follow that decision. Nothing is cached, so
 * each call reads the link and checks the disk again. A link that cannot be read ends as an empty
 * path.
 */
#include "platform/os/ResourceFinder.h"

#include <vector>

#ifndef BRINDLE_INSTALL_BINDIR
#define BRINDLE_INSTALL_BINDIR "bin"
#endif
#ifndef BRINDLE_INSTALL_DATADIR
#define BRINDLE_INSTALL_DATADIR "share/brindle"
#endif
#ifndef BRINDLE_INSTALL_LIBEXECDIR
#define BRINDLE_INSTALL_LIBEXECDIR "libexec/brindle"
#endif

namespace platform {

namespace fs = std::filesystem;

fs::path ResourceFinder::programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path ResourceFinder::installPrefix() {
    fs::path prefix = programFolder();
    if (prefix.empty()) return {};
    // The program's folder ends with the install's bin folder (one or more names); what is left is the prefix.
    const fs::path bin = fs::path(BRINDLE_INSTALL_BINDIR).relative_path();
    std::vector<fs::path> names(bin.begin(), bin.end());
    // Strips the bin folder's names from the last one backwards: with "bin", /opt/x/bin leaves
    // /opt/x. A name that differs means the program is not installed.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (prefix.filename() != *it) return {};
        prefix = prefix.parent_path();
    }
    std::error_code ec;
    // A matching folder name is not proof enough; the data folder must exist under the prefix too.
    if (!fs::is_directory(prefix / BRINDLE_INSTALL_DATADIR, ec)) return {};
    return prefix;
}

fs::path ResourceFinder::helperProgram(const std::string& name) {
    // Only builds the path; whether the helper exists there is not checked.
    if (const fs::path prefix = installPrefix(); !prefix.empty()) return prefix / BRINDLE_INSTALL_LIBEXECDIR / name;
    const fs::path folder = programFolder();
    return folder.empty() ? fs::path() : folder / name;
}

fs::path ResourceFinder::dataFolder() {
    const fs::path prefix = installPrefix();
    return prefix.empty() ? fs::path() : prefix / BRINDLE_INSTALL_DATADIR;
}

std::string ResourceFinder::helperPlaces(const std::string& name) {
    // Keep these branches in step with helperProgram, or messages will name a place it does not
    // use.
    if (const fs::path prefix = installPrefix(); !prefix.empty())
        return (prefix / BRINDLE_INSTALL_LIBEXECDIR / name).string() + " (the program is installed in " +
               prefix.string() + ")";
    const fs::path folder = programFolder();
    return folder.empty() ? name + " in the current folder (where the program is cannot be told)"
                          : (folder / name).string() + " (beside the program)";
}

std::optional<fs::path> ResourceFinder::find(const std::string& relative) const {
    std::error_code ec;
    // An installed program has its data under its prefix and nowhere else: a folder above it, or the tree it was
    // built from, is no part of the installation.
    if (const fs::path data = dataFolder(); !data.empty()) {
        const fs::path installed = data / relative;
        if (fs::exists(installed, ec)) return installed;
        return std::nullopt;
    }
    for (fs::path dir = programFolder(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / relative, ec)) return dir / relative;
        // The root's parent is the root itself, so without this break a file found nowhere would
        // loop forever.
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace platform
