#include "app/ModuleLifetime.h"

#include "modules/comms/brComms.h"
#include "modules/comms/camera.h"
#include "modules/comms/scannercomms.h"
#include "modules/core/jobKinds.h"
#include "modules/core/keycodes.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/DisplayObject.h"

namespace app {

void ModuleLifetime::start(const theme::VisibleArea& area, bool consoleLog) {
    stop();
    m_started = true;
    platform::display::start();  // the default anchor and the dirty mark
    keycodes::start();           // no table yet: the application's start-up chooses it by the platform's name
    lib::start();                // the logging switch and the key diagnostics on, the listener slots empty
    // The records of the app's shared state. The dialog stack's comes first so that it goes last: the dialogs
    // that go with it find every other record fresh.
    dialogStack::start();
    settings::start();  // from the build settings and the device information of the installed services
    theme::start();     // its colours follow the back office of the settings
    theme::setVisibleArea(area);
    jobKinds::start();
    referenceData::start();
    uploadQueue::start();
    screenChain::start();
    logBuffer::start();
    brLib::start();
    comms::start();
    comms::startUpload();
    dlgs::start();  // the dialog geometry comes from the visible area that the theme now holds
    camera::start();
    scannercomms::start();
    logging::start(consoleLog);  // from here on every printed line is time-stamped into the log buffer as well
}

void ModuleLifetime::stop() {
    if (!m_started) return;
    m_started = false;
    keycodes::stop();  // the table goes; the next start-up chooses it again
    logging::stop();
    scannercomms::stop();  // the scanner's port closes
    camera::stop();
    dlgs::stop();
    comms::stopUpload();
    comms::stop();  // the request in flight is cancelled while the HTTP client is still there
    brLib::stop();
    logBuffer::stop();
    screenChain::stop();
    uploadQueue::stop();
    referenceData::stop();
    jobKinds::stop();
    theme::stop();
    settings::stop();
    dialogStack::stop();
    lib::stop();
    platform::display::stop();
}

}  // namespace app
