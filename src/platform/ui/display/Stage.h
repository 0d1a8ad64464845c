#pragma once
// The root of the display tree and its touch dispatch. The tree has four layers, bottom to top: the current scene,
// overlays, dialogs, and the top layer (the activity indicator). A touch goes to the top-most object under the
// finger whose handler takes it, passing down until one does; an object can capture the rest of a touch.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/display/Group.h"

namespace platform::display {

class Stage {
public:
    Stage();

    Group& root() { return *m_root; }
    const Group& root() const { return *m_root; }
    Group& sceneLayer() { return *m_sceneLayer; }
    Group& overlayLayer() { return *m_overlayLayer; }
    Group& dialogLayer() { return *m_dialogLayer; }
    Group& topLayer() { return *m_topLayer; }

    // The visible area in content units: at least the 320 x 480 content area, its top-left corner at (x0, y0).
    Bounds visibleArea() const { return m_visible; }
    void setVisibleArea(Bounds b);

    // Delivers one phase of a touch. Each handler call is made with event.target set to the object.
    void dispatchTouch(TouchEvent event);

    // A mouse wheel turned at (x, y): offered to the top-most object under the point that scrolls (onWheel, itself
    // or one of its groups), unless something above it would take a touch there (a dimming layer, a dialog).
    void dispatchWheel(double x, double y, double dy);

    // Sends the rest of touch id to object (held weakly); nullptr releases it. A capture whose object has left the
    // tree ends quietly.
    void setFocus(DisplayObject* object, int touchId = 0);
    DisplayObject* focus(int touchId = 0) const;

    // The objects under a point that would be offered a touch, top-most first.
    std::vector<ObjectPtr> touchCandidates(double x, double y) const;

    // Visible objects showing exactly text, in drawing order (the top-most last). A button's label counts as the
    // button.
    std::vector<DisplayObject*> findText(const std::string& text) const;
    std::vector<std::string> visibleTexts() const;

private:
    std::shared_ptr<Group> m_root, m_sceneLayer, m_overlayLayer, m_dialogLayer, m_topLayer;
    Bounds m_visible{0, 0, 320, 480};
    std::map<int, std::weak_ptr<DisplayObject>> m_focus;
    std::map<int, Point> m_starts;
};

}  // namespace platform::display
