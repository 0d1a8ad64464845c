#include "modules/scannercomms.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "modules/globalsettings.h"
#include "modules/lib.h"
#include "modules/scannerLine.h"
#include "platform/EventLoop.h"
#include "platform/Services.h"

namespace scannercomms {

namespace {

constexpr std::int64_t pollPeriodMs = 100;
// A scanner sends its line at once; a connection that has not sent it within this time is closed, so an idle or
// dribbling client cannot keep every later scanner waiting.
constexpr std::int64_t lineTimeoutMs = 5000;
// Bounds the work of one receive tick: a client that floods carriage returns (which never fill the line) cannot
// hold the event thread.
constexpr int readsPerTick = 16;

// The one listening socket, the one accept poll, and the one connection being read with its poll. The timers
// belong to the loop they were started on; its generation tells whether the installed loop is still that one (a
// new loop may be made at the address of the old).
std::optional<int> myServerSocket;
std::optional<platform::TimerId> checkTimer;
std::optional<platform::TimerId> recieveTimer;
std::optional<int> myConnection;
std::int64_t connectionDeadline = 0;  // on the loop's monotonic clock
LineReader soFar;
platform::EventLoop* pollLoop = nullptr;
std::uint64_t pollLoopGeneration = 0;
int lastAcceptError = 0;

void GetConnection();
void GetMessage(int connection, const std::function<void(const std::string&)>& onScan);
void processScan(const std::string& text);

std::string errorText(int error) { return std::strerror(error); }

bool makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void stopCheckTimer() {
    if (checkTimer && pollLoop) pollLoop->cancel(*checkTimer);
    checkTimer.reset();
}

void startCheckTimer() {
    if (!pollLoop) return;
    stopCheckTimer();
    checkTimer = pollLoop->every(pollPeriodMs, [] { GetConnection(); });
}

// Stops reading: the receive poll ends and the connection is closed, so nothing more is read from it.
void endConnection() {
    if (recieveTimer && pollLoop) pollLoop->cancel(*recieveTimer);
    recieveTimer.reset();
    if (myConnection) ::close(*myConnection);
    myConnection.reset();
}

// After a scan or a failed connection, the next scanner is accepted only while the listener is still open and
// nothing else took over meanwhile (a handler of the scan may have restarted or stopped the listener).
void resumeAccepting() {
    if (myServerSocket && !checkTimer && !recieveTimer) startCheckTimer();
}

std::optional<int> configuredPort() {
    const auto& port = Globals::configOptions["tcpScanerPort"];
    if (port.is_number_integer()) {
        const long long value = port.get<long long>();
        if (value >= 1 && value <= 65535) return static_cast<int>(value);
    }
    return std::nullopt;
}

void GetConnection() {
    if (!myServerSocket) return;
    const int connection = ::accept(*myServerSocket, nullptr, nullptr);
    if (connection < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return;
        // Out of descriptors and the like: said once, not ten times a second.
        if (error != lastAcceptError) lib::print("scanner comms error: " + errorText(error));
        lastAcceptError = error;
        return;
    }
    lastAcceptError = 0;
    stopCheckTimer();
    ::fcntl(connection, F_SETFD, FD_CLOEXEC);
    if (!makeNonBlocking(connection)) {
        const int error = errno;
        ::close(connection);
        lib::print("comms error: " + errorText(error));
        resumeAccepting();
        return;
    }
    myConnection = connection;
    connectionDeadline = pollLoop->clock().monotonicMs() + lineTimeoutMs;
    recieveTimer = pollLoop->every(pollPeriodMs, [connection] { GetMessage(connection, processScan); });
}

void GetMessage(int connection, const std::function<void(const std::string&)>& onScan) {
    std::string reason;  // empty: bytes may still be coming
    char buffer[4096];
    for (int i = 0; i < readsPerTick && soFar.status() == LineStatus::Partial; ++i) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) {
            soFar.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) {
            reason = "closed";
            break;
        }
        const int error = errno;
        if (error == EINTR) continue;
        reason = (error == EAGAIN || error == EWOULDBLOCK) ? "timeout" : errorText(error);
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
        if (pollLoop && pollLoop->clock().monotonicMs() < connectionDeadline) return;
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

void processScan(const std::string& text) {
    // A code sent while a prompt is open may be a password or a key: the log shows "*", as for typed keys.
    lib::print("tcp scanner said: " + (Globals::nDialogsOnScreen > 0 ? std::string("*") : text));
    for (const char c : text) {
        // Copies: a handler may replace the slot while it runs.
        const CharListener number = g_NumberListener;
        number(std::string(1, c));
    }
    const ActionListener enter = g_EnterListener;
    enter();
    resumeAccepting();
}

}  // namespace

void startPolling(bool enable) {
    // Timers of a loop that is no longer the installed one are not ours to cancel: that loop is gone, and a new one
    // at the same address holds timers of others under the same ids.
    auto* installed = platform::services().loop;
    if (pollLoop != installed || (installed && installed->generation() != pollLoopGeneration)) {
        checkTimer.reset();
        recieveTimer.reset();
        pollLoop = nullptr;
    }
    stopCheckTimer();
    if (myConnection || recieveTimer) {
        endConnection();
        soFar.clear();
    }
    if (myServerSocket) {
        ::close(*myServerSocket);
        myServerSocket.reset();
    }
    pollLoop = installed;
    pollLoopGeneration = installed ? installed->generation() : 0;
    if (!enable) return;

    if (!pollLoop) {
        lib::print("scanner comms error: no event loop");
        return;
    }
    const auto port = configuredPort();
    if (!port) {
        lib::print("scanner comms error: tcpScanerPort is not a port number: " +
                   platform::toText(Globals::configOptions["tcpScanerPort"]));
        return;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lib::print("scanner comms error: " + errorText(errno));
        return;
    }
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        !makeNonBlocking(fd)) {
        const int error = errno;
        ::close(fd);
        lib::print("scanner comms error: " + errorText(error));
        return;
    }
    myServerSocket = fd;
    lastAcceptError = 0;
    lib::print("starting timer");
    lib::print("network scanner: listening on port " + std::to_string(*port));
    startCheckTimer();
}

}  // namespace scannercomms
