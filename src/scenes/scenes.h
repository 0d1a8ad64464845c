#pragma once
// Every screen and overlay of the app, registered with the scene manager by name.

#include "platform/SceneManager.h"

namespace scenes {

void registerScenes(platform::SceneManager& manager);

// Pushes the return entry for from (shown with params) and opens to with toParams, when that screen exists in this
// build; otherwise logs that it does not and changes nothing.
void openScreen(const std::string& from, const nlohmann::ordered_json& params, const std::string& to,
                const nlohmann::ordered_json& toParams);

}  // namespace scenes
