/*
 * Logs the verdict on a code first, so the line appears even with the sound off, then plays its
 * tone.
 */
#include "modules/core/scanSignal.h"

#include "modules/core/lib.h"
#include "modules/core/settings.h"
#include "platform/os/Audio.h"
#include "platform/os/Services.h"

namespace scanSignal {

bool soundOn() {
    const auto it = settings::record.configOptions.find("scanSound");
    // Only a stored false silences the tones; a missing key or a non-boolean value counts as on.
    return it == settings::record.configOptions.end() || !it->is_boolean() || it->get<bool>();
}

void give(Kind kind) {
    lib::print(kind == Kind::Good ? "scan signal: good" : "scan signal: bad");
    if (!soundOn()) return;
    if (auto* audio = platform::services().audio)
        (void)audio->play(kind == Kind::Good ? platform::Tone::Good : platform::Tone::Bad);
}

}  // namespace scanSignal
