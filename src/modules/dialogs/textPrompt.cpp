/*
 * Asks the user for one line of text: a dialog with a field opens, an on-screen keyboard holds
 * what is typed, and the caller's function gets the result. Touches on that keyboard and keys from
 * elsewhere both end in textListener, which redraws the field and, on completion, goes on to the
 * OK path. OK passes the text, escaped unless asked otherwise; cancel passes a default Value. Both
 * destroy the shared osKeyboard before they close the dialog, and do nothing once it is closed.
 */
#include "modules/dialogs/dialogs.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "modules/core/constants.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogCommon.h"
#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "platform/ui/Input.h"
#include "platform/ui/display/Stage.h"

namespace dlgs {

// ---- Text prompt

std::string escapeText(std::string_view text) {
    // Ampersands get a pass of their own, before the other marks. Done afterwards, it would also
    // change the references just written: "<" would become "&lt;" and then "&amp;lt;".
    std::string amp;
    for (char c : text) amp += c == '&' ? std::string("&amp;") : std::string(1, c);
    std::string marks;
    for (char c : amp) {
        if (c == '<')
            marks += "&lt;";
        else if (c == '>')
            marks += "&gt;";
        else if (c == '"')
            marks += "&quot;";
        else
            marks += c;
    }
    std::string out;
    for (char ch : marks) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole. Control characters
        // other than tab become references: a line feed turns into "&#xA;".
        const bool kept = c >= 0x80 || c == '\t' || c == ' ' || (c > 0x20 && c < 0x7F);
        if (kept) {
            out += ch;
        } else {
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
            out += ref;
        }
    }
    return out;
}

