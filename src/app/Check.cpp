/*
 * Tests the path from this device to its back office one link at a time and prints a line for each
 * link, so that the first broken one can be read off the output. The settings and the key are
 * looked up independently of each other. The host name, the TCP connection and TLS then build on
 * one another, and a step whose basis failed is printed as not tried. The final request needs all
 * of these. It runs on a private event loop that its own completion callback stops, and its reply
 * is judged by transport, HTTP status, JSON and finally the status inside the JSON.
 */
#include "app/Check.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Clock.h"
#include "platform/os/ConnectionProbe.h"
#include "platform/os/Credentials.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/EventLoop.h"
#include "platform/os/HttpClient.h"
#include "platform/os/Secret.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: brindle check [--build-settings FILE] [--config DIR]\n"
    "  checks, step by step, that this device reaches its back office: the build settings, the terminal access key,\n"
    "  the host's name, a TCP connection, TLS verified with the configured CA, and one authenticated download of\n"
    "  the sites list that stores nothing (the documents folder is never touched). Each step prints ok or why it\n"
    "  failed; the exit status is 0 only when every step passed\n"
    "  --build-settings FILE  the build settings (default: as the app finds them)\n"
    "  --config DIR           the config folder with the credential store (default: $XDG_CONFIG_HOME/brindle)\n";

// The sites list is asked of the head office and is the smallest reference list; the answer is read and let go.
constexpr const char* kRequestPath = "sites/sitesList";
// Handed separately to the TCP connection, the TLS check and the request, so it does not limit the
// run as a whole.
constexpr int kTimeoutMs = 15000;
// An odd status is shown as the answer put it, cut to this many characters.
constexpr std::size_t kStatusShown = 40;

// On success the detail is optional and goes in brackets; on failure it is the reason and is
// printed as given. Printing does not change the result, so the caller must also clear allPassed
// or return 1.
void step(const std::string& name, bool ok, const std::string& detail) {
    if (ok)
        std::printf("%s: ok%s\n", name.c_str(), detail.empty() ? "" : (" (" + detail + ")").c_str());
    else
        std::printf("%s: FAILED: %s\n", name.c_str(), detail.c_str());
    // The next step may wait on the network for seconds; flushing shows this result first even
    // when stdout is a pipe.
    std::fflush(stdout);
}

// Says only that a step was skipped. The failure that caused the skip is reported through step()
// and counted there.
void notTried(const std::string& name, const std::string& because) {
    std::printf("%s: not tried (%s)\n", name.c_str(), because.c_str());
}

// The proxy that libcurl takes from the environment for an https address to host, as "PROXY named by VARIABLE"
// with any user and password left out; empty when none is set or no_proxy names the host.
std::string proxyFor(const std::string& host) {
    // The first of the two variables that is set and not empty decides alone; the break after the
    // list keeps the other from being read.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* list = std::getenv(name);
        if (!list || !*list) continue;
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view entry = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
            while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
            // A leading dot makes no difference: ".example.com" and "example.com" match the same
            // hosts.
            if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
            if (entry == "*") return {};
            if (entry.empty()) continue;
            // An entry matches the host itself or a parent domain on a label boundary. With
            // "example.com", "shop.example.com" matches because a dot precedes the suffix, while
            // "myexample.com" has a "y" there and does not. The size test must come first, or the
            // index would wrap below zero.
            if (host == entry ||
                (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.'))
                return {};
        }
        break;
    }
    // In order of preference: the variables for https come before the general ones, and the first
    // that is not empty wins.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string proxy = value;
        const auto scheme = proxy.find("://");
        const auto start = scheme == std::string::npos ? 0 : scheme + 3;
        const auto at = proxy.find('@', start);
        if (at != std::string::npos && at < proxy.find('/', start)) proxy.erase(start, at + 1 - start);
        return proxy + " named by " + name;
    }
    return {};
}

}  // namespace

