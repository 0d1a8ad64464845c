/*
 * Keeps named secrets in one file, sealed with libsodium's secretbox under a random key that lies
 * in a second file. Reading opens the store with that key and parses the JSON inside into a map of
 * Secret; write reads the same map, changes one entry and seals the whole map again under a new
 * nonce. readFlatObject and sealedText belong together: the first reads the form the second
 * produces, and the JSON library takes over for text of another form. A change to the sealed
 * layout or to the escaping has to be made on both sides.
 */
#include "platform/os/Credentials.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/os/Documents.h"
#include "platform/os/Print.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
bool sodiumReady() {
    // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure. The static
    // keeps the first answer, a failure included, for the life of the process.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool ensureFolder(const fs::path& folder) { return makePrivateFolder(folder, nullptr); }

// The store's text is a JSON object of texts, as write() makes it. Read here, without a general parser, so that
// the values go straight into guarded memory and no parser's buffer (let go without being wiped) ever holds them.
// Nothing when the text is not of that form.
std::optional<std::map<std::string, Secret>> readFlatObject(std::string_view t) {
    std::size_t i = 0;
    auto space = [&] {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    // A JSON string at i into out, its escapes decoded; false when there is none.
    auto text = [&](std::string& out) {
        if (i >= t.size() || t[i] != '"') return false;
        for (++i; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '"') {
                ++i;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= t.size()) return false;
            switch (t[i]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // The writer escapes only control characters this way.
                    if (i + 4 >= t.size() || t.substr(i + 1, 2) != "00") return false;
                    unsigned v = 0;
                    for (std::size_t k = i + 3; k <= i + 4; ++k) {
                        const char h = t[k];
                        v = v * 16 + static_cast<unsigned>(h >= '0' && h <= '9'   ? h - '0'
                                                           : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                           : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                                  : 99);
                    }
                    // Below 0x80 a code point is a single byte in UTF-8, so it can be appended as
                    // one char; anything higher would need two.
                    if (v > 0xff || v >= 0x80) return false;
                    out += static_cast<char>(v);
                    i += 4;
                    break;
                }
                default: return false;
            }
        }
        return false;
    };
    std::map<std::string, Secret> values;
    space();
    if (i >= t.size() || t[i++] != '{') return std::nullopt;
    space();
    if (i < t.size() && t[i] == '}') return values;
    for (;;) {
        std::string key, value;
        value.reserve(t.size());  // never grown: a buffer let go while growing would keep part of the value
        space();
        // Relies on the left-to-right order of && and the comma operator: key, colon and value are
        // each read only if the part before was there, and i moves along as they are.
        const bool ok = text(key) && (space(), i < t.size() && t[i++] == ':') && (space(), text(value));
        // A key that occurs twice keeps its last value.
        if (ok) values[key] = Secret(value);
        // Wiped before the check below, so that a value read only in part is cleared as well.
        wipe(value);
        if (!ok) return std::nullopt;
        space();
        if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
        }
        if (i < t.size() && t[i] == '}') break;
        return std::nullopt;
    }
    ++i;
    space();
    if (i != t.size()) return std::nullopt;
    return values;
}

// The store's text as the JSON library writes it, into one buffer made large enough beforehand (a buffer that
// grows leaves copies behind), with the library's own working space wiped after it.
std::string sealedText(const std::map<std::string, Secret>& all) {
    using Json = nlohmann::json;
    Json doc = Json::object();
    std::size_t room = 2;
    for (const auto& [k, v] : all) {
        doc[k] = std::string(v.view());
        room += 6 * (k.size() + v.size()) + 8;
    }
    std::string plain;
    plain.reserve(room);
    using Serializer = nlohmann::detail::serializer<Json>;
    // The serializer is built in a plain byte array so that its memory can still be zeroed after
    // its destructor has run; that order must stay, as the destructor needs the object intact.
    alignas(Serializer) unsigned char space[sizeof(Serializer)];
    auto* serializer =
        new (space) Serializer(nlohmann::detail::output_adapter<char>(plain), ' ', Json::error_handler_t::replace);
    serializer->dump(doc, false, false, 0);
    serializer->~Serializer();
    sodium_memzero(space, sizeof space);
    // get_ref reaches the strings inside doc themselves; wiping a copy would leave the document's
    // own values in memory.
    for (auto& [k, v] : doc.items()) wipe(v.get_ref<std::string&>());
    return plain;
}

}  // namespace

