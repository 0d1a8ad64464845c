/*
 * Cuts a connection's byte stream down to its first line, capped at maxLineLength.
 */
#include "modules/comms/scannerLine.h"

namespace scannercomms {

LineStatus LineReader::feed(std::string_view bytes) {
    if (m_status != LineStatus::Partial) return m_status;
    for (const char c : bytes) {
        if (c == '\n') {
            m_status = LineStatus::Complete;
            break;
        }
        if (c == '\r') continue;
        // Tested before the append, so 4096 characters still fit and the 4097th fails; skipped
        // carriage returns don't count.
        if (m_text.size() == maxLineLength) {
            m_status = LineStatus::TooLong;
            std::string().swap(m_text);  // give the memory back too
            break;
        }
        m_text.push_back(c);
    }
    return m_status;
}

std::string LineReader::take() {
    // A moved-from string has no guaranteed content, hence the clear().
    std::string text = std::move(m_text);
    clear();
    return text;
}

void LineReader::clear() {
    m_text.clear();
    m_status = LineStatus::Partial;
}

}  // namespace scannercomms
