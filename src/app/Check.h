#pragma once
// `brindle check [--build-settings FILE] [--config DIR]`: for an engineer at a new device, whether it reaches its back
// office, step by step: the build settings, the terminal access key, the host's name, a TCP connection, TLS verified
// with the configured CA, and one authenticated request that downloads a reference list and stores nothing.

#include <string>
#include <vector>

namespace app {

// Prints one line a step, "ok" or the reason. Returns 0 when every step passed, 1 when one failed, 2 for wrong
// arguments.
int runCheck(const std::vector<std::string>& args);

}  // namespace app
