/*
 * Builds the settings record from build values and defaults, merges the stored file over it, and
 * writes it back. start() has to run before loadData(), because the merge works on the defaults
 * and start() wipes what was loaded. The terminal access key travels apart from configOptions: tak
 * is the key in use, takInStore the one the credential store is known to hold, and takLeftInFile a
 * key that the settings file must go on carrying because the store did not take it.
 * writeSettings() looks at takLeftInFile alone to decide whether the key goes into the file.
 */
#include "modules/core/settings.h"

#include <sodium.h>

#include <cmath>
#include <map>
#include <utility>

#include "modules/core/uploadQueue.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Credentials.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

namespace settings {

using json = nlohmann::ordered_json;
using platform::print;

namespace {

// These values also stand in for stored ones that mergeSettings() refuses, so each default of a
// known setting has to fit the kind that kindOf() gives it.
json defaultConfigOptions(const platform::DeviceInfo* device) {
    json c = json::object();
    c["lastAuthStatus"] = 0;
    c["site"] = "1";
    c["deviceName"] = device ? device->manufacturer() + device->model() : std::string();
    c["qtyToAddOnZeroScan"] = json::array({1, -1, 1, 1, 1});
    c["convertUPC"] = true;
    c["enableCamera"] = false;
    c["enableTCPScanner"] = false;
    c["tcpScanerPort"] = 58627;
    c["alphaCodes"] = false;
    c["searchRecord"] = true;
    c["allowInvalidCheckDigit"] = false;
    c["showSiteSelection"] = false;
    c["onlyPriceLookupMode"] = false;
    c["scanSound"] = true;
    return c;
}

// What a stored value of a known setting must be for this version to use it.
enum class Kind { Number, Port, Text, TextOrNumber, Flag, NumberList, Password };

std::optional<Kind> kindOf(const std::string& key) {
    // clang-format off
    static const std::map<std::string, Kind> kinds{
        {"lastAuthStatus", Kind::Number},      {"TAK", Kind::Text},
        {"site", Kind::TextOrNumber},          {"deviceName", Kind::Text},
        {"qtyToAddOnZeroScan", Kind::NumberList}, {"convertUPC", Kind::Flag},
        {"enableCamera", Kind::Flag},          {"enableTCPScanner", Kind::Flag},
        {"tcpScanerPort", Kind::Port},         {"alphaCodes", Kind::Flag},
        {"searchRecord", Kind::Flag},          {"allowInvalidCheckDigit", Kind::Flag},
        {"showSiteSelection", Kind::Flag},     {"onlyPriceLookupMode", Kind::Flag},
        {"optionsMenuPassword", Kind::Password}, {"scanSound", Kind::Flag},
    };
    // clang-format on
    if (auto it = kinds.find(key); it != kinds.end()) return it->second;
    // No kind means an unknown key, which mergeSettings() keeps unchecked instead of refusing.
    return std::nullopt;
}

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Number: return "a number";
        case Kind::Port: return "a port number from 1 to 65535";
        case Kind::Text: return "text";
        case Kind::TextOrNumber: return "text or a number";
        case Kind::Flag: return "true or false";
        case Kind::NumberList: return "a list of numbers";
        case Kind::Password: return "a number or its one-way form";
    }
    return "";
}

// rfind with position 0 matches only at the very start, which makes this a prefix test; the hash
// strings that libsodium returns begin this way.
bool isPasswordForm(const json& v) { return v.is_string() && v.get<std::string>().rfind("$argon2", 0) == 0; }

bool fits(Kind k, const json& v) {
    switch (k) {
        case Kind::Number: return v.is_number();
        case Kind::Port: {
            if (!v.is_number()) return false;
            const double d = v.get<double>();
            // Whole numbers only: 58627 and 80.0 fit, while 80.5, 0 and 65536 do not.
            return d == std::floor(d) && d >= 1 && d <= 65535;
        }
        case Kind::Text: return v.is_string();
        case Kind::TextOrNumber: return v.is_string() || v.is_number();
        case Kind::Flag: return v.is_boolean();
        // Only the outer shape is tested here; mergeSettings() checks the elements one by one, so
        // that one bad element does not cost the whole list.
        case Kind::NumberList: return v.is_array();
        case Kind::Password: return v.is_number() || isPasswordForm(v);
    }
    return false;
}

// The stored settings are merged over the defaults: a plain value replaces the one under its key, a record or list
// is merged key by key (element by element) into the value there, created empty when absent; nothing is removed.
void mergeContainer(json& target, const json& stored);

// A plain value, null included, replaces whatever the slot held, even a record. A record or list
// goes into a slot of the same shape; a slot of another shape is emptied first, so a list never
// merges into a record.
void mergeEntry(json& slot, const std::string& key, const json& value) {
    if (!value.is_structured()) {
        slot = value;
        return;
    }
    print(key + " is a table and that's a bit scary");
    if (!slot.is_structured() || slot.is_array() != value.is_array())
        slot = value.is_array() ? json::array() : json::object();
    mergeContainer(slot, value);
}