// Reverses escapeText in a single pass from left to right. What has been written out is not read
// again, so "&amp;lt;" gives "&lt;" and not "<". An ampersand that starts no known reference is
// kept as it is.
std::string unescapeText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::string_view rest = text.substr(i);
        bool done = false;
        for (const auto& [entity, c] : named) {
            if (rest.substr(0, entity.size()) == entity) {
                out += c;
                i += entity.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        // "&#x" and one to six hexadecimal digits and ";": a code point, written out in UTF-8.
        if (rest.substr(0, 3) == "&#x") {
            std::size_t j = 3;
            unsigned long cp = 0;
            // Counting starts behind "&#x", so the bound of 9 allows six digits, and cp cannot
            // exceed 0xFFFFFF.
            while (j < rest.size() && j < 9 && std::isxdigit(static_cast<unsigned char>(rest[j]))) {
                const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[j])));
                // For "&#x2F;" cp is 2 and then 2 * 16 + 15 = 47, the slash.
                cp = cp * 16 + static_cast<unsigned long>(h <= '9' ? h - '0' : h - 'a' + 10);
                ++j;
            }
            // A reference needs a digit, its semicolon and a valid code point; surrogates are
            // refused because UTF-8 cannot encode them. Otherwise only the ampersand is copied
            // below, and the scan goes on with the character after it.
            if (j > 3 && j < rest.size() && rest[j] == ';' && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                out += utf8::fromCodepoint(static_cast<char32_t>(cp));
                i += j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The state of one prompt, shared by its key slots and keyboard callbacks. The keyboard is held
// weakly because its listener holds this record; a strong pointer would keep both alive for good.
struct TextPrompt {
    std::weak_ptr<Dialog> dialog;
    ReturnDetails returnDetails;
    std::string initialValue;
    bool asTyped = false;
    std::shared_ptr<display::Text> field;
    double fieldWidth = 0;
    std::weak_ptr<onScreenKeyboard::Keyboard> keyboard;
};

namespace {

// The space between the field's edges and its text.
constexpr double kFieldMargin = 4;

// The field shows the text on one line, a line feed as a return mark, and keeps the end of a text that is wider
// than the field in view (the start goes out of sight at the left), since the end is where the typing is.
void showFieldText(TextPrompt& p, const std::string& text) {
    if (!p.field) return;
    std::string shown;
    for (char c : text) shown += c == '\n' ? std::string("\u21B5") : std::string(1, c);
    p.field->setText(shown);
    // A text 250 wide in a field of 200 overflows by 50 and is placed at x = -50, so its end meets
    // the right edge.
    const double overflow = p.field->width() - p.fieldWidth;
    p.field->setPosition(overflow > 0 ? -overflow : 0, p.field->y());
}
using TextPromptPtr = std::shared_ptr<TextPrompt>;

// The text prompt that is open, for the keys that reach it outside the listener slots.
auto& g_openTextPrompt = detail::openTextPrompt();

// Every edit refreshes the field from the keyboard's text; OK hands the text on, escaped unless asked otherwise. The text itself never goes
// to the log: a prompt may carry the terminal access key.
bool textListener(const TextPromptPtr& p, const onScreenKeyboard::KeyboardEvent& e) {
    auto kb = p->keyboard.lock();
    if (!kb) return true;
    if (auto* stage = platform::services().stage) stage->setFocus(nullptr, e.touchId);
    showFieldText(*p, kb->getText());
    if (e.target.inputCompleted) {
        lib::print("Input of data complete...");
        // Taken before GetText_okButtonTouch destroys the keyboard.
        const std::string typed = kb->getText();
        GetText_okButtonTouch(p->dialog.lock(), p->returnDetails, p->asTyped ? typed : escapeText(typed));
    }
    return true;
}

// Enters a character that did not come from a touch on the keyboard. The keyboard's text has to
// change first, since textListener redraws the field from it.
void textTyped(const TextPromptPtr& p, const std::string& c) {
    lib::print("yay, tasty key");
    auto kb = p->keyboard.lock();
    if (!kb) return;
    const auto e = onScreenKeyboard::KeyboardEvent::typed(c);
    kb->textUpdater(e);
    textListener(p, e);
}

void textDeleted(const TextPromptPtr& p) {
    auto kb = p->keyboard.lock();
    if (!kb) return;
    kb->deleteLast();
    onScreenKeyboard::KeyboardEvent e;
    e.target.action = onScreenKeyboard::KeyAction::Delete;
    textListener(p, e);
}

void buildTextPrompt(const TextPromptPtr& p, Dialog& d, const std::string& titleString) {
    const double w = dialogWidth(), h = dialogHeight();
    auto title = drawDialogTitle(titleString);
    d.contents->insert(title);
    const double t = title->contentBounds().height;

    const double fieldHeight = theme::record.textFieldHeight;
    // Positions count from the middle of the dialog, so -h * 0.5 is its top edge. With h = 300 and
    // a title 40 high, the field's centre lies at -150 + 40 + 32 = -78.
    const double fieldCentre = -h * 0.5 + t + 32;
    auto field = std::make_shared<display::Rect>(w - 20, fieldHeight);
    field->setAnchor(Anchor::Centre);
    field->setPosition(0, fieldCentre);
    field->setFill(Colour{1, 1, 1, 1});
    field->setId("textField");
    d.contents->insert(field);
    // The text's box is the inside of the field, which clips it; one line of the field's font sits in its middle.
    p->fieldWidth = w - 20 - 2 * kFieldMargin;
    auto box = std::make_shared<display::Container>(p->fieldWidth, fieldHeight);
    box->setAnchor(Anchor::Centre);
    box->setPosition(0, fieldCentre);
    display::TextOptions to;
    to.font = constants::systemFont;
    to.fontSize = theme::record.textFieldSize;
    to.colour = Colour{0, 0, 0, 1};
    auto text = std::make_shared<display::Text>(to);
    text->setAnchor(Anchor::TopLeft);
    text->setPosition(0, (fieldHeight - theme::record.textFieldSize) / 2);
    text->setId("textFieldText");
    box->insert(text);
    d.contents->insert(box);
    p->field = text;
    {
        // The new keyboard does not exist yet, so the text comes from the previous one, or from
        // the initial value on the first build.
        auto old = p->keyboard.lock();
        showFieldText(*p, old ? old->getText() : p->initialValue);
    }
    lib::print("Created TextField");

    lib::print("****************** Creating Keyboard...");
    // Built again for a new visible area, the prompt keeps what was typed and the layout showing.
    std::string typed = p->initialValue;
    auto mode = onScreenKeyboard::KeyBoardMode::letters_small;
    if (auto old = p->keyboard.lock()) {
        // Text and layout are read before the old keyboard is destroyed.
        typed = old->getText();
        mode = old->currentKeyboardMode().value_or(mode);
        old->destroy();
    }
    auto self = std::static_pointer_cast<Dialog>(d.shared_from_this());
    auto kb = onScreenKeyboard::Keyboard::create(onScreenKeyboard::textPromptOptions(kTextPromptMaxLength), self);
    // p->keyboard does not own the keyboard; this shared pointer keeps it once the function has
    // returned.
    osKeyboard = kb;
    p->keyboard = kb;
    lib::print("keyboard Type: " + onScreenKeyboard::modeName(mode));
    kb->drawKeyBoard(mode);
    kb->setText(typed);
    // Attached after setText, so that filling in the starting text does not count as an edit.
    kb->setListener([p](const onScreenKeyboard::KeyboardEvent& e) { return textListener(p, e); });
    std::weak_ptr<TextPrompt> weak = p;
    kb->onCancel = [weak] {
        if (auto q = weak.lock()) GetText_cancelButtonTouch(q->dialog.lock(), q->returnDetails);
    };
    lib::print("Done Keyboard...");
}

void wantText(bool on) {
    if (auto* input = platform::services().input) input->setWantsText(on);
}

void destroyKeyboard() {
    if (osKeyboard) osKeyboard->destroy();
    osKeyboard.reset();
    wantText(false);
}

}  // namespace

// A closed dialog is ignored, so a second OK, or a cancel after it, does not report a result
// again.
void GetText_okButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails, const std::string& text) {
    if (!dialog || !isOpen(*dialog)) return;
    lib::print("here...");
    lib::enterFunction("EXT GetText_okButtonTouch", kTag);
    destroyKeyboard();
    lib::print("osKeyboard", nullptr);
    // Both arguments are references, and returnDetails may sit in the TextPrompt, which can go
    // away as the dialog closes. The callback therefore works on copies.
    const ReturnDetails rd = returnDetails;
    const std::string value = text;
    closeDialog(dialog, [&] {
        if (rd.functionToCall) rd.functionToCall(Value(value), rd.Arg1, rd.Arg2);
    });
}

