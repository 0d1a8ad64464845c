#pragma once
// The camera barcode scanner of the platform: one scan at a time. A scan opens the source, hands every frame to
// the preview and the newest one to the decoder thread, and ends at the first code of the asked symbologies (from
// a stream, the first that two frames agree on). All
// that it reports arrives on the event thread, and nothing arrives after stop().

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/DecoderProcess.h"
#include "platform/camera/FrameSlot.h"
#include "platform/camera/FrameSource.h"

namespace platform {
class EventLoop;
}

namespace platform::camera {

struct CameraSettings {
    std::string camera;            // --camera: a device, a GStreamer source description, or empty (the first)
    std::filesystem::path frames;  // --camera-frames: every scan plays these instead of a camera
    std::filesystem::path decoder = DecoderProcess::defaultExecutable();
};

// The decoder thread's work, apart from threads and processes so that it can be tried on its own: takes frames
// from the slot (only the newest waiting one, each once) until decode finds a code, which it returns, or the slot
// is closed (nothing).
struct FoundCode {
    std::string text;
    unsigned symbology = 0;
    std::uint64_t frame = 0;                        // the sequence number of the frame it was read from
    std::chrono::steady_clock::time_point arrived;  // when that frame left the pipeline
};
std::optional<FoundCode> runDecodeLoop(FrameSlot& slot,
                                       const std::function<std::optional<FoundCode>(const GreyFrame&)>& decode);

// A frame of a stream can misread a label (a blurred bar, a reflection) where the next frames read it right: a
// code read from a stream counts only once two decoded frames that left the pipeline within kWindow of each other
// read it. A still picture (an image file) has no next frame and counts at once.
class CodeAgreement {
public:
    static constexpr std::chrono::milliseconds kWindow{500};
    // The code, when it now counts; nothing while it waits for a second frame.
    std::optional<FoundCode> offer(const FoundCode& code, bool still);

private:
    std::vector<FoundCode> m_recent;  // the readings of the last kWindow, none of them yet agreed
};

class CameraService {
public:
    CameraService(EventLoop& loop, CameraSettings settings);
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    struct Handlers {
        std::function<void(std::shared_ptr<const GreyFrame>)> onFrame;  // a new picture (the newest only)
        std::function<void(const FoundCode&)> onCode;                   // the scan is over
        std::function<void(const std::string& reason)> onStopped;       // the source failed mid-scan
        std::function<void(const std::string& reason)> onOpenFailed;    // the source could not be opened
        std::function<void(const std::string& line)> onLog;             // a line for the diagnostics log
        std::function<void(std::uint64_t frame)> onDecoded;             // a frame was decoded and gave no code (yet)
    };
    // Starts the scan; false, with the reason, when there is no camera, its source cannot be built, or the decoder
    // cannot be started (then nothing is left open). The source opens off the event thread: when it cannot
    // (or does not within a time-out) onOpenFailed says why. The handlers run on the event thread.
    bool start(unsigned symbologies, Handlers handlers, std::string* error);
    // Ends the scan: the source closed, the threads joined, the decoder process stopped.
    void stop();
    bool scanning() const { return m_session != nullptr; }

    // The next scan only plays these frames (a folder of images, an image or a video file).
    void playNextScanFrom(std::filesystem::path frames) { m_nextFrames = std::move(frames); }
    // What the last start opened or tried to open, for the log.
    const std::string& sourceDescription() const { return m_description; }

    const CameraSettings& settings() const { return m_settings; }

private:
    struct Session;
    EventLoop& m_loop;
    CameraSettings m_settings;
    std::filesystem::path m_nextFrames;
    std::string m_description;
    std::shared_ptr<Session> m_session;
};

}  // namespace platform::camera
