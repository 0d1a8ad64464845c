#include "platform/os/ResourceFinder.h"

namespace platform {

namespace fs = std::filesystem;

fs::path ResourceFinder::programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::optional<fs::path> ResourceFinder::find(const std::string& relative) const {
    std::error_code ec;
    for (fs::path dir = programFolder(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / relative, ec)) return dir / relative;
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace platform
