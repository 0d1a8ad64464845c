#pragma once
// Protected storage for credentials (the terminal access key). The values live in one file sealed with
// libsodium's secretbox; the key that opens it sits beside it in the config folder with mode 0600. Both are
// outside the documents folder, which support may be sent.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/Secret.h"

namespace platform {

class CredentialStore {
public:
    // The folder named by --config, else $XDG_CONFIG_HOME/brindle, else ~/.config/brindle.
    static std::filesystem::path defaultConfigFolder();

    explicit CredentialStore(std::filesystem::path configFolder);

    // The stored value, or empty when nothing is stored. A missing, damaged or unopenable store reads as empty
    // and is logged.
    std::string read(const std::string& name) const;
    // The same, held out of core dumps; every copy made on the way is wiped.
    Secret readSecret(const std::string& name) const;
    // Stores value under name (an empty value removes it). False, logged, when the store cannot be written.
    bool write(const std::string& name, std::string_view value);

    std::filesystem::path storePath() const { return m_folder / "credentials.sealed"; }
    std::filesystem::path keyPath() const { return m_folder / "credentials.key"; }

private:
    std::optional<std::map<std::string, Secret>> readAll(bool quietWhenMissing) const;
    std::optional<std::string> loadKey(bool create) const;

    std::filesystem::path m_folder;
};

}  // namespace platform
