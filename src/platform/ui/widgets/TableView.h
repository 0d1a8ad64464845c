#pragma once
// A scrolling list of rows clipped to its box. Rows stack top to bottom in the order they are inserted; a category
// row stays pinned at the top edge while the rows under it scroll past, until the next category row pushes it off.
//
// Row indices are 1-based everywhere: row(1) is the first row and TableRow::index() of the first row is 1.
//
// Touches on a row report, through onRowTouch:
//   "press"       at once, when the touch begins on the row (the row turns rowColourOver);
//   then exactly one of
//   "tap"         the finger lifted on the same row within tapMaxMs of the press and never went further than
//                 tapSlop from where it began (in either direction);
//   "release"     the finger lifted on the same row, any other way (held longer, or moved a little);
//   "cancelled"   the touch became a scroll (a vertical movement beyond Scroller::scrollThreshold), ended on
//                 another row or outside the list, or was cancelled by the system;
//   "swipeLeft" / "swipeRight"
//                 a horizontal movement beyond swipeDistance before any scroll.
// Callers that treat "tap" and "release" alike get one report per completed touch. After the final report nothing
// more is said about that touch. A touch that begins on a button inside a row belongs to the button until it
// moves far enough to scroll, when the button hands it over (Scroller::takeOverTouch); the row reports nothing.
//
// Dragging scrolls the list, clamped to its content, except that it may be pulled down past its top (a short list
// too). Letting go after a pull of more than pullDistance calls onPulledPastTop once; the list then springs back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/EventLoop.h"
#include "platform/ui/display/Container.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/widgets/DragScroll.h"
#include "platform/ui/widgets/Scroller.h"

namespace platform::widgets {

class TableView;

struct RowOptions {
    double rowHeight = 36;
    display::Colour rowColourDefault{1, 1, 1, 1};
    display::Colour rowColourOver{0.78, 0.85, 0.96, 1};
    // The line under the row; the table's separatorColour when not given.
    std::optional<display::Colour> lineColour;
    bool isCategory = false;
    nlohmann::ordered_json params;
};

// One row: its background, what the caller drew into view(), and the separator line under it. The pinned copy
// of a category row is a TableRow of its own, with the same index and params, for which isPinnedCopy() is true.
class TableRow : public display::Group {
public:
    TableRow(const RowOptions& options, int index, double top, double width, std::optional<display::Colour> line,
             bool pinnedCopy);

    std::string typeName() const override { return "tableRow"; }

    // What the caller draws the row with; its origin is the row's top-left corner.
    display::Group& view() { return *m_view; }
    int index() const { return m_index; }
    const nlohmann::ordered_json& params() const { return m_options.params; }
    nlohmann::ordered_json& params() { return m_options.params; }
    bool isCategory() const { return m_options.isCategory; }
    bool isPinnedCopy() const { return m_pinnedCopy; }
    double height() const { return m_options.rowHeight; }
    // Where the row starts in the list's content, 0 for the first row.
    double top() const { return m_top; }
    const RowOptions& options() const { return m_options; }
    // The background colour currently shown: rowColourOver while pressed.
    display::Colour colour() const { return m_pressed ? m_options.rowColourOver : m_options.rowColourDefault; }
    bool isPressed() const { return m_pressed; }
    // The row's own box in content coordinates, whatever was drawn into it.
    display::Bounds rowBounds() const;

private:
    friend class TableView;
    void setPressed(bool pressed);

