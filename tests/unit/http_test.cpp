// The HTTP client against a real HTTPS server on 127.0.0.1, with a certificate made for the run, over real
// sockets, on the real clock. Every loop is bounded: the completion stops it, and a safety timer stops it after a
// few seconds should the completion never come.

#include <gtest/gtest.h>

// The server's TLS side is compiled in only with this defined (the package's build flags define it too).
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/HttpClient.h"

namespace fs = std::filesystem;
using platform::HttpClient;
using platform::HttpProgress;
using platform::HttpProgressMode;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResponseKind;

namespace {

constexpr std::int64_t kSafetyMs = 8000;

// A self-signed certificate for the address 127.0.0.1, written as PEM files.
bool makeCertificate(const fs::path& certFile, const fs::path& keyFile, long serial) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            ok = ok && ext && X509_add_ext(cert, ext, -1) == 1;
            if (ext) X509_EXTENSION_free(ext);
        }
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* c = std::fopen(certFile.c_str(), "w");
        FILE* k = std::fopen(keyFile.c_str(), "w");
        ok = c && k && PEM_write_X509(c, cert) == 1 &&
             PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (c) std::fclose(c);
        if (k) std::fclose(k);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brindle-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "docs");
        ASSERT_TRUE(makeCertificate(m_dir / "cert.pem", m_dir / "key.pem", 1));
        ASSERT_TRUE(makeCertificate(m_dir / "other.pem", m_dir / "other-key.pem", 2));

        m_server = std::make_unique<httplib::SSLServer>((m_dir / "cert.pem").c_str(), (m_dir / "key.pem").c_str());
        ASSERT_TRUE(m_server->is_valid());
        m_server->set_keep_alive_timeout(2);
        routes();
        m_port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is a no-op until the server runs, so TearDown must not reach it earlier.
        for (int i = 0; i < 500 && !m_server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(m_server->is_running());

        m_documents = std::make_unique<platform::Documents>(m_dir / "docs");
        m_client = std::make_unique<HttpClient>(m_loop, m_documents.get(), (m_dir / "cert.pem").string());
    }

    void TearDown() override {
        m_client.reset();  // closes the connections it keeps
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_releaseCv.notify_all();
        if (m_server) m_server->stop();
        if (m_thread.joinable()) m_thread.join();
        m_server.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    void routes() {
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            ++m_hits;
            res.set_header("X-Reply", "yes");
            res.set_content("method=" + req.method + ";x-test=" + req.get_header_value("X-Test") +
                                ";type=" + req.get_header_value("Content-Type") + ";body=" + req.body,
                            "text/plain");
        };
        m_server->Get("/echo", echo);
        m_server->Post("/echo", echo);
        m_server->Put("/echo", echo);
        m_server->Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"status\":0,\"msg\":\"the store is closed\"}", "application/json; charset=utf-8");
        });
        m_server->Get("/latin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("caf\xe9", 4), "text/plain; charset=ISO-8859-1");
        });
        m_server->Get("/binary", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\x89PNG\0\x01", 6), "image/png");
        });
        m_server->Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        m_server->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            m_slowEntered = true;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_releaseCv.wait_for(lock, std::chrono::seconds(10), [this] { return m_release; });
            res.set_content("late", "text/plain");
        });
        m_server->Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            // Promises 1000 bytes, sends 10 and gives up: the connection is closed mid-body.
            res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) sink.write("0123456789", 10);
                return offset == 0;
            });
        });
        m_server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
            std::string body(1 << 20, 'x');
            for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
            res.set_content(body, "application/octet-stream");
        });
        // Hostile answers: a body far beyond any limit, with and without its size announced.
        m_server->Get("/huge-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                const std::string chunk(65536, 'x');
                if (!sink.write(chunk.data(), chunk.size())) return false;
                if (offset + chunk.size() >= (8u << 20)) sink.done();
                return true;
            });
        });
        m_server->Get("/huge-sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(8u << 20, "application/json", [](size_t, size_t length, httplib::DataSink& sink) {
                const std::string chunk(std::min<size_t>(length, 65536), 'x');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // One byte every 400 ms (a stalled answer), or every 5 ms (slow, but moving).
        for (auto [path, ms] : {std::pair{"/drip", 400}, std::pair{"/trickle", 5}}) {
            m_server->Get(path, [this, ms = ms](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(200, "text/plain", [this, ms](size_t, size_t, httplib::DataSink& sink) {
                    {
                        std::unique_lock<std::mutex> lock(m_mutex);
                        if (m_releaseCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_release; }))
                            return false;
                    }
                    return sink.write("d", 1);
                });
            });
        }
        // Reads the request, then drops the connection before a byte of the answer.
        m_server->Post("/drop-after-read", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_hits;
            if (req.ssl) {
                const int fd = SSL_get_fd(req.ssl);
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            }
            res.status = 500;
        });
        m_server->Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

    // Runs the loop until it is stopped, or the safety timer gives up.
    void runLoop() {
        bool timedOut = false;
        auto safety = m_loop.after(kSafetyMs, [&] {
            timedOut = true;
            m_loop.stop();
        });
        m_loop.run();
        m_loop.cancel(safety);
        EXPECT_FALSE(timedOut) << "the loop was stopped by the safety timer";
    }

    // Sends the requests one after another, each from the completion of the one before, and runs the loop once
    // (a stopped loop stays stopped) until the last completes. Each gets a client: the fixture's when null.
    std::vector<HttpResponse> fetchAll(std::vector<std::pair<HttpRequest, HttpClient*>> steps) {
        std::vector<HttpResponse> out;
        std::vector<int> completions(steps.size(), 0);
        std::function<void(std::size_t)> start = [&](std::size_t i) {
            HttpRequest r = steps[i].first;
            r.onComplete = [&, i](const HttpResponse& res) {
                out.push_back(res);
                ++completions[i];
                if (i + 1 < steps.size())
                    start(i + 1);
                else
                    m_loop.stop();
            };
            (steps[i].second ? steps[i].second : m_client.get())->send(std::move(r));
        };
        start(0);
        runLoop();
        for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(completions[i], 1) << "request " << i;
        out.resize(steps.size());
        return out;
    }

    HttpResponse fetch(HttpRequest r, HttpClient* client = nullptr) { return fetchAll({{std::move(r), client}})[0]; }

    fs::path m_dir;
    platform::RealClock m_clock;
    platform::EventLoop m_loop{m_clock};
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::thread m_thread;
    std::unique_ptr<platform::Documents> m_documents;
    std::unique_ptr<HttpClient> m_client;
    std::atomic<int> m_hits{0};
    std::atomic<bool> m_slowEntered{false};
    std::mutex m_mutex;
    std::condition_variable m_releaseCv;
    bool m_release = false;
};