void mergeContainer(json& target, const json& stored) {
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) mergeEntry(target[it.key()], it.key(), it.value());
        return;
    }
    // Lists merge by position: a stored [5] over [1, 2, 3] gives [5, 2, 3]. The log counts
    // elements from 1.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i < target.size()) {
            mergeEntry(target[i], std::to_string(i + 1), stored[i]);
        } else {
            // A fresh slot is null, so a nested record or list gets its empty container in
            // mergeEntry() before it is filled.
            json slot;
            mergeEntry(slot, std::to_string(i + 1), stored[i]);
            target.push_back(std::move(slot));
        }
    }
}

void mergeSettings(const json& stored) {
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const std::string& key = it.key();
        const json& value = it.value();
        // The key never joins the settings: loadSettings takes it to the store (a key that is no text is logged).
        if (key == "TAK" && value.is_string()) continue;
        auto kind = kindOf(key);
        if (!kind) {
            mergeEntry(record.configOptions[key], key, value);  // a key of another version, carried along
            continue;
        }
        if (!fits(*kind, value)) {
            if (value.is_object() || value.is_array()) print(key + " is a table and that's a bit scary");
            print("configOptions: " + key + " is not " + kindName(*kind) + "; the default is kept");
            continue;
        }
        if (*kind == Kind::NumberList) {
            print(key + " is a table and that's a bit scary");
            json& list = record.configOptions[key];
            // An element that is not a number leaves the default at its position: [2, "x", 3] over
            // [1, -1, 1, 1, 1] gives [2, -1, 3, 1, 1]. Past the end of the defaults only the very
            // next position is appended, so once an element there is refused, the later ones are
            // left out rather than moved to a wrong position.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_number()) {
                    print("configOptions: element " + std::to_string(i + 1) + " of " + key +
                          " is not a number; the default is kept");
                    continue;
                }
                if (i < list.size())
                    list[i] = value[i];
                else if (i == list.size())
                    list.push_back(value[i]);
            }
            continue;
        }
        record.configOptions[key] = value;
    }
}

bool writeSettings() {
    // Works on a copy, so the key is never put into configOptions, even when the file has to carry
    // it.
    json stored = record.configOptions;
    stored.erase("TAK");
    if (!record.takLeftInFile) return LoadSave::saveTable(stored, configFileName);
    stored["TAK"] = std::string(record.takLeftInFile->view());
    const bool ok = LoadSave::saveTable(stored, configFileName);
    // get_ref reaches the string inside the copy itself; wiping a returned value would leave the
    // copy's text in memory.
    platform::wipe(stored["TAK"].get_ref<std::string&>());
    return ok;
}

// A key from a file written before it moved to the credential store: the store takes it first, and only once it
// holds it is the file rewritten without it, so the key is never lost and never left in the clear for longer
// than it must.
void moveKeyToStore(const platform::Secret& key) {
    auto* creds = platform::services().credentials;
    if (!creds || !creds->write("TAK", key.view())) {
        // From here on each writeSettings() puts the key back into the file, until storeData()
        // gets it into the store.
        record.takLeftInFile = key;
        print("the terminal access key of " + configFileName +
              " could not be moved to the credential store; the file is left as it is");
        return;
    }
    // Must come before writeSettings(), which would otherwise write the key into the file again.
    record.takLeftInFile.reset();
    record.takInStore = key;
    if (writeSettings())
        print("the terminal access key of " + configFileName + " has moved to the credential store");
    else
        print("the terminal access key is in the credential store, but " + configFileName +
              " could not be rewritten without it; the next store does that");
}

