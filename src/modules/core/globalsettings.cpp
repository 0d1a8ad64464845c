/*
 * Fills the application's settings, colours, button sizes and lookup tables with defaults, then
 * lays what was stored on disk over them and writes it back on request. start() has to run before
 * loadData(), which merges into the defaults start() sets; storeData() is the way back. The
 * terminal access key takes a separate path: it belongs in the credential store and stays in the
 * settings file only while the store cannot take it. The options password is held as a one-way
 * form, and a plain number found in the file is converted on load.
 */
#include "modules/core/globalsettings.h"

#include <sodium.h>

#include <cmath>
#include <utility>

#include "modules/core/enums.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Clock.h"
#include "platform/os/Credentials.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

namespace Globals {

using json = nlohmann::ordered_json;
using platform::print;

namespace {

// These are the keys of the lists in the upload queue file, and the same texts as filePrefix in
// start(). Changing one here would leave entries stored under the old key out of the checks in
// loadQueue().
const char* const kPrefixes[] = {"ST", "PC", "DL", "OR", "WA"};

// Compares proto, host and productionHost, so start() sets those three before calling this.
void setColours() {
    orange = {0.745, 0.129, 0.188, 1};
    black = {0.075, 0, 0.016, 1};
    white = {1, 1, 1, 1};
    greyout = {0.1, 0.1, 0.1, 0.9};
    // A build that talks to anything but the production back office looks different, so that nobody takes a
    // test device for a live one.
    if (proto != "https" || host != productionHost) {
        black = {0.75, 0.25, 0.016, 1};
        orange = {0.074, 0.129, 0.188, 1};
    }
    // Built after the switch above, so that a test build's colours reach the gradients too.
    orangeGrad = {orange, black, "down"};
    orangeGradReverse = {orange, black, "up"};
}

// The type of each default has to agree with kindOf(), since mergeSettings() tests stored values
// against that table. The access key and optionsMenuPassword have no default: an absent password
// entry is how "no password set" is told.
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

json emptyQueue() {
    json q = json::object();
    for (const char* p : kPrefixes) q[p] = json::array();
    return q;
}

// What a stored value of a known setting must be for this version to use it.
enum class Kind { Number, Port, Text, TextOrNumber, Flag, NumberList, Password };

// A key missing from this table is merged by mergeSettings() without any type check. A new setting
// therefore needs a line here as well as a default, or a stored value of the wrong type would
// replace that default.
std::optional<Kind> kindOf(const std::string& key) {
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
    if (auto it = kinds.find(key); it != kinds.end()) return it->second;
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

// rfind with position 0 can match only at the very start, so this is a prefix test. The rest of
// the text is not examined here; the verify call in optionsPasswordMatches() does that.
bool isPasswordForm(const json& v) {
    return v.is_string() && v.get<std::string>().rfind("$argon2", 0) == 0;
}

bool fits(Kind k, const json& v) {
    switch (k) {
        case Kind::Number: return v.is_number();
        case Kind::Port: {
            if (!v.is_number()) return false;
            const double d = v.get<double>();
            // Compared as a double, so fractions and huge values are refused without a narrowing
            // conversion: 1 and 65535 pass, while 0, 65536 and 80.5 do not.
            return d == std::floor(d) && d >= 1 && d <= 65535;
        }
        case Kind::Text: return v.is_string();
        case Kind::TextOrNumber: return v.is_string() || v.is_number();
        case Kind::Flag: return v.is_boolean();
        case Kind::NumberList: return v.is_array();
        // A plain number is let through only so that loadSettings() can turn it into the one-way
        // form right after the merge.
        case Kind::Password: return v.is_number() || isPasswordForm(v);
    }
    return false;
}

// The stored settings are merged over the defaults: a plain value replaces the one under its key, a record or list
// is merged key by key (element by element) into the value there, created empty when absent; nothing is removed.
void mergeContainer(json& target, const json& stored);

// The slot is a reference into the parent container, so assigning to it changes the settings
// directly. The key serves the log message alone.
void mergeEntry(json& slot, const std::string& key, const json& value) {
    if (!value.is_structured()) {
        slot = value;
        return;
    }
    print(key + " is a table and that's a bit scary");
    // A slot of another shape is replaced by an empty container first, because indexing a list by
    // a text key throws. A slot holding 5 that meets the list [1, 2] becomes [] and then [1, 2].
    if (!slot.is_structured() || slot.is_array() != value.is_array())
        slot = value.is_array() ? json::array() : json::object();
    mergeContainer(slot, value);
}

void mergeContainer(json& target, const json& stored) {
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) mergeEntry(target[it.key()], it.key(), it.value());
        return;
    }
    // Elements beyond the end of the stored list keep their values: [1, 2, 3] merged with [9]
    // gives [9, 2, 3]. The log counts elements from 1, hence i + 1.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i < target.size()) {
            mergeEntry(target[i], std::to_string(i + 1), stored[i]);
        } else {
            json slot;
            mergeEntry(slot, std::to_string(i + 1), stored[i]);
            target.push_back(std::move(slot));
        }
    }
}