TEST_F(HttpTest, GetWithHeadersGivesStatusBodyAndResponseHeaders) {
    HttpRequest r;
    r.url = url("/echo");
    r.headers = {{"X-Test", "abc 123"}};
    const HttpResponse res = fetch(r);
    EXPECT_FALSE(res.networkFailure) << res.error;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "method=GET;x-test=abc 123;type=;body=");
    EXPECT_EQ(res.header("x-reply"), std::optional<std::string>("yes"));
    EXPECT_EQ(res.header("Content-Type"), std::optional<std::string>("text/plain"));
    EXPECT_EQ(res.kind, HttpResponseKind::Text);
    EXPECT_EQ(m_client->inFlightCount(), 0u);
    // Nothing in flight leaves nothing on the loop: an idle app is not woken.
    EXPECT_FALSE(m_loop.msUntilNextEvent().has_value());
}

TEST_F(HttpTest, PostAndPutSendTheTextBodyAndHeaders) {
    HttpRequest r;
    r.url = url("/echo");
    r.method = "POST";
    r.headers = {{"X-Test", "post"}, {"Content-Type", "application/json"}};
    r.body = "{\"plu\":\"5000112637922\"}";
    HttpRequest put = r;
    put.method = "PUT";
    put.body = "second";
    const auto res = fetchAll({{r, nullptr}, {put, nullptr}});
    EXPECT_EQ(res[0].status, 200);
    EXPECT_EQ(res[0].body, "method=POST;x-test=post;type=application/json;body={\"plu\":\"5000112637922\"}");
    EXPECT_EQ(res[1].status, 200);
    EXPECT_EQ(res[1].body, "method=PUT;x-test=post;type=application/json;body=second");
}

