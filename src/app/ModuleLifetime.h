#pragma once
// The modules' state for the life of one application. Every stateful module keeps what changes while the app runs
// in one record of its own, made afresh by its start() and wiped by its stop(); this owner starts them in the
// order they depend on each other and stops them in exactly the reverse order, so that a second application in
// the same process starts from fresh state and nothing of one application survives its end.
//
//   start:  display, keycodes, lib, the records (dialogStack, settings, theme, jobKinds, referenceData,
//           uploadQueue, screenChain, logBuffer), brLib, comms, comms upload, dlgs, camera, scannercomms, logging
//   stop:   keycodes, logging, scannercomms, camera, dlgs, comms upload, comms, brLib, the records in reverse, lib,
//           display
//
// The platform services are the application's own members; the modules are started once they are installed and
// stopped while they are still there.

#include "modules/core/theme.h"

namespace app {

class ModuleLifetime {
public:
    ModuleLifetime() = default;
    ~ModuleLifetime() { stop(); }
    ModuleLifetime(const ModuleLifetime&) = delete;
    ModuleLifetime& operator=(const ModuleLifetime&) = delete;

    // area: the visible area the layout measures come from; consoleLog: whether printed lines reach the console as
    // well as the log buffer.
    void start(const theme::VisibleArea& area, bool consoleLog);
    // Does nothing unless started.
    void stop();
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

}  // namespace app
