/*
 * Gives lists and their rows one shared look, with the bounds, font and colours read from
 * theme::record at each call. screenList installs renderRow as the render callback, and row stores
 * the caller's params in the row options. When a row is drawn, renderRow takes label, role and
 * current back out of those params, and they decide its text, alignment and tick.
 */
#include "scenes/common/listLook.h"

#include <algorithm>

#include "modules/core/theme.h"
#include "platform/ui/display/Text.h"

namespace scenes::listLook {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {
constexpr double kRowFontSize = 16;
}

widgets::TableViewOptions screenList(const std::string& id) {
    const auto& area = theme::record.visibleArea;
    widgets::TableViewOptions o;
    o.left = area.x0;
    o.top = area.y0;
    o.width = area.width;
    o.height = area.height;
    o.id = id;
    o.backgroundColour = theme::record.black;
    o.separatorColour = theme::record.orange;
    o.onRowRender = renderRow;
    return o;
}

widgets::RowOptions row(bool accentRow, json params, double height, bool pressable) {
    widgets::RowOptions o;
    o.rowHeight = height;
    o.rowColourDefault = accentRow ? theme::record.orange : theme::record.black;
    o.rowColourOver = pressable ? (accentRow ? theme::record.black : theme::record.orange) : o.rowColourDefault;
    o.lineColour = theme::record.orange;
    o.params = std::move(params);
    return o;
}

void renderRow(widgets::TableRowRenderEvent& e) {
    const json& params = e.row.params();
    // A missing role puts the label at the left margin. The params have to be a JSON object,
    // because value() throws on any other kind.
    const std::string role = params.value("role", "");
    const bool centred = role == "title" || role == "extra";
    const double width = theme::record.visibleArea.width;
    // A row marked current (the site the device is set to) shows a tick at its right end.
    const bool current = params.value("current", false);
    double markWidth = 0;
    std::shared_ptr<display::Text> mark;
    if (current) {
        display::TextOptions m;
        m.text = "\u2713";
        m.font = theme::record.toolbarButtonFont;
        m.fontSize = kRowFontSize;
        m.colour = theme::record.orange;
        mark = std::make_shared<display::Text>(m);
        mark->setAnchor(display::Anchor::TopLeft);
        // Room kept clear of the label: in a row 320 wide with margins of 10, a tick 12 wide
        // starts at 298 and a left-aligned label may run to 288.
        markWidth = mark->width() + theme::record.xMargins;
        mark->setPosition(width - theme::record.xMargins - mark->width(), (e.row.height() - mark->height()) / 2);
        mark->setId("currentMark");
    }
    display::TextOptions t;
    t.text = params.value("label", "");
    t.font = theme::record.toolbarButtonFont;
    t.fontSize = kRowFontSize;
    t.colour = theme::record.white;
    t.maxWidth = width - 2 * theme::record.xMargins - markWidth;
    t.minFontSize = 11;
    auto text = std::make_shared<display::Text>(t);
    text->setAnchor(display::Anchor::TopLeft);
    const double x = centred ? (width - text->width()) / 2 : theme::record.xMargins;
    // The lower bound holds a label at the margin if it comes out too wide to centre: 340 in a
    // width of 320 would start at -10.
    text->setPosition(std::max(theme::record.xMargins, x), (e.row.height() - text->height()) / 2);
    e.row.view().insert(text);
    if (mark) e.row.view().insert(mark);
}

}  // namespace scenes::listLook
