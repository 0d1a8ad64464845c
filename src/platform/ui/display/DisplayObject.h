#pragma once
// The base of the display tree, in content units: every object's position (by its top-left corner or its centre),
// opacity (which multiplies down the tree), visibility and touch handler, and the types the objects share. Any change
// marks the display dirty, so a frame is drawn only when something changed. The objects themselves have a header
// each: Group (drawn in the order inserted, later on top), Container, Rect, Line, Text and Image.

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::display {

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Colour&) const = default;
};

// A two-colour linear fill. "down": first colour at the top, second at the bottom; "up" the reverse; "right":
// first on the left; "left" the reverse.
struct LinearGradient {
    Colour first, second;
    std::string direction = "down";
    bool operator==(const LinearGradient&) const = default;
};

using Paint = std::variant<std::monostate, Colour, LinearGradient>;

struct Point {
    double x = 0, y = 0;
};

struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool containsBox(const Bounds& b) const {
        return b.x >= x && b.y >= y && b.x + b.width <= x + width && b.y + b.height <= y + height;
    }
};

enum class Anchor { TopLeft, Centre };

// The anchor new objects get; the app makes it the top-left corner at start-up.
void setDefaultAnchor(Anchor a);
Anchor defaultAnchor();

// Set by every change to what would be drawn; the backends draw a frame only when it is set. markDirty() damages
// everything; damage() a box in content units, so that a window redraws and uploads only what changed.
void markDirty();
void damage(const Bounds& box);
bool isDirty();
void clearDirty();

// What changed since the last frame: everything, or the boxes listed (content units; they may overlap).
struct Damage {
    bool everything = false;
    std::vector<Bounds> boxes;
};
const Damage& damaged();

// The display tree's shared state (the default anchor and the dirty mark) made afresh and wiped: app::ModuleLifetime
// calls them with the modules' own, so a second application in the same process starts from the defaults.
void start();
void stop();

enum class TouchPhase { Began, Moved, Ended, Cancelled };

class DisplayObject;

struct TouchEvent {
    TouchPhase phase = TouchPhase::Began;
    double x = 0, y = 0;            // content coordinates
    double xStart = 0, yStart = 0;  // where the touch began
    int id = 0;
    DisplayObject* target = nullptr;  // the object whose handler is being called
};

class Group;

class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
public:
    virtual ~DisplayObject() = default;

    // "group", "rect", "roundedRect", "line", "text", "image", "container", or a widget's own type.
    virtual std::string typeName() const = 0;

    double x() const { return m_x; }
    double y() const { return m_y; }
    void setPosition(double x, double y);
    void setX(double x) { setPosition(x, m_y); }
    void setY(double y) { setPosition(m_x, y); }
    void translate(double dx, double dy) { setPosition(m_x + dx, m_y + dy); }

    Anchor anchor() const { return m_anchor; }
    void setAnchor(Anchor a);

    double alpha() const { return m_alpha; }
    void setAlpha(double a);
    bool isVisible() const { return m_visible; }
    void setVisible(bool v);
    double rotation() const { return m_rotation; }
    void setRotation(double degrees);

    // Objects drawn fully transparent take no touches unless they say so (a dimming layer does).
    bool hitTestable() const { return m_hitTestable; }
    void setHitTestable(bool h) { m_hitTestable = h; }

    // A name for tests and dumps.
    const std::string& id() const { return m_id; }
    void setId(std::string id) { m_id = std::move(id); }

    // The handler returns true when it takes the touch; otherwise the touch passes to the object below.
    std::function<bool(const TouchEvent&)> onTouch;
    // A mouse wheel turned over the object or something inside it: dy content units, positive to bring what lies
    // further down into view. Returns true when it scrolled.
    std::function<bool(double dy)> onWheel;

    Group* parent() const { return m_parent; }

    // Leaves the tree. Asked for inside a handler it happens once the dispatch is over.
    void removeSelf();
    bool inTree() const;

    // The object's own box in its local coordinates (after the anchor offset), without children.
    virtual Bounds localBox() const = 0;
    // The box in content coordinates (children included for groups). Rotation is not taken into account.
    virtual Bounds contentBounds() const;
    // The transform from this object's local coordinates to content coordinates: the offset of its local origin.
    Point localToContent(Point p) const;
    Point contentToLocal(Point p) const;

    // The text an object shows, for finding and dumping ("" when none).
    virtual std::string shownText() const { return {}; }
    // A widget's enabled state, for dumps; nothing for plain objects.
    virtual std::optional<bool> enabledState() const { return std::nullopt; }

    // Draws the object (and its children) with the accumulated opacity.
    virtual void draw(cairo_t* cr, double opacity) const = 0;
    // Whether the object, drawn at full opacity, paints every point of box (in the coordinates its parent draws it
    // in) with no transparency, so that nothing drawn before it shows there. Only what is sure says so.
    virtual bool hides(const Bounds& box) const {
        (void)box;
        return false;
    }

    // Visible and inside every ancestor's view (groups visible, opacity above 0).
    bool effectivelyVisible() const;
    double effectiveAlpha() const;

protected:
    DisplayObject();
    // Offset from the object's position to its local box's top-left corner.
    Point anchorOffset(double width, double height) const;
    void applyTransform(cairo_t* cr) const;
    // Damages the area the object (and its children) covers as drawn now. A change calls it before and after
    // itself when it can move or resize what is drawn.
    void damageSelf() const;

private:
    friend class Group;
    double m_x = 0, m_y = 0;
    Anchor m_anchor;
    double m_alpha = 1;
    bool m_visible = true;
    double m_rotation = 0;
    bool m_hitTestable = false;
    std::string m_id;
    Group* m_parent = nullptr;
};

using ObjectPtr = std::shared_ptr<DisplayObject>;

// Sets a cairo source from a paint over a box.
void setSource(cairo_t* cr, const Paint& paint, const Bounds& box, double opacity);

}  // namespace platform::display
