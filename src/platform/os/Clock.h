#pragma once
// Time as the app sees it. The app runs on the real clock; tests and scripted runs use the manual clock, which
// moves only when told to, so that nothing waits on real time.

#include <cstdint>
#include <string>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady scale; timers are measured on it.
    virtual std::int64_t monotonicMs() const = 0;
    // The current Unix time in whole seconds.
    virtual std::int64_t unixSeconds() const = 0;
    virtual bool isManual() const { return false; }
};

class RealClock final : public Clock {
public:
    std::int64_t monotonicMs() const override;
    std::int64_t unixSeconds() const override;
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t startUnixSeconds = 1798000000);
    std::int64_t monotonicMs() const override { return m_ms; }
    std::int64_t unixSeconds() const override { return m_startUnix + m_ms / 1000; }
    bool isManual() const override { return true; }
    void advanceMs(std::int64_t ms) { m_ms += ms; }
    void setMonotonicMs(std::int64_t ms) { m_ms = ms; }

private:
    std::int64_t m_startUnix;
    std::int64_t m_ms = 0;
};

// Local date and time in the C library's formatting, "%x %X" by default (MM/DD/YY HH:MM:SS).
std::string formatLocalTime(std::int64_t unixSeconds, const char* format = "%x %X");

}  // namespace platform
