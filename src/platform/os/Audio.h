#pragma once
// Short tones the app makes itself and plays through the device's sound output. The device is opened the first
// time a tone is played; when it cannot be opened (a machine without sound, a headless server) tones are silent,
// which is said once in the log, and playing never blocks nor fails what asked for it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class Tone {
    Good,  // one short high beep
    Bad,   // two lower, longer beeps
};

// The samples of a tone: mono, signed 16 bits, at toneSampleRate a second, each beep a sine faded in and out over a
// few milliseconds so that it starts and ends without a click.
inline constexpr int toneSampleRate = 44100;
const std::vector<std::int16_t>& toneSamples(Tone tone);
// The pitch of a tone's beeps, in hertz.
double toneFrequency(Tone tone);

class AudioService {
public:
    virtual ~AudioService() = default;
    // Hands the tone to the sound output and returns at once; false when the tone is silent (no sound output).
    virtual bool play(Tone tone) = 0;
};

// SDL's audio, owned by a worker thread of its own: opening the audio subsystem and the default output (on the first
// play) and queueing a tone's samples (SDL_QueueAudio; SDL plays them on its own thread) may block for as long as the
// sound server or the driver's file takes, and the event thread never waits for them. play() hands the worker the
// tone and returns; a tone not yet taken up is replaced by a newer one, so at most one tone waits. SDL_AUDIODRIVER
// picks the driver as SDL does ("disk" writes what is played to SDL_DISKAUDIOFILE). The log lines of the worker
// reach the log on the event loop given.
class EventLoop;

class SdlAudio final : public AudioService {
public:
    explicit SdlAudio(EventLoop* loop);
    // Waits a short while for the worker to finish; a worker stuck in the sound output is left to end with the
    // process (detached), so that quitting never hangs on audio.
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    bool play(Tone tone) override;
    // How many tones the worker has handed to the sound output so far.
    std::uint64_t tonesQueued() const;

    // How long the worker's samples of a tone that a new one cuts short take to fade out.
    static constexpr double cutFadeMs = 4;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// The samples that replace what is still queued of a tone cut short at position from (the next sample the output
// would have played): its next samples faded to silence over cutFadeMs, so the cut makes no click.
std::vector<std::int16_t> cutFade(const std::vector<std::int16_t>& playing, std::size_t from);

}  // namespace platform
