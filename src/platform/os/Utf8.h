#pragma once
// UTF-8 text functions. Positions count characters from 1; negative positions count from the end, as the
// screens expect. A byte that does not start a valid sequence counts as one character on its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

std::size_t len(std::string_view s);
// Characters i to j inclusive.
std::string sub(std::string_view s, long i, long j = -1);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// The code point of the character at position i.
std::optional<char32_t> codepoint(std::string_view s, long i = 1);
std::string fromCodepoint(char32_t cp);
// The length in bytes of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when none starts
// there: a stray continuation byte, a lone 8-bit byte such as 0x9b, a sequence cut short, an overlong form, a
// surrogate, or beyond U+10FFFF.
std::size_t sequenceLength(std::string_view s, std::size_t i);

}  // namespace utf8
