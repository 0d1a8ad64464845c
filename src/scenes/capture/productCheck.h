#pragma once
// The product check screen: scan a product at the shelf to see its name and selling price, ask for a new
// shelf-edge label for it ("Request SEL", not offered in price-check-only mode) and look up how much of it the
// other sites hold ("Find Stock", shown in the findStockOverlay). The products that ask for a label make up a
// product check, saved and queued for upload when the screen is finished with Done or Back.
//
// Parameters: jobType, Enums::JobTypes::ProductCheck.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "modules/data/brLib.h"
#include "platform/ui/SceneManager.h"

namespace scenes {

// The price a resolved code shows, with exactly two decimals: the embedded price of an embedded-price code,
// otherwise the product's price1l1 (a number, or a text that is one). Nothing when the product has no usable price.
std::optional<std::string> shownPrice(const brLib::FindResult& result);

// What "Find Stock" posts for a product: {"plu": N}. A plu held as a number is sent as that number (a whole one
// without a fraction); one held as text is sent as a bare number when the text is exactly a JSON number, and as
// the text otherwise, so the body is valid JSON whatever the catalogue holds. Nothing for a plu of another kind.
std::optional<std::string> findStockBody(const nlohmann::ordered_json& plu);

class ProductCheck : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void relayout(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;

    struct State;

private:
    // The screen's controls for the visible area, from m_state.
    void build(platform::display::Group& view);
    // Shared with the stock look-ups, whose answers may come after the screen has gone.
    std::shared_ptr<State> m_state;
};

}  // namespace scenes
