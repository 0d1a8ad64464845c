// The network scanner: the line reader on its own, then the listener on real sockets on 127.0.0.1 with its polls on
// the manual clock: delivery into the slots, what bad clients get, one connection at a time, stopping and
// restarting mid-transfer, and a port that cannot be opened.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/comms/scannerLine.h"
#include "modules/comms/scannercomms.h"
#include "modules/core/lib.h"
#include "modules/core/settings.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/os/TcpListener.h"
#include "support/TestApp.h"

using scannercomms::LineReader;
using scannercomms::LineStatus;

namespace {

constexpr std::size_t maxLine = LineReader::maxLineLength;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// What the slots see when a code is typed: each character, then Enter.
std::vector<std::string> typed(const std::string& code) {
    std::vector<std::string> events;
    for (const char c : code) events.emplace_back(1, c);
    events.emplace_back("Enter");
    return events;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// ---- The line reader

TEST(ScannerLine, GathersTheFirstLineOfTheBytesFed) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        LineStatus status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a code and a line feed", {"5012345678900\n"}, LineStatus::Complete, "5012345678900"},
        {"carriage return before the line feed", {"123\r\n"}, LineStatus::Complete, "123"},
        {"carriage returns anywhere", {"\r1\r2\r\r3\n"}, LineStatus::Complete, "123"},
        {"a line feed alone", {"\n"}, LineStatus::Complete, ""},
        {"only the first of two lines", {"111\n222\n"}, LineStatus::Complete, "111"},
        {"split over chunks", {"50", "1", "", "2\n"}, LineStatus::Complete, "5012"},
        {"the line feed in a later chunk", {"12", "\r", "\n34"}, LineStatus::Complete, "12"},
        {"bytes after the line are ignored", {"12\n34", "56\n"}, LineStatus::Complete, "12"},
        {"letters and bytes outside ASCII", {"AB-\xC3\xA9\n"}, LineStatus::Complete, "AB-\xC3\xA9"},
        {"no line feed yet", {"987"}, LineStatus::Partial, "987"},
        {"nothing yet", {""}, LineStatus::Partial, ""},
        {"the longest line", {repeat('7', maxLine) + "\n"}, LineStatus::Complete, repeat('7', maxLine)},
        {"carriage returns do not count",
         {repeat('7', maxLine) + "\r\r\n"},
         LineStatus::Complete,
         repeat('7', maxLine)},
        {"the longest line, still open", {repeat('7', maxLine)}, LineStatus::Partial, repeat('7', maxLine)},
        {"one character too many", {repeat('7', maxLine + 1) + "\n"}, LineStatus::TooLong, ""},
        {"too long over chunks", {repeat('7', 3000), repeat('7', 3000), "\n"}, LineStatus::TooLong, ""},
        {"too long stays too long", {repeat('7', maxLine + 1), "1\n"}, LineStatus::TooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader;
        LineStatus last = LineStatus::Partial;
        for (const auto& chunk : c.chunks) last = reader.feed(chunk);
        EXPECT_EQ(last, c.status);
        EXPECT_EQ(reader.status(), c.status);
        EXPECT_EQ(reader.text(), c.text);
    }
}

TEST(ScannerLine, TakeHandsOutTheLineAndStartsAfresh) {
    struct Case {
        const char* name;
        std::string first;
        std::string taken;
    };
    const std::vector<Case> cases = {
        {"after a line", "12\n", "12"},
        {"after a partial line", "12", "12"},
        {"after a line too long", repeat('1', maxLine + 1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader;
        reader.feed(c.first);
        EXPECT_EQ(reader.take(), c.taken);
        EXPECT_EQ(reader.status(), LineStatus::Partial);
        EXPECT_TRUE(reader.empty());
        EXPECT_EQ(reader.feed("34\n"), LineStatus::Complete);
        EXPECT_EQ(reader.text(), "34");
    }
}

// ---- The listener on real sockets

namespace {

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// A port nothing listens on at this moment: the kernel's choice for port 0.
int freePort() {
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// 0 when a connection to 127.0.0.1:port is accepted by the kernel, else the errno.
int tryConnect(int port) {
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in a = loopback(port);
    return ::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

// A scanner on 127.0.0.1. It connects at once (the kernel completes the handshake before the listener accepts) and
// then writes without blocking, a piece at each step, since the listener reads on the same thread as the test.
class Client {
public:
    explicit Client(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in a = loopback(port);
        m_connected = ::connect(m_fd.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::fcntl(m_fd.fd, F_SETFL, ::fcntl(m_fd.fd, F_GETFL, 0) | O_NONBLOCK);
    }
    bool connected() const { return m_connected; }
    void send(const std::string& bytes) {
        m_out += bytes;
        pump();
    }
    void pump() {
        while (m_fd.fd >= 0 && !m_out.empty() && !m_sendFailed) {
            const ssize_t n = ::send(m_fd.fd, m_out.data(), m_out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                m_out.erase(0, static_cast<std::size_t>(n));
            } else {
                m_sendFailed = errno != EAGAIN && errno != EWOULDBLOCK;
                return;
            }
        }
    }
    bool allSent() const { return m_out.empty(); }
    void close() { m_fd.reset(); }
    // Closes with a reset instead of an orderly end.
    void reset() {
        const linger l{1, 0};
        ::setsockopt(m_fd.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_fd.reset();
    }
    // Whether the listener has closed its end: waits up to waitMs for it to show, reading and dropping anything.
    bool closedByListener(int waitMs = 200) {
        pollfd p{m_fd.fd, POLLIN, 0};
        char buffer[4096];
        for (int i = 0; i < 64; ++i) {
            if (::poll(&p, 1, waitMs) <= 0) return false;
            const ssize_t n = ::recv(m_fd.fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
        return false;
    }

private:
    Fd m_fd;
    bool m_connected = false;
    bool m_sendFailed = false;
    std::string m_out;
};

// The event loop on a manual clock as the installed services, recording listeners in the slots, printed lines
// collected, and the listener's port set to a free one.
struct Harness {
    platform::ManualClock clock;
    platform::EventLoop loop{clock};
    platform::TcpListener tcp;
    std::vector<std::string> events;
    int alphaCalls = 0;
    std::vector<std::string> lines;
    int port = freePort();
    std::function<void()> onEnter;  // runs inside the Enter handler, after it is recorded

    Harness() {
        platform::Services s;
        s.loop = &loop;
        s.clock = &clock;
        s.tcpListener = &tcp;
        platform::installServices(s);
        m_number = g_NumberListener;
        m_alpha = g_AlphaListener;
        m_enter = g_EnterListener;
        g_NumberListener = {"recordNumber", [this](const std::string& c) { events.push_back(c); }};
        g_AlphaListener = {"recordAlpha", [this](const std::string&) { ++alphaCalls; }};
        g_EnterListener = {"recordEnter", [this] {
                               events.emplace_back("Enter");
                               if (onEnter) onEnter();
                           }};
        m_options = settings::record.configOptions;
        settings::record.configOptions["tcpScanerPort"] = port;
        m_print = platform::setPrintFunction([this](const std::vector<platform::PrintArg>& args) {
            std::string line;
            for (const auto& a : args) line += platform::toText(a);
            lines.push_back(line);
        });
    }
    ~Harness() {
        scannercomms::startPolling(false);
        platform::setPrintFunction(m_print);
        settings::record.configOptions = m_options;
        g_NumberListener = m_number;
        g_AlphaListener = m_alpha;
        g_EnterListener = m_enter;
        platform::installServices({});
    }

    // One poll period: the clients write what they can, the kernel gets a moment to carry it, the timers run.
    void step(const std::vector<Client*>& clients = {}) {
        for (auto* c : clients) c->pump();
        ::poll(nullptr, 0, 2);
        loop.advance(100);
    }
    void steps(int n, const std::vector<Client*>& clients = {}) {
        for (int i = 0; i < n; ++i) step(clients);
    }
    bool stepUntil(const std::function<bool()>& done, const std::vector<Client*>& clients = {}, int most = 60) {
        for (int i = 0; i < most && !done(); ++i) step(clients);
        return done();
    }

    bool logged(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }
    bool timersLeft() const { return loop.msUntilNextEvent().has_value(); }

    // One code from each of two scanners that connect while a third is being read: the second waits, unread, until
    // the first has finished, then comes in turn.
    void expectOneConnectionAtATime() {
        const auto before = events;
        Client first(port);
        first.send("34");
        steps(3, {&first});
        Client second(port);
        second.send("56\n");
        steps(5, {&first, &second});
        EXPECT_EQ(events, before) << "the second scanner was read while the first was still open";
        first.send("\n");
        const auto expected = before + typed("34") + typed("56");
        EXPECT_TRUE(stepUntil([&] { return events.size() >= expected.size(); }, {&first, &second}));
        EXPECT_EQ(events, expected);
    }

private:
    CharListener m_number, m_alpha;
    ActionListener m_enter;
    nlohmann::ordered_json m_options;
    platform::PrintFunction m_print;
};

}  // namespace

TEST(ScannerListener, PlaysEachConnectionsLineIntoTheSlotsAndThenAcceptsTheNext) {
    enum class End { StayOpen, Close, Reset };
    struct Case {
        const char* name;
        std::string sent;
        End end;
        std::vector<std::string> events;
        std::string logLine;
    };
    const std::string tooLong =
        "comms error: line longer than " + std::to_string(maxLine) + " bytes without a line feed, nothing delivered";
    const std::vector<Case> cases = {
        {"a code and a line feed", "5012345678900\n", End::StayOpen, typed("5012345678900"),
         "tcp scanner said: 5012345678900"},
        {"carriage return and line feed", "123\r\n", End::StayOpen, typed("123"), "tcp scanner said: 123"},
        {"carriage returns anywhere", "\r1\r23\r\n", End::StayOpen, typed("123"), "tcp scanner said: 123"},
        {"a line feed alone", "\n", End::StayOpen, {"Enter"}, "tcp scanner said: "},
        {"two lines, only the first used", "111\n222\n", End::StayOpen, typed("111"), "tcp scanner said: 111"},
        {"letters go to the number slot", "AB-12\n", End::StayOpen, typed("AB-12"), "tcp scanner said: AB-12"},
        {"bytes outside ASCII one by one",
         "\xC3\xA9\n",
         End::StayOpen,
         {"\xC3", "\xA9", "Enter"},
         "tcp scanner said: \xC3\xA9"},
        {"bytes that are no UTF-8",
         "50\xff\xfe\x9b"
         "12\n",
         End::StayOpen, typed("5012"), "network scanner: dropped from the code: \\xff\\xfe\\x9b"},
        {"an escape sequence and a NUL",
         std::string("\x1b[1m7\0"
                     "8\n",
                     8),
         End::StayOpen, typed("[1m78"), "network scanner: dropped from the code: \\x1b\\x00"},
        {"no line feed, then closed", "987", End::Close, typed("987"), "tcp scanner said: 987"},
        {"connects and vanishes", "", End::Close, {}, "scanner closed the connection without sending a code"},
        {"a reset after part of a code", "12", End::Reset, {}, "comms error: Connection reset by peer"},
        {"megabytes without a line feed", repeat('5', 2 << 20), End::StayOpen, {}, tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_GT(h.port, 0);
        scannercomms::startPolling(true);
        ASSERT_TRUE(h.logged("starting timer"));

        Client client(h.port);
        ASSERT_TRUE(client.connected());
        client.send(c.sent);
        // The connection is accepted and read before it ends, so a reset finds part of a code in hand.
        h.steps(3, {&client});
        if (c.end == End::Close) client.close();
        if (c.end == End::Reset) client.reset();
        EXPECT_TRUE(h.stepUntil([&] { return h.logged(c.logLine); }, {&client})) << "no line: " << c.logLine;
        EXPECT_EQ(h.events, c.events);
        EXPECT_EQ(h.alphaCalls, 0);
        if (c.end == End::StayOpen) {
            EXPECT_TRUE(client.closedByListener());
        }

        // Accepting has resumed, and nothing of this connection stands in front of the next code.
        Client next(h.port);
        next.send("7\n");
        const auto expected = c.events + typed("7");
        EXPECT_TRUE(h.stepUntil([&] { return h.events.size() >= expected.size(); }, {&next}));
        EXPECT_EQ(h.events, expected);
        EXPECT_EQ(h.count("starting timer"), 1);
    }
}

TEST(ScannerListener, ASecondScannerWaitsUntilTheFirstIsDone) {
    Harness h;
    scannercomms::startPolling(true);
    h.expectOneConnectionAtATime();
    // And again, now that the listener has gone round once.
    h.expectOneConnectionAtATime();
}

TEST(ScannerListener, StoppingMidTransferClosesTheConnectionAndThePort) {
    Harness h;
    scannercomms::startPolling(true);
    Client client(h.port);
    client.send("12");
    h.steps(3, {&client});
    scannercomms::startPolling(false);
    EXPECT_TRUE(client.closedByListener());
    EXPECT_EQ(tryConnect(h.port), ECONNREFUSED);
    EXPECT_FALSE(h.timersLeft());
    h.steps(3);
    EXPECT_TRUE(h.events.empty());
}

TEST(ScannerListener, RestartingMidTransferDropsTheConnectionAndKeepsOnePoll) {
    Harness h;
    scannercomms::startPolling(true);
    Client client(h.port);
    client.send("12");
    h.steps(3, {&client});
    scannercomms::startPolling(true);
    EXPECT_TRUE(client.closedByListener());
    h.expectOneConnectionAtATime();  // and the "12" in hand is gone
}

TEST(ScannerListener, AHandlerThatRestartsOrStopsTheListenerIsObeyed) {
    struct Case {
        const char* name;
        bool enableAgain;
    };
    for (const Case c :
         {Case{"restarted from the Enter handler", true}, Case{"stopped from the Enter handler", false}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        scannercomms::startPolling(true);
        bool once = false;
        h.onEnter = [&] {
            if (!once) scannercomms::startPolling(c.enableAgain);
            once = true;
        };
        Client client(h.port);
        client.send("1\n");
        EXPECT_TRUE(h.stepUntil([&] { return !h.events.empty(); }, {&client}));
        EXPECT_EQ(h.events, typed("1"));
        if (c.enableAgain) {
            h.expectOneConnectionAtATime();
        } else {
            EXPECT_FALSE(h.timersLeft());
            EXPECT_EQ(tryConnect(h.port), ECONNREFUSED);
        }
    }
}

TEST(ScannerListener, APortThatCannotBeOpenedIsLoggedAndTheListenerStaysStopped) {
    struct Case {
        const char* name;
        std::string logLine;
        // Makes the port unusable; the returned function makes it usable again.
        std::function<std::function<void()>(Harness&)> spoil;
    };
    const std::vector<Case> cases = {
        {"the port is in use", "scanner comms error: Address already in use",
         [](Harness& h) -> std::function<void()> {
             auto occupier = std::make_shared<Fd>(::socket(AF_INET, SOCK_STREAM, 0));
             const sockaddr_in a = loopback(h.port);
             const bool bound = ::bind(occupier->fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                                ::listen(occupier->fd, 1) == 0;
             EXPECT_TRUE(bound);
             return [occupier] { occupier->reset(); };
         }},
        {"the port setting is not a port", "scanner comms error: tcpScanerPort is not a port number: 70000",
         [](Harness& h) -> std::function<void()> {
             settings::record.configOptions["tcpScanerPort"] = 70000;
             return [port = h.port] { settings::record.configOptions["tcpScanerPort"] = port; };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto mend = c.spoil(h);
        scannercomms::startPolling(true);
        EXPECT_TRUE(h.logged(c.logLine));
        EXPECT_FALSE(h.logged("starting timer"));
        EXPECT_FALSE(h.timersLeft());
        h.steps(2);

        mend();
        scannercomms::startPolling(true);
        EXPECT_TRUE(h.logged("starting timer"));
        Client client(h.port);
        client.send("42\n");
        EXPECT_TRUE(h.stepUntil([&] { return h.events.size() >= 3; }, {&client}));
        EXPECT_EQ(h.events, typed("42"));
    }
}

// The whole app: the main menu opens or closes the listener by the setting as it shows.
TEST(ScannerListener, TheMainMenuFollowsTheSetting) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        test::TestApp t;
        const int port = freePort();
        t.writeDoc("configOptions.json", "{\"enableTCPScanner\": " + std::string(enabled ? "true" : "false") +
                                             ", \"tcpScanerPort\": " + std::to_string(port) + "}");
        auto& driver = t.driver();
        if (enabled) {
            std::string typedText;
            g_NumberListener = {"record", [&](const std::string& c) { typedText += c; }};
            Client client(port);
            ASSERT_TRUE(client.connected());
            client.send("5012345678900\n");
            for (int i = 0; i < 60 && !test::TestApp::logContains("tcp scanner said: 5012345678900"); ++i) {
                ::poll(nullptr, 0, 2);
                driver.wait(100);
            }
            EXPECT_TRUE(test::TestApp::logContains("tcp scanner said: 5012345678900"));
            EXPECT_EQ(typedText, "5012345678900");
        } else {
            EXPECT_EQ(tryConnect(port), ECONNREFUSED);
        }
        scannercomms::startPolling(false);
        lib::setDefaultListeners();
    }
}

// A connection that does not finish its line within 5 seconds of being accepted is closed with nothing delivered,
// and the scanner waiting behind it is read next.
TEST(ScannerListener, AConnectionWithoutALineWithinFiveSecondsIsClosedAndTheNextIsRead) {
    const std::string timedOut = "comms error: no line within 5 seconds, connection closed, nothing delivered";
    struct Case {
        const char* name;
        std::string first;     // sent at once
        bool dribble;          // then one more byte each second, never a line feed
        std::string lateLine;  // sent at 4.5 s, when not empty
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"connects and sends nothing", "", false, "", typed("42")},
        {"part of a code, no line feed", "5012", false, "", typed("42")},
        {"a byte each second", "5", true, "", typed("42")},
        {"a line completed just before the time-out", "50", false, "12\n", typed("5012") + typed("42")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        scannercomms::startPolling(true);
        Client idle(h.port);
        idle.send(c.first);
        h.step({&idle});  // accepted here: the 5 seconds start
        Client waiting(h.port);
        waiting.send("42\n");
        for (int tick = 1; tick < 45; ++tick) {
            if (c.dribble && tick % 10 == 0) idle.send("1");
            h.step({&idle, &waiting});
        }
        if (!c.lateLine.empty()) idle.send(c.lateLine);
        h.steps(4, {&idle, &waiting});
        EXPECT_FALSE(h.logged(timedOut)) << "closed before its 5 seconds were up";
        const bool delivered = !c.lateLine.empty();
        EXPECT_EQ(h.events.empty(), !delivered);

        EXPECT_TRUE(h.stepUntil([&] { return h.events.size() >= c.events.size(); }, {&idle, &waiting}));
        EXPECT_EQ(h.events, c.events);
        EXPECT_EQ(h.logged(timedOut), !delivered);
        EXPECT_TRUE(idle.closedByListener());
        EXPECT_EQ(h.count("starting timer"), 1);
    }
}

// Timers are the loop's: a loop made where the listener's old loop stood holds others' timers under the same ids,
// and stopping the listener must not cancel them. Its port closes all the same.
TEST(ScannerListener, ANewLoopAtTheOldLoopsAddressKeepsItsTimers) {
    platform::ManualClock clock;
    std::optional<platform::EventLoop> loop;
    loop.emplace(clock);
    platform::TcpListener tcp;
    platform::Services s;
    s.loop = &*loop;
    s.clock = &clock;
    s.tcpListener = &tcp;
    platform::installServices(s);
    const auto options = settings::record.configOptions;
    const int port = freePort();
    settings::record.configOptions["tcpScanerPort"] = port;
    scannercomms::startPolling(true);
    ASSERT_EQ(tryConnect(port), 0);
    const auto firstGeneration = loop->generation();

    loop.reset();
    loop.emplace(clock);  // the same storage: the same address
    ASSERT_EQ(&*loop, s.loop);
    EXPECT_NE(loop->generation(), firstGeneration);
    int ticks = 0;
    loop->every(100, [&] { ++ticks; });  // the id the listener's accept poll had in the old loop
    scannercomms::startPolling(false);
    loop->advance(300);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(tryConnect(port), ECONNREFUSED);

    settings::record.configOptions = options;
    platform::installServices({});
}

// The whole app: the listener's port closes when the application ends, and a later application starts its own.
TEST(ScannerListener, ThePortClosesWithTheApplication) {
    const int port = freePort();
    const std::string settings = R"({"enableTCPScanner": true, "tcpScanerPort": )" + std::to_string(port) + "}";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            auto t = std::make_unique<test::TestApp>();
            t->writeDoc("configOptions.json", settings);
            t->driver();
            EXPECT_EQ(tryConnect(port), 0);
            t.reset();
        }
        EXPECT_EQ(tryConnect(port), ECONNREFUSED) << "still accepting after the application ended";
    }
}
