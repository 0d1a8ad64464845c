#pragma once
// Named screens and the overlays shown over them. A screen's view is discarded when another screen is shown, so
// every screen builds its view afresh each time it is entered. A change asked for inside a handler is applied once
// the handler is done.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/display/Stage.h"

namespace platform {

class EventLoop;

enum class ScenePhase { Will, Did };

struct SceneOptions {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    // The callback an overlay reports through (a picker's choice, a confirmation's answer).
    std::function<void(const nlohmann::ordered_json&)> setCallback;
};

class Scene {
public:
    virtual ~Scene() = default;
    virtual void create(display::Group& view, const SceneOptions& options) {
        (void)view;
        (void)options;
    }
    virtual void show(ScenePhase phase, display::Group& view, const SceneOptions& options) {
        (void)phase;
        (void)view;
        (void)options;
    }
    virtual void hide(ScenePhase phase, display::Group& view) {
        (void)phase;
        (void)view;
    }
    virtual void destroy(display::Group& view) { (void)view; }
    // The visible area changed (a window resized, a device turned): the view is built again for it, and the scene
    // itself, with whatever it holds, stays. By default the view is discarded and created afresh with the options
    // the scene was shown with; a scene whose controls show state of its own rebuilds them from that state.
    virtual void relayout(display::Group& view, const SceneOptions& options) {
        destroy(view);
        view.removeAll();
        create(view, options);
    }
};

class SceneManager {
public:
    using Factory = std::function<std::unique_ptr<Scene>()>;

    SceneManager(display::Stage& stage, EventLoop& loop);

    void registerScene(const std::string& name, Factory factory);
    bool hasScene(const std::string& name) const { return m_factories.count(name) != 0; }

    void gotoScene(const std::string& name, SceneOptions options = {});
    void showOverlay(const std::string& name, SceneOptions options = {});
    void hideOverlay();
    // Hides the overlay and the screen at once, each through its hide phases, when the application ends: a screen
    // with work open hears that it is going.
    void closeAll();
    // Builds the views of the screen and the overlay in front again for a new visible area (Scene::relayout),
    // once the current handler is done.
    void relayout();

    const std::string& currentName() const { return m_currentName; }
    const std::string& overlayName() const { return m_overlayName; }
    Scene* current() const { return m_current.get(); }
    Scene* overlay() const { return m_overlay.get(); }
    // Different for every showing of a screen in this process, by any scene manager (0 while none shows): a
    // callback that may outlive the screen that made it tells by it whether that screen is still the one in front
    // (a new screen may be made at the address of the old).
    std::uint64_t currentGeneration() const { return m_currentGeneration; }

    // Called after every completed change of screen, with the new screen's name.
    std::function<void(const std::string&)> onSceneShown;

private:
    struct Shown {
        std::unique_ptr<Scene> scene;
        std::shared_ptr<display::Group> view;
    };
    void applyGoto(const std::string& name, const SceneOptions& options);
    void applyShowOverlay(const std::string& name, const SceneOptions& options);
    void applyHideOverlay();

    display::Stage& m_stage;
    EventLoop& m_loop;
    std::map<std::string, Factory> m_factories;
    std::unique_ptr<Scene> m_current, m_overlay;
    std::uint64_t m_currentGeneration = 0;
    std::shared_ptr<display::Group> m_currentView, m_overlayView;
    std::string m_currentName, m_overlayName;
    SceneOptions m_currentOptions, m_overlayOptions;
};

}  // namespace platform
