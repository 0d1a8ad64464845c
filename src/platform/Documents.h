#pragma once
// The application's documents folder: reference files, job files, the upload queue, the settings file and the
// diagnostics log. Every write that replaces a file goes through a temporary file in the same folder, is flushed
// and then renamed over the old one, so a crash or a pulled battery never leaves a half-written file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes data to path atomically with the given permission bits. On failure the old file is untouched.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode, std::string* error);

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string* error);

class Documents {
public:
    explicit Documents(std::filesystem::path root);

    // The folder named by --documents, else $XDG_DATA_HOME/brindle, else ~/.local/share/brindle.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return m_root; }

    // Creates the folder when it is missing and checks that it can be written. False (with the reason) otherwise.
    bool prepare(std::string* error);

    // A name is a relative path of plain components ("PLUs.json", "outbox/x.eml"). Anything else (absolute,
    // "..", empty, NUL) is refused, so a name read from a file can never reach outside the folder.
    std::optional<std::filesystem::path> pathFor(std::string_view name) const;

    std::optional<std::string> read(std::string_view name, std::string* error = nullptr) const;
    bool write(std::string_view name, std::string_view data, std::string* error = nullptr) const;
    bool append(std::string_view name, std::string_view data, std::string* error = nullptr) const;
    bool remove(std::string_view name, std::string* error = nullptr) const;
    bool rename(std::string_view from, std::string_view to, std::string* error = nullptr) const;
    bool exists(std::string_view name) const;
    std::optional<std::uint64_t> size(std::string_view name) const;
    // Last modification, in whole seconds since the Unix epoch.
    std::optional<std::int64_t> modificationTime(std::string_view name) const;

private:
    std::filesystem::path m_root;
};

}  // namespace platform
