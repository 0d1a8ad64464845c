#pragma once
// What the app and its decoder process (brindle-decoder) say to each other over a socket, in native byte order
// (both ends are the same machine and build):
//   request  u32 'BRDQ', u32 symbology mask, u32 mode (0: every code, 1: one code), u32 flags (kFlagStill),
//            u32 width, u32 height, then width * height grey bytes
//   reply    u32 'BRDA', u32 count (at most kMaxCodes), then per code: u32 symbology bit, u32 length (at most
//            kMaxCodeLength), the text's bytes
// The process is fed frames one at a time and answers each before it reads the next.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::camera::wire {

constexpr std::uint32_t kRequestMagic = 0x51445242;  // "BRDQ"
constexpr std::uint32_t kReplyMagic = 0x41445242;    // "BRDA"
constexpr std::uint32_t kModeEvery = 0;
constexpr std::uint32_t kModeOne = 1;
// The frame is a still picture (an image file), not one of a stream: the decoder may spend longer on it.
constexpr std::uint32_t kFlagStill = 1;
constexpr std::uint32_t kMaxCodes = 16;
constexpr std::uint32_t kMaxCodeLength = 128;

struct RequestHeader {
    std::uint32_t magic = kRequestMagic;
    std::uint32_t symbologies = 0;
    std::uint32_t mode = kModeEvery;
    std::uint32_t flags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Code {
    std::uint32_t symbology = 0;
    std::string text;
};

// Whole reads and writes on a blocking descriptor, retried on EINTR. False at the end of the stream or on an
// error. Writes never raise SIGPIPE.
bool readAll(int fd, void* data, std::size_t size);
bool writeAll(int fd, const void* data, std::size_t size);

// The reply as bytes, the codes beyond the limits left out.
std::vector<std::uint8_t> encodeReply(const std::vector<Code>& codes);

}  // namespace platform::camera::wire
