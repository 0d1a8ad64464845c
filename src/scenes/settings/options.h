#pragma once
// The options screen: the version line and a scrolling list of sixteen rows, one per setting the user may change
// (flags flip on a touch, numbers and texts open a prompt), plus registering the device with the back office,
// setting or clearing the password that guards this screen, and e-mailing the diagnostics log. Changes take
// effect in memory at once; the settings and the upload queue are written when the screen is left.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/SceneManager.h"
#include "platform/ui/widgets/Button.h"

namespace scenes {

namespace optionRows {

enum class Type { Button, String, Integer, Bool };

// One row of the options list: its type, its label text (a text number), the setting it edits (empty for none)
// and, for a prompted row, the prompt's title (a text number, 0 for none).
struct Row {
    Type type;
    int labelText;
    const char* setting;
    int promptTitle;
};

// The rows top to bottom.
const std::vector<Row>& rows();

// A row's label as the settings stand now.
std::string label(const Row& row);

}  // namespace optionRows

class Options : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void show(platform::ScenePhase phase, platform::display::Group& view,
              const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;

private:
    void release(std::size_t index);
    void askNumber(std::size_t index);
    void askText(std::size_t index);
    void addDevice();
    void setPassword();
    void emailLogs();
    void checkPassword();

    std::vector<std::shared_ptr<platform::widgets::Button>> m_rows;
};

}  // namespace scenes
