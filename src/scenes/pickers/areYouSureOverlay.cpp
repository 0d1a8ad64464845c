/*
 * Shows a question over a dimmed area with two buttons, and passes the answer to the callback it
 * was opened with. create reads the message through ConfirmParams, then builds the layer, the text
 * and the buttons from the theme's visible area. Both buttons share one answer function, which
 * logs the answer if there is no callback. Nothing here hides the overlay, so a button can be
 * released more than once and the callback must cope with that.
 */
#include "scenes/pickers/areYouSureOverlay.h"

#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

constexpr double kMessageSize = 18;
// Distance from the bottom of the visible area to the tops of the buttons, not to their lower
// edges.
constexpr double kButtonsAboveBottom = 45;

}  // namespace

void AreYouSureOverlay::create(display::Group& view, const SceneOptions& options) {
    const auto& area = theme::record.visibleArea;

    auto dim = std::make_shared<display::Rect>(area.width, area.height);
    dim->setAnchor(display::Anchor::TopLeft);
    dim->setPosition(area.x0, area.y0);
    dim->setFill(theme::record.greyout);
    dim->setId("areYouSureDim");
    // Every phase of every touch that reaches it ends here.
    dim->onTouch = [](const display::TouchEvent&) { return true; };
    view.insert(dim);

    display::TextOptions t;
    t.text = ConfirmParams::of(options.params).message + "?";
    t.font = constants::systemFont;
    t.fontSize = kMessageSize;
    // The 10 taken off here and the 5 added to the left position leave an equal margin of 5 on
    // both sides.
    t.width = area.width - 10;
    t.align = display::TextAlign::Centre;
    t.colour = theme::record.white;
    auto text = std::make_shared<display::Text>(t);
    text->setAnchor(display::Anchor::TopLeft);
    // Needs the finished text's height, so it comes after the text is built: in an area 400 high,
    // a text 40 high starts 180 below the top.
    text->setPosition(area.x0 + 5, area.y0 + (area.height - text->height()) / 2);
    text->setId("areYouSureMessage");
    view.insert(text);

    // Copied, so that the button handlers do not depend on options once create has returned.
    const auto callback = options.setCallback;
    const auto answer = [callback](bool yes) {
        if (callback)
            callback(yes);
        else
            lib::print(std::string("areYouSureOverlay: no one to tell of the answer ") + (yes ? "true" : "false"));
    };
    struct {
        int textId;
        double left;
        bool yes;
    } const buttons[] = {{33, area.x0 + theme::record.buttonMargin, true}, {34, theme::record.twoButtonX, false}};
    for (const auto& b : buttons) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(b.textId);
        o.width = theme::record.twoButtonWidth;
        o.left = b.left;
        o.top = area.y0 + area.height - kButtonsAboveBottom;
        o.isEnabled = true;
        const bool yes = b.yes;
        o.onRelease = [answer, yes](widgets::Button&) { answer(yes); };
        view.insert(widgets::Button::create(o));
    }
}

nlohmann::ordered_json ConfirmParams::toParams() const { return json{{"message", message}}; }

// Parameters that are no object, and a missing or null message, leave the message empty; the
// overlay then shows just the question mark.
ConfirmParams ConfirmParams::of(const nlohmann::ordered_json& params) {
    ConfirmParams out;
    if (!params.is_object()) return out;
    if (auto it = params.find("message"); it != params.end() && !it->is_null())
        out.message = it->is_string() ? it->get<std::string>() : toText(*it);
    return out;
}

}  // namespace scenes
