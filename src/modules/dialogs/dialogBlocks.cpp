/*
 * Supplies the parts a dialog is drawn from: overlay, background, contents area, title, message
 * and buttons. The background and the contents area are recorded on the dialog, and
 * drawDialogButton relies on both, so they are drawn first. Title, message and buttons are placed
 * in contents coordinates, whose origin is the dialog's centre. Sizes and positions come from the
 * shared dialog and theme records as they stand at the time of drawing.
 */
#include "modules/dialogs/dialogs.h"

#include <algorithm>
#include <cmath>

#include "modules/core/language.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogCommon.h"
#include "modules/dialogs/dialogStackState.h"
#include "platform/ui/widgets/ButtonTouch.h"

namespace dlgs {

namespace {

constexpr double kShadowOffset = 3;

// The comparison is exact, so "ok" would be shown as it is rather than translated.
std::string buttonLabel(const std::string& buttonType) {
    if (buttonType == "OK") return language::get(71);
    if (buttonType == "Cancel") return language::get(72);
    return buttonType;
}

}  // namespace

// ---- Building blocks

std::shared_ptr<display::Rect> createOverlay(display::Group& parent, bool force) {
    // The count includes the dialog being drawn if it was registered beforehand: a lone dialog
    // gives 1 and is dimmed, a second gives 2 and is not, unless force is set.
    if (dialogStack::record.nDialogsOnScreen > 1 && !force) {
        lib::print("** Not creating overlay");
        return nullptr;
    }
    lib::print(" >> CREATING Overlay...");
    const auto& area = theme::record.visibleArea;
    auto overlay = std::make_shared<display::Rect>(area.width, area.height);
    overlay->setAnchor(Anchor::TopLeft);
    overlay->setPosition(area.x0, area.y0);
    overlay->setFill(Colour{0, 0, 0, 1});
    overlay->setAlpha(0.6);
    overlay->setId("dialogOverlay");
    // Every phase of every touch that reaches it ends here, so nothing beneath the dialog can be touched.
    overlay->onTouch = [](const TouchEvent&) { return true; };
    // Placed at the back of the parent, so that it lies under the dialog's own parts.
    parent.insertAt(0, overlay);
    return overlay;
}

// Hidden first, then taken off the tree. Null is accepted because createOverlay may have made
// none.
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
    shadow->setPosition(dialogStack::record.dialogX + kShadowOffset, dialogStack::record.dialogY + kShadowOffset);
    shadow->setFill(Colour{0, 0, 0, 1});
    shadow->setAlpha(0.5);
    // Drawn before the panel, which covers all but the strip that the offset leaves showing.
    group->insert(shadow);
    auto panel = std::make_shared<display::Rect>(w, h);
    panel->setAnchor(Anchor::Centre);
    panel->setPosition(dialogStack::record.dialogX, dialogStack::record.dialogY);
    panel->setFill(Colour{theme::record.dialogBackgroundRed, theme::record.dialogBackgroundGreen,
                          theme::record.dialogBackgroundBlue, 1});
    panel->setId("dialogPanel");
    group->insert(panel);
    dialog.insert(group);
    dialog.background = group;
    return group;
}

std::shared_ptr<display::Group> drawContentsArea(Dialog& dialog) {
    // The longer side serves for both directions, so the square covers the dialog whether it is
    // wide or tall. A dialog of 336 by 560 gets a side of 560, with the inner origin at 280, 280.
    const double side = std::max(dialogWidth(), dialogHeight());
    auto area = std::make_shared<display::Container>(side, side);
    area->setAnchor(Anchor::Centre);
    area->setPosition(dialogStack::record.dialogX, dialogStack::record.dialogY);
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
    // Half the size to the left and up from the centre is the panel's top-left corner; the text is
    // then centred across the full width.
    title->setPosition(-dialogWidth() * 0.5, -dialogHeight() * 0.5);
    return title;
}

std::shared_ptr<display::Container> drawDialogMessage(const std::string& text) {
    // A dialog of 400 by 600 gives a block of 320 by 300 around the centre, clear of the title and
    // the button row.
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
    // Null when there is no dialog or its contents area has not been drawn; callers that use the
    // result directly must have drawn it first.
    if (!options.dialog || !options.dialog->contents) return nullptr;
    Dialog& dialog = *options.dialog;
    const double width = dialogWidth() - 2 * theme::record.xMargins;
    const double height = theme::record.nFloorPlanButtonHeight;
    auto button = std::make_shared<DialogButton>(width, height, buttonLabel(options.buttonType));
    // Measures the drawn background where there is one and falls back to the computed height. At
    // 600 the bottom edge is 300 - 15 = 285, so a button 50 high starts at y = 235.
    const double backgroundHeight = dialog.background ? dialog.background->contentBounds().height : dialogHeight();
    const double bottom = backgroundHeight * 0.5 - 15;
    button->setPosition(-width / 2, bottom - height);
    button->face()->onTouch = options.handler;
    dialog.contents->insert(button);
    return button;
}

// Leaves following the touch to a ButtonTouch and supplies the button's look, the action and the
// rule that the finger may lift anywhere.
std::function<bool(const TouchEvent&)> buttonTouchHandler(std::weak_ptr<DialogButton> button, std::function<void()> act,
                                                          std::function<void(const TouchEvent&)> afterEvery) {
    // Shared, so that copies of the returned handler use the same touch state. The look callback
    // copies the weak pointer here, before it is moved into the handler below.
    auto touch = std::make_shared<platform::widgets::ButtonTouch>(
        platform::widgets::ReleaseRule::LiftedAnywhere,
        [button](bool pressed) {
            if (auto b = button.lock()) b->setAlpha(pressed ? 0.5 : 1);
        },
        nullptr, std::move(act));
    return [button = std::move(button), touch, afterEvery = std::move(afterEvery)](const TouchEvent& e) {
        // The locked pointer keeps the button alive while the event is handled, even if the action
        // closes its dialog.
        if (auto b = button.lock()) touch->handle(*b->face(), e);
        // Called whether or not the button still exists. The handler then reports the touch as
        // handled in either case.
        if (afterEvery) afterEvery(e);
        return true;
    };
}

}  // namespace dlgs
