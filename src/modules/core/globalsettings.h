#pragma once
// Globals: the build constants, colours and layout measures, the per-job-kind and per-reference-kind tables, the
// reference data store, the upload queue, the screen return stack and the user's settings with their loading and
// storing. One shared record for the life of the application; modules read its fields directly.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/Secret.h"
#include "platform/ui/display/DisplayObject.h"
#include "version.h"

namespace dlgs {
struct Dialog;
}

namespace Globals {

using Colour = platform::display::Colour;
using Gradient = platform::display::LinearGradient;  // first colour, second colour, direction "down" or "up"

struct StateColours {
    Colour normal, pressed;
};

// The visible area in content units: its size (at least 320 x 480) and the content coordinates of its top-left
// corner (zero or negative).
struct VisibleArea {
    double width = 320, height = 480, x0 = 0, y0 = 0;
};

// An entry of sceneChain: the screen to go back to and the options to show it with.
struct SceneChainEntry {
    std::string name;
    nlohmann::ordered_json options;
};

// Where the upload queue of this run came from: its file, no file at all, or a file that could not be used and was
// set aside (uploadqueue.json.damaged-TIME). In the last two cases job files may lie in the folder that no entry
// names; the start-up queues them again (brLib::recoverJobFiles).
enum class QueueSource { File, Missing, SetAside };

// Build constants.
inline const std::string version = BRINDLE_VERSION;
inline constexpr int MAXRETRIES = 5;
inline constexpr int httpTimeout = 300;

// The platform's system fonts.
inline const std::string systemFont = "DejaVu Sans";
inline const std::string systemFontBold = "DejaVu Sans Bold";

inline const std::string pluFieldsList =
    "price1l1,randomcode,name,plu,casesize,supplier1CaseCost,supplier2CaseCost,supplier3CaseCost,supplier4CaseCost,"
    "supplier1,supplier2,supplier3,supplier4,supplier1UnitCost,supplier2UnitCost,supplier3UnitCost,"
    "supplier4UnitCost,outercode";

// Diagnostics log limits.
inline constexpr std::size_t maxDebugTableSize = 50;
inline constexpr std::uint64_t maxDebugLogSize = 5000000;
inline constexpr int debugInterval = 30000;
inline const std::string debugLogFile = "brindledebuglog.txt";

inline const std::string configFileName = "configOptions.json";
inline const std::string queueFileName = "uploadqueue.json";

// Everything of Globals that changes while the application runs, in one record: start() makes it afresh and stop()
// wipes it, as a whole, so that no field can be left over from an earlier application. The names below are bound
// to its fields.
struct Record {
    // From the build settings and the device.
    platform::Secret apiKey;
    std::string proto = "https";
    std::string host;
    std::string productionHost;
    std::string deviceID;
    std::optional<long long> emailPassword;

    // Colours.
    Colour orange, black, white, greyout;
    Gradient orangeGrad, orangeGradReverse;

    // Layout measures, derived from the visible area.
    VisibleArea visibleArea;
    int maxButtonsPerScreen = 7;
    double buttonMargin = 2;
    double totalButtonHeight = 0;
    double buttonStrokeWidth = 2;
    double buttonCornerRad = 12;
    double buttonLabelSize = 20;
    StateColours buttonLabelColour;
    double requestedButtonHeight = 0;  // the main menu replaces it while it shows the site selector
    double requestedButtonWidth = 0;
    double defaultButtonHeight = 35;
    double twoButtonWidth = 0;
    double twoButtonX = 0;
    double smallButtonWidth = 75;
    double smallButtonX = 0;
    double currentScreenWidth = 0, currentScreenHeight = 0;
    double xMargins = 5;
    double nFloorPlanButtonHeight = 30;
    std::string toolbarButtonFont;
    double toolbarButtonFontSize = 8;
    double textFieldHeight = 32;
    double textFieldSize = 16.5;
    double configOptionHeight = 25;
    double dialogBackgroundRed = 0, dialogBackgroundGreen = 0, dialogBackgroundBlue = 0;
    double dialogButtonBackgroundRed = 0, dialogButtonBackgroundGreen = 0, dialogButtonBackgroundBlue = 0;
    Colour unPressedColour;
    Colour toolbarButtonBackgroundColour;

    // Dialog stack state, kept up by the dialog stack.
    std::vector<std::shared_ptr<dlgs::Dialog>> currentDialogs;
    int nDialogsOnScreen = 0;
    std::optional<double> dialogWidth, dialogHeight;
    double dialogX = 0, dialogY = 0;

    // Per job kind, keyed by Enums::JobTypes.
    std::map<int, std::string> filePrefix, URLFunctionNames, refFieldNames;
    std::map<int, int> maxThingSize;

