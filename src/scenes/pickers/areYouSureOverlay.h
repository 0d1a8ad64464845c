#pragma once
// The confirmation: a yes/no question over a dimming layer that takes every touch, so nothing underneath can be
// touched while it shows. "Yes" calls back with true, "No" with false, once per release. It never closes itself:
// the callback hides it.
//
// Parameters: message, the question without its question mark; setCallback, called with true or false.

#include "platform/ui/SceneManager.h"

namespace scenes {

class AreYouSureOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
