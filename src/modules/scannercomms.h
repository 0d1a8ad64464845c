#pragma once
// The network scanner listener: a scanner that connects over TCP and sends one code per line, played into the
// listener slots as if it had been typed.

namespace scannercomms {

// Opens the listener when enable is true and closes it when false. Called each time the main menu shows.
void startPolling(bool enable);

}  // namespace scannercomms
