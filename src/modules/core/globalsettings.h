/*
 * Puts shared state that lives in the records of several modules within reach of one namespace.
 * Apart from the constexpr numbers, the variables are references, so a write through one is seen
 * at once by code that uses the record directly, and the other way round. The types and functions
 * come in through aliases and using declarations, so they are the same entities and not wrappers.
 * No contents are set up here: they are filled and emptied elsewhere, as jobKinds::start() and
 * stop() do for the job tables.
 */
#pragma once
// A bridge while the use sites move to the records of one concern each (constants, settings, theme, jobKinds,
// referenceData, logBuffer, uploadQueue, screenChain; dialogStack in the dialogs module): the old names of
// Globals, bound to those records.

#include "modules/core/constants.h"
#include "modules/core/jobKinds.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"

namespace Globals {

using theme::Colour;
using theme::Gradient;
using theme::StateColours;
using theme::VisibleArea;
using SceneChainEntry = screenChain::Entry;
using uploadQueue::QueueSource;

// The const reference avoids a second copy of the text and blocks writes through this name.
inline const std::string& version = constants::version;
// The constexpr numbers are values fixed at compile time, so their sources must stay constant
// expressions; turning one into a run-time setting would stop this line from compiling.
inline constexpr int MAXRETRIES = constants::MAXRETRIES;
inline constexpr int httpTimeout = constants::httpTimeout;
inline const std::string& systemFont = constants::systemFont;
inline const std::string& systemFontBold = constants::systemFontBold;
inline const std::string& pluFieldsList = constants::pluFieldsList;
inline constexpr std::size_t maxDebugTableSize = logging::maxDebugTableSize;
inline constexpr std::uint64_t maxDebugLogSize = logging::maxDebugLogSize;
inline constexpr int debugInterval = logging::debugInterval;
inline const std::string& debugLogFile = logging::debugLogFile;
inline const std::string& configFileName = settings::configFileName;
inline const std::string& queueFileName = uploadQueue::queueFileName;
// The & matters: with plain auto each name would be a copy taken at start-up, and a setting loaded
// or changed later in the record would not show here. The type follows the record's member, so a
// change of type there needs no edit here.
inline auto& apiKey = settings::record.apiKey;
inline auto& proto = settings::record.proto;
inline auto& host = settings::record.host;
inline auto& productionHost = settings::record.productionHost;
inline auto& deviceID = settings::record.deviceID;
inline auto& emailPassword = settings::record.emailPassword;
inline auto& cameraOptions = settings::record.cameraOptions;
inline auto& configOptions = settings::record.configOptions;
inline auto& tak = settings::record.tak;

// Each name is bound to one member, so assigning to it changes that member alone.
inline auto& orange = theme::record.orange;
inline auto& black = theme::record.black;
inline auto& white = theme::record.white;
inline auto& greyout = theme::record.greyout;
inline auto& orangeGrad = theme::record.orangeGrad;
inline auto& orangeGradReverse = theme::record.orangeGradReverse;
inline auto& visibleArea = theme::record.visibleArea;
inline auto& maxButtonsPerScreen = theme::record.maxButtonsPerScreen;
inline auto& buttonMargin = theme::record.buttonMargin;
inline auto& totalButtonHeight = theme::record.totalButtonHeight;
inline auto& buttonStrokeWidth = theme::record.buttonStrokeWidth;
inline auto& buttonCornerRad = theme::record.buttonCornerRad;
inline auto& buttonLabelSize = theme::record.buttonLabelSize;
inline auto& buttonLabelColour = theme::record.buttonLabelColour;
inline auto& requestedButtonHeight = theme::record.requestedButtonHeight;
inline auto& requestedButtonWidth = theme::record.requestedButtonWidth;
inline auto& defaultButtonHeight = theme::record.defaultButtonHeight;
inline auto& twoButtonWidth = theme::record.twoButtonWidth;
inline auto& twoButtonX = theme::record.twoButtonX;
inline auto& smallButtonWidth = theme::record.smallButtonWidth;
inline auto& smallButtonX = theme::record.smallButtonX;
inline auto& currentScreenWidth = theme::record.currentScreenWidth;
inline auto& currentScreenHeight = theme::record.currentScreenHeight;
inline auto& xMargins = theme::record.xMargins;
inline auto& nFloorPlanButtonHeight = theme::record.nFloorPlanButtonHeight;
inline auto& toolbarButtonFont = theme::record.toolbarButtonFont;
inline auto& toolbarButtonFontSize = theme::record.toolbarButtonFontSize;
inline auto& textFieldHeight = theme::record.textFieldHeight;
inline auto& textFieldSize = theme::record.textFieldSize;
inline auto& configOptionHeight = theme::record.configOptionHeight;
inline auto& dialogBackgroundRed = theme::record.dialogBackgroundRed;
inline auto& dialogBackgroundGreen = theme::record.dialogBackgroundGreen;
inline auto& dialogBackgroundBlue = theme::record.dialogBackgroundBlue;
inline auto& dialogButtonBackgroundRed = theme::record.dialogButtonBackgroundRed;
inline auto& dialogButtonBackgroundGreen = theme::record.dialogButtonBackgroundGreen;
inline auto& dialogButtonBackgroundBlue = theme::record.dialogButtonBackgroundBlue;
inline auto& unPressedColour = theme::record.unPressedColour;
inline auto& toolbarButtonBackgroundColour = theme::record.toolbarButtonBackgroundColour;

// These stay valid across jobKinds::start() and stop(), which assign a new value to the same
// record object and so keep its members in place. The maps are empty before start() and after
// stop(). Reading a missing kind with [] inserts an entry, so maxThingSize would then answer 0
// instead of 500; use find() where the key may be absent.
inline auto& filePrefix = jobKinds::record.filePrefix;
inline auto& URLFunctionNames = jobKinds::record.URLFunctionNames;
inline auto& refFieldNames = jobKinds::record.refFieldNames;
inline auto& maxThingSize = jobKinds::record.maxThingSize;

inline auto& getDataMethods = referenceData::record.getDataMethods;
inline auto& dataFileName = referenceData::record.dataFileName;
inline auto& onlyInHeadOffice = referenceData::record.onlyInHeadOffice;
inline auto& data = referenceData::record.data;

// The print function that lib::appDebug() installs appends a line here for each print while
// logging is on, so a loop over this log that prints also makes it grow.
inline auto& PTDEBUGLOG = logBuffer::record.PTDEBUGLOG;

inline auto& tPendingUploads = uploadQueue::record.tPendingUploads;
inline auto& queueSource = uploadQueue::record.queueSource;

// Used as a stack: lib::pushReturn() appends and lib::popReturn() removes the last entry before it
// goes to that scene. After pushes of A and then B, the first pop goes to B and leaves A.
inline auto& sceneChain = screenChain::record.sceneChain;

using settings::hasOptionsPassword;
using settings::loadData;
using settings::optionsPasswordMatches;
using settings::passwordForm;
using settings::setOptionsPassword;
using settings::StoreStatus;
using settings::storeData;
using theme::setVisibleArea;

}  // namespace Globals
