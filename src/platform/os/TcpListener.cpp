/*
 * Wraps two descriptors, the listening socket and at most one accepted connection, both
 * non-blocking so that accept and read return at once. The order is listen, accept, then read
 * until it reports Closed or Failed, then closeConnection; only after that can accept take the
 * next client.
 */
#include "platform/os/TcpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

std::string errorText(int error) { return std::strerror(error); }

bool makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TcpListener::~TcpListener() { close(); }

bool TcpListener::listen(int port, std::string* error) {
    close();
    // Port 0 is refused because bind would then pick an arbitrary free port.
    if (port < 1 || port > 65535) {
        if (error) *error = errorText(EINVAL);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errorText(errno);
        return false;
    }
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        !makeNonBlocking(fd)) {
        // errno is saved first, since close may overwrite it before the text is made.
        const int why = errno;
        ::close(fd);
        if (error) *error = errorText(why);
        return false;
    }
    m_listening = fd;
    return true;
}

TcpListener::Accepted TcpListener::accept(std::string* error) {
    if (!m_listening || m_connection) return Accepted::Nothing;
    const int connection = ::accept(*m_listening, nullptr, nullptr);
    if (connection < 0) {
        const int why = errno;
        // These are passing conditions, such as a client that gave up while queued; the listening
        // socket still works, so the caller can simply poll again.
        if (why == EAGAIN || why == EWOULDBLOCK || why == EINTR || why == ECONNABORTED) return Accepted::Nothing;
        if (error) *error = errorText(why);
        return Accepted::ListenFailed;
    }
    ::fcntl(connection, F_SETFD, FD_CLOEXEC);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is set
    // again here.
    if (!makeNonBlocking(connection)) {
        const int why = errno;
        ::close(connection);
        if (error) *error = errorText(why);
        return Accepted::ConnectionFailed;
    }
    m_connection = connection;
    return Accepted::Connection;
}

TcpListener::Received TcpListener::read(char* buffer, std::size_t capacity) {
    Received r;
    if (!m_connection) {
        r.kind = Received::Kind::Closed;
        return r;
    }
    for (;;) {
        // capacity must be above zero: recv returns 0 for an empty buffer, which would be taken
        // for a closed connection.
        const ssize_t n = ::recv(*m_connection, buffer, capacity, 0);
        if (n > 0) {
            r.kind = Received::Kind::Data;
            r.size = static_cast<std::size_t>(n);
            return r;
        }
        if (n == 0) {
            // The descriptor stays open and connected() stays true until closeConnection is
            // called.
            r.kind = Received::Kind::Closed;
            return r;
        }
        const int why = errno;
        if (why == EINTR) continue;
        if (why == EAGAIN || why == EWOULDBLOCK) {
            r.kind = Received::Kind::Nothing;
        } else {
            r.kind = Received::Kind::Failed;
            r.error = errorText(why);
        }
        return r;
    }
}

void TcpListener::closeConnection() {
    if (m_connection) ::close(*m_connection);
    m_connection.reset();
}

void TcpListener::close() {
    closeConnection();
    if (m_listening) ::close(*m_listening);
    m_listening.reset();
}

}  // namespace platform
