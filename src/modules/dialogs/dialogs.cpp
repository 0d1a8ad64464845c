/*
 * Shows modal dialogs centred on the visible area: alerts with a row of buttons, a numeric keypad
 * prompt and a text prompt with an on-screen keyboard. Each supplies a body to openDialog, which
 * registers the dialog, takes the key listeners if a claim is given, and draws through a closure
 * that can run again when the layout changes. Answers go to the caller's function from
 * closeDialog, after the dialog has left the stack and its listeners are restored. Globals holds
 * the stack and geometry and g_state the rest; geometry must be calculated before anything is
 * drawn.
 */
#include "modules/dialogs/dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "modules/dialogs/NumberEntry.h"
#include "modules/core/globalsettings.h"
#include "modules/core/language.h"
#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ButtonTouch.h"

namespace dlgs {

namespace display = platform::display;
using display::Anchor;
using display::Colour;
using display::TouchEvent;
using display::TouchPhase;

namespace {

constexpr const char* kTag = "DIALOGS";
// The most of an alert's message that is shown, in bytes.
constexpr std::size_t maxAlertMessageBytes = 1000;
// How far the shadow is shifted from the panel, both right and down.
constexpr double kShadowOffset = 3;

// Reads as 0 until calcSizes has run, which is why the openers and each redraw call it before they
// draw.
double dialogWidth() { return Globals::dialogWidth.value_or(0); }
double dialogHeight() { return Globals::dialogHeight.value_or(0); }

// The digit, letter and Enter handlers a prompt replaced, and the prompt that holds the area. The owner is held
// weakly, so an area whose prompt is gone (an app started afresh) counts as free.
struct SaveArea {
    // Names the dialog whose closing puts the three saved handlers back; giveBackSlots compares it
    // by address.
    std::weak_ptr<Dialog> owner;
    CharListener number;
    CharListener alpha;
    ActionListener enter;
    bool takesNetworkScans = false;  // the owner's
};

// Declared ahead of its definition so that State can hold a weak pointer to it; both stand in the
// unnamed namespace and so name the same type.
struct TextPrompt;

// Everything of the dialogs beyond their stack (which Globals keeps) that changes while the application runs;
// start() and stop() replace it as a whole.
struct State {
    // One area for each kind of prompt, so a text prompt can open over a number prompt while a
    // second of the same kind is refused.
    SaveArea numberArea, textArea;
    std::weak_ptr<TextPrompt> openTextPrompt;  // the text prompt that is open
    // The owning reference to the keyboard; the text prompt itself keeps a weak one.
    std::shared_ptr<onScreenKeyboard::Keyboard> osKeyboard;
};
// Replaced by assignment and never moved elsewhere, so the references bound to its members below
// stay valid across start() and stop().
State g_state;

SaveArea& saveArea(PromptKind kind) {
    return kind == PromptKind::Number ? g_state.numberArea : g_state.textArea;
}

// Being alive is not enough: a closed dialog can outlive its closing while something still refers
// to it, so the stack is asked as well.
bool areaHeld(const SaveArea& area) {
    auto owner = area.owner.lock();
    return owner && isOpen(*owner);
}

// Translates exactly "OK" and "Cancel", with case counting; any other text is shown as the caller
// wrote it.
std::string buttonLabel(const std::string& buttonType) {
    if (buttonType == "OK") return language::get(71);
    if (buttonType == "Cancel") return language::get(72);
    return buttonType;
}

}  // namespace

// An alias for the member of g_state, not a second owner: resetting it resets the state's
// keyboard.
std::shared_ptr<onScreenKeyboard::Keyboard>& osKeyboard = g_state.osKeyboard;

void start() {
    stop();
    calcSizes();
}

void stop() {
    // The keyboard and the prompts' saved handlers go once the fresh state is in place.
    State gone = std::exchange(g_state, State{});
}

// ---- Registry and geometry

void calcSizes() {
    // The panel takes 70 percent of the screen each way, and dialogX and dialogY are its centre,
    // not its corner. A screen of 1000 by 600 with the visible area starting at 0, 0 gives a panel
    // of 700 by 420 centred on 500, 300.
    const double W = std::floor(Globals::currentScreenWidth);
    const double H = std::floor(Globals::currentScreenHeight);
    Globals::dialogWidth = W * 0.7;
    Globals::dialogHeight = H * 0.7;
    Globals::dialogX = std::floor(Globals::visibleArea.x0 + W * 0.5);
    Globals::dialogY = std::floor(Globals::visibleArea.y0 + H * 0.5);
}

void addDialog(const DialogPtr& dialog) {
    if (!dialog) return;
    auto& list = Globals::currentDialogs;
    // Adding a dialog twice leaves it where it was. New ones go to the end, and
    // refusesNetworkScans relies on that order to find the newest first.
    if (std::find(list.begin(), list.end(), dialog) == list.end()) list.push_back(dialog);
    Globals::nDialogsOnScreen = static_cast<int>(list.size());
}

void removeDialog(const Dialog& dialog) {
    auto& list = Globals::currentDialogs;
    auto it = std::find_if(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
    if (it != list.end()) list.erase(it);
    // The count is taken from the list even when nothing was erased, so the two cannot drift apart
    // here.
    Globals::nDialogsOnScreen = static_cast<int>(list.size());
}

bool isOpen(const Dialog& dialog) {
    const auto& list = Globals::currentDialogs;
    return std::any_of(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
}

// ---- Listener slots

bool takeSlots(const DialogPtr& dialog, SlotClaim claim) {
    if (!dialog) return false;
    SaveArea& area = saveArea(claim.kind);
    // A refusal must come before the first write: overwriting a held area would lose the handlers
    // that its owner has yet to give back.
    if (areaHeld(area)) return false;
    area.owner = dialog;
    area.takesNetworkScans = claim.takesNetworkScans;
    // The present handlers are copied before the claim replaces them. If a text prompt opens over
    // a number prompt, what is saved here is the number prompt's own handlers, and they work again
    // once the text prompt closes.
    area.number = g_NumberListener;
    area.alpha = g_AlphaListener;
    area.enter = g_EnterListener;
    // The back handler is kept on the dialog rather than in the area, and giveBackSlots restores
    // it in a step of its own.
    dialog->cachedBack = g_BackListener;
    g_NumberListener = std::move(claim.number);
    g_AlphaListener = std::move(claim.alpha);
    g_EnterListener = std::move(claim.enter);
    g_BackListener = std::move(claim.back);
    return true;
}

void giveBackSlots(Dialog& dialog) {
    for (PromptKind kind : {PromptKind::Number, PromptKind::Text}) {
        SaveArea& area = saveArea(kind);
        // An area without a living owner yields null here and is passed over, so a dialog that
        // claimed nothing, such as an alert, leaves the listeners alone.
        if (area.owner.lock().get() != &dialog) continue;
        g_NumberListener = std::move(area.number);
        g_AlphaListener = std::move(area.alpha);
        g_EnterListener = std::move(area.enter);
        // Emptying the area frees it for the next prompt of this kind and drops what is left of
        // the moved handlers.
        area = SaveArea{};
    }
    // Clearing the cached handler after use means a second call cannot put an outdated back
    // handler in place.
    if (dialog.cachedBack) {
        g_BackListener = std::move(*dialog.cachedBack);
        dialog.cachedBack.reset();
    }
}

bool refusesNetworkScans() {
    // The prompt opened last holds the slots; an alert above it takes none.
    const auto& open = Globals::currentDialogs;
    // A free area's null owner matches no entry, because addDialog turns null away. With a number
    // prompt under an alert, the alert matches neither area and the number prompt decides.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        for (const SaveArea* area : {&g_state.numberArea, &g_state.textArea})
            if (area->owner.lock() == *it) return !area->takesNetworkScans;
    // With no prompt among the open dialogs, scans are not refused.
    return false;
}

// ---- Building blocks

std::shared_ptr<display::Rect> createOverlay(display::Group& parent, bool force) {
    // The dialog being drawn is already counted, so the first one sees 1 and gets the dimming
    // layer, while one opened above it sees 2 and gets none, which keeps the dimming from
    // doubling. A rebuild passes force, since the count may by then include dialogs opened later.
    if (Globals::nDialogsOnScreen > 1 && !force) {
        lib::print("** Not creating overlay");
        return nullptr;
    }
    lib::print(" >> CREATING Overlay...");
    const auto& area = Globals::visibleArea;
    auto overlay = std::make_shared<display::Rect>(area.width, area.height);
    overlay->setAnchor(Anchor::TopLeft);
    overlay->setPosition(area.x0, area.y0);
    overlay->setFill(Colour{0, 0, 0, 1});
    overlay->setAlpha(0.6);
    overlay->setId("dialogOverlay");
    // Every phase of every touch that reaches it ends here, so nothing beneath the dialog can be touched.
    overlay->onTouch = [](const TouchEvent&) { return true; };
    // Index 0 puts the layer before the panel and contents in the dialog, so it does not cover
    // them or take their touches.
    parent.insertAt(0, overlay);
    return overlay;
}

void removeOverlay(const std::shared_ptr<display::Rect>& overlay) {
    // Null is usual here, since a dialog opened over another has no overlay.
    if (!overlay) return;
    overlay->setVisible(false);
    overlay->removeSelf();
}

std::shared_ptr<display::Group> drawDialogBackground(Dialog& dialog) {
    const double w = dialogWidth(), h = dialogHeight();
    auto group = std::make_shared<display::Group>();
    group->setAnchor(Anchor::TopLeft);
    auto shadow = std::make_shared<display::Rect>(w, h);
    shadow->setAnchor(Anchor::Centre);
    // The shadow goes in before the panel and has the same size, so just the strip left by the
    // offset shows.
    shadow->setPosition(Globals::dialogX + kShadowOffset, Globals::dialogY + kShadowOffset);
    shadow->setFill(Colour{0, 0, 0, 1});
    shadow->setAlpha(0.5);
    group->insert(shadow);
    auto panel = std::make_shared<display::Rect>(w, h);
    panel->setAnchor(Anchor::Centre);
    panel->setPosition(Globals::dialogX, Globals::dialogY);
    panel->setFill(
        Colour{Globals::dialogBackgroundRed, Globals::dialogBackgroundGreen, Globals::dialogBackgroundBlue, 1});
    panel->setId("dialogPanel");
    group->insert(panel);
    dialog.insert(group);
    // Kept so that drawDialogButton can measure the drawn background when it places a button.
    dialog.background = group;
    return group;
}

std::shared_ptr<display::Group> drawContentsArea(Dialog& dialog) {
    // The container is a square on the longer side, so it covers the panel whichever way the
    // screen is turned. For a panel of 700 by 420 it is 700 square, with the contents' origin at
    // 350, 350 inside it.
    const double side = std::max(dialogWidth(), dialogHeight());
    auto area = std::make_shared<display::Container>(side, side);
    area->setAnchor(Anchor::Centre);
    area->setPosition(Globals::dialogX, Globals::dialogY);
    auto contents = std::make_shared<display::Group>();
    contents->setAnchor(Anchor::TopLeft);
    // The container places its children from its top-left corner; the inner group moves the origin to the centre.
    contents->setPosition(side / 2, side / 2);
    area->insert(contents);
    dialog.insert(area);
    dialog.contentsArea = area;
    // Bodies add their parts to this inner group, where 0, 0 is the middle of the panel; x runs
    // from minus half to plus half the dialog's width, and y likewise with its height.
    dialog.contents = contents;
    return contents;
}

std::shared_ptr<display::Text> drawDialogTitle(const std::string& text) {
    display::TextOptions o;
    o.text = text;
    // As wide as the whole panel, so centred alignment centres the title on it. A long title may
    // take more lines, so the prompts measure its height before placing what comes below.
    o.width = dialogWidth();
    o.align = display::TextAlign::Centre;
    auto title = std::make_shared<display::Text>(o);
    title->setAnchor(Anchor::TopLeft);
    title->setPosition(-dialogWidth() * 0.5, -dialogHeight() * 0.5);
    return title;
}

std::shared_ptr<display::Container> drawDialogMessage(const std::string& text) {
    // The block sits on the panel's centre with half its height, leaving a quarter of the height
    // free above for the title and a quarter below for the buttons.
    const double w = dialogWidth() * 0.8, h = dialogHeight() * 0.5;
    auto block = std::make_shared<display::Container>(w, h);
    block->setAnchor(Anchor::Centre);
    block->setPosition(0, 0);
    display::TextOptions o;
    o.text = text;
    o.width = w;
    // A message longer than the block ends its last whole line with an ellipsis rather than being cut mid-line.
    o.maxHeight = h;
    auto message = std::make_shared<display::Text>(o);
    message->setAnchor(Anchor::TopLeft);
    block->insert(message);
    return block;
}

std::shared_ptr<DialogButton> drawDialogButton(const DialogButtonOptions& options) {
    // The contents group exists once drawContentsArea has run, so a button can be made from within
    // a body but not before.
    if (!options.dialog || !options.dialog->contents) return nullptr;
    Dialog& dialog = *options.dialog;
    const double width = dialogWidth() - 2 * Globals::xMargins;
    const double height = Globals::nFloorPlanButtonHeight;
    auto button = std::make_shared<DialogButton>(width, height, buttonLabel(options.buttonType));
    const double backgroundHeight = dialog.background ? dialog.background->contentBounds().height : dialogHeight();
    // Places the button's lower edge 15 above the background's lower edge, measured from the
    // centre: a background 400 high gives 185, and a button 50 high then starts at 135.
    const double bottom = backgroundHeight * 0.5 - 15;
    button->setPosition(-width / 2, bottom - height);
    // The handler is set on the button's face; a caller whose handler needs the button itself can
    // leave the option empty and assign it afterwards, as Alert does.
    button->face()->onTouch = options.handler;
    dialog.contents->insert(button);
    return button;
}

std::function<bool(const TouchEvent&)> buttonTouchHandler(std::weak_ptr<DialogButton> button,
                                                           std::function<void()> act,
                                                           std::function<void(const TouchEvent&)> afterEvery) {
    // Shared because the returned function may be copied, and all copies must follow the same
    // press from touch down to release.
    auto touch = std::make_shared<platform::widgets::ButtonTouch>(
        platform::widgets::ReleaseRule::LiftedAnywhere,
        [button](bool pressed) {
            // The button is held weakly: this handler is stored on the button's own face, and a
            // strong hold would be a cycle that keeps both alive.
            if (auto b = button.lock()) b->setAlpha(pressed ? 0.5 : 1);
        },
        nullptr, std::move(act));
    return [button = std::move(button), touch, afterEvery = std::move(afterEvery)](const TouchEvent& e) {
        // The locked pointer keeps the button alive while the touch is handled, even if the action
        // closes the dialog that contains it.
        if (auto b = button.lock()) touch->handle(*b->face(), e);
        if (afterEvery) afterEvery(e);
        // Reports the touch as handled whatever became of the button, so it goes no further.
        return true;
    };
}

// ---- Opening and closing

DialogPtr openDialog(DialogBody body, std::optional<SlotClaim> claim) {
    // Checked before anything is created, so a refused prompt leaves no trace on the stage, in the
    // stack or in the listeners. The caller gets null.
    if (claim && areaHeld(saveArea(claim->kind))) {
        lib::print("a prompt of this kind is already open; not opening another");
        return nullptr;
    }
    auto* stage = platform::services().stage;
    auto dialog = std::make_shared<Dialog>();
    dialog->setAnchor(Anchor::TopLeft);
    if (stage) stage->dialogLayer().insert(dialog);
    // Registration must come before the first redraw, because createOverlay decides by the number
    // of open dialogs, this one included.
    addDialog(dialog);
    if (claim) takeSlots(dialog, std::move(*claim));
    // Held weakly: the dialog owns its redraw, and a strong hold would keep every closed dialog alive.
    std::weak_ptr<Dialog> weak = dialog;
    dialog->redraw = [weak, body = std::move(body)] {
        auto d = weak.lock();
        if (!d) return;
        // Built again (the visible area changed): the old drawing goes, and the dimming layer comes back only on
        // a dialog that had one.
        const bool rebuilding = !d->children().empty();
        // Read before the old drawing is removed, as it decides whether the rebuilt dialog gets
        // its overlay back.
        const bool hadOverlay = d->overlay != nullptr;
        if (rebuilding) {
            removeOverlay(d->overlay);
            d->removeAll();
        }
        // Sizes are taken afresh on every build, since the usual reason for a rebuild is that the
        // visible area changed.
        calcSizes();
        d->overlay = rebuilding ? (hadOverlay ? createOverlay(*d, true) : nullptr) : createOverlay(*d, false);
        drawDialogBackground(*d);
        drawContentsArea(*d);
        // The body runs last, when the background and the contents group it draws into are there.
        // It runs again on each rebuild, so it must not count on being called once.
        if (body) body(*d);
    };
    dialog->redraw();
    return dialog;
}

void relayoutDialogs() {
    // Works on a copy, so the loop stays valid if a redraw changes the stack; isOpen then skips a
    // dialog that was closed in the meantime.
    const auto open = Globals::currentDialogs;
    for (const auto& d : open)
        if (d && isOpen(*d) && d->redraw) d->redraw();
}

bool closeDialog(const DialogPtr& dialog, const std::function<void()>& then) {
    // A dialog that is already closed gives false and its callback does not run, so a second press
    // or key cannot report a result twice.
    if (!dialog || !isOpen(*dialog)) return false;
    removeOverlay(dialog->overlay);
    dialog->overlay.reset();
    // The dialog leaves the stack and gives back its listeners before the callback runs, so the
    // callback can open another prompt of the same kind without being refused.
    removeDialog(*dialog);
    giveBackSlots(*dialog);
    // Out of sight and out of reach of touches now; off the tree once the event that closed it is handled.
    dialog->setVisible(false);
    dialog->removeSelf();
    if (then) then();
    return true;
}

// ---- Alert

void Alert(const ReturnDetails& returnDetails, const std::string& title, const std::string& messageIn,
           std::vector<std::string> buttons) {
    lib::enterFunction("Alert", kTag);
    // Without a button the alert could not be closed by the user, as its overlay takes the touches
    // around it.
    if (buttons.empty()) buttons.push_back("OK");
    // A message may come from the back office at any length; far less than this fills the dialog, and laying out
    // megabytes of text would take minutes and gigabytes.
    const std::string message = platform::cutToLength(messageIn, maxAlertMessageBytes);
    calcSizes();
    // Captures copies, because the body is kept by the dialog and runs again at a relayout, long
    // after the caller's arguments are gone.
    auto body = [returnDetails, title, message, buttons](Dialog& d) {
        d.contents->insert(drawDialogTitle(title));
        d.contents->insert(drawDialogMessage(message));
        const double n = static_cast<double>(buttons.size());
        const double rowWidth = dialogWidth() - 2 * Globals::xMargins;
        // The buttons belong to the dialog, so their actions refer to it weakly to avoid a cycle.
        std::weak_ptr<Dialog> weak = std::static_pointer_cast<Dialog>(d.shared_from_this());
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            // Callers receive the button's position counted from 1, not 0.
            const int index = static_cast<int>(k) + 1;
            DialogButtonOptions o;
            o.dialog = &d;
            o.buttonType = buttons[k];
            auto button = drawDialogButton(o);
            button->setWidth(rowWidth / n);
            // Shares the row equally and centres each button in its share: with a row of 600 and
            // three buttons, each is 200 wide and the centres fall at -200, 0 and 200.
            button->centreAt(-rowWidth / 2 + (index - 0.5) * rowWidth / n);
            auto act = [weak, returnDetails, index] {
                lib::enterFunction("Alert_ButtonTouch", kTag);
                auto dialog = weak.lock();
                // The caller's function runs inside closeDialog, so it finds the alert already
                // gone and may open another dialog.
                closeDialog(dialog, [&] {
                    const Value result = {{"action", "clicked"}, {"index", index}};
                    if (returnDetails.functionToCall) returnDetails.functionToCall(result, Value(), Value());
                });
            };
            button->face()->onTouch = buttonTouchHandler(button, act, [](const TouchEvent&) {
                lib::exitFunction("Alert", kTag);
            });
        }
    };
    openDialog(body);
    lib::exitFunction("Alert", kTag);
}

// ---- Number prompt

namespace {

// The state of one number prompt, shared by the dialog's body and the key listeners. The digits
// live here and not in the drawing, so they survive a rebuild.
struct NumberPrompt {
    NumberEntry entry;
    GetNumberOptions options;
    // Weak because the dialog's body holds this prompt strongly.
    std::weak_ptr<Dialog> dialog;
    // The text object of the latest build; buildNumberPrompt replaces it each time.
    std::shared_ptr<display::Text> shown;
};
using NumberPromptPtr = std::shared_ptr<NumberPrompt>;

void showEntry(NumberPrompt& p) {
    if (p.shown) p.shown->setText(p.entry.shown(p.options.isPassword));
}

void numberDigit(const NumberPromptPtr& p, const std::string& digit) {
    // A digit the entry does not accept leaves the display as it is.
    if (p->entry.append(digit)) showEntry(*p);
}

void numberEscape(const NumberPromptPtr& p) {
    // While the entry reports that it used the key, the prompt stays open and shows the changed
    // entry; otherwise the key closes the prompt, and the caller gets kNumberAborted.
    if (p->entry.escape()) {
        showEntry(*p);
        return;
    }
    // Copied before closing: closeDialog replaces the listeners, and one of them may hold the very
    // pointer that p refers to.
    const ReturnDetails rd = p->options.returnDetails;
    closeDialog(p->dialog.lock(), [&] {
        if (rd.functionToCall) rd.functionToCall(Value(kNumberAborted), rd.Arg1, rd.Arg2);
    });
}

void numberOk(const NumberPromptPtr& p) {
    const ReturnDetails rd = p->options.returnDetails;
    const bool asString = p->options.asString, allowedNil = p->options.allowedNil;
    // The entry is copied for the same reason, and its value is worked out in the callback after
    // the prompt is closed.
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
    o.font = Globals::systemFont;
    o.bold = true;
    // The label grows with the key but never goes below 8: a key of 100 gets 38, while one of 15
    // would get 6 and is raised to 8.
    o.fontSize = std::max(8.0, std::round(side * 0.38));
    o.onRelease = [act = std::move(act)](platform::widgets::Button&) { act(); };
    return platform::widgets::Button::create(o);
}

void buildNumberPrompt(const NumberPromptPtr& p, Dialog& d) {
    const double w = dialogWidth(), h = dialogHeight();
    const double top = -h * 0.5;
    auto title = drawDialogTitle(p->options.titleString);
    d.contents->insert(title);
    // The entry box and the keypad are placed from the title's measured height, so a title of
    // several lines pushes them down.
    const double t = title->contentBounds().height;

    const double boxHeight = Globals::configOptionHeight;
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
    // Remembered so that later digits change this text object without a rebuild.
    p->shown = shown;

    // The height left for the keypad below the title and the entry box. The smaller of this and
    // the width sets the key size, so the keys stay square and fit both ways.
    const double A = h - t - 25;
    const double M = std::min(A, w);
    // A key takes 1/4.8 of the space and a gap a tenth of a key. With 480 available a key is 100,
    // the gap 10 and the pitch 110, so four rows take 430.
    const double k = M / 4.8, g = k / 10, pitch = k + g;
    // Columns in use run from 1 to 4, so column 1 starts two pitches left of the centre and column
    // 4 one pitch right of it. With a pitch of 110 that is -220 and 110.
    const double x0 = -3 * pitch;
    double y0 = boxCentre + boxHeight / 2 + 2;
    // When the width is the limit, the spare height is split evenly above and below the keypad.
    if (M < A) y0 += (A - M) / 2;

    // The keys belong to the dialog, whose body already holds the prompt, so they need no strong
    // hold of their own.
    std::weak_ptr<NumberPrompt> weak = p;
    auto place = [&](const std::string& label, int column, int row, std::function<void(const NumberPromptPtr&)> act) {
        auto key = padKey(label, x0 + column * pitch, y0 + row * pitch, k, [weak, act = std::move(act)] {
            if (auto prompt = weak.lock()) act(prompt);
        });
        d.contents->insert(key);
    };
    for (int digit = 1; digit <= 9; ++digit) {
        const std::string label = std::to_string(digit);
        // Fills three columns row by row with 1 at the top left: digit 5 goes to column 2, row 1,
        // and digit 9 to column 3, row 2.
        place(label, 1 + (digit - 1) % 3, (digit - 1) / 3, [label](const NumberPromptPtr& q) { numberDigit(q, label); });
    }
    place("0", 1, 3, [](const NumberPromptPtr& q) { numberDigit(q, "0"); });
    // Escape and OK stand in the fourth column beside the last two rows, and call the same
    // functions as the back and Enter listeners.
    place(language::get(97), 4, 2, numberEscape);
    place(language::get(71), 4, 3, numberOk);
}

}  // namespace

DialogPtr GetNumber(const GetNumberOptions& options) {
    lib::enterFunction("GetNumber", kTag);
    calcSizes();
    // Shared by the listeners in the claim and by the dialog's body, so the keypad and the
    // hardware keys edit one entry.
    auto p = std::make_shared<NumberPrompt>();
    p->options = options;
    p->entry = NumberEntry(options.maxLength, NumberEntry::initialDigits(options.intialValue));
    SlotClaim claim;
    claim.kind = PromptKind::Number;
    claim.number = {"GetNumber.digit", [p](const std::string& c) { numberDigit(p, c); }};
    // Letters are given a handler that ignores them, so they do not reach whatever listened before
    // the prompt opened.
    claim.alpha = lib::ignoreKeyListener();
    claim.enter = {"GetNumber.ok", [p] { numberOk(p); }};
    claim.back = {"GetNumber.esc", [p] { numberEscape(p); }};
    claim.takesNetworkScans = options.takesNetworkScans;
    auto dialog = openDialog(
        [p](Dialog& d) {
            // Set from within the body, because the dialog does not exist until openDialog makes
            // it; the closing functions need it to find what to close.
            p->dialog = std::static_pointer_cast<Dialog>(d.shared_from_this());
            buildNumberPrompt(p, d);
        },
        std::move(claim));
    lib::exitFunction("GetNumber", kTag);
    return dialog;
}

// ---- Text prompt

std::string escapeText(std::string_view text) {
    // Ampersands go first; done later, this step would also escape those that the next pass adds.
    // The text a<b&c becomes a&lt;b&amp;c.
    std::string amp;
    for (char c : text) amp += c == '&' ? std::string("&amp;") : std::string(1, c);
    std::string marks;
    for (char c : amp) {
        if (c == '<') marks += "&lt;";
        else if (c == '>') marks += "&gt;";
        else if (c == '"') marks += "&quot;";
        else marks += c;
    }
    std::string out;
    for (char ch : marks) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, which keeps multibyte UTF-8 characters whole. Tab and
        // printable ASCII pass too, while other control characters and 0x7F become references: a
        // line feed turns into &#xA;.
        const bool kept = c >= 0x80 || c == '\t' || c == ' ' || (c > 0x20 && c < 0x7F);
        if (kept) {
            out += ch;
        } else {
            // The longest reference written here is six characters, as in &#x7F;, so the buffer
            // has room to spare.
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
            out += ref;
        }
    }
    return out;
}

namespace {

// What a text prompt needs between builds. The typed text itself is kept by the keyboard, and
// initialValue serves until there is one.
struct TextPrompt {
    std::weak_ptr<Dialog> dialog;
    ReturnDetails returnDetails;
    std::string initialValue;
    bool asTyped = false;
    std::shared_ptr<display::Text> field;
    double fieldWidth = 0;
    // Weak because the keyboard's listener holds this prompt strongly; osKeyboard is what owns the
    // keyboard.
    std::weak_ptr<onScreenKeyboard::Keyboard> keyboard;
};

// The space between the field's edges and its text.
constexpr double kFieldMargin = 4;

// The field shows the text on one line, a line feed as a return mark, and keeps the end of a text that is wider
// than the field in view (the start goes out of sight at the left), since the end is where the typing is.
void showFieldText(TextPrompt& p, const std::string& text) {
    if (!p.field) return;
    std::string shown;
    for (char c : text) shown += c == '\n' ? std::string("\u21B5") : std::string(1, c);
    p.field->setText(shown);
    // A text 350 wide in a field of 300 is moved to -50, so its last 300 show. Once it fits again
    // it goes back to 0.
    const double overflow = p.field->width() - p.fieldWidth;
    p.field->setPosition(overflow > 0 ? -overflow : 0, p.field->y());
}
using TextPromptPtr = std::shared_ptr<TextPrompt>;

// The text prompt that is open, for the keys that reach it outside the listener slots.
auto& g_openTextPrompt = g_state.openTextPrompt;

// Every edit refreshes the field from the keyboard's text; OK hands the text on, escaped unless asked otherwise. The text itself never goes
// to the log: a prompt may carry the terminal access key.
bool textListener(const TextPromptPtr& p, const onScreenKeyboard::KeyboardEvent& e) {
    auto kb = p->keyboard.lock();
    // The keyboard may be gone by the time an event arrives; the event then counts as handled and
    // changes nothing.
    if (!kb) return true;
    if (auto* stage = platform::services().stage) stage->setFocus(nullptr, e.touchId);
    showFieldText(*p, kb->getText());
    if (e.target.inputCompleted) {
        lib::print("Input of data complete...");
        // Taken as a copy before the OK step, which destroys the keyboard that holds the text.
        const std::string typed = kb->getText();
        GetText_okButtonTouch(p->dialog.lock(), p->returnDetails, p->asTyped ? typed : escapeText(typed));
    }
    return true;
}

void textTyped(const TextPromptPtr& p, const std::string& c) {
    lib::print("yay, tasty key");
    auto kb = p->keyboard.lock();
    if (!kb) return;
    // A hardware key is turned into a keyboard event, so it edits the same text as the on-screen
    // keys and then refreshes the field through the same listener.
    const auto e = onScreenKeyboard::KeyboardEvent::typed(c);
    kb->textUpdater(e);
    textListener(p, e);
}

void textDeleted(const TextPromptPtr& p) {
    auto kb = p->keyboard.lock();
    if (!kb) return;
    // The text is changed directly here; the event that follows is for textListener, which
    // refreshes the field.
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

    const double fieldHeight = Globals::textFieldHeight;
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
    to.font = Globals::systemFont;
    to.fontSize = Globals::textFieldSize;
    to.colour = Colour{0, 0, 0, 1};
    auto text = std::make_shared<display::Text>(to);
    text->setAnchor(Anchor::TopLeft);
    // Centres one line by its font size: a field 40 high with a size of 20 puts the text at 10.
    text->setPosition(0, (fieldHeight - Globals::textFieldSize) / 2);
    text->setId("textFieldText");
    box->insert(text);
    d.contents->insert(box);
    p->field = text;
    {
        // On a rebuild the earlier keyboard still has the typed text, so it is read here before
        // that keyboard is destroyed below.
        auto old = p->keyboard.lock();
        showFieldText(*p, old ? old->getText() : p->initialValue);
    }
    lib::print("Created TextField");

    lib::print("****************** Creating Keyboard...");
    // Built again for a new visible area, the prompt keeps what was typed and the layout showing.
    std::string typed = p->initialValue;
    auto mode = onScreenKeyboard::KeyBoardMode::letters_small;
    // Text and layout must be read before destroy(). On the first build there is no earlier
    // keyboard, and the initial value and small letters stand.
    if (auto old = p->keyboard.lock()) {
        typed = old->getText();
        mode = old->currentKeyboardMode().value_or(mode);
        old->destroy();
    }
    auto self = std::static_pointer_cast<Dialog>(d.shared_from_this());
    auto kb = onScreenKeyboard::Keyboard::create(onScreenKeyboard::textPromptOptions(kTextPromptMaxLength), self);
    // Takes ownership, which the weak pointer in the prompt depends on; this also drops the owning
    // reference to the keyboard it replaces.
    osKeyboard = kb;
    p->keyboard = kb;
    lib::print("keyboard Type: " + onScreenKeyboard::modeName(mode));
    kb->drawKeyBoard(mode);
    kb->setText(typed);
    // Attached after the text is put back, so restoring it does not run through textListener as if
    // the user had typed.
    kb->setListener([p](const onScreenKeyboard::KeyboardEvent& e) { return textListener(p, e); });
    std::weak_ptr<TextPrompt> weak = p;
    kb->onCancel = [weak] {
        if (auto q = weak.lock()) GetText_cancelButtonTouch(q->dialog.lock(), q->returnDetails);
    };
    lib::print("Done Keyboard...");
}

void destroyKeyboard() {
    // Safe to call with no keyboard, as both steps then do nothing.
    if (osKeyboard) osKeyboard->destroy();
    osKeyboard.reset();
}

}  // namespace

void GetText_okButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails, const std::string& text) {
    // Checked before the keyboard is touched: osKeyboard is shared by the whole module, and a late
    // call for a closed prompt must not destroy the keyboard of a newer one.
    if (!dialog || !isOpen(*dialog)) return;
    lib::print("here...");
    lib::enterFunction("EXT GetText_okButtonTouch", kTag);
    destroyKeyboard();
    lib::print("osKeyboard", nullptr);
    // The arguments may refer to members of the prompt, which can go when the listeners are given
    // back, so the callback works from copies.
    const ReturnDetails rd = returnDetails;
    const std::string value = text;
    closeDialog(dialog, [&] {
        if (rd.functionToCall) rd.functionToCall(Value(value), rd.Arg1, rd.Arg2);
    });
}

