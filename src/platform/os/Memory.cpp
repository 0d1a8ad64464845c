/*
 * Narrows a block to the large pages lying wholly inside it and passes only those to madvise.
 */
#include "platform/os/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void adviseLargePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end down: 3 MiB to 8 MiB becomes 4 MiB to 8 MiB.
    const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kLarge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace platform
