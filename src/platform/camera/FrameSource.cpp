#include "platform/camera/FrameSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::camera {

namespace fs = std::filesystem;

namespace {

// An image file larger than this is not read at all.
constexpr std::uintmax_t kMaxImageFileBytes = 64u * 1024u * 1024u;
// A camera is asked for frames no larger than this; the decoder and the preview need no more.
constexpr int kCameraMaxWidth = 1920;
constexpr int kCameraMaxHeight = 1080;
constexpr int kOpenTimeoutMs = 5000;
constexpr int kImageTimeoutMs = 5000;

bool gstReady(std::string* error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* e = nullptr;
        if (!gst_init_check(nullptr, nullptr, &e)) {
            failure = std::string("GStreamer cannot start: ") + (e ? e->message : "unknown error");
            if (e) g_error_free(e);
        }
    });
    if (!failure.empty() && error) *error = failure;
    return failure.empty();
}

GstElement* element(const char* factory, std::string* error) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e && error) *error = std::string("the GStreamer element ") + factory + " is not installed";
    return e;
}

// The first error (or the end of the stream) waiting on the bus, as text; "" when there is none. missingPlugin is
// set when the error is that no installed element can handle the stream.
std::string busProblem(GstElement* pipeline, bool* endOfStream = nullptr, bool* missingPlugin = nullptr) {
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string problem;
    while (GstMessage* m =
               gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &e, &debug);
            problem = e ? e->message : "unknown error";
            if (missingPlugin && e &&
                (g_error_matches(e, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
                 g_error_matches(e, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND)))
                *missingPlugin = true;
            if (e) g_error_free(e);
            g_free(debug);
        } else if (endOfStream) {
            *endOfStream = true;
        }
        gst_message_unref(m);
        if (!problem.empty()) break;
    }
    gst_object_unref(bus);
    return problem;
}

GstCaps* greyCaps(int maxWidth, int maxHeight) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width", GST_TYPE_INT_RANGE, 1,
                               maxWidth, "height", GST_TYPE_INT_RANGE, 1, maxHeight, nullptr);
}

// decodebin's pads appear once it knows the stream: the video one is linked to the converter.
void linkDecoded(GstElement*, GstPad* pad, gpointer convert) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool video = s && g_str_has_prefix(gst_structure_get_name(s), "video/");
    if (caps) gst_caps_unref(caps);
    if (!video) return;
    GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

// The frame an appsink sample holds, its rows packed; nothing when it is not a grey frame of an allowed size.
std::optional<GreyFrame> frameOf(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_GRAY8) return std::nullopt;
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (!frameSizeAllowed(w, h) || stride < w) return std::nullopt;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    std::optional<GreyFrame> frame;
    const std::size_t needed =
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(h - 1) + static_cast<std::size_t>(w);
    if (map.size >= needed) {
        frame.emplace();
        frame->width = w;
        frame->height = h;
        frame->pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(frame->pixels.data() + static_cast<std::size_t>(y) * w,
                        map.data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w));
        frame->arrived = std::chrono::steady_clock::now();
    }
    gst_buffer_unmap(buffer, &map);
    return frame;
}

// A picture file read a piece at a time from any offset, for the header readers below.
class HeaderReader {
public:
    explicit HeaderReader(const fs::path& file) : m_file(std::fopen(file.c_str(), "rb")) {}
    ~HeaderReader() {
        if (m_file) std::fclose(m_file);
    }
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;
    bool ok() const { return m_file != nullptr; }
    // n bytes at offset into out; false when the file ends before.
    bool at(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
        return std::fread(out, 1, n, m_file) == n;
    }

private:
    FILE* m_file;
};

using Size = std::pair<std::int64_t, std::int64_t>;

