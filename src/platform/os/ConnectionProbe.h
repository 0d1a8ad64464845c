#pragma once
// The steps by which a request reaches a server, taken one at a time so that each can say why it failed: the host's
// name resolved, a TCP connection, and TLS with the server's certificate and name verified. For checking a device's
// connection; the app's requests go through HttpClient, which takes the same steps in one.

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ConnectionProbe {
    std::string host;  // a name or an address; an IPv6 address without its brackets
    int port = 443;

    // "name", "name:port", "[v6]" or "[v6]:port"; nothing, with the reason, for anything else.
    static std::optional<ConnectionProbe> forAuthority(const std::string& authority, std::string* error);

    // The host's addresses, as text; empty with the reason when the name does not resolve.
    std::vector<std::string> resolve(std::string* error) const;
    // A TCP connection to the first of addresses that takes one within timeoutMs each; the address connected to, or
    // nothing with the reason of the last that failed.
    std::optional<std::string> connect(const std::vector<std::string>& addresses, int timeoutMs,
                                       std::string* error) const;
    // A TLS handshake whose certificate chain and host name are verified, against caFile when it is given (else the
    // system's store). False with the reason.
    bool verifyTls(const std::string& caFile, long timeoutMs, std::string* error) const;
};

}  // namespace platform
