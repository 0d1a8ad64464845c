#pragma once
// The answer to each code that reaches a scanning screen or a prompt: "good" for a code that was taken (it names a
// product, or the record it was scanned for), "bad" for one that was not (no such product, an invalid code, a code
// the open prompt refuses). The log says which ("scan signal: good", "scan signal: bad"; scripts wait for these
// lines) and the tone of that kind plays unless the "scanSound" setting is off. The flash of the barcode field that
// goes with it belongs to the screen (scenes/common/scanFlash.h).

namespace scanSignal {

enum class Kind { Good, Bad };

void give(Kind kind);

// Whether the tones play: the "scanSound" setting, on unless it is false.
bool soundOn();

}  // namespace scanSignal
