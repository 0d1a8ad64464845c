/*
 * Keeps text in sodium_malloc memory that each Secret owns alone: a copy allocates its own block,
 * a move takes over the pointer and leaves the source empty.
 */
#include "platform/os/Secret.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace platform {

namespace {
// sodium_init runs once and returns 1 if the library was already initialised, so only a negative
// result is failure.
bool sodiumReady() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}
}  // namespace

Secret::Secret(std::string_view text) {
    if (text.empty()) return;
    if (!sodiumReady()) throw std::bad_alloc();
    m_data = static_cast<char*>(sodium_malloc(text.size()));
    if (!m_data) throw std::bad_alloc();
    std::memcpy(m_data, text.data(), text.size());
    m_size = text.size();
}

Secret::Secret(const Secret& other) : Secret(other.view()) {}

Secret& Secret::operator=(const Secret& other) {
    // The copy is made before the old block is freed, so a failed allocation leaves this object
    // unchanged.
    if (this != &other) *this = Secret(other.view());
    return *this;
}

Secret::Secret(Secret&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

Secret::~Secret() { clear(); }

void Secret::clear() {
    if (m_data) sodium_free(m_data);  // wipes it first
    m_data = nullptr;
    m_size = 0;
}

void wipe(std::string& text) {
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
    text.clear();
}

}  // namespace platform
