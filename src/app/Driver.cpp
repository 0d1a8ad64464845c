/*
 * Feeds touches, keys, text, wheel turns and system events into the application's input, and after
 * each delivery runs what the loop has due, so that a caller sees the effects as soon as the call
 * returns. Time moves either by jumps of the loop (wait, settle) or along with real time (sleep
 * and the await methods built on it). The queries read the stage, and the log from both its buffer
 * and its file. The driver holds references into the application, which must outlive it.
 */
#include "app/Driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/theme.h"
#include "platform/ui/display/Container.h"
#include "platform/ui/display/Renderer.h"

namespace app {

using platform::display::TouchPhase;

// m_keys is looked up from m_platform, so m_platform must stay declared before it in the class.
Driver::Driver(Application& app) : m_app(app), m_platform(app.keyPlatform()), m_keys(platform::keyTable(m_platform)) {}

void Driver::touch(TouchPhase phase, double x, double y) {
    platform::display::TouchEvent e;
    e.phase = phase;
    e.x = x;
    e.y = y;
    m_app.input().deliverTouch(e);
    m_app.loop().runDue();
}

void Driver::press(double x, double y) { touch(TouchPhase::Began, x, y); }
void Driver::move(double x, double y) { touch(TouchPhase::Moved, x, y); }
void Driver::release(double x, double y) { touch(TouchPhase::Ended, x, y); }

void Driver::tap(double x, double y) {
    press(x, y);
    release(x, y);
}

// The finger goes in eight equal moves: from x 0 to 80 they land at 10, 20 and so on to 80. The
// last one is already at the end point, so the release adds no jump.
void Driver::drag(double x1, double y1, double x2, double y2) {
    press(x1, y1);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) move(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    release(x2, y2);
}

namespace {

platform::display::Bounds intersect(const platform::display::Bounds& a, const platform::display::Bounds& b) {
    const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that do not overlap give a negative size: 0 to 10 against 20 to 30 gives x 20 and
    // width -10. Callers must test empty() before using the result.
    return {x, y, right - x, bottom - y};
}

// The part of an object that can be seen: inside the screen and inside every clipping container above it (a row
// scrolled out of its list has none).
platform::display::Bounds shownPart(const platform::display::DisplayObject& object) {
    const auto& area = theme::record.visibleArea;
    auto part = intersect(object.contentBounds(), {area.x0, area.y0, area.width, area.height});
    // An object can be cut by several nested containers, so the walk goes up to the root, and ends
    // early once nothing is left.
    for (const auto* p = object.parent(); p && !part.empty(); p = p->parent())
        if (dynamic_cast<const platform::display::Container*>(p)) part = intersect(part, p->contentBounds());
    return part;
}

}  // namespace

bool Driver::tapText(const std::string& text) {
    auto found = m_app.stage().findText(text);
    // The topmost one a finger can reach: what is scrolled out of sight or off the screen cannot be touched.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const auto b = shownPart(**it);
        if (b.empty()) continue;
        // The middle of the visible part, not of the object: a row from y 100 to 140 in a list
        // that begins at 120 is tapped at 130. The middle of the whole row could lie under the
        // clipped edge.
        tap(b.x + b.width / 2, b.y + b.height / 2);
        return true;
    }
    return false;
}

// Work that the down half makes due runs before the up half is delivered, as it would between two
// real key events.
std::pair<bool, bool> Driver::keyHandled(int nativeCode, const std::string& name, bool shift) {
    platform::KeyEvent e{platform::KeyPhase::Down, name, nativeCode, shift};
    const bool down = m_app.input().deliverKey(e);
    m_app.loop().runDue();
    e.phase = platform::KeyPhase::Up;
    const bool up = m_app.input().deliverKey(e);
    m_app.loop().runDue();
    return {down, up};
}

void Driver::key(int nativeCode, bool shift) {
    const platform::Key* key = m_keys.byCode(nativeCode);
    // A code missing from the key table is still sent, under the name "unknown".
    keyHandled(nativeCode, key ? key->name : std::string("unknown"), shift);
}

bool Driver::keyName(const std::string& name, bool shift) {
    const platform::Key* key = m_keys.byName(name);
    if (!key) return false;
    // The result tells only that the key exists; whether the app handled it is what keyHandled
    // returns.
    keyHandled(key->code, name, shift);
    return true;
}

// Keys go out one by one, so a character that cannot be typed stops the text half way: "ab-c"
// sends a and b, then returns false. "A" is sent as the key named "a" with shift set.
bool Driver::type(const std::string& text, std::string* error) {
    for (char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        const std::string name(1, upper ? static_cast<char>(c - 'A' + 'a') : c);
        const bool typeable = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || upper;
        const platform::Key* key = typeable ? m_keys.byName(name) : nullptr;
        if (!key) {
            if (error) *error = std::string("cannot type '") + c + "': only letters and digits";
            return false;
        }
        keyHandled(key->code, name, upper);
    }
    return true;
}

