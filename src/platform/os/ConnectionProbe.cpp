/*
 * Checks in stages whether a server can be reached: splits a host from its optional port, looks up
 * its addresses, tries TCP connections to them in turn, and makes a verified TLS handshake with
 * libcurl. The stages share only host and port, which forAuthority fills in and the const methods
 * read. The addresses resolve returns are in the form connect takes, while verifyTls starts again
 * from the host and leaves lookup and connection to libcurl. A failure comes back as an empty
 * result or false, with the reason in error when the caller gave a pointer.
 */
#include "platform/os/ConnectionProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <curl/curl.h>

namespace platform {

// Cuts the text into the host and a rest that keeps its leading colon: name:8443 gives the host
// name and the rest :8443, whose digits become the port. With no rest, port keeps its default of
// 443.
std::optional<ConnectionProbe> ConnectionProbe::forAuthority(const std::string& authority, std::string* error) {
    ConnectionProbe p;
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            if (error) *error = "the host " + authority + " opens a [ it never closes";
            return std::nullopt;
        }
        p.host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        // The first colon ends the name, so an IPv6 address must come in brackets: without them it
        // is cut at its own first colon and refused.
        const auto colon = authority.find(':');
        p.host = authority.substr(0, colon);
        if (colon != std::string::npos) rest = authority.substr(colon);
    }
    if (p.host.empty()) {
        if (error) *error = "the host is empty";
        return std::nullopt;
    }
    if (!rest.empty()) {
        const std::string digits = rest.substr(1);
        // Five digits at most keep std::stoi within the range of int, so it cannot throw. 70000
        // passes here and is turned down by the range check; a lone colon fails because no digits
        // follow it.
        const bool number = rest[0] == ':' && !digits.empty() && digits.size() <= 5 &&
                            digits.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoi(digits) < 1 || std::stoi(digits) > 65535) {
            if (error) *error = "the host " + authority + " has no port number from 1 to 65535 after its colon";
            return std::nullopt;
        }
        p.port = std::stoi(digits);
    }
    return p;
}

std::vector<std::string> ConnectionProbe::resolve(std::string* error) const {
    addrinfo hints{};
    // Both IPv4 and IPv6 are asked for; naming the stream type keeps an address from being listed
    // once for each socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<std::string> addresses;
    if (rc != 0) {
        // EAI_SYSTEM means that the cause is in errno; the other codes have their text in
        // gai_strerror.
        if (error) *error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(gai_strerror(rc));
        return addresses;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = nullptr;
        if (a->ai_family == AF_INET6)
            where = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
        else
            where = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        if (::inet_ntop(a->ai_family, where, text, sizeof text)) {
            std::string t = text;
            bool seen = false;
            // Repeats are dropped but the resolver's order is kept, since connect tries addresses
            // in the order given.
            for (const auto& s : addresses) seen = seen || s == t;
            if (!seen) addresses.push_back(t);
        }
    }
    ::freeaddrinfo(found);
    if (addresses.empty() && error) *error = "the name has no address";
    return addresses;
}

std::optional<std::string> ConnectionProbe::connect(const std::vector<std::string>& addresses, int timeoutMs,
                                                    std::string* error) const {
    // Stands as the reason when the list is empty or no entry parses as an address.
    std::string why = "no address to connect to";
    for (const auto& address : addresses) {
        sockaddr_storage ss{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof *v4;
        } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof *v6;
        } else {
            continue;
        }
        // Non-blocking, so that connect returns at once and poll can bound the wait. The limit
        // holds for each address: three silent ones at 2000 ms take about 6 seconds.
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), length);
        int err = rc == 0 ? 0 : errno;
        if (rc != 0 && err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, timeoutMs);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                err = ETIMEDOUT;
            } else {
                // The socket turns writable when the attempt succeeds and also when it fails;
                // SO_ERROR tells which, with 0 for a connection made.
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        ::close(fd);
        if (err == 0) return address;
        why = address + " port " + std::to_string(port) + ": " + std::strerror(err);
    }
    if (error) *error = why;
    return std::nullopt;
}

bool ConnectionProbe::verifyTls(const std::string& caFile, long timeoutMs, std::string* error) const {
    // As the app's client does: a CA file that is no regular file is refused before TLS would open it.
    if (!caFile.empty()) {
        struct stat st {};
        if (::stat(caFile.c_str(), &st) != 0) {
            if (error) *error = "the CA file " + caFile + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            if (error) *error = "the CA file " + caFile + " is not a regular file";
            return false;
        }
    }
    CURL* e = curl_easy_init();
    if (!e) {
        if (error) *error = "the TLS library could not be started";
        return false;
    }
    // A colon in host marks an IPv6 address, as forAuthority took its brackets off; the URL needs
    // them back to tell the address from the port.
    const bool v6 = host.find(':') != std::string::npos;
    const std::string url = "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // libcurl stops once the connection and the handshake are done, so no HTTP request is sent.
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names this host; the peer check above covers only
    // the chain.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, message);
    if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    const CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    if (rc == CURLE_OK) return true;
    // The buffer was zeroed beforehand, so an empty one means libcurl wrote no details and the
    // code's general text is used.
    if (error) *error = message[0] ? message : curl_easy_strerror(rc);
    return false;
}

}  // namespace platform
