#include "modules/comms/brComms.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/referenceData.h"
#include "modules/core/settings.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "platform/ui/ActivityIndicator.h"

namespace comms {

using json = nlohmann::ordered_json;
using lib::print;

namespace {

// Everything of the request queue that changes while the application runs; start() and stop() replace it whole.
struct State {
    std::optional<RequestJob> current;
    std::deque<RequestJob> jobQueue;
    std::vector<std::string> messages;
    // A network failure's text in the list, and the plain words the alert shows for it.
    std::map<std::string, std::string> plainTexts;
    // Every job of the busy period so far was a look-up.
    bool lookupsOnly = true;
};
State g_state;
auto& g_current = g_state.current;
auto& g_jobQueue = g_state.jobQueue;
auto& g_messages = g_state.messages;

void setIndicator(bool on) {
    if (auto* a = platform::services().activity) a->setActive(on);
}

platform::HttpClient* client() { return platform::services().http; }

void send(RequestJob& job);

// The final event of the request in flight: its routine, the caller's completion (while the job is still current,
// so that a request the completion makes waits behind those already waiting), then the next job or the end of the
// busy period with its one alert.
void finished(const platform::HttpResponse& response) {
    if (!g_current) return;
    const int status = g_current->routine ? g_current->routine(response) : -1;
    auto onComplete = g_current->onComplete;
    if (onComplete) onComplete(status);
    g_current.reset();
    if (!g_jobQueue.empty()) {
        print("starting next job");
        g_current = std::move(g_jobQueue.front());
        g_jobQueue.pop_front();
        send(*g_current);
        return;
    }
    print("disabling swirly thing");
    // The upload shares the indicator; it turns it off itself when it ends.
    if (!uploadRunning()) setIndicator(false);
    if (!g_messages.empty()) {
        lib::print_r(json(g_messages));
        lib::AlertOptions alert;
        alert.msg = alertText(g_state.lookupsOnly ? "No stock is shown." : "The data already on the device is kept.");
        lib::showAlert(alert);
    }
}

void send(RequestJob& job) {
    auto* http = client();
    const auto noHost = noBackOffice();
    if (!http || noHost) {
        // Without a host the address would name none, and the keys would go to whatever its path resolves to.
        print(noHost ? "ERROR: comms error: no back office is configured; nothing is sent"
                     : "ERROR: comms error: no network client");
        platform::HttpResponse none;
        none.networkFailure = true;
        none.error = noHost ? *noHost : "no network client";
        platform::services().loop->post([none] { finished(none); });
        return;
    }
    platform::HttpRequest request = job.request;
    if (job.prepare) job.prepare(request);
    request.onProgress = [](const platform::HttpProgress& p) {
        print("progress");
        print("bytes so far: " + std::to_string(p.bytesTransferred));
    };
    request.onComplete = [](const platform::HttpResponse& r) { finished(r); };
    job.handle = http->send(std::move(request));
}

// A response body is logged in full only when it is short: a products download runs to tens of megabytes. head:
// the body's first bytes (at least the first 2000), size: its whole size.
std::string bodyForLog(std::string_view head, std::uint64_t size) {
    constexpr std::size_t kMax = 2000;
    if (size <= kMax) return std::string(head);
    return std::string(head.substr(0, kMax)) + "... (" + std::to_string(size) + " bytes)";
}
std::string bodyForLog(const std::string& body) { return bodyForLog(body, body.size()); }

// The products answer taken as it arrives, so that it is never held whole: written to a temporary file beside
// the products file, and parsed into its table a window at a time on a thread of its own, fed through a short
// queue of windows. Only the decision comes at the end, on the event thread: the table is kept and the file put in
// place for a success, and both are dropped otherwise (letting the stream go removes the temporary file). What the
// answer gives is what it gives parsed whole: the answer's status is read from its first bytes as from the whole
// text, and an answer the windows cannot follow, or one the whole reading would refuse before parsing (a NUL
// byte, nesting too deep), is read back from the file and handled whole.
class ProductsStream {
public:
    explicit ProductsStream(std::string file) : m_file(std::move(file)) {}
    ~ProductsStream() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }
    ProductsStream(const ProductsStream&) = delete;
    ProductsStream& operator=(const ProductsStream&) = delete;