void loadSettings() {
    auto* docs = platform::services().documents;
    // Asked separately from loading so that an unreadable file is reported, while a missing one,
    // as on a first run, quietly leaves the defaults.
    const bool present = docs && docs->present(configFileName);
    auto stored = LoadSave::loadTable(configFileName);
    std::optional<platform::Secret> takFromFile;
    record.takLeftInFile.reset();
    if (stored && stored->is_object()) {
        mergeSettings(*stored);
        // An empty key is what older versions wrote when none was set: it is no key, and must not replace (and
        // so erase) the one in the store.
        if (stored->contains("TAK") && (*stored)["TAK"].is_string()) {
            // A reference into the parsed document, so the wipe below clears the document's own
            // text; the key is taken out before that.
            std::string& text = (*stored)["TAK"].get_ref<std::string&>();
            if (!text.empty()) takFromFile.emplace(text);
            platform::wipe(text);
        }
    } else if (stored) {
        print(configFileName + " is not a record; the default settings are used");
    } else if (present) {
        print(configFileName + " cannot be read; the default settings are used");
    }

    json& options = record.configOptions;
    // A password stored as a plain number is replaced by its one-way form here, before
    // moveKeyToStore() may rewrite the file. The number's text has to equal what
    // optionsPasswordMatches() later gets for the same number, or the password would not match.
    if (options.contains("optionsMenuPassword") && options["optionsMenuPassword"].is_number()) {
        const std::string plain = platform::toText(options["optionsMenuPassword"]);
        const std::string form = passwordForm(plain);
        if (form.empty())
            options.erase("optionsMenuPassword");
        else
            options["optionsMenuPassword"] = form;
    }

    if (takFromFile) {
        // A key found in the file wins over one in the store, which is not read in this case.
        record.tak = *takFromFile;
        moveKeyToStore(*takFromFile);
    } else {
        auto* creds = platform::services().credentials;
        record.tak = creds ? creds->readSecret("TAK") : platform::Secret();
        if (creds) record.takInStore = record.tak;
    }
}

}  // namespace

void start() {
    stop();
    const auto& svc = platform::services();
    const platform::BuildSettings empty;
    // Without build settings the fields below take the values of a default-constructed
    // BuildSettings.
    const platform::BuildSettings& build = svc.build ? *svc.build : empty;

    record.apiKey = build.apiKey;
    record.proto = "https";
    record.host = build.host;
    record.productionHost = build.productionHost;
    record.emailPassword = build.logPassword;
    record.deviceID = platform::md5Hex(svc.device ? svc.device->identifier() : std::string());

    record.cameraOptions = json::object();
    record.cameraOptions["symbols"] = json::array({"ean8", "ean13", "itf14", "upca"});
    record.cameraOptions["strings"] = json::object({{"title", "Barcode Scanner"}});

    record.configOptions = defaultConfigOptions(svc.device);
}

void stop() { Record gone = std::exchange(record, Record{}); }

void loadData() {
    uploadQueue::load();
    loadSettings();
}

// The queue, the key and the settings are stored independently, so a failure of one does not stop
// the others and the status tells them apart. The key has to come before the settings, because its
// outcome decides whether writeSettings() still puts a key into the file.
StoreStatus storeData() {
    StoreStatus status;
    status.queue = uploadQueue::store();

    auto* creds = platform::services().credentials;
    // The store is written only when the key differs from the one it is known to hold, or when the
    // file still carries one.
    const bool unchanged = !record.takLeftInFile && record.takInStore && *record.takInStore == record.tak.view();
    status.credentials = unchanged || (creds && creds->write("TAK", record.tak.view()));
    if (status.credentials && !unchanged) record.takInStore = record.tak;
    if (status.credentials)
        record.takLeftInFile.reset();
    else if (record.takLeftInFile)
        print("the terminal access key could not be stored; " + configFileName + " keeps the key it held");
    else
        print("the terminal access key could not be stored; it is kept for this run only");

    print("writing Config to disk");
    status.settings = writeSettings();
    if (!status.settings) print("the settings could not be stored; " + configFileName + " keeps its last good copy");
    return status;
}

std::string passwordForm(const std::string& decimalText) {
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) return {};
    char out[crypto_pwhash_STRBYTES];
    // The salt is random, so the same number gives a different text each time; forms can be
    // checked only with crypto_pwhash_str_verify, not compared with each other.
    if (crypto_pwhash_str(out, decimalText.data(), decimalText.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        print("options password: the one-way form could not be made");
        return {};
    }
    return out;
}

// Changes the record in memory only; storeData() writes it out. When the form cannot be made, the
// previous password stays in force.
bool setOptionsPassword(std::optional<long long> number) {
    if (!number) {
        record.configOptions.erase("optionsMenuPassword");
        return true;
    }
    std::string form = passwordForm(std::to_string(*number));
    if (form.empty()) return false;
    record.configOptions["optionsMenuPassword"] = form;
    return true;
}

bool hasOptionsPassword() {
    json& options = record.configOptions;
    return options.contains("optionsMenuPassword") && isPasswordForm(options["optionsMenuPassword"]);
}

// Also false when no password is set, so hasOptionsPassword() is what tells that case from a wrong
// entry. The text is compared as typed: for a password set as 42, "42" matches and "042" does not.
bool optionsPasswordMatches(const std::string& typedDecimalText) {
    if (!hasOptionsPassword() || sodium_init() < 0) return false;
    const std::string form = record.configOptions["optionsMenuPassword"].get<std::string>();
    return crypto_pwhash_str_verify(form.c_str(), typedDecimalText.data(), typedDecimalText.size()) == 0;
}

bool optionsPasswordMatches(long long typed) { return optionsPasswordMatches(std::to_string(typed)); }

}  // namespace settings
