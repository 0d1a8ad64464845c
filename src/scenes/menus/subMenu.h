#pragma once
// Between the main menu and the work of one job kind: start a new job of that kind, or view its saved jobs.

#include "platform/ui/SceneManager.h"

namespace scenes {

class SubMenu : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
