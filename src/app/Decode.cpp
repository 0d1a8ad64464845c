/*
 * Turns image files into JSON lines on stdout, while diagnostics go to stderr, so that the results
 * can be piped on their own. The arguments are gone through before the decoder starts. One decoder
 * then serves the files in the order given, and a file that fails is reported and passed over, so
 * that the rest still get their lines.
 */
#include "app/Decode.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/camera/DecoderProcess.h"
#include "platform/camera/FrameSource.h"
#include "platform/camera/Symbology.h"

namespace app {

namespace cam = platform::camera;

namespace {

constexpr const char* kUsage = "usage: brindle decode [--formats ean8,ean13,itf14,upca] FILE...\n";

// Empty pieces are dropped: "ean8,,upca" gives ean8 and upca, and "," gives an empty list. After a
// trailing comma start equals the size, which find accepts and answers with npos, so the loop
// ends.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const auto end = comma == std::string::npos ? list.size() : comma;
        if (end > start) out.push_back(list.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void printLine(const nlohmann::ordered_json& line) {
    // A file name may hold bytes that are not UTF-8; without the replace handler dump would throw
    // on them.
    const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

int runDecode(const std::vector<std::string>& args) {
    unsigned symbologies = cam::kAllSymbologies;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--formats") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "brindle decode: --formats needs a value\n%s", kUsage);
                return 2;
            }
            std::string unknown;
            const auto mask = cam::symbologiesFromNames(splitList(args[++i]), &unknown);
            // No mask means that a name was not recognised, and unknown holds it; a zero mask
            // comes of a list without names, such as ",".
            if (!mask || *mask == 0) {
                std::fprintf(stderr, "brindle decode: %s is not one of ean8, ean13, itf14, upca\n%s",
                             mask ? "an empty list" : unknown.c_str(), kUsage);
                return 2;
            }
            symbologies = *mask;
        } else if (a == "--") {
            // From here on a leading dash is part of a file name.
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "brindle decode: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            // A lone "-" also lands here, as a file name like the others.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    cam::DecoderProcess decoder(cam::DecoderProcess::defaultExecutable(), [](const std::string& line) {
        std::fprintf(stderr, "brindle decode: %s\n", line.c_str());
    });
    std::string error;
    if (!decoder.start(&error)) {
        // Not a fault of the arguments: the installation lacks its decoder.
        std::fprintf(stderr, "brindle decode: no file can be decoded: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const auto& file : files) {
        nlohmann::ordered_json line;
        // The ordered type keeps file, code and format in this order, and the nulls put all three
        // on each line even when nothing was read.
        line["file"] = file;
        line["code"] = nullptr;
        line["format"] = nullptr;
        std::string why;
        const auto frame = cam::loadImageFrame(file, &why);
        if (!frame) {
            std::fprintf(stderr, "brindle decode: %s cannot be read: %s\n", file.c_str(), why.c_str());
            line["error"] = why;
            status = 1;
        } else {
            const auto outcome = decoder.decode(*frame, symbologies);
            if (outcome.status == cam::DecoderProcess::Status::Found) {
                line["code"] = outcome.text;
                line["format"] = cam::symbologyName(outcome.symbology);
            } else if (outcome.status != cam::DecoderProcess::Status::NoCode) {
                // No code read because the decoder failed is not "no code on it".
                std::fprintf(stderr, "brindle decode: %s could not be decoded: %s\n", file.c_str(),
                             outcome.problem.c_str());
                line["error"] = outcome.problem;
                // One failure fixes the exit status at 1, whatever later files give; a picture
                // without a code leaves it alone.
                status = 1;
            }
        }
        printLine(line);
    }
    return status;
}

}  // namespace app
