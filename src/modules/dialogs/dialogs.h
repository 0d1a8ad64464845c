#pragma once
// The dialogs module (dlgs): modal panels that stand above every screen and overlay, in the dialog layer of the
// stage. A dialog never returns its answer: it closes and then calls the completion function its caller gave, so a
// completion runs with the dialog unregistered, out of sight and the listener slots as they were before it opened.
//
// What every dialog shares lives here: the registry (dialogStack::record.currentDialogs and nDialogsOnScreen), the
// geometry (calcSizes), the dimming overlay, the panel with its shadow, the contents area, the title, message and
// button builders, the ownership of the hardware-key listener slots, and the opening and closing orders.
//
// Building a dialog of this module (the alert does it; the number and text prompts are built the same way):
//   1. Open it with openDialog(body, claim): the group goes on top of the dialog layer, it is registered, a prompt
//      takes the slots it claims (SlotClaim), and its redraw is defined and called. redraw recomputes the
//      geometry and builds the overlay (only when it is the sole dialog open), the panel and the contents area,
//      then calls body, which adds the title, the dialog's own body and its buttons into dialog.contents with
//      drawDialogTitle, drawDialogMessage and drawDialogButton (or controls of its own).
//   2. Close it with closeDialog(dialog, then): overlay removed, unregistered, the claimed slots given back, the
//      group hidden at once (it leaves the tree when the event that closed it is handled), and only then `then`
//      runs, which calls the caller's completion: functionToCall(value, Arg1, Arg2) of its ReturnDetails.
//      closeDialog runs `then` at most once per dialog, so a second touch or key that arrives while the dialog
//      closes finds it already closed and does nothing.
// A prompt's keys are plain display objects or widgets inside dialog.contents; its slot handlers go in the
// SlotClaim. The slots a prompt replaces are saved as the table of the slot ownership says: Back in the dialog's
// cachedBack, digit, letter and Enter in the save area of its kind of prompt (one set per kind, so at most one number
// prompt and one text prompt are open at a time). The alert claims no slot.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/core/lib.h"
#include "modules/dialogs/DialogButton.h"
#include "platform/ui/display/Container.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/display/Text.h"

namespace onScreenKeyboard {
class Keyboard;
}

namespace dlgs {

using Value = nlohmann::ordered_json;

// The completion record every caller of a prompt or an alert gives. functionToCall receives the dialog's value (null
// for no value) and then Arg1 and Arg2, which the prompts hand back unchanged; the alert passes its result record
// {"action": "clicked", "index": i} and null for both.
struct ReturnDetails {
    lib::CompletionFunction functionToCall = lib::nullOnComplete;
    Value Arg1;
    Value Arg2;
};

// A dialog record: a display group whose members are drawn in this order.
struct Dialog : platform::display::Group {
    std::string typeName() const override { return "dialog"; }

