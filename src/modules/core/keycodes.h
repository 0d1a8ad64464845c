#pragma once
// The key-code tables: the platform's native key code to the key character the app routes by, a one-character
// text or "enter". Android handhelds give Android key codes; Windows (and the Linux desktop build) give Windows
// virtual-key codes. The tables are the platform's own key tables (platform/ui/KeyTable.h), seen by their characters.

#include <string>

#include "platform/ui/KeyTable.h"

namespace keycodes {

using Table = platform::KeyTable;

const Table& android();
const Table& windows();
const Table& forPlatform(platform::KeyPlatform platform);

// The character for code in table, or "unknown key " followed by the code.
std::string lookup(const Table& table, int code);

// The module's state (the table chosen) made afresh, with no table chosen, and wiped; app::ModuleLifetime calls
// them with the other modules'.
void start();
void stop();

}  // namespace keycodes

// The table chosen at start-up by the platform's name; bound to the module's state, none before start-up chooses
// it and none once the application has ended.
extern const keycodes::Table*& g_keycodes;