    // A piece of a 200 answer, on the event thread. Waits only while the queue is full, for the parse of a window.
    void take(std::string_view piece, std::int64_t announced) {
        if (!m_started) start(announced);
        m_size += piece.size();
        look(piece);
        if (m_head.size() < kHeadBytes) m_head.append(piece.substr(0, kHeadBytes - m_head.size()));
        while (!piece.empty()) {
            const std::size_t n = std::min(piece.size(), kWindowBytes - m_filling.size());
            m_filling.append(piece.substr(0, n));
            piece.remove_prefix(n);
            if (m_filling.size() == kWindowBytes) push(false);
        }
    }

    bool started() const { return m_started; }

    // The answer has all come: waits for the last windows' parse.
    void finish() {
        if (!m_started || m_finished) return;
        m_finished = true;
        push(true);
        if (m_worker.joinable()) m_worker.join();
        // The windows and the parser's buffers are freed now, mostly on the worker's side of the allocator, which
        // keeps freed pages: they go back to the system before the indexes are built beside the table.
        m_spare.clear();
        m_spare.shrink_to_fit();
        std::string().swap(m_filling);
        ::malloc_trim(0);
    }

    std::string_view head() const { return m_head; }
    std::uint64_t size() const { return m_size; }
    // The table parsed from the windows, when they could be followed and nothing in the answer keeps the whole
    // reading from parsing it.
    std::optional<brLib::ProductTable::LoadResult>& parsed() {
        if (m_refused) m_parsed.reset();
        return m_parsed;
    }
    // The whole answer, for the whole reading: the first bytes when they are all of it, else the file read back.
    std::optional<std::string> whole(std::string* error) const {
        if (m_size <= m_head.size()) return m_head;
        if (m_lost) {
            *error = "no memory for the answer";
            return std::nullopt;
        }
        if (!m_out) {
            *error = m_openError;
            return std::nullopt;
        }
        if (m_out->failed()) {
            *error = m_out->error();
            return std::nullopt;
        }
        return m_out->readBack(error, platform::kMaxProductsBytes);
    }
    // Puts the file in place.
    bool commit(std::string* error) {
        if (m_lost) {
            *error = "no memory for the answer";
            return false;
        }
        if (!m_out) {
            *error = m_openError;
            return false;
        }
        return m_out->commit(error);
    }

private:
    // The whole first bytes are kept: the status and msg before the list, and the log's part of the body.
    static constexpr std::size_t kHeadBytes = 64 * 1024;
    // Small windows, a few of them queued: what is held besides the table is the parser's own window and these.
    static constexpr std::size_t kWindowBytes = std::size_t{256} << 10;
    static constexpr std::size_t kQueuedWindows = 4;

    void start(std::int64_t announced) {
        m_started = true;
        m_filling.reserve(kWindowBytes);
        if (auto* docs = platform::services().documents) {
            if (auto out = docs->openWrite(m_file, &m_openError)) m_out.emplace(std::move(*out));
        } else {
            m_openError = "no documents folder";
        }
        const std::uint64_t size = announced > 0 ? static_cast<std::uint64_t>(announced) : 0;
        m_worker = std::thread([this, size] { work(size); });
    }

