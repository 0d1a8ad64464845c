// The platform's TCP listener over real sockets on 127.0.0.1: one connection at a time, reads that never wait, and
// failures as the system's texts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/TcpListener.h"

namespace {

using platform::TcpListener;
using Kind = TcpListener::Received::Kind;

// Port 0 is allowed here: passed to bind, it makes the kernel choose a free port, which is how
// freePort uses it.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Owns one TCP descriptor. close() sets fd to -1, so the destructor does not close the same number
// a second time after a test has closed the socket early; by then the number could belong to
// another socket.
struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ~Socket() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // 0 when connected, else the errno.
    int connect(int port) {
        const sockaddr_in a = loopback(port);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    }
};

// Binds a probe socket to port 0 and asks which port it got. The probe closes on return, which
// frees the port for the caller, so nothing reserves it in between. Returns -1 when a system call
// fails.
int freePort() {
    Socket s;
    sockaddr_in a = loopback(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// Tries again for a moment while the kernel carries what was sent; the listener itself never waits.
bool soon(const std::function<bool()>& done) {
    // At most 200 tries with a 5 ms pause, about one second in all. The condition runs again on
    // every try, so an accept or read inside it really happens each time, and the loop stops at
    // the first success.
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        ::poll(nullptr, 0, 5);
    }
    return false;
}

TEST(TcpListener, TakesOneConnectionAtATimeAndReadsItWithoutWaiting) {
    TcpListener l;
    const int port = freePort();
    std::string error;
    ASSERT_TRUE(l.listen(port, &error)) << error;
    EXPECT_EQ(l.accept(&error), TcpListener::Accepted::Nothing);  // nobody has connected

    Socket first, second;
    ASSERT_EQ(first.connect(port), 0);
    ASSERT_EQ(second.connect(port), 0);  // the kernel completes the handshake before anyone accepts
    ASSERT_TRUE(soon([&] { return l.accept(&error) == TcpListener::Accepted::Connection; }));
    EXPECT_TRUE(l.connected());
    EXPECT_EQ(l.accept(&error), TcpListener::Accepted::Nothing);  // the second waits for the first

    char buffer[64];
    EXPECT_EQ(l.read(buffer, sizeof buffer).kind, Kind::Nothing);
    // MSG_NOSIGNAL turns a send on a broken connection into an error the test can report, where
    // SIGPIPE would end the whole program.
    ASSERT_EQ(::send(first.fd, "42\n", 3, MSG_NOSIGNAL), 3);
    TcpListener::Received r;
    // The result is kept in r because the read that ends the wait also takes the bytes; reading
    // again for the checks below would find nothing.
    ASSERT_TRUE(soon([&] { return (r = l.read(buffer, sizeof buffer)).kind != Kind::Nothing; }));
    ASSERT_EQ(r.kind, Kind::Data);
    EXPECT_EQ(std::string(buffer, r.size), "42\n");
    first.close();
    ASSERT_TRUE(soon([&] { return (r = l.read(buffer, sizeof buffer)).kind != Kind::Nothing; }));
    EXPECT_EQ(r.kind, Kind::Closed);

    l.closeConnection();
    EXPECT_FALSE(l.connected());
    EXPECT_EQ(l.read(buffer, sizeof buffer).kind, Kind::Closed);                               // no connection is open
    ASSERT_TRUE(soon([&] { return l.accept(&error) == TcpListener::Accepted::Connection; }));  // the second

    l.close();
    EXPECT_FALSE(l.listening());
    EXPECT_FALSE(l.connected());
    Socket late;
    EXPECT_EQ(late.connect(port), ECONNREFUSED);
}

TEST(TcpListener, ListeningAgainClosesTheEarlierPort) {
    TcpListener l;
    // The first probe is closed before the second runs, so the kernel may give the same port
    // twice; with equal ports the test would prove nothing.
    const int a = freePort(), b = freePort();
    ASSERT_NE(a, b);
    std::string error;
    ASSERT_TRUE(l.listen(a, &error)) << error;
    ASSERT_TRUE(l.listen(b, &error)) << error;
    Socket toA, toB;
    // A refusal shows that the earlier listening socket is really closed, not merely forgotten.
    EXPECT_EQ(toA.connect(a), ECONNREFUSED);
    EXPECT_EQ(toB.connect(b), 0);
}

TEST(TcpListener, FailuresComeBackAsTheSystemsTexts) {
    const int port = freePort();
    // Stays open for the whole test: it occupies the port for the first case and later accepts the
    // client that resets.
    TcpListener holder;
    std::string error;
    ASSERT_TRUE(holder.listen(port, &error)) << error;
    struct Case {
        const char* name;
        int port;
        const char* error;
    };
    // 70000 must be refused before it is narrowed: cut to 16 bits it would become 4464, a valid
    // port.
    for (const Case& c : {Case{"a port in use", port, "Address already in use"}, Case{"port 0", 0, "Invalid argument"},
                          Case{"beyond 65535", 70000, "Invalid argument"}}) {
        SCOPED_TRACE(c.name);
        TcpListener l;
        std::string why;
        EXPECT_FALSE(l.listen(c.port, &why));
        EXPECT_EQ(why, c.error);
        EXPECT_FALSE(l.listening());
    }

    // A client that resets its connection: the read fails with the reason.
    Socket client;
    ASSERT_EQ(client.connect(port), 0);
    ASSERT_TRUE(soon([&] { return holder.accept(&error) == TcpListener::Accepted::Connection; }));
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end, so the read gives Failed and not Closed.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    client.close();
    char buffer[16];
    TcpListener::Received r;
    ASSERT_TRUE(soon([&] { return (r = holder.read(buffer, sizeof buffer)).kind != Kind::Nothing; }));
    EXPECT_EQ(r.kind, Kind::Failed);
    EXPECT_EQ(r.error, "Connection reset by peer");
}

}  // namespace