fs::path CredentialStore::defaultConfigFolder() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask; otherwise the folder would
    // depend on the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "brindle";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "brindle";
}

CredentialStore::CredentialStore(fs::path configFolder) : m_folder(std::move(configFolder)) {}

// Gives the raw key in an ordinary string, which the caller has to zero after use, as readAll and
// write do. Without create, a missing key file gives nothing and no message; with it, a missing or
// damaged one is replaced by a new random key.
std::optional<std::string> CredentialStore::loadKey(bool create) const {
    if (!sodiumReady()) {
        print("credentials: libsodium could not be initialised");
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::exists(keyPath(), ec)) {
        std::string error;
        auto key = readWholeFile(keyPath(), &error);
        // secretbox reads a fixed number of key bytes from a bare pointer, so a file of any other
        // length must not get through.
        if (key && key->size() == crypto_secretbox_KEYBYTES) return key;
        print("credentials: the key file " + keyPath().string() + " is damaged" + (key ? std::string() : ": " + error));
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

// An empty map and nothing mean different things: a store that does not exist yet is an empty map,
// while one that cannot be read or opened gives nothing. Text that opens but that neither parser
// can read also ends as an empty map.
std::optional<std::map<std::string, Secret>> CredentialStore::readAll(bool quietWhenMissing) const {
    std::error_code ec;
    if (!fs::exists(storePath(), ec)) {
        if (!quietWhenMissing) print("credentials: no credential store at " + storePath().string());
        return std::map<std::string, Secret>{};
    }
    std::string error;
    auto sealed = readWholeFile(storePath(), &error);
    if (!sealed) {
        print("credentials: cannot read " + storePath().string() + ": " + error);
        return std::nullopt;
    }
    auto key = loadKey(false);
    if (!key) {
        print("credentials: the store cannot be opened without its key file; it reads as empty");
        return std::nullopt;
    }
    // The nonce takes 24 bytes and the authentication tag 16, so a store has at least 40. With
    // fewer, the unsigned subtractions below would wrap round to huge lengths.
    if (sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const auto* box = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t boxLen = sealed->size() - crypto_secretbox_NONCEBYTES;
    // The box is the tag followed by the encrypted text: a store of 90 bytes leaves a box of 66
    // and a text of 50.
    std::string plain(boxLen - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxLen, nonce,
                                              reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    // The tag is checked before anything is decrypted, so a changed byte and a wrong key both end
    // here and cannot be told apart.
    if (rc != 0) {
        print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
        return std::nullopt;
    }
    auto flat = readFlatObject(plain);
    std::map<std::string, Secret> values;
    if (flat) {
        values = std::move(*flat);
    } else {
        // Not as this version writes it: the JSON library reads it (its text values are taken, as always).
        try {
            auto doc = nlohmann::json::parse(plain);
            for (auto it = doc.begin(); it != doc.end(); ++it)
                if (it.value().is_string()) values[it.key()] = Secret(it.value().get_ref<const std::string&>());
        } catch (const std::exception&) {
            print("credentials: the store " + storePath().string() + " is damaged; it reads as empty");
            values.clear();
        }
    }
    wipe(plain);
    return values;
}

std::string CredentialStore::read(const std::string& name) const { return std::string(readSecret(name).view()); }

// An unknown name, a missing store and one that cannot be opened all give an empty Secret; only
// the log tells them apart.
Secret CredentialStore::readSecret(const std::string& name) const {
    auto all = readAll(false);
    if (!all) return {};
    auto it = all->find(name);
    // The map is local to this call, so the value can be moved out of it instead of copied.
    return it == all->end() ? Secret() : std::move(it->second);
}

// An empty value removes the entry, which fits readSecret, where an absent name reads as empty.
// False means that the key or the store could not be written.
bool CredentialStore::write(const std::string& name, std::string_view value) {
    auto all = readAll(true).value_or(std::map<std::string, Secret>{});
    if (value.empty())
        all.erase(name);
    else
        all[name] = Secret(value);
    auto key = loadKey(true);
    if (!key) return false;
    std::string plain = sealedText(all);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // The key stays the same from one write to the next, and secretbox must never see a nonce
    // twice under one key, so each write draws a new one. It is not secret and is stored in front
    // of the box, where readAll looks for it.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
    wipe(plain);
    sodium_memzero(key->data(), key->size());
    std::string error;
    if (!writeFileAtomically(storePath(), sealed, 0600, &error)) {
        print("credentials: cannot write " + storePath().string() + ": " + error);
        return false;
    }
    return true;
}

}  // namespace platform
