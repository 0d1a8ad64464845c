/*
 * Holds a number being typed as text and turns it into a value only when asked, so leading zeros
 * and long entries survive until then. initialDigits prepares the starting text, which the
 * constructor takes without checking it against the maximum.
 */
#include "modules/dialogs/NumberEntry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace dlgs {

NumberEntry::NumberEntry(std::size_t maxLength, std::string initial)
    : m_text(std::move(initial)), m_maxLength(maxLength) {}

bool NumberEntry::append(std::string_view digit) {
    if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9') return false;
    if (m_text.size() >= m_maxLength) return false;
    m_text += digit;
    return true;
}

bool NumberEntry::deleteLast() {
    if (m_text.empty()) return false;
    m_text.pop_back();
    return true;
}

bool NumberEntry::escape() {
    if (m_text.empty()) return false;
    m_text.clear();
    return true;
}

std::string NumberEntry::shown(bool isPassword) const { return isPassword ? std::string(m_text.size(), '*') : m_text; }

// With asString the text is returned untouched, even when empty, so allowedNil matters only for
// numbers. "007" gives 7, and "000" gives 0.
Value NumberEntry::value(bool asString, bool allowedNil) const {
    if (asString) return m_text;
    if (m_text.empty()) return allowedNil ? Value() : Value(0);
    const auto first = m_text.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    const std::string digits = m_text.substr(first);
    // 18 digits always fit a signed 64-bit number; beyond that a wrapped or clipped number would be a wrong answer.
    if (digits.size() <= 18) return static_cast<std::int64_t>(std::strtoll(digits.c_str(), nullptr, 10));
    return std::strtod(digits.c_str(), nullptr);
}

std::string NumberEntry::initialDigits(const Value& initial) {
    // Tested first because an unsigned number also counts as an integer, and one above the signed
    // range would come out wrong there.
    if (initial.is_number_unsigned()) return std::to_string(initial.get<std::uint64_t>());
    if (initial.is_number_integer()) {
        const auto v = initial.get<std::int64_t>();
        return v >= 0 ? std::to_string(v) : std::string();
    }
    if (initial.is_number_float()) {
        const double v = initial.get<double>();
        // The bound of 1e18 keeps the cast within 64 bits. 12.0 starts the entry as "12", while
        // 12.5 leaves it empty.
        if (std::isfinite(v) && v >= 0 && v < 1e18 && std::floor(v) == v)
            return std::to_string(static_cast<std::int64_t>(v));
        return {};
    }
    if (initial.is_string()) {
        const auto& s = initial.get_ref<const std::string&>();
        const bool digits = std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits ? s : std::string();
    }
    return {};
}

}  // namespace dlgs
