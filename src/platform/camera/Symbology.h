#pragma once
// The symbologies a camera scan may read, by the names the scanner's options use: "ean8", "ean13", "itf14",
// "upca". A set of them is a bit mask; the decoder process speaks the same bits.

#include <optional>
#include <string>
#include <vector>

namespace platform::camera {

enum Symbology : unsigned { Ean8 = 1u, Ean13 = 2u, Itf14 = 4u, UpcA = 8u };
constexpr unsigned kAllSymbologies = Ean8 | Ean13 | Itf14 | UpcA;

// The mask of the names; nothing, with the first unknown name in *unknown, when one is not a symbology.
std::optional<unsigned> symbologiesFromNames(const std::vector<std::string>& names, std::string* unknown = nullptr);
// "ean8", "ean13", "itf14", "upca"; "" for anything else.
std::string symbologyName(unsigned symbology);

// Whether a decoded text is a code of that symbology as the app takes it: digits only, of the symbology's length
// (UPC-A as the 12 digits the decoder gives). ITF is read by the decoder at any even length and misreads short
// codes, so only 14 digits with a valid check digit count as ITF-14.
bool acceptCode(unsigned symbology, const std::string& text);

}  // namespace platform::camera
