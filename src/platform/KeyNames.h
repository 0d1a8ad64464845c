#pragma once
// The key names and native codes a platform gives, for driving the app without a keyboard (scripts, tests): the
// name the platform reports for a native code, and the code a named key has. Names follow one convention: a letter
// or digit is itself in lower case, Return is "enter", Escape or the Back button is "back", the keypad gives
// "numPad0" to "numPad9" and "numPadEnter".

#include <optional>
#include <string>

namespace platform {

// table: "windows" (Windows virtual-key codes) or "android" (Android key codes).
std::string keyNameForCode(int nativeCode, const std::string& table);
std::optional<int> codeForKeyName(const std::string& name, const std::string& table);

}  // namespace platform