    // The full-screen dimming layer that swallows touches; null when the dialog was opened over another one.
    std::shared_ptr<platform::display::Rect> overlay;
    // The shadow, then the panel.
    std::shared_ptr<platform::display::Group> background;
    // The square clipping area centred on the panel...
    std::shared_ptr<platform::display::Container> contentsArea;
    // ...and the group inside it that holds the title, the body and the buttons: (0, 0) is the panel's centre, y
    // grows downwards.
    std::shared_ptr<platform::display::Group> contents;
    // Prompts only: what held the Back slot when the prompt opened.
    std::optional<ActionListener> cachedBack;
    // The dialog's build operation, called once when it opens.
    std::function<void()> redraw;
    // Alerts only: what Enter (true) and Back (false) do while the alert is the dialog in front, and whether
    // characters were typed beneath it since it opened or since the last Enter (a scanner's code on its way).
    std::function<void(bool enter)> answerKey;
    bool typedBeneath = false;
};

using DialogPtr = std::shared_ptr<Dialog>;

// ---- Registry and geometry

// Recomputes dialogStack::record.dialogWidth, dialogHeight (70 % of the visible screen each way) and dialogX, dialogY
// (the screen's centre, whole numbers). Called at start-up, after the theme, and at the start of every dialog build.
void calcSizes();
// The dialogs' own state (the prompts' saved handlers, the open text prompt, its keyboard) made afresh, and the
// geometry measured from the theme; stop() wipes that state. The application's module lifetime calls them.
void start();
void stop();
// Appends the dialog to dialogStack::record.currentDialogs unless it is there already; nDialogsOnScreen follows the
// list.
void addDialog(const DialogPtr& dialog);
// Takes the dialog out of the list if it is there; otherwise nothing happens.
void removeDialog(const Dialog& dialog);
// Open means registered: from addDialog to removeDialog.
bool isOpen(const Dialog& dialog);

// ---- Listener slots

enum class PromptKind { Number, Text };

// What a prompt puts into the four listener slots while it is open.
struct SlotClaim {
    PromptKind kind = PromptKind::Number;
    CharListener number;
    CharListener alpha;
    ActionListener enter;
    ActionListener back;
    // Whether a code from the network scanner may be typed into the prompt (see refusesNetworkScans).
    bool takesNetworkScans = false;
};

// Saves the four slots (Back into dialog.cachedBack, digit, letter and Enter into the save area of claim.kind) and
// installs the claim's handlers. False, with nothing changed, when an open prompt of that kind holds the area.
bool takeSlots(const DialogPtr& dialog, SlotClaim claim);
// Puts back what takeSlots saved for this dialog; nothing when it took no slots.
void giveBackSlots(Dialog& dialog);
// True when the prompt whose handlers the slots hold now (the one opened last of those open) does not take codes
// from the network scanner: any host on the network can send one, so only a prompt that asks for a code or a
// reference (a barcode, a delivery note) takes it, never a count, a port, a password or a key.
bool refusesNetworkScans();
// The kind of the prompt whose handlers the slots hold now (the one opened last of those open, whatever alerts stand
// above it); nothing when no prompt is open.
std::optional<PromptKind> promptInFront();

// ---- Building blocks of the dialogs

// A new dimming overlay as the first member of parent, when at most one dialog is registered or force is set;
// otherwise nothing. Each outcome has its log line.
std::shared_ptr<platform::display::Rect> createOverlay(platform::display::Group& parent, bool force);
// Takes an overlay off the display; nothing when given nothing.
void removeOverlay(const std::shared_ptr<platform::display::Rect>& overlay);
// Builds the shadow and the panel into the dialog (its `background`) and returns them.
std::shared_ptr<platform::display::Group> drawDialogBackground(Dialog& dialog);
// Builds the contents area into the dialog (`contentsArea` and `contents`) and returns `contents`.
std::shared_ptr<platform::display::Group> drawContentsArea(Dialog& dialog);
// The title across the panel's top, lines centred; the caller inserts it into contents. Its height is the t of the
// prompts' layouts.
std::shared_ptr<platform::display::Text> drawDialogTitle(const std::string& text);
// The message block: wrapped to 80 % of the panel width, 50 % of its height, centred on the panel; the caller inserts
// it into contents.
std::shared_ptr<platform::display::Container> drawDialogMessage(const std::string& text);

struct DialogButtonOptions {
    Dialog* dialog = nullptr;
    // "OK" and "Cancel" show texts 71 and 72 of the text table; anything else is shown as it is.
    std::string buttonType = "OK";
    // Attached to the button's rectangle; receives every phase of a touch.
    std::function<bool(const platform::display::TouchEvent&)> handler;
    // "full": the full width of the row. No dialog uses another width.
    std::string buttonWidth = "full";
};

// Builds one button into options.dialog->contents, along the panel's bottom edge, and returns it.
std::shared_ptr<DialogButton> drawDialogButton(const DialogButtonOptions& options);

// A touch handler with the pattern of every dialog button (ButtonTouch with the LiftedAnywhere rule): the button dims
// to 0.5 and captures the touch when it begins; when that touch ends, wherever the finger is, the opacity comes back,
// the capture is released and act runs. A touch that never began on the button does not act, nor does one that is
// cancelled.
std::function<bool(const platform::display::TouchEvent&)> buttonTouchHandler(
    std::weak_ptr<DialogButton> button, std::function<void()> act,
    std::function<void(const platform::display::TouchEvent&)> afterEvery = {});

// ---- Opening and closing

// Adds the title, the body and the buttons of a dialog once its overlay, panel and contents area are built.
using DialogBody = std::function<void(Dialog&)>;

// Opens a dialog in the common order (see the top of this file). With a claim the dialog takes the slots; if the
// claim's save area is held by another open prompt, the dialog does not open and nothing is returned.
DialogPtr openDialog(DialogBody body, std::optional<SlotClaim> claim = std::nullopt);
// Builds every open dialog again for the visible area that the theme now holds (after calcSizes), each keeping its
// state: the digits or text typed, the keyboard's layout, the listener slots.
void relayoutDialogs();
// Closes a dialog in the common order and then runs then. False, and then is not run, when it was closed already.
bool closeDialog(const DialogPtr& dialog, const std::function<void()>& then);

// ---- Alert

// Opens an alert: title, message and one button per label, left to right, in equal cells of the bottom row. The
// answer arrives through returnDetails.functionToCall with {"action": "clicked", "index": i}, i counted from 1 in
// the caller's list. It takes no listener slot; it closes by a touch on one of its buttons, or by Enter (its first
// button) or Back (its last) while it is the dialog in front (Alert_key). An empty list gets the single button "OK",
// so that an alert can always be closed.
void Alert(const ReturnDetails& returnDetails, const std::string& title, const std::string& message,
           std::vector<std::string> buttons);
// Enter ("enter") or Back ("back") while an alert is the dialog in front: the alert closes as a touch on its first
// (Enter) or last (Back) button would, and true is returned; the key goes no further, so the screen beneath keeps
// what it shows. An Enter that ends characters typed beneath the alert (Alert_typed: a wedge scanner's code) is the
// code's, not the alert's: false, as for another key or when no alert is in front.
bool Alert_key(const std::string& keyName);
// A digit or letter went to the screen or prompt beneath the alert in front.
void Alert_typed();

// ---- Confirmation

// A short confirmation of something that went well ("Saved 3 lines. 2 jobs wait to be sent."): drawn above every
// screen and dialog near the bottom of the visible area, it takes no key and no touch, and fades by itself on the
// event loop's clock (shown 1.5 s, gone 0.5 s later). A new one replaces the one showing. Its text is logged once,
// as "confirmation: " and the text.
void showToast(const std::string& text);

// ---- Number prompt

struct GetNumberOptions {
    ReturnDetails returnDetails;
    std::string titleString;
    // A number or a text of digits; null for none. Spelled as the callers have always spelled it.
    Value intialValue;
    std::size_t maxLength = 8;
    bool allowedNil = false;
    bool asString = false;
    bool isPassword = false;
    // A code from the network scanner is typed into the prompt; otherwise it is refused (refusesNetworkScans).
    bool takesNetworkScans = false;
};

// The value a number prompt hands back when it is aborted (ESC or Back on an empty entry).
inline constexpr int kNumberAborted = -1;

// Opens the number prompt: the title, the input box and a pad of ten digits, ESC and OK. While it is open it owns
// the slots: digits type, letters do nothing, Enter is OK, Back is ESC. On OK it calls
// functionToCall(value, Arg1, Arg2) with the value of NumberEntry::value; on abort with -1. Returns the dialog, or
// null when a number prompt is open already (nothing opens and nothing is called back).
DialogPtr GetNumber(const GetNumberOptions& options);
// A desktop keyboard's Backspace ("backspace") in the number prompt in front: removes the last digit. False, and
// nothing happens, for another key name or when the prompt in front is not a number prompt.
bool GetNumber_editKey(const std::string& keyName);

// ---- Text prompt

// The text prompt's maximum length, in characters.
inline constexpr std::size_t kTextPromptMaxLength = 40;

struct GetTextOptions {
    ReturnDetails returnDetails;
    std::string titleString;
    std::string initialValue;
    // The text is handed back as typed instead of escaped: for a value that is kept (a setting) rather than put
    // into the back office's XML, where escaping it would change it.
    bool asTyped = false;
    // A code from the network scanner is typed into the prompt; otherwise it is refused (refusesNetworkScans).
    bool takesNetworkScans = false;
};

// The text prompt's keyboard while a text prompt is open; null otherwise.
extern std::shared_ptr<onScreenKeyboard::Keyboard>& osKeyboard;

// Opens the text prompt: the title, a text field and the on-screen keyboard in its small-letter layout, holding at
// most 40 characters. Hardware digits and letters type into it, Enter completes it, Back cancels it. On OK it calls
// functionToCall(escaped text, Arg1, Arg2), or with the text as typed when asTyped is set; on cancel
// functionToCall(null, Arg1, Arg2). Returns the dialog, or null when a text prompt is open already.
DialogPtr GetText(const GetTextOptions& options);
// A desktop keyboard's Backspace ("backspace") and Space ("space") in the open text prompt, as its DEL and space
// keys do. False, and nothing happens, for another key name or when no text prompt is open: the four listener slots
// carry neither key, and the screens behind a prompt must not see them.
bool GetText_editKey(const std::string& keyName);
// Text as the window composes it from the keys (capitals, signs, any character), typed into the text prompt in
// front character by character as its keys type (the maximum applies). False, and nothing happens, when the prompt
// in front is not a text prompt.
bool GetText_typeText(const std::string& text);
// Closes the text prompt and calls back with text (already escaped, unless the prompt hands it back as typed).
void GetText_okButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails, const std::string& text);
// Closes the text prompt and calls back with no value.
void GetText_cancelButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails);

