#include "BackOffice.h"

#include <strings.h>
#include <sys/socket.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

namespace sim {

namespace fs = std::filesystem;

// Picks the branch in answerFor. Download rows alone name a document, so loadData skips the other
// kinds.
enum class EndpointKind { Download, FindStock, Auth, Upload };

// One row of the endpoint table. The name has no leading slash and serves three purposes: the path
// to match, the key for faults, and the base of the record's file name.
struct BackOffice::Endpoint {
    std::string name;
    std::string method;
    EndpointKind kind;
    std::string file;
    // Compared with "products" in answerFor to decide whether requestedFields filters the records.
    std::string listKey;
};

namespace {

// Products and stock look-ups name a product by its record number, which the documents hold as a number or a text.
std::string pluKey(const BackOffice::Json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// buffers. Its time does not depend on where the contents differ.
bool sameSecret(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Keeps repeated query parameters and headers. A first value "a" is stored as a plain text; a
// second value "b" turns the entry into ["a","b"], so a reader of the records must expect both
// shapes.
void addMulti(BackOffice::Json& obj, const std::string& key, const std::string& value) {
    if (!obj.contains(key)) {
        obj[key] = value;
    } else {
        if (!obj[key].is_array()) obj[key] = BackOffice::Json::array({obj[key]});
        obj[key].push_back(value);
    }
}

// Keeps console lines of parallel requests from mixing. It is separate from m_mutex, and neither
// is held here while the other is taken, which rules out a deadlock between the two.
std::mutex g_consoleMutex;

// Deeper than this, a document or a body is refused: writing it out again (answers, records) recurses once per level,
// and 100,000 levels end the process. The app itself reads no deeper either.
constexpr int kMaxNesting = 64;

// Whether the JSON text opens more than limit arrays or objects inside each other (brackets in strings left aside).
bool nestedDeeperThan(std::string_view text, int limit) {
    // A plain scan with a counter, so the check itself does not recurse. With limit 2, "[[1],[2]]"
    // passes because depth peaks at 2, while "[[[" is refused at its third bracket. Brackets need
    // not match here: text with a stray or wrong closer fails in the parser afterwards.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose its brackets to the count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A request body as JSON; discarded (as for any text that is not JSON) when it is nested too deep.
BackOffice::Json parseBody(const std::string& text) {
    if (nestedDeeperThan(text, kMaxNesting)) return BackOffice::Json(BackOffice::Json::value_t::discarded);
    // The last argument turns parse exceptions off. Callers must test is_discarded before they use
    // the result.
    return BackOffice::Json::parse(text, nullptr, false);
}

}  // namespace

static const std::vector<BackOffice::Endpoint>& endpoints() {
    using K = EndpointKind;
    // Built once on first use and constant from then on, so findEndpoint can hand out pointers
    // into it that stay valid.
    static const std::vector<BackOffice::Endpoint> list{
        {"products/PLUList2", "GET", K::Download, "PLUs.json", "products"},
        {"stock/OrderList", "GET", K::Download, "OrderList.json", "postedOrders"},
        {"stock/SupplierList", "GET", K::Download, "SupplierList.json", "supplierList"},
        {"stock/CaseList", "GET", K::Download, "CaseList.json", "caseList"},
        {"products/nonPLU", "GET", K::Download, "NonPLU.json", "nonPLU"},
        {"sites/sitesList", "GET", K::Download, "SiteList.json", "sites"},
        {"stock/FindStock", "POST", K::FindStock, "", ""},
        {"auth/enable_device", "POST", K::Auth, "", ""},
        {"stock/StockTake", "POST", K::Upload, "", ""},
        {"stock/ProductCheck", "POST", K::Upload, "", ""},
        {"stock/Delivery", "POST", K::Upload, "", ""},
        {"stock/Order", "POST", K::Upload, "", ""},
        {"stock/Wastage", "POST", K::Upload, "", ""},
    };
    return list;
}

// Rules are applied in order: a later rule for the same endpoint replaces an earlier one, and a
// rule without a fault removes it.
BackOffice::BackOffice(Options options) : m_options(std::move(options)) {
    for (const auto& rule : m_options.faults) setFault(rule);
}

// Returns false with a message in error at the first problem. Documents read before that stay in
// m_documents, so a failed load leaves a partial set that answerFor and findStock cannot work
// with, as they look documents up with at().
bool BackOffice::loadData(std::string& error) {
    for (const auto& ep : endpoints()) {
        if (ep.kind != EndpointKind::Download) continue;
        fs::path p = m_options.data / ep.file;
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            error = "cannot read " + p.string();
            return false;
        }
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (nestedDeeperThan(text, kMaxNesting)) {
            error = p.string() + " is nested more than " + std::to_string(kMaxNesting) + " levels deep";
            return false;
        }
        Json doc = Json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            error = p.string() + " is not a JSON object";
            return false;
        }
        m_documents[ep.file] = std::move(doc);
    }
    if (m_options.fromMemory) {
        // Runs after all documents are loaded, since preparedAnswer reads them. The empty request
        // fills the entries without requestedFields; other field lists are prepared when first
        // asked for.
        for (const auto& ep : endpoints()) {
            if (ep.kind != EndpointKind::Download) continue;
            httplib::Request none;
            preparedAnswer(ep, none);
        }
    }
    std::error_code ec;
    fs::create_directories(m_options.record, ec);
    // The folder's presence decides, not ec, because create_directories also returns false when
    // the folder already exists.
    if (!fs::is_directory(m_options.record)) {
        error = "cannot create the record folder " + m_options.record.string();
        return false;
    }
    // A folder that holds an earlier run's records (make run, again and again) is added to, never written over.
    for (fs::directory_iterator it(m_options.record, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto dash = name.find('-');
        if (dash == 0 || dash == std::string::npos || it->path().extension() != ".json") continue;
        unsigned long n = 0;
        const auto [stop, problem] = std::from_chars(name.data(), name.data() + dash, n);
        // The whole part before the dash must be a number: "000007-stock_Order.json" gives 7, so
        // the next record is 8, while "12a-x.json" stops at the "a" and is ignored.
        if (problem == std::errc() && stop == name.data() + dash) m_recordCount = std::max(m_recordCount, n);
    }
    return true;
}

// The endpoint "*" is stored like any other name; takeFault falls back to it.
void BackOffice::setFault(const FaultRule& rule) {
    std::lock_guard lock(m_mutex);
    if (rule.fault)
        m_faults[rule.endpoint] = *rule.fault;
    else
        m_faults.erase(rule.endpoint);
}

void BackOffice::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void BackOffice::stop() {
    std::lock_guard lock(m_mutex);
    // Set under the lock so that a thread in waitMs cannot miss it between testing the flag and
    // going to sleep. Every sleeper is woken, as several answers may be waiting at once.
    m_stopping = true;
    m_wake.notify_all();
}

// Sleeps up to ms, or returns early once stop has been called, so callers that loop must test
// stopping themselves. The lock is released during the sleep; calling this with m_mutex already
// held would deadlock.
void BackOffice::waitMs(int ms) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

bool BackOffice::stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

std::shared_ptr<const std::string> BackOffice::preparedAnswer(const Endpoint& ep, const httplib::Request& req) {
    // The field list is part of the key exactly as sent, so "a,b" and "b,a" are kept as two texts.
    const std::string key =
        ep.file + "?" + (req.has_param("requestedFields") ? req.get_param_value("requestedFields") : std::string());
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_prepared.find(key); it != m_prepared.end()) return it->second;
    }
    // Built without the lock, so a large document does not hold up other requests. Two threads may
    // build the same text at once; emplace keeps the first, and both return that one.
    auto text = std::make_shared<const std::string>(answerFor(ep, req).body.dump());
    std::lock_guard lock(m_mutex);
    return m_prepared.emplace(key, std::move(text)).first->second;
}

const BackOffice::Endpoint* BackOffice::findEndpoint(const std::string& path) const {
    for (const auto& ep : endpoints())
        if (path == "/" + ep.name) return &ep;
    return nullptr;
}

// A fault for the endpoint itself goes before "*". The result is a copy, because the stored entry
// may be erased here.
std::optional<Fault> BackOffice::takeFault(const std::string& endpoint) {
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find(endpoint);
    if (it == m_faults.end()) it = m_faults.find("*");
    if (it == m_faults.end()) return std::nullopt;
    Fault f = it->second;
    // A fault without a count stays until it is removed. With remaining 2, the first request
    // leaves 1, and the second brings it to 0 and erases the entry.
    if (it->second.remaining && --*it->second.remaining <= 0) m_faults.erase(it);
    return f;
}

std::optional<std::string> BackOffice::credentialProblem(const httplib::Request& req) const {
    // The key is checked before TAK, so a request with both wrong is told about the key. The
    // returned text goes into both the answer and the record.
    if (!req.has_header("X-API-KEY") || !sameSecret(req.get_header_value("X-API-KEY"), m_options.apiKey))
        return std::string("Invalid API key");
    if (!req.has_param("TAK") || !sameSecret(req.get_param_value("TAK"), m_options.tak))
        return std::string("Terminal access key not recognised");
    return std::nullopt;
}

BackOffice::Answer BackOffice::answerFor(const Endpoint& ep, const httplib::Request& req) {
    Answer a;
    switch (ep.kind) {
        case EndpointKind::Download: {
            // A copy, so the filtering below leaves the loaded document whole for later requests.
            a.body = m_documents.at(ep.file);
            // The app asks for the product fields it reads; the rest of each record stays behind, as it would.
            if (ep.listKey == "products" && req.has_param("requestedFields") && a.body.contains("products") &&
                a.body["products"].is_array()) {
                std::set<std::string> wanted;
                std::string fields = req.get_param_value("requestedFields");
                // Empty pieces are skipped: "plu,,name" yields plu and name. A parameter that is
                // present but empty yields no names, and every product object is then reduced to
                // {}.
                for (size_t start = 0; start <= fields.size();) {
                    size_t comma = fields.find(',', start);
                    if (comma == std::string::npos) comma = fields.size();
                    if (comma > start) wanted.insert(fields.substr(start, comma - start));
                    start = comma + 1;
                }
                for (auto& product : a.body["products"]) {
                    if (!product.is_object()) continue;
                    Json kept = Json::object();
                    for (auto it = product.begin(); it != product.end(); ++it)
                        if (wanted.count(it.key())) kept[it.key()] = it.value();
                    product = std::move(kept);
                }
            }
            return a;
        }
        case EndpointKind::FindStock: return findStock(req);
        case EndpointKind::Auth: return enableDevice(req);
        case EndpointKind::Upload: {
            // Just the shape of the job is checked, and nothing is stored here; its text is kept
            // by record.
            Json job = parseBody(req.body);
            if (job.is_discarded() || !job.is_object())
                a.body = Json{{"status", 0}, {"msg", "The job is not a JSON object"}};
            else
                a.body = Json{{"status", 1}, {"msg", "Job received"}};
            return a;
        }
    }
    return a;
}

BackOffice::Answer BackOffice::findStock(const httplib::Request& req) const {
    Answer a;
    Json body = parseBody(req.body);
    if (body.is_discarded() || !body.is_object() || !body.contains("plu")) {
        a.body = Json{{"status", 0}, {"msg", "No product given"}};
        return a;
    }
    const Json& products = m_documents.at("PLUs.json");
    // Both sides go through pluKey, so the number 1001 in the body matches the text "1001" in the
    // document.
    std::string wanted = pluKey(body["plu"]);
    std::optional<size_t> position;
    if (products.contains("products") && products["products"].is_array()) {
        const auto& list = products["products"];
        // The loop does not stop at a match, so when a plu occurs twice the last position counts.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].is_object() && list[i].contains("plu") && pluKey(list[i]["plu"]) == wanted) position = i;
    }
    if (!position) {
        a.body = Json{{"status", 0}, {"msg", "Product not found"}};
        return a;
    }
    // The stock held at each site is made up, but the same for the same product every time.
    Json stockList = Json::array();
    const Json& sites = m_documents.at("SiteList.json");
    if (sites.contains("sites") && sites["sites"].is_array()) {
        size_t i = 0;
        for (const auto& site : sites["sites"]) {
            Json name = site.is_object() && site.contains("site_name") ? site["site_name"] : Json("");
            // Derived from the positions of product and site: product 10 at site 1 gives (70 + 5 +
            // 3) % 40 = 38. The result lies between 0 and 39, and reordering either document
            // changes it.
            stockList.push_back(
                Json{{"siteName", name}, {"stock", static_cast<int>((*position * 7 + i * 5 + 3) % 40)}});
            ++i;
        }
    }
    a.body = Json{{"status", 1}, {"stockList", stockList}};
    return a;
}

BackOffice::Answer BackOffice::enableDevice(const httplib::Request& req) {
    Answer a;
    std::string device = req.get_header_value("ZEL-DEVICE-ID");
    Json body = parseBody(req.body);
    if (device.empty()) {
        a.body = Json{{"status", 0}, {"msg", "No device id given"}};
    } else if (body.is_discarded() || !body.is_object() || !body.contains("DeviceName") ||
               !body["DeviceName"].is_string()) {
        a.body = Json{{"status", 0}, {"msg", "No device name given"}};
    } else {
        std::lock_guard lock(m_mutex);
        // The insert both tests and adds under one lock, so of two simultaneous requests from the
        // same device exactly one gets status 1.
        bool added = m_devices.insert(device).second;
        a.body = added ? Json{{"status", 1}, {"msg", "Device added"}}
                       : Json{{"status", 2}, {"msg", "Device already enabled"}};
    }
    return a;
}

std::string BackOffice::withhold(std::string text) const {
    for (const std::string* secret : {&m_options.apiKey, &m_options.tak}) {
        // An empty text is found at every position, so without this test the loop below would
        // insert markers without end.
        if (secret->empty()) continue;
        // The step of 10 is the length of "[withheld]". Searching on from behind the marker keeps
        // the loop from matching inside its own replacement.
        for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 10))
            text.replace(at, secret->size(), "[withheld]");
    }
    return text;
}