std::int64_t be16(const unsigned char* p) { return (std::int64_t{p[0]} << 8) | p[1]; }
std::int64_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
std::int64_t le16(const unsigned char* p) { return std::int64_t{p[0]} | (std::int64_t{p[1]} << 8); }
std::int64_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// The sizes of a file that may hold more than one picture: a decoder reading it as a stream takes every picture
// it finds after the first, so each one's size must be within the limit, not only the first one's. Nothing when
// the first picture gives no size.
std::optional<Size> largestOf(const std::vector<Size>& sizes) {
    if (sizes.empty()) return std::nullopt;
    for (const auto& s : sizes)
        if (!frameSizeAllowed(s.first, s.second)) return s;
    return sizes.front();
}

bool isJpegFrameMarker(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// One JPEG from its start of image at `from`: its markers walked by their lengths and its image data to the next
// marker, each frame header's size noted. Where it ends (after its end of image), or nothing when it breaks off.
std::optional<std::size_t> walkJpeg(std::string_view d, std::size_t from, std::vector<Size>& sizes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
    std::size_t at = from + 2;
    while (at + 1 < d.size()) {
        if (byte(at) != 0xFF) return std::nullopt;
        const unsigned char m = byte(at + 1);
        if (m == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        if (m == 0xD9) return at + 2;
        if (at + 4 > d.size()) return std::nullopt;
        const auto length = static_cast<std::size_t>(be16(reinterpret_cast<const unsigned char*>(d.data() + at + 2)));
        if (length < 2) return std::nullopt;
        if (isJpegFrameMarker(m)) {
            if (at + 9 > d.size()) return std::nullopt;
            const auto* f = reinterpret_cast<const unsigned char*>(d.data() + at + 4);
            sizes.push_back({be16(f + 3), be16(f + 1)});
        }
        at += 2 + length;
        if (m == 0xDA) {
            // Image data runs to the next marker: 0xFF is followed there only by a stuffed 0 or a restart marker.
            while (at + 1 < d.size() &&
                   !(byte(at) == 0xFF && byte(at + 1) != 0x00 && !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7)))
                ++at;
        }
    }
    return std::nullopt;
}

// Every picture of a JPEG file: the first, then any start of image found after it (or after where it broke off).
std::optional<Size> jpegSize(std::string_view d) {
    std::vector<Size> sizes;
    auto end = walkJpeg(d, 0, sizes);
    if (sizes.empty()) return std::nullopt;  // the image data begins before any frame header
    std::size_t from = end.value_or(3);
    for (;;) {
        const std::size_t next = d.find(std::string_view("\xFF\xD8\xFF", 3), from);
        if (next == std::string_view::npos) break;
        end = walkJpeg(d, next, sizes);
        from = end && *end > next ? *end : next + 3;
    }
    return largestOf(sizes);
}

// Every picture of a PNG file: its chunks walked to the end chunk, each header chunk's size noted, then any PNG
// signature found after it.
std::optional<Size> pngSize(std::string_view d) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    std::vector<Size> sizes;
    std::size_t start = 0;
    while (start != std::string_view::npos) {
        std::size_t at = start + kSignature.size();
        std::size_t resume = at;
        while (at + 8 <= d.size()) {
            const auto* c = reinterpret_cast<const unsigned char*>(d.data() + at);
            const auto length = static_cast<std::uint64_t>(be32(c));
            const std::string_view type = d.substr(at + 4, 4);
            if (type == "IHDR" && at + 16 <= d.size()) sizes.push_back({be32(c + 8), be32(c + 12)});
            if (length > d.size() - at - 12) break;  // a chunk that runs past the end: the rest is searched
            at += 12 + static_cast<std::size_t>(length);
            resume = at;
            if (type == "IEND") break;
        }
        if (sizes.empty()) return std::nullopt;
        start = d.find(kSignature, std::min(resume, d.size()));
    }
    return largestOf(sizes);
}

