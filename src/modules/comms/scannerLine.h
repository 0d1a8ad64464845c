#pragma once
// The line handling of the network scanner, kept apart from the sockets so that it can be tested and fuzzed on its
// own: it depends on nothing but the standard library, and the fuzz build compiles its source alone.

#include <cstddef>
#include <string>
#include <string_view>

namespace scannercomms {

enum class LineStatus {
    Partial,   // no line feed yet: more bytes may follow
    Complete,  // the first line feed arrived; anything after it is ignored
    TooLong,   // more than maxLineLength characters before any line feed; nothing of it is kept
};

// Gathers the bytes of one connection into the text of its first line. Carriage returns are dropped wherever they
// stand. A scanner's code is a few dozen characters, so a line that outgrows maxLineLength is a misbehaving client:
// the text is thrown away and stays away, and the caller closes the connection.
class LineReader {
public:
    static constexpr std::size_t maxLineLength = 4096;

    // Takes the next bytes received. Once the line is complete or too long, further bytes change nothing.
    LineStatus feed(std::string_view bytes);

    LineStatus status() const { return m_status; }
    // The text so far: the line without its line feed once complete, empty once too long.
    const std::string& text() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    // Hands out the text and starts afresh for the next connection.
    std::string take();
    void clear();

private:
    std::string m_text;
    LineStatus m_status = LineStatus::Partial;
};

}  // namespace scannercomms
