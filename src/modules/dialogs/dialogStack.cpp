#include "modules/dialogs/dialogs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "modules/core/theme.h"
#include "modules/dialogs/dialogCommon.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Stage.h"

namespace dlgs {

namespace {

// The digit, letter and Enter handlers a prompt replaced, and the prompt that holds the area. The owner is held
// weakly, so an area whose prompt is gone (an app started afresh) counts as free.
struct SaveArea {
    std::weak_ptr<Dialog> owner;
    CharListener number;
    CharListener alpha;
    ActionListener enter;
    bool takesNetworkScans = false;  // the owner's
};

// Everything of the dialogs beyond their stack (dialogStack::record) that changes while the application runs;
// start() and stop() replace it as a whole.
struct State {
    SaveArea numberArea, textArea;
    std::weak_ptr<TextPrompt> openTextPrompt;      // the text prompt that is open
    std::weak_ptr<NumberPrompt> openNumberPrompt;  // the number prompt that is open
    detail::ToastState toast;
    std::shared_ptr<onScreenKeyboard::Keyboard> osKeyboard;
};
State g_state;

SaveArea& saveArea(PromptKind kind) { return kind == PromptKind::Number ? g_state.numberArea : g_state.textArea; }

bool areaHeld(const SaveArea& area) {
    auto owner = area.owner.lock();
    return owner && isOpen(*owner);
}

}  // namespace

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
    const double W = std::floor(theme::record.currentScreenWidth);
    const double H = std::floor(theme::record.currentScreenHeight);
    dialogStack::record.dialogWidth = W * 0.7;
    dialogStack::record.dialogHeight = H * 0.7;
    dialogStack::record.dialogX = std::floor(theme::record.visibleArea.x0 + W * 0.5);
    dialogStack::record.dialogY = std::floor(theme::record.visibleArea.y0 + H * 0.5);
}

void addDialog(const DialogPtr& dialog) {
    if (!dialog) return;
    auto& list = dialogStack::record.currentDialogs;
    if (std::find(list.begin(), list.end(), dialog) == list.end()) list.push_back(dialog);
    dialogStack::record.nDialogsOnScreen = static_cast<int>(list.size());
}

void removeDialog(const Dialog& dialog) {
    auto& list = dialogStack::record.currentDialogs;
    auto it = std::find_if(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
    if (it != list.end()) list.erase(it);
    dialogStack::record.nDialogsOnScreen = static_cast<int>(list.size());
}

bool isOpen(const Dialog& dialog) {
    const auto& list = dialogStack::record.currentDialogs;
    return std::any_of(list.begin(), list.end(), [&](const DialogPtr& d) { return d.get() == &dialog; });
}

// ---- Listener slots

bool takeSlots(const DialogPtr& dialog, SlotClaim claim) {
    if (!dialog) return false;
    SaveArea& area = saveArea(claim.kind);
    if (areaHeld(area)) return false;
    area.owner = dialog;
    area.takesNetworkScans = claim.takesNetworkScans;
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
    for (PromptKind kind : {PromptKind::Number, PromptKind::Text}) {
        SaveArea& area = saveArea(kind);
        if (area.owner.lock().get() != &dialog) continue;
        g_NumberListener = lib::handBack(std::move(area.number));
        g_AlphaListener = lib::handBack(std::move(area.alpha));
        g_EnterListener = lib::handBackEnter(std::move(area.enter));
        area = SaveArea{};
    }
    if (dialog.cachedBack) {
        g_BackListener = lib::handBackBack(std::move(*dialog.cachedBack));
        dialog.cachedBack.reset();
    }
}

std::optional<PromptKind> promptInFront() {
    const auto& open = dialogStack::record.currentDialogs;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (g_state.numberArea.owner.lock() == *it) return PromptKind::Number;
        if (g_state.textArea.owner.lock() == *it) return PromptKind::Text;
    }
    return std::nullopt;
}

bool refusesNetworkScans() {
    // The prompt opened last holds the slots; an alert above it takes none.
    const auto& open = dialogStack::record.currentDialogs;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        for (const SaveArea* area : {&g_state.numberArea, &g_state.textArea})
            if (area->owner.lock() == *it) return !area->takesNetworkScans;
    return false;
}

// ---- Opening and closing

DialogPtr openDialog(DialogBody body, std::optional<SlotClaim> claim) {
    if (claim && areaHeld(saveArea(claim->kind))) {
        lib::print("a prompt of this kind is already open; not opening another");
        return nullptr;
    }
    auto* stage = platform::services().stage;
    auto dialog = std::make_shared<Dialog>();
    dialog->setAnchor(Anchor::TopLeft);
    if (stage) stage->dialogLayer().insert(dialog);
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
        const bool hadOverlay = d->overlay != nullptr;
        if (rebuilding) {
            removeOverlay(d->overlay);
            d->removeAll();
        }
        calcSizes();
        d->overlay = rebuilding ? (hadOverlay ? createOverlay(*d, true) : nullptr) : createOverlay(*d, false);
        drawDialogBackground(*d);
        drawContentsArea(*d);
        if (body) body(*d);
    };
    dialog->redraw();
    detail::placeToast();
    return dialog;
}

void relayoutDialogs() {
    const auto open = dialogStack::record.currentDialogs;
    for (const auto& d : open)
        if (d && isOpen(*d) && d->redraw) d->redraw();
}

bool closeDialog(const DialogPtr& dialog, const std::function<void()>& then) {
    if (!dialog || !isOpen(*dialog)) return false;
    removeOverlay(dialog->overlay);
    dialog->overlay.reset();
    removeDialog(*dialog);
    giveBackSlots(*dialog);
    // Out of sight and out of reach of touches now; off the tree once the event that closed it is handled.
    dialog->setVisible(false);
    dialog->removeSelf();
    if (then) then();
    return true;
}

std::weak_ptr<TextPrompt>& detail::openTextPrompt() { return g_state.openTextPrompt; }
std::weak_ptr<NumberPrompt>& detail::openNumberPrompt() { return g_state.openNumberPrompt; }
detail::ToastState& detail::toastState() { return g_state.toast; }

}  // namespace dlgs