// Expects an object, which loadSettings() checks before the call. Values are judged one by one, so
// a bad entry costs only its own setting and the others still load.
void mergeSettings(const json& stored) {
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const std::string& key = it.key();
        const json& value = it.value();
        // The key never joins the settings: loadSettings takes it to the store (a key that is no text is logged).
        if (key == "TAK" && value.is_string()) continue;
        auto kind = kindOf(key);
        if (!kind) {
            mergeEntry(configOptions[key], key, value);  // a key of another version, carried along
            continue;
        }
        if (!fits(*kind, value)) {
            if (value.is_object() || value.is_array()) print(key + " is a table and that's a bit scary");
            print("configOptions: " + key + " is not " + kindName(*kind) + "; the default is kept");
            continue;
        }
        if (*kind == Kind::NumberList) {
            print(key + " is a table and that's a bit scary");
            // Merged by position, with bad elements skipped: the default [1, -1, 1, 1, 1] and a
            // stored [2, "x", 3] give [2, -1, 3, 1, 1].
            json& list = configOptions[key];
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_number()) {
                    print("configOptions: element " + std::to_string(i + 1) + " of " + key +
                          " is not a number; the default is kept");
                    continue;
                }
                // An element is appended only when it falls exactly at the end. If a skipped
                // element left a gap, the later ones are dropped, so that no number slides into a
                // position it was not stored for.
                if (i < list.size())
                    list[i] = value[i];
                else if (i == list.size())
                    list.push_back(value[i]);
            }
            continue;
        }
        configOptions[key] = value;
    }
}

void setAsideDamaged(const std::string& fileName, const std::string& why) {
    auto* docs = platform::services().documents;
    if (!docs) return;
    std::int64_t now = platform::services().clock ? platform::services().clock->unixSeconds() : 0;
    // A second damaged file in the same second (two quick starts) takes a name of its own: neither copy is lost.
    std::string keep = fileName + ".damaged-" + std::to_string(now);
    // With the clock at 100 the endings tried are .damaged-100, then .damaged-100-2, then
    // .damaged-100-3. Without a clock the time is 0 and the counter alone keeps the copies apart.
    for (int n = 2; docs->present(keep) && n < 1000; ++n)
        keep = fileName + ".damaged-" + std::to_string(now) + "-" + std::to_string(n);
    std::string error;
    if (docs->rename(fileName, keep, &error))
        print(fileName + " " + why + "; it is kept as " + keep);
    else
        print(fileName + " " + why + "; it could not be set aside: " + error);
}

void loadQueue() {
    auto* docs = platform::services().documents;
    // Asked separately from the load, because an empty load result alone cannot tell a first run
    // without a file from a file that is there but unreadable. Only the second is set aside below.
    const bool present = docs && docs->present(queueFileName);
    auto stored = LoadSave::loadTable(queueFileName);
    queueSource = present ? QueueSource::File : QueueSource::Missing;
    if (stored && stored->is_object()) {
        // Replaces the whole queue, so lists under keys outside kPrefixes are carried along
        // unchecked. After the loop each prefix is sure to hold an array.
        tPendingUploads = std::move(*stored);
        bool damaged = false;
        for (const char* p : kPrefixes) {
            // Some JSON writers cannot tell an empty list from an empty table and write both as {}.
            const json* list = tPendingUploads.contains(p) ? &tPendingUploads[p] : nullptr;
            if (!list || (list->is_object() && list->empty())) {
                tPendingUploads[p] = json::array();
            } else if (!list->is_array()) {
                print(std::string("upload queue: the list of ") + p + " is not a list; it starts empty");
                tPendingUploads[p] = json::array();
                damaged = true;
            }
        }
        // The file goes aside before the next store overwrites it, so the entries it held can still be recovered.
        if (damaged) {
            // The whole file is moved away, while the lists that were usable stay in memory and go
            // into a new file at the next storeData().
            setAsideDamaged(queueFileName, "holds a list that cannot be used");
            queueSource = QueueSource::SetAside;
        }
    } else if (present) {
        // Nothing was taken from the file, so the queue stays as start() left it, with an empty
        // list for each prefix.
        setAsideDamaged(queueFileName, stored ? "is not a record" : "cannot be read");
        queueSource = QueueSource::SetAside;
    }
    print("upload queue loaded from disk");
}

