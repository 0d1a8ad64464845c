#pragma once
// What the device says about itself: its identifier, platform, maker and model.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The MD5 digest of text as 32 lowercase hexadecimal characters.
std::string md5Hex(std::string_view text);

class DeviceInfo {
public:
    struct Sources {
        std::filesystem::path machineIdFile = "/etc/machine-id";
        std::filesystem::path dmiFolder = "/sys/class/dmi/id";
        std::filesystem::path configFolder;  // keeps a made-up identifier when the machine has none
        std::string platformName;            // --platform NAME; empty means the platform's own name
    };

    explicit DeviceInfo(Sources sources);

    // The machine's identifier, else a random one made once and kept in the config folder.
    const std::string& identifier() const { return m_identifier; }
    const std::string& platformName() const { return m_platformName; }
    const std::string& platformVersion() const { return m_platformVersion; }
    const std::string& manufacturer() const { return m_manufacturer; }
    const std::string& model() const { return m_model; }
    const std::string& architecture() const { return m_architecture; }

private:
    std::string m_identifier, m_platformName, m_platformVersion, m_manufacturer, m_model, m_architecture;
};

}  // namespace platform
