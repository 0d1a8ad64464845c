/*
 * Builds modal dialogs on the stage's dialog layer and tracks which are open. openDialog registers
 * a dialog, installs its key handlers if it came with a claim, then runs its redraw, which
 * computes the sizes, draws overlay, background and contents area, and lets the body fill the
 * contents. closeDialog takes the dialog down, puts the earlier handlers back and runs the
 * follow-up last. The list of open dialogs, the geometry and the key handlers are global, so the
 * order of these steps matters. Alert uses the whole path and reports the number of the button
 * pressed.
 */
#include "modules/dialogs.h"

#include <algorithm>
#include <cmath>

#include "modules/globalsettings.h"
#include "modules/language.h"
#include "platform/Services.h"
#include "platform/display/Stage.h"

namespace dlgs {

namespace display = platform::display;
using display::Anchor;
using display::Colour;
using display::TouchEvent;
using display::TouchPhase;

namespace {

constexpr const char* kTag = "DIALOGS";
constexpr double kShadowOffset = 3;

// The sizes are optional values that calcSizes fills; until it has run, both read as 0, so
// anything drawn before it has no extent.
double dialogWidth() { return Globals::dialogWidth.value_or(0); }
double dialogHeight() { return Globals::dialogHeight.value_or(0); }

// The digit, letter and Enter handlers a prompt replaced, and the prompt that holds the area. The owner is held
// weakly, so an area whose prompt is gone (an app started afresh) counts as free.
struct SaveArea {
    std::weak_ptr<Dialog> owner;
    CharListener number;
    CharListener alpha;
    ActionListener enter;
};

// One area lives for each kind for the whole run. It is handed out by reference because takeSlots
// and giveBackSlots write through it.
SaveArea& saveArea(PromptKind kind) {
    static SaveArea numberArea, textArea;
    return kind == PromptKind::Number ? numberArea : textArea;
}

// An owner that is still alive is not enough: a closed dialog can be kept by someone's pointer, so
// it must also be in the open list to hold the area.
bool areaHeld(const SaveArea& area) {
    auto owner = area.owner.lock();
    return owner && isOpen(*owner);
}

// Only the exact words "OK" and "Cancel" are looked up in the language table; other button types
// are shown as they were given.
std::string buttonLabel(const std::string& buttonType) {
    if (buttonType == "OK") return language::get(71);
    if (buttonType == "Cancel") return language::get(72);
    return buttonType;
}

}  // namespace

// ---- Registry and geometry

void calcSizes() {
    // The size is 70% of the screen, while dialogX and dialogY are the dialog's centre, not its
    // corner. A 480 by 800 screen with its visible area at 0, 0 gives 336 by 560 centred on 240,
    // 400.
    const double W = std::floor(Globals::currentScreenWidth);
    const double H = std::floor(Globals::currentScreenHeight);
    Globals::dialogWidth = W * 0.7;
    Globals::dialogHeight = H * 0.7;
    Globals::dialogX = std::floor(Globals::visibleArea.x0 + W * 0.5);
    Globals::dialogY = std::floor(Globals::visibleArea.y0 + H * 0.5);
}

// Adding a dialog twice leaves a single entry. The count is taken from the list's size each time
// rather than incremented, so the two agree after a duplicate as well.
void addDialog(const DialogPtr& dialog) {
    if (!dialog) return;
    auto& list = Globals::currentDialogs;
    if (std::find(list.begin(), list.end(), dialog) == list.end()) list.push_back(dialog);
    Globals::nDialogsOnScreen = static_cast<int>(list.size());
}

// Matches by address, as the caller may have only a reference. A dialog that is not in the list
// changes nothing.
void removeDialog(const Dialog& dialog) {
    auto& list = Globals::currentDialogs;
    auto it = std::find_if(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
    if (it != list.end()) list.erase(it);
    Globals::nDialogsOnScreen = static_cast<int>(list.size());
}

bool isOpen(const Dialog& dialog) {
    const auto& list = Globals::currentDialogs;
    return std::any_of(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
}

// ---- Listener slots

bool takeSlots(const DialogPtr& dialog, SlotClaim claim) {
    // Refusal comes before the first write, so on false the current handlers and the saved ones
    // are as they were.
    if (!dialog) return false;
    SaveArea& area = saveArea(claim.kind);
    if (areaHeld(area)) return false;
    area.owner = dialog;
    // The current handlers must be saved before the claim's are moved in below, or there would be
    // nothing to restore on closing. The Back handler is kept on the dialog itself, not in the
    // area of its kind.
    area.number = g_NumberListener;
    area.alpha = g_AlphaListener;
    area.enter = g_EnterListener;
    dialog->cachedBack = g_BackListener;
    g_NumberListener = std::move(claim.number);
    g_AlphaListener = std::move(claim.alpha);
    g_EnterListener = std::move(claim.enter);
    g_BackListener = std::move(claim.back);
    return true;
}

void giveBackSlots(Dialog& dialog) {
    // The dialog does not record which kind it claimed, so both areas are checked. A dialog that
    // made no claim owns neither and passes through without touching the handlers.
    for (PromptKind kind : {PromptKind::Number, PromptKind::Text}) {
        SaveArea& area = saveArea(kind);
        if (area.owner.lock().get() != &dialog) continue;
        g_NumberListener = std::move(area.number);
        g_AlphaListener = std::move(area.alpha);
        g_EnterListener = std::move(area.enter);
        // Clearing the area drops the owner, which frees this kind for the next prompt.
        area = SaveArea{};
    }
    // cachedBack is set only by takeSlots. Resetting it after use means a second call cannot put
    // an old Back handler over a newer one.
    if (dialog.cachedBack) {
        g_BackListener = std::move(*dialog.cachedBack);
        dialog.cachedBack.reset();
    }
}

// ---- Building blocks

std::shared_ptr<display::Rect> createOverlay(display::Group& parent, bool force) {
    // openDialog counts the new dialog before drawing it, so the first one sees 1 and gets an
    // overlay, while one opened on top sees 2 and gets null unless force is set. This keeps the
    // dimming from adding up.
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
    // Index 0 puts the overlay behind the dialog's other children, which therefore get touches
    // first.
    parent.insertAt(0, overlay);
    return overlay;
}

// Null is normal here, since a dialog opened over another has no overlay of its own.
void removeOverlay(const std::shared_ptr<display::Rect>& overlay) {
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
    shadow->setPosition(Globals::dialogX + kShadowOffset, Globals::dialogY + kShadowOffset);
    shadow->setFill(Colour{0, 0, 0, 1});
    shadow->setAlpha(0.5);
    // The shadow goes in before the panel so that the panel covers it, leaving a 3-unit edge at
    // the right and bottom.
    group->insert(shadow);
    auto panel = std::make_shared<display::Rect>(w, h);
    panel->setAnchor(Anchor::Centre);
    panel->setPosition(Globals::dialogX, Globals::dialogY);
    panel->setFill(
        Colour{Globals::dialogBackgroundRed, Globals::dialogBackgroundGreen, Globals::dialogBackgroundBlue, 1});
    panel->setId("dialogPanel");
    group->insert(panel);
    dialog.insert(group);
    // drawDialogButton measures this group to find the bottom edge, so the background has to be
    // drawn before the buttons.
    dialog.background = group;
    return group;
}

std::shared_ptr<display::Group> drawContentsArea(Dialog& dialog) {
    // A square on the longer side holds the dialog in both directions. For 336 by 560 the side is
    // 560 and the inner group sits at 280, 280, so contents coordinates count from the dialog's
    // centre.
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
    dialog.contents = contents;
    return contents;
}

std::shared_ptr<display::Text> drawDialogTitle(const std::string& text) {
    display::TextOptions o;
    o.text = text;
    o.width = dialogWidth();
    o.align = display::TextAlign::Centre;
    auto title = std::make_shared<display::Text>(o);
    title->setAnchor(Anchor::TopLeft);
    // With the origin at the centre, minus half of each size is the panel's top-left corner: -168,
    // -280 for a dialog of 336 by 560.
    title->setPosition(-dialogWidth() * 0.5, -dialogHeight() * 0.5);
    return title;
}

std::shared_ptr<display::Container> drawDialogMessage(const std::string& text) {
    // The block takes 80% of the width and half the height around the centre, which leaves room
    // for the title above and the buttons below. The text starts at its top-left corner and wraps
    // at its width.
    const double w = dialogWidth() * 0.8, h = dialogHeight() * 0.5;
    auto block = std::make_shared<display::Container>(w, h);
    block->setAnchor(Anchor::Centre);
    block->setPosition(0, 0);
    display::TextOptions o;
    o.text = text;
    o.width = w;
    auto message = std::make_shared<display::Text>(o);
    message->setAnchor(Anchor::TopLeft);
    block->insert(message);
    return block;
}

DialogButton::DialogButton(double width, double height, const std::string& label) : Container(width, height) {
    // A top-left anchor makes x the left edge, which setWidth and centreAt both count on.
    setAnchor(Anchor::TopLeft);
    m_face = std::make_shared<display::Rect>(width, height);
    m_face->setAnchor(Anchor::TopLeft);
    m_face->setFill(Colour{0.4, 0.4, 0.4, 1});
    m_face->setStroke(Colour{0, 0, 0, 1}, 2);
    insert(m_face);
    display::TextOptions o;
    o.text = label;
    // An empty toolbar font name means none was chosen, so the system font stands in.
    o.font = Globals::toolbarButtonFont.empty() ? Globals::systemFont : Globals::toolbarButtonFont;
    o.fontSize = Globals::toolbarButtonFontSize * 1.5;
    m_label = std::make_shared<display::Text>(o);
    m_label->setAnchor(Anchor::Centre);
    m_label->setPosition(width / 2, height / 2);
    insert(m_label);
}

const std::string& DialogButton::label() const { return m_label->text(); }

// The box, the face and the label's position each hold the width separately, so all three must
// change together.
void DialogButton::setWidth(double width) {
    setSize(width, height());
    m_face->setSize(width, height());
    m_label->setPosition(width / 2, height() / 2);
}

// Uses the width at the time of the call, so set the width first. A button 100 wide centred at 0
// gets x = -50.
void DialogButton::centreAt(double x) { setX(x - width() / 2); }

std::shared_ptr<DialogButton> drawDialogButton(const DialogButtonOptions& options) {
    // The contents group must exist, so call this from a dialog's body or later; before that the
    // result is null.
    if (!options.dialog || !options.dialog->contents) return nullptr;
    Dialog& dialog = *options.dialog;
    const double width = dialogWidth() - 2 * Globals::xMargins;
    const double height = Globals::nFloorPlanButtonHeight;
    auto button = std::make_shared<DialogButton>(width, height, buttonLabel(options.buttonType));
    const double backgroundHeight = dialog.background ? dialog.background->contentBounds().height : dialogHeight();
    // Keeps 15 units free below the button. A background 560 high puts the bottom edge at 265, and
    // a button 60 high then starts at y = 205. The button spans the full row; a caller with
    // several narrows and moves them.
    const double bottom = backgroundHeight * 0.5 - 15;
    button->setPosition(-width / 2, bottom - height);
    button->face()->onTouch = options.handler;
    dialog.contents->insert(button);
    return button;
}

// The button is held weakly because the handler is stored on the button's own face, and a strong
// hold would make a cycle. The release point is not checked, so lifting the finger anywhere acts,
// while a cancelled touch does not.
std::function<bool(const TouchEvent&)> buttonTouchHandler(std::weak_ptr<DialogButton> button,
                                                           std::function<void()> act,
                                                           std::function<void(const TouchEvent&)> afterEvery) {
    // Whether this button saw the current touch begin: only that touch may make it act.
    auto tracking = std::make_shared<bool>(false);
    return [button = std::move(button), act = std::move(act), afterEvery = std::move(afterEvery),
            tracking](const TouchEvent& e) {
        auto b = button.lock();
        auto* stage = platform::services().stage;
        if (b) {
            switch (e.phase) {
                case TouchPhase::Began:
                    *tracking = true;
                    b->setAlpha(0.5);
                    // Focus ties the rest of this touch to the face, so the release is seen even
                    // if the finger has slid off the button.
                    if (stage) stage->setFocus(b->face().get(), e.id);
                    break;
                case TouchPhase::Moved:
                    break;
                case TouchPhase::Ended:
                case TouchPhase::Cancelled: {
                    const bool acts = *tracking && e.phase == TouchPhase::Ended;
                    *tracking = false;
                    b->setAlpha(1);
                    if (stage) stage->setFocus(nullptr, e.id);
                    // Runs after the look and the focus are restored, because act may close the
                    // dialog the button belongs to.
                    if (acts && act) act();
                    break;
                }
            }
        }
        // Runs for each event, whatever its phase, and even when the button is gone.
        if (afterEvery) afterEvery(e);
        return true;
    };
}

// ---- Opening and closing

DialogPtr openDialog(DialogBody body, std::optional<SlotClaim> claim) {
    // Checked before anything is created, so a refused prompt leaves no half-built dialog on the
    // stage or in the list.
    if (claim && areaHeld(saveArea(claim->kind))) {
        lib::print("a prompt of this kind is already open; not opening another");
        return nullptr;
    }
    auto* stage = platform::services().stage;
    auto dialog = std::make_shared<Dialog>();
    dialog->setAnchor(Anchor::TopLeft);
    if (stage) stage->dialogLayer().insert(dialog);
    // Must come before the redraw, because createOverlay decides by the number of open dialogs.
    addDialog(dialog);
    if (claim) takeSlots(dialog, std::move(*claim));
    // Held weakly: the dialog owns its redraw, and a strong hold would keep every closed dialog alive.
    std::weak_ptr<Dialog> weak = dialog;
    dialog->redraw = [weak, body = std::move(body)] {
        auto d = weak.lock();
        if (!d) return;
        // Sizes are worked out again on each redraw, so a changed screen size is picked up.
        calcSizes();
        d->overlay = createOverlay(*d, false);
        drawDialogBackground(*d);
        drawContentsArea(*d);
        if (body) body(*d);
    };
    dialog->redraw();
    return dialog;
}

bool closeDialog(const DialogPtr& dialog, const std::function<void()>& then) {
    // A dialog that is already closed gives false and does not run the follow-up, so a second tap
    // cannot report twice.
    if (!dialog || !isOpen(*dialog)) return false;
    removeOverlay(dialog->overlay);
    dialog->overlay.reset();
    removeDialog(*dialog);
    giveBackSlots(*dialog);
    // Out of sight and out of reach of touches now; off the tree once the event that closed it is handled.
    dialog->setVisible(false);
    dialog->removeSelf();
    // Last on purpose: the list and the handlers are already restored, so the follow-up can open
    // another prompt of the same kind.
    if (then) then();
    return true;
}

// ---- Alert

void Alert(const ReturnDetails& returnDetails, const std::string& title, const std::string& message,
           std::vector<std::string> buttons) {
    lib::enterFunction("Alert", kTag);
    if (buttons.empty()) buttons.push_back("OK");
    calcSizes();
    // Captures copies, because the body is kept in the dialog's redraw and outlives this call.
    auto body = [returnDetails, title, message, buttons](Dialog& d) {
        d.contents->insert(drawDialogTitle(title));
        d.contents->insert(drawDialogMessage(message));
        const double n = static_cast<double>(buttons.size());
        const double rowWidth = dialogWidth() - 2 * Globals::xMargins;
        // The touch handlers live inside the dialog, so they refer back to it weakly.
        std::weak_ptr<Dialog> weak = std::static_pointer_cast<Dialog>(d.shared_from_this());
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            const int index = static_cast<int>(k) + 1;
            DialogButtonOptions o;
            o.dialog = &d;
            o.buttonType = buttons[k];
            auto button = drawDialogButton(o);
            button->setWidth(rowWidth / n);
            // Splits the row into equal parts. With a row of 300 and three buttons, each is 100
            // wide and the centres fall at -100, 0 and 100.
            button->centreAt(-rowWidth / 2 + (index - 0.5) * rowWidth / n);
            auto act = [weak, returnDetails, index] {
                lib::enterFunction("Alert_ButtonTouch", kTag);
                auto dialog = weak.lock();
                closeDialog(dialog, [&] {
                    // The index counts from 1, so the second button gives action "clicked" and
                    // index 2.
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

}  // namespace dlgs
