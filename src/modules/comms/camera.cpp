/*
 * Runs one barcode scan at a time over the current screen and hands its outcome to the caller's
 * handler. showCameraScanner() checks the options, starts the camera service and only then fills
 * the shared Scan, takes over the four key listener slots and opens the overlay. A code read, a
 * camera failure and a cancel all lead to finish(), which undoes those steps and calls the handler
 * last. Frames take a separate path, from the service straight to the image the overlay attached.
 */
#include "modules/comms/camera.h"

#include <utility>

#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/dialogs/dialogs.h"
#include "platform/camera/CameraService.h"
#include "platform/camera/Symbology.h"
#include "platform/os/Services.h"
#include "platform/ui/SceneManager.h"
#include "platform/ui/display/FrameImage.h"

namespace camera {

namespace {

using json = nlohmann::ordered_json;
namespace cam = platform::camera;

// finish() compares the open overlay's name with this one, so it must stay the name that
// showCameraScanner() passes to showOverlay().
constexpr const char* kOverlay = screens::cameraScannerOverlay;

// The scan in progress: its handler, the listener slots it took over, the picture it draws into.
struct Scan {
    // Decides whether a scan can be ended or a new one opened: finish() and cancelScan() do
    // nothing while it is false, and showCameraScanner() refuses while it is true.
    bool running = false;
    std::function<void(std::optional<std::string>)> onResult;
    // These hold the listeners that were in the global slots before the scan, until finish() hands
    // them back.
    CharListener number, alpha;
    ActionListener enter, back;
    // Weak, so the scan does not keep the picture alive once its owner has let it go.
    std::weak_ptr<platform::display::FrameImage> preview;
};

// The camera module's state for the life of the application; start() and stop() replace it whole.
Scan g_scan;

Scan& scan() { return g_scan; }

void alert(const std::string& message) {
    lib::AlertOptions o;
    o.msg = message;
    lib::showAlert(o);
}

// Ends the scan: the camera released, the slots given back, the overlay closed; then the handler is called.
void finish(std::optional<std::string> result) {
    Scan& s = scan();
    if (!s.running) return;
    // Cleared before anything else, so that a further call to finish(), for instance one set off
    // by the steps below, returns at the check above and the handler is not called twice.
    s.running = false;
    if (auto* service = platform::services().camera) service->stop();
    g_NumberListener = lib::handBack(std::move(s.number));
    g_AlphaListener = lib::handBack(std::move(s.alpha));
    g_EnterListener = lib::handBackEnter(std::move(s.enter));
    g_BackListener = lib::handBackBack(std::move(s.back));
    s.preview.reset();
    auto* manager = platform::services().scenes;
    // Another overlay may have taken the scanner's place by now; that one stays open.
    if (manager && manager->overlayName() == kOverlay) manager->hideOverlay();
    // The handler is moved to a local and called last, when the scan state is free again, so it
    // may itself open the next scan without its new onResult being overwritten here.
    auto handler = std::move(s.onResult);
    s.onResult = nullptr;
    if (handler) handler(std::move(result));
}

// Combines the bits of the names that are known; the rest are logged and skipped. With symbols
// ["ean13", 7] the number gives no bit, so the mask holds that of ean13 alone. A missing list, one
// that is not an array and one without a known name all give 0, which showCameraScanner() treats
// as a reason not to scan.
unsigned symbologiesOf(const json& options) {
    unsigned mask = 0;
    const json* symbols = options.is_object() && options.contains("symbols") ? &options["symbols"] : nullptr;
    if (!symbols || !symbols->is_array()) return 0;
    for (const auto& name : *symbols) {
        std::string unknown;
        const auto bit =
            name.is_string() ? cam::symbologiesFromNames({name.get<std::string>()}, &unknown) : std::nullopt;
        if (bit)
            mask |= *bit;
        else
            lib::print("camera: the symbology " + name.dump() + " is not read");
    }
    return mask;
}

// Each level is checked for its type before it is read, so options without a usable title fall
// back to the default text instead of throwing.
std::string titleOf(const json& options) {
    if (options.is_object() && options.contains("strings") && options["strings"].is_object()) {
        const json& strings = options["strings"];
        if (strings.contains("title") && strings["title"].is_string()) return strings["title"].get<std::string>();
    }
    return "Barcode Scanner";
}

}  // namespace

void showCameraScanner(const json& optionsCopy, std::function<void(std::optional<std::string>)> onResult) {
    lib::enterFunction("showCameraScanner", "CAMERA");
    auto done = [&] { lib::exitFunction("showCameraScanner", "CAMERA"); };
    // The running scan keeps its own handler and slots; just the new caller is told that nothing
    // was read.
    if (scan().running) {
        lib::print("camera: a scan is running already");
        done();
        if (onResult) onResult(std::nullopt);
        return;
    }
    auto* service = platform::services().camera;
    auto* manager = platform::services().scenes;
    const unsigned symbologies = symbologiesOf(optionsCopy);
    std::string why;
    if (!service || !manager)
        why = "there is no camera service";
    else if (symbologies == 0)
        why = "no barcode symbology was asked for";

    // The handlers capture nothing and look up the scan when they are called, since they outlive
    // this function's locals.
    cam::CameraService::Handlers h;
    h.onFrame = [](std::shared_ptr<const cam::GreyFrame> frame) {
        // Before the overlay has attached its image, or after that image is gone, lock() gives
        // null and the frame is dropped.
        if (auto preview = scan().preview.lock()) preview->setFrame(std::move(frame));
    };
    h.onCode = [](const cam::FoundCode& code) {
        lib::print("camera: read " + code.text + " (" + cam::symbologyName(code.symbology) + ") from frame " +
                   std::to_string(code.frame));
        finish(code.text);
    };
    h.onStopped = [](const std::string& reason) {
        const std::string source =
            platform::services().camera ? platform::services().camera->sourceDescription() : std::string("the camera");
        lib::print("camera: " + source + " stopped during the scan: " + reason);
        alert("The camera stopped: " + reason);
        finish(std::nullopt);
    };
    h.onOpenFailed = [](const std::string& reason) {
        const std::string source =
            platform::services().camera ? platform::services().camera->sourceDescription() : std::string("the camera");
        lib::print("camera: cannot open " + source + ": " + reason);
        alert("The camera cannot be used: " + reason);
        finish(std::nullopt);
    };
    h.onLog = [](const std::string& line) { lib::print(line); };
    // The check of why comes first because service may be null when it is set; start() is then not
    // reached, and the block below reports the reason.
    if (why.empty() && !service->start(symbologies, std::move(h), &why)) {
        lib::print("camera: cannot open " + service->sourceDescription() + ": " + why);
        alert("The camera cannot be used: " + why);
        done();
        if (onResult) onResult(std::nullopt);
        return;
    }
    if (!why.empty()) {
        lib::print("camera: cannot scan: " + why);
        alert("The camera cannot be used: " + why);
        done();
        if (onResult) onResult(std::nullopt);
        return;
    }
    lib::print("camera: scanning from " + service->sourceDescription());

    // From here on the camera has started. The early exits above leave before any shared state is
    // touched, so they have nothing to give back.
    Scan& s = scan();
    s.running = true;
    s.onResult = std::move(onResult);
    // While the scanner is up, Back cancels it and the other keys (a hardware scanner included) reach nothing
    // beneath it; the slots go back as they were when it closes.
    s.number = std::exchange(g_NumberListener, lib::ignoreKeyListener());
    s.alpha = std::exchange(g_AlphaListener, lib::ignoreKeyListener());
    s.enter = std::exchange(g_EnterListener, lib::ignoreActionListener());
    s.back = std::exchange(g_BackListener, ActionListener{"camera.cancelScan", [] { cancelScan(); }});

    platform::SceneOptions o;
    o.params = OverlayParams{titleOf(optionsCopy)}.toParams();
    manager->showOverlay(kOverlay, std::move(o));
    done();
}

void playNextScanFrom(const std::filesystem::path& frames) {
    // Without a camera service the request is dropped and nothing is logged.
    if (auto* service = platform::services().camera) {
        service->playNextScanFrom(frames);
        lib::print("camera: the next scan plays " + frames.string());
    }
}

bool scanning() { return scan().running; }

void start() { stop(); }
// The old scan is moved into a local, so g_scan is already fresh when the old handler and
// listeners are destroyed at the end of the function.
void stop() {
    // A scan the application leaves unfinished must not stand in the way of the next application's first scan.
    Scan gone = std::exchange(g_scan, Scan{});
}

void attachPreview(const std::shared_ptr<platform::display::FrameImage>& preview) { scan().preview = preview; }

void cancelScan() {
    if (!scan().running) return;
    lib::print("camera: scan cancelled");
    finish(std::nullopt);
}

nlohmann::ordered_json OverlayParams::toParams() const { return json{{"title", title}}; }

// Reads back what toParams() wrote: {"title": "Scan"} gives the title "Scan", while null or an
// array gives an empty one.
OverlayParams OverlayParams::of(const nlohmann::ordered_json& params) {
    OverlayParams out;
    if (!params.is_object()) return out;
    if (auto it = params.find("title"); it != params.end() && it->is_string()) out.title = it->get<std::string>();
    return out;
}

}  // namespace camera
