/*
 * Gathers the device's identity once, in the constructor, so that the getters afterwards just
 * return stored strings. System files are read by their first line, and one that cannot be read
 * counts as empty. An empty machine identifier leads to a random one, kept in the config folder
 * and found again at the next start. The release and the architecture come from uname and stay
 * empty when it fails.
 */
#include "platform/os/DeviceInfo.h"

#include <SDL_platform.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/utsname.h>

#include "platform/os/Documents.h"
#include "platform/os/Print.h"

namespace platform {

namespace fs = std::filesystem;

// Each byte gives two characters, high half first, so 0x0a becomes "0a" and the 16 bytes of an MD5
// digest become 32 characters.
std::string md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {
std::string trimmed(std::string s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0'; };
    while (!s.empty() && isSpace(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

std::string firstLine(const std::string& text) {
    auto nl = text.find('\n');
    return trimmed(nl == std::string::npos ? text : text.substr(0, nl));
}

std::string readFirstLine(const fs::path& p) {
    std::string error;
    auto text = readSystemFile(p, &error);
    return text ? firstLine(*text) : std::string();
}

std::string madeUpIdentifier(const fs::path& folder) {
    const fs::path file = folder / "device-id";
    std::error_code ec;
    // symlink_status looks at the name itself: a first run with no file yet goes on without a
    // message, while a link lying there goes to readWholeFile, which refuses it and gives the
    // reason to log.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        std::string error;
        if (auto text = readWholeFile(file, &error)) {
            // Only the length is checked; a file that was cut short or emptied fails it and is
            // replaced below.
            if (auto kept = firstLine(*text); kept.size() == 32) return kept;
        } else {
            print("device: the device identifier in " + file.string() + " cannot be read: " + error +
                  "; a new one is made");
        }
    }
    std::string id;
    if (sodium_init() >= 0) {
        unsigned char raw[16];
        randombytes_buf(raw, sizeof raw);
        static const char* hex = "0123456789abcdef";
        for (unsigned char b : raw) {
            id += hex[b >> 4];
            id += hex[b & 15];
        }
    }
    std::string error;
    // A failure to keep the identifier is logged, but the identifier is still returned; the next
    // start then makes a different one.
    if (folder.empty() || !makePrivateFolder(folder, &error) || !writeFileAtomically(file, id + "\n", 0600, &error))
        print("device: cannot keep the device identifier in " + file.string() + ": " + error);
    return id;
}
}  // namespace

DeviceInfo::DeviceInfo(Sources sources) {
    m_identifier = readFirstLine(sources.machineIdFile);
    if (m_identifier.empty()) m_identifier = madeUpIdentifier(sources.configFolder);
    m_platformName = sources.platformName.empty() ? std::string(SDL_GetPlatform()) : sources.platformName;
    // The app knows Windows by the short name its key handling has always used.
    if (m_platformName == "Windows") m_platformName = "Win";
    utsname u{};
    if (uname(&u) == 0) {
        m_platformVersion = u.release;
        m_architecture = u.machine;
    }
    m_manufacturer = readFirstLine(sources.dmiFolder / "sys_vendor");
    m_model = readFirstLine(sources.dmiFolder / "product_name");
}

}  // namespace platform