// The width and length tags of a TIFF's first directory.
std::optional<Size> tiffSize(HeaderReader& in, const unsigned char* head) {
    const bool little = head[0] == 'I';
    auto u16 = [&](const unsigned char* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const unsigned char* p) { return little ? le32(p) : be32(p); };
    if (u16(head + 2) != 42) return std::nullopt;
    const std::int64_t dir = u32(head + 4);
    unsigned char count[2];
    if (!in.at(static_cast<std::uint64_t>(dir), count, 2)) return std::nullopt;
    std::int64_t width = -1, height = -1;
    for (std::int64_t i = 0; i < u16(count); ++i) {
        unsigned char e[12];
        if (!in.at(static_cast<std::uint64_t>(dir + 2 + 12 * i), e, 12)) return std::nullopt;
        const std::int64_t tag = u16(e), type = u16(e + 2);
        if (tag != 256 && tag != 257) continue;
        const std::int64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        (tag == 256 ? width : height) = value;
    }
    if (width < 0 || height < 0) return std::nullopt;
    return Size{width, height};
}

// The width and height of a PNM (P1 to P6): numbers after the magic, with comments and blanks between them.
std::optional<Size> pnmSize(HeaderReader& in) {
    unsigned char buf[1024];
    std::size_t n = 0;
    while (n < sizeof buf && in.at(n, buf + n, 1)) ++n;
    std::size_t i = 2;
    std::int64_t values[2];
    for (auto& v : values) {
        for (;;) {
            while (i < n && std::isspace(buf[i])) ++i;
            if (i < n && buf[i] == '#') {
                while (i < n && buf[i] != '\n' && buf[i] != '\r') ++i;
                continue;
            }
            break;
        }
        if (i >= n || !std::isdigit(buf[i])) return std::nullopt;
        v = 0;
        // Any number past the limit is as good as the limit plus one.
        for (; i < n && std::isdigit(buf[i]); ++i)
            v = std::min<std::int64_t>(v * 10 + (buf[i] - '0'), kMaxFramePixels + 1);
    }
    return Size{values[0], values[1]};
}

// The picture's size as its file's header gives it, so that a picture too large is refused before a decoder
// allocates it: PNG, JPEG, GIF, BMP, TIFF and PNM. Nothing when the header is not one of those or gives no size:
// such a file is not decoded at all, since nothing would bound what its decoder allocates.
std::optional<Size> headerSize(const fs::path& file) {
    HeaderReader in(file);
    unsigned char h[26] = {};
    if (!in.ok()) return std::nullopt;
    std::size_t n = 0;
    while (n < sizeof h && in.at(n, h + n, 1)) ++n;
    // A PNG or a JPEG is read whole (at most the image file limit): every picture it holds is looked at.
    auto whole = [&] {
        std::ifstream f(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    if (n >= 24 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(h + 12, "IHDR", 4) == 0)
        return pngSize(whole());
    if (n >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0))
        return Size{le16(h + 6), le16(h + 8)};
    if (n >= 26 && h[0] == 'B' && h[1] == 'M') {
        const std::int64_t width = static_cast<std::int32_t>(static_cast<std::uint32_t>(le32(h + 18)));
        const std::int64_t height = static_cast<std::int32_t>(static_cast<std::uint32_t>(le32(h + 22)));
        return Size{width, height < 0 ? -height : height};
    }
    if (n >= 4 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpegSize(whole());
    if (n >= 8 && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return tiffSize(in, h);
    if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2])) return pnmSize(in);
    return std::nullopt;
}

// The kind of picture a file's first bytes name, for messages.
std::string kindOf(const fs::path& file) {
    unsigned char h[8] = {};
    HeaderReader in(file);
    if (!in.ok() || !in.at(0, h, sizeof h)) return "these";
    if (h[0] == 0x89 && h[1] == 'P') return "PNG";
    if (h[0] == 0xFF && h[1] == 0xD8) return "JPEG";
    if (h[0] == 'G' && h[1] == 'I') return "GIF";
    if (h[0] == 'B' && h[1] == 'M') return "BMP";
    if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) return "TIFF";
    if (h[0] == 'P') return "PNM";
    return "these";
}

}  // namespace

struct FrameSource::Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    ~Pipeline() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

