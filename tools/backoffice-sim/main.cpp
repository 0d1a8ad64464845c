// brindle-backoffice-sim: the back office on loopback, for tests and the demo.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "BackOffice.h"
#include "Options.h"
#include "httplibSystem.h"

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    auto options = sim::parseOptions(argc, argv, error, help);
    if (help) {
        std::cout << sim::kUsage;
        return 0;
    }
    if (!options) {
        std::cerr << "brindle-backoffice-sim: " << error << "\n\n" << sim::kUsage;
        return 2;
    }

    // Signals are taken by one thread only, where stopping the server is safe; a client that hangs up mid-answer
    // must not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::BackOffice office(*options);
    if (!office.loadData(error)) {
        std::cerr << "brindle-backoffice-sim: " << error << '\n';
        return 1;
    }

    httplib::SSLServer server(options->cert.c_str(), options->key.c_str());
    if (!server.is_valid()) {
        std::cerr << "brindle-backoffice-sim: the certificate or key cannot be used\n";
        return 1;
    }
    // One device uploads many jobs back to back over one connection.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    // An answer goes out in more than one write (headers, then the body); with Nagle's algorithm the second waits
    // for the client's delayed acknowledgement of the first, some 40 ms on every request.
    server.set_tcp_nodelay(true);
    auto handler = [&office](const httplib::Request& req, httplib::Response& res) { office.handle(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);

    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::cerr << "brindle-backoffice-sim: cannot listen on 127.0.0.1\n";
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "brindle-backoffice-sim: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    for (const auto& f : options->faults)
        std::cout << "fault " << f.endpoint << '=' << (f.fault ? f.fault->text : "none") << '\n';
    std::cout << "listening on https://127.0.0.1:" << port << std::endl;

    // The waiter is joined before the server and the office go: a stop it is making must be over first.
    std::thread signalWaiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        office.stop();
        server.stop();
    });

    bool ok = server.listen_after_bind();
    // The server may have ended on its own (no signal came): the waiter is woken with a signal of its own, which
    // only it takes (every thread blocks them), and stops what has already stopped.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    std::cout << "stopped" << std::endl;
    return ok ? 0 : 1;
}
