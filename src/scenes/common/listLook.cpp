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
    const std::string role = params.value("role", "");
    const bool centred = role == "title" || role == "extra";
    const double width = theme::record.visibleArea.width;
    display::TextOptions t;
    t.text = params.value("label", "");
    t.font = theme::record.toolbarButtonFont;
    t.fontSize = kRowFontSize;
    t.colour = theme::record.white;
    t.maxWidth = width - 2 * theme::record.xMargins;
    t.minFontSize = 11;
    auto text = std::make_shared<display::Text>(t);
    text->setAnchor(display::Anchor::TopLeft);
    const double x = centred ? (width - text->width()) / 2 : theme::record.xMargins;
    text->setPosition(std::max(theme::record.xMargins, x), (e.row.height() - text->height()) / 2);
    e.row.view().insert(text);
}

}  // namespace scenes::listLook