bool GetText_editKey(const std::string& keyName) {
    auto p = g_openTextPrompt.lock();
    // Gives false when no text prompt can take the key, so the caller can tell that it was not
    // used here.
    if (!p || !p->keyboard.lock()) return false;
    auto dialog = p->dialog.lock();
    // The prompt object may outlive its closing, so the stack is asked whether its dialog is still
    // open.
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

void GetText_cancelButtonTouch(const DialogPtr& dialog, const ReturnDetails& returnDetails) {
    // As with OK, a prompt that is already closed is left alone, so the caller hears of one
    // outcome.
    if (!dialog || !isOpen(*dialog)) return;
    lib::enterFunction("EXT GetText_cancelButtonTouch", kTag);
    destroyKeyboard();
    const ReturnDetails rd = returnDetails;
    closeDialog(dialog, [&] {
        // Cancelling passes a default Value, whereas OK passes one made from a string even when
        // nothing was typed, so callers can tell the two apart.
        if (rd.functionToCall) rd.functionToCall(Value(), rd.Arg1, rd.Arg2);
    });
    lib::print("TEXT ENTRY WAS CANCELLED");
}

DialogPtr GetText(const GetTextOptions& options) {
    lib::enterFunction("GetText", kTag);
    calcSizes();
    auto p = std::make_shared<TextPrompt>();
    p->returnDetails = options.returnDetails;
    p->initialValue = options.initialValue;
    p->asTyped = options.asTyped;
    SlotClaim claim;
    claim.kind = PromptKind::Text;
    // Digits and letters arrive through separate slots but are typed into the same text.
    claim.number = {"GetText.type", [p](const std::string& c) { textTyped(p, c); }};
    claim.alpha = {"GetText.type", [p](const std::string& c) { textTyped(p, c); }};
    // Enter sends a completed event through textListener, which takes the path of a finished
    // on-screen entry: refresh, escape if required, then close.
    claim.enter = {"GetText.complete", [p] { textListener(p, onScreenKeyboard::KeyboardEvent::completed()); }};
    claim.back = {"GetText.cancel", [p] { GetText_cancelButtonTouch(p->dialog.lock(), p->returnDetails); }};
    claim.takesNetworkScans = options.takesNetworkScans;
    const std::string title = options.titleString;
    auto dialog = openDialog(
        [p, title](Dialog& d) {
            p->dialog = std::static_pointer_cast<Dialog>(d.shared_from_this());
            buildTextPrompt(p, d, title);
        },
        std::move(claim));
    // Recorded only when the dialog opened; a refused request must leave the prompt that is
    // already open reachable for GetText_editKey.
    if (dialog) g_openTextPrompt = p;
    lib::exitFunction("GetText", kTag);
    return dialog;
}

}  // namespace dlgs

namespace lib {

void showAlert(const AlertOptions& options) {
    // Texts left out by the caller come from the language table, and a missing button list becomes
    // a single OK. A list that is given but empty passes through, and Alert adds the OK itself.
    const std::string title = options.title.value_or(language::get(65));
    const std::string msg = options.msg.value_or(language::get(194));
    std::vector<std::string> buttons = options.buttons.value_or(std::vector<std::string>{"OK"});
    print("ALERTED USER: ", title, msg);
    dlgs::ReturnDetails details;
    // Without a handler a do-nothing function stands in, so closing the alert has something to
    // call.
    details.functionToCall = options.handler ? options.handler : CompletionFunction(nullOnComplete);
    dlgs::Alert(details, title, msg, std::move(buttons));
}

}  // namespace lib
