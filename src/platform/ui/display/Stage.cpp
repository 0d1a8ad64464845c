/*
 * Builds the fixed four-layer tree and routes touches and wheel turns through it. A touch goes to
 * the object that captured it, or else down the list of candidates under the point until a handler
 * takes it. Captures and starting points are kept by touch id and dropped once that touch ends or
 * is cancelled. The text searches walk the same tree in drawing order.
 */
#include "platform/ui/display/Stage.h"

#include <functional>

#include "platform/ui/display/Container.h"

namespace platform::display {

Stage::Stage()
    : m_root(std::make_shared<Group>()),
      m_sceneLayer(std::make_shared<Group>()),
      m_overlayLayer(std::make_shared<Group>()),
      m_dialogLayer(std::make_shared<Group>()),
      m_topLayer(std::make_shared<Group>()) {
    for (auto* g : {m_root.get(), m_sceneLayer.get(), m_overlayLayer.get(), m_dialogLayer.get(), m_topLayer.get()})
        g->setAnchor(Anchor::TopLeft);
    m_sceneLayer->setId("scenes");
    m_overlayLayer->setId("overlays");
    m_dialogLayer->setId("dialogs");
    m_topLayer->setId("top");
    // The order of insertion is the stacking order, so the top layer goes in last.
    m_root->insert(m_sceneLayer);
    m_root->insert(m_overlayLayer);
    m_root->insert(m_dialogLayer);
    m_root->insert(m_topLayer);
}

void Stage::setVisibleArea(Bounds b) {
    m_visible = b;
    markDirty();
}

namespace {

// Adds children before their group and later siblings before earlier ones, which puts the top-most
// object first in out.
void collect(const ObjectPtr& o, double px, double py, std::vector<ObjectPtr>& out) {
    if (!o->isVisible()) return;
    if (auto* g = dynamic_cast<Group*>(o.get())) {
        const bool clips = dynamic_cast<Container*>(o.get()) != nullptr;
        // A Container's children cannot be touched outside its bounds, while those of a plain
        // group can lie anywhere.
        if (!clips || o->contentBounds().contains(px, py)) {
            const auto& kids = g->children();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) collect(*it, px, py, out);
        }
    }
    // An object faded to zero opacity is still offered touches if it is hitTestable; one made
    // invisible was dropped above, with everything inside it.
    if (o->onTouch && (o->effectiveAlpha() > 0 || o->hitTestable()) && o->contentBounds().contains(px, py))
        out.push_back(o);
}

}  // namespace

std::vector<ObjectPtr> Stage::touchCandidates(double x, double y) const {
    std::vector<ObjectPtr> out;
    const auto& kids = m_root->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) collect(*it, x, y, out);
    return out;
}

void Stage::setFocus(DisplayObject* object, int touchId) {
    if (!object) {
        m_focus.erase(touchId);
        return;
    }
    // Replaces any earlier capture of the same touch, and does not keep the object alive.
    m_focus[touchId] = object->weak_from_this();
}

// Gives null for a captured object that is gone or out of the tree, but leaves its entry in place,
// so dispatchTouch still treats the touch as captured.
DisplayObject* Stage::focus(int touchId) const {
    auto it = m_focus.find(touchId);
    if (it == m_focus.end()) return nullptr;
    auto p = it->second.lock();
    return p && p->inTree() ? p.get() : nullptr;
}

void Stage::dispatchWheel(double x, double y, double dy) {
    for (const auto& candidate : touchCandidates(x, y)) {
        // Climbs from the candidate through its groups, so a list scrolls even when the pointer is
        // over a row inside it.
        for (DisplayObject* o = candidate.get(); o; o = o->parent())
            if (o->onWheel) {
                // Called through a copy, so that the handler may replace onWheel while it runs.
                auto handler = o->onWheel;
                handler(dy);
                return;
            }
        // Candidates are collected for having onTouch, so in effect only the top-most one and its
        // parents are asked.
        if (candidate->onTouch) return;
    }
}

void Stage::dispatchTouch(TouchEvent event) {
    if (event.phase == TouchPhase::Began) m_starts[event.id] = {event.x, event.y};
    // Later phases get the point where the touch began; if no beginning was seen, the event's own
    // start values stay.
    auto start = m_starts.find(event.id);
    if (start != m_starts.end()) {
        event.xStart = start->second.x;
        event.yStart = start->second.y;
    }
    const bool last = event.phase == TouchPhase::Ended || event.phase == TouchPhase::Cancelled;

    auto f = m_focus.find(event.id);
    if (f != m_focus.end()) {
        auto target = f->second.lock();
        // A captured object that has left the tree ends the touch quietly: the rest of it goes nowhere, so that
        // nothing underneath sees a release it never saw begin.
        if (target && target->inTree() && target->onTouch) {
            event.target = target.get();
            auto handler = target->onTouch;  // the handler may replace itself
            handler(event);
        }
    } else {
        // The list is complete before any handler runs and holds references, so handlers may
        // remove objects from the tree meanwhile.
        for (const auto& candidate : touchCandidates(event.x, event.y)) {
            // An earlier handler in this loop may have cleared it.
            if (!candidate->onTouch) continue;
            event.target = candidate.get();
            auto handler = candidate->onTouch;
            if (handler(event)) break;
            // A handler that captured the touch has taken it, whatever it returned.
            if (m_focus.count(event.id)) break;
        }
    }
    // Done after delivery, so that a captured object still receives the final phase, and a reused
    // id starts afresh.
    if (last) {
        m_focus.erase(event.id);
        m_starts.erase(event.id);
    }
}

std::vector<DisplayObject*> Stage::findText(const std::string& text) const {
    std::vector<DisplayObject*> found;
    // widget is the enclosing match, if any, and silences everything below it: a button showing
    // "OK" with a text "OK" inside is found once, as the button.
    std::function<void(const ObjectPtr&, DisplayObject*)> walk = [&](const ObjectPtr& o, DisplayObject* widget) {
        if (!o->isVisible() || o->alpha() <= 0) return;
        // A widget that shows a text (a button's label) stands for the objects inside it.
        DisplayObject* owner = widget;
        if (!owner && o->enabledState().has_value() && o->shownText() == text) {
            found.push_back(o.get());
            owner = o.get();
        } else if (!owner && !dynamic_cast<Group*>(o.get()) && o->shownText() == text) {
            found.push_back(o.get());
        }
        if (auto* g = dynamic_cast<Group*>(o.get()))
            for (const auto& c : g->children()) walk(c, owner);
    };
    walk(m_root, nullptr);
    return found;
}

std::vector<std::string> Stage::visibleTexts() const {
    std::vector<std::string> out;
    std::function<void(const ObjectPtr&)> walk = [&](const ObjectPtr& o) {
        if (!o->isVisible() || o->alpha() <= 0) return;
        // Groups are passed over even when they show a text, so that a label is listed from the
        // object inside rather than twice.
        if (!dynamic_cast<Group*>(o.get()) && !o->shownText().empty()) out.push_back(o->shownText());
        if (auto* g = dynamic_cast<Group*>(o.get()))
            for (const auto& c : g->children()) walk(c);
    };
    walk(m_root);
    return out;
}

}  // namespace platform::display
