#pragma once
// The keys of each platform the app runs on, one table per platform: the native key code the platform reports, the
// key's name, the key character the app routes it by, and the SDL key the window receives for it. The window
// backend, the scripted mode and the key handler all read these tables, so a key means the same to all three.
//
// Names follow one convention: a letter or digit is itself in lower case, Return is "enter", Escape and the Back
// button are "back", the keypad gives "numPad0" to "numPad9" and "numPadEnter"; every other key has the name SDL
// gives it, in lower case ("keypad *", "left shift", "f1").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whose native key codes: Windows virtual-key codes (Windows, and the Linux desktop, whose window backend gives the
// same codes) or Android key codes.
enum class KeyPlatform { Windows, Android };

struct Key {
    int code = 0;             // the native key code
    std::string name;         // the name the platform reports with it
    std::string character;    // a one-character text or "enter"; empty for a key that reaches no listener slot
    std::int32_t sdlKey = 0;  // the SDL keycode the window backend receives for this key
};

// One platform's keys. Several keys may share a code (both Enter keys are 13 on Windows) and several codes a name
// (Escape and the Back button are both "back"): a look-up gives the first in the table's order, which is why each
// code's main key and each name's main code come first.
class KeyTable {
public:
    explicit KeyTable(std::vector<Key> keys) : m_keys(std::move(keys)) {}

    const std::vector<Key>& keys() const { return m_keys; }
    // Null when the table has no such key.
    const Key* byCode(int code) const;
    const Key* byName(std::string_view name) const;
    const Key* bySdlKey(std::int32_t sdlKey) const;

private:
    std::vector<Key> m_keys;
};

const KeyTable& keyTable(KeyPlatform platform);

}  // namespace platform
