#include "platform/os/HttpClient.h"

#include <curl/curl.h>
#include <malloc.h>
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>
#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Secret.h"

namespace platform {

namespace {

CURLM* multiOf(void* p) { return static_cast<CURLM*>(p); }

// Headers are never large; a server that sends them without end is stopped here.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::int64_t kUnannouncedRoom = std::int64_t{64} * 1024 * 1024;
// A request that may not be sent twice reuses a connection idle for less than 2 s: curl compares whole seconds,
// and reuses one idle for up to this plus one.
constexpr long kSentOnceReuseSeconds = 1;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// Header lines are assembled by curl from these strings, so a CR, LF or NUL in one could smuggle in another
// header or a second request.
bool safeHeaderText(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool safeMethod(const std::string& m) {
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

bool allowedScheme(const std::string& url) {
    const std::string l = lower(url.substr(0, 8));
    return l.rfind("https://", 0) == 0 || l.rfind("http://", 0) == 0;
}

// Text unless the content type names something that is not: a missing type is taken as text, the server's
// answers being JSON.
HttpResponseKind kindFromContentType(const std::optional<std::string>& contentType) {
    if (!contentType) return HttpResponseKind::Text;
    std::string type = lower(trim(contentType->substr(0, contentType->find(';'))));
    if (type.empty() || type.rfind("text/", 0) == 0) return HttpResponseKind::Text;
    static const char* const textTypes[] = {"application/json", "application/xml", "application/javascript",
                                            "application/x-www-form-urlencoded", "application/ecmascript"};
    for (const char* t : textTypes)
        if (type == t) return HttpResponseKind::Text;
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return type.size() >= s.size() && type.compare(type.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith("+json") || endsWith("+xml")) return HttpResponseKind::Text;
    return HttpResponseKind::Binary;
}

// The same failure gives the same words: curl's texts carry how long it took ("... after 5 ms", "... after 300000
// milliseconds with 0 bytes received"), which would make every repeat of one failure look new.
std::string withoutTiming(std::string text) {
    static const std::regex timing(" after [0-9]+ (ms|milliseconds)| with [0-9]+ (out of [0-9]+ )?bytes received");
    return std::regex_replace(text, timing, "");
}

// curl's own memory is wiped as curl lets it go: it holds copies of every request's address and headers, with the
// credentials they carry.
void* curlMalloc(std::size_t size) { return std::malloc(size); }
void* curlCalloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
char* curlStrdup(const char* text) { return ::strdup(text); }
void curlFree(void* p) {
    if (!p) return;
    sodium_memzero(p, ::malloc_usable_size(p));
    std::free(p);
}
void* curlRealloc(void* p, std::size_t size) {
    if (!p) return std::malloc(size);
    if (size == 0) {
        curlFree(p);
        return nullptr;
    }
    // A block that moves is copied and the old one wiped; realloc would let it go as it stands.
    const std::size_t had = ::malloc_usable_size(p);
    if (size <= had) return p;
    void* grown = std::malloc(size);
    if (!grown) return nullptr;
    std::memcpy(grown, p, had);
    curlFree(p);
    return grown;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
        if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc) !=
            CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

}  // namespace

HttpRequest& HttpRequest::operator=(const HttpRequest& other) {
    if (this != &other) *this = HttpRequest(other);
    return *this;
}

HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept {
    if (this == &other) return *this;
    wipe(url);
    for (auto& header : headers) wipe(header.second);
    url = std::move(other.url);
    method = std::move(other.method);
    headers = std::move(other.headers);
    body = std::move(other.body);
    bodyFile = std::move(other.bodyFile);
    progress = other.progress;
    timeoutMs = other.timeoutMs;
    maxBodyBytes = other.maxBodyBytes;
    freshConnection = other.freshConnection;
    sentOnce = other.sentOnce;
    onBodyPiece = std::move(other.onBodyPiece);
    onProgress = std::move(other.onProgress);
    onComplete = std::move(other.onComplete);
    return *this;
}

HttpRequest::~HttpRequest() {
    wipe(url);
    for (auto& header : headers) wipe(header.second);
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

struct HttpClient::Transfer {
    // Why a callback stopped the transfer; kept as a code, so that recording it can never fail.
    enum class Abort { None, TooLarge, HeadersTooLarge, NoMemory, NotSentAgain };

    HttpRequest request;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string body;        // kept alive for curl, which reads it in place
    bool announced = false;  // the answer's size was announced, and room made for it
    std::int64_t announcedBytes = -1;
    std::uint64_t bodyBytes = 0;    // received so far, gathered or handed on
    std::optional<bool> streaming;  // decided at the body's first byte, once the status is known
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Abort abort = Abort::None;
    std::size_t headerBytes = 0;
    int sendings = 0;  // of a sentOnce request
    // Written by curl's progress callback, reported after curl_multi_socket_action has returned.
    HttpProgress latest;
    std::optional<HttpProgress> reported;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    // curl calls these from C: nothing may be thrown through it. A count other than the one given aborts the
    // transfer.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        const std::int64_t limit = t->request.maxBodyBytes;
        if (limit > 0 && t->bodyBytes + n > static_cast<std::uint64_t>(limit)) {
            t->abort = Abort::TooLarge;
            return 0;
        }
        t->bodyBytes += n;
        try {
            if (t->streamed()) {
                t->request.onBodyPiece(std::string_view(data, n), t->announcedBytes);
                return n;
            }
            // A body of unannounced size gets room for up to kUnannouncedRoom bytes (or its limit) at once: only the
            // pages written become memory, and it is not grown by doubling, which leaves the old buffers to the
            // allocator and costs about twice the body.
            if (!t->announced && t->response.body.empty()) {
                const auto room = static_cast<std::uint64_t>(limit > 0 ? std::min<std::int64_t>(limit, kUnannouncedRoom)
                                                                       : kUnannouncedRoom);
                t->response.body.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(room, n)));
            }
            t->response.body.append(data, n);
        } catch (...) {
            t->abort = Abort::NoMemory;
            return 0;
        }
        return n;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        t->headerBytes += n;
        if (t->headerBytes > kMaxHeaderBytes) {
            t->abort = Abort::HeadersTooLarge;
            return 0;
        }
        try {
            const std::string_view line(data, n);
            // A new status line (after a 100 Continue, say) starts the headers of the next response.
            if (line.rfind("HTTP/", 0) == 0) {
                t->response.headers.clear();
                t->announcedBytes = -1;
            } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
                t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
                t->reserveFor(t->response.headers.back());
            }
        } catch (...) {
            t->abort = Abort::NoMemory;
            return 0;
        }
        return n;
    }

