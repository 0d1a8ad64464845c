#pragma once

// What the dialog files share and no other module sees: the names of the display tree they use, the log tag, the
// size of a dialog and the text prompt that is open (kept in the dialogs' state with the rest).

#include <cstdint>
#include <memory>

#include "modules/dialogs/dialogStackState.h"
#include "platform/ui/display/DisplayObject.h"

namespace dlgs {

struct TextPrompt;
struct NumberPrompt;

namespace detail {

inline constexpr const char* kTag = "DIALOGS";

inline double dialogWidth() { return dialogStack::record.dialogWidth.value_or(0); }
inline double dialogHeight() { return dialogStack::record.dialogHeight.value_or(0); }

// The text prompt that is open, for the keys that reach it outside the listener slots.
std::weak_ptr<TextPrompt>& openTextPrompt();
// The confirmation that shows, and the timer that starts its fade.
struct ToastState {
    std::weak_ptr<platform::display::DisplayObject> shown;
    std::uint64_t timer = 0;
    std::uint64_t placing = 0;  // moves the note while it shows, as what is in front changes
};
ToastState& toastState();
// Moves the note showing, if any, where it covers no button or key of what is in front.
void placeToast();
// The number prompt that is open, likewise.
std::weak_ptr<NumberPrompt>& openNumberPrompt();

}  // namespace detail

namespace display = platform::display;
using detail::dialogHeight;
using detail::dialogWidth;
using detail::kTag;
using display::Anchor;
using display::Colour;
using display::TouchEvent;
using display::TouchPhase;

}  // namespace dlgs
