#pragma once
// Short tones the app makes itself and plays through the device's sound output. The device is opened the first
// time a tone is played; when it cannot be opened (a machine without sound, a headless server) tones are silent,
// which is said once in the log, and playing never blocks nor fails what asked for it.

#include <cstdint>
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

// SDL's audio: the audio subsystem and the default output are opened on the first play, the tone's samples are
// queued (SDL_QueueAudio) and played on SDL's own thread. SDL_AUDIODRIVER picks the driver as SDL does ("disk"
// writes what is played to SDL_DISKAUDIOFILE).
class SdlAudio final : public AudioService {
public:
    SdlAudio() = default;
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    bool play(Tone tone) override;

private:
    bool open();
    bool m_tried = false;
    bool m_subsystem = false;
    std::uint32_t m_device = 0;
};

}  // namespace platform