    // Called as the request is about to go out on a connection, made or reused. A second call is curl sending it
    // again on a new connection, because the reused one died before any answer came: refused for a sentOnce request.
    static int onPrerequest(void* self, char*, char*, int, int) noexcept {
        auto* t = static_cast<Transfer*>(self);
        if (++t->sendings == 1) return CURL_PREREQFUNC_OK;
        t->abort = Abort::NotSentAgain;
        return CURL_PREREQFUNC_ABORT;
    }

    static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow) noexcept {
        auto* t = static_cast<Transfer*>(self);
        if (t->request.progress == HttpProgressMode::Download) {
            t->latest.bytesTransferred = dlNow;
            t->latest.bytesEstimated = dlTotal > 0 ? dlTotal : -1;
        } else {
            t->latest.bytesTransferred = ulNow;
            t->latest.bytesEstimated = ulTotal > 0 ? ulTotal : -1;
        }
        return 0;
    }

    long statusSoFar() const {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // Whether this answer's body goes to the request's sink: a 200 answer of a request that has one.
    bool streamed() {
        if (!streaming) streaming = request.onBodyPiece && statusSoFar() == 200;
        return *streaming;
    }

    // An announced body is received into one buffer of its size, not grown by doubling through it (a products
    // download runs to tens of megabytes). Never beyond the request's limit: a larger one is refused anyway.
    void reserveFor(const std::pair<std::string, std::string>& header) {
        if (lower(header.first) != "content-length") return;
        std::uint64_t length = 0;
        const std::string& v = header.second;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
        if (ec != std::errc() || end != v.data() + v.size()) return;
        const std::int64_t limit = request.maxBodyBytes;
        if (limit > 0 && length > static_cast<std::uint64_t>(limit)) return;
        if (length > response.body.max_size()) return;
        announcedBytes = static_cast<std::int64_t>(length);
        // A body handed on as it comes is never gathered here.
        if (request.onBodyPiece && statusSoFar() == 200) return;
        response.body.reserve(static_cast<std::size_t>(length));
        announced = true;
    }

    // The kind of the failure, from curl's code unless a callback stopped the transfer.
    HttpFailure failureKind(int curlCode) const {
        switch (abort) {
            case Abort::TooLarge:
            case Abort::HeadersTooLarge: return HttpFailure::TooLarge;
            case Abort::NoMemory: return HttpFailure::Other;
            case Abort::NotSentAgain: return HttpFailure::Dropped;
            case Abort::None: break;
        }
        switch (static_cast<CURLcode>(curlCode)) {
            case CURLE_COULDNT_CONNECT: {
                long osError = 0;
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
                return osError == ECONNREFUSED ? HttpFailure::ConnectionRefused : HttpFailure::CouldNotConnect;
            }
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::UnknownHost;
            case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CONNECT_ERROR: return HttpFailure::Certificate;
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_PARTIAL_FILE: return HttpFailure::Dropped;
            case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
            default: return HttpFailure::Other;
        }
    }

    // The failure in words; curl's own text unless a callback stopped the transfer.
    std::string failureText(int curlCode) const {
        switch (abort) {
            case Abort::TooLarge: return "the answer is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
            case Abort::HeadersTooLarge:
                return "the answer's headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes";
            case Abort::NoMemory: return "no memory for the answer";
            // The connection died with nothing received: what curl says of an empty reply on a connection of its own.
            case Abort::NotSentAgain: return "Empty reply from server";
            case Abort::None: break;
        }
        if (curlCode == CURLE_FILESIZE_EXCEEDED)
            return "the answer is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
        return withoutTiming(errorBuffer[0] ? std::string(errorBuffer)
                                            : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
    }
};

HttpClient::HttpClient(EventLoop& loop, const Documents* documents, std::string caFile)
    : m_loop(loop), m_documents(documents), m_caFile(std::move(caFile)), m_alive(std::make_shared<bool>(true)) {
    globalInit();
    m_multi = curl_multi_init();
    if (!m_multi) throw std::runtime_error("curl_multi_init failed");
    // Used from the event thread only, so without lock functions.
    m_share = curl_share_init();
    if (m_share) curl_share_setopt(static_cast<CURLSH*>(m_share), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETFUNCTION, &HttpClient::onSocket);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERFUNCTION, &HttpClient::onTimer);
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERDATA, this);
}