    void push(bool last) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_windows.size() < kQueuedWindows || m_workerDone; });
        if (m_workerDone && !m_ended) {
            // The worker gave up (no memory): nothing more reaches the file, which is then never put in place.
            m_lost = true;
            m_filling.clear();
        } else if (!m_filling.empty()) {
            std::string fresh;
            // A window the worker is done with is filled again: its pages are already the process's.
            if (!m_spare.empty()) {
                fresh = std::move(m_spare.back());
                m_spare.pop_back();
                fresh.clear();
            }
            m_windows.push_back(std::exchange(m_filling, std::move(fresh)));
        }
        if (last) m_ended = true;
        lock.unlock();
        m_changed.notify_all();
        if (!last) m_filling.reserve(kWindowBytes);
    }

    // The next window into window (the one it held goes back to be filled again), written to the file on the way;
    // false at the answer's end or when the stream is let go.
    bool next(std::string& window) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (window.capacity() >= kWindowBytes && m_spare.size() < kQueuedWindows)
                m_spare.push_back(std::move(window));
            window.clear();
            m_changed.wait(lock, [&] { return !m_windows.empty() || m_ended || m_cancelled; });
            if (m_cancelled) {
                m_broken = true;
                return false;
            }
            if (m_windows.empty()) return false;
            window = std::move(m_windows.front());
            m_windows.pop_front();
        }
        m_changed.notify_all();
        if (m_out) m_out->append(window);
        return true;
    }

    // What the whole reading refuses before it parses: a NUL byte, or nesting deeper than it takes. Looked for on
    // the event thread as the pieces come, which otherwise waits for the worker.
    void look(std::string_view w) {
        if (std::memchr(w.data(), '\0', w.size())) m_refused = true;
        for (const char c : w) {
            if (m_inText) {
                if (m_escaped)
                    m_escaped = false;
                else if (c == '\\')
                    m_escaped = true;
                else if (c == '"')
                    m_inText = false;
            } else if (c == '"') {
                m_inText = true;
            } else if (c == '[' || c == '{') {
                if (++m_depth > LoadSave::kMaxNesting) m_refused = true;
            } else if ((c == ']' || c == '}') && m_depth > 0) {
                --m_depth;
            }
        }
    }

    void work(std::uint64_t size) {
        std::string window;
        std::size_t at = 0;
        bool fellBack = false;
        try {
            auto result = brLib::ProductTable::parseStream(
                [&](char* out, std::size_t n) -> std::ptrdiff_t {
                    while (at == window.size()) {
                        at = 0;
                        if (!next(window)) return m_broken ? -1 : 0;
                    }
                    const std::size_t k = std::min(n, window.size() - at);
                    std::memcpy(out, window.data() + at, k);
                    at += k;
                    return static_cast<std::ptrdiff_t>(k);
                },
                size,
                [&] {
                    fellBack = true;
                    return brLib::ProductTable::LoadResult{};
                });
            if (!fellBack) m_parsed = std::move(result);
        } catch (...) {
            m_parsed.reset();
        }
        try {
            // The rest of an answer the windows did not follow still goes to the file.
            while (next(window)) {}
        } catch (...) {}
        if (m_broken) m_parsed.reset();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workerDone = true;
        }
        m_changed.notify_all();
    }

    const std::string m_file;
    // The event thread's.
    bool m_started = false, m_finished = false;
    std::string m_head, m_filling, m_openError;
    std::uint64_t m_size = 0;
    bool m_refused = false, m_inText = false, m_escaped = false;
    std::size_t m_depth = 0;
    // The worker's until it is joined.
    std::optional<platform::WriteStream> m_out;
    std::optional<brLib::ProductTable::LoadResult> m_parsed;
    bool m_broken = false;
    // Shared, under the lock.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_windows;
    std::vector<std::string> m_spare;
    bool m_ended = false, m_cancelled = false, m_workerDone = false, m_lost = false;
    std::thread m_worker;
};

// Stores a download whose answer has status 1: the kind's file, and then its data in memory. A file that cannot be
// written fails the download: the file and the data keep their last good state, and the message says why. The
// products come already parsed (products) and already in a temporary file (stream) when they were taken as they
// came, else as the body; the other kinds decoded (decoded).
bool storeDownload(int kind, const std::string& body, json* decoded, brLib::ProductTable::LoadResult* products,
                   ProductsStream* stream = nullptr) {
    const std::string& file = referenceData::record.dataFileName[kind];
    print("status was 1, saving that");
    print("target file is " + file);
    const bool isProducts = kind == Enums::GetData::PLUs;
    if (isProducts ? !products : !decoded) return false;
    auto* docs = platform::services().documents;
    std::string error = "no documents folder";
    // The product list is written as it came and parsed straight into its table: decoding tens of megabytes into
    // a general JSON tree is what the table exists to avoid.
    const bool written = stream       ? stream->commit(&error)
                         : isProducts ? docs && docs->write(file, body, &error)
                                      : docs && docs->write(file, LoadSave::encode(*decoded), &error);
    if (!written) {
        print("ERROR: cannot write " + file + ": " + error);
        addMessage(file + " could not be saved: " + error);
        return false;
    }
    if (isProducts) return brLib::loadProducts(std::move(*products), file);
    referenceData::record.data[kind] = std::move(*decoded);
    return true;
}

// What a products answer says (its reply) and, for one with products or a success, its parsed table.
Reply readProductsAnswer(std::string_view body, std::optional<brLib::ProductTable::LoadResult>& products) {
    // An answer with products (or a success without them) is parsed once, into the table that is stored, its
    // status and msg coming from the document's other members; any other answer is a failure, whose status and
    // message are all that is read of it.
    bool withProducts = false;
    Reply reply = scanReply(body, true, &withProducts);
    if (withProducts || reply.success()) {
        products = brLib::ProductTable::parse(body);
        reply = products->readable ? readReply(products->document) : Reply{};
    }
    return reply;
}

