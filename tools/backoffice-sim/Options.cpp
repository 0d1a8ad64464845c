/*
 * Turns the command line into an Options value and fault texts into FaultRule values, with every
 * range checked before the simulator starts. parseOptions walks the arguments once, passes each
 * --fault value to parseFaultRule, and opens the secret files only after the walk. The first
 * problem ends the parse: the caller gets an empty optional and a reason in error. A request for
 * help also gives an empty optional, but with no reason, so help has to be looked at before error.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

namespace sim {

// The header's extern declaration gives this constant external linkage; without it, a const at
// namespace scope would be private to this file. The endpoint names and limits are plain text here
// and stand again in endpointNames and parseFaultRule, so a change to one needs the same change in
// the other.
const char* const kUsage = R"(usage: brindle-backoffice-sim --port N --cert FILE --key FILE --data DIR --record DIR
                              --api-key-file FILE --tak-file FILE [--fault RULE]...

Serves the back-office API over HTTPS on 127.0.0.1 only. --port 0 takes a free port; the port in use is printed
as "listening on https://127.0.0.1:PORT". SIGINT or SIGTERM stops it.

  --cert FILE, --key FILE  the server's certificate and private key (PEM)
  --data DIR               PLUs.json, OrderList.json, SupplierList.json, CaseList.json, NonPLU.json, SiteList.json
  --record DIR             every request is written here as NNNNNN-<endpoint>.json, without the API key and TAK,
                           numbered on from the records the folder holds already
  --api-key-file FILE      the API key every request must carry (X-API-KEY header)
  --tak-file FILE          the terminal access key every request must carry (TAK query value)
                           Each file holds the value (a trailing line break is dropped); - reads it from standard
                           input instead. The values never stand on the command line, where ps shows them.
  --fault RULE             a fault, repeatable
  --from-memory            every download's answer is made at start (the products answer for each list of
                           requested fields the first time it is asked for) and sent from memory

Fault RULE:  ENDPOINT[#COUNT]=FAULT
  ENDPOINT  products/PLUList2 stock/OrderList stock/SupplierList stock/CaseList products/nonPLU sites/sitesList
            stock/FindStock auth/enable_device stock/StockTake stock/ProductCheck stock/Delivery stock/Order
            stock/Wastage, or * for every endpoint without a fault of its own
  #COUNT    the fault applies to the next COUNT requests only; without it, until cleared
  FAULT     status0[:MSG]                       HTTP 200, {"status":0,"msg":MSG}
            status:JSON                         HTTP 200, {"status":JSON,"msg":"Odd status"} with JSON as
                                                given (true, 1.5, "1", 4294967297)
            http:CODE[:json|:json-charset|:plain][:MSG]
                                                HTTP CODE (100-599) with {"status":0,"msg":MSG} as
                                                application/json, as application/json; charset=utf-8,
                                                or MSG as text/plain; json when not given
            notjson                             HTTP 200 with a body that is not JSON
            delay:MS                            the normal answer after MS milliseconds (at most 600000)
            drop                                the connection is closed without an answer
            drip:MS                             the normal answer, one byte every MS milliseconds
            huge:BYTES                          HTTP 200, {"status":0,"msg":"xxx..."} of BYTES bytes in all,
                                                chunked (no size announced), up to 4000000000
            nested:N                            HTTP 200 application/json, N '[' and nothing else, N up to
                                                100000000
            stall:BYTES                         the normal answer, its size announced, of which only the
                                                first BYTES bytes are sent: then nothing, the connection open
            cut:BYTES                           the same, the connection closed after those bytes
            none                                clears the endpoint's fault
  Examples: stock/OrderList=http:503:json  products/PLUList2=status0:Some message  stock/CaseList=delay:2000
            sites/sitesList=drop  stock/StockTake#2=notjson

Control (loopback): POST /_sim/fault with a RULE as the body sets or clears a fault; POST /_sim/clear clears all.
)";

const std::vector<std::string>& endpointNames() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Names are compared exactly, case included. "*" is not in the list; parseFaultRule admits it
    // separately.
    static const std::vector<std::string> names{
        "products/PLUList2", "stock/OrderList", "stock/SupplierList", "stock/CaseList",  "products/nonPLU",
        "sites/sitesList",   "stock/FindStock", "auth/enable_device", "stock/StockTake", "stock/ProductCheck",
        "stock/Delivery",    "stock/Order",     "stock/Wastage"};
    return names;
}

namespace {

// The whole text must be a decimal number that fits an int: "12" gives 12, while "", "12x", " 12",
// "+12" and "4294967297" give nothing. A minus sign is accepted, so callers check the lower bound
// themselves.
std::optional<int> toInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops without an error at the first character that is no digit, so the end
    // position has to be compared too; otherwise "12x" would pass as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits off the text before the first ':'; rest gets what follows it, or nothing when there is no ':'.
std::string head(const std::string& s, std::optional<std::string>& rest) {
    auto colon = s.find(':');
    if (colon == std::string::npos) {
        rest.reset();
        return s;
    }
    // An empty remainder differs from none: "status0:" leaves rest holding "", "status0" leaves it
    // unset. s is read again after this assignment, so rest must not be the optional that s refers
    // to.
    rest = s.substr(colon + 1);
    return s.substr(0, colon);
}

// The secret held in a file (or "-": standard input), without a trailing line break.
std::optional<std::string> readSecret(const std::string& option, const std::string& file, std::string& error) {
    std::string text;
    if (file == "-") {
        // getline takes the first line only and drops its line feed; whatever follows is ignored.
        // The carriage return of a CRLF file stays and is removed below.
        std::getline(std::cin, text);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = option + ": cannot read " + file;
            return std::nullopt;
        }
        std::getline(in, text);
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // An empty value is refused here, which lets parseOptions take an empty apiKey or tak to mean
    // that no file was named.
    if (text.empty()) {
        error = option + ": " + (file == "-" ? std::string("standard input") : file) + " holds no value";
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<FaultRule> parseFaultRule(const std::string& text, std::string& error) {
    // Splitting at the first '=' leaves later ones to the fault, so "stock/Order=status0:a=b"
    // keeps "a=b" as its message.
    auto eq = text.find('=');
    if (eq == std::string::npos) {
        error = "a fault needs ENDPOINT=FAULT";
        return std::nullopt;
    }
    FaultRule rule;
    std::string target = text.substr(0, eq);
    std::string what = text.substr(eq + 1);
    std::optional<int> count;
    // Only the part before '=' is searched, so a '#' in a message is not taken for a count.
    // "stock/StockTake#2=notjson" gives count 2 and target "stock/StockTake"; a '#' with nothing
    // after it is an error.
    if (auto hash = target.find('#'); hash != std::string::npos) {
        count = toInt(target.substr(hash + 1));
        if (!count || *count < 1) {
            error = "the count after # must be a whole number of 1 or more";
            return std::nullopt;
        }
        target = target.substr(0, hash);
    }
    const auto& names = endpointNames();
    if (target != "*" && std::find(names.begin(), names.end(), target) == names.end()) {
        error = "unknown endpoint in fault: " + target;
        return std::nullopt;
    }
    rule.endpoint = target;

    std::optional<std::string> rest;
    std::string kind = head(what, rest);
    Fault f;
    // Set before the kind is known, so that every fault carries them. The text leaves out endpoint
    // and count: for "stock/StockTake#2=notjson" it is "notjson".
    f.remaining = count;
    f.text = what;
    if (kind == "none" && !rest) {
        // A rule without a fault means clear. A count given with it has been checked but is not
        // passed on.
        return rule;
    } else if (kind == "status0") {
        f.kind = FaultKind::Status0;
        // "status0" alone gets this default message, while "status0:" asks for an empty one.
        f.msg = rest.value_or("Refused by the back office");
    } else if (kind == "http") {
        f.kind = FaultKind::Http;
        std::optional<std::string> after;
        // For "http:503:json:Busy: later", rest is "503:json:Busy: later"; this call yields 503
        // and leaves "json:Busy: later" in after. The next split yields "json" and the message
        // "Busy: later", whose own colon survives. With no code at all, the empty string fails in
        // toInt and ends in the same error.
        auto code = toInt(rest ? head(*rest, after) : std::string());
        if (!code || *code < 100 || *code > 599) {
            error = "http: needs a status from 100 to 599";
            return std::nullopt;
        }
        f.httpStatus = *code;
        f.msg = "Service unavailable";
        if (after) {
            std::optional<std::string> msg;
            // Once a second colon follows the code, a body kind must come next: "http:503:Busy" is
            // refused, not read as a message.
            std::string bodyKind = head(*after, msg);
            if (bodyKind == "json") {
                f.body = ErrorBody::Json;
            } else if (bodyKind == "json-charset") {
                f.body = ErrorBody::JsonCharset;
            } else if (bodyKind == "plain") {
                f.body = ErrorBody::Plain;
            } else {
                error = "http:CODE: the body is json, json-charset or plain";
                return std::nullopt;
            }
            if (msg) f.msg = *msg;
        }
    } else if (kind == "notjson" && !rest) {
        f.kind = FaultKind::NotJson;
    } else if (kind == "delay") {
        f.kind = FaultKind::Delay;
        auto ms = rest ? toInt(*rest) : std::nullopt;
        if (!ms || *ms < 0 || *ms > 600000) {
            error = "delay: needs milliseconds from 0 to 600000";
            return std::nullopt;
        }
        f.delayMs = *ms;
    } else if (kind == "drop" && !rest) {
        f.kind = FaultKind::Drop;
    } else if (kind == "status" && rest) {
        f.kind = FaultKind::Status;
        // The text is only checked and then kept as typed, so forms such as 1.5 or 4294967297 are
        // not changed by a parse and rewrite. Colons inside an object are kept, since only the
        // first one was split off.
        if (!nlohmann::json::accept(*rest)) {
            error = "status: needs one JSON value";
            return std::nullopt;
        }
        f.statusJson = *rest;
    } else if (kind == "drip") {
        f.kind = FaultKind::Drip;
        auto ms = rest ? toInt(*rest) : std::nullopt;
        // Unlike delay, zero is refused here.
        if (!ms || *ms < 1 || *ms > 60000) {
            error = "drip: needs milliseconds from 1 to 60000";
            return std::nullopt;
        }
        f.delayMs = *ms;
    } else if (kind == "huge" || kind == "nested" || kind == "stall" || kind == "cut") {
        // Cut is the fallback of this chain, so a kind added to the condition above needs an arm
        // of its own or it becomes Cut.
        f.kind = kind == "huge"     ? FaultKind::Huge
                 : kind == "nested" ? FaultKind::Nested
                 : kind == "stall"  ? FaultKind::Stall
                                    : FaultKind::Cut;
        // The upper limit does not fit a 32-bit int, hence long long and a from_chars call of its
        // own instead of toInt.
        const long long most = kind == "nested" ? 100000000LL : 4000000000LL;
        long long n = 0;
        bool ok = rest && !rest->empty();
        if (ok) {
            auto [p, ec] = std::from_chars(rest->data(), rest->data() + rest->size(), n);
            ok = ec == std::errc() && p == rest->data() + rest->size() && n >= 1 && n <= most;
        }
        if (!ok) {
            error = kind + ": needs a count from 1 to " + std::to_string(most);
            return std::nullopt;
        }
        f.bytes = n;
    } else {
        // Known words in the wrong form also end here, such as "drop:5", "none:x" or "status"
        // without a value.
        error = "unknown fault: " + what;
        return std::nullopt;
    }
    // Assigned last, so a rule with a fault has passed every check.
    rule.fault = f;
    return rule;
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help) {
    Options o;
    help = false;
    std::string apiKeyFile, takFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            help = true;
            return std::nullopt;
        }
        // Options that take no value must be handled before the check below, which demands a
        // following argument.
        if (a == "--from-memory") {
            o.fromMemory = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return std::nullopt;
        }
        // Advancing i here keeps the loop from reading the value as an option.
        std::string v = argv[++i];
        if (a == "--port") {
            auto p = toInt(v);
            if (!p || *p < 0 || *p > 65535) {
                error = "--port needs a number from 0 to 65535";
                return std::nullopt;
            }
            o.port = *p;
        } else if (a == "--cert") {
            o.cert = v;
        } else if (a == "--key") {
            o.key = v;
        } else if (a == "--data") {
            o.data = v;
        } else if (a == "--record") {
            o.record = v;
        } else if (a == "--api-key-file") {
            apiKeyFile = v;
        } else if (a == "--tak-file") {
            takFile = v;
        } else if (a == "--fault") {
            auto rule = parseFaultRule(v, error);
            if (!rule) return std::nullopt;
            // Faults add up in the order given, whereas any other repeated option replaces its
            // earlier value.
            o.faults.push_back(*rule);
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    // Standard input can supply one secret only. This is checked before either is read, so no
    // input is consumed in vain.
    if (apiKeyFile == "-" && takFile == "-") {
        error = "--api-key-file - and --tak-file -: standard input is already read for another value";
        return std::nullopt;
    }
    if (!apiKeyFile.empty()) {
        auto secret = readSecret("--api-key-file", apiKeyFile, error);
        if (!secret) return std::nullopt;
        o.apiKey = std::move(*secret);
    }
    if (!takFile.empty()) {
        auto secret = readSecret("--tak-file", takFile, error);
        if (!secret) return std::nullopt;
        o.tak = std::move(*secret);
    }
    // Port 0 is a valid request for a free port, so only the default of -1 counts as not given.
    if (o.port < 0 || o.cert.empty() || o.key.empty() || o.data.empty() || o.record.empty() || o.apiKey.empty() ||
        o.tak.empty()) {
        error = "--port, --cert, --key, --data, --record, --api-key-file and --tak-file are all needed";
        return std::nullopt;
    }
    return o;
}

}  // namespace sim
