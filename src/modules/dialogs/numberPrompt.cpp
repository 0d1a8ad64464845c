/*
 * Runs the modal prompt that collects digits and hands the result to the caller's completion
 * function. The pad's keys and the claimed listener slots end in the same handlers, which change
 * one shared entry and then refresh the displayed text from it. The entry lives outside the
 * display objects, so the dialog can be built again without losing what was typed. OK and an
 * escape that has nothing left to undo close the dialog first and call back afterwards.
 */
#include "modules/dialogs/dialogs.h"

#include <algorithm>
#include <cmath>

#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/theme.h"
#include "modules/dialogs/NumberEntry.h"
#include "modules/dialogs/dialogCommon.h"
#include "platform/ui/widgets/Button.h"

namespace dlgs {

// ---- Number prompt

struct NumberPrompt {
    NumberEntry entry;
    GetNumberOptions options;
    // Weak because the dialog's build operation holds the prompt; a strong pointer here would make
    // a cycle that keeps both alive.
    std::weak_ptr<Dialog> dialog;
    // Replaced at every build, so that refreshes reach the text now on display and not one from an
    // earlier layout.
    std::shared_ptr<display::Text> shown;
};

namespace {

using NumberPromptPtr = std::shared_ptr<NumberPrompt>;

void showEntry(NumberPrompt& p) {
    if (p.shown) p.shown->setText(p.entry.shown(p.options.isPassword));
}

void numberDigit(const NumberPromptPtr& p, const std::string& digit) {
    if (p->entry.append(digit)) showEntry(*p);
}

void numberBackspace(const NumberPromptPtr& p) {
    if (p->entry.deleteLast()) showEntry(*p);
}

// Takes two stages: while escape() returns true the prompt stays open and only the text is
// refreshed; otherwise it closes with -1.
void numberEscape(const NumberPromptPtr& p) {
    if (p->entry.escape()) {
        showEntry(*p);
        return;
    }
    // Copied before closing, because giving back the slots can destroy the handler through which p
    // was reached.
    const ReturnDetails rd = p->options.returnDetails;
    closeDialog(p->dialog.lock(), [&] {
        if (rd.functionToCall) rd.functionToCall(Value(kNumberAborted), rd.Arg1, rd.Arg2);
    });
}

void numberOk(const NumberPromptPtr& p) {
    const ReturnDetails rd = p->options.returnDetails;
    const bool asString = p->options.asString, allowedNil = p->options.allowedNil;
    // The entry is copied too, so the value can still be worked out once the dialog and its
    // handlers are gone.
    const NumberEntry entry = p->entry;
    closeDialog(p->dialog.lock(), [&] {
        if (rd.functionToCall) rd.functionToCall(entry.value(asString, allowedNil), rd.Arg1, rd.Arg2);
    });
}

std::shared_ptr<platform::widgets::Button> padKey(const std::string& label, double left, double top, double side,
                                                  std::function<void()> act) {
    platform::widgets::ButtonOptions o;
    o.left = left;
    o.top = top;
    o.width = side;
    o.height = side;
    o.id = "numberKey_" + label;
    o.label = label;
    o.shape = "roundedRect";
    o.cornerRadius = 5;
    o.fillDefault = Colour{0.4, 0.4, 0.4, 1};
    o.fillOver = Colour{0.2, 0.2, 0.2, 1};
    o.strokeDefault = Colour{0.2, 0.2, 0.2, 1};
    o.strokeOver = Colour{0.4, 0.4, 0.4, 1};
    o.strokeWidth = 2;
    o.labelDefault = Colour{1, 1, 1, 1};
    o.labelOver = Colour{0, 0, 0, 1};
    o.font = constants::systemFont;
    o.bold = true;
    // 38 % of the key's side but at least 8: a side of 100 gives 38, a side of 15 would give 6 and
    // gets 8.
    o.fontSize = std::max(8.0, std::round(side * 0.38));
    o.onRelease = [act = std::move(act)](platform::widgets::Button&) { act(); };
    return platform::widgets::Button::create(o);
}

// Runs at opening and again at each relayout, so everything here must come from the prompt's state
// and the current geometry.
void buildNumberPrompt(const NumberPromptPtr& p, Dialog& d) {
    const double w = dialogWidth(), h = dialogHeight();
    const double top = -h * 0.5;
    auto title = drawDialogTitle(p->options.titleString);
    d.contents->insert(title);
    const double t = title->contentBounds().height;

    const double boxHeight = theme::record.configOptionHeight;
    const double boxCentre = top + t + 16;
    auto box = std::make_shared<display::Rect>(w - 20, boxHeight, 5);
    box->setAnchor(Anchor::Centre);
    box->setPosition(0, boxCentre);
    box->setFill(Colour{1, 1, 1, 1});
    box->setId("numberEntryBox");
    d.contents->insert(box);
    display::TextOptions to;
    to.text = p->entry.shown(p->options.isPassword);
    to.colour = Colour{0, 0, 0, 1};
    auto shown = std::make_shared<display::Text>(to);
    shown->setAnchor(Anchor::Centre);
    shown->setPosition(0, boxCentre);
    shown->setId("numberEntry");
    d.contents->insert(shown);
    p->shown = shown;

    const double A = h - t - 25;
    // The pad is limited by the smaller of free height and panel width. With h 600, t 47 and w
    // 480, A is 528 and M 480, so k is 100 and pitch 110; four keys span 430 and fit.
    const double M = std::min(A, w);
    const double k = M / 4.8, g = k / 10, pitch = k + g;
    const double x0 = -3 * pitch;
    double y0 = boxCentre + boxHeight / 2 + 2;
    // When the width is the limit, half the unused height goes above the pad: 24 in that example.
    if (M < A) y0 += (A - M) / 2;

    std::weak_ptr<NumberPrompt> weak = p;
    auto place = [&](const std::string& label, int column, int row, std::function<void(const NumberPromptPtr&)> act) {
        // The lock also keeps the prompt alive while its action runs, even if that action closes
        // the dialog.
        auto key = padKey(label, x0 + column * pitch, y0 + row * pitch, k, [weak, act = std::move(act)] {
            if (auto prompt = weak.lock()) act(prompt);
        });
        d.contents->insert(key);
    };
    for (int digit = 1; digit <= 9; ++digit) {
        const std::string label = std::to_string(digit);
        // Digits fill columns 1 to 3 from the top: 5 lands in column 2, row 1, and 9 in column 3,
        // row 2.
        place(label, 1 + (digit - 1) % 3, (digit - 1) / 3,
              [label](const NumberPromptPtr& q) { numberDigit(q, label); });
    }
    place("0", 1, 3, [](const NumberPromptPtr& q) { numberDigit(q, "0"); });
    place(language::get(97), 4, 2, numberEscape);
    place(language::get(71), 4, 3, numberOk);
}

}  // namespace

DialogPtr GetNumber(const GetNumberOptions& options) {
    lib::enterFunction("GetNumber", kTag);
    calcSizes();
    auto p = std::make_shared<NumberPrompt>();
    p->options = options;
    p->entry = NumberEntry(options.maxLength, NumberEntry::initialDigits(options.intialValue));
    SlotClaim claim;
    claim.kind = PromptKind::Number;
    claim.number = {"GetNumber.digit", [p](const std::string& c) { numberDigit(p, c); }};
    claim.alpha = lib::ignoreKeyListener();
    claim.enter = {"GetNumber.ok", [p] { numberOk(p); }};
    claim.back = {"GetNumber.esc", [p] { numberEscape(p); }};
    claim.takesNetworkScans = options.takesNetworkScans;
    auto dialog = openDialog(
        [p](Dialog& d) {
            // Set inside the body because openDialog runs it before returning the dialog.
            p->dialog = std::static_pointer_cast<Dialog>(d.shared_from_this());
            buildNumberPrompt(p, d);
        },
        std::move(claim));
    // Recorded only on success; a refused opening must not displace the prompt that is already
    // open.
    if (dialog) detail::openNumberPrompt() = p;
    lib::exitFunction("GetNumber", kTag);
    return dialog;
}

// Returns true even when there is no digit to remove, so the key counts as handled while this
// prompt is in front.
bool GetNumber_editKey(const std::string& keyName) {
    if (keyName != "backspace" || promptInFront() != PromptKind::Number) return false;
    auto p = detail::openNumberPrompt().lock();
    if (!p) return false;
    auto dialog = p->dialog.lock();
    if (!dialog || !isOpen(*dialog)) return false;
    numberBackspace(p);
    return true;
}

}  // namespace dlgs
