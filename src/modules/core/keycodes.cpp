#include "modules/core/keycodes.h"

const keycodes::Table* g_keycodes = nullptr;

namespace keycodes {

const Table& android() { return platform::keyTable(platform::KeyPlatform::Android); }
const Table& windows() { return platform::keyTable(platform::KeyPlatform::Windows); }
const Table& forPlatform(platform::KeyPlatform platform) { return platform::keyTable(platform); }

std::string lookup(const Table& table, int code) {
    const platform::Key* key = table.byCode(code);
    if (key && !key->character.empty()) return key->character;
    return "unknown key " + std::to_string(code);
}

}  // namespace keycodes
