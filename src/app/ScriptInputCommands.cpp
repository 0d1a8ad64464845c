// The commands that act as the user and the device do: touches, keys, the clock, the network scanner, the camera.

#include "app/ScriptCommands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "modules/comms/camera.h"

namespace app::script {

namespace fs = std::filesystem;

namespace {

// Sends text to 127.0.0.1:port over a connection of its own, as a network scanner does.
bool sendLine(int port, const std::string& text, std::string* error) {
    // From here on the descriptor belongs to this function. Later failures only clear ok and fall
    // through to the one close at the end, so a new early return would leak the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // The port and the address both go in network byte order, hence htons and htonl.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok) *error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    // One send may take only part of the text. If 5 of 12 bytes go out, the next round starts at
    // offset 5 with 7 left. After a failed connect ok is false and the loop is not entered.
    for (std::size_t sent = 0; ok && sent < text.size();) {
        // Without MSG_NOSIGNAL, writing to a connection the other side has closed would raise
        // SIGPIPE, which by default ends the whole process; with it, send returns an error that
        // can be reported.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            *error = std::string("sending failed: ") + std::strerror(errno);
            ok = false;
        } else {
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The word count picks the form: `tap "10 20"` is one word after the command and looks for that
// text, while `tap 10 20` is two and taps a point. A lone number, as in `tap 10`, is therefore
// looked up as text.
ScriptOutcome tap(ScriptRunner& r, const Words& w) {
    double c[2];
    if (w.size() == 2) {
        if (!r.driver().tapText(w[1])) return failed("no object a finger can reach shows exactly \"" + w[1] + "\"");
        return done();
    }
    if (w.size() != 3 || !coords(w, 1, 2, c)) return wrongUsage();
    r.driver().tap(c[0], c[1]);
    return done();
}

namespace {

// The shared body of press, move and release, which differ only in the Driver method passed as
// phase. It keeps no record of an earlier touch, so the order of the three is up to the script.
ScriptOutcome touchPhase(ScriptRunner& r, const Words& w, void (Driver::*phase)(double, double)) {
    double c[2];
    if (w.size() != 3 || !coords(w, 1, 2, c)) return wrongUsage();
    (r.driver().*phase)(c[0], c[1]);
    return done();
}

}  // namespace

ScriptOutcome press(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::press); }
ScriptOutcome move(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::move); }
ScriptOutcome release(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::release); }

ScriptOutcome drag(ScriptRunner& r, const Words& w) {
    double c[4];
    // The size test must come first, because coords() reads w[1] to w[4] without checking that
    // they exist.
    if (w.size() != 5 || !coords(w, 1, 4, c)) return wrongUsage();
    r.driver().drag(c[0], c[1], c[2], c[3]);
    return done();
}

ScriptOutcome key(ScriptRunner& r, const Words& w) {
    long long code = 0;
    // Codes are read in base 10, so `key 0x1B` stops at the x and gets the usage.
    if (!withOptionalShift(w) || !whole(w[1], code)) return wrongUsage();
    // withOptionalShift() has already refused a third word other than "shift", so three words mean
    // that shift is held.
    r.driver().key(static_cast<int>(code), w.size() == 3);
    return done();
}

ScriptOutcome keyname(ScriptRunner& r, const Words& w) {
    if (!withOptionalShift(w)) return wrongUsage();
    if (!r.driver().keyName(w[1], w.size() == 3))
        return failed("the platform's key table has no key named \"" + w[1] + "\"");
    return done();
}

// TEXT must arrive as a single word, so one with spaces needs quotes. The driver supplies the
// reason when it cannot type it.
ScriptOutcome type(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    std::string error;
    if (!r.driver().type(w[1], &error)) return failed(error);
    return done();
}

ScriptOutcome text(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (!r.driver().text(w[1])) return failed("no text prompt took the text");
    return done();
}

namespace {

// MS, a whole number of milliseconds from 0.
bool milliseconds(const Words& w, long long& ms) { return w.size() == 2 && whole(w[1], ms) && ms >= 0; }

}  // namespace

ScriptOutcome wait(ScriptRunner& r, const Words& w) {
    long long ms = 0;
    // Zero is accepted; a negative or fractional number such as -5 or 1.5 gets the usage.
    if (!milliseconds(w, ms)) return wrongUsage();
    r.driver().wait(ms);
    return done();
}

ScriptOutcome sleep(ScriptRunner& r, const Words& w) {
    long long ms = 0;
    if (!milliseconds(w, ms)) return wrongUsage();
    r.driver().sleep(ms);
    return done();
}

ScriptOutcome settle(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    if (!r.driver().settle()) return failed("the app did not settle within 10 seconds");
    return done();
}

ScriptOutcome suspend(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    r.driver().suspend();
    return done();
}

ScriptOutcome resume(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    r.driver().resume();
    return done();
}

// A network scanner: connects to the app's own port on 127.0.0.1, sends TEXT and a line feed, and closes.
ScriptOutcome sendTcp(ScriptRunner&, const Words& w) {
    long long port = 0;
    // The range is checked before sendLine() narrows the port to 16 bits, where 65537 would turn
    // into 1.
    if (w.size() != 3 || !whole(w[1], port) || port < 1 || port > 65535) return wrongUsage();
    std::string error;
    if (!sendLine(static_cast<int>(port), w[2] + "\n", &error)) return failed(error);
    return done();
}

// The next camera scan plays these frames; a relative path is taken from the script's own folder.
ScriptOutcome cameraFrames(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    fs::path frames = w[1];
    // For a script in /demo, `camera frames` means /demo/frames, whatever the current directory
    // is.
    if (frames.is_relative()) frames = r.scriptFolder() / frames;
    // With an error code, exists() reports a file system error as false instead of throwing, so it
    // fails this line too.
    std::error_code ec;
    if (!fs::exists(frames, ec)) return failed("there is no file or folder " + frames.string());
    camera::playNextScanFrom(frames);
    return done();
}

}  // namespace app::script