// Returns true only when the key was used up; with no open prompt, or for a key other than
// backspace and space, the caller gets false.
bool GetText_editKey(const std::string& keyName) {
    auto p = g_openTextPrompt.lock();
    if (!p || !p->keyboard.lock()) return false;
    auto dialog = p->dialog.lock();
    if (!dialog || !isOpen(*dialog)) return false;
    if (keyName == "backspace") {
        textDeleted(p);
        return true;
    }
    if (keyName == "space") {
        textTyped(p, " ");
        return true;
    }
    return false;
}

bool GetText_typeText(const std::string& text) {
    // Text is refused when another prompt lies in front, even if this one is still open behind it.
    if (promptInFront() != PromptKind::Text) return false;
    auto p = g_openTextPrompt.lock();
    if (!p || !p->keyboard.lock()) return false;
    auto dialog = p->dialog.lock();
    if (!dialog || !isOpen(*dialog)) return false;
    // One character at a time, a UTF-8 sequence whole; control characters are no text.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so the two bytes of "é" are
        // typed together. A stray continuation byte counts as one.
        const std::size_t n = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 1;
        // A sequence cut off at the end of the text yields just the bytes that are left, and i
        // then ends the loop.
        const std::string c = text.substr(i, n);
        i += n;
        if (lead < 0x20 || lead == 0x7F) continue;
        textTyped(p, c);
        // Handling a character may close the dialog; the rest of the text is then dropped, and the
        // call still returns true.
        if (!isOpen(*dialog)) break;
    }
    return true;
}

void GetText_cancelButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails) {
    if (!dialog || !isOpen(*dialog)) return;
    lib::enterFunction("EXT GetText_cancelButtonTouch", kTag);
    destroyKeyboard();
    const ReturnDetails rd = returnDetails;
    closeDialog(dialog, [&] {
        // Unlike OK with an empty field, which passes a Value made from a string, this passes a
        // default one.
        if (rd.functionToCall) rd.functionToCall(Value(), rd.Arg1, rd.Arg2);
    });
    lib::print("TEXT ENTRY WAS CANCELLED");
}

// The record is filled before openDialog, because the builder reads it. The returned pointer is
// null when no dialog was opened.
DialogPtr GetText(const GetTextOptions& options) {
    lib::enterFunction("GetText", kTag);
    calcSizes();
    auto p = std::make_shared<TextPrompt>();
    p->returnDetails = options.returnDetails;
    p->initialValue = options.initialValue;
    p->asTyped = options.asTyped;
    SlotClaim claim;
    claim.kind = PromptKind::Text;
    claim.number = {"GetText.type", [p](const std::string& c) { textTyped(p, c); }};
    claim.alpha = {"GetText.type", [p](const std::string& c) { textTyped(p, c); }};
    claim.enter = {"GetText.complete", [p] { textListener(p, onScreenKeyboard::KeyboardEvent::completed()); }};
    claim.back = {"GetText.cancel", [p] { GetText_cancelButtonTouch(p->dialog.lock(), p->returnDetails); }};
    claim.takesNetworkScans = options.takesNetworkScans;
    const std::string title = options.titleString;
    auto dialog = openDialog(
        [p, title](Dialog& d) {
            // Set inside the builder, since OK and cancel find the dialog through p, and the local
            // variable has no value until openDialog returns.
            p->dialog = std::static_pointer_cast<Dialog>(d.shared_from_this());
            buildTextPrompt(p, d, title);
        },
        std::move(claim));
    if (dialog) {
        // Done only for a dialog that opened; a failed attempt leaves the registered prompt and
        // the text input setting alone.
        g_openTextPrompt = p;
        wantText(true);
    }
    lib::exitFunction("GetText", kTag);
    return dialog;
}

}  // namespace dlgs