// The same for an answer taken as it came: the table parsed on the way, when the status is read before the list
// as the whole reading reads it; else the answer read back whole. nullopt when it cannot be read back (its file
// could not be written): error says why.
std::optional<Reply> readStreamedProducts(ProductsStream& stream,
                                          std::optional<brLib::ProductTable::LoadResult>& products,
                                          std::string* error) {
    if (stream.parsed()) {
        bool withProducts = false;
        scanReply(stream.head(), true, &withProducts);
        if (withProducts) {
            products = std::move(stream.parsed());
            return readReply(products->document);
        }
    }
    const auto body = stream.whole(error);
    if (!body) return std::nullopt;
    return readProductsAnswer(*body, products);
}

int downloadRoutine(int kind, const platform::HttpResponse& r, ProductsStream* stream) {
    print("ended");
    int outcome = -1;
    print(static_cast<long long>(r.status));
    if (r.status == 200) {
        const bool streamed = stream && stream->started();
        if (streamed) stream->finish();
        print(streamed ? bodyForLog(stream->head(), stream->size()) : bodyForLog(r.body));
        std::optional<json> answer;
        std::optional<brLib::ProductTable::LoadResult> products;
        Reply reply;
        if (streamed) {
            std::string error;
            const auto read = readStreamedProducts(*stream, products, &error);
            if (!read) {
                // Nothing of it can be stored: its file is what could not be written.
                const std::string& file = referenceData::record.dataFileName[kind];
                print("ERROR: cannot write " + file + ": " + error);
                addMessage(file + " could not be saved: " + error);
                return -1;
            }
            reply = *read;
        } else if (kind == Enums::GetData::PLUs) {
            reply = readProductsAnswer(r.body, products);
        } else {
            reply = decodeReply(r.body, &answer);
        }
        if (reply.decoded) outcome = reply.status;
        if (reply.success()) {
            if (!storeDownload(kind, r.body, answer ? &*answer : nullptr, products ? &*products : nullptr,
                               streamed ? stream : nullptr))
                outcome = -1;
        } else if (!reply.decoded) {
            if (g_messages.empty()) addMessage(language::get(66));
        } else if (reply.msg) {
            addMessage(*reply.msg);
        }
        return outcome;
    }
    print("ERROR: comms error");
    const auto contentType = r.header("Content-Type");
    if (contentType && *contentType == "application/json") {
        const Reply reply = decodeReply(r.body);
        if (!reply.decoded) {
            if (g_messages.empty()) addMessage(language::get(66));
        } else {
            if (reply.statusFalse) print("ERROR: status was false");
            if (reply.status == 0) {
                if (auto msg = reply.msg ? reply.msg : reply.error) addMessage(*msg);
            }
        }
    }
    if (r.networkFailure && r.kind == platform::HttpResponseKind::Text && !r.error.empty()) addNetworkFailure(r);
    return outcome;
}

// The products document runs to tens of megabytes; the other reference lists are far smaller, and a stock
// look-up answers with a few lines.
std::int64_t maxDownloadBytes(int kind) {
    if (kind == Enums::GetData::PLUs) return std::int64_t{512} * 1024 * 1024;
    if (kind == Enums::GetData::FindStock) return platform::kDefaultMaxBodyBytes;
    return std::int64_t{32} * 1024 * 1024;
}

// The event dumped for the log: status, headers, body and failure, never the address (it carries the TAK).
json eventForLog(const platform::HttpResponse& r) {
    json headers = json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    return json{{"status", r.status},
                {"headers", headers},
                {"body", bodyForLog(r.body)},
                {"networkFailure", r.networkFailure},
                {"error", r.error}};
}

// Authorisation stores nothing: it reads the statuses that say added or already enabled, and gathers a refusal.
int authRoutine(const platform::HttpResponse& r) {
    print("ended");
    int outcome = -1;
    print(static_cast<long long>(r.status));
    if (r.status == 200) {
        print(bodyForLog(r.body));
        std::optional<json> answer;
        const Reply reply = decodeReply(r.body, &answer);
        if (answer) lib::print_r(*answer);
        if (reply.decoded) outcome = reply.status;
        if (reply.success()) {
            print("device added to the list");
        } else if (reply.decoded && reply.status == 2) {
            print("device already authed");
        } else if (!reply.decoded) {
            if (g_messages.empty()) addMessage(language::get(66));
        } else if (reply.msg) {
            addMessage(*reply.msg);
        }
        return outcome;
    }
    lib::print_r(eventForLog(r));
    if (r.networkFailure && r.kind == platform::HttpResponseKind::Text && !r.error.empty()) addNetworkFailure(r);
    return outcome;
}

}  // namespace

