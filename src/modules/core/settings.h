#pragma once
// The settings: what the build settings and the device give (the back office, the API key, the device's
// identity), the camera scanner's options, and the user's settings stored in "configOptions.json" with their
// loading and storing. One record for the life of the application: start() makes it afresh and stop() wipes it;
// app::ModuleLifetime calls them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/Secret.h"

namespace settings {

inline const std::string configFileName = "configOptions.json";

struct Record {
    // From the build settings and the device.
    platform::Secret apiKey;
    std::string proto = "https";
    std::string host;
    std::string productionHost;
    std::string deviceID;
    std::optional<long long> emailPassword;

    nlohmann::ordered_json cameraOptions;

    // The user's settings, stored in "configOptions.json". The terminal access key is not among them: it lives in
    // the credential store and, while the app runs, in tak, out of core dumps.
    nlohmann::ordered_json configOptions;
    platform::Secret tak;
    // The key that the settings file still holds in the clear because the credential store could not take it.
    std::optional<platform::Secret> takLeftInFile;
    // The key the credential store holds as this app last read or wrote it. The store is written only when tak
    // differs from it: a key stored meanwhile by store-tak (or by another app sharing the config folder) is not
    // written over by a settings save of a key nobody changed here.
    std::optional<platform::Secret> takInStore;
};

inline Record record;

// Makes the record afresh from the build settings and the device information of platform::services(), with the
// default settings.
void start();
// Wipes the record: nothing of the application that ends is left in it.
void stop();

// Restores the upload queue and the saved settings (once, at start-up). A terminal access key found in the
// settings file is moved at once: written to the credential store first, and only then is the settings file
// rewritten without it; when the store cannot be written the file is left as it is and the log says so.
void loadData();

// What storeData managed to write. Whatever failed keeps its last good copy on disk, and the log says why.
struct [[nodiscard]] StoreStatus {
    bool queue = false;        // uploadqueue.json holds tPendingUploads
    bool settings = false;     // configOptions.json holds the settings
    bool credentials = false;  // the credential store holds the terminal access key
    bool ok() const { return queue && settings && credentials; }
};

// Writes the upload queue and the settings, and the terminal access key to the credential store (the store
// first: a key that is still in an old settings file leaves it only once the store holds it).
[[nodiscard]] StoreStatus storeData();

// The one-way form of the options password (Argon2id of the number's decimal text); empty if it could not be made.
std::string passwordForm(const std::string& decimalText);
// Sets the options password to the form of number, or removes it when there is none.
bool setOptionsPassword(std::optional<long long> number);
bool hasOptionsPassword();
// True when a typed number is the options password: its one-way form matches the stored one.
bool optionsPasswordMatches(const std::string& typedDecimalText);
bool optionsPasswordMatches(long long typed);

}  // namespace settings
