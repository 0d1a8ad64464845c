#pragma once
// The camera barcode scanner as the screens use it: one call opens the "Barcode Scanner" overlay (the live
// picture, a framing guide and Cancel) and a scan of the platform's camera; the result handler hears how it ended.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::display {
class FrameImage;
}

namespace camera {

// What the camera scanner's overlay is shown with, travelling as SceneOptions::params (toParams) and read back once
// by the overlay (of).
struct OverlayParams {
    std::string title;  // a title that is not a text reads as none

    nlohmann::ordered_json toParams() const;
    static OverlayParams of(const nlohmann::ordered_json& params);
};

// Shows the camera barcode scanner over the current screen. optionsCopy is the screen's deep copy of
// settings::record.cameraOptions: `symbols` (any of "ean8", "ean13", "itf14", "upca"; others are logged and not read)
// and `strings.title`, the overlay's title. onResult is called exactly once, on the event thread, after the overlay has
// closed and the camera is released:
//   - with the decoded code as text when one was read (UPC-A as the 12 digits read; the app's UPC conversion
//     in findPLU does the rest), to be handled like a typed barcode;
//   - with nothing when the user cancelled (Cancel, or Back), when there is no camera or it cannot be opened, or
//     when it stopped mid-scan. In the last cases an alert tells the user and the log says why; the screen
//     underneath has nothing to undo.
// Called while a scan is running, it opens nothing and calls onResult with nothing.
void showCameraScanner(const nlohmann::ordered_json& optionsCopy,
                       std::function<void(std::optional<std::string>)> onResult);

// The next scan plays these frames (a folder of images, one image or a video file) instead of the camera.
void playNextScanFrom(const std::filesystem::path& frames);

bool scanning();

// The scan state made afresh and wiped, for the application's module lifetime (the camera service itself is the
// application's).
void start();
void stop();

// For the overlay: where the picture goes, and its Cancel (Back does the same). cancelScan does nothing when no
// scan is running.
void attachPreview(const std::shared_ptr<platform::display::FrameImage>& preview);
void cancelScan();

}  // namespace camera
