/*
 * Turns numeric key codes into key names, using one fixed table for Android and one for Windows.
 * Each table is built on first use and shared from then on; g_keycodes starts null and must point
 * at a table before it is followed.
 */
#include "modules/keycodes.h"

const keycodes::Table* g_keycodes = nullptr;

namespace keycodes {

namespace {
// Maps consecutive codes to consecutive characters: range(t, 29, 'a', 26) runs from 29 for "a" to
// 54 for "z".
void range(Table& t, int firstCode, char firstChar, int count) {
    for (int i = 0; i < count; ++i) t[firstCode + i] = std::string(1, static_cast<char>(firstChar + i));
}
}  // namespace

const Table& android() {
    static const Table t = [] {
        Table t;
        range(t, 7, '0', 10);
        t[17] = "*";
        t[18] = "#";
        range(t, 29, 'a', 26);
        t[55] = ",";
        t[56] = ".";
        t[62] = " ";
        t[66] = "enter";
        t[68] = "`";
        t[69] = "-";
        t[70] = "=";
        t[71] = "[";
        t[72] = "]";
        t[73] = "\\";
        t[74] = ";";
        t[75] = "'";
        t[76] = "/";
        t[77] = "@";
        t[81] = "+";
        // Keypad keys get the same names as the main ones, so callers cannot tell them apart.
        range(t, 144, '0', 10);
        t[154] = "/";
        t[155] = "*";
        t[156] = "-";
        t[157] = "+";
        t[158] = ".";
        t[159] = ",";
        t[160] = "enter";
        t[161] = "=";
        t[162] = "(";
        t[163] = ")";
        return t;
    }();
    return t;
}

const Table& windows() {
    static const Table t = [] {
        Table t;
        t[13] = "enter";
        range(t, 48, '0', 10);
        range(t, 65, 'a', 26);
        range(t, 96, '0', 10);
        t[106] = "*";
        t[107] = "+";
        t[108] = ",";
        t[109] = "-";
        t[110] = ".";
        t[111] = "/";
        return t;
    }();
    return t;
}

std::string lookup(const Table& table, int code) {
    // Searching with find leaves the shared table unchanged; an unlisted code 999 gives "unknown
    // key 999".
    auto it = table.find(code);
    if (it != table.end()) return it->second;
    return "unknown key " + std::to_string(code);
}

}  // namespace keycodes
