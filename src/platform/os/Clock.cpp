/*
 * Reads the steady clock for intervals and the system clock for dates, and turns Unix seconds into
 * local text through the C library.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <ctime>

namespace platform {

std::int64_t RealClock::monotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::unixSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(std::int64_t startUnixSeconds) : m_startUnix(startUnixSeconds) {}

std::string formatLocalTime(std::int64_t unixSeconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    // strftime gives 0 when the result does not fit in buf, so such a format yields an empty
    // string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace platform
