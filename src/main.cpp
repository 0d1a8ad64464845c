// Start-up: parses the command line, brings up the application and runs its event loop (or its script) until the
// platform ends it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Check.h"
#include "app/Decode.h"
#include "app/Driver.h"
#include "app/Resolve.h"
#include "app/ScriptRunner.h"
#include "app/StoreTak.h"
#include "modules/core/constants.h"
#include "platform/os/EventLoop.h"

// Works in stages, each of which may end the process with its own exit status: one-shot commands
// first, then option parsing, then the checks on the script's files, and only then the application
// itself. Bad arguments or unusable script paths give 2, a failed start gives 1, and a script run
// passes on the runner's status.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::printf("Brindle %s\n", constants::version.c_str());
        return 0;
    }
    // A subcommand counts only as the first argument and receives what follows it: "store-tak
    // --config DIR" hands over {"--config", "DIR"}. It returns before an Application exists.
    if (!args.empty() && args[0] == "resolve") return app::runResolve({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "decode") return app::runDecode({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "check") return app::runCheck({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "store-tak") return app::runStoreTak({args.begin() + 1, args.end()});
    std::string error;
    bool help = false;
    auto options = app::parseCommandLine(args, &error, &help);
    if (help) {
        std::fputs(app::usage().c_str(), stdout);
        std::fputs(("\n" + app::ScriptRunner::help()).c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "brindle: %s\n%s", error.c_str(), app::usage().c_str());
        return 2;
    }

    // Declared outside the block because whether it is open later chooses between running the
    // script and the event loop. Opening it here makes an unreadable script fail before any window
    // appears.
    std::ifstream script;
    if (!options->script.empty()) {
        script.open(options->script);
        if (!script) {
            std::fprintf(stderr, "brindle: cannot read the script %s\n", options->script.c_str());
            return 2;
        }
        if (!options->screenshots.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options->screenshots, ec);
            // An error code left clear is not enough: the path must also be a folder, hence the
            // two possible reasons in the message.
            if (ec || !std::filesystem::is_directory(options->screenshots)) {
                std::fprintf(stderr, "brindle: the screenshots folder %s cannot be made: %s\n",
                             options->screenshots.c_str(), ec ? ec.message().c_str() : "it is not a folder");
                return 2;
            }
        }
    }

    app::Application application(*options);
    platform::EventLoop::installStopSignals();
    if (!application.start(&error)) {
        // Documents in use are no display problem, so the headless advice below is left out.
        if (application.documentsInUse()) {
            std::fprintf(stderr, "brindle: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr,
                     "brindle: cannot open a window: %s\n"
                     "Without a display, run it headless: brindle --headless (add --script FILE to drive it)\n",
                     error.c_str());
        return 1;
    }

    int status = 0;
    if (script.is_open()) {
        // The driver refers to the application, and both helpers are destroyed at the end of this
        // block, before shutdown.
        app::Driver driver(application);
        app::ScriptRunner runner(driver, options->screenshots.empty() ? "." : options->screenshots);
        std::string failure;
        // Work already due on the loop runs before the script's first step.
        application.loop().runDue();
        status = runner.run(script, options->script, &failure);
        if (status != 0) std::fprintf(stderr, "brindle: script failed: %s\n", failure.c_str());
    } else {
        application.run();
    }
    // Reached after a failed script too, so the status is returned only once the application is
    // shut down.
    application.shutdown();
    return status;
}
