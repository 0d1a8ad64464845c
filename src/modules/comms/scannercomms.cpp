#include "modules/comms/scannercomms.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/comms/scannerLine.h"
#include "modules/core/lib.h"
#include "modules/core/scanSignal.h"
#include "modules/core/settings.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/os/TcpListener.h"
#include "platform/os/Utf8.h"

namespace scannercomms {

namespace {

constexpr std::int64_t pollPeriodMs = 100;
// A scanner sends its line at once; a connection that has not sent it within this time is closed, so an idle or
// dribbling client cannot keep every later scanner waiting.
constexpr std::int64_t lineTimeoutMs = 5000;
// Bounds the work of one receive tick: a client that floods carriage returns (which never fill the line) cannot
// hold the event thread.
constexpr int readsPerTick = 16;

// The accept poll and the poll of the one connection being read (the port and the connection are the platform's
// TCP listener's), for the life of the application; start() and stop() replace it whole. The timers belong to the
// loop they were started on; its generation tells whether the installed loop is still that one (a new loop may be
// made at the address of the old).
struct State {
    std::optional<platform::TimerId> checkTimer;
    std::optional<platform::TimerId> recieveTimer;
    std::int64_t connectionDeadline = 0;  // on the loop's monotonic clock
    LineReader soFar;
    std::optional<std::uint64_t> pollLoopGeneration;
    std::string lastAcceptError;
};
State g_state;
auto& checkTimer = g_state.checkTimer;
auto& recieveTimer = g_state.recieveTimer;
auto& connectionDeadline = g_state.connectionDeadline;
auto& soFar = g_state.soFar;
auto& pollLoopGeneration = g_state.pollLoopGeneration;
auto& lastAcceptError = g_state.lastAcceptError;

void GetConnection();
void GetMessage(const std::function<void(const std::string&)>& onScan);
void processScan(const std::string& text);

platform::TcpListener* listener() { return platform::services().tcpListener; }

// The loop the polls run on, while it is still the installed one.
platform::EventLoop* pollLoop() {
    auto* loop = platform::services().loop;
    return loop && pollLoopGeneration == loop->generation() ? loop : nullptr;
}

bool listening() { return listener() && listener()->listening(); }

void stopCheckTimer() {
    if (checkTimer && pollLoop()) pollLoop()->cancel(*checkTimer);
    checkTimer.reset();
}

void startCheckTimer() {
    if (!pollLoop()) return;
    stopCheckTimer();
    checkTimer = pollLoop()->every(pollPeriodMs, [] { GetConnection(); });
}

// Stops reading: the receive poll ends and the connection is closed, so nothing more is read from it.
void endConnection() {
    if (recieveTimer && pollLoop()) pollLoop()->cancel(*recieveTimer);
    recieveTimer.reset();
    if (listener()) listener()->closeConnection();
}

// After a scan or a failed connection, the next scanner is accepted only while the listener is still open and
// nothing else took over meanwhile (a handler of the scan may have restarted or stopped the listener).
void resumeAccepting() {
    if (listening() && !checkTimer && !recieveTimer) startCheckTimer();
}

std::optional<int> configuredPort() {
    const auto& port = settings::record.configOptions["tcpScanerPort"];
    if (port.is_number_integer()) {
        const long long value = port.get<long long>();
        if (value >= 1 && value <= 65535) return static_cast<int>(value);
    }
    return std::nullopt;
}

void GetConnection() {
    if (!listening()) return;
    std::string error;
    switch (listener()->accept(&error)) {
        case platform::TcpListener::Accepted::Nothing: return;
        case platform::TcpListener::Accepted::ListenFailed:
            // Out of descriptors and the like: said once, not ten times a second.
            if (error != lastAcceptError) lib::print("scanner comms error: " + error);
            lastAcceptError = error;
            return;
        case platform::TcpListener::Accepted::ConnectionFailed:
            lastAcceptError.clear();
            stopCheckTimer();
            lib::print("comms error: " + error);
            resumeAccepting();
            return;
        case platform::TcpListener::Accepted::Connection: break;
    }
    lastAcceptError.clear();
    stopCheckTimer();
    connectionDeadline = pollLoop()->clock().monotonicMs() + lineTimeoutMs;
    recieveTimer = pollLoop()->every(pollPeriodMs, [] { GetMessage(processScan); });
}

void GetMessage(const std::function<void(const std::string&)>& onScan) {
    std::string reason;  // empty: bytes may still be coming
    char buffer[4096];
    for (int i = 0; i < readsPerTick && soFar.status() == LineStatus::Partial; ++i) {
        using Kind = platform::TcpListener::Received::Kind;
        const auto r =
            listener() ? listener()->read(buffer, sizeof buffer) : platform::TcpListener::Received{Kind::Closed, 0, {}};
        if (r.kind == Kind::Data) {
            soFar.feed(std::string_view(buffer, r.size));
            continue;
        }
        reason = r.kind == Kind::Closed ? "closed" : r.kind == Kind::Nothing ? "timeout" : r.error;
        break;
    }

    switch (soFar.status()) {
        case LineStatus::Complete:
            lib::print("cancelling receive timer due to response received");
            endConnection();
            onScan(soFar.take());
            return;
        case LineStatus::TooLong:
            lib::print("killing timer");
            endConnection();
            soFar.clear();
            lib::print("comms error: line longer than " + std::to_string(LineReader::maxLineLength) +
                       " bytes without a line feed, nothing delivered");
            resumeAccepting();
            return;
        case LineStatus::Partial: break;
    }

    if (reason.empty() || reason == "timeout") {
        if (pollLoop() && pollLoop()->clock().monotonicMs() < connectionDeadline) return;
        lib::print("killing timer");
        endConnection();
        soFar.clear();
        lib::print("comms error: no line within " + std::to_string(lineTimeoutMs / 1000) +
                   " seconds, connection closed, nothing delivered");
        resumeAccepting();
        return;
    }
    lib::print("killing timer");
    endConnection();
    if (reason == "closed") {
        if (!soFar.empty()) {
            onScan(soFar.take());
            return;
        }
        // A port probe or a scanner that gave up: an Enter with no code would still act on the screen in front.
        lib::print("scanner closed the connection without sending a code");
    } else {
        lib::print("comms error: " + reason);
    }
    // A half-received code must not stand in front of the next scanner's code.
    soFar.clear();
    resumeAccepting();
}

// The bytes of what a scanner sent that are no text: control characters (C0, DEL, C1) and bytes outside any
// well-formed UTF-8 sequence. Each piece of the text is either kept whole (a character) or dropped.
struct Piece {
    std::string bytes;
    bool text;
};

std::vector<Piece> pieces(const std::string& sent) {
    std::vector<Piece> out;
    for (std::size_t i = 0; i < sent.size();) {
        const std::size_t n = utf8::sequenceLength(sent, i);
        if (n == 0) {
            out.push_back({sent.substr(i, 1), false});
            ++i;
            continue;
        }
        const auto cp = utf8::codepoint(sent.substr(i, n));
        const bool control = !cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F);
        out.push_back({sent.substr(i, n), !control});
        i += n;
    }
    return out;
}

// One piece for the log: text as it is, but anything that is not printable text, the space and the backslash as
// \\xHH for each byte.
std::string escaped(const Piece& piece) {
    if (piece.text && piece.bytes != " " && piece.bytes != "\\") return piece.bytes;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const char c : piece.bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

void processScan(const std::string& text) {
    // A code sent while a prompt is open may be a password or a key: the log shows "*", as for typed keys.
    const bool hide = dialogStack::record.nDialogsOnScreen > 0;
    const auto received = pieces(text);
    std::string said;
    for (const auto& piece : received) said += piece.text ? piece.bytes : escaped(piece);
    lib::print("tcp scanner said: " + (hide ? std::string("*") : said));
    if (dlgs::refusesNetworkScans()) {
        lib::print("network scanner: code refused, the open prompt does not take scanned codes");
        scanSignal::give(scanSignal::Kind::Bad);
        resumeAccepting();
        return;
    }
    // The code is played into the number slot byte by byte, letters too whatever alphaCodes says, as the keys
    // would type it; what is no text (control characters such as an escape sequence or a NUL, and bytes outside
    // well-formed UTF-8) is dropped, so that it can neither reach the code nor be drawn.
    std::string dropped;
    for (const auto& piece : received) {
        if (!piece.text) {
            dropped += escaped(piece);
            continue;
        }
        for (const char c : piece.bytes) {
            // Copies: a handler may replace the slot while it runs.
            const CharListener number = g_NumberListener;
            number(std::string(1, c));
        }
    }
    if (!dropped.empty()) {
        lib::print("network scanner: dropped from the code: " + (hide ? std::string("*") : dropped));
    }
    const ActionListener enter = g_EnterListener;
    enter();
    resumeAccepting();
}

}  // namespace

void startPolling(bool enable) {
    // Timers of a loop that is no longer the installed one are not ours to cancel: that loop is gone, and a new one
    // (perhaps at the same address) holds timers of others under the same ids.
    if (!pollLoop()) {
        checkTimer.reset();
        recieveTimer.reset();
    }
    stopCheckTimer();
    if ((listener() && listener()->connected()) || recieveTimer) {
        endConnection();
        soFar.clear();
    }
    if (listener()) listener()->close();
    auto* installed = platform::services().loop;
    pollLoopGeneration = installed ? std::optional<std::uint64_t>(installed->generation()) : std::nullopt;
    if (!enable) return;

    if (!installed) {
        lib::print("scanner comms error: no event loop");
        return;
    }
    if (!listener()) {
        lib::print("scanner comms error: no network listener");
        return;
    }
    const auto port = configuredPort();
    if (!port) {
        lib::print("scanner comms error: tcpScanerPort is not a port number: " +
                   platform::toText(settings::record.configOptions["tcpScanerPort"]));
        return;
    }

    std::string error;
    if (!listener()->listen(*port, &error)) {
        lib::print("scanner comms error: " + error);
        return;
    }
    lastAcceptError.clear();
    lib::print("starting timer");
    lib::print("network scanner: listening on port " + std::to_string(*port));
    startCheckTimer();
}

void start() { stop(); }

void stop() {
    startPolling(false);
    g_state = State{};
}

}  // namespace scannercomms
