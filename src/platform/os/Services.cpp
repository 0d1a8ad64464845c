/*
 * Holds one process-wide set of service pointers without owning the services.
 */
#include "platform/os/Services.h"

namespace platform {

namespace {
Services g_services;
}

Services& services() { return g_services; }
void installServices(const Services& s) { g_services = s; }

}  // namespace platform
