#include "platform/os/Audio.h"

#include <SDL.h>

#include <cmath>
#include <numbers>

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

SdlAudio::~SdlAudio() {
    if (m_device) SDL_CloseAudioDevice(m_device);
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudio::open() {
    if (m_tried) return m_device != 0;
    m_tried = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        print(std::string("sound: no sound output, scan tones are silent: ") + SDL_GetError());
        return false;
    }
    m_subsystem = true;
    SDL_AudioSpec want{};
    want.freq = toneSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // a short buffer: the tone starts within about 12 ms of being queued
    want.callback = nullptr;  // samples are queued, not pulled
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts the tones to whatever the output takes.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!m_device) {
        print(std::string("sound: no sound output, scan tones are silent: ") + SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystem = false;
        return false;
    }
    SDL_PauseAudioDevice(m_device, 0);
    const char* driver = SDL_GetCurrentAudioDriver();
    print(std::string("sound: scan tones play through ") + (driver ? driver : "?"));
    return true;
}

bool SdlAudio::play(Tone tone) {
    if (!open()) return false;
    const auto& samples = toneSamples(tone);
    // A tone still playing from the last scan gives way to this one, so the sound always belongs to the last code.
    SDL_ClearQueuedAudio(m_device);
    const auto bytes = static_cast<Uint32>(samples.size() * sizeof(std::int16_t));
    if (SDL_QueueAudio(m_device, samples.data(), bytes) != 0) {
        print(std::string("sound: a scan tone could not be played: ") + SDL_GetError());
        return false;
    }
    return true;
}

}  // namespace platform
