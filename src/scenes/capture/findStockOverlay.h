#pragma once
// The stock at the other sites for one product: a screen-filling list with the product's name in a pinned title
// row, one row per site ("siteName stock") and an empty last row. It reacts to no touch; the product check screen
// that opened it closes it.
//
// Parameters: name, the product's name; stockList, the stockList of the look-up's answer for that product (absent
// or not a list: no site rows).

#include "platform/ui/SceneManager.h"

namespace scenes {

class FindStockOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
