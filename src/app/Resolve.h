#pragma once
// `brindle resolve [--documents DIR] [--config DIR] CODE...`: resolves codes against the documents folder's
// reference files and saved settings, one JSON line per code, for support.

#include <string>
#include <vector>

namespace app {

// Returns the exit status: 0, or 2 when the arguments are wrong or no product list is loaded.
int runResolve(const std::vector<std::string>& args);

}  // namespace app
