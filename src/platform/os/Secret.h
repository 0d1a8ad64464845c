#pragma once
// Credentials in memory (the terminal access key, the API key): held in libsodium's guarded allocation, which is
// locked in memory where the system allows and left out of core dumps (MADV_DONTDUMP), and wiped when let go.
// Copies made on their way to the back office are wiped by their owners with wipe().

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    std::string_view view() const { return {m_data ? m_data : "", m_size}; }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    void clear();
    friend bool operator==(const Secret& a, std::string_view b) { return a.view() == b; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Overwrites the whole buffer of text (its capacity, not only its length) and empties it.
void wipe(std::string& text);

}  // namespace platform
