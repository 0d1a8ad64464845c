#pragma once
// The names the scene manager knows each screen and overlay by. A screen is registered, gone to and shown under its
// name, sceneChain stores it and the log prints it (support reads it there), so a name is written here only.

namespace screens {

inline constexpr const char* mainMenu = "mainMenu";
inline constexpr const char* subMenu = "subMenu";
inline constexpr const char* doThing = "doThing";
inline constexpr const char* productCheck = "productCheck";
inline constexpr const char* communications = "communications";
inline constexpr const char* options = "options";
inline constexpr const char* showList = "showList";
inline constexpr const char* showThing = "showThing";
inline constexpr const char* editHeader = "editHeader";
inline constexpr const char* editThing = "editThing";
// Overlays, shown over the current screen.
inline constexpr const char* findStockOverlay = "findStockOverlay";
inline constexpr const char* selectSomethingOverlay = "selectSomethingOverlay";
inline constexpr const char* areYouSureOverlay = "areYouSureOverlay";
inline constexpr const char* cameraScannerOverlay = "cameraScannerOverlay";

}  // namespace screens