// The key that the settings file still holds in the clear because the credential store could not take it; the
// file keeps that key (and no newer one) until the store can be written.
auto& g_takLeftInFile = record.takLeftInFile;

bool writeSettings() {
    // Works on a copy, so that the key added below gets into the file without entering
    // configOptions.
    json stored = configOptions;
    stored.erase("TAK");
    if (!g_takLeftInFile) return LoadSave::saveTable(stored, configFileName);
    stored["TAK"] = std::string(g_takLeftInFile->view());
    const bool ok = LoadSave::saveTable(stored, configFileName);
    // get_ref reaches the string inside the JSON value itself; a plain get would return a copy,
    // and wiping that would leave the key in memory.
    platform::wipe(stored["TAK"].get_ref<std::string&>());
    return ok;
}

// A key from a file written before it moved to the credential store: the store takes it first, and only once it
// holds it is the file rewritten without it, so the key is never lost and never left in the clear for longer
// than it must.
void moveKeyToStore(const platform::Secret& key) {
    auto* creds = platform::services().credentials;
    if (!creds || !creds->write("TAK", key.view())) {
        // From here on writeSettings() puts this key back into each file it writes, until
        // storeData() succeeds with the credential store.
        g_takLeftInFile = key;
        print("the terminal access key of " + configFileName +
              " could not be moved to the credential store; the file is left as it is");
        return;
    }
    // Must come before writeSettings(), which would otherwise write the key into the file again.
    g_takLeftInFile.reset();
    // Remembers what the store holds, so that storeData() can skip writing the same key again.
    record.takInStore = key;
    if (writeSettings())
        print("the terminal access key of " + configFileName + " has moved to the credential store");
    else
        print("the terminal access key is in the credential store, but " + configFileName +
              " could not be rewritten without it; the next store does that");
}

// The order matters: the merge comes first, then the password is converted, and the key is moved
// last, because moving it may rewrite the file from configOptions as they are by then.
void loadSettings() {
    auto* docs = platform::services().documents;
    const bool present = docs && docs->present(configFileName);
    auto stored = LoadSave::loadTable(configFileName);
    std::optional<platform::Secret> takFromFile;
    g_takLeftInFile.reset();
    if (stored && stored->is_object()) {
        mergeSettings(*stored);
        // An empty key is what older versions wrote when none was set: it is no key, and must not replace (and
        // so erase) the one in the store.
        if (stored->contains("TAK") && (*stored)["TAK"].is_string()) {
            // Taken by reference so that the wipe below clears the parsed text itself, after
            // takFromFile has been made from it.
            std::string& text = (*stored)["TAK"].get_ref<std::string&>();
            if (!text.empty()) takFromFile.emplace(text);
            platform::wipe(text);
        }
    } else if (stored) {
        print(configFileName + " is not a record; the default settings are used");
    } else if (present) {
        print(configFileName + " cannot be read; the default settings are used");
    }

    if (configOptions.contains("optionsMenuPassword") && configOptions["optionsMenuPassword"].is_number()) {
        // The text turned into the form must be the plain decimal digits, since that is what
        // optionsPasswordMatches() is given for a typed number. The change is made in memory and
        // reaches the file with the next writeSettings().
        const std::string plain = platform::toText(configOptions["optionsMenuPassword"]);
        const std::string form = passwordForm(plain);
        if (form.empty())
            configOptions.erase("optionsMenuPassword");
        else
            configOptions["optionsMenuPassword"] = form;
    }

    if (takFromFile) {
        tak = *takFromFile;
        moveKeyToStore(*takFromFile);
    } else {
        auto* creds = platform::services().credentials;
        tak = creds ? creds->readSecret("TAK") : platform::Secret();
        // Without a store this is left alone, so that storeData() does not mistake the key for one
        // already stored.
        if (creds) record.takInStore = tak;
    }
}

}  // namespace

