#pragma once
// The main menu: one large button per kind of work, the options and the communications screens, and, when the
// site selector is on, a button that shows and changes the site the device works for.

#include <memory>

#include "platform/ui/SceneManager.h"
#include "platform/ui/widgets/Button.h"

namespace scenes {

class MainMenu : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;

    // Labels the site button for value (a site number, or the setting as it stands), sets the site setting to it,
    // closes the picker if one shows and puts the default Back handler back.
    void setSite(const nlohmann::ordered_json& value);

    struct State;

private:
    // Opens the site picker with setSite as its callback; Back closes it and leaves the site as it was.
    void openSitePicker();

    std::shared_ptr<State> m_state;
};

// The name of the site with this number, through the site index; nothing when there is no list or no such site.
// The index's keys are numbers: a value given as text finds nothing.
std::optional<std::string> siteName(const nlohmann::ordered_json& value);

}  // namespace scenes
