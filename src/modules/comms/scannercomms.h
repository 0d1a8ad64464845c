#pragma once
// The network scanner listener: a scanner connects over TCP and sends one code as one line; the listener plays it
// into the listener slots as if it had been typed, digits through g_NumberListener, letters through
// g_AlphaListener (into a text prompt in front, the text as typed), then Enter; what no key types is dropped and
// logged. It runs
// on timers of the event thread, which poll the platform's TCP listener (platform::services().tcpListener).

namespace scannercomms {

// Stops the listener if it runs (closing the connection being read, if any), and starts it afresh on the port
// configOptions.tcpScanerPort when enable is true. Called each time the main menu is about to show.
void startPolling(bool enable);

// The polls' state made afresh; stop() also stops the listener. The application's module lifetime calls them.
void start();
void stop();

}  // namespace scannercomms
