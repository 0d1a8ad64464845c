/*
 * Stacks rows in a scrolled group, keeps a copy of the current category row at the top edge and
 * reports what touches do to rows. Offset changes go through setOffset, which moves the content,
 * hides rows outside the box and updates the pinned copy. A touch passes through beginTouch,
 * moveTouch and endTouch: m_drag knows whether it scrolls, m_press which row it began on, and that
 * row is taken out of m_press before its closing phase is reported, so it gets only one. A list
 * let go above its start returns to 0 in timer steps, which a new touch or scrollToY stops first.
 */
#include "platform/ui/widgets/TableView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/os/Clock.h"
#include "platform/os/Services.h"
#include "platform/ui/display/Line.h"

namespace platform::widgets {

using namespace display;

std::string_view toString(RowPhase phase) {
    switch (phase) {
        case RowPhase::Press: return "press";
        case RowPhase::Tap: return "tap";
        case RowPhase::Release: return "release";
        case RowPhase::Cancelled: return "cancelled";
        case RowPhase::SwipeLeft: return "swipeLeft";
        case RowPhase::SwipeRight: return "swipeRight";
    }
    // Reached only by a value outside the enumerators.
    return "cancelled";
}

namespace {

constexpr std::int64_t frameMs = 33;

// The loop's clock comes first, then the service clock. With neither, every measured duration is
// 0.
std::int64_t nowMs() {
    if (auto* loop = services().loop) return loop->clock().monotonicMs();
    if (auto* clock = services().clock) return clock->monotonicMs();
    return 0;
}

// The list may be pulled down past its top; it springs back when let go.
constexpr double kNoTopLimit = -std::numeric_limits<double>::infinity();

}  // namespace

// ---- TableRow

TableRow::TableRow(const RowOptions& options, int index, double top, double width, std::optional<Colour> line,
                   bool pinnedCopy)
    : m_options(options), m_index(index), m_top(top), m_pinnedCopy(pinnedCopy) {
    setAnchor(Anchor::TopLeft);
    // A pinned copy sits at 0 because the layer around it is what moves; m_top still holds the
    // category's place in the list.
    setPosition(0, pinnedCopy ? 0 : top);
    m_background = std::make_shared<Rect>(width, m_options.rowHeight);
    m_background->setAnchor(Anchor::TopLeft);
    m_background->setFill(m_options.rowColourDefault);
    insert(m_background);
    m_view = std::make_shared<Group>();
    m_view->setAnchor(Anchor::TopLeft);
    insert(m_view);
    if (line) {
        // Half a unit in, so that the one-unit line lies inside the row rather than across its edge.
        const double y = m_options.rowHeight - 0.5;
        auto separator = std::make_shared<Line>(std::vector<Point>{{0, y}, {width, y}});
        separator->setStroke(*line, 1);
        insert(separator);
    }
}

// The background's box alone, so whatever is added to the row's view does not enlarge the row.
Bounds TableRow::rowBounds() const { return m_background->contentBounds(); }

void TableRow::setPressed(bool pressed) {
    m_pressed = pressed;
    m_background->setFill(colour());
    // Keeps a category and its pinned copy looking alike, whichever of them is on show.
    if (m_copy) m_copy->setPressed(pressed);
}

// ---- TableView

TableView::TableView(TableViewOptions options)
    : Container(options.width, options.height), m_options(std::move(options)) {
    setAnchor(Anchor::TopLeft);
    setPosition(m_options.left, m_options.top);
    setId(m_options.id);
    if (m_options.backgroundColour) {
        auto background = std::make_shared<Rect>(m_options.width, m_options.height);
        background->setAnchor(Anchor::TopLeft);
        background->setFill(*m_options.backgroundColour);
        insert(background);
    }
    m_content = std::make_shared<Group>();
    m_content->setAnchor(Anchor::TopLeft);
    insert(m_content);
    // Inserted after the content, so that the pinned category lies over the rows.
    m_pinnedLayer = std::make_shared<Group>();
    m_pinnedLayer->setAnchor(Anchor::TopLeft);
    m_pinnedLayer->setVisible(false);
    insert(m_pinnedLayer);
    onTouch = [this](const TouchEvent& e) { return handleTouch(e); };
    onWheel = [this](double dy) {
        const double before = m_offset;
        scrollToY(m_offset + dy);
        return m_offset != before;
    };
}

// The spring's timer must not stay on the loop once the view is gone.
TableView::~TableView() { stopSpring(); }

std::shared_ptr<TableView> TableView::create(TableViewOptions options) {
    return std::make_shared<TableView>(std::move(options));
}

TableRow& TableView::insertRow(RowOptions options) {
    std::optional<Colour> line;
    if (!m_options.noLines) line = options.lineColour.value_or(m_options.separatorColour);
    // The index counts from 1 and the top is the height so far: after two rows of 40, the third
    // gets index 3 and top 80. Rows are only ever appended, which keeps m_rows sorted by top, as
    // the search in rowAt needs.
    auto row = std::make_shared<TableRow>(options, numRows() + 1, m_contentHeight, width(), line, false);
    m_rows.push_back(row);
    // Stores the position in m_rows, counted from 0, unlike the row's index.
    if (row->isCategory()) m_categories.push_back(m_rows.size() - 1);
    m_contentHeight += row->height();
    m_content->insert(row);
    if (m_options.onRowRender) {
        TableRowRenderEvent event{*row};
        m_options.onRowRender(event);
    }
    layoutVisible();
    updatePinned();
    return *row;
}

void TableView::deleteAllRows() {
    // The rows leave the tree once the current dispatch is over, so that a handler running on one of them
    // finishes on a live object; the list itself is empty at once.
    for (auto& r : m_rows) r->removeSelf();
    m_rows.clear();
    m_categories.clear();
    // A plain pointer into m_rows, so it has to go together with the rows.
    m_pinned = nullptr;
    m_pinnedLayer->removeAll();
    m_pinnedLayer->setVisible(false);
    m_contentHeight = 0;
    // The touch itself is still followed and may go on scrolling, but its end reports no row.
    m_press.row.reset();
    // Stopped before the offset is reset, or the next step would move the list away from 0 again.
    stopSpring();
    setOffset(0);
}

TableRow* TableView::row(int index) const {
    if (index < 1 || index > numRows()) return nullptr;
    return m_rows[static_cast<std::size_t>(index - 1)].get();
}

double TableView::maxScroll() const { return std::max(0.0, m_contentHeight - height()); }

void TableView::scrollToY(double y) {
    // A spring left running would overwrite the new offset at its next step.
    stopSpring();
    setOffset(std::clamp(y, 0.0, maxScroll()));
}

// Takes the offset as given. A negative one is a list pulled down past its top: -30 puts the
// content at y 30.
void TableView::setOffset(double offset) {
    m_offset = offset;
    m_content->setY(-offset);
    layoutVisible();
    updatePinned();
}

// A row that only touches an edge is hidden: at offset 100, one with top 60 and height 40 ends
// exactly at the edge and is not shown.
void TableView::layoutVisible() {
    // Rows wholly outside the box are neither drawn nor offered touches.
    for (auto& r : m_rows) r->setVisible(r->top() + r->height() > m_offset && r->top() < m_offset + height());
}

// Builds the copy on first use and keeps it on the category, so pinning the same category again
// reuses it. The render callback runs for the copy as well, since it has a view of its own to
// fill.
std::shared_ptr<TableRow> TableView::copyOf(TableRow& category) {
    if (!category.m_copy) {
        std::optional<Colour> line;
        if (!m_options.noLines) line = category.options().lineColour.value_or(m_options.separatorColour);
        auto copy =
            std::make_shared<TableRow>(category.options(), category.index(), category.top(), width(), line, true);
        copy->setPressed(category.isPressed());
        // A touch on the copy is a touch on the list (which reports the category row), not on the rows under it.
        copy->onTouch = [this](const TouchEvent& e) { return handleTouch(e); };
        // Stored before the render callback runs, so that a scroll made from the callback finds
        // this copy instead of building a second one.
        category.m_copy = copy;
        if (m_options.onRowRender) {
            TableRowRenderEvent event{*copy};
            m_options.onRowRender(event);
        }
    }
    return category.m_copy;
}

void TableView::updatePinned() {
    // The pinned category is the last one whose row has gone above the top edge.
    std::size_t found = m_categories.size();
    // Tops rise with the position, so the last match is the nearest category above. One lying
    // exactly at the edge is not pinned yet; found stays at the size when there is none.
    for (std::size_t i = 0; i < m_categories.size(); ++i)
        if (m_rows[m_categories[i]]->top() < m_offset) found = i;
    if (found == m_categories.size()) {
        m_pinned = nullptr;
        m_pinnedLayer->setVisible(false);
        return;
    }
    TableRow& category = *m_rows[m_categories[found]];
    if (m_pinned != &category) {
        m_pinnedLayer->removeAll();
        m_pinnedLayer->insert(copyOf(category));
        m_pinned = &category;
    }
    double y = 0;
    if (found + 1 < m_categories.size()) {
        const double nextTop = m_rows[m_categories[found + 1]]->top() - m_offset;
        // The next category pushes the pinned one out: with a height of 30 and the next top 20
        // below the edge, y is -10. From 30 on it stays at 0.
        y = std::min(0.0, nextTop - category.height());
    }
    m_pinnedLayer->setY(y);
    m_pinnedLayer->setVisible(true);
}

std::shared_ptr<TableRow> TableView::rowAt(double x, double y) const {
    const Point p = contentToLocal({x, y});
    if (p.x < 0 || p.x > width() || p.y < 0 || p.y >= height()) return nullptr;
    // Checked first, because the pinned copy covers the rows beneath it. The result is the
    // category's own row, not the copy, so callers can compare rows by pointer.
    if (m_pinned && m_pinnedLayer->isVisible()) {
        const double top = m_pinnedLayer->y();
        if (p.y >= top && p.y < top + m_pinned->height())
            return m_rows[static_cast<std::size_t>(m_pinned->index() - 1)];
    }
    const double contentY = p.y + m_offset;
    // Finds the first row that starts below the point; the one before it is the candidate. With
    // tops 0, 40 and 80, a point at 40 stops at 80 and yields the second row. A point above the
    // first row, as in a pulled-down list, or an empty list yields none.
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), contentY,
                               [](double v, const std::shared_ptr<TableRow>& r) { return v < r->top(); });
    if (it == m_rows.begin()) return nullptr;
    const auto& r = *std::prev(it);
    return contentY < r->top() + r->height() ? r : nullptr;
}

