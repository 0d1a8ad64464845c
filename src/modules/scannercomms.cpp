#include "modules/scannercomms.h"

namespace scannercomms {

// The listener itself comes with the reference-data work; until then there is nothing to open or close.
void startPolling(bool enable) { (void)enable; }

}  // namespace scannercomms