TEST_F(HttpTest, BodyFromADocumentsFolderFile) {
    const std::string content = "{\"lines\":[1,2,3],\"name\":\"job 7\"}";
    ASSERT_TRUE(m_documents->write("outbox/job7.json", content));
    HttpRequest r;
    r.url = url("/echo");
    r.method = "POST";
    r.bodyFile = "outbox/job7.json";
    const HttpResponse res = fetch(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "method=POST;x-test=;type=application/x-www-form-urlencoded;body=" + content);
}

TEST_F(HttpTest, BodyFileOutsideTheFolderOrMissingIsANetworkFailureAndNothingIsSent) {
    std::ofstream(m_dir / "secret.txt") << "not for sending";
    const std::vector<std::string> names = {"../secret.txt", "/etc/hostname", "missing.json"};
    std::vector<std::pair<HttpRequest, HttpClient*>> steps;
    for (const auto& name : names) {
        HttpRequest r;
        r.url = url("/echo");
        r.method = "POST";
        r.bodyFile = name;
        steps.emplace_back(r, nullptr);
    }
    const auto res = fetchAll(steps);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(res[i].networkFailure) << names[i];
        EXPECT_EQ(res[i].status, 0) << names[i];
        EXPECT_FALSE(res[i].error.empty()) << names[i];
    }
    EXPECT_EQ(m_hits.load(), 0);
}

TEST_F(HttpTest, HeaderWithALineBreakIsRefused) {
    HttpRequest r;
    r.url = url("/echo");
    r.headers = {{"X-Test", "a\r\nX-Injected: 1"}};
    const HttpResponse res = fetch(r);
    EXPECT_TRUE(res.networkFailure);
    EXPECT_EQ(m_hits.load(), 0);
}

TEST_F(HttpTest, ServerErrorKeepsItsJsonBodyAndContentTypeWithCharset) {
    HttpRequest r;
    r.url = url("/fail");
    const HttpResponse res = fetch(r);
    EXPECT_FALSE(res.networkFailure);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "{\"status\":0,\"msg\":\"the store is closed\"}");
    EXPECT_EQ(res.header("content-type"), std::optional<std::string>("application/json; charset=utf-8"));
    EXPECT_EQ(res.kind, HttpResponseKind::Text);
}

