#include "modules/dialogs/dialogs.h"

#include <algorithm>

#include "modules/dialogs/dialogCommon.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/Transition.h"
#include "platform/ui/display/Stage.h"
#include "modules/core/constants.h"
#include "modules/core/theme.h"

namespace dlgs {

namespace {

constexpr int kToastShownMs = 1500;
constexpr int kToastFadeMs = 500;
constexpr double kToastPadding = 8;
constexpr double kToastFontSize = 14;

void removeToast() {
    auto& t = detail::toastState();
    if (auto* loop = platform::services().loop; loop && t.timer) loop->cancel(t.timer);
    t.timer = 0;
    if (auto shown = t.shown.lock()) shown->removeSelf();
    t.shown.reset();
}

}  // namespace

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
    std::weak_ptr<display::Group> weak = group;
    t.timer = loop->after(kToastShownMs, [weak] {
        detail::toastState().timer = 0;
        auto shown = weak.lock();
        if (!shown) return;
        auto done = [weak] {
            if (auto g = weak.lock()) g->removeSelf();
        };
        if (auto* transitions = platform::services().transitions)
            transitions->fadeTo(shown, 0, kToastFadeMs, done);
        else
            done();
    });
}

}  // namespace dlgs
