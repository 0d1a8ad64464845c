#pragma once

// What the dialog files share and no other module sees: the log tag, the size of a dialog and the text prompt that
// is open (kept in the dialogs' state with the rest).

#include <memory>

#include "modules/core/globalsettings.h"

namespace dlgs {

struct TextPrompt;

namespace detail {

inline constexpr const char* kTag = "DIALOGS";

inline double dialogWidth() { return Globals::dialogWidth.value_or(0); }
inline double dialogHeight() { return Globals::dialogHeight.value_or(0); }

// The text prompt that is open, for the keys that reach it outside the listener slots.
std::weak_ptr<TextPrompt>& openTextPrompt();

}  // namespace detail

}  // namespace dlgs
