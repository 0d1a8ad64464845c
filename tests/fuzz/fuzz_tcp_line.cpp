// The network scanner's line reader under arbitrary bytes, fed in arbitrary pieces. Whatever the pieces, the result
// must be the one a plain reading of the whole input gives: the first line without carriage returns, or too long.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/comms/scannerLine.h"

using scannercomms::LineReader;
using scannercomms::LineStatus;

namespace {

struct Expected {
    LineStatus status = LineStatus::Partial;
    std::string text;
};

Expected readWhole(std::string_view bytes) {
    Expected e;
    for (const char c : bytes) {
        if (c == '\n') {
            e.status = LineStatus::Complete;
            return e;
        }
        if (c == '\r') continue;
        if (e.text.size() == LineReader::maxLineLength) return {LineStatus::TooLong, {}};
        e.text.push_back(c);
    }
    return e;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

// The first byte picks the piece sizes, so that the fuzzer explores the splits as well as the content; the second
// says how many times the rest is sent over, so that short inputs reach the line limit too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr std::size_t mostBytes = 3 * LineReader::maxLineLength;
    const std::size_t seed = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::size_t repeats = std::size_t{1} << (data[1] % 14);
    if (!body.empty() && repeats * body.size() > mostBytes) repeats = std::max<std::size_t>(1, mostBytes / body.size());
    std::string sent;
    for (std::size_t i = 0; i < repeats; ++i) sent += body;
    const std::string_view bytes(sent);

    LineReader reader;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); ++piece) {
        const std::size_t length = 1 + (seed * (piece + 7)) % 1031;
        const LineStatus before = reader.status();
        const LineStatus now = reader.feed(bytes.substr(at, length));
        check(now == reader.status());
        // Once decided, the outcome never changes.
        check(before == LineStatus::Partial || now == before);
        check(reader.text().size() <= LineReader::maxLineLength);
        check(reader.text().find_first_of("\r\n") == std::string::npos);
        at += length;
    }

    const Expected whole = readWhole(bytes);
    check(reader.status() == whole.status);
    check(reader.text() == whole.text);

    const std::string taken = reader.take();
    check(taken == whole.text);
    check(reader.status() == LineStatus::Partial && reader.empty());
    return 0;
}