void BackOffice::record(const std::string& endpoint, const httplib::Request& req, const std::string& credentials,
                        const Answer& answer, const std::optional<Fault>& fault) {
    // TAK and the X-API-KEY header are left out altogether, and the remaining text from the
    // request passes through withhold in case a secret was sent in another place.
    Json rec;
    rec["endpoint"] = endpoint;
    rec["method"] = req.method;
    rec["path"] = withhold(req.path);
    Json query = Json::object();
    for (const auto& [k, v] : req.params)
        if (k != "TAK") addMulti(query, withhold(k), withhold(v));
    rec["query"] = query;
    Json headers = Json::object();
    for (const auto& [k, v] : req.headers) {
        // httplib adds the connection's addresses as pseudo headers; they were not sent.
        if (strcasecmp(k.c_str(), "X-API-KEY") == 0 || k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
            k == "LOCAL_PORT")
            continue;
        addMulti(headers, withhold(k), withhold(v));
    }
    rec["headers"] = headers;
    rec["body"] = withhold(req.body);
    rec["credentials"] = credentials;
    rec["fault"] = fault ? Json(fault->text) : Json(nullptr);
    Json ans{{"http", answer.http}};
    if (answer.drop) ans["dropped"] = true;
    // Raw answers have no parsed body, so their records carry the HTTP status alone.
    if (!answer.raw && answer.body.is_object() && answer.body.contains("status")) ans["status"] = answer.body["status"];
    rec["answer"] = ans;

    unsigned long n;
    {
        std::lock_guard lock(m_mutex);
        // The number is taken under the lock, which gives parallel requests different file names;
        // the slow writing happens outside it.
        n = ++m_recordCount;
    }
    std::string name = endpoint;
    // A slash would be read as a folder: record 7 of stock/Order becomes
    // "000007-stock_Order.json".
    std::replace(name.begin(), name.end(), '/', '_');
    char number[32];
    std::snprintf(number, sizeof number, "%06lu-", n);
    fs::path final = m_options.record / (number + name + ".json");
    fs::path temp = final;
    // Written under a second name and then renamed, so a reader looking for .json files never
    // meets a half-written one. loadData passes over a leftover .tmp, because its extension is not
    // .json.
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << rec.dump(2) << '\n';
        if (!out.flush()) {
            std::lock_guard lock(g_consoleMutex);
            std::cerr << "brindle-backoffice-sim: cannot write " << temp.string() << '\n';
            return;
        }
    }
    std::error_code ec;
    fs::rename(temp, final, ec);
}

