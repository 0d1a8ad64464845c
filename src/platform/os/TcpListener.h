#pragma once
// A TCP listener for one client at a time, for the network scanner: it listens on a port of every interface, takes
// one waiting connection and reads it, never blocking, so that the event loop's timers can poll it. Failures come
// back as texts for the log. This file and its .cpp are what a port to another system replaces.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();  // closes the connection and the port
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on port of every interface (an address left in TIME_WAIT by an earlier run may be taken at once).
    // Whatever was open is closed first. False, with the system's reason in *error, when the port cannot be had.
    bool listen(int port, std::string* error);
    bool listening() const { return m_listening.has_value(); }

    enum class Accepted {
        Nothing,           // no connection waits (or it went away before it was taken), or one is open already
        Connection,        // a connection was taken: it is the open one now
        ListenFailed,      // the listening socket failed (out of descriptors and the like); *error says why
        ConnectionFailed,  // a connection came but could not be set up; it is closed again; *error says why
    };
    // Takes one waiting connection when none is open.
    Accepted accept(std::string* error);
    bool connected() const { return m_connection.has_value(); }

    struct Received {
        enum class Kind { Data, Nothing, Closed, Failed } kind = Kind::Nothing;
        std::size_t size = 0;  // Data: how many bytes went into the buffer
        std::string error;     // Failed: why
    };
    // Reads what has arrived on the open connection into buffer, at most capacity bytes, without waiting: Data,
    // Nothing when nothing is waiting, Closed when the client closed its end (or no connection is open), Failed.
    Received read(char* buffer, std::size_t capacity);

    // Closes the open connection, if any; the port stays open.
    void closeConnection();
    // Closes the connection and the port.
    void close();

private:
    std::optional<int> m_listening;
    std::optional<int> m_connection;
};

}  // namespace platform
