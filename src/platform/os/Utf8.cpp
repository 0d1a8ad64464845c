/*
 * Splits UTF-8 text into characters in order to count, slice, re-case and look them up, and
 * encodes single code points. Length, slicing and code point look-up first collect the byte offset
 * of each character start and then index into that list, so each costs a pass over the whole text.
 * Malformed bytes are no error on that path: each counts as one character. The check for one
 * well-formed sequence works apart from it and answers 0 instead.
 */
#include "platform/os/Utf8.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace utf8 {

namespace {

// Decodes one character at s[pos]; returns its byte length (1 for an invalid byte) and sets cp.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
    // The first byte is read before any size check, so pos must lie inside s. The lead byte gives
    // the length, the top payload bits and the smallest value that length may carry: C3 A9 starts
    // with 3, then (3 << 6) | 0x29 gives 0xE9.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t n = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        cp = b0;
        return 1;
    }
    if (pos + n > s.size()) {
        cp = b0;
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            cp = b0;
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum of 0x80, so it is refused as overlong and C0 counts as
    // one invalid byte. Surrogates and values past U+10FFFF end the same way.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = b0;
        return 1;
    }
    return n;
}

// Byte offsets of every character start, plus the end.
std::vector<std::size_t> starts(std::string_view s) {
    // "aé" gives 0, 1, 3. The end offset is there even for empty text, so character k spans out[k
    // - 1] to out[k].
    std::vector<std::size_t> out;
    char32_t cp;
    for (std::size_t pos = 0; pos < s.size(); pos += decode(s, pos, cp)) out.push_back(pos);
    out.push_back(s.size());
    return out;
}

// Made once, on the first call. newlocale returns null when it cannot provide the locale, so
// callers test the result and fall back to ASCII case rules.
locale_t utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

template <class F>
std::string mapCase(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t n = decode(s, pos, cp);
        // decode returns 1 for ASCII too, so the byte's own value tells the two apart.
        if (n == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) {
            out += s[pos];  // an invalid byte passes through unchanged
        } else {
            out += fromCodepoint(f(cp));
        }
        pos += n;
    }
    return out;
}

}  // namespace

// Picks the shortest form for the value and does not check it: 0x20AC takes three bytes, E2 82 AC.
std::string fromCodepoint(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::size_t len(std::string_view s) { return starts(s).size() - 1; }

std::size_t sequenceLength(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    // The table of well-formed sequences: the second byte's range narrows after 0xe0, 0xed, 0xf0 and 0xf4.
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // These limits shut out overlong forms and surrogates: ED A0 80 would be U+D800.
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    }
    // C0, C1, F5 and above, and continuation bytes matched no branch, so n is still 0.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return 0;
    }
    return n;
}

std::string sub(std::string_view s, long i, long j) {
    const auto st = starts(s);
    const long n = static_cast<long>(st.size()) - 1;
    // With five characters, -2 becomes 4 and -1 becomes 5. Out-of-range ends are then clamped, and
    // a crossed range gives empty text.
    if (i < 0) i = n + i + 1;
    if (j < 0) j = n + j + 1;
    if (i < 1) i = 1;
    if (j > n) j = n;
    if (i > j) return {};
    return std::string(s.substr(st[i - 1], st[j] - st[i - 1]));
}

std::string upper(std::string_view s) {
    locale_t loc = utf8Locale();
    return mapCase(s, [loc](char32_t c) -> char32_t {
        if (loc) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    });
}

std::string lower(std::string_view s) {
    locale_t loc = utf8Locale();
    return mapCase(s, [loc](char32_t c) -> char32_t {
        if (loc) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    });
}

std::optional<char32_t> codepoint(std::string_view s, long i) {
    const auto st = starts(s);
    const long n = static_cast<long>(st.size()) - 1;
    // Unlike sub, a position outside the text is not clamped but gives no value; 0 is outside too.
    if (i < 0) i = n + i + 1;
    if (i < 1 || i > n) return std::nullopt;
    char32_t cp;
    decode(s, st[i - 1], cp);
    return cp;
}

}  // namespace utf8
