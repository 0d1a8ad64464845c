#include "modules/core/keycodes.h"

namespace keycodes {

namespace {

// What the module holds while the application runs; start() and stop() replace it as a whole.
struct State {
    const Table* chosen = nullptr;
};
State g_state;

}  // namespace

void start() { stop(); }

void stop() { g_state = State{}; }

const Table& android() { return platform::keyTable(platform::KeyPlatform::Android); }
const Table& windows() { return platform::keyTable(platform::KeyPlatform::Windows); }
const Table& forPlatform(platform::KeyPlatform platform) { return platform::keyTable(platform); }

std::string lookup(const Table& table, int code) {
    const platform::Key* key = table.byCode(code);
    if (key && !key->character.empty()) return key->character;
    return "unknown key " + std::to_string(code);
}

}  // namespace keycodes

const keycodes::Table*& g_keycodes = keycodes::g_state.chosen;
