#pragma once
// HTTP(S) requests on the event thread, on libcurl's multi interface, without ever blocking the loop.
//
// How it is driven: while at least one request is in flight the client keeps one one-shot timer on the loop; each
// time it fires, curl_multi_perform does whatever the sockets allow right now (it never waits), finished transfers
// are collected, and the timer is armed again for curl's own next deadline (curl_multi_timeout), capped at
// kPollIntervalMs so that bytes arriving on a socket are picked up within that time. With nothing in flight there
// is no timer, so an idle app costs no processor at all; in flight it costs at most one cheap, non-blocking wake-up
// every kPollIntervalMs. Waiting on curl's sockets inside the loop's wait hook would save that latency, but the
// window backend owns the wait (it sleeps in SDL), so a timer is what works with every backend. On the manual
// clock the timer, and so the network, moves only when the test advances time.
//
// Every request ends in exactly one final event (onComplete), except a cancelled one, which gets none: the
// canceller already knows. Progress and final events are delivered through EventLoop::dispatch, outside curl's own
// callbacks, so a handler may start or cancel requests, and an exception it lets escape reaches the loop's
// unhandled-error handler.
//
// TLS peer and host verification are always on; the CA file from the build settings, when named, replaces the
// system's store. One multi handle holds the connection cache, so consecutive requests to the same server reuse
// a connection. The client logs nothing: addresses carry query keys and headers carry keys.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class EventLoop;
class Documents;

enum class HttpProgressMode { None, Download, Upload };

enum class HttpResponseKind { Text, Binary };

struct HttpProgress {
    std::int64_t bytesTransferred = 0;
    std::int64_t bytesEstimated = -1;  // -1 while the size is not known
};

struct HttpResponse {
    long status = 0;  // the HTTP status; 0 when no response arrived
    std::string body;  // the bytes as received: a charset parameter is never used to re-encode them
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order received
    bool networkFailure = false;  // no complete response: refused, dropped, TLS refused, timed out, bad request
    bool timedOut = false;
    std::string error;  // why, when networkFailure: curl's words (host and port at most, never a query or a header)
    HttpResponseKind kind = HttpResponseKind::Text;
    long connectionsMade = 0;  // new connections this request needed: 0 when it reused one

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpRequest {
    std::string url;  // http:// or https:// only
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this documents-folder file instead of body; a name that leaves the folder, or a file
    // that cannot be read, ends the request with a network failure.
    std::string bodyFile;
    HttpProgressMode progress = HttpProgressMode::None;
    long timeoutMs = 300000;  // the whole request, connection included; 0 means none

    std::function<void(const HttpProgress&)> onProgress;
    std::function<void(const HttpResponse&)> onComplete;
};

using HttpRequestId = std::uint64_t;

class HttpClient {
public:
    static constexpr int kPollIntervalMs = 2;

    // caFile empty: the system's certificate store. documents may be null: then no request can send a file.
    HttpClient(EventLoop& loop, const Documents* documents, std::string caFile);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the request; its events arrive later, never from inside this call.
    HttpRequestId send(HttpRequest request);
    // Stops a request in flight; it gets no further events. False when it had already ended or was cancelled.
    bool cancel(HttpRequestId id);
    bool inFlight(HttpRequestId id) const { return m_transfers.count(id) != 0; }
    std::size_t inFlightCount() const { return m_transfers.size(); }

private:
    struct Transfer;
    void schedule(long delayMs);
    void drive();
    void finish(HttpRequestId id, int curlCode);
    void reportProgress(HttpRequestId id);
    void failLater(HttpRequestId id, std::string error);

    EventLoop& m_loop;
    const Documents* m_documents;
    std::string m_caFile;
    void* m_multi = nullptr;  // CURLM*, kept out of this header
    std::map<HttpRequestId, std::unique_ptr<Transfer>> m_transfers;
    HttpRequestId m_nextId = 1;
    std::optional<std::uint64_t> m_timer;
    bool m_driving = false;
    std::shared_ptr<bool> m_alive;
};

}  // namespace platform
