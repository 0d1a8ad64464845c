#pragma once
// Peak resident memory of the test process over a stretch of a test.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace test {

// The peak of resident memory from now on, in bytes: the high-water mark is set back to what is resident now where
// the kernel allows it (else the peak so far stands, which only hides growth, never adds any).
struct PeakMemory {
    static long long kib(const char* field) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
        return -1;
    }
    long long before = 0;
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = std::max(kib("VmRSS:"), 0LL) * 1024;
    }
    long long extra() const { return kib("VmHWM:") * 1024 - before; }
};

}  // namespace test
