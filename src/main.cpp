// Start-up: parses the command line, brings up the application and runs its event loop until the platform ends it.

#include <cstdio>
#include <string>
#include <vector>

#include "app/Application.h"
#include "platform/EventLoop.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    bool help = false;
    auto options = app::parseCommandLine(args, &error, &help);
    if (help) {
        std::fputs(app::usage().c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "brindle: %s\n%s", error.c_str(), app::usage().c_str());
        return 2;
    }

    app::Application application(*options);
    platform::EventLoop::installStopSignals();
    application.start();
    application.run();
    application.shutdown();
    return 0;
}