void BackOffice::handleControl(const httplib::Request& req, httplib::Response& res) {
    Json answer;
    int http = 200;
    // The address is compared as text, and before anything else, so no other sender can change the
    // faults.
    if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
        http = 403;
        answer = Json{{"status", 0}, {"msg", "The control endpoint answers loopback only"}};
    } else if (req.method == "POST" && req.path == "/_sim/clear") {
        clearFaults();
        answer = Json{{"status", 1}};
    } else if (req.method == "POST" && req.path == "/_sim/fault") {
        // Trailing line ends and spaces are cut, since a body sent from a file or shell often ends
        // in a newline that is not part of the rule.
        std::string text = req.body;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        std::string error;
        if (auto rule = parseFaultRule(text, error)) {
            setFault(*rule);
            answer = Json{{"status", 1}};
        } else {
            http = 400;
            answer = Json{{"status", 0}, {"msg", error}};
        }
    } else {
        http = 404;
        answer = Json{{"status", 0}, {"msg", "Unknown control request"}};
    }
    res.status = http;
    res.set_content(answer.dump(), "application/json");
    std::lock_guard lock(g_consoleMutex);
    std::cout << req.method << ' ' << req.path << " -> " << http << std::endl;
}

void BackOffice::handle(const httplib::Request& req, httplib::Response& res) {
    // Control requests branch off before the credential check, so they need no key, use up no
    // fault and leave no record.
    if (req.path.rfind("/_sim/", 0) == 0) {
        handleControl(req, res);
        return;
    }
    const Endpoint* ep = findEndpoint(req.path);
    Answer a;
    std::optional<Fault> fault;
    std::shared_ptr<const std::string> prepared;
    std::string credentials = "not checked";
    if (!ep) {
        a.http = 404;
        a.body = Json{{"status", 0}, {"msg", "Unknown endpoint"}};
    } else if (req.method != ep->method) {
        a.http = 405;
        a.body = Json{{"status", 0}, {"msg", "Method not allowed"}};
    } else if (auto problem = credentialProblem(req)) {
        // The refusal is carried by status 0 in the body; a.http is left at its default, unlike in
        // the two cases above.
        credentials = *problem;
        a.body = Json{{"status", 0}, {"msg", *problem}};
    } else {
        credentials = "ok";
        // Taken after the credential check, so refused requests do not use up a counted fault.
        fault = takeFault(ep->name);
        // The prepared text is sent unchanged, so it suits a plain answer or a delayed one. The
        // other faults need an Answer they can alter.
        const bool fromMemory =
            m_options.fromMemory && ep->kind == EndpointKind::Download && (!fault || fault->kind == FaultKind::Delay);
        if (fromMemory) {
            if (fault) waitMs(fault->delayMs);
            prepared = preparedAnswer(*ep, req);
            // This body is not sent. It supplies the status for the record and the console line,
            // while the client gets the prepared text.
            a.body = Json{{"status", m_documents.at(ep->file).value("status", Json())}};
        } else if (!fault) {
            a = answerFor(*ep, req);
        } else {
            switch (fault->kind) {
                case FaultKind::Status0: a.body = Json{{"status", 0}, {"msg", fault->msg}}; break;
                case FaultKind::Http:
                    a.http = fault->httpStatus;
                    if (fault->body == ErrorBody::Plain) {
                        a.raw = fault->msg;
                        a.contentType = "text/plain";
                    } else {
                        a.body = Json{{"status", 0}, {"msg", fault->msg}};
                        if (fault->body == ErrorBody::JsonCharset) a.contentType = "application/json; charset=utf-8";
                    }
                    break;
                case FaultKind::NotJson:
                    a.raw = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
                    a.contentType = "text/html";
                    break;
                case FaultKind::Delay:
                    waitMs(fault->delayMs);
                    a = answerFor(*ep, req);
                    break;
                case FaultKind::Drop: a.drop = true; break;
                // statusJson is inserted as JSON text, not quoted, so it can give the status any
                // type: "1" in quotes yields a text, 1 a number.
                case FaultKind::Status: a.raw = "{\"status\":" + fault->statusJson + ",\"msg\":\"Odd status\"}"; break;
                case FaultKind::Drip:
                    a = answerFor(*ep, req);
                    a.dripMs = fault->delayMs;
                    break;
                case FaultKind::Huge: a.hugeBytes = fault->bytes; break;
                case FaultKind::Stall:
                case FaultKind::Cut:
                    a = answerFor(*ep, req);
                    a.stallAt = fault->bytes;
                    a.closeAtStall = fault->kind == FaultKind::Cut;
                    break;
                // Opening brackets that are never closed: 3 bytes give "[[[".
                case FaultKind::Nested: a.raw = std::string(static_cast<std::size_t>(fault->bytes), '['); break;
            }
        }
    }
    // Recorded before sending, so dropped, stalled and cut answers leave a record too. A Delay has
    // already been waited out by now, whereas drips and stalls are still to come.
    record(ep ? ep->name : "unknown", req, credentials, a, fault);
    {
        std::lock_guard lock(g_consoleMutex);
        std::cout << req.method << ' ' << withhold(req.path) << " -> "
                  << (a.drop ? std::string("dropped") : std::to_string(a.http));
        if (!a.raw && a.body.is_object() && a.body.contains("status")) std::cout << " status " << a.body["status"];
        if (fault) std::cout << " (fault " << fault->text << ')';
        std::cout << std::endl;
    }
    if (a.drop) {
        // Closing the socket under httplib would be a double close; shutting it down ends the exchange before a
        // single byte of the answer, and the answer httplib then tries to write goes nowhere.
        if (req.ssl) {
            int fd = SSL_get_fd(req.ssl);
            if (fd >= 0) {
                // Linger switched on with a time of zero makes the later close discard unsent data
                // and reset the connection.
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                shutdown(fd, SHUT_RDWR);
            }
        }
        res.status = 500;
        res.set_header("Connection", "close");
        return;
    }
    res.status = a.http;
    if (a.hugeBytes > 0) {
        // Made up chunk by chunk: the simulator never holds the whole answer.
        const std::string head = "{\"status\":0,\"msg\":\"", tail = "\"}";
        // The total is never smaller than the JSON frame of 19 + 2 bytes, so asking for 10 gives
        // 21 bytes and still a complete object.
        const long long total = std::max<long long>(a.hugeBytes, static_cast<long long>(head.size() + tail.size()));
        // The providers here run after handle has returned, so they hold copies of what they need.
        // They also hold this, so the object must outlive the answers being sent.
        res.set_chunked_content_provider(
            a.contentType, [this, head, tail, total](size_t offset, httplib::DataSink& sink) {
                if (stopping()) return false;
                const long long from = static_cast<long long>(offset);
                // A total of 100,000 goes out as 65,536 and then 34,464 bytes. Each byte is chosen
                // by its position in the whole answer, because the tail may be split across two
                // chunks.
                const long long to = std::min<long long>(from + 65536, total);
                std::string chunk;
                chunk.reserve(static_cast<std::size_t>(to - from));
                for (long long p = from; p < to; ++p) {
                    if (p < static_cast<long long>(head.size()))
                        chunk += head[static_cast<std::size_t>(p)];
                    else if (p >= total - static_cast<long long>(tail.size()))
                        chunk += tail[static_cast<std::size_t>(p - (total - static_cast<long long>(tail.size())))];
                    else
                        chunk += 'x';
                }
                if (!sink.write(chunk.data(), chunk.size())) return false;
                // A chunked answer announces no length, so done is what tells the client that it
                // is complete.
                if (to == total) sink.done();
                return true;
            });
        return;
    }
    if (prepared) {
        // Sent from the kept text itself, never copied.
        res.set_content_provider(
            prepared->size(), a.contentType, [prepared](size_t offset, size_t length, httplib::DataSink& sink) {
                // The captured shared_ptr keeps the text alive until the last byte is sent.
                return sink.write(prepared->data() + offset, std::min(length, prepared->size() - offset));
            });
        return;
    }
    std::string content = a.raw ? *a.raw : a.body.dump();
    if (a.stallAt >= 0) {
        // The rest never comes: the connection stays open, silent, until the client gives up or the simulator stops.
        const std::size_t size = content.size(), sent = std::min<std::size_t>(content.size(), a.stallAt);
        res.set_content_provider(size, a.contentType,
                                 [this, content = std::move(content), sent, close = a.closeAtStall](
                                     size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset < sent)
                                         return sink.write(content.data() + offset, std::min(length, sent - offset));
                                     while (!close && !stopping() && sink.is_writable()) waitMs(50);
                                     return false;
                                 });
        return;
    }
    if (a.dripMs > 0) {
        const int ms = a.dripMs;
        const std::size_t size = content.size();
        res.set_content_provider(
            size, a.contentType,
            [this, content = std::move(content), ms](size_t offset, size_t, httplib::DataSink& sink) {
                // One byte per call, whatever length is asked for: 200 bytes at 50 ms take about
                // 10 seconds. A stop ends the answer early.
                if (stopping() || !sink.write(content.data() + offset, 1)) return false;
                waitMs(ms);
                return true;
            });
        return;
    }
    res.set_content(content, a.contentType);
}

}  // namespace sim
