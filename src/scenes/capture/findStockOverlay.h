#pragma once
// The stock at the other sites for one product: a screen-filling list with the product's name in a pinned title
// row, one row per site ("siteName stock") and an empty last row. It reacts to no touch; the product check screen
// that opened it closes it.
//
// Parameters: name, the product's name; stockList, the stockList of the look-up's answer for that product (absent
// or not a list: no site rows).

#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/SceneManager.h"

namespace scenes {

// What the stock overlay is shown with, travelling as SceneOptions::params (toParams) and read back once (of).
struct FindStockParams {
    std::string name;  // the product's name as shown: a text as it is, nothing for null, any other value as text
    nlohmann::ordered_json stockList = nlohmann::ordered_json::array();  // the answer's records, as they came

    nlohmann::ordered_json toParams() const;
    static FindStockParams of(const nlohmann::ordered_json& params);
    // A product record's name as the title shows it.
    static std::string nameOf(const nlohmann::ordered_json& value);
};

class FindStockOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