TEST_F(HttpTest, CharsetIsNotUsedToReencodeAndBinaryTypesAreBinary) {
    HttpRequest r;
    r.url = url("/latin");
    HttpRequest binary;
    binary.url = url("/binary");
    const auto res = fetchAll({{r, nullptr}, {binary, nullptr}});
    EXPECT_EQ(res[0].status, 200);
    EXPECT_EQ(res[0].body, std::string("caf\xe9", 4));
    EXPECT_EQ(res[0].kind, HttpResponseKind::Text);
    EXPECT_EQ(res[1].status, 200);
    EXPECT_EQ(res[1].body, std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(res[1].kind, HttpResponseKind::Binary);
}

TEST_F(HttpTest, TimeOutEndsTheRequestAsANetworkFailure) {
    HttpRequest r;
    r.url = url("/slow");
    r.timeoutMs = 300;
    const HttpResponse res = fetch(r);
    EXPECT_TRUE(res.networkFailure);
    EXPECT_TRUE(res.timedOut);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(res.body.empty());
    EXPECT_TRUE(m_slowEntered.load());
}

TEST_F(HttpTest, CancelledRequestGetsNoEventAndTheClientGoesOn) {
    int slowCompletions = 0;
    HttpRequest slow;
    slow.url = url("/slow");
    slow.onComplete = [&](const HttpResponse&) { ++slowCompletions; };
    const auto id = m_client->send(slow);
    EXPECT_TRUE(m_client->inFlight(id));

    bool cancelled = false, cancelledAgain = true;
    HttpResponse next;
    // Cancels once the server is holding the request, then sends another and stops at its completion.
    platform::TimerId poll = 0;
    poll = m_loop.every(5, [&] {
        if (!m_slowEntered.load()) return;
        m_loop.cancel(poll);
        cancelled = m_client->cancel(id);
        cancelledAgain = m_client->cancel(id);
        HttpRequest r;
        r.url = url("/echo");
        r.onComplete = [&](const HttpResponse& res) {
            next = res;
            m_loop.stop();
        };
        m_client->send(r);
    });
    runLoop();
    m_loop.cancel(poll);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(cancelledAgain);
    EXPECT_FALSE(m_client->inFlight(id));
    EXPECT_EQ(slowCompletions, 0);
    EXPECT_EQ(next.status, 200);
}

TEST_F(HttpTest, CancelBeforeTheLoopRunsGivesNoEvent) {
    int completions = 0;
    HttpRequest r;
    r.url = url("/echo");
    r.onComplete = [&](const HttpResponse&) { ++completions; };
    const auto id = m_client->send(r);
    EXPECT_TRUE(m_client->cancel(id));
    // A second request marks when the loop has had every chance to deliver an event for the first.
    const HttpResponse res = fetch(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(m_hits.load(), 1);
}

TEST_F(HttpTest, DroppedConnectionIsANetworkFailure) {
    HttpRequest r;
    r.url = url("/drop");
    const HttpResponse res = fetch(r);
    EXPECT_TRUE(res.networkFailure);
    EXPECT_FALSE(res.timedOut);
    EXPECT_EQ(res.status, 0);
    EXPECT_FALSE(res.error.empty());
}

TEST_F(HttpTest, RefusedPortIsANetworkFailure) {
    // A port that was just in use and is now closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    HttpRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/echo";
    const HttpResponse res = fetch(r);
    EXPECT_TRUE(res.networkFailure);
    EXPECT_EQ(res.status, 0);
}

TEST_F(HttpTest, CertificateTheClientDoesNotTrustIsRefused) {
    // Trusts only a different certificate than the one the server shows.
    HttpClient wary(m_loop, m_documents.get(), (m_dir / "other.pem").string());
    HttpRequest r;
    r.url = url("/echo");
    // Then the trusted client reaches the very same server.
    const auto res = fetchAll({{r, &wary}, {r, nullptr}});
    EXPECT_TRUE(res[0].networkFailure);
    EXPECT_EQ(res[0].status, 0);
    EXPECT_FALSE(res[0].error.empty());
    EXPECT_EQ(res[1].status, 200);
    EXPECT_EQ(m_hits.load(), 1);
}

// A CA file that is a FIFO or a device would hold TLS's opening of it, and with it the event thread, for good: the
// request fails at once instead. A link to a real bundle still works.
TEST_F(HttpTest, ACaFileThatIsNoRegularFileFailsTheRequestAtOnce) {
    ASSERT_EQ(::mkfifo((m_dir / "fifo.pem").c_str(), 0600), 0);
    fs::create_symlink(m_dir / "cert.pem", m_dir / "linked.pem");
    HttpClient fifo(m_loop, m_documents.get(), (m_dir / "fifo.pem").string());
    HttpClient device(m_loop, m_documents.get(), "/dev/zero");
    HttpClient linked(m_loop, m_documents.get(), (m_dir / "linked.pem").string());
    HttpClient missing(m_loop, m_documents.get(), (m_dir / "none.pem").string());
    HttpRequest r;
    r.url = url("/echo");
    const auto res = fetchAll({{r, &fifo}, {r, &device}, {r, &linked}, {r, &missing}});
    EXPECT_TRUE(res[0].networkFailure);
    EXPECT_EQ(res[0].error, "the CA file " + (m_dir / "fifo.pem").string() + " is not a regular file");
    EXPECT_TRUE(res[1].networkFailure);
    EXPECT_EQ(res[1].error, "the CA file /dev/zero is not a regular file");
    EXPECT_EQ(res[2].status, 200);
    EXPECT_EQ(res[3].error,
              "the CA file " + (m_dir / "none.pem").string() + " cannot be read: No such file or directory");
    EXPECT_EQ(m_hits.load(), 1);
}

TEST_F(HttpTest, TwoRequestsReuseOneConnection) {
    HttpRequest r;
    r.url = url("/port");
    std::vector<HttpResponse> got;
    r.onComplete = [&](const HttpResponse& first) {
        got.push_back(first);
        HttpRequest second;
        second.url = url("/port");
        second.onComplete = [&](const HttpResponse& res) {
            got.push_back(res);
            m_loop.stop();
        };
        m_client->send(second);
    };
    m_client->send(r);
    runLoop();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[1].status, 200);
    EXPECT_FALSE(got[0].body.empty());
    EXPECT_EQ(got[0].body, got[1].body);  // the same client port on the server's side
    EXPECT_EQ(got[0].connectionsMade, 1);
    EXPECT_EQ(got[1].connectionsMade, 0);
}

TEST_F(HttpTest, DownloadProgressReachesTheWholeSize) {
    std::vector<HttpProgress> seen;
    HttpRequest r;
    r.url = url("/big");
    r.progress = HttpProgressMode::Download;
    r.onProgress = [&](const HttpProgress& p) { seen.push_back(p); };
    const HttpResponse res = fetch(r);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.kind, HttpResponseKind::Binary);
    const auto size = static_cast<std::int64_t>(res.body.size());
    EXPECT_EQ(size, 1 << 20);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].bytesTransferred, seen[i - 1].bytesTransferred);
    EXPECT_EQ(seen.back().bytesTransferred, size);
    EXPECT_EQ(seen.back().bytesEstimated, size);
}