void Driver::wheel(double x, double y, double dy) {
    m_app.input().deliverWheel(x, y, dy);
    m_app.loop().runDue();
}

bool Driver::text(const std::string& text) {
    const bool taken = m_app.input().deliverText(text);
    m_app.loop().runDue();
    return taken;
}

void Driver::wait(std::int64_t ms) { m_app.loop().advance(ms); }

void Driver::sleep(std::int64_t ms) {
    using namespace std::chrono;
    // Real time passes here as it does when the loop goes idle: the console shows what has been printed so far.
    std::fflush(stdout);
    const auto until = steady_clock::now() + milliseconds(ms);
    auto last = steady_clock::now();
    while (steady_clock::now() < until && !stopping()) {
        std::this_thread::sleep_for(milliseconds(5));
        const auto now = steady_clock::now();
        // The time really passed is measured, since sleep_for may take longer than asked: after 7
        // ms the manual clock moves 7, not 5.
        const auto step = duration_cast<milliseconds>(now - last).count();
        if (step <= 0) continue;
        last = now;
        if (m_app.clock().isManual())
            m_app.loop().advance(step);
        else
            m_app.loop().runDue();
    }
}

// The limit counts real time while the loop's time jumps from one piece of work to the next. With
// work due in 400 ms it advances by 400 and looks again; with the next due in 1500 ms, or none, it
// returns true.
bool Driver::settle(std::int64_t wallLimitMs) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(wallLimitMs);
    while (steady_clock::now() < until && !stopping()) {
        m_app.loop().runDue();
        auto next = m_app.loop().msUntilNextOneShot();
        if (!next || *next > 1000) return true;
        // Work already due would give a step of zero; at least 1 ms makes sure that time moves on.
        m_app.loop().advance(*next > 0 ? *next : 1);
    }
    return false;
}

void Driver::suspend() {
    m_app.input().deliverSystemEvent({"applicationSuspend"});
    m_app.loop().runDue();
}

void Driver::resume() {
    m_app.input().deliverSystemEvent({"applicationResume"});
    m_app.loop().runDue();
}

bool Driver::hasText(const std::string& text) const { return !m_app.stage().findText(text).empty(); }

std::vector<std::string> Driver::visibleTexts() const { return m_app.stage().visibleTexts(); }

bool Driver::logContains(const std::string& text) const {
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        if (line.find(text) != std::string::npos) return true;
    // Lines already moved to the log file count too.
    if (auto file = m_app.documents().read(logging::debugLogFile)) return file->find(text) != std::string::npos;
    return false;
}

// Counts lines, not occurrences: a line holding text twice adds one. The file is cut at its line
// breaks, and a last line without one runs to the end of the file.
std::size_t Driver::logCount(const std::string& text) const {
    std::size_t count = 0;
    if (auto file = m_app.documents().read(logging::debugLogFile)) {
        std::size_t start = 0;
        while (start < file->size()) {
            auto end = file->find('\n', start);
            if (end == std::string::npos) end = file->size();
            if (std::string_view(*file).substr(start, end - start).find(text) != std::string_view::npos) ++count;
            start = end + 1;
        }
    }
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// The screen is looked at before the clock, so a text already shown succeeds even with a limit of
// 0.
bool Driver::awaitText(const std::string& text, std::int64_t limitMs) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(limitMs);
    while (!hasText(text)) {
        if (steady_clock::now() >= until || stopping()) return false;
        sleep(10);
    }
    return true;
}

// The count includes lines logged before the call: to wait for one new line when two are there
// already, ask for 3.
bool Driver::awaitLog(std::size_t count, const std::string& text, std::int64_t limitMs) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(limitMs);
    while (logCount(text) < count) {
        if (steady_clock::now() >= until || stopping()) return false;
        sleep(10);
    }
    return true;
}

bool Driver::screenshot(const std::string& path, std::string* error) const {
    return platform::display::writePng(platform::display::renderContentArea(m_app.stage(), 2.0), path, error);
}

bool Driver::dump(const std::string& path, std::string* error) const {
    // Opening empties a file that is already there.
    std::ofstream out(path);
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    // Texts on the screen may hold bytes that are not UTF-8 (a network scanner sends what it likes): replaced.
    out << platform::display::dumpTree(m_app.stage())
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << "\n";
    return static_cast<bool>(out);
}

}  // namespace app
