#pragma once
// Drives a running application the way a person would, without a window: touches at content coordinates, keys by
// native code, time on the manual clock, and what is on the screen. The scripted mode and the app tests use it.

#include <string>
#include <vector>

#include "app/Application.h"

namespace app {

class Driver {
public:
    explicit Driver(Application& app);

    void press(double x, double y);
    void move(double x, double y);
    void release(double x, double y);
    void tap(double x, double y);
    void drag(double x1, double y1, double x2, double y2);
    // Taps the centre of the visible part of the top-most object showing exactly text; false when none can be
    // reached (scrolled out of its list or off the screen).
    bool tapText(const std::string& text);

    // A mouse wheel turned at content point (x, y) by dy content units (positive: further down into view).
    void wheel(double x, double y, double dy);

    // A native key code, down then up, with the key name the platform gives that code.
    void key(int nativeCode, bool shift = false);
    // A key by its name (for example "back"), with the code the platform gives it (0 when it has none).
    // False, sending nothing, when the platform's key table has no key of that name.
    bool keyName(const std::string& name, bool shift = false);
    // Each letter or digit of text as the native codes of the active key table; upper-case letters with Shift.
    bool type(const std::string& text, std::string* error = nullptr);
    // Text as a window's text input delivers it (any characters, capitals and signs as typed); false when nothing
    // took it (no text prompt in front).
    bool text(const std::string& text);
    // Returns whether the key's down and up halves were reported as handled.
    std::pair<bool, bool> keyHandled(int nativeCode, const std::string& name, bool shift);

    // Manual clock: advances time, running everything that falls due.
    void wait(std::int64_t ms);
    // Lets real time pass (the manual clock moving along), for runs against real peers. Returns early once the
    // loop is asked to stop (SIGINT, SIGTERM).
    void sleep(std::int64_t ms);
    // Whether the loop has been asked to stop: a script goes no further.
    bool stopping() const { return m_app.loop().stopping(); }
    // Runs until no one-shot work falls due within the next second, bounded by a wall-clock limit.
    bool settle(std::int64_t wallLimitMs = 10000);

    void suspend();
    void resume();

    bool hasText(const std::string& text) const;
    std::vector<std::string> visibleTexts() const;
    bool logContains(const std::string& text) const;
    // How many log lines contain text, those already moved to the log file included.
    std::size_t logCount(const std::string& text) const;
    // Lets real time pass (as sleep does) until a visible object shows exactly text; false after limitMs.
    bool awaitText(const std::string& text, std::int64_t limitMs);
    // Lets real time pass until at least count log lines contain text; false after limitMs.
    bool awaitLog(std::size_t count, const std::string& text, std::int64_t limitMs);

    bool screenshot(const std::string& path, std::string* error = nullptr) const;
    bool dump(const std::string& path, std::string* error = nullptr) const;

    // Whose native key codes the app reads.
    platform::KeyPlatform keyPlatform() const { return m_platform; }

private:
    void touch(platform::display::TouchPhase phase, double x, double y);
    Application& m_app;
    platform::KeyPlatform m_platform;
    const platform::KeyTable& m_keys;
};

}  // namespace app
