/*
 * Shows a name and a list of stock records as rows over the visible area, all taken from the
 * params the overlay is opened with. create turns each record into a finished label plus a role,
 * and renderRow draws from those two alone, so the records are not read again after create
 * returns. Missing values become empty text, and the title and end rows do not depend on there
 * being any stock.
 */
#include "scenes/findStockOverlay.h"

#include <algorithm>

#include "modules/globalsettings.h"
#include "modules/lib.h"
#include "platform/widgets/TableView.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

constexpr double kRowHeight = 36;
constexpr double kRowFontSize = 16;

// A field shown in a row: text as it is, a number or flag as its text, anything else (absent included) as nothing.
std::string shown(const json& record, const char* field) {
    // A list element that is not an object gives empty text for both fields; its row still
    // appears, with a label of a single space.
    if (!record.is_object()) return {};
    auto it = record.find(field);
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return toText(*it);
    return {};
}

// The rows do not answer a touch, so a pressed row keeps its colour too.
widgets::RowOptions rowOptions(bool accentRow, json params) {
    widgets::RowOptions o;
    o.rowHeight = kRowHeight;
    o.rowColourDefault = accentRow ? Globals::orange : Globals::black;
    o.rowColourOver = o.rowColourDefault;
    o.lineColour = Globals::orange;
    o.params = std::move(params);
    return o;
}

void renderRow(widgets::TableRowRenderEvent& e) {
    const json& params = e.row.params();
    display::TextOptions t;
    t.text = params.value("label", "");
    t.font = Globals::toolbarButtonFont;
    t.fontSize = kRowFontSize;
    t.colour = Globals::white;
    auto text = std::make_shared<display::Text>(t);
    text->setAnchor(display::Anchor::TopLeft);
    const bool centred = params.value("role", "") == "title";
    // A title 120 wide in an area of 320 starts at 100. One 400 wide would start at -40, so the
    // max below moves it to the margin and its beginning stays visible.
    const double x = centred ? (Globals::visibleArea.width - text->width()) / 2 : Globals::xMargins;
    text->setPosition(std::max(Globals::xMargins, x), (e.row.height() - text->height()) / 2);
    e.row.view().insert(text);
}

}  // namespace

void FindStockOverlay::create(display::Group& view, const SceneOptions& options) {
    const auto& area = Globals::visibleArea;
    widgets::TableViewOptions o;
    o.left = area.x0;
    o.top = area.y0;
    o.width = area.width;
    o.height = area.height;
    o.id = "findStockList";
    o.backgroundColour = Globals::black;
    o.separatorColour = Globals::orange;
    o.onRowRender = renderRow;
    o.onRowTouch = [](widgets::TableRowTouchEvent&) {};
    o.onPulledPastTop = [] { lib::print("reload all the things from FHW"); };
    auto table = widgets::TableView::create(o);
    view.insert(table);

    const json& params = options.params;
    // The null default lets an absent name, or params that are not an object, take the same path
    // as a name that is null: an empty title. A name held as a number goes through toText.
    const json name = params.is_object() && params.contains("name") ? params["name"] : json();
    auto title = rowOptions(true, json{{"role", "title"},
                                       {"label", name.is_string() ? name.get<std::string>()
                                                 : name.is_null()  ? std::string()
                                                                   : toText(name)}});
    title.isCategory = true;
    table->insertRow(title);
    // One row per record, in the order given: a siteName of "North" with a stock of 4 reads "North
    // 4", and without a stock the label ends in the joining space.
    if (params.is_object() && params.contains("stockList") && params["stockList"].is_array())
        for (const auto& record : params["stockList"])
            table->insertRow(
                rowOptions(false, json{{"role", "site"}, {"label", shown(record, "siteName") + " " + shown(record, "stock")}}));
    // Added whatever came before, so with no stockList array the overlay holds just the title and
    // this empty accent row.
    table->insertRow(rowOptions(true, json{{"role", "end"}, {"label", ""}}));
}

}  // namespace scenes