namespace {

// source ! videoconvert [! videoscale] ! capsfilter(GRAY8) ! appsink. decodeFirst puts a decodebin after the
// source (files). Nothing, with the reason, when an element is missing.
std::unique_ptr<FrameSource::Pipeline> buildPipeline(GstElement* source, bool decodeFirst, bool scale, bool sync,
                                                     int maxWidth, int maxHeight, std::string* error) {
    auto p = std::make_unique<FrameSource::Pipeline>();
    if (!source) return nullptr;
    p->pipeline = gst_pipeline_new("brindle-camera");
    GstElement* decode = decodeFirst ? element("decodebin", error) : nullptr;
    GstElement* convert = element("videoconvert", error);
    GstElement* scaler = scale ? element("videoscale", error) : nullptr;
    GstElement* filter = element("capsfilter", error);
    GstElement* sink = element("appsink", error);
    if ((decodeFirst && !decode) || !convert || (scale && !scaler) || !filter || !sink) {
        for (GstElement* e : {source, decode, convert, scaler, filter, sink})
            if (e) gst_object_unref(e);
        return nullptr;
    }
    GstCaps* caps = greyCaps(maxWidth, maxHeight);
    g_object_set(filter, "caps", caps, nullptr);
    g_object_set(sink, "caps", caps, "max-buffers", 1, "drop", TRUE, "sync", sync ? TRUE : FALSE, "emit-signals", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(p->pipeline), source, convert, filter, sink, nullptr);
    if (decode) gst_bin_add(GST_BIN(p->pipeline), decode);
    if (scaler) gst_bin_add(GST_BIN(p->pipeline), scaler);
    bool linked = scaler ? gst_element_link_many(convert, scaler, filter, sink, nullptr)
                         : gst_element_link_many(convert, filter, sink, nullptr);
    if (decode) {
        linked = linked && gst_element_link(source, decode);
        g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecoded), convert);
    } else {
        linked = linked && gst_element_link(source, convert);
    }
    if (!linked) {
        if (error) *error = "the camera pipeline cannot be linked";
        return nullptr;
    }
    p->sink = sink;
    return p;
}

// A source description as gst-launch takes it, caps written between the elements (`src ! video/x-raw,width=320`)
// included: a bin's description ends where the app links it on, and a caps string there has no element after it to
// become the filter of, so each one is made a capsfilter here.
std::string withCapsFilters(const std::string& description) {
    std::string out, part;
    auto flush = [&] {
        const auto first = part.find_first_not_of(" \t");
        const auto last = part.find_last_not_of(" \t");
        const std::string trimmed = first == std::string::npos ? "" : part.substr(first, last - first + 1);
        // A media type (lower-case letters, a slash) and its fields, with no space: never an element.
        const auto slash = trimmed.find('/');
        const bool caps = slash != std::string::npos && slash > 0 &&
                          trimmed.find_first_of(" \t\"'") == std::string::npos &&
                          std::all_of(trimmed.begin(), trimmed.begin() + static_cast<long>(slash),
                                      [](unsigned char c) { return std::islower(c) != 0; });
        out += caps ? " capsfilter caps=\"" + trimmed + "\" " : part;
        part.clear();
    };
    char quote = 0;
    for (const char c : description) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '!') {
            flush();
            out += '!';
            continue;
        }
        part += c;
    }
    flush();
    return out;
}

GstElement* fileSource(const fs::path& file, std::string* error) {
    GstElement* src = element("filesrc", error);
    if (src) g_object_set(src, "location", file.c_str(), nullptr);
    return src;
}

}  // namespace

std::string SourcePlan::describe() const {
    switch (kind) {
        case Kind::Camera: return device.empty() ? std::string("the default camera") : device;
        case Kind::Pipeline: return "the pipeline \"" + pipeline + "\"";
        case Kind::MediaFile: return "frames from " + media.string();
        case Kind::ImageFiles:
            return files.size() == 1
                       ? "frames from " + files[0].string()
                       : std::to_string(files.size()) + " image files from " + files[0].parent_path().string();
    }
    return {};
}