// Needs the button counts, margins and stroke width that start() sets first. With those values, an
// area 320 wide and 490 high gives a totalButtonHeight of 490 / 7 - 2 = 68 and a
// requestedButtonHeight of 66. Its requestedButtonWidth is 320 - 2 - 4 = 314, twoButtonWidth is
// 160 - 6 = 154, twoButtonX is x0 + 160 and smallButtonX is x0 + 241.
void setVisibleArea(const VisibleArea& area) {
    visibleArea = area;
    const double W = area.width, H = area.height, X0 = area.x0;
    totalButtonHeight = H / maxButtonsPerScreen - buttonMargin;
    requestedButtonHeight = totalButtonHeight - buttonStrokeWidth;
    requestedButtonWidth = W - buttonStrokeWidth - 2 * buttonMargin;
    twoButtonWidth = W * 0.5 - 3 * buttonMargin;
    twoButtonX = X0 + twoButtonWidth + 3 * buttonMargin;
    smallButtonX = X0 + W - smallButtonWidth - 2 * buttonMargin;
    currentScreenWidth = W;
    currentScreenHeight = H;
}

void start() {
    // Begins from a fresh record, so that a second start() inherits nothing from the run before.
    stop();
    const auto& svc = platform::services();
    // Takes the place of missing build settings. The reference below may point at it, so it has to
    // live until the function ends.
    const platform::BuildSettings empty;
    const platform::BuildSettings& build = svc.build ? *svc.build : empty;

    apiKey = build.apiKey;
    proto = "https";
    host = build.host;
    productionHost = build.productionHost;
    emailPassword = build.logPassword;
    deviceID = platform::md5Hex(svc.device ? svc.device->identifier() : std::string());
    setColours();

    maxButtonsPerScreen = 7;
    buttonMargin = 2;
    buttonStrokeWidth = 2;
    buttonCornerRad = 12;
    buttonLabelSize = 20;
    buttonLabelColour = {{1, 1, 1, 0.6}, {1, 1, 1, 0.6}};
    defaultButtonHeight = 35;
    smallButtonWidth = 75;
    xMargins = 5;
    nFloorPlanButtonHeight = 30;
    toolbarButtonFont = systemFont;
    toolbarButtonFontSize = 8;
    textFieldHeight = 16 + 16;
    textFieldSize = 11 * 1.5 * 1 + 0;
    configOptionHeight = 25;
    dialogBackgroundRed = dialogBackgroundGreen = dialogBackgroundBlue = 55.0 / 255;
    dialogButtonBackgroundRed = dialogButtonBackgroundGreen = dialogButtonBackgroundBlue = 155.0 / 255;
    unPressedColour = {31.0 / 255, 167.0 / 255, 223.0 / 255, 1};
    toolbarButtonBackgroundColour = {47.0 / 255, 47.0 / 255, 47.0 / 255, 1};
    // Comes after the sizes it calculates from. A later call with another area recalculates the
    // derived sizes alone.
    setVisibleArea(VisibleArea{});

    using namespace Enums;
    filePrefix = {{JobTypes::StockTake, "ST"}, {JobTypes::ProductCheck, "PC"}, {JobTypes::Delivery, "DL"},
                  {JobTypes::Order, "OR"},     {JobTypes::Wastage, "WA"}};
    URLFunctionNames = {{JobTypes::StockTake, "StockTake"}, {JobTypes::ProductCheck, "ProductCheck"},
                        {JobTypes::Delivery, "Delivery"},   {JobTypes::Order, "Order"},
                        {JobTypes::Wastage, "Wastage"}};
    // Driven by JobTypes::all and not by the enumeration itself: a job type added without a place
    // in that array would get no entry here. The loop over GetData::all below works the same way.
    for (auto k : JobTypes::all) maxThingSize[k] = 500;
    refFieldNames = {{JobTypes::StockTake, "reference"}, {JobTypes::ProductCheck, ""}, {JobTypes::Delivery, "dNote"},
                     {JobTypes::Order, "notes"},         {JobTypes::Wastage, "notes"}};

    getDataMethods = {{GetData::PLUs, "products/PLUList2"},   {GetData::Orders, "stock/OrderList"},
                      {GetData::Suppliers, "stock/SupplierList"}, {GetData::CaseSizes, "stock/CaseList"},
                      {GetData::FindStock, "stock/FindStock"}, {GetData::NonPLU, "products/nonPLU"},
                      {GetData::Sites, "sites/sitesList"}};
    onlyInHeadOffice = {{GetData::PLUs, false},     {GetData::Orders, false}, {GetData::Suppliers, false},
                        {GetData::CaseSizes, false}, {GetData::FindStock, false}, {GetData::NonPLU, true},
                        {GetData::Sites, true}};
    dataFileName = {{GetData::PLUs, "PLUs.json"},          {GetData::Orders, "OrderList.json"},
                    {GetData::Suppliers, "SupplierList.json"}, {GetData::CaseSizes, "CaseList.json"},
                    {GetData::FindStock, "FoundStock.json"}, {GetData::NonPLU, "NonPLU.json"},
                    {GetData::Sites, "SiteList.json"}};
    for (auto k : GetData::all) data[k] = json::object();

    cameraOptions = json::object();
    cameraOptions["symbols"] = json::array({"ean8", "ean13", "itf14", "upca"});
    cameraOptions["strings"] = json::object({{"title", "Barcode Scanner"}});

    // Both must be in place before loadData(): loadSettings() merges into these defaults, and
    // loadQueue() leaves this empty queue standing when the file is missing or cannot be used.
    tPendingUploads = emptyQueue();
    configOptions = defaultConfigOptions(svc.device);
}

