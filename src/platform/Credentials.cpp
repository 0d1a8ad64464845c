/*
 * Keeps named secrets in one encrypted file, with the key in a second file beside it. The store is
 * a JSON object of strings sealed with libsodium's secretbox. read decrypts the whole store to
 * fetch one entry, while write decrypts it, changes one entry and seals everything again. Both go
 * through readAll, which loads the key without creating one; only write may make a key.
 */
#include "platform/Credentials.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/Documents.h"
#include "platform/Print.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
bool sodiumReady() {
    // The static initialiser runs once per process. sodium_init returns 1 when the library was
    // already initialised, so only a negative result counts as failure.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool ensureFolder(const fs::path& folder) { return makePrivateFolder(folder, nullptr); }
}  // namespace

fs::path CredentialStore::defaultConfigFolder() {
    // A relative XDG_CONFIG_HOME is ignored, and the folder then comes from HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "brindle";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "brindle";
}

CredentialStore::CredentialStore(fs::path configFolder) : m_folder(std::move(configFolder)) {}

// With create false this only reads: a missing or damaged key gives nullopt. With create true
// either case ends in a new random key, and anything sealed under an earlier key can no longer be
// opened.
std::optional<std::string> CredentialStore::loadKey(bool create) const {
    if (!sodiumReady()) {
        print("credentials: libsodium could not be initialised");
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::exists(keyPath(), ec)) {
        std::string error;
        auto key = readWholeFile(keyPath(), &error);
        if (key && key->size() == crypto_secretbox_KEYBYTES) return key;
        print("credentials: the key file " + keyPath().string() + " is damaged" +
              (key ? std::string() : ": " + error));
        if (!create) return std::nullopt;
    } else if (!create) {
        return std::nullopt;
    }
    if (!ensureFolder(m_folder)) {
        print("credentials: cannot create the config folder " + m_folder.string());
        return std::nullopt;
    }
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    std::string error;
    if (!writeFileAtomically(keyPath(), key, 0600, &error)) {
        print("credentials: cannot write the key file " + keyPath().string() + ": " + error);
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    print("credentials: made a new key file " + keyPath().string());
    return key;
}

// Tells two cases apart: a store that does not exist gives an empty map, while one that cannot be
// read or decrypted gives nullopt.
std::optional<std::map<std::string, std::string>> CredentialStore::readAll(bool quietWhenMissing) const {
    std::error_code ec;
    if (!fs::exists(storePath(), ec)) {
        if (!quietWhenMissing) print("credentials: no credential store at " + storePath().string());
        return std::map<std::string, std::string>{};
    }
    std::string error;
    auto sealed = readWholeFile(storePath(), &error);
    if (!sealed) {
        print("credentials: cannot read " + storePath().string() + ": " + error);
        return std::nullopt;
    }
    // The store already exists here, so a freshly made key could not open it; hence false.
    auto key = loadKey(false);
    if (!key) {
        print("credentials: the store cannot be opened without its key file; it reads as empty");
        return std::nullopt;
    }
    // Also keeps the unsigned subtractions below from wrapping. With a 24-byte nonce and a 16-byte
    // tag the least size is 40 bytes, which leaves an empty plain text.
    if (sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const auto* box = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t boxLen = sealed->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(boxLen - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked before anything is decrypted, so a wrong key and an altered file both end
    // in a nonzero rc.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxLen, nonce,
                                              reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    if (rc != 0) {
        print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    try {
        auto doc = nlohmann::json::parse(plain);
        // Entries that are not strings are skipped. Calling key() on something other than an
        // object throws, so a JSON array that has elements lands in the catch below.
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.value().is_string()) values[it.key()] = it.value().get<std::string>();
    } catch (const std::exception&) {
        print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
        values.clear();
    }
    sodium_memzero(plain.data(), plain.size());
    return values;
}

// An unknown name, a missing store and an unreadable one all come back as an empty string.
std::string CredentialStore::read(const std::string& name) const {
    auto all = readAll(false);
    if (!all) return {};
    auto it = all->find(name);
    return it == all->end() ? std::string() : it->second;
}

bool CredentialStore::write(const std::string& name, const std::string& value) {
    auto all = readAll(true).value_or(std::map<std::string, std::string>{});
    // An empty value removes the entry; read would return an empty string for it either way.
    if (value.empty())
        all.erase(name);
    else
        all[name] = value;
    auto key = loadKey(true);
    if (!key) return false;
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : all) doc[k] = v;
    // With the replace handler, invalid UTF-8 becomes the replacement character instead of making
    // dump throw.
    std::string plain = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // The key stays the same from one write to the next, so each write needs a fresh nonce;
    // repeating one under the same key would break the encryption. It is stored in front of the
    // box because readAll needs it to decrypt: 20 bytes of JSON make a file of 24 + 16 + 20 = 60
    // bytes.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(plain.data(), plain.size());
    sodium_memzero(key->data(), key->size());
    std::string error;
    if (!writeFileAtomically(storePath(), sealed, 0600, &error)) {
        print("credentials: cannot write " + storePath().string() + ": " + error);
        return false;
    }
    return true;
}

}  // namespace platform
