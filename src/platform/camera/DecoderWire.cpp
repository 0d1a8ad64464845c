/*
 * Moves whole messages over a descriptor and lays out the decoder's reply. Both transfer loops go
 * on after a short read or write until every byte is through, and encodeReply builds the reply in
 * memory, so one writeAll can send it.
 */
#include "platform/camera/DecoderWire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::camera::wire {

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream; bytes read before it stay in data, which may be partly
        // filled on false.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        // Not a socket (a pipe in a test): a plain write.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::uint8_t> encodeReply(const std::vector<Code>& codes) {
    std::vector<std::uint8_t> out;
    auto put32 = [&out](std::uint32_t v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    std::vector<const Code*> kept;
    // An over-long text uses up no place: of 18 codes where only the first is too long, the other
    // 17 compete and 16 are kept.
    for (const auto& c : codes)
        if (kept.size() < kMaxCodes && c.text.size() <= kMaxCodeLength) kept.push_back(&c);
    put32(kReplyMagic);
    put32(static_cast<std::uint32_t>(kept.size()));
    for (const Code* c : kept) {
        put32(c->symbology);
        put32(static_cast<std::uint32_t>(c->text.size()));
        out.insert(out.end(), c->text.begin(), c->text.end());
    }
    return out;
}

}  // namespace platform::camera::wire
