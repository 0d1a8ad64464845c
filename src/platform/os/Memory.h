#pragma once
// Hints to the system about large blocks of memory the app is about to fill.

#include <cstddef>

namespace platform {

// Asks for the block to be backed by large pages where the system offers them on request: a table of tens of
// megabytes filled at start-up then takes a few hundred page faults instead of thousands. Only whole large pages
// inside the block are affected; nothing happens where the system has no such pages.
void adviseLargePages(void* data, std::size_t bytes);

}  // namespace platform
