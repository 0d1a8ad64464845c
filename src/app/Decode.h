#pragma once
// `brindle decode [--formats LIST] FILE...`: reads the barcode in each image file through the camera scanner's own
// image loading and decoder process, one JSON line per file, so support can check a label photograph.

#include <string>
#include <vector>

namespace app {

// Returns the exit status: 0; 1 when a file cannot be read as a picture; 2 when the arguments are wrong or the
// decoder cannot be started.
int runDecode(const std::vector<std::string>& args);

}  // namespace app