TEST_F(HttpTest, UploadProgressReachesTheBodySize) {
    std::vector<HttpProgress> seen;
    HttpRequest r;
    r.url = url("/upload");
    r.method = "POST";
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.body.assign(300000, 'u');
    r.progress = HttpProgressMode::Upload;
    r.onProgress = [&](const HttpProgress& p) { seen.push_back(p); };
    const HttpResponse res = fetch(r);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "300000");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().bytesTransferred, 300000);
    EXPECT_EQ(seen.back().bytesEstimated, 300000);
}

TEST_F(HttpTest, NoProgressEventsUnlessAsked) {
    int events = 0;
    HttpRequest r;
    r.url = url("/big");
    r.onProgress = [&](const HttpProgress&) { ++events; };
    EXPECT_EQ(fetch(r).status, 200);
    EXPECT_EQ(events, 0);
}

TEST_F(HttpTest, ExceptionFromACompletionReachesTheUnhandledErrorHandler) {
    std::string message;
    m_loop.onUnhandledError = [&](const std::string& m, const std::string&) { message = m; };
    HttpRequest r;
    r.url = url("/echo");
    r.onComplete = [&](const HttpResponse&) {
        m_loop.stop();
        throw std::runtime_error("completion failed");
    };
    m_client->send(r);
    runLoop();
    EXPECT_EQ(message, "completion failed");
}

TEST_F(HttpTest, AnAnswerBeyondItsLimitFailsAndTheClientGoesOn) {
    struct Case {
        const char* path;
        std::int64_t limit;
    };
    // Announced or not, a body larger than the request allows is refused; the default limit holds for a request
    // that names none.
    const std::vector<Case> cases = {
        {"/huge-chunked", 1 << 20}, {"/huge-sized", 1 << 20}, {"/huge-chunked", platform::kDefaultMaxBodyBytes}};
    std::vector<std::pair<HttpRequest, HttpClient*>> steps;
    for (const auto& c : cases) {
        HttpRequest r;
        r.url = url(c.path);
        r.maxBodyBytes = c.limit;
        steps.emplace_back(r, nullptr);
    }
    HttpRequest after;
    after.url = url("/big");  // 1 MB: within the default
    steps.emplace_back(after, nullptr);
    const auto res = fetchAll(steps);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].path) + " " + std::to_string(cases[i].limit));
        EXPECT_TRUE(res[i].networkFailure);
        EXPECT_EQ(res[i].status, 0);
        EXPECT_TRUE(res[i].body.empty());
        EXPECT_EQ(res[i].error, "the answer is larger than " + std::to_string(cases[i].limit) + " bytes");
    }
    EXPECT_EQ(res.back().status, 200);
    EXPECT_EQ(res.back().body.size(), 1u << 20);
    EXPECT_EQ(m_client->inFlightCount(), 0u);
}

