#pragma once
// Pins the calling process (and what it starts afterwards) to cores 0 and 1, as `taskset -c 0,1` does: the
// benchmarks' _2cores figures.

#include <sched.h>

namespace bench {

inline bool pinToTwoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace bench