    // Per reference-data kind, keyed by Enums::GetData.
    std::map<int, std::string> getDataMethods, dataFileName;
    std::map<int, bool> onlyInHeadOffice;
    // The reference data store: each kind starts as an empty record; absent (nullopt) when its file is missing.
    std::map<int, std::optional<nlohmann::ordered_json>> data;

    nlohmann::ordered_json cameraOptions;

    // The diagnostics log buffer: printed lines waiting for the log file.
    std::vector<std::string> PTDEBUGLOG;

    // The upload queue and the screen return stack.
    nlohmann::ordered_json tPendingUploads;
    std::vector<SceneChainEntry> sceneChain;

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

    QueueSource queueSource = QueueSource::Missing;
};

inline Record record;

inline auto& apiKey = record.apiKey;
inline auto& proto = record.proto;
inline auto& host = record.host;
inline auto& productionHost = record.productionHost;
inline auto& deviceID = record.deviceID;
inline auto& emailPassword = record.emailPassword;

inline auto& orange = record.orange;
inline auto& black = record.black;
inline auto& white = record.white;
inline auto& greyout = record.greyout;
inline auto& orangeGrad = record.orangeGrad;
inline auto& orangeGradReverse = record.orangeGradReverse;

inline auto& visibleArea = record.visibleArea;
inline auto& maxButtonsPerScreen = record.maxButtonsPerScreen;
inline auto& buttonMargin = record.buttonMargin;
inline auto& totalButtonHeight = record.totalButtonHeight;
inline auto& buttonStrokeWidth = record.buttonStrokeWidth;
inline auto& buttonCornerRad = record.buttonCornerRad;
inline auto& buttonLabelSize = record.buttonLabelSize;
inline auto& buttonLabelColour = record.buttonLabelColour;
inline auto& requestedButtonHeight = record.requestedButtonHeight;
inline auto& requestedButtonWidth = record.requestedButtonWidth;
inline auto& defaultButtonHeight = record.defaultButtonHeight;
inline auto& twoButtonWidth = record.twoButtonWidth;
inline auto& twoButtonX = record.twoButtonX;
inline auto& smallButtonWidth = record.smallButtonWidth;
inline auto& smallButtonX = record.smallButtonX;
inline auto& currentScreenWidth = record.currentScreenWidth;
inline auto& currentScreenHeight = record.currentScreenHeight;
inline auto& xMargins = record.xMargins;
inline auto& nFloorPlanButtonHeight = record.nFloorPlanButtonHeight;
inline auto& toolbarButtonFont = record.toolbarButtonFont;
inline auto& toolbarButtonFontSize = record.toolbarButtonFontSize;
inline auto& textFieldHeight = record.textFieldHeight;
inline auto& textFieldSize = record.textFieldSize;
inline auto& configOptionHeight = record.configOptionHeight;
inline auto& dialogBackgroundRed = record.dialogBackgroundRed;
inline auto& dialogBackgroundGreen = record.dialogBackgroundGreen;
inline auto& dialogBackgroundBlue = record.dialogBackgroundBlue;
inline auto& dialogButtonBackgroundRed = record.dialogButtonBackgroundRed;
inline auto& dialogButtonBackgroundGreen = record.dialogButtonBackgroundGreen;
inline auto& dialogButtonBackgroundBlue = record.dialogButtonBackgroundBlue;
inline auto& unPressedColour = record.unPressedColour;
inline auto& toolbarButtonBackgroundColour = record.toolbarButtonBackgroundColour;

inline auto& currentDialogs = record.currentDialogs;
inline auto& nDialogsOnScreen = record.nDialogsOnScreen;
inline auto& dialogWidth = record.dialogWidth;
inline auto& dialogHeight = record.dialogHeight;
inline auto& dialogX = record.dialogX;
inline auto& dialogY = record.dialogY;

inline auto& filePrefix = record.filePrefix;
inline auto& URLFunctionNames = record.URLFunctionNames;
inline auto& refFieldNames = record.refFieldNames;
inline auto& maxThingSize = record.maxThingSize;
inline auto& getDataMethods = record.getDataMethods;
inline auto& dataFileName = record.dataFileName;
inline auto& onlyInHeadOffice = record.onlyInHeadOffice;
inline auto& data = record.data;

inline auto& cameraOptions = record.cameraOptions;
inline auto& PTDEBUGLOG = record.PTDEBUGLOG;
inline auto& tPendingUploads = record.tPendingUploads;
inline auto& sceneChain = record.sceneChain;
inline auto& configOptions = record.configOptions;
inline auto& tak = record.tak;
inline auto& queueSource = record.queueSource;

// Makes the record afresh from the build settings and the device information of platform::services(), with the
// fixed 320 x 480 area until the display reports its own. Called by the application's module lifetime.
void start();
// Wipes the record: nothing of the application that ends is left in it.
void stop();

// Derives the layout measures from a visible area.
void setVisibleArea(const VisibleArea& area);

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

}  // namespace Globals
