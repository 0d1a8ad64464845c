/*
 * Shows a message with a row of buttons and reports the chosen one by its number, counted from 1.
 * A touch and a key press both end in the same answer function, which closes the dialog and then
 * calls the caller back. Alert_key offers Enter and Back to the front dialog through its
 * answerKey, and Alert_typed marks that dialog so that one Enter is left for what lies beneath.
 * showAlert fills in defaults and hands over to Alert.
 */
#include "modules/dialogs/dialogs.h"

#include <utility>

#include "modules/core/language.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogCommon.h"
#include "modules/dialogs/dialogStackState.h"

namespace dlgs {

namespace {

// The most of an alert's message that is shown, in bytes.
constexpr std::size_t maxAlertMessageBytes = 1000;

}  // namespace

// ---- Alert

void Alert(const ReturnDetails& returnDetails, const std::string& title, const std::string& messageIn,
           std::vector<std::string> buttons) {
    lib::enterFunction("Alert", kTag);
    if (buttons.empty()) buttons.push_back("OK");
    // A message may come from the back office at any length; far less than this fills the dialog, and laying out
    // megabytes of text would take minutes and gigabytes.
    const std::string message = platform::cutToLength(messageIn, maxAlertMessageBytes);
    calcSizes();
    auto body = [returnDetails, title, message, buttons](Dialog& d) {
        d.contents->insert(drawDialogTitle(title));
        d.contents->insert(drawDialogMessage(message));
        const double n = static_cast<double>(buttons.size());
        const double rowWidth = dialogWidth() - 2 * theme::record.xMargins;
        std::weak_ptr<Dialog> weak = std::static_pointer_cast<Dialog>(d.shared_from_this());
        // Once the dialog is gone or closed, closeDialog returns false and the callback is not
        // run, so an alert answers at most once.
        auto answer = [weak, returnDetails](int index) {
            lib::enterFunction("Alert_ButtonTouch", kTag);
            auto dialog = weak.lock();
            closeDialog(dialog, [&] {
                const Value result = {{"action", "clicked"}, {"index", index}};
                if (returnDetails.functionToCall) returnDetails.functionToCall(result, Value(), Value());
            });
        };
        const int last = static_cast<int>(buttons.size());
        // Enter stands for the first button and Back for the last: with three buttons they give 1
        // and 3, with a single one both give 1.
        d.answerKey = [answer, last](bool enter) {
            answer(enter ? 1 : last);
            lib::exitFunction("Alert", kTag);
        };
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            const int index = static_cast<int>(k) + 1;
            DialogButtonOptions o;
            o.dialog = &d;
            o.buttonType = buttons[k];
            auto button = drawDialogButton(o);
            button->setWidth(rowWidth / n);
            button->centreAt(-rowWidth / 2 + (index - 0.5) * rowWidth / n);
            auto act = [answer, index] { answer(index); };
            button->face()->onTouch =
                buttonTouchHandler(button, act, [](const TouchEvent&) { lib::exitFunction("Alert", kTag); });
        }
    };
    openDialog(body);
    lib::exitFunction("Alert", kTag);
}

// Dialogs without an answerKey are not marked, since Alert_key does not answer them.
void Alert_typed() {
    if (dialogStack::record.currentDialogs.empty()) return;
    const DialogPtr& front = dialogStack::record.currentDialogs.back();
    if (front && front->answerKey) front->typedBeneath = true;
}

// True means the key was used up here; false leaves it to the caller.
bool Alert_key(const std::string& keyName) {
    if (keyName != "enter" && keyName != "back") return false;
    if (dialogStack::record.currentDialogs.empty()) return false;
    // A copy rather than a reference, because answering removes the dialog from the list this
    // pointer comes from.
    const DialogPtr front = dialogStack::record.currentDialogs.back();
    if (!front || !front->answerKey) return false;
    // Lets a single Enter pass, the one that ends the typed text, and clears the mark so that the
    // next Enter answers the alert. Back ignores the mark.
    if (keyName == "enter" && front->typedBeneath) {
        front->typedBeneath = false;
        return false;
    }
    const auto answerKey = front->answerKey;  // the dialog goes while it runs
    answerKey(keyName == "enter");
    return true;
}

}  // namespace dlgs

namespace lib {

void showAlert(const AlertOptions& options) {
    const std::string title = options.title.value_or(language::get(65));
    const std::string msg = options.msg.value_or(language::get(194));
    std::vector<std::string> buttons = options.buttons.value_or(std::vector<std::string>{"OK"});
    print("ALERTED USER: ", title, msg);
    dlgs::ReturnDetails details;
    // Without a handler nullOnComplete takes its place, so Alert has a function to call.
    details.functionToCall = options.handler ? options.handler : CompletionFunction(nullOnComplete);
    dlgs::Alert(details, title, msg, std::move(buttons));
}

}  // namespace lib