HttpClient::~HttpClient() {
    for (auto& [id, t] : m_transfers)
        if (t->easy) curl_multi_remove_handle(multiOf(m_multi), t->easy);
    m_transfers.clear();
    curl_multi_cleanup(multiOf(m_multi));  // may still tell the callbacks about closed sockets
    if (m_share) curl_share_cleanup(static_cast<CURLSH*>(m_share));
    if (m_timer) m_loop.cancel(*m_timer);
    for (int fd : m_sockets) m_loop.unwatch(fd);
}

int HttpClient::onSocket(void*, int fd, int what, void* self, void*) noexcept {
    auto* client = static_cast<HttpClient*>(self);
    try {
        if (what == CURL_POLL_REMOVE) {
            client->m_loop.unwatch(fd);
            client->m_sockets.erase(fd);
            return 0;
        }
        short events = 0;
        if (what & CURL_POLL_IN) events |= POLLIN;
        if (what & CURL_POLL_OUT) events |= POLLOUT;
        std::weak_ptr<bool> alive = client->m_alive;
        client->m_loop.watch(fd, events, [client, alive, fd](short got) {
            if (alive.expired()) return;
            int bits = 0;
            if (got & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
            if (got & POLLOUT) bits |= CURL_CSELECT_OUT;
            if (got & POLLERR) bits |= CURL_CSELECT_ERR;
            client->drive(fd, bits);
        });
        client->m_sockets.insert(fd);
    } catch (...) {
        return -1;  // no memory: curl fails the transfer
    }
    return 0;
}

int HttpClient::onTimer(void*, long timeoutMs, void* self) noexcept {
    auto* client = static_cast<HttpClient*>(self);
    try {
        if (client->m_timer) client->m_loop.cancel(*client->m_timer);
        client->m_timer.reset();
        if (timeoutMs < 0) return 0;
        // curl may not be called from its own callback: the deadline runs from the loop, never sooner than the
        // next pass.
        client->m_timer = client->m_loop.after(timeoutMs, [client] {
            client->m_timer.reset();
            client->drive(CURL_SOCKET_TIMEOUT, 0);
        });
    } catch (...) {
        return -1;
    }
    return 0;
}

void HttpClient::failLater(HttpRequestId id, std::string error) {
    auto& t = m_transfers.at(id);
    t->response.networkFailure = true;
    t->response.failure = HttpFailure::Other;
    t->response.error = std::move(error);
    std::weak_ptr<bool> alive = m_alive;
    m_loop.post([this, alive, id] {
        if (alive.expired()) return;
        auto it = m_transfers.find(id);
        if (it == m_transfers.end()) return;  // cancelled meanwhile
        auto t = std::move(it->second);
        m_transfers.erase(it);
        if (t->request.onComplete) t->request.onComplete(t->response);
    });
}

HttpRequestId HttpClient::send(HttpRequest request) {
    const HttpRequestId id = m_nextId++;
    auto owned = std::make_unique<Transfer>();
    Transfer* t = owned.get();
    t->request = std::move(request);
    m_transfers.emplace(id, std::move(owned));
    const HttpRequest& r = t->request;

    if (!allowedScheme(r.url) || !safeHeaderText(r.url)) {
        failLater(id, "the address is not an http or https address");
        return id;
    }
    if (!safeMethod(r.method)) {
        failLater(id, "the method is not a plain HTTP method");
        return id;
    }
    for (const auto& [k, v] : r.headers) {
        if (k.empty() || !safeHeaderText(k) || !safeHeaderText(v) || k.find(':') != std::string::npos) {
            failLater(id, "a header name or value holds a character that is not allowed");
            return id;
        }
    }
    if (!r.bodyFile.empty()) {
        std::optional<std::string> data;
        std::string why;
        if (!m_documents) {
            why = "no documents folder";
        } else if (!m_documents->pathFor(r.bodyFile)) {
            why = "the name leaves the documents folder";
        } else {
            data = m_documents->read(r.bodyFile, &why);
        }
        if (!data) {
            failLater(id, "the body file cannot be read: " + why);
            return id;
        }
        t->body = std::move(*data);
    } else {
        t->body = r.body;
    }

    // TLS opens the CA file as it stands: a FIFO there would hold the event thread for good, a device read it for
    // ever. A link to a bundle is fine, as system bundles often are.
    if (!m_caFile.empty()) {
        struct stat st {};
        if (::stat(m_caFile.c_str(), &st) != 0) {
            failLater(id, "the CA file " + m_caFile + " cannot be read: " + std::strerror(errno));
            return id;
        }
        if (!S_ISREG(st.st_mode)) {
            failLater(id, "the CA file " + m_caFile + " is not a regular file");
            return id;
        }
    }
    CURL* e = curl_easy_init();
    if (!e) {
        failLater(id, "curl_easy_init failed");
        return id;
    }
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (m_share) curl_easy_setopt(e, CURLOPT_SHARE, m_share);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.timeoutMs > 0 ? r.timeoutMs : 0L);
    if (m_lowSpeedSeconds > 0 && m_lowSpeedBytes > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedBytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, m_lowSpeedSeconds);
    }
    // Refused at once when the announced size is too large; the body callback stops the rest.
    if (r.maxBodyBytes > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    if (r.freshConnection) {
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (r.sentOnce) {
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t);
        // A server closes a connection it has kept idle for a while (often after 5 to 75 s); a request sent on it
        // just as it closes dies unanswered, and one that may not go twice then fails. Only a connection used
        // moments ago is reused for it, so that it meets such a close only on a server that keeps connections for
        // less than this.
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kSentOnceReuseSeconds);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    if (r.progress != HttpProgressMode::None) {
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    if (r.method == "GET" && t->body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    for (const auto& [k, v] : r.headers) {
        std::string line;
        line.reserve(k.size() + v.size() + 2);
        line += k;
        line += v.empty() ? ";" : ": ";
        line += v;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
        wipe(line);
    }
    // A round trip saved on every larger body: the server answers at once either way.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    if (curl_multi_add_handle(multiOf(m_multi), e) != CURLM_OK) {
        curl_easy_cleanup(e);
        t->easy = nullptr;
        failLater(id, "curl_multi_add_handle failed");
        return id;
    }
    // curl has asked for its first deadline at once (its timer callback): the transfer starts on the next pass.
    return id;
}

bool HttpClient::cancel(HttpRequestId id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) return false;
    if (it->second->easy) curl_multi_remove_handle(multiOf(m_multi), it->second->easy);
    m_transfers.erase(it);
    return true;
}

