#pragma once
// Where camera frames come from, through one GStreamer pipeline shape: a source, then videoconvert into an appsink
// that hands out GRAY8 frames. The source is a V4L2 camera (autovideosrc where there is no V4L2), a pipeline
// description given on the command line, a video file, or a folder of image files (each file one frame). The
// capture runs on a thread of its own; nothing here touches the event loop.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera/GreyFrame.h"

namespace platform::camera {

struct SourcePlan {
    enum class Kind { Camera, Pipeline, ImageFiles, MediaFile };
    Kind kind = Kind::Camera;
    std::string device;                        // Camera: the device (empty: the platform's default camera)
    std::string pipeline;                      // Pipeline: a GStreamer description of the source part
    std::vector<std::filesystem::path> files;  // ImageFiles, in order
    std::filesystem::path media;               // MediaFile
    std::string describe() const;
};

// The source a scan uses: test frames (a folder of images, an image, a video file) when frames is given, else the
// camera option: a device path, a GStreamer description of a source, or empty for the first camera. Nothing, with
// the reason, when there is none (no camera on this machine, no such file or folder).
std::optional<SourcePlan> resolveSource(const std::string& cameraOption, const std::filesystem::path& frames,
                                        std::string* error);

// Whether a file name is one the folder source plays as an image.
bool isImageFileName(const std::filesystem::path& p);

// Decodes one image file into a grey frame through the pipeline's own elements; nothing, with the reason, when it
// cannot (unreadable, not an image, larger than a frame may be).
// cancel, when given and set, ends the wait for the picture early.
std::optional<GreyFrame> loadImageFrame(const std::filesystem::path& file, std::string* error,
                                        const std::atomic<bool>* cancel = nullptr);

class FrameSource {
public:
    struct Events {
        // A frame, on the capture thread.
        std::function<void(std::shared_ptr<const GreyFrame>)> onFrame;
        // The source stopped for good (a camera unplugged, a pipeline error), on the capture thread.
        std::function<void(const std::string& reason)> onStopped;
        // The source could not be opened (or did not open within the time-out), on the capture thread; nothing
        // else comes after it.
        std::function<void(const std::string& reason)> onOpenFailed;
        // A line worth the diagnostics log, on the capture thread.
        std::function<void(const std::string& line)> onLog;
        // Image files are played one after another, each once this returns (the decoder took the last one);
        // false ends the playing.
        std::function<bool()> waitForDecoder;
    };

    FrameSource();
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Builds the source and starts the capture thread, which opens it: false, with the reason, when it cannot be
    // built; a source that then fails to open says so through onOpenFailed. Opening a device can block (a FIFO
    // nobody writes, a camera that hangs), so it never happens on the calling thread.
    bool start(const SourcePlan& plan, Events events, std::string* error);
    // Stops the capture and waits for its thread; no event comes after it returns.
    void stop();

    struct Pipeline;

private:
    bool open();
    void runLive();
    void runImages();

    SourcePlan m_plan;
    Events m_events;
    std::shared_ptr<Pipeline> m_live;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

}  // namespace platform::camera
