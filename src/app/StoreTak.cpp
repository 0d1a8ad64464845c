#include "app/StoreTak.h"

#include <cstdio>
#include <iostream>

#include "platform/os/Credentials.h"
#include "platform/os/Print.h"

namespace app {

namespace {
constexpr const char* kUsage =
    "usage: brindle store-tak [--config DIR] < FILE\n"
    "  stores the terminal access key, the first line of standard input, in the credential store of DIR\n"
    "  (default: the app's own config folder), replacing the key stored there before\n";

constexpr std::size_t kMaxKeyLength = 1024;
}  // namespace

int runStoreTak(const std::vector<std::string>& args) {
    std::string config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--config" && i + 1 < args.size() && !args[i + 1].empty()) {
            config = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The first line, read no further than a key can be long: an endless input (a device, a stream with no line
    // break) is refused without being held, and the key stored before stays.
    std::string tak;
    // One character more than a key may hold is read, for the '\r' of a line that ends "\r\n".
    for (int c; tak.size() <= kMaxKeyLength + 1 && (c = std::cin.get()) != EOF && c != '\n';)
        tak += static_cast<char>(c);
    if (!tak.empty() && tak.back() == '\r') tak.pop_back();
    if (tak.size() > kMaxKeyLength) {
        std::fprintf(stderr, "brindle store-tak: the key is longer than %zu characters; nothing was stored\n",
                     kMaxKeyLength);
        return 2;
    }
    if (tak.empty()) {
        std::fprintf(stderr, "brindle store-tak: no key on standard input\n");
        return 2;
    }
    // The store's own lines go to standard error; the key itself is never printed.
    platform::setPrintFunction([](const std::vector<platform::PrintArg>& values) {
        std::string line;
        for (const auto& v : values) line += (line.empty() ? "" : " ") + platform::toText(v);
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    platform::CredentialStore store(config.empty() ? platform::CredentialStore::defaultConfigFolder()
                                                   : std::filesystem::path(config));
    std::error_code ec;
    const bool replacing = std::filesystem::exists(store.storePath(), ec) && !store.read("TAK").empty();
    if (!store.write("TAK", tak)) {
        std::fprintf(stderr, "brindle store-tak: the key could not be stored\n");
        return 2;
    }
    // Which store now holds it, so that nobody is surprised at whose key was overwritten.
    std::fprintf(stderr, "brindle store-tak: the key is stored in %s%s\n", store.storePath().c_str(),
                 replacing ? ", replacing the key that store held" : "");
    return 0;
}

}  // namespace app
