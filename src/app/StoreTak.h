#pragma once
// `brindle store-tak [--config DIR]`: puts the terminal access key read from standard input (one line) into the
// credential store, so that a set-up script never has to write it anywhere in the clear.

#include <string>
#include <vector>

namespace app {

// Returns the exit status: 0, or 2 when the arguments are wrong or the key could not be stored.
int runStoreTak(const std::vector<std::string>& args);

}  // namespace app
