#include "modules/dialogs/dialogs.h"

#include <algorithm>
#include <vector>

#include "modules/core/constants.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogCommon.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/Transition.h"
#include "platform/ui/display/Stage.h"

namespace dlgs {

namespace {

constexpr int kToastShownMs = 1500;
constexpr int kToastFadeMs = 500;
constexpr double kToastPadding = 8;
constexpr double kToastFontSize = 14;

constexpr int kPlaceEveryMs = 50;
constexpr double kToastMargin = 8;

void removeToast() {
    auto& t = detail::toastState();
    if (auto* loop = platform::services().loop; loop && t.timer) loop->cancel(t.timer);
    if (auto* loop = platform::services().loop; loop && t.placing) loop->cancel(t.placing);
    t.timer = 0;
    t.placing = 0;
    if (auto shown = t.shown.lock()) shown->removeSelf();
    t.shown.reset();
}

bool meet(const display::Bounds& a, const display::Bounds& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// What a note must not cover: with labels false the buttons, keys and rows that take a touch; with labels true the
// texts, for a screen that is all buttons.
void obstacles(const display::DisplayObject& o, bool labels, std::vector<display::Bounds>& out) {
    if (!o.isVisible() || o.alpha() <= 0) return;
    const std::string type = o.typeName();
    if (labels) {
        if (type == "text" && !o.shownText().empty()) out.push_back(o.contentBounds());
    } else if (type == "button" || type == "dialogButton" || type == "key" || type == "tableRow") {
        out.push_back(o.contentBounds());
        return;
    }
    if (const auto* g = dynamic_cast<const display::Group*>(&o))
        for (const auto& child : g->children())
            if (child) obstacles(*child, labels, out);
}

}  // namespace

void detail::placeToast() {
    auto shown = toastState().shown.lock();
    auto* stage = platform::services().stage;
    if (!shown || !stage) return;
    const auto& area = theme::record.visibleArea;
    const display::Bounds box = shown->contentBounds();
    const double low = area.y0 + kToastMargin, high = area.y0 + area.height - box.height - kToastMargin;
    // What is in front: the top dialog and what lies above it in its layer (a keyboard of its own) while a dialog
    // is open, else the screen and its overlay. Near the bottom is the note's place; over a dialog it goes to the
    // top first, away from the buttons and keys that dialogs keep low.
    std::vector<const display::DisplayObject*> front;
    for (const auto& o : stage->dialogLayer().children()) {
        if (!o || !o->isVisible()) continue;
        if (o->typeName() == "dialog") front.clear();
        if (o->typeName() == "dialog" || !front.empty()) front.push_back(o.get());
    }
    const bool overDialog = !front.empty();
    if (!overDialog) front = {&stage->sceneLayer(), &stage->overlayLayer()};
    const double usual = area.y0 + area.height * 0.78 - box.height / 2;
    std::vector<double> tries{overDialog ? low : usual};
    for (double y = usual; y <= high; y += 2) tries.push_back(y);
    for (double y = usual; y >= low; y -= 2) tries.push_back(y);
    const auto moveTo = [&](double y) {
        if (y != box.y) shown->setPosition(shown->x(), y);
    };
    std::vector<display::Bounds> avoid;
    for (const auto* o : front) obstacles(*o, false, avoid);
    for (const double y : tries) {
        const display::Bounds at{box.x, y, box.width, box.height};
        if (std::none_of(avoid.begin(), avoid.end(), [&](const display::Bounds& b) { return meet(at, b); }))
            return moveTo(y);
    }
    // Buttons everywhere (the main menu): the note goes where it hides the least of their labels.
    avoid.clear();
    for (const auto* o : front) obstacles(*o, true, avoid);
    double best = tries.front(), least = -1;
    for (const double y : tries) {
        double hidden = 0;
        for (const auto& b : avoid) {
            const double w = std::min(box.x + box.width, b.x + b.width) - std::max(box.x, b.x);
            const double h = std::min(y + box.height, b.y + b.height) - std::max(y, b.y);
            if (w > 0 && h > 0) hidden += w * h;
        }
        if (least < 0 || hidden < least) best = y, least = hidden;
    }
    moveTo(best);
}

void showToast(const std::string& text) {
    lib::print("confirmation: " + text);
    removeToast();
    auto* stage = platform::services().stage;
    auto* loop = platform::services().loop;
    if (!stage || !loop) return;
    const auto& area = theme::record.visibleArea;
    const double width = std::min(area.width - 40, 280.0);

    display::TextOptions to;
    to.text = text;
    to.font = constants::systemFont;
    to.fontSize = kToastFontSize;
    to.width = width - 2 * kToastPadding;
    to.align = display::TextAlign::Centre;
    to.colour = theme::record.white;
    auto label = std::make_shared<display::Text>(to);
    const double height = label->height() + 2 * kToastPadding;

    // No touch handler anywhere in it: a touch passes through to whatever lies beneath.
    auto group = std::make_shared<display::Group>();
    group->setAnchor(Anchor::TopLeft);
    group->setId("toast");
    auto panel = std::make_shared<display::Rect>(width, height, 8);
    panel->setAnchor(Anchor::TopLeft);
    panel->setFill(Colour{0.1, 0.1, 0.1, 0.9});
    panel->setStroke(theme::record.orange, 1);
    group->insert(panel);
    label->setAnchor(Anchor::TopLeft);
    label->setPosition(kToastPadding, kToastPadding);
    label->setId("toastText");
    group->insert(label);
    group->setPosition(area.x0 + (area.width - width) / 2, area.y0 + area.height * 0.78 - height / 2);
    stage->topLayer().insert(group);

    auto& t = detail::toastState();
    t.shown = group;
    detail::placeToast();
    t.placing = loop->every(kPlaceEveryMs, [] { detail::placeToast(); });
    std::weak_ptr<display::Group> weak = group;
    t.timer = loop->after(kToastShownMs, [weak] {
        detail::toastState().timer = 0;
        auto shown = weak.lock();
        if (!shown) return;
        auto done = [weak] {
            auto g = weak.lock();
            if (!g) return;
            auto& state = detail::toastState();
            if (state.shown.lock() == g) {
                if (auto* l = platform::services().loop; l && state.placing) l->cancel(state.placing);
                state.placing = 0;
            }
            g->removeSelf();
        };
        if (auto* transitions = platform::services().transitions)
            transitions->fadeTo(shown, 0, kToastFadeMs, done);
        else
            done();
    });
}

}  // namespace dlgs