// Takes every phase, even of a touch it does not follow, so none passes to what lies below.
bool TableView::handleTouch(const TouchEvent& e) {
    if (e.phase == TouchPhase::Began) {
        beginTouch(e);
        return true;
    }
    if (!m_drag.follows(e)) return true;
    if (e.phase == TouchPhase::Moved)
        moveTouch(e);
    else
        endTouch(e);
    return true;
}

void TableView::beginTouch(const TouchEvent& e) {
    // A touch whose end never came (its capture ended with an object leaving the tree) gives way to the new one.
    if (m_drag.following()) finishRow(RowPhase::Cancelled);
    // Stops the list where it is, so that the drag starts from the offset now shown. If that is
    // still negative when the touch ends, endTouch starts the spring again.
    stopSpring();
    m_press = RowPress{rowAt(e.x, e.y), nowMs(), 0};
    m_drag.begin(e, m_offset);
    if (auto r = m_press.row) {
        r->setPressed(true);
        report(RowPhase::Press, r);
    }
}

void TableView::moveTouch(const TouchEvent& e) {
    const double dx = e.x - e.xStart, dy = e.y - e.yStart;
    // Keeps the greatest travel, so a finger that strays and comes back is not taken for a tap.
    m_press.furthest = std::max({m_press.furthest, std::fabs(dx), std::fabs(dy)});
    // Tested before the swipe: a move that passes both distances at once is a scroll.
    if (m_drag.passThreshold(e)) {
        finishRow(RowPhase::Cancelled);
        if (!m_drag.follows(e)) return;  // the report's callback ended this touch
    } else if (m_drag.pending() && m_press.row && std::fabs(dx) > swipeDistance) {
        // Settled before the report, so the touch can neither scroll nor swipe again. Without a
        // pressed row there is no swipe, and the touch stays free to scroll.
        m_drag.settle();
        finishRow(dx < 0 ? RowPhase::SwipeLeft : RowPhase::SwipeRight);
        return;
    }
    if (m_drag.scrolling()) dragTo(m_drag.touch(), e);
}

