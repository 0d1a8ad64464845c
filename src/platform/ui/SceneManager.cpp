/*
 * Keeps one screen and at most one overlay, each a scene object with its own view group on the
 * stage. Public requests are deferred to the event loop, and the apply functions then do the work:
 * the old scene hears both hide phases and destroy before its view is removed, and the new one is
 * created and then shown. Closing everything skips the deferral and acts at once.
 */
#include "platform/ui/SceneManager.h"

#include <atomic>

#include "platform/os/EventLoop.h"
#include "platform/os/Print.h"

namespace platform {

namespace {
// Shared by all managers and starting at 1, because 0 means that no screen shows.
std::atomic<std::uint64_t> nextGeneration{1};
}  // namespace

SceneManager::SceneManager(display::Stage& stage, EventLoop& loop) : m_stage(stage), m_loop(loop) {}

void SceneManager::registerScene(const std::string& name, Factory factory) { m_factories[name] = std::move(factory); }

void SceneManager::gotoScene(const std::string& name, SceneOptions options) {
    // Name and options are captured by value, since the caller's own may be gone when this runs.
    m_loop.defer([this, name, options = std::move(options)] { applyGoto(name, options); });
}

void SceneManager::showOverlay(const std::string& name, SceneOptions options) {
    m_loop.defer([this, name, options = std::move(options)] { applyShowOverlay(name, options); });
}

void SceneManager::hideOverlay() {
    m_loop.defer([this] { applyHideOverlay(); });
}

void SceneManager::relayout() {
    m_loop.defer([this] {
        // Tested when the deferred call runs, so it rebuilds what is in front by then.
        if (m_current) m_current->relayout(*m_currentView, m_currentOptions);
        if (m_overlay) m_overlay->relayout(*m_overlayView, m_overlayOptions);
    });
}

void SceneManager::applyGoto(const std::string& name, const SceneOptions& options) {
    auto it = m_factories.find(name);
    // Checked before anything is torn down, so an unknown name leaves the present screen and
    // overlay alone.
    if (it == m_factories.end()) {
        print("scene manager: there is no screen named " + name);
        return;
    }
    applyHideOverlay();
    if (m_current) {
        m_current->hide(ScenePhase::Will, *m_currentView);
        m_current->hide(ScenePhase::Did, *m_currentView);
        m_current->destroy(*m_currentView);
        m_stage.sceneLayer().removeNow(m_currentView.get());
        m_current.reset();
        m_currentView.reset();
    }
    m_currentName = name;
    // Kept for relayout, which creates the view again with the same options.
    m_currentOptions = options;
    m_current = it->second();
    // Set before create, so callbacks made there can already record the right generation.
    m_currentGeneration = nextGeneration++;
    m_currentView = std::make_shared<display::Group>();
    m_currentView->setAnchor(display::Anchor::TopLeft);
    m_currentView->setId(name);
    m_stage.sceneLayer().insert(m_currentView);
    m_current->create(*m_currentView, options);
    m_current->show(ScenePhase::Will, *m_currentView, options);
    m_current->show(ScenePhase::Did, *m_currentView, options);
    if (onSceneShown) onSceneShown(name);
}

void SceneManager::applyShowOverlay(const std::string& name, const SceneOptions& options) {
    auto it = m_factories.find(name);
    if (it == m_factories.end()) {
        print("scene manager: there is no overlay named " + name);
        return;
    }
    applyHideOverlay();
    m_overlayName = name;
    m_overlayOptions = options;
    m_overlay = it->second();
    m_overlayView = std::make_shared<display::Group>();
    m_overlayView->setAnchor(display::Anchor::TopLeft);
    m_overlayView->setId(name);
    m_stage.overlayLayer().insert(m_overlayView);
    m_overlay->create(*m_overlayView, options);
    m_overlay->show(ScenePhase::Will, *m_overlayView, options);
    m_overlay->show(ScenePhase::Did, *m_overlayView, options);
}

void SceneManager::closeAll() {
    applyHideOverlay();
    if (!m_current) return;
    // Moved out and cleared first: while the scene hears hide and destroy, current() is null, and
    // a nested closeAll returns early.
    auto scene = std::move(m_current);
    auto view = std::move(m_currentView);
    m_currentName.clear();
    m_currentGeneration = 0;
    scene->hide(ScenePhase::Will, *view);
    scene->hide(ScenePhase::Did, *view);
    scene->destroy(*view);
    m_stage.sceneLayer().removeNow(view.get());
}

void SceneManager::applyHideOverlay() {
    if (!m_overlay) return;
    // Taken out first, so an overlay that asks for another while it hides cannot be hidden twice.
    auto overlay = std::move(m_overlay);
    auto view = std::move(m_overlayView);
    m_overlayName.clear();
    overlay->hide(ScenePhase::Will, *view);
    overlay->hide(ScenePhase::Did, *view);
    overlay->destroy(*view);
    m_stage.overlayLayer().removeNow(view.get());
}

}  // namespace platform