// The form in which a text prompt hands its text back, for the back office's XML: "&" as "&amp;" first, then "<",
// ">" and the double quotation mark as "&lt;", "&gt;" and "&quot;", then every control character (the sign
// layout's line feed among them) as "&#x" with its code in upper-case hexadecimal and ";". Letters, digits, ASCII
// punctuation, tab and blank stay as they are, and so do characters outside ASCII.
std::string escapeText(std::string_view text);
// The text as it was typed, from the form escapeText makes: what the screens show of a stored reference or note.
// "&amp;", "&lt;", "&gt;", "&quot;" and "&#xH;" become their characters again; any other "&" stays as it is.
std::string unescapeText(std::string_view text);

}  // namespace dlgs

namespace lib {

// What showAlert is given; anything absent takes its default: the title "Error" (text 65), the message text 194
// (which the text table lacks, so its fallback is shown), the single button "OK", and nullOnComplete.
struct AlertOptions {
    std::optional<std::string> title;
    std::optional<std::string> msg;
    std::optional<std::vector<std::string>> buttons;
    CompletionFunction handler;
};
// Logs "ALERTED USER: " with the title and the message, and opens the alert (dlgs::Alert). It is lib's, but lives
// beside the alert it opens, so that lib, which the dialogs use, needs nothing of them.
void showAlert(const AlertOptions& options = {});

}  // namespace lib
