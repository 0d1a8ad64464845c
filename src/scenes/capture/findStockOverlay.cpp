/*
 * Turns the overlay's JSON parameters into table rows once, as the scene is created.
 * FindStockParams::of reads back the two keys that toParams writes, so a key renamed in one must
 * be renamed in the other. Parameters it cannot use leave an empty name or an empty list, and the
 * title and end rows are still inserted.
 */
#include "scenes/capture/findStockOverlay.h"

#include <algorithm>

#include "modules/core/lib.h"
#include "platform/ui/widgets/TableView.h"
#include "scenes/common/listLook.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

// The rows do not answer a touch, so a pressed row keeps its colour too.
widgets::RowOptions rowOf(bool accentRow, json params) {
    return listLook::row(accentRow, std::move(params), listLook::kRowHeight, false);
}

// A field shown in a row: text as it is, a number or flag as its text, anything else (absent included) as nothing.
std::string shown(const json& record, const char* field) {
    if (!record.is_object()) return {};
    auto it = record.find(field);
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return toText(*it);
    return {};
}

}  // namespace

void FindStockOverlay::create(display::Group& view, const SceneOptions& options) {
    auto o = listLook::screenList("findStockList");
    o.onRowTouch = [](widgets::TableRowTouchEvent&) {};
    o.onPulledPastTop = [] { lib::print("reload all the things from FHW"); };
    auto table = widgets::TableView::create(o);
    view.insert(table);

    const FindStockParams params = FindStockParams::of(options.params);
    auto title = rowOf(true, json{{"role", "title"}, {"label", params.name}});
    title.isCategory = true;
    table->insertRow(title);
    // Rows keep the order of the answer. A record with siteName "North" and stock 4 reads "North
    // 4"; one that is not an object still gets a row, holding just the space.
    for (const auto& record : params.stockList)
        table->insertRow(
            rowOf(false, json{{"role", "site"}, {"label", shown(record, "siteName") + " " + shown(record, "stock")}}));
    table->insertRow(rowOf(true, json{{"role", "end"}, {"label", ""}}));
}

nlohmann::ordered_json FindStockParams::toParams() const { return json{{"name", name}, {"stockList", stockList}}; }

// A name passes through here twice, before toParams and again in of; the second pass finds a
// string and leaves it unchanged.
std::string FindStockParams::nameOf(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.is_null() ? std::string() : toText(value);
}

FindStockParams FindStockParams::of(const nlohmann::ordered_json& params) {
    FindStockParams out;
    if (!params.is_object()) return out;
    if (auto it = params.find("name"); it != params.end()) out.name = nameOf(*it);
    // Without the array test, create would loop over an object's members, or a lone value, as if
    // they were site records.
    if (auto it = params.find("stockList"); it != params.end() && it->is_array()) out.stockList = *it;
    return out;
}

}  // namespace scenes