// A request that failed without a message of its own (an HTTP error with a plain-text body, a status 0 without
// msg) still reaches the one alert at the end: an empty stock list or a quiet Get data would read as success.
void noteSilentFailure(const platform::HttpResponse& r, bool failed) {
    if (!failed || !g_messages.empty()) return;
    if (r.status > 0 && r.status != 200)
        addMessage("The back office answered with HTTP status " + std::to_string(r.status) + ".");
    else
        addMessage(language::get(66));
}

void percentEncodeInto(std::string& out, std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string percentEncode(const std::string& text) {
    std::string out;
    percentEncodeInto(out, text);
    return out;
}

std::string buildAddress(const std::string& path, std::string_view tak, const std::optional<std::string>& site,
                         const json& queryOptions) {
    std::string rest;
    if (site) rest += "&site=" + percentEncode(*site);
    if (queryOptions.is_object())
        for (auto it = queryOptions.begin(); it != queryOptions.end(); ++it)
            rest += "&" + percentEncode(it.key()) + "=" + percentEncode(platform::toText(it.value()));
    // The address carries the key: it is made in one buffer of its final size (a buffer that grows leaves copies
    // behind), and whoever holds it wipes it (platform::HttpRequest does).
    const std::string head = settings::record.proto + "://" + settings::record.host + "/" + path + "?TAK=";
    std::string a;
    a.reserve(head.size() + 3 * tak.size() + rest.size());
    a += head;
    percentEncodeInto(a, tak);
    a += rest;
    return a;
}

std::string addressForLog(const std::string& address) {
    const auto at = address.find("?TAK=");
    if (at == std::string::npos) return address;
    const auto end = address.find('&', at + 5);
    return address.substr(0, at + 5) + (end == std::string::npos ? std::string() : address.substr(end));
}

std::optional<std::string> noBackOffice() {
    if (!settings::record.host.empty()) return std::nullopt;
    const auto* build = platform::services().build;
    const std::string file = build && !build->file.empty() ? build->file.string() : std::string("build-settings.json");
    if (build && build->found)
        return "No back office is configured, so nothing was sent: the build settings name no host. They were read "
               "from " +
               file + ".";
    if (build && !build->searched.empty())
        return "No back office is configured, so nothing was sent: no build settings were found. They are looked for "
               "in " +
               build->searched + ".";
    return "No back office is configured, so nothing was sent: no build settings were found. They are looked for in " +
           file + " (named by --build-settings or BRINDLE_BUILD_SETTINGS, else beside the program).";
}

std::vector<std::pair<std::string, std::string>> standardHeaders() {
    // Made in place: the copies of a list given as {...} would be let go without being wiped.
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(4);
    headers.emplace_back("X-API-KEY", settings::record.apiKey.view());
    headers.emplace_back("ZEL-DEVICE-ID", settings::record.deviceID);
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Accept", "application/json");
    return headers;
}

void enqueue(RequestJob job) {
    if (!job.lookup) g_state.lookupsOnly = false;
    if (g_current) {
        print("adding job to queue");
        g_jobQueue.push_back(std::move(job));
        return;
    }
    g_messages.clear();
    g_state.lookupsOnly = job.lookup;
    g_current = std::move(job);
    send(*g_current);
    print("enabling swirly thing");
    setIndicator(true);
}

void GetDataFromFhw(Options options) {
    print("getting data......");
    const int kind = options.jobType;
    std::optional<std::string> site;
    if (kind != Enums::GetData::Sites) {
        site = referenceData::record.onlyInHeadOffice[kind] ? std::string("0")
                                                            : platform::toText(settings::record.configOptions["site"]);
    }
    RequestJob job;
    job.request.url = buildAddress(referenceData::record.getDataMethods[kind], settings::record.tak.view(), site,
                                   options.queryOptions);
    print("WARNING:", addressForLog(job.request.url));
    job.request.method = options.httpMethod.empty() ? "GET" : options.httpMethod;
    job.request.headers = standardHeaders();
    if (options.body) job.request.body = *options.body;
    job.request.progress = platform::HttpProgressMode::Download;
    job.request.timeoutMs = static_cast<long>(constants::httpTimeout) * 1000;
    job.request.maxBodyBytes = maxDownloadBytes(kind);
    // The products answer is taken as it arrives, afresh at every sending; the stream lives with its request, so
    // a request cancelled or let go takes its stream (and the stream's temporary file) with it.
    auto stream = std::make_shared<std::weak_ptr<ProductsStream>>();
    if (kind == Enums::GetData::PLUs) {
        job.prepare = [stream](platform::HttpRequest& request) {
            auto fresh = std::make_shared<ProductsStream>(referenceData::record.dataFileName[Enums::GetData::PLUs]);
            *stream = fresh;
            request.onBodyPiece = [fresh](std::string_view piece, std::int64_t announced) {
                fresh->take(piece, announced);
            };
        };
    }
    job.routine = [kind, stream](const platform::HttpResponse& r) {
        const auto taken = stream->lock();
        const int outcome = downloadRoutine(kind, r, taken.get());
        noteSilentFailure(r, outcome != 1);
        return outcome;
    };
    job.onComplete = std::move(options.onComplete);
    job.lookup = kind == Enums::GetData::FindStock;
    enqueue(std::move(job));
}

void AuthDevice(Options options) {
    print("getting data......");
    RequestJob job;
    job.request.url =
        buildAddress("auth/enable_device", settings::record.tak.view(), std::nullopt, options.queryOptions);
    print(addressForLog(job.request.url));
    job.request.method = options.httpMethod.empty() ? "GET" : options.httpMethod;
    job.request.headers = standardHeaders();
    if (options.body) job.request.body = *options.body;
    job.request.progress = platform::HttpProgressMode::Download;
    job.request.timeoutMs = static_cast<long>(constants::httpTimeout) * 1000;
    // A registration is a POST as a job is: a connection of its own, so the client never sends it twice.
    job.request.freshConnection = true;
    job.routine = [](const platform::HttpResponse& r) {
        const int outcome = authRoutine(r);
        noteSilentFailure(r, outcome != 1 && outcome != 2);
        return outcome;
    };
    job.onComplete = std::move(options.onComplete);
    enqueue(std::move(job));
}

std::string authDeviceBody(const std::string& deviceName) {
    // A name that is not valid UTF-8 has its bad bytes replaced rather than ending the request.
    return json{{"DeviceName", deviceName}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void killCurrentJob() {
    if (!g_current || !g_current->handle) return;
    if (auto* http = client()) http->cancel(*g_current->handle);
    g_current->handle.reset();
}

void restartCurrentJob() {
    if (!g_current) return;
    print("Restarting the current interrupted comms job");
    send(*g_current);
}

void onSuspend() {
    if (!g_current) return;
    print("in the middle of talking to FHW!!!");
    killCurrentJob();
}

void onResume() {
    if (!g_current) return;
    print("we were in the middle of talking to FHW!!!");
    restartCurrentJob();
}

namespace {

std::optional<std::string> textOf(const json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return platform::toText(*it);
    return std::nullopt;
}

// The status as a whole number, when it is one that an int holds; a double is compared, never cast, so that no
// value of it is undefined behaviour.
std::optional<int> wholeStatus(const json& s) {
    if (s.is_number_integer()) {
        if (s.is_number_unsigned()) {
            const auto u = s.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(u);
            return std::nullopt;
        }
        const auto i = s.get<std::int64_t>();
        if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) return static_cast<int>(i);
        return std::nullopt;
    }
    if (s.is_number_float()) {
        const double d = s.get<double>();
        if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())) return std::nullopt;
        const int i = static_cast<int>(d);
        if (static_cast<double>(i) != d) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::string cutMessage(const std::string& message) {
    if (message.size() <= kMaxMessageChars || utf8::len(message) <= kMaxMessageChars) return message;
    return utf8::sub(message, 1, static_cast<long>(kMaxMessageChars) - 1) + "\xe2\x80\xa6";  // an ellipsis
}

// An answer's text as the reply reader hands it to the JSON parser. A text value longer than kLongText bytes is
// checked here to its closing quote, as the parser checks a text, and only its first kLongText bytes reach the
// parser; a failure's message of hundreds of megabytes is never copied. A text that fails the check reaches the
// parser as a control character, which the parser refuses, as it would have refused the text.
constexpr std::size_t kLongText = 64 * 1024;

// Whether s from `from` is the rest of a JSON text up to its closing quote (its position in *quote): escapes, the
// pairing of surrogates and UTF-8 as the parser reads them, and no control character.
bool restOfTextValid(std::string_view s, std::size_t from, std::size_t* quote) {
    auto hex4 = [&](std::size_t at, unsigned* v) {
        if (at + 4 > s.size()) return false;
        unsigned x = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = s[at + k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            x = (x << 4) | static_cast<unsigned>(d);
        }
        *v = x;
        return true;
    };
    bool high = false;  // the last escape was a high surrogate, which a low one must follow
    std::size_t i = from;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '\\' && i + 1 < s.size() && s[i + 1] == 'u') {
            unsigned v = 0;
            if (!hex4(i + 2, &v)) return false;
            if (high != (v >= 0xDC00 && v <= 0xDFFF)) return false;
            high = v >= 0xD800 && v <= 0xDBFF;
            i += 6;
            continue;
        }
        if (high) return false;
        if (b == '\\') {
            if (i + 1 >= s.size() || std::string_view("\"\\/bfnrt").find(s[i + 1]) == std::string_view::npos)
                return false;
            i += 2;
        } else if (b == '"') {
            *quote = i;
            return true;
        } else if (b < 0x20) {
            return false;
        } else if (b < 0x80) {
            ++i;
        } else {
            const std::size_t n = utf8::sequenceLength(s, i);
            if (n == 0) return false;
            i += n;
        }
    }
    return false;
}

// The iterator over an answer's text that passes over the middle of long texts (see kLongText).
class ReplyTextIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReplyTextIterator(std::string_view s, std::size_t pos) : m_s(s), m_pos(pos) {}
    const char& operator*() const { return m_refused ? kRefused : m_s[m_pos]; }
    ReplyTextIterator& operator++() {
        if (m_refused) {
            m_refused = false;
            m_pos = m_s.size();
            return *this;
        }
        step(m_s[m_pos++]);
        if (m_inText && m_escape == 0 && !m_high && m_run >= kLongText && m_pos < m_s.size() &&
            (static_cast<unsigned char>(m_s[m_pos]) & 0xC0) != 0x80) {
            std::size_t quote = 0;
            if (restOfTextValid(m_s, m_pos, &quote))
                m_pos = quote;
            else
                m_refused = true;
        }
        return *this;
    }
    bool operator==(const ReplyTextIterator& o) const { return m_pos == o.m_pos && m_refused == o.m_refused; }
    bool operator!=(const ReplyTextIterator& o) const { return !(*this == o); }

private:
    static constexpr char kRefused = '\x01';

    // Follows the text's lexical state far enough to know where a cut is safe: inside a text, not inside an escape,
    // not after a high surrogate, and (checked above) not inside a UTF-8 sequence.
    void step(char c) {
        if (!m_inText) {
            if (c == '"') {
                m_inText = true;
                m_run = 0;
                m_escape = 0;
                m_high = false;
            }
            return;
        }
        ++m_run;
        if (m_escape == 1) {
            m_escape = c == 'u' ? 2 : 0;
            m_code = 0;
            if (c != 'u') m_high = false;
        } else if (m_escape >= 2) {
            const int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            m_code = (m_code << 4) | (static_cast<unsigned>(d) & 15);
            if (++m_escape == 6) {
                m_escape = 0;
                m_high = m_code >= 0xD800 && m_code <= 0xDBFF;
            }
        } else if (c == '\\') {
            m_escape = 1;
        } else {
            m_high = false;
            if (c == '"') m_inText = false;
        }
    }

    std::string_view m_s;
    std::size_t m_pos;
    bool m_refused = false;
    bool m_inText = false;
    int m_escape = 0;  // 0 none, 1 after the backslash, 2 to 5 in the digits of \u
    unsigned m_code = 0;
    bool m_high = false;
    std::size_t m_run = 0;
};

