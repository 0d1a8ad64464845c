#include "platform/camera/CameraService.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/camera/Symbology.h"
#include "platform/os/EventLoop.h"

namespace platform::camera {

std::optional<FoundCode> runDecodeLoop(FrameSlot& slot,
                                       const std::function<std::optional<FoundCode>(const GreyFrame&)>& decode) {
    while (auto frame = slot.take()) {
        if (auto found = decode(*frame)) {
            found->frame = frame->sequence;
            found->arrived = frame->arrived;
            return found;
        }
    }
    return std::nullopt;
}

std::optional<FoundCode> CodeAgreement::offer(const FoundCode& code, bool still) {
    if (still) return code;
    std::erase_if(m_recent, [&](const FoundCode& r) {
        return r.arrived + kWindow < code.arrived || code.arrived + kWindow < r.arrived;
    });
    for (const auto& r : m_recent)
        if (r.text == code.text && r.symbology == code.symbology) {
            m_recent.clear();
            return code;
        }
    m_recent.push_back(code);
    return std::nullopt;
}

// One scan. The threads hold it through a shared pointer; what they post to the event thread holds it weakly
// and checks that the scan is still the one running.
struct CameraService::Session {
    Handlers handlers;
    unsigned symbologies = 0;
    FrameSlot slot;
    FrameSource source;
    std::unique_ptr<DecoderProcess> decoder;
    std::thread decoderThread;
    std::atomic<bool> active{true};  // read on any thread, cleared on the event thread
    std::mutex previewLock;
    std::shared_ptr<const GreyFrame> preview;
    std::atomic<bool> previewPosted{false};
};

CameraService::CameraService(EventLoop& loop, CameraSettings settings)
    : m_loop(loop), m_settings(std::move(settings)) {}

CameraService::~CameraService() { stop(); }

bool CameraService::start(unsigned symbologies, Handlers handlers, std::string* error) {
    stop();
    std::filesystem::path frames = m_nextFrames.empty() ? m_settings.frames : m_nextFrames;
    m_nextFrames.clear();
    std::string why;
    const auto plan = resolveSource(m_settings.camera, frames, &why);
    m_description =
        plan ? plan->describe()
             : (!frames.empty() ? frames.string()
                                : (m_settings.camera.empty() ? std::string("the default camera") : m_settings.camera));
    if (!plan) {
        if (error) *error = why;
        return false;
    }
    if ((symbologies & kAllSymbologies) == 0) {
        if (error) *error = "no symbology to read";
        return false;
    }

    auto session = std::make_shared<Session>();
    session->handlers = std::move(handlers);
    session->symbologies = symbologies & kAllSymbologies;
    std::weak_ptr<Session> weak = session;
    EventLoop* loop = &m_loop;
    // A line from any thread reaches the log on the event thread, while the scan is running.
    auto log = [loop, weak](const std::string& line) {
        loop->postFromThread([weak, line] {
            auto s = weak.lock();
            if (s && s->active && s->handlers.onLog) s->handlers.onLog(line);
        });
    };
    session->decoder = std::make_unique<DecoderProcess>(m_settings.decoder, log);
    if (!session->decoder->start(&why)) {
        if (error) *error = why;
        return false;
    }

    FrameSource::Events events;
    Session* raw = session.get();  // the source stops before the session goes
    events.onFrame = [loop, weak, raw](std::shared_ptr<const GreyFrame> frame) {
        raw->slot.put(frame);
        {
            std::lock_guard<std::mutex> lock(raw->previewLock);
            raw->preview = std::move(frame);
        }
        // One redraw per picture the event thread gets to; pictures that come faster replace each other.
        if (raw->previewPosted.exchange(true)) return;
        loop->postFromThread([weak] {
            auto s = weak.lock();
            if (!s) return;
            s->previewPosted = false;
            std::shared_ptr<const GreyFrame> picture;
            {
                std::lock_guard<std::mutex> lock(s->previewLock);
                picture = s->preview;
            }
            if (s->active && picture && s->handlers.onFrame) s->handlers.onFrame(picture);
        });
    };
    events.onStopped = [loop, weak, raw](const std::string& reason) {
        // The frames that came before the end still count: the last ones are decoded (and may agree) first.
        raw->slot.waitUntilIdle();
        loop->postFromThread([weak, reason] {
            auto s = weak.lock();
            if (s && s->active && s->handlers.onStopped) s->handlers.onStopped(reason);
        });
    };
    events.onOpenFailed = [loop, weak](const std::string& reason) {
        loop->postFromThread([weak, reason] {
            auto s = weak.lock();
            if (s && s->active && s->handlers.onOpenFailed) s->handlers.onOpenFailed(reason);
        });
    };
    events.onLog = log;
    events.waitForDecoder = [raw] { return raw->slot.waitUntilTaken(); };
    if (!session->source.start(*plan, std::move(events), &why)) {
        session->decoder->interrupt();
        if (error) *error = why;
        return false;
    }

    session->decoderThread = std::thread([loop, weak, raw] {
        CodeAgreement agreement;
        auto found =
            runDecodeLoop(raw->slot, [loop, weak, raw, &agreement](const GreyFrame& frame) -> std::optional<FoundCode> {
                const auto outcome = raw->decoder->decode(frame, raw->symbologies);
                if (outcome.status == DecoderProcess::Status::Unavailable) {
                    // Without a decoder the scan would go on reading nothing: it ends, as when the camera stops.
                    raw->slot.close();
                    loop->postFromThread([weak, problem = outcome.problem] {
                        auto s = weak.lock();
                        if (!s || !s->active) return;
                        if (s->handlers.onLog) s->handlers.onLog("barcode decoder: it cannot be restarted: " + problem);
                        if (s->handlers.onStopped) s->handlers.onStopped("the barcode decoder cannot be restarted");
                    });
                    return std::nullopt;
                }
                std::optional<FoundCode> agreed;
                if (outcome.status == DecoderProcess::Status::Found) {
                    FoundCode read;
                    read.text = outcome.text;
                    read.symbology = outcome.symbology;
                    read.frame = frame.sequence;
                    read.arrived = frame.arrived;
                    agreed = agreement.offer(read, frame.still);
                }
                if (!agreed) {
                    if (raw->handlers.onDecoded)
                        loop->postFromThread([weak, n = frame.sequence] {
                            auto s = weak.lock();
                            if (s && s->active && s->handlers.onDecoded) s->handlers.onDecoded(n);
                        });
                    return std::nullopt;
                }
                return agreed;
            });
        if (!found) return;
        // The code is posted before the slot closes: a source that ended meanwhile reports it only after the code.
        loop->postFromThread([weak, code = *found] {
            auto s = weak.lock();
            if (s && s->active && s->handlers.onCode) s->handlers.onCode(code);
        });
        raw->slot.close();  // the scan ends at the first code: no frame after it is decoded
    });
    m_session = std::move(session);
    return true;
}

void CameraService::stop() {
    if (!m_session) return;
    auto session = std::move(m_session);
    session->active = false;
    session->slot.close();
    session->decoder->interrupt();
    session->source.stop();
    if (session->decoderThread.joinable()) session->decoderThread.join();
    session->decoder.reset();
}

}  // namespace platform::camera
