#pragma once
// Globals: the build constants, colours and layout measures, the per-job-kind and per-reference-kind tables, the
// reference data store, the upload queue, the screen return stack and the user's settings with their loading and
// storing. One shared record for the life of the application; modules read its fields directly.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/display/DisplayObject.h"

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

// Build constants.
inline const std::string version = "1.192";
inline std::string apiKey;
inline std::string proto = "https";
inline std::string host;
inline std::string productionHost;
inline constexpr int MAXRETRIES = 5;
inline constexpr int httpTimeout = 300;
inline std::string deviceID;
inline std::optional<long long> emailPassword;

// Colours.
inline Colour orange, black, white, greyout;
inline Gradient orangeGrad, orangeGradReverse;

// Layout measures, derived from the visible area.
inline VisibleArea visibleArea;
inline int maxButtonsPerScreen = 7;
inline double buttonMargin = 2;
inline double totalButtonHeight = 0;
inline double buttonStrokeWidth = 2;
inline double buttonCornerRad = 12;
inline double buttonLabelSize = 20;
inline StateColours buttonLabelColour;
inline double requestedButtonHeight = 0;  // the main menu replaces it while it shows the site selector
inline double requestedButtonWidth = 0;
inline double defaultButtonHeight = 35;
inline double twoButtonWidth = 0;
inline double twoButtonX = 0;
inline double smallButtonWidth = 75;
inline double smallButtonX = 0;
inline double currentScreenWidth = 0, currentScreenHeight = 0;
inline double xMargins = 5;
inline double nFloorPlanButtonHeight = 30;
inline std::string toolbarButtonFont;
inline double toolbarButtonFontSize = 8;
inline double textFieldHeight = 32;
inline double textFieldSize = 16.5;
inline double configOptionHeight = 25;
inline double dialogBackgroundRed = 0, dialogBackgroundGreen = 0, dialogBackgroundBlue = 0;
inline double dialogButtonBackgroundRed = 0, dialogButtonBackgroundGreen = 0, dialogButtonBackgroundBlue = 0;
inline Colour unPressedColour;
inline Colour toolbarButtonBackgroundColour;

// The platform's system fonts.
inline const std::string systemFont = "DejaVu Sans";
inline const std::string systemFontBold = "DejaVu Sans Bold";

// Dialog stack state, kept up by the dialog stack.
inline std::vector<std::shared_ptr<dlgs::Dialog>> currentDialogs;
inline int nDialogsOnScreen = 0;
inline std::optional<double> dialogWidth, dialogHeight;
inline double dialogX = 0, dialogY = 0;

// Per job kind, keyed by Enums::JobTypes.
inline std::map<int, std::string> filePrefix, URLFunctionNames, refFieldNames;
inline std::map<int, int> maxThingSize;

// Per reference-data kind, keyed by Enums::GetData.
inline std::map<int, std::string> getDataMethods, dataFileName;
inline std::map<int, bool> onlyInHeadOffice;
// The reference data store: each kind starts as an empty record; absent (nullopt) when its file is missing.
inline std::map<int, std::optional<nlohmann::ordered_json>> data;

inline const std::string pluFieldsList =
    "price1l1,randomcode,name,plu,casesize,supplier1CaseCost,supplier2CaseCost,supplier3CaseCost,supplier4CaseCost,"
    "supplier1,supplier2,supplier3,supplier4,supplier1UnitCost,supplier2UnitCost,supplier3UnitCost,"
    "supplier4UnitCost,outercode";
inline nlohmann::ordered_json cameraOptions;

// Diagnostics log.
inline std::vector<std::string> PTDEBUGLOG;
inline constexpr std::size_t maxDebugTableSize = 50;
inline constexpr std::uint64_t maxDebugLogSize = 5000000;
inline constexpr int debugInterval = 30000;
inline const std::string debugLogFile = "brindledebuglog.txt";

// Shared state.
inline nlohmann::ordered_json tPendingUploads;
inline std::vector<SceneChainEntry> sceneChain;

// The user's settings, stored in "configOptions.json" (all but TAK, which lives in the credential store).
inline nlohmann::ordered_json configOptions;

inline const std::string configFileName = "configOptions.json";
inline const std::string queueFileName = "uploadqueue.json";

// Creates the record afresh from the build settings and the device information of platform::services(), with the
// fixed 320 x 480 area until the display reports its own.
void init();

// Derives the layout measures from a visible area.
void setVisibleArea(const VisibleArea& area);

// Where the upload queue of this run came from: its file, no file at all, or a file that could not be used and was
// set aside (uploadqueue.json.damaged-TIME). In the last two cases job files may lie in the folder that no entry
// names; the start-up queues them again (brLib::recoverJobFiles).
enum class QueueSource { File, Missing, SetAside };
inline QueueSource queueSource = QueueSource::Missing;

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