    RowOptions m_options;
    int m_index;
    double m_top;
    bool m_pinnedCopy;
    bool m_pressed = false;
    std::shared_ptr<display::Rect> m_background;
    std::shared_ptr<display::Group> m_view;
    // A category row's pinned copy, made the first time the row is pinned.
    std::shared_ptr<TableRow> m_copy;
};

struct TableRowRenderEvent {
    TableRow& row;
};

// What a touch on a row did (see above).
enum class RowPhase { Press, Tap, Release, Cancelled, SwipeLeft, SwipeRight };

// A row phase's word, as the list above and the log write it: "press", "tap", "release", "cancelled",
// "swipeLeft", "swipeRight".
std::string_view toString(RowPhase phase);
inline bool operator==(RowPhase phase, std::string_view word) { return toString(phase) == word; }

struct TableRowTouchEvent {
    RowPhase phase;
    TableRow& row;  // for a touch on the pinned copy, the category row itself
};

struct TableViewOptions {
    double left = 0, top = 0;  // the top-left corner
    double width = 320, height = 480;
    std::string id;
    std::optional<display::Colour> backgroundColour = display::Colour{1, 1, 1, 1};
    bool noLines = false;
    display::Colour separatorColour{0.8, 0.8, 0.8, 1};
    // Called once for each row as it is inserted, and once for a category row's pinned copy when first needed.
    std::function<void(TableRowRenderEvent&)> onRowRender;
    std::function<void(TableRowTouchEvent&)> onRowTouch;
    std::function<void()> onPulledPastTop;
};

class TableView : public display::Container, public Scroller {
public:
    static constexpr std::int64_t tapMaxMs = 300;
    static constexpr double tapSlop = 5;
    static constexpr double swipeDistance = 40;
    static constexpr double pullDistance = 40;
    static constexpr std::int64_t springBackMs = 200;

    explicit TableView(TableViewOptions options);
    ~TableView() override;
    static std::shared_ptr<TableView> create(TableViewOptions options);

    std::string typeName() const override { return "tableView"; }

    // Appends a row below the others and renders it (onRowRender) at once.
    TableRow& insertRow(RowOptions options);
    // Removes every row and scrolls back to the top; a touch on a removed row reports nothing more.
    void deleteAllRows();
    int numRows() const { return static_cast<int>(m_rows.size()); }
    // 1-based; nullptr outside 1..numRows().
    TableRow* row(int index) const;

    // How far the content is scrolled: the content position shown at the top edge (0 at the top, negative while
    // pulled down past it). scrollToY(y) shows content position y at the top edge, clamped to the content.
    double contentOffset() const { return m_offset; }
    void scrollToY(double y);
    double contentHeight() const { return m_contentHeight; }
    double maxScroll() const;

    // The category row whose copy is pinned at the top edge, if any.
    TableRow* pinnedRow() const { return m_pinned; }

    const TableViewOptions& options() const { return m_options; }

    void takeOverTouch(const display::TouchEvent& e) override;

private:
    // What the list adds to the touch its drag follows.
    struct RowPress {
        std::shared_ptr<TableRow> row;  // the pressed row until its final report
        std::int64_t startMs = 0;
        double furthest = 0;  // the furthest the finger went from where it began, in either direction
    };

    bool handleTouch(const display::TouchEvent& e);
    void beginTouch(const display::TouchEvent& e);
    void moveTouch(const display::TouchEvent& e);
    void endTouch(const display::TouchEvent& e);
    void dragTo(const DragScroll::Touch& touch, const display::TouchEvent& e);
    // Ends the press of the current touch with its final report.
    void finishRow(RowPhase phase);
    void report(RowPhase phase, const std::shared_ptr<TableRow>& row);
    std::shared_ptr<TableRow> rowAt(double x, double y) const;

    void setOffset(double offset);
    void layoutVisible();
    void updatePinned();
    std::shared_ptr<TableRow> copyOf(TableRow& category);

    void springBack();
    void springStep();
    void stopSpring();
    EventLoop* springLoop() const;

    TableViewOptions m_options;
    std::shared_ptr<display::Group> m_content;
    std::shared_ptr<display::Group> m_pinnedLayer;
    std::vector<std::shared_ptr<TableRow>> m_rows;
    std::vector<std::size_t> m_categories;  // positions in m_rows
    TableRow* m_pinned = nullptr;
    double m_contentHeight = 0;
    double m_offset = 0;
    DragScroll m_drag{*this};
    RowPress m_press;

    std::uint64_t m_springLoopGeneration = 0;  // 0: no spring running
    TimerId m_springTimer = 0;
    double m_springFrom = 0;
    std::int64_t m_springStartMs = 0;
};

}  // namespace platform::widgets