void TableView::dragTo(const DragScroll::Touch& touch, const TouchEvent& e) {
    // Clamped to the content at the bottom; at the top the list may be pulled down past its start.
    setOffset(touch.offsetFor(e, kNoTopLimit, maxScroll()));
}

void TableView::endTouch(const TouchEvent& e) {
    // The press and the drag are both taken out before anything is reported, so a callback finds
    // the list with no touch in progress.
    RowPress press = std::move(m_press);
    m_press = {};
    const DragScroll::Touch touch = m_drag.end(e);
    const bool cancelled = e.phase == TouchPhase::Cancelled;
    if (press.row) {
        press.row->setPressed(false);
        const double dx = e.x - e.xStart, dy = e.y - e.yStart;
        press.furthest = std::max({press.furthest, std::fabs(dx), std::fabs(dy)});
        RowPhase phase = RowPhase::Cancelled;
        // Lifting on another row, or on none, counts as cancelled. On the same row it is a tap
        // when short in both time and travel, otherwise a release.
        if (!cancelled && rowAt(e.x, e.y) == press.row)
            phase = nowMs() - press.startMs < tapMaxMs && press.furthest <= tapSlop ? RowPhase::Tap : RowPhase::Release;
        report(phase, press.row);
    }
    if (touch.mode == DragScroll::Mode::Scrolling && !cancelled) {
        // Uses the saved touch, as m_drag has already let go of it, to bring the list to where the
        // finger was lifted.
        dragTo(touch, e);
        // Runs before the spring. If the callback empties the list, the offset is 0 again and the
        // check below starts no spring.
        if (m_offset < -pullDistance && m_options.onPulledPastTop) m_options.onPulledPastTop();
    }
    // Also after a touch that interrupted a spring back before it was done.
    if (m_offset < 0) springBack();
}