bool isImageFileName(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".pgm" || ext == ".pnm" ||
           ext == ".ppm" || ext == ".gif" || ext == ".tif" || ext == ".tiff";
}

std::optional<SourcePlan> resolveSource(const std::string& cameraOption, const fs::path& frames, std::string* error) {
    SourcePlan plan;
    std::error_code ec;
    if (!frames.empty()) {
        if (fs::is_directory(frames, ec)) {
            for (const auto& entry : fs::directory_iterator(frames, ec))
                if (entry.is_regular_file(ec) && isImageFileName(entry.path())) plan.files.push_back(entry.path());
            std::sort(plan.files.begin(), plan.files.end());
            if (plan.files.empty()) {
                if (error) *error = "there are no image files in " + frames.string();
                return std::nullopt;
            }
            plan.kind = SourcePlan::Kind::ImageFiles;
            return plan;
        }
        if (!fs::exists(frames, ec)) {
            if (error) *error = "there is no file or folder " + frames.string();
            return std::nullopt;
        }
        if (!fs::is_regular_file(frames, ec)) {
            if (error)
                *error = frames.string() + " is " + (fs::is_fifo(frames, ec) ? "a FIFO" : "a device or socket") +
                         ", not a file or a folder of pictures";
            return std::nullopt;
        }
        if (isImageFileName(frames)) {
            plan.kind = SourcePlan::Kind::ImageFiles;
            plan.files.push_back(frames);
        } else {
            plan.kind = SourcePlan::Kind::MediaFile;
            plan.media = frames;
        }
        return plan;
    }
    if (!cameraOption.empty() && cameraOption[0] != '/') {
        plan.kind = SourcePlan::Kind::Pipeline;
        plan.pipeline = cameraOption;
        return plan;
    }
    plan.kind = SourcePlan::Kind::Camera;
#ifdef __linux__
    if (!cameraOption.empty()) {
        if (!fs::exists(cameraOption, ec)) {
            if (error) *error = "there is no camera " + cameraOption;
            return std::nullopt;
        }
        plan.device = cameraOption;
        return plan;
    }
    // The first camera: the lowest-numbered video device.
    int best = -1;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        const std::string number = name.substr(5);
        if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 4) continue;
        const int n = std::stoi(number);
        if (best < 0 || n < best) best = n;
    }
    if (best < 0) {
        if (error) *error = "no camera was found";
        return std::nullopt;
    }
    plan.device = "/dev/video" + std::to_string(best);
#else
    plan.device = cameraOption;
#endif
    return plan;
}

