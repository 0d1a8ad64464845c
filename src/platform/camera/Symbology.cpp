/*
 * Turns option names into bits of a mask and back, and decides whether a decoded text counts as a
 * code of one symbology. The name functions work without the text check; acceptCode looks at
 * characters first, then length, and for ITF-14 also the check digit.
 */
#include "platform/camera/Symbology.h"

namespace platform::camera {

std::optional<unsigned> symbologiesFromNames(const std::vector<std::string>& names, std::string* unknown) {
    unsigned mask = 0;
    for (const auto& name : names) {
        if (name == "ean8")
            mask |= Ean8;
        else if (name == "ean13")
            mask |= Ean13;
        else if (name == "itf14")
            mask |= Itf14;
        else if (name == "upca")
            mask |= UpcA;
        else {
            // The first unknown name ends the loop and the bits gathered so far are dropped; an
            // empty list is no failure and gives mask 0.
            if (unknown) *unknown = name;
            return std::nullopt;
        }
    }
    return mask;
}

std::string symbologyName(unsigned symbology) {
    switch (symbology) {
        case Ean8: return "ean8";
        case Ean13: return "ean13";
        case Itf14: return "itf14";
        case UpcA: return "upca";
        default: return "";
    }
}

namespace {

// The GTIN check digit: from the right, the digits before the last weighted 3, 1, 3, ...
bool gtinCheckDigitValid(const std::string& digits) {
    int sum = 0;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int d = digits[n - 2 - i] - '0';
        sum += (i % 2 == 0) ? 3 * d : d;
    }
    // The outer % 10 turns 10 into 0 when the sum is a multiple of ten. For 12345678901231 the sum
    // is 109, so 10 - 9 = 1 matches the last digit.
    return (10 - sum % 10) % 10 == digits[n - 1] - '0';
}

}  // namespace

bool acceptCode(unsigned symbology, const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Takes a single bit: a mask of several matches no case and is refused.
    switch (symbology) {
        case Ean8: return text.size() == 8;
        case Ean13: return text.size() == 13;
        case UpcA: return text.size() == 12;
        case Itf14: return text.size() == 14 && gtinCheckDigitValid(text);
        default: return false;
    }
}

}  // namespace platform::camera