// Writes nothing to disk itself, so changes worth keeping need a storeData() beforehand.
void stop() {
    // The old record goes only once the fresh one is in place: what its dialogs do as they go finds a record.
    Record gone = std::exchange(record, Record{});
}

void loadData() {
    loadQueue();
    loadSettings();
}

// The three parts are stored independently and reported one by one; a failure in one does not hold
// back the others.
StoreStatus storeData() {
    StoreStatus status;
    print("writing upload queue to disk");
    status.queue = LoadSave::saveTable(tPendingUploads, queueFileName);
    if (!status.queue) print("the upload queue could not be stored; " + queueFileName + " keeps its last good copy");

    auto* creds = platform::services().credentials;
    // A key still left in the settings file forces a write even when the store's copy looks the
    // same, because only a successful write lets the file drop it.
    const bool unchanged = !g_takLeftInFile && record.takInStore && *record.takInStore == tak.view();
    status.credentials = unchanged || (creds && creds->write("TAK", tak.view()));
    if (status.credentials && !unchanged) record.takInStore = tak;
    if (status.credentials)
        g_takLeftInFile.reset();
    else if (g_takLeftInFile)
        print("the terminal access key could not be stored; " + configFileName + " keeps the key it held");
    else
        print("the terminal access key could not be stored; it is kept for this run only");

    print("writing Config to disk");
    // Runs after the credential step because writeSettings() looks at g_takLeftInFile. If that was
    // reset, the file is written without a key; if not, it keeps the old key it held and not the
    // current one.
    status.settings = writeSettings();
    if (!status.settings) print("the settings could not be stored; " + configFileName + " keeps its last good copy");
    return status;
}

// Returns an empty text on failure, which callers must check. Each call salts afresh, so the same
// number gives a different form every time, and two forms cannot be compared with each other.
std::string passwordForm(const std::string& decimalText) {
    // Calling this repeatedly is fine: libsodium returns 1 when it is already set up, and only a
    // negative result means failure.
    if (sodium_init() < 0) return {};
    // The size includes the terminating zero, so the buffer can be returned as a string directly.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, decimalText.data(), decimalText.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        print("options password: the one-way form could not be made");
        return {};
    }
    return out;
}

// No number removes the password. When the form cannot be made, the result is false and the
// earlier password stays in force. Either way the file changes only with the next store.
bool setOptionsPassword(std::optional<long long> number) {
    if (!number) {
        configOptions.erase("optionsMenuPassword");
        return true;
    }
    std::string form = passwordForm(std::to_string(*number));
    if (form.empty()) return false;
    configOptions["optionsMenuPassword"] = form;
    return true;
}

bool hasOptionsPassword() {
    return configOptions.contains("optionsMenuPassword") && isPasswordForm(configOptions["optionsMenuPassword"]);
}

// Also false when no password is set, so a caller that must tell "none set" from "wrong" asks
// hasOptionsPassword() first. The comparison is of exact text: for a password set as 123, "0123"
// does not match.
bool optionsPasswordMatches(const std::string& typedDecimalText) {
    if (!hasOptionsPassword() || sodium_init() < 0) return false;
    const std::string form = configOptions["optionsMenuPassword"].get<std::string>();
    return crypto_pwhash_str_verify(form.c_str(), typedDecimalText.data(), typedDecimalText.size()) == 0;
}

// Makes the text the same way as setOptionsPassword(), so 42 is checked as "42" on both sides.
bool optionsPasswordMatches(long long typed) { return optionsPasswordMatches(std::to_string(typed)); }

}  // namespace Globals