void HttpClient::reportProgress(HttpRequestId id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) return;
    Transfer& t = *it->second;
    if (t.request.progress == HttpProgressMode::None || !t.request.onProgress) return;
    if (t.reported && t.reported->bytesTransferred == t.latest.bytesTransferred &&
        t.reported->bytesEstimated == t.latest.bytesEstimated)
        return;
    t.reported = t.latest;
    const HttpProgress p = t.latest;
    auto fn = t.request.onProgress;  // the handler may cancel, and so destroy, its own request
    m_loop.dispatch("http progress", [&] { fn(p); });
}

void HttpClient::finish(HttpRequestId id, int curlCode) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) return;
    reportProgress(id);
    it = m_transfers.find(id);
    if (it == m_transfers.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    m_transfers.erase(it);
    curl_multi_remove_handle(multiOf(m_multi), t->easy);

    HttpResponse& res = t->response;
    long status = 0, connects = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
    res.connectionsMade = connects;
    if (curlCode == CURLE_OK) {
        res.status = status;
    } else {
        res.status = 0;
        res.networkFailure = true;
        res.timedOut = curlCode == CURLE_OPERATION_TIMEDOUT;
        res.error = t->failureText(curlCode);
        res.failure = t->failureKind(curlCode);
        res.body.clear();
        res.headers.clear();
    }
    res.kind = kindFromContentType(res.header("Content-Type"));
    if (t->request.onComplete) {
        auto fn = std::move(t->request.onComplete);
        m_loop.dispatch("http completion", [&] { fn(res); });
    }
}

void HttpClient::drive(int fd, int bits) {
    std::weak_ptr<bool> alive = m_alive;
    int running = 0;
    curl_multi_socket_action(multiOf(m_multi), fd, bits, &running);
    step(alive);
}

bool HttpClient::step(const std::weak_ptr<bool>& alive) {
    // Collected first: the handlers called below may add or remove transfers, which curl's message list must
    // not see half-way through.
    std::vector<std::pair<HttpRequestId, int>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiOf(m_multi), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        done.emplace_back(static_cast<HttpRequestId>(reinterpret_cast<std::uintptr_t>(priv)), msg->data.result);
    }
    std::vector<HttpRequestId> ids;
    for (const auto& [id, t] : m_transfers)
        if (t->easy) ids.push_back(id);
    for (HttpRequestId id : ids) {
        if (std::none_of(done.begin(), done.end(), [&](const auto& d) { return d.first == id; })) reportProgress(id);
        if (alive.expired()) return false;
    }
    for (const auto& [id, code] : done) {
        finish(id, code);
        if (alive.expired()) return false;
    }
    return true;
}

}  // namespace platform
