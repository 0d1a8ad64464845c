#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dlgs {

using Value = nlohmann::ordered_json;

// The number pad's entry without any drawing: the digits typed so far, as text, with the most it may hold.
class NumberEntry {
public:
    explicit NumberEntry(std::size_t maxLength = 8, std::string initial = {});

    const std::string& text() const { return m_text; }
    std::size_t maxLength() const { return m_maxLength; }
    bool empty() const { return m_text.empty(); }

    // Appends one digit while the entry holds fewer than maxLength characters. Anything but a single 0 to 9 (a
    // scanner passes every character of its line through the digit slot) is refused, as is a digit beyond the
    // maximum. False when refused.
    bool append(std::string_view digit);
    // Backspace: removes the last digit; false when the entry is empty.
    bool deleteLast();
    // ESC: empties a non-empty entry and returns true; on an empty entry returns false, which closes the prompt.
    bool escape();
    // What the input box shows: the entry, or one "*" per character for a password.
    std::string shown(bool isPassword) const;
    // The value OK hands back: the digits as text with asString; otherwise the number they form (leading zeros
    // dropped), 0 for an empty entry, or null for an empty entry with allowedNil. Digits beyond the range of a
    // 64-bit whole number give the nearest floating-point number rather than a wrapped one.
    Value value(bool asString, bool allowedNil) const;

    // The entry an initial value starts it with: a whole number of 0 or more, or a text of digits. Anything else
    // (a negative or fractional number, a text with other characters) starts it empty, since the entry only ever
    // holds digits.
    static std::string initialDigits(const Value& initial);

private:
    std::string m_text;
    std::size_t m_maxLength;
};

}  // namespace dlgs