TEST_F(HttpTest, AStalledAnswerFailsAtTheLowSpeedLimitAndASlowOneArrives) {
    // Three seconds, so that a TLS handshake on a busy machine is not taken for a stall.
    m_client->setLowSpeedLimit(20, 3);
    HttpRequest drip, trickle;
    drip.url = url("/drip");
    trickle.url = url("/trickle");
    const auto started = std::chrono::steady_clock::now();
    const auto res = fetchAll({{drip, nullptr}, {trickle, nullptr}});
    EXPECT_TRUE(res[0].networkFailure);
    EXPECT_TRUE(res[0].timedOut);
    EXPECT_NE(res[0].error.find("too slow"), std::string::npos) << res[0].error;
    EXPECT_EQ(res[1].status, 200) << res[1].error;
    EXPECT_EQ(res[1].body, std::string(200, 'd'));
    // The stalled one would have taken 80 s to come in whole.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(HttpTest, AFailureTextIsTheSameEveryTime) {
    // curl's text for a refused connection says how long it took; the client's does not.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    ::close(fd);
    HttpRequest r;
    r.url = "https://127.0.0.1:" + port + "/echo";
    const auto res = fetchAll({{r, nullptr}, {r, nullptr}});
    EXPECT_EQ(res[0].error, res[1].error);
    EXPECT_EQ(res[0].error.find(" ms"), std::string::npos) << res[0].error;
    EXPECT_NE(res[0].error.find("127.0.0.1 port " + port), std::string::npos) << res[0].error;
}

TEST_F(HttpTest, AFreshConnectionRequestIsNeverSentTwice) {
    // On a reused connection that the server drops after reading the request, curl sends it again by itself;
    // a request on a connection of its own is sent once.
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh connection" : "reused connection");
        m_hits = 0;
        HttpRequest first, post;
        first.url = url("/echo");
        post.url = url("/drop-after-read");
        post.method = "POST";
        post.body = "{\"job\":1}";
        post.freshConnection = fresh;
        const auto res = fetchAll({{first, nullptr}, {post, nullptr}});
        EXPECT_EQ(res[0].status, 200);
        EXPECT_TRUE(res[1].networkFailure);
        // The echo, then the POST: once on its own connection, twice on the reused one (libcurl's retry).
        EXPECT_EQ(m_hits.load(), fresh ? 2 : 3);
        if (fresh) {
            EXPECT_EQ(res[1].connectionsMade, 1);
        }
    }
}

TEST_F(HttpTest, ASentOnceRequestKeepsTheReusedConnectionAndIsNeverSentAgain) {
    // The same drop on a reused connection: the request marked sentOnce goes out on the echo's connection, and when
    // that dies without an answer it fails instead of going out again; a request after it gets a new connection.
    m_hits = 0;
    HttpRequest first, post, after;
    first.url = url("/echo");
    post.url = url("/drop-after-read");
    post.method = "POST";
    post.body = "{\"job\":1}";
    post.sentOnce = true;
    after.url = url("/echo");
    const auto res = fetchAll({{first, nullptr}, {post, nullptr}, {after, nullptr}});
    EXPECT_EQ(res[0].status, 200);
    EXPECT_TRUE(res[1].networkFailure);
    EXPECT_EQ(res[1].error, "Empty reply from server");
    EXPECT_EQ(res[2].status, 200);
    EXPECT_EQ(m_hits.load(), 3);  // the echo, the POST once, the echo after it
}

