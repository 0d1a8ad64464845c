#pragma once
// The confirmation: a yes/no question over a dimming layer that takes every touch, so nothing underneath can be
// touched while it shows. "Yes" calls back with true, "No" with false, once per release. It never closes itself:
// the callback hides it.
//
// Parameters: message, the question without its question mark; setCallback, called with true or false.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/SceneManager.h"

namespace scenes {

// What the confirmation is shown with, travelling as SceneOptions::params (toParams) and read back once (of).
struct ConfirmParams {
    std::string message;  // as shown: a text as it is, nothing for none, any other value as text

    nlohmann::ordered_json toParams() const;
    static ConfirmParams of(const nlohmann::ordered_json& params);
};

class AreYouSureOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
