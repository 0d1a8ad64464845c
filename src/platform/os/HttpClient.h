#pragma once
// HTTP(S) requests on the event thread, on libcurl's multi interface, without ever blocking the loop.
//
// How it is driven: curl says which sockets it waits on and for what (CURLMOPT_SOCKETFUNCTION), and the loop
// watches them (EventLoop::watch); when one is ready the loop hands it to curl_multi_socket_action. curl's own
// deadline (CURLMOPT_TIMERFUNCTION) is a one-shot loop timer. So while a request waits for its answer the loop
// sleeps until bytes arrive or curl's next deadline (about once a second, for the low-speed check); with nothing in
// flight there is no timer and no socket, so an idle app costs no processor at all. A window on X waits in the
// loop's own poll() (its X connection beside the sockets); under a window whose wait is SDL's own, the loop's helper
// thread waits on the sockets and ends that wait. On the manual clock the loop looks at the sockets whenever the
// test runs it, and curl's deadlines move only when the test advances time.
//
// Every request ends in exactly one final event (onComplete), except a cancelled one, which gets none: the
// canceller already knows. Progress and final events are delivered through EventLoop::dispatch, outside curl's own
// callbacks, so a handler may start or cancel requests, and an exception it lets escape reaches the loop's
// unhandled-error handler.
//
// TLS peer and host verification are always on; the CA file from the build settings, when named, replaces the
// system's store. One multi handle holds the connection cache, so consecutive requests to the same server reuse
// a connection, except a request marked freshConnection: curl silently sends a request again when a reused
// connection dies before the answer, which must never happen to a request that changes something at the server.
// A request marked sentOnce keeps the reused connection and is refused that second sending instead; it reuses only
// a connection idle for less than 2 s, since a server may close an idle connection just as the request goes out.
// Such a request still resumes the TLS session of an earlier one (a shared session cache), which saves most of the
// handshake and changes nothing about where or how often the request is sent.
// The client logs nothing: addresses carry query keys and headers carry keys.
//
// A request may take its answer's body as it arrives (onBodyPiece), so that a large answer is never held whole.
//
// Outside input is bounded: an answer larger than the request's maxBodyBytes ends the request as a network
// failure, and so does an answer that moves slower than the client's low-speed limit for its whole window (a
// server that drips bytes would otherwise hold the request for its whole time-out). curl's callbacks never let an
// exception out: what goes wrong in one is recorded and the transfer aborted.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class EventLoop;
class Documents;

enum class HttpProgressMode { None, Download, Upload };

enum class HttpResponseKind { Text, Binary };

// What kind of network failure ended a request, for saying it in plain words; Other when it fits none of these.
enum class HttpFailure {
    None,
    ConnectionRefused,
    CouldNotConnect,
    UnknownHost,
    TimedOut,
    Certificate,
    Dropped,
    TooLarge,
    Other
};

struct HttpProgress {
    std::int64_t bytesTransferred = 0;
    std::int64_t bytesEstimated = -1;  // -1 while the size is not known
};

struct HttpResponse {
    long status = 0;   // the HTTP status; 0 when no response arrived
    std::string body;  // the bytes as received: a charset parameter is never used to re-encode them
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order received
    bool networkFailure = false;  // no complete response: refused, dropped, TLS refused, timed out, bad request
    bool timedOut = false;
    // why, when networkFailure: curl's words without their timings (host and port at most, never a query or a
    // header), or the client's own when it stopped the transfer
    std::string error;
    HttpFailure failure = HttpFailure::None;  // set with networkFailure
    HttpResponseKind kind = HttpResponseKind::Text;
    long connectionsMade = 0;  // new connections this request needed: 0 when it reused one

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

inline constexpr std::int64_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;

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
    // The largest answer body taken; a larger one ends the request as a network failure. 0 means none.
    std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;
    // A connection of its own, closed after it: the request is never sent twice by one send().
    bool freshConnection = false;
    // Never sent twice by one send(), on whatever connection: a reused connection is taken as usual, and when it
    // dies before any answer the request fails (a network failure, "Empty reply from server") where curl would send
    // it again by itself on a new one.
    bool sentOnce = false;

    // When set, a 200 answer's body is handed here a piece at a time as it arrives (announced: its announced size,
    // -1 when none was) instead of being gathered into HttpResponse::body, which then stays empty; maxBodyBytes
    // still ends an answer that grows too large. Any other status is gathered whole as usual. Called on the event
    // thread from inside curl's callback: it may not start or cancel requests.
    std::function<void(std::string_view piece, std::int64_t announced)> onBodyPiece;
    std::function<void(const HttpProgress&)> onProgress;
    std::function<void(const HttpResponse&)> onComplete;

    // The address and the header values carry credentials (the TAK, the API key): every copy wipes them as it
    // goes, so that none lingers in memory that a core dump would show.
    HttpRequest() = default;
    HttpRequest(const HttpRequest&) = default;
    HttpRequest(HttpRequest&&) noexcept = default;
    HttpRequest& operator=(const HttpRequest&);
    HttpRequest& operator=(HttpRequest&&) noexcept;
    ~HttpRequest();
};

using HttpRequestId = std::uint64_t;

class HttpClient {
public:
    // A transfer slower than this many bytes a second over this many seconds is given up.
    static constexpr long kLowSpeedBytesPerSecond = 10;
    static constexpr long kLowSpeedSeconds = 20;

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
    // The low-speed limit of the requests sent from now on; seconds 0 turns it off.
    void setLowSpeedLimit(long bytesPerSecond, long seconds) {
        m_lowSpeedBytes = bytesPerSecond;
        m_lowSpeedSeconds = seconds;
    }

private:
    struct Transfer;
    static int onSocket(void* easy, int fd, int what, void* self, void* socketData) noexcept;
    static int onTimer(void* multi, long timeoutMs, void* self) noexcept;
    // Hands curl a socket that is ready (fd, CURL_CSELECT_* bits) or its deadline (CURL_SOCKET_TIMEOUT), then
    // delivers what curl finished.
    void drive(int fd, int bits);
    bool step(const std::weak_ptr<bool>& alive);  // false when the client was destroyed meanwhile
    void finish(HttpRequestId id, int curlCode);
    void reportProgress(HttpRequestId id);
    void failLater(HttpRequestId id, std::string error);

    EventLoop& m_loop;
    const Documents* m_documents;
    std::string m_caFile;
    void* m_multi = nullptr;  // CURLM*, kept out of this header
    void* m_share = nullptr;  // CURLSH*: the TLS sessions every request of this client may resume
    std::map<HttpRequestId, std::unique_ptr<Transfer>> m_transfers;
    HttpRequestId m_nextId = 1;
    std::optional<std::uint64_t> m_timer;
    std::set<int> m_sockets;  // watched on the loop for curl
    long m_lowSpeedBytes = kLowSpeedBytesPerSecond;
    long m_lowSpeedSeconds = kLowSpeedSeconds;
    std::shared_ptr<bool> m_alive;
};

}  // namespace platform