TEST_F(HttpTest, ASentOnceRequestReusesOnlyAConnectionUsedMomentsAgo) {
    // A server may close a connection it kept idle just as a request goes out on it, and a sentOnce request then
    // fails rather than go again: after a pause it gets a connection of its own; straight after another, it reuses.
    // The test server closes a connection idle for 2 s, so without the fresh connection the second request dies.
    for (const int pauseMs : {0, 2600}) {
        SCOPED_TRACE(pauseMs);
        HttpRequest first, again;
        first.url = url("/port");
        again.url = url("/port");
        again.sentOnce = true;
        std::vector<HttpResponse> got;
        first.onComplete = [&](const HttpResponse& res) {
            got.push_back(res);
            m_loop.after(pauseMs, [&] {
                again.onComplete = [&](const HttpResponse& second) {
                    got.push_back(second);
                    m_loop.stop();
                };
                m_client->send(again);
            });
        };
        m_client->send(first);
        runLoop();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].status, 200) << got[1].error << " connections " << got[1].connectionsMade;
        EXPECT_EQ(got[1].connectionsMade, pauseMs == 0 ? 0 : 1);
        EXPECT_EQ(got[0].body == got[1].body, pauseMs == 0);
    }
}

TEST_F(HttpTest, OnlyHttpAndHttpsAddressesAreSent) {
    HttpRequest r;
    r.url = "file://" + (m_dir / "cert.pem").string();
    const HttpResponse res = fetch(r);
    EXPECT_TRUE(res.networkFailure);
    EXPECT_TRUE(res.body.empty());
}

}  // namespace

TEST_F(HttpTest, ABodySinkTakesA200AnswerAsItArrivesAndOtherAnswersAreGatheredWhole) {
    struct Case {
        const char* path;
        std::int64_t limit;
        long status;        // of the response
        bool handedOn;      // the body reached the sink, not the response
        std::string error;  // of a network failure
    };
    const std::vector<Case> cases = {
        {"/big", platform::kDefaultMaxBodyBytes, 200, true, ""},
        {"/fail", platform::kDefaultMaxBodyBytes, 500, false, ""},
        {"/huge-chunked", 1 << 20, 0, true, "the answer is larger than 1048576 bytes"},
        {"/drop", platform::kDefaultMaxBodyBytes, 0, true, ""},
    };
    std::vector<std::string> taken(cases.size());
    std::vector<int> pieces(cases.size(), 0);
    std::vector<std::int64_t> announced(cases.size(), -2);
    std::vector<std::pair<HttpRequest, HttpClient*>> steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        HttpRequest r;
        r.url = url(cases[i].path);
        r.maxBodyBytes = cases[i].limit;
        r.onBodyPiece = [&, i](std::string_view piece, std::int64_t size) {
            taken[i].append(piece);
            ++pieces[i];
            announced[i] = size;
        };
        steps.emplace_back(r, nullptr);
    }
    const auto res = fetchAll(steps);
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(res[i].status, c.status);
        EXPECT_EQ(res[i].networkFailure, c.status == 0);
        if (!c.error.empty()) {
            EXPECT_EQ(res[i].error, c.error);
        }
        EXPECT_EQ(pieces[i] > 0, c.handedOn);
        if (c.handedOn) {
            EXPECT_TRUE(res[i].body.empty());
        }
        EXPECT_LE(static_cast<std::int64_t>(taken[i].size()), c.limit);
    }
    // The whole answer, in order, in more than one piece, with its announced size; the error answer as usual.
    EXPECT_EQ(taken[0], big);
    EXPECT_GT(pieces[0], 1);
    EXPECT_EQ(announced[0], 1 << 20);
    EXPECT_EQ(res[1].body, "{\"status\":0,\"msg\":\"the store is closed\"}");
    EXPECT_EQ(taken[3], "0123456789");
    EXPECT_EQ(announced[3], 1000);
    EXPECT_EQ(m_client->inFlightCount(), 0u);
}
