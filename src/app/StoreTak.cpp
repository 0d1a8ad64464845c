#include "app/StoreTak.h"

#include <cstdio>
#include <iostream>

#include "platform/Credentials.h"
#include "platform/Print.h"

namespace app {

int runStoreTak(const std::vector<std::string>& args) {
    std::string config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--config" && i + 1 < args.size() && !args[i + 1].empty()) {
            config = args[++i];
        } else {
            std::fprintf(stderr, "usage: brindle store-tak [--config DIR] < FILE\n");
            return 2;
        }
    }
    std::string tak;
    if (!std::getline(std::cin, tak) || tak.empty()) {
        std::fprintf(stderr, "brindle store-tak: no key on standard input\n");
        return 2;
    }
    if (!tak.empty() && tak.back() == '\r') tak.pop_back();
    // The store's own lines go to standard error; the key itself is never printed.
    platform::setPrintFunction([](const std::vector<platform::PrintArg>& values) {
        std::string line;
        for (const auto& v : values) line += (line.empty() ? "" : " ") + platform::toText(v);
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    platform::CredentialStore store(config.empty() ? platform::CredentialStore::defaultConfigFolder()
                                                   : std::filesystem::path(config));
    if (!store.write("TAK", tak)) {
        std::fprintf(stderr, "brindle store-tak: the key could not be stored\n");
        return 2;
    }
    return 0;
}

}  // namespace app