void TableView::finishRow(RowPhase phase) {
    // Does nothing once the row has been reported or deleted, so callers need not check.
    if (!m_drag.following() || !m_press.row) return;
    auto r = std::move(m_press.row);
    m_press.row.reset();
    r->setPressed(false);
    report(phase, r);
}

void TableView::report(RowPhase phase, const std::shared_ptr<TableRow>& row) {
    if (!m_options.onRowTouch) return;
    auto keep = row;  // the callback may delete every row
    TableRowTouchEvent event{phase, *keep};
    m_options.onRowTouch(event);
}

void TableView::takeOverTouch(const TouchEvent& e) {
    stopSpring();
    // No row is pressed, since the touch began on a button, so this touch reports none. Replaying
    // the phase below then applies the travel already made.
    m_press = RowPress{nullptr, nowMs(), scrollThreshold};
    m_drag.begin(e, m_offset, DragScroll::Mode::Scrolling);
    handleTouch(e);
}

void TableView::springBack() {
    stopSpring();
    EventLoop* loop = services().loop;
    // The steps need a loop to run on and a shared owner to hold weakly; lacking either, the list
    // jumps straight to its top.
    if (!loop || weak_from_this().expired()) {
        setOffset(0);
        return;
    }
    // Marks which loop holds the timer; springLoop finds none while this is 0.
    m_springLoopGeneration = loop->generation();
    m_springFrom = m_offset;
    m_springStartMs = nowMs();
    // Held weakly, so a waiting timer does not keep the view alive and does nothing once it is
    // gone.
    std::weak_ptr<DisplayObject> weak = weak_from_this();
    m_springTimer = loop->after(frameMs, [weak] {
        if (auto self = weak.lock()) static_cast<TableView*>(self.get())->springStep();
    });
}

void TableView::springStep() {
    // This timer has fired, so there is nothing left to cancel under its id.
    m_springTimer = 0;
    // Progress comes from the clock, not from counting steps, so a late timer catches up.
    const double t = std::clamp(static_cast<double>(nowMs() - m_springStartMs) / springBackMs, 0.0, 1.0);
    // Fast at first, then slowing: halfway through the time, eased is 1 - 0.125 = 0.875, so a
    // spring from -80 stands at -10.
    const double eased = 1 - std::pow(1 - t, 3);
    setOffset(m_springFrom * (1 - eased));
    EventLoop* loop = springLoop();
    if (t >= 1 || !loop) {
        m_springLoopGeneration = 0;
        return;
    }
    std::weak_ptr<DisplayObject> weak = weak_from_this();
    m_springTimer = loop->after(frameMs, [weak] {
        if (auto self = weak.lock()) static_cast<TableView*>(self.get())->springStep();
    });
}

void TableView::stopSpring() {
    // Cancels only on the loop that issued the timer; if that loop has been replaced, the id is
    // simply dropped.
    if (EventLoop* loop = springLoop(); m_springTimer && loop) loop->cancel(m_springTimer);
    m_springTimer = 0;
    m_springLoopGeneration = 0;
}

// The loop the spring's timer runs on, while it is still the installed one: a view can outlive its application.
EventLoop* TableView::springLoop() const {
    EventLoop* loop = services().loop;
    return loop && m_springLoopGeneration != 0 && loop->generation() == m_springLoopGeneration ? loop : nullptr;
}

}  // namespace platform::widgets
