#pragma once
// The display tree: groups, rectangles (square or rounded), lines, text, images and clipping containers, in content
// units. Objects are drawn in the order they were inserted (later on top), placed by their top-left corner or their
// centre, with an opacity that multiplies down the tree. Any change marks the display dirty, so a frame is drawn
// only when something changed.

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
};

enum class Anchor { TopLeft, Centre };

// The anchor new objects get; the app makes it the top-left corner at start-up.
void setDefaultAnchor(Anchor a);
Anchor defaultAnchor();

// Set by every change to what would be drawn; the backends draw a frame only when it is set.
void markDirty();
bool isDirty();
void clearDirty();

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

    // Visible and inside every ancestor's view (groups visible, opacity above 0).
    bool effectivelyVisible() const;
    double effectiveAlpha() const;

protected:
    DisplayObject();
    // Offset from the object's position to its local box's top-left corner.
    Point anchorOffset(double width, double height) const;
    void applyTransform(cairo_t* cr) const;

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

class Group : public DisplayObject {
public:
    std::string typeName() const override { return "group"; }
    void insert(ObjectPtr child);
    void insertAt(std::size_t index, ObjectPtr child);
    // Removes the child now (used by removeSelf once it is safe).
    void removeNow(DisplayObject* child);
    void removeAll();
    const std::vector<ObjectPtr>& children() const { return m_children; }
    std::size_t numChildren() const { return m_children.size(); }
    void toFront(DisplayObject* child);

    Bounds localBox() const override;
    Bounds contentBounds() const override;
    void draw(cairo_t* cr, double opacity) const override;

protected:
    void drawChildren(cairo_t* cr, double opacity) const;
    std::vector<ObjectPtr> m_children;
};

// Draws its children clipped to its own box.
class Container : public Group {
public:
    Container(double width, double height);
    std::string typeName() const override { return "container"; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double w, double h);
    Bounds localBox() const override;
    Bounds contentBounds() const override;
    void draw(cairo_t* cr, double opacity) const override;
    // Children are placed from the container's top-left corner.
    Point childOrigin() const;

private:
    double m_width, m_height;
};

class Rect : public DisplayObject {
public:
    Rect(double width, double height, double cornerRadius = 0);
    std::string typeName() const override { return m_cornerRadius > 0 ? "roundedRect" : "rect"; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double w, double h);
    double cornerRadius() const { return m_cornerRadius; }
    void setFill(Paint p);
    const Paint& fill() const { return m_fill; }
    void setStroke(Colour c, double width);
    void setStrokeColour(Colour c);
    const std::optional<Colour>& strokeColour() const { return m_stroke; }
    double strokeWidth() const { return m_strokeWidth; }
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;

private:
    double m_width, m_height, m_cornerRadius;
    Paint m_fill = Colour{1, 1, 1, 1};
    std::optional<Colour> m_stroke;
    double m_strokeWidth = 0;
};

class Line : public DisplayObject {
public:
    explicit Line(std::vector<Point> points);
    std::string typeName() const override { return "line"; }
    void setStroke(Colour c, double width);
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;

private:
    std::vector<Point> m_points;
    Colour m_colour{1, 1, 1, 1};
    double m_width = 1;
};

enum class TextAlign { Left, Centre, Right };

struct TextOptions {
    std::string text;
    std::string font = "DejaVu Sans";
    bool bold = false;
    double fontSize = 14;
    double width = 0;  // above 0: wrapped to this width (and aligned in it)
    // Above 0 (with width 0): one line that never runs wider. A longer text is drawn smaller, down to minFontSize,
    // and what still does not fit ends in an ellipsis. Line breaks in the text do not break the line.
    double maxWidth = 0;
    double minFontSize = 0;
    // Above 0 (with width above 0): the wrapped text never runs lower; the last line that fits ends in an ellipsis.
    double maxHeight = 0;
    TextAlign align = TextAlign::Left;
    Colour colour{1, 1, 1, 1};
};

class Text : public DisplayObject {
public:
    explicit Text(TextOptions options);
    std::string typeName() const override { return "text"; }
    const std::string& text() const { return m_options.text; }
    void setText(std::string text);
    void setColour(Colour c);
    const TextOptions& options() const { return m_options; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    Bounds localBox() const override;
    std::string shownText() const override { return m_options.text; }
    void draw(cairo_t* cr, double opacity) const override;

private:
    void measure();
    TextOptions m_options;
    double m_width = 0, m_height = 0;
    // What maxWidth made of the text: the size it is drawn at and whether it ends in an ellipsis.
    double m_drawnSize = 0;
    bool m_ellipsized = false;
};

class Image : public DisplayObject {
public:
    // A PNG file shown at width x height; a file that cannot be read draws nothing (and says so once).
    Image(const std::string& file, double width, double height);
    std::string typeName() const override { return "image"; }
    bool loaded() const { return m_surface != nullptr; }
    void setTint(Colour c);
    Bounds localBox() const override;
    void draw(cairo_t* cr, double opacity) const override;
    const std::string& file() const { return m_file; }

private:
    std::string m_file;
    double m_width, m_height;
    Colour m_tint{1, 1, 1, 1};
    std::shared_ptr<cairo_surface_t> m_surface;
};

// Sets a cairo source from a paint over a box.
void setSource(cairo_t* cr, const Paint& paint, const Bounds& box, double opacity);

// A rounded or square rectangle path.
void rectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

}  // namespace platform::display
