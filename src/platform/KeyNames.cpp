/*
 * Translates between native key codes and key names through two fixed tables, one for Windows and
 * one for Android. Both lookups take their table from one helper: a code is found by map key, a
 * name by scanning the entries. The tables never change once built.
 */
#include "platform/KeyNames.h"

#include <map>

namespace platform {

namespace {

using Names = std::map<int, std::string>;

// The first call builds both tables, whichever is asked for, and the returned reference stays
// valid between calls.
const Names& names(const std::string& table) {
    static const Names windows = [] {
        Names n;
        for (int i = 0; i < 10; ++i) n[48 + i] = std::string(1, static_cast<char>('0' + i));
        // Codes 65 to 90 are those of the capitals, but the names are lower case: 65 gives "a".
        for (int i = 0; i < 26; ++i) n[65 + i] = std::string(1, static_cast<char>('a' + i));
        for (int i = 0; i < 10; ++i) n[96 + i] = "numPad" + std::to_string(i);
        n[13] = "enter";
        n[27] = "back";
        n[8] = "backspace";
        n[9] = "tab";
        n[32] = "space";
        n[16] = "left shift";
        n[106] = "keypad *";
        n[107] = "keypad +";
        n[109] = "keypad -";
        n[110] = "keypad .";
        n[111] = "keypad /";
        n[186] = ";";
        n[187] = "=";
        n[188] = ",";
        n[189] = "-";
        n[190] = ".";
        n[191] = "/";
        n[192] = "`";
        n[219] = "[";
        n[220] = "\\";
        n[221] = "]";
        n[222] = "'";
        return n;
    }();
    static const Names android = [] {
        Names n;
        for (int i = 0; i < 10; ++i) n[7 + i] = std::string(1, static_cast<char>('0' + i));
        for (int i = 0; i < 26; ++i) n[29 + i] = std::string(1, static_cast<char>('a' + i));
        for (int i = 0; i < 10; ++i) n[144 + i] = "numPad" + std::to_string(i);
        n[4] = "back";
        n[66] = "enter";
        n[160] = "numPadEnter";
        n[62] = "space";
        n[67] = "backspace";
        n[61] = "tab";
        n[17] = "*";
        n[18] = "#";
        n[55] = ",";
        n[56] = ".";
        n[69] = "-";
        n[70] = "=";
        n[76] = "/";
        n[77] = "@";
        n[81] = "+";
        return n;
    }();
    // Only the exact text "android" selects that table; any other text gets the Windows one.
    return table == "android" ? android : windows;
}

}  // namespace

std::string keyNameForCode(int nativeCode, const std::string& table) {
    const auto& n = names(table);
    auto it = n.find(nativeCode);
    return it == n.end() ? std::string("unknown") : it->second;
}

// Matching is case-sensitive, so "A" finds nothing. Should two codes ever share a name, the lower
// wins, as the map runs in ascending order.
std::optional<int> codeForKeyName(const std::string& name, const std::string& table) {
    for (const auto& [code, n] : names(table))
        if (n == name) return code;
    return std::nullopt;
}

}  // namespace platform