// Returns 0 when the steps passed or help was asked for, 1 when a step failed, and 2 when the
// arguments were not understood, in which case nothing has been checked yet.
int runCheck(const std::vector<std::string>& args) {
    std::string buildSettingsFile;
    std::filesystem::path configFolder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a != "--build-settings" && a != "--config") {
            std::fprintf(stderr, "brindle check: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        // An empty value is refused too, since further down an empty folder means the default one
        // and the mistake would go unnoticed.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            std::fprintf(stderr, "brindle check: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--build-settings")
            buildSettingsFile = args[++i];
        else
            configFolder = args[++i];
    }
    // Must be settled before the next steps: both the search for the build settings and the
    // credential store use this folder.
    if (configFolder.empty()) configFolder = platform::CredentialStore::defaultConfigFolder();
    bool allPassed = true;

    // 1. The build settings, found where the app finds them and complete.
    std::string error;
    const auto build =
        platform::BuildSettings::find(platform::BuildSettings::defaultPlaces(buildSettingsFile, configFolder), &error);
    const std::string settingsName = "build settings";
    // Finding a file is not enough: it must also have been read without an error and give both a
    // host and an API key.
    bool settingsOk = build.found && error.empty() && !build.host.empty() && !build.apiKey.empty();
    if (settingsOk) {
        step(settingsName, true, build.file.string() + ", " + build.place + "; back office " + build.host);
        // A warning is shown but does not fail the step.
        if (!build.warning.empty()) std::printf("build settings: WARNING: %s\n", build.warning.c_str());
    } else {
        if (error.empty()) error = "build settings " + build.file.string() + " name no back-office host";
        step(settingsName, false, error);
        allPassed = false;
    }

    // 2. The terminal access key in the credential store.
    const platform::CredentialStore store(configFolder);
    const platform::Secret tak = store.readSecret("TAK");
    const std::string takName = "terminal access key";
    if (!tak.empty()) {
        step(takName, true, "in " + store.storePath().string());
    } else {
        step(takName, false,
             "none is stored in " + store.storePath().string() + " (store one with brindle store-tak --config " +
                 configFolder.string() + " < FILE, or on the options screen)");
        allPassed = false;
    }

    // 3-5. The host's name, a TCP connection and TLS, each on the one before.
    std::optional<platform::ConnectionProbe> probe;
    std::string because = "the build settings name no back office";
    // Asks only for a host, not for complete settings, so the network steps still run and tell
    // something when, say, the API key is missing.
    if (!build.host.empty()) {
        probe = platform::ConnectionProbe::forAuthority(build.host, &error);
        if (!probe) because = error;
    }
    const std::string hostName = probe ? "host " + probe->host : "host";
    const std::string tcpName = probe ? "TCP connection to port " + std::to_string(probe->port) : "TCP connection";
    const std::string tlsName = "TLS";
    const std::string requestName = std::string("request ") + kRequestPath;
    platform::RealClock clock;
    platform::EventLoop loop(clock);
    // Made before the probe's own TLS, so that the TLS library starts as the app's client starts it.
    platform::HttpClient http(loop, nullptr, build.caFile);
    // Set only once TLS has been verified, which implies that the name resolved and the port
    // answered.
    bool reached = false;
    if (!probe) {
        step(hostName, false, because);
        notTried(tcpName, "no host");
        notTried(tlsName, "no host");
        allPassed = false;
    } else {
        // The variable is shared by the steps; an earlier message must not turn up as this step's
        // reason.
        error.clear();
        const auto addresses = probe->resolve(&error);
        if (addresses.empty()) {
            step(hostName, false, "the name does not resolve: " + error);
            notTried(tcpName, "the host's name did not resolve");
            notTried(tlsName, "the host's name did not resolve");
            allPassed = false;
        } else {
            std::string list;
            for (const auto& a : addresses) list += (list.empty() ? "" : ", ") + a;
            step(hostName, true, list);
            // The TCP step connects directly; the TLS step and the request go through the proxy, when one is set.
            const std::string proxy = proxyFor(probe->host);
            const std::string viaProxy = proxy.empty() ? "" : "; the requests go through the proxy " + proxy;
            const std::string throughProxy = proxy.empty() ? "" : ", through the proxy " + proxy;
            const auto connected = probe->connect(addresses, kTimeoutMs, &error);
            if (!connected) {
                step(tcpName, false, error + viaProxy);
                notTried(tlsName, "no TCP connection");
                allPassed = false;
            } else {
                step(tcpName, true, *connected + viaProxy);
                error.clear();
                if (probe->verifyTls(build.caFile, kTimeoutMs, &error)) {
                    step(tlsName, true,
                         "certificate verified with " +
                             (build.caFile.empty() ? std::string("the system's certificate store")
                                                   : "the CA file " + build.caFile) +
                             throughProxy);
                    reached = true;
                } else {
                    step(tlsName, false, error + throughProxy);
                    allPassed = false;
                }
            }
        }
    }

    // 6. One authenticated request: a reference list, downloaded and let go.
    if (!reached || !settingsOk || tak.empty()) {
        notTried(requestName, !reached
                                  ? "the back office was not reached"
                                  : (!settingsOk ? "the build settings are not complete" : "no terminal access key"));
        return 1;
    }
    platform::DeviceInfo::Sources sources;
    sources.configFolder = configFolder;
    const platform::DeviceInfo device(sources);
    platform::HttpRequest request;
    // The address carries the key: built in one buffer of its final size, which the request wipes.
    const std::string head = "https://" + build.host + "/" + kRequestPath + "?TAK=";
    // Percent-encoding turns one byte into at most three characters, and "&site=0" adds 7. A key
    // of 10 bytes thus reserves the head plus 37. If the string had to grow, it would leave a copy
    // of the key behind in the freed buffer.
    request.url.reserve(head.size() + 3 * tak.view().size() + 7);
    request.url += head;
    comms::percentEncodeInto(request.url, tak.view());
    request.url += "&site=0";
    // Room for the four headers below, so the list does not reallocate after the API key is in it.
    request.headers.reserve(4);
    request.headers.emplace_back("X-API-KEY", build.apiKey.view());
    request.headers.emplace_back("ZEL-DEVICE-ID", platform::md5Hex(device.identifier()));
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json");
    request.timeoutMs = kTimeoutMs;
    std::optional<platform::HttpResponse> response;
    // Captures locals by reference, which holds because loop.run() below returns before they go
    // out of scope. The response is copied out, then the loop is stopped so that run() can return.
    request.onComplete = [&](const platform::HttpResponse& r) {
        response = r;
        loop.stop();
    };
    // The request is moved from here and must not be used afterwards.
    http.send(std::move(request));
    loop.run();
    // No response at all means the loop ended without the callback, for which there is no error
    // text to show.
    if (!response || response->networkFailure) {
        step(requestName, false, response ? response->error : std::string("no answer"));
        return 1;
    }
    if (response->status != 200) {
        step(requestName, false, "the back office answered HTTP " + std::to_string(response->status));
        return 1;
    }
    std::optional<nlohmann::ordered_json> answer;
    const comms::Reply reply = comms::decodeReply(response->body, &answer);
    if (!reply.decoded) {
        step(requestName, false, "the answer is not JSON");
        return 1;
    }
    if (!reply.success()) {
        const std::string msg = reply.msg ? ": " + *reply.msg : std::string();
        // A whole number is said as it is; anything else (a text, true, 1.5, a number beyond int) as the answer
        // put it, since the reply's own reading of it stands for no status.
        if (!answer) answer = nlohmann::ordered_json::parse(response->body, nullptr, false);
        // The default iterator is only a placeholder; the test below compares it with end() only
        // after answer is known to be an object.
        const auto it = answer && answer->is_object() ? answer->find("status") : nlohmann::ordered_json::iterator();
        if (!answer || !answer->is_object() || it == answer->end()) {
            step(requestName, false, "the answer has no status" + msg);
        } else if (it->is_number_integer() && it->get<long long>() == reply.status) {
            step(requestName, false, "the back office answered status " + std::to_string(reply.status) + msg);
        } else {
            // With the replace handler, invalid UTF-8 in the text is substituted; the default
            // handler would throw.
            std::string text = it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            if (text.size() > kStatusShown) text = text.substr(0, kStatusShown) + "...";
            step(requestName, false, "the answer's status is not 1 but " + text + msg);
        }
        return 1;
    }
    step(requestName, true, "status 1");
    return allPassed ? 0 : 1;
}

}  // namespace app
