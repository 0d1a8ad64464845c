/*
 * Builds one key table for Windows codes and one for Android codes, and looks keys up in them by
 * code, name or SDL key. Runs of consecutive keys are generated from a first code and an array of
 * SDL keys; the rest are written out row by row. Look-ups scan from the front and stop at the
 * first match, so row order decides which key wins when a code or name is shared.
 */
#include "platform/ui/KeyTable.h"

#include <SDL_keycode.h>

namespace platform {

namespace {

// Adds count keys whose codes, characters and SDL keys each count up from the first; the names are the characters
// unless a name prefix is given ("numPad" makes "numPad0", "numPad1", ...).
void run(std::vector<Key>& keys, int firstCode, char firstChar, int count, const SDL_Keycode* sdlKeys,
         const char* namePrefix = nullptr) {
    // sdlKeys must hold at least count entries, in the same order as the codes and characters,
    // since one index steps through all three.
    for (int i = 0; i < count; ++i) {
        const std::string character(1, static_cast<char>(firstChar + i));
        // In the Windows keypad run, i = 3 gives code 99, name "numPad3", character "3" and
        // SDLK_KP_3. Without a prefix the same step in the digit run gives code 51 with "3" as
        // both name and character.
        keys.push_back({firstCode + i, namePrefix ? namePrefix + character : character, character, sdlKeys[i]});
    }
}

// The tables below keep one key a row, in the columns of their fields.
// clang-format off
const SDL_Keycode kDigits[] = {SDLK_0, SDLK_1, SDLK_2, SDLK_3, SDLK_4, SDLK_5, SDLK_6, SDLK_7, SDLK_8, SDLK_9};
// Listed from 0 to 9 because run pairs them by index. SDL numbers keypad 0 after keypad 9, so
// counting up from SDLK_KP_0 would give the wrong keys.
const SDL_Keycode kKeypadDigits[] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                     SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
const SDL_Keycode kLetters[] = {SDLK_a, SDLK_b, SDLK_c, SDLK_d, SDLK_e, SDLK_f, SDLK_g, SDLK_h, SDLK_i,
                                SDLK_j, SDLK_k, SDLK_l, SDLK_m, SDLK_n, SDLK_o, SDLK_p, SDLK_q, SDLK_r,
                                SDLK_s, SDLK_t, SDLK_u, SDLK_v, SDLK_w, SDLK_x, SDLK_y, SDLK_z};
const SDL_Keycode kFunctionKeys[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                     SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};

void functionKeys(std::vector<Key>& keys, int firstCode) {
    // Names count from 1 while the index counts from 0: with a first code of 112, i = 0 is "f1" at
    // 112 and i = 11 is "f12" at 123. The empty character keeps these keys from being routed as
    // text.
    for (int i = 0; i < 12; ++i) keys.push_back({firstCode + i, "f" + std::to_string(i + 1), "", kFunctionKeys[i]});
}

// Windows virtual-key codes. Only Enter, the digits, the letters and the keypad's digits and signs have a key
// character; the punctuation keys of the main block (186 to 222) differ between keyboard layouts and have none.
KeyTable windowsKeys() {
    // Order matters in these rows. Code 13 must find "enter" before "numPadEnter", and the name
    // "back" must find Escape's 27 before 166.
    std::vector<Key> k = {
        {13, "enter", "enter", SDLK_RETURN},
        {13, "numPadEnter", "enter", SDLK_KP_ENTER},
        {27, "back", "", SDLK_ESCAPE},
        {166, "back", "", SDLK_AC_BACK},
        {8, "backspace", "", SDLK_BACKSPACE},
        {9, "tab", "", SDLK_TAB},
        {32, "space", "", SDLK_SPACE},
    };
    // Codes 48 to 57.
    run(k, 48, '0', 10, kDigits);
    // Codes 65 to 90, which are the capitals in ASCII, while names and characters are lower case.
    run(k, 65, 'a', 26, kLetters);
    // Codes 96 to 105. The prefix changes only the name, so keypad 5 still has the character "5",
    // as the main 5 does.
    run(k, 96, '0', 10, kKeypadDigits, "numPad");
    // Shared codes continue here: 187 finds "=" before "+", and 16, 17 and 18 find the left-hand
    // key. The right-hand keys are still reached by name or by SDL key, which differ for each
    // side.
    k.insert(k.end(), {
        {106, "keypad *", "*", SDLK_KP_MULTIPLY},
        {107, "keypad +", "+", SDLK_KP_PLUS},
        {108, "keypad ,", ",", SDLK_KP_COMMA},
        {109, "keypad -", "-", SDLK_KP_MINUS},
        {110, "keypad .", ".", SDLK_KP_PERIOD},
        {111, "keypad /", "/", SDLK_KP_DIVIDE},
        {186, ";", "", SDLK_SEMICOLON},
        {187, "=", "", SDLK_EQUALS},
        {187, "+", "", SDLK_PLUS},
        {188, ",", "", SDLK_COMMA},
        {189, "-", "", SDLK_MINUS},
        {190, ".", "", SDLK_PERIOD},
        {191, "/", "", SDLK_SLASH},
        {192, "`", "", SDLK_BACKQUOTE},
        {219, "[", "", SDLK_LEFTBRACKET},
        {220, "\\", "", SDLK_BACKSLASH},
        {221, "]", "", SDLK_RIGHTBRACKET},
        {222, "'", "", SDLK_QUOTE},
        {37, "left", "", SDLK_LEFT},
        {38, "up", "", SDLK_UP},
        {39, "right", "", SDLK_RIGHT},
        {40, "down", "", SDLK_DOWN},
        {16, "left shift", "", SDLK_LSHIFT},
        {16, "right shift", "", SDLK_RSHIFT},
        {17, "left ctrl", "", SDLK_LCTRL},
        {17, "right ctrl", "", SDLK_RCTRL},
        {18, "left alt", "", SDLK_LALT},
        {18, "right alt", "", SDLK_RALT},
        {46, "delete", "", SDLK_DELETE},
        {36, "home", "", SDLK_HOME},
        {35, "end", "", SDLK_END},
        {33, "pageup", "", SDLK_PAGEUP},
        {34, "pagedown", "", SDLK_PAGEDOWN},
        {45, "insert", "", SDLK_INSERT},
        {20, "capslock", "", SDLK_CAPSLOCK},
        {144, "numlock", "", SDLK_NUMLOCKCLEAR},
        {145, "scrolllock", "", SDLK_SCROLLLOCK},
        {19, "pause", "", SDLK_PAUSE},
        {44, "printscreen", "", SDLK_PRINTSCREEN},
        {91, "left gui", "", SDLK_LGUI},
        {92, "right gui", "", SDLK_RGUI},
        {93, "application", "", SDLK_APPLICATION},
    });
    // Codes 112 to 123.
    functionKeys(k, 112);
    return KeyTable(std::move(k));
}

// Android key codes.
KeyTable androidKeys() {
    // Here the name "back" finds code 4, the Back button, before Escape's 111. Codes do not repeat
    // in this table, so both Enter keys can be told apart by code, and space and the punctuation
    // keys carry characters, unlike in the Windows table.
    std::vector<Key> k = {
        {4, "back", "", SDLK_AC_BACK},
        {111, "back", "", SDLK_ESCAPE},
        {66, "enter", "enter", SDLK_RETURN},
        {160, "numPadEnter", "enter", SDLK_KP_ENTER},
        {67, "backspace", "", SDLK_BACKSPACE},
        {61, "tab", "", SDLK_TAB},
        {62, "space", " ", SDLK_SPACE},
    };
    // Codes 7 to 16, just below "*" at 17.
    run(k, 7, '0', 10, kDigits);
    // Codes 29 to 54, just below "," at 55.
    run(k, 29, 'a', 26, kLetters);
    // Codes 144 to 153, just below "keypad /" at 154.
    run(k, 144, '0', 10, kKeypadDigits, "numPad");
    k.insert(k.end(), {
        {17, "*", "*", SDLK_ASTERISK},
        {18, "#", "#", SDLK_HASH},
        {55, ",", ",", SDLK_COMMA},
        {56, ".", ".", SDLK_PERIOD},
        {68, "`", "`", SDLK_BACKQUOTE},
        {69, "-", "-", SDLK_MINUS},
        {70, "=", "=", SDLK_EQUALS},
        {71, "[", "[", SDLK_LEFTBRACKET},
        {72, "]", "]", SDLK_RIGHTBRACKET},
        {73, "\\", "\\", SDLK_BACKSLASH},
        {74, ";", ";", SDLK_SEMICOLON},
        {75, "'", "'", SDLK_QUOTE},
        {76, "/", "/", SDLK_SLASH},
        {77, "@", "@", SDLK_AT},
        {81, "+", "+", SDLK_PLUS},
        {154, "keypad /", "/", SDLK_KP_DIVIDE},
        {155, "keypad *", "*", SDLK_KP_MULTIPLY},
        {156, "keypad -", "-", SDLK_KP_MINUS},
        {157, "keypad +", "+", SDLK_KP_PLUS},
        {158, "keypad .", ".", SDLK_KP_PERIOD},
        {159, "keypad ,", ",", SDLK_KP_COMMA},
        {161, "keypad =", "=", SDLK_KP_EQUALS},
        {162, "keypad (", "(", SDLK_KP_LEFTPAREN},
        {163, "keypad )", ")", SDLK_KP_RIGHTPAREN},
        {19, "up", "", SDLK_UP},
        {20, "down", "", SDLK_DOWN},
        {21, "left", "", SDLK_LEFT},
        {22, "right", "", SDLK_RIGHT},
        {59, "left shift", "", SDLK_LSHIFT},
        {60, "right shift", "", SDLK_RSHIFT},
        {57, "left alt", "", SDLK_LALT},
        {58, "right alt", "", SDLK_RALT},
        {113, "left ctrl", "", SDLK_LCTRL},
        {114, "right ctrl", "", SDLK_RCTRL},
        {112, "delete", "", SDLK_DELETE},
        {122, "home", "", SDLK_HOME},
        {123, "end", "", SDLK_END},
        {92, "pageup", "", SDLK_PAGEUP},
        {93, "pagedown", "", SDLK_PAGEDOWN},
        {124, "insert", "", SDLK_INSERT},
        {115, "capslock", "", SDLK_CAPSLOCK},
        {82, "menu", "", SDLK_MENU},
    });
    // Codes 131 to 142, just below the keypad digits at 144.
    functionKeys(k, 131);
    return KeyTable(std::move(k));
}
// clang-format on

}  // namespace

const Key* KeyTable::byCode(int code) const {
    // The pointer leads into the table's own storage, so it is good for as long as the table is.
    for (const Key& k : m_keys)
        if (k.code == code) return &k;
    return nullptr;
}

const Key* KeyTable::byName(std::string_view name) const {
    // The match is exact, including case and spaces: "F1" does not find "f1".
    for (const Key& k : m_keys)
        if (k.name == name) return &k;
    return nullptr;
}

const Key* KeyTable::bySdlKey(std::int32_t sdlKey) const {
    // No SDL key appears twice within either table, so this look-up separates keys that share a
    // native code, such as the two Enter keys on Windows.
    for (const Key& k : m_keys)
        if (k.sdlKey == sdlKey) return &k;
    return nullptr;
}

const KeyTable& keyTable(KeyPlatform platform) {
    // Both tables are built on the first call, whichever is asked for, and last until the program
    // ends, so key pointers taken from them may be kept. Each platform other than Android gets the
    // Windows table.
    static const KeyTable windows = windowsKeys();
    static const KeyTable android = androidKeys();
    return platform == KeyPlatform::Android ? android : windows;
}

}  // namespace platform