std::optional<GreyFrame> loadImageFrame(const fs::path& file, std::string* error, const std::atomic<bool>* cancel) {
    if (!gstReady(error)) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || !fs::is_regular_file(file, ec)) {
        if (error) *error = "it cannot be read";
        return std::nullopt;
    }
    if (size > kMaxImageFileBytes) {
        if (error) *error = "it is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MB";
        return std::nullopt;
    }
    const auto declared = headerSize(file);
    if (!declared) {
        if (error) *error = "it is not a PNG, JPEG, GIF, BMP, TIFF or PNM picture whose size its header gives";
        return std::nullopt;
    }
    if (declared->first < 1 || declared->second < 1) {
        if (error)
            *error = "it is a picture of " + std::to_string(declared->first) + "x" + std::to_string(declared->second) +
                     " pixels: it has no pixels to read";
        return std::nullopt;
    }
    if (!frameSizeAllowed(declared->first, declared->second)) {
        if (error)
            *error = "it is a picture of " + std::to_string(declared->first) + "x" + std::to_string(declared->second) +
                     " pixels, more than " + std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide);
        return std::nullopt;
    }
    std::string why;
    auto p = buildPipeline(fileSource(file, &why), true, false, false, kMaxFrameSide, kMaxFrameSide, &why);
    if (!p) {
        if (error) *error = why;
        return std::nullopt;
    }
    // The first picture of the file, always: a file may hold another behind it (two PNGs one after the other), and
    // a sink that drops older pictures would hand out whichever came last when it was asked.
    g_object_set(p->sink, "drop", FALSE, nullptr);
    if (gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const std::string problem = busProblem(p->pipeline);
        if (error) *error = problem.empty() ? "it cannot be opened" : problem;
        return std::nullopt;
    }
    for (int waited = 0; waited < kImageTimeoutMs; waited += 20) {
        if (cancel && *cancel) {
            if (error) *error = "the playing was stopped";
            return std::nullopt;
        }
        if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(p->sink), 20 * GST_MSECOND)) {
            auto frame = frameOf(s);
            gst_sample_unref(s);
            if (!frame && error) *error = "its picture is not a grey frame of an allowed size";
            if (frame) frame->still = true;
            return frame;
        }
        bool eos = false, missingPlugin = false;
        const std::string problem = busProblem(p->pipeline, &eos, &missingPlugin);
        if (!problem.empty() || eos || gst_app_sink_is_eos(GST_APP_SINK(p->sink))) {
            // Its size was checked from its header already: what is left is a kind of picture GStreamer cannot
            // decode here, or a picture that is damaged or cut short.
            if (error) {
                if (missingPlugin)
                    *error =
                        "no GStreamer plug-in installed here decodes " + kindOf(file) + " pictures (" + problem + ")";
                else if (problem.empty())
                    *error = "it ends before its picture does (cut short or damaged)";
                else
                    *error = "its picture cannot be decoded: " + problem;
            }
            return std::nullopt;
        }
    }
    if (error) *error = "it was not decoded within " + std::to_string(kImageTimeoutMs / 1000) + " s";
    return std::nullopt;
}

FrameSource::FrameSource() = default;
FrameSource::~FrameSource() { stop(); }

bool FrameSource::start(const SourcePlan& plan, Events events, std::string* error) {
    stop();
    if (!gstReady(error)) return false;
    m_plan = plan;
    m_events = std::move(events);
    m_stop = false;
    if (plan.kind == SourcePlan::Kind::ImageFiles) {
        if (plan.files.empty()) {
            if (error) *error = "there are no image files";
            return false;
        }
        m_thread = std::thread([this] { runImages(); });
        return true;
    }

    std::string why;
    GstElement* source = nullptr;
    bool decodeFirst = false, live = true;
    switch (plan.kind) {
        case SourcePlan::Kind::Camera:
#ifdef __linux__
            source = element("v4l2src", &why);
            if (source && !plan.device.empty()) g_object_set(source, "device", plan.device.c_str(), nullptr);
#else
            source = element("autovideosrc", &why);
#endif
            break;
        case SourcePlan::Kind::Pipeline: {
            GError* e = nullptr;
            source = gst_parse_bin_from_description(withCapsFilters(plan.pipeline).c_str(), TRUE, &e);
            if (!source) why = std::string("it is not a GStreamer source: ") + (e ? e->message : "unknown error");
            if (e) g_error_free(e);
            // A description that waits for input (caps or a filter alone) gives no pictures of its own.
            if (source && GST_ELEMENT(source)->numsinkpads > 0) {
                gst_object_unref(source);
                source = nullptr;
                why = "it is not a GStreamer source: it takes input";
            }
            // A source that is not live (videotestsrc, a file) would otherwise run as fast as it can: it is held
            // to the pace its own timestamps give, as a camera would give it.
            live = false;
            break;
        }
        case SourcePlan::Kind::MediaFile:
            source = fileSource(plan.media, &why);
            decodeFirst = true;
            live = false;
            break;
        case SourcePlan::Kind::ImageFiles: break;
    }
    // A camera is scaled down to what the decoder needs; a video file or a described pipeline is played at its own
    // pace (a live one paces itself either way).
    m_live =
        source ? buildPipeline(source, decodeFirst, true, !live, kCameraMaxWidth, kCameraMaxHeight, &why) : nullptr;
    if (!m_live) {
        if (error) *error = why;
        return false;
    }
    m_thread = std::thread([this] {
        if (open()) runLive();
        m_live.reset();  // the pipeline is closed here too, not on the thread that stops the source
    });
    return true;
}

