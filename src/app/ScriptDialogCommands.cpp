// The commands that open the overlays and the dialogs as the screens would.

#include "app/ScriptCommands.h"

#include "modules/comms/camera.h"
#include "modules/core/enums.h"
#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Services.h"
#include "platform/ui/SceneManager.h"
#include "scenes/pickers/areYouSureOverlay.h"
#include "scenes/pickers/selectSomethingOverlay.h"

namespace app::script {

namespace fs = std::filesystem;

// `overlay picker N`, `overlay confirm "MESSAGE"` and `overlay camera`: the overlays as the screens open them, so
// that they can be tried before those screens exist. Their callback logs what it was given and hides the overlay,
// as an opening screen does; the camera scanner closes itself.
ScriptOutcome overlay(ScriptRunner&, const Words& w) {
    if (w.size() == 2 && w[1] == "camera") {
        camera::showCameraScanner(lib::deepCopy(settings::record.cameraOptions), [](std::optional<std::string> code) {
            lib::print("camera result: " + (code ? *code : std::string("none")));
        });
        return done();
    }
    auto* manager = platform::services().scenes;
    if (!manager) return failed("there is no scene manager");
    platform::SceneOptions options;
    options.setCallback = [](const nlohmann::ordered_json& value) {
        lib::print("overlay result: " + value.dump());
        if (auto* scenes = platform::services().scenes) scenes->hideOverlay();
    };
    if (w.size() == 3 && w[1] == "picker") {
        long long type = 0;
        if (!whole(w[2], type) || type < Enums::ListTypes::Order || type > Enums::ListTypes::Site) return wrongUsage();
        options.params = scenes::PickerParams{static_cast<int>(type)}.toParams();
        manager->showOverlay(screens::selectSomethingOverlay, std::move(options));
        return done();
    }
    if (w.size() == 3 && w[1] == "confirm") {
        options.params = scenes::ConfirmParams{w[2]}.toParams();
        manager->showOverlay(screens::areYouSureOverlay, std::move(options));
        return done();
    }
    return wrongUsage();
}

namespace {

// `dialog number {OPTIONS}` and `dialog text {OPTIONS}`: the rest of the line is taken verbatim as a JSON object of
// the prompt's options, so that its quotes need no escaping.
ScriptOutcome openPrompt(const std::string& kind, const std::string& rest) {
    const auto first = rest.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? "{}" : rest.substr(first);
    const auto options = nlohmann::ordered_json::parse(text, nullptr, false);
    if (options.is_discarded() || !options.is_object()) return wrongUsage();
    const bool number = kind == "number";
    const char* initialName = number ? "intialValue" : "initialValue";
    for (const auto& [name, value] : options.items()) {
        const bool known =
            name == "titleString" || name == initialName || name == "takesNetworkScans" ||
            (number && (name == "maxLength" || name == "asString" || name == "allowedNil" || name == "isPassword"));
        if (!known) return wrongUsage(": unknown option " + name);
        bool ok = true;
        if (name == "titleString") ok = value.is_string();
        if (name == "maxLength") ok = value.is_number_integer() && value.get<long long>() >= 0;
        if (name == "asString" || name == "allowedNil" || name == "isPassword" || name == "takesNetworkScans")
            ok = value.is_boolean();
        if (name == "intialValue") ok = value.is_number() || value.is_string();
        if (name == "initialValue") ok = value.is_string();
        if (!ok) return wrongUsage(": option " + name + " has the wrong kind of value");
    }
    const std::string title = options.value("titleString", "");
    if (number) {
        dlgs::GetNumberOptions o;
        o.titleString = title;
        if (options.contains("intialValue")) o.intialValue = options["intialValue"];
        o.maxLength = options.value("maxLength", std::size_t{8});
        o.asString = options.value("asString", false);
        o.allowedNil = options.value("allowedNil", false);
        o.isPassword = options.value("isPassword", false);
        o.takesNetworkScans = options.value("takesNetworkScans", false);
        const bool password = o.isPassword;
        // A password's digits never go to the log: only how many there were.
        o.returnDetails.functionToCall = [password](const nlohmann::ordered_json& value, const nlohmann::ordered_json&,
                                                    const nlohmann::ordered_json&) {
            std::string shown = "none";
            if (value.is_string())
                shown = value.get<std::string>();
            else if (!value.is_null())
                shown = value.dump();
            const bool aborted = value.is_number() && value == dlgs::kNumberAborted;
            if (password && !value.is_null() && !aborted) shown = std::to_string(shown.size());
            lib::print("dialog result: " + shown);
        };
        if (!dlgs::GetNumber(o)) return failed("a number prompt is open already");
        return done();
    }
    dlgs::GetTextOptions o;
    o.titleString = title;
    o.initialValue = options.value("initialValue", "");
    o.takesNetworkScans = options.value("takesNetworkScans", false);
    // The text may be a key or a password: the log hears only its length.
    o.returnDetails.functionToCall = [](const nlohmann::ordered_json& value, const nlohmann::ordered_json&,
                                        const nlohmann::ordered_json&) {
        lib::print("dialog result: " +
                   (value.is_string() ? std::to_string(value.get<std::string>().size()) : std::string("none")));
    };
    if (!dlgs::GetText(o)) return failed("a text prompt is open already");
    return done();
}

}  // namespace

// Opens a dialog as the screens would, so that it can be tried before they exist; its completion logs what it
// received.
ScriptOutcome dialogAlert(ScriptRunner&, const Words& w) {
    if (w.size() < 3 || w[1] != "alert") return wrongUsage();
    lib::AlertOptions options;
    options.msg = w[2];
    if (w.size() > 3) options.buttons = std::vector<std::string>(w.begin() + 3, w.end());
    options.handler = [](const nlohmann::ordered_json& result, const nlohmann::ordered_json&,
                         const nlohmann::ordered_json&) {
        const bool hasIndex = result.is_object() && result.contains("index");
        lib::print("dialog result: " + (hasIndex ? result["index"].dump() : std::string("none")));
    };
    lib::showAlert(options);
    return done();
}

ScriptOutcome dialogNumber(ScriptRunner&, const Words& w) { return openPrompt("number", w[1]); }
ScriptOutcome dialogText(ScriptRunner&, const Words& w) { return openPrompt("text", w[1]); }

}  // namespace app::script