// Keeps the root record's status, msg and error (a record or a list among them as an empty one, so that a later
// member of the same name still wins) and nothing else of the answer.
struct ReplyReader {
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool stopAtProducts = false;
    bool sawProducts = false;
    bool rootIsRecord = false;
    int depth = 0;
    std::string name;  // of the root's member being read
    json members = json::object();

    void member(json v) {
        if (depth == 1 && (name == "status" || name == "msg" || name == "error")) members[name] = std::move(v);
    }
    bool null() { return member(nullptr), true; }
    bool boolean(bool v) { return member(v), true; }
    bool number_integer(number_integer_t v) { return member(v), true; }
    bool number_unsigned(number_unsigned_t v) { return member(v), true; }
    bool number_float(number_float_t v, const string_t&) { return member(v), true; }
    bool string(string_t& v) { return member(std::move(v)), true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) {
        if (depth == 0) rootIsRecord = true;
        member(json::object());
        ++depth;
        return true;
    }
    bool key(string_t& k) {
        if (depth != 1) return true;
        name = k;
        sawProducts = stopAtProducts && name == "products";
        return !sawProducts;
    }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) {
        member(json::array());
        ++depth;
        return true;
    }
    bool end_array() { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

Reply scanReply(std::string_view body, bool stopAtProducts, bool* sawProducts) {
    if (sawProducts) *sawProducts = false;
    // What decoding the answer would refuse before it parses, refused the same way.
    if (body.find('\0') != std::string_view::npos) return Reply{};
    if (LoadSave::nestingDepth(body, LoadSave::kMaxNesting) > LoadSave::kMaxNesting) return Reply{};
    ReplyReader reader;
    reader.stopAtProducts = stopAtProducts;
    const bool whole = json::sax_parse(ReplyTextIterator(body, 0), ReplyTextIterator(body, body.size()), &reader);
    if (reader.sawProducts) {
        if (sawProducts) *sawProducts = true;
        return Reply{};
    }
    if (!whole || !reader.rootIsRecord) return Reply{};
    return readReply(reader.members);
}

Reply readReply(const json& answer) {
    Reply r;
    if (!answer.is_object()) return r;
    r.decoded = true;
    if (const auto it = answer.find("status"); it != answer.end()) {
        if (it->is_boolean()) {
            r.statusFalse = !it->get<bool>();
            if (r.statusFalse) r.status = 0;
        } else if (auto whole = wholeStatus(*it)) {
            r.status = *whole;
        }
    }
    r.msg = textOf(answer, "msg");
    r.error = textOf(answer, "error");
    return r;
}

Reply decodeReply(std::string_view body, std::optional<json>* answer) {
    const Reply r = scanReply(body);
    // The record itself only for a success, which stores it, or a short answer, which the log shows.
    if (answer && r.decoded && (r.success() || body.size() <= kShortAnswerBytes))
        if (auto decoded = LoadSave::decode(body); decoded && decoded->is_object()) *answer = std::move(decoded);
    return r;
}

std::vector<std::string>& messages() { return g_messages; }

bool addMessage(const std::string& message) {
    // An answer's empty msg says nothing: the failure then gets the alert's own words, as one without a msg does.
    if (message.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    std::string text = cutMessage(message);
    if (!g_messages.empty() && g_messages.back() == text) return false;
    g_messages.push_back(std::move(text));
    return true;
}

bool addNetworkMessage(const std::string& message) {
    const std::string text = cutMessage(message);
    if (std::find(g_messages.begin(), g_messages.end(), text) != g_messages.end()) return false;
    g_messages.push_back(text);
    return true;
}

bool addNetworkFailure(const platform::HttpResponse& r) {
    if (auto plain = networkFailureText(r.failure, r.error)) g_state.plainTexts[cutMessage(r.error)] = *plain;
    return addNetworkMessage(r.error);
}

std::optional<std::string> networkFailureText(platform::HttpFailure failure, const std::string& error) {
    using platform::HttpFailure;
    std::string lower = error;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto says = [&](const char* words) { return lower.find(words) != std::string::npos; };
    switch (failure) {
        case HttpFailure::ConnectionRefused: return "Could not reach the back office (connection refused).";
        case HttpFailure::CouldNotConnect: {
            const char* why = says("connection refused")       ? "connection refused"
                              : says("no route to host")       ? "no route to it"
                              : says("network is unreachable") ? "the network is unreachable"
                                                               : "no connection";
            return std::string("Could not reach the back office (") + why + ").";
        }
        case HttpFailure::UnknownHost: return "Could not reach the back office (its address is not known).";
        case HttpFailure::TimedOut: return "The back office did not answer in time.";
        case HttpFailure::Certificate:
            return "Could not reach the back office safely (the certificate could not be verified).";
        case HttpFailure::Dropped: return "The connection to the back office was lost before it answered.";
        case HttpFailure::TooLarge: return "The back office's answer was larger than the device accepts.";
        case HttpFailure::None:
        case HttpFailure::Other: break;
    }
    return std::nullopt;
}

std::string alertText(const std::string& consequence) {
    std::vector<std::string> lines;
    std::optional<std::size_t> lastNetwork;
    for (const auto& m : g_messages) {
        auto it = g_state.plainTexts.find(m);
        if (it != g_state.plainTexts.end()) {
            lastNetwork = lines.size();
            lines.push_back(it->second);
        } else {
            lines.push_back(m);
        }
    }
    if (lastNetwork && !consequence.empty()) lines[*lastNetwork] += " " + consequence;
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

bool busy() { return g_current.has_value(); }
std::size_t waiting() { return g_jobQueue.size(); }

void reset() {
    if (g_current && g_current->handle)
        if (auto* http = client()) http->cancel(*g_current->handle);
    // The jobs' completions may hold screens; they go once the fresh state is in place.
    State gone = std::exchange(g_state, State{});
}

void start() { reset(); }
void stop() { reset(); }

}  // namespace comms
