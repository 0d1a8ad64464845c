#pragma once
// The camera barcode scanner's overlay: its title, the live picture letter-boxed in the content area with a
// framing guide over it, and Cancel. It is opened by camera::showCameraScanner, which runs the scan and closes it;
// taken away by anything else, it cancels the scan.
//
// Parameters: title, the text of the title row.

#include "platform/ui/SceneManager.h"

namespace scenes {

class CameraScannerOverlay : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;
};

}  // namespace scenes
