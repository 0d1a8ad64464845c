#pragma once
// The look every screen-filling list shares (the pickers, the saved job list and view, the stock overlay): the list
// over the whole visible area in the background colour with accent separators, rows 36 high in the accent or the
// background colour, and one line of text a row, centred in the title and extra rows, cut with an ellipsis where it
// would run past the row.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/widgets/TableView.h"

namespace scenes::listLook {

inline constexpr double kRowHeight = 36;

// The list over the visible area; the caller adds its render, touch and pull-down callbacks.
platform::widgets::TableViewOptions screenList(const std::string& id);

// A row: accent rows (title, extra, end) in the accent colour, item rows in the background colour; a pressed row
// swaps them unless the list takes no touch.
platform::widgets::RowOptions row(bool accentRow, nlohmann::ordered_json params, double height = kRowHeight,
                                  bool pressable = true);

// Draws the row's params "label"; "title" and "extra" rows centred, the others from the left margin.
void renderRow(platform::widgets::TableRowRenderEvent& e);

}  // namespace scenes::listLook
