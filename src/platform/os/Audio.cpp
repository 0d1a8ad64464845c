#include "platform/os/Audio.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "platform/os/EventLoop.h"
#include "platform/os/Print.h"

namespace platform {

namespace {

constexpr double kGoodHz = 1760;
constexpr double kBadHz = 440;
constexpr double kFadeMs = 5;
constexpr double kLevel = 0.35;  // of full scale: clearly heard, never clipped

void appendBeep(std::vector<std::int16_t>& out, double hz, double ms) {
    const auto n = static_cast<std::size_t>(toneSampleRate * ms / 1000);
    const double fade = toneSampleRate * kFadeMs / 1000;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double edge = std::min({1.0, t / fade, static_cast<double>(n - 1 - i) / fade});
        const double v = std::sin(2 * std::numbers::pi * hz * t / toneSampleRate) * kLevel * edge;
        out.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
    }
}

void appendSilence(std::vector<std::int16_t>& out, double ms) {
    out.insert(out.end(), static_cast<std::size_t>(toneSampleRate * ms / 1000), 0);
}

std::vector<std::int16_t> makeTone(Tone tone) {
    std::vector<std::int16_t> out;
    if (tone == Tone::Good) {
        appendBeep(out, kGoodHz, 90);
    } else {
        appendBeep(out, kBadHz, 160);
        appendSilence(out, 70);
        appendBeep(out, kBadHz, 160);
    }
    return out;
}

}  // namespace

const std::vector<std::int16_t>& toneSamples(Tone tone) {
    static const std::vector<std::int16_t> good = makeTone(Tone::Good), bad = makeTone(Tone::Bad);
    return tone == Tone::Good ? good : bad;
}

double toneFrequency(Tone tone) { return tone == Tone::Good ? kGoodHz : kBadHz; }

std::vector<std::int16_t> cutFade(const std::vector<std::int16_t>& playing, std::size_t from) {
    std::vector<std::int16_t> out;
    const auto n = static_cast<std::size_t>(toneSampleRate * SdlAudio::cutFadeMs / 1000);
    for (std::size_t k = 0; k < n && from + k < playing.size(); ++k) {
        const double gain = 1.0 - static_cast<double>(k + 1) / static_cast<double>(n + 1);
        out.push_back(static_cast<std::int16_t>(std::lround(playing[from + k] * gain)));
    }
    return out;
}

// What the event thread and the worker share; the worker holds it too, so a worker left behind by the destructor
// still has it.
struct SdlAudio::Shared {
    std::mutex lock;
    std::condition_variable wake;      // a tone or the end for the worker
    std::condition_variable finished;  // the worker has ended
    std::optional<Tone> next;
    bool stop = false;
    bool done = false;
    bool silent = false;  // the output could not be opened
    std::atomic<std::uint64_t> queued{0};
    EventLoop* loop = nullptr;

    // A log line from the worker, printed on the event thread; none once the service is going away, since the loop
    // may go with it.
    void say(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        if (!stop && loop) loop->postFromThread([line] { print(line); });
    }
};

namespace {

// SDL's audio functions are not safe to call from two threads at once, and a worker left behind by an application
// that ended (stuck in the sound output) may still be in them when the next application's worker starts: each
// worker makes its calls under this lock.
std::mutex& sdlAudioCalls() {
    static std::mutex m;
    return m;
}

// The worker: the only caller of SDL's audio functions for its application.
void work(const std::shared_ptr<SdlAudio::Shared>& shared) {
    bool subsystem = false;
    SDL_AudioDeviceID device = 0;
    bool tried = false;
    std::vector<std::int16_t> playing;  // what was queued last
    for (;;) {
        Tone tone;
        {
            std::unique_lock<std::mutex> g(shared->lock);
            shared->wake.wait(g, [&] { return shared->stop || shared->next; });
            if (shared->stop) break;
            tone = *shared->next;
            shared->next.reset();
        }
        std::lock_guard<std::mutex> sdl(sdlAudioCalls());
        if (!tried) {
            tried = true;
            std::string failure;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
                failure = SDL_GetError();
            } else {
                subsystem = true;
                SDL_AudioSpec want{};
                want.freq = toneSampleRate;
                want.format = AUDIO_S16SYS;
                want.channels = 1;
                want.samples = 512;       // a short buffer: the tone starts within about 12 ms of being queued
                want.callback = nullptr;  // samples are queued, not pulled
                SDL_AudioSpec have{};
                // No changes allowed: SDL converts the tones to whatever the output takes.
                device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
                if (!device) failure = SDL_GetError();
            }
            if (!device) {
                if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
                subsystem = false;
                {
                    std::lock_guard<std::mutex> g(shared->lock);
                    shared->silent = true;
                }
                shared->say("sound: no sound output, scan tones are silent: " + failure);
                break;
            }
            SDL_PauseAudioDevice(device, 0);
            const char* driver = SDL_GetCurrentAudioDriver();
            shared->say(std::string("sound: scan tones play through ") + (driver ? driver : "?"));
        }
        const auto& samples = toneSamples(tone);
        // A tone still playing from the last scan gives way to this one, so the sound always belongs to the last
        // code; what is left of it fades out first, since a wave cut off mid-swing clicks. The device is held while
        // the rest is measured and replaced, so that the sound output takes no sample in between: the fade must start
        // at the very next sample it plays.
        SDL_LockAudioDevice(device);
        const std::size_t left = SDL_GetQueuedAudioSize(device) / sizeof(std::int16_t);
        SDL_ClearQueuedAudio(device);
        std::vector<std::int16_t> out;
        if (left > 0 && left <= playing.size()) out = cutFade(playing, playing.size() - left);
        out.insert(out.end(), samples.begin(), samples.end());
        const auto bytes = static_cast<Uint32>(out.size() * sizeof(std::int16_t));
        const int queuedStatus = SDL_QueueAudio(device, out.data(), bytes);
        SDL_UnlockAudioDevice(device);
        if (queuedStatus != 0) {
            shared->say(std::string("sound: a scan tone could not be played: ") + SDL_GetError());
            playing.clear();
            continue;
        }
        playing = std::move(out);
        ++shared->queued;
    }
    {
        std::lock_guard<std::mutex> sdl(sdlAudioCalls());
        if (device) SDL_CloseAudioDevice(device);
        if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::lock_guard<std::mutex> g(shared->lock);
    shared->done = true;
    shared->finished.notify_all();
}

// How long the app's end waits for the worker; one that is stuck in the sound output is left behind.
constexpr auto kJoinWait = std::chrono::milliseconds(500);

}  // namespace

SdlAudio::SdlAudio(EventLoop* loop) : m_shared(std::make_shared<Shared>()) {
    m_shared->loop = loop;
    std::thread(work, m_shared).detach();
}

SdlAudio::~SdlAudio() {
    std::unique_lock<std::mutex> g(m_shared->lock);
    m_shared->stop = true;
    m_shared->wake.notify_all();
    // The thread is detached from the start: a wait with a limit is what std::thread cannot do, and the worker owns
    // its share of the state, so one that never comes back (a sound server that never answers) harms nothing.
    if (!m_shared->finished.wait_for(g, kJoinWait, [&] { return m_shared->done; }))
        print("sound: the sound output did not close in time, left to end with the program");
}

bool SdlAudio::play(Tone tone) {
    std::lock_guard<std::mutex> g(m_shared->lock);
    if (m_shared->silent) return false;
    m_shared->next = tone;
    m_shared->wake.notify_one();
    return true;
}

std::uint64_t SdlAudio::tonesQueued() const { return m_shared->queued.load(); }

}  // namespace platform