void FrameSource::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Moves the pipeline to PLAYING on a helper thread, waiting for it here at most kOpenTimeoutMs (or until stop).
// A helper still blocked when the wait ends keeps the pipeline and lets it go once it returns.
bool FrameSource::open() {
    struct Opening {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::string problem;
    };
    auto opening = std::make_shared<Opening>();
    std::thread([opening, pipeline = m_live] {
        GstStateChangeReturn r = gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING);
        if (r == GST_STATE_CHANGE_ASYNC)
            r = gst_element_get_state(pipeline->pipeline, nullptr, nullptr, kOpenTimeoutMs * GST_MSECOND);
        std::string problem = busProblem(pipeline->pipeline);
        if (problem.empty() && r == GST_STATE_CHANGE_FAILURE) problem = "it cannot be opened";
        if (problem.empty() && r == GST_STATE_CHANGE_ASYNC)
            problem = "it did not open within " + std::to_string(kOpenTimeoutMs / 1000) + " s";
        std::lock_guard<std::mutex> lock(opening->lock);
        opening->finished = true;
        opening->problem = std::move(problem);
        opening->done.notify_all();
    }).detach();
    std::string problem;
    {
        std::unique_lock<std::mutex> lock(opening->lock);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
        while (!opening->finished && !m_stop && std::chrono::steady_clock::now() < until)
            opening->done.wait_for(lock, std::chrono::milliseconds(20));
        if (!opening->finished) {
            // Still blocked: the helper holds the pipeline; it is torn down when (if ever) the helper returns.
            m_live.reset();
            if (m_stop) return false;
            problem = "it did not open within " + std::to_string(kOpenTimeoutMs / 1000) + " s";
        } else {
            problem = opening->problem;
        }
    }
    if (problem.empty()) return !m_stop;
    if (!m_stop && m_events.onOpenFailed) m_events.onOpenFailed(problem);
    return false;
}

void FrameSource::runLive() {
    std::uint64_t sequence = 0;
    GstAppSink* sink = GST_APP_SINK(m_live->sink);
    while (!m_stop) {
        if (GstSample* s = gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND)) {
            auto frame = frameOf(s);
            gst_sample_unref(s);
            if (frame) {
                frame->sequence = ++sequence;
                if (m_events.onFrame) m_events.onFrame(std::make_shared<const GreyFrame>(std::move(*frame)));
            }
            continue;
        }
        bool eos = false;
        std::string problem = busProblem(m_live->pipeline, &eos);
        eos = eos || gst_app_sink_is_eos(sink);
        if (problem.empty() && !eos) continue;
        if (problem.empty() && m_plan.kind == SourcePlan::Kind::MediaFile) {
            // The end of a test video: its last picture stays, as a camera held still would show it.
            if (m_events.onLog) m_events.onLog("camera frames: the end of " + m_plan.media.string());
            while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        if (problem.empty()) problem = "it stopped sending pictures";
        if (m_events.onStopped) m_events.onStopped(problem);
        return;
    }
}

void FrameSource::runImages() {
    std::uint64_t sequence = 0;
    for (const auto& file : m_plan.files) {
        if (m_stop) return;
        std::string why;
        auto frame = loadImageFrame(file, &why, &m_stop);
        if (m_stop) return;
        if (!frame) {
            if (m_events.onLog) m_events.onLog("camera frames: " + file.string() + " is skipped: " + why);
            continue;
        }
        frame->sequence = ++sequence;
        if (m_events.onFrame) m_events.onFrame(std::make_shared<const GreyFrame>(std::move(*frame)));
        if (m_events.waitForDecoder && !m_events.waitForDecoder()) return;
    }
    if (m_events.onLog)
        m_events.onLog("camera frames: " + std::to_string(sequence) + " of " + std::to_string(m_plan.files.size()) +
                       " played; the last picture stays");
    while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace platform::camera
