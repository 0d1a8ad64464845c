// The table view and the scroll view, driven by touches through the real stage and event loop on the manual clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/Input.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/TableView.h"

namespace display = platform::display;
using display::Colour;
using display::TouchPhase;
using platform::widgets::Button;
using platform::widgets::ButtonOptions;
using platform::widgets::RowOptions;
using platform::widgets::ScrollView;
using platform::widgets::ScrollViewOptions;
using platform::widgets::TableRow;
using platform::widgets::TableRowRenderEvent;
using platform::widgets::TableRowTouchEvent;
using platform::widgets::TableView;
using platform::widgets::TableViewOptions;

namespace {

// Three colours far enough apart that one pixel tells a resting row, a pressed row and a category
// row from each other.
const Colour kItemColour{1, 1, 1, 1};
const Colour kItemOver{0.2, 0.4, 0.9, 1};
const Colour kCategoryColour{0.8, 0.1, 0.1, 1};

// Rows named by params["name"], drawn as that text 4 units in from the row's corner.
void drawName(TableRowRenderEvent& e) {
    display::TextOptions t;
    t.text = e.row.params().value("name", "");
    t.colour = {0, 0, 0, 1};
    auto text = std::make_shared<display::Text>(t);
    text->setAnchor(display::Anchor::TopLeft);
    // The tests count on this offset: the name's top is the row's top plus 4, so a row at 40 has
    // its text at 44.
    text->setPosition(8, 4);
    e.row.view().insert(text);
}

RowOptions item(const std::string& name, double height = 36) {
    RowOptions r;
    r.rowHeight = height;
    r.rowColourDefault = kItemColour;
    r.rowColourOver = kItemOver;
    r.params = {{"name", name}};
    return r;
}

// Takes name, params and pressed colour from item and changes just the category flag and the
// resting colour.
RowOptions category(const std::string& name, double height = 30) {
    RowOptions r = item(name, height);
    r.isCategory = true;
    r.rowColourDefault = kCategoryColour;
    return r;
}

// The tolerance absorbs the rounding to 8 bits per channel: 0.1 is 25.5 of 255 and reads back as
// 25 or 26. Alpha is not compared.
bool near(const Colour& a, const Colour& b) {
    return std::fabs(a.r - b.r) < 0.02 && std::fabs(a.g - b.g) < 0.02 && std::fabs(a.b - b.b) < 0.02;
}

// Time stands still unless a test calls loop.advance, so hold times and animations are exact. The
// member order matters: the loop is built on the clock and the input on the loop and stage, and
// they are destroyed in reverse.
class Widgets : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::EventLoop loop{clock};
    display::Stage stage;
    platform::Input input{loop, stage};
    // Row reports as "phase name".
    std::vector<std::string> reports;
    // Filled in step with `reports`, one entry per report. These are plain pointers to the table's
    // rows, so look through them only while those rows still exist.
    std::vector<TableRow*> reportedRows;
    // Runs after each row report is recorded.
    std::function<void(TableRowTouchEvent&)> onReport;

    // The services hold pointers to this fixture's members, so they are installed before a test
    // creates a widget, and TearDown puts an empty set in their place before the members go.
    void SetUp() override {
        platform::Services s;
        s.stage = &stage;
        s.loop = &loop;
        s.clock = &clock;
        platform::installServices(s);
    }
    void TearDown() override { platform::installServices({}); }

    // A table on the scene layer, 200 high and 40 below the top of the content area, whose row reports land in
    // `reports`.
    std::shared_ptr<TableView> makeTable(TableViewOptions o = {}) {
        // Top, height and onRowTouch replace whatever the caller passed; a caller's onRowRender is
        // kept, with drawName as the fallback.
        o.top = 40;
        o.height = 200;
        if (!o.onRowRender) o.onRowRender = drawName;
        o.onRowTouch = [this](TableRowTouchEvent& e) {
            reports.push_back(std::string(toString(e.phase)) + " " + e.row.params().value("name", ""));
            reportedRows.push_back(&e.row);
            // Runs last because the hook may delete the very row that e refers to; its name and
            // pointer have been recorded by then.
            if (onReport) onReport(e);
        };
        auto table = TableView::create(std::move(o));
        stage.sceneLayer().insert(table);
        return table;
    }

    // Sends one event and moves no time. A caller that wants a hold or a slow drag advances the
    // loop between touches.
    void touch(TouchPhase phase, double x, double y) {
        display::TouchEvent e;
        e.phase = phase;
        e.x = x;
        e.y = y;
        input.deliverTouch(e);
    }

    // Puts a finger down, moves it by (dx, dy) in steps over holdMs, and lifts it there.
    void drag(double x, double y, double dx, double dy, std::int64_t holdMs = 200, int steps = 5) {
        // Time passes before each move and none before the lift. With the defaults a drag of -100
        // moves 20 units every 40 ms. The step time is a whole-number division, so choose holdMs
        // as a multiple of steps when the exact hold matters.
        touch(TouchPhase::Began, x, y);
        for (int i = 1; i <= steps; ++i) {
            loop.advance(holdMs / steps);
            touch(TouchPhase::Moved, x + dx * i / steps, y + dy * i / steps);
        }
        touch(TouchPhase::Ended, x + dx, y + dy);
    }

    // One move event on the same spot after 50 ms, then the lift: short and still enough to count
    // as a tap.
    void tap(double x, double y) { drag(x, y, 0, 0, 50, 1); }

    // Draws the whole content area anew for each call, at scale 1, so x and y are content units
    // and must lie inside it. The stride is in bytes, hence the byte pointer; reading the pixel as
    // one 32-bit value makes the shifts independent of the machine's byte order.
    Colour pixel(int x, int y) {
        auto surface = display::renderContentArea(stage, 1);
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        const auto argb = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        return {((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, 1};
    }
};

}  // namespace

TEST_F(Widgets, RowsStackInInsertionOrderAndAreRenderedWithTheirParams) {
    const std::vector<double> heights = {36, 50, 20};
    std::vector<std::string> rendered;
    TableViewOptions o;
    // Replaces drawName, so it calls it itself; the text checks below need the names drawn. The
    // recorded index shows that a row already knows its place, counted from 1, when it is
    // rendered.
    o.onRowRender = [&](TableRowRenderEvent& e) {
        rendered.push_back(std::to_string(e.row.index()) + ":" + e.row.params().value("name", ""));
        drawName(e);
    };
    auto table = makeTable(o);
    for (std::size_t i = 0; i < heights.size(); ++i) table->insertRow(item("row" + std::to_string(i + 1), heights[i]));

    EXPECT_EQ(rendered, (std::vector<std::string>{"1:row1", "2:row2", "3:row3"}));
    ASSERT_EQ(table->numRows(), 3);
    EXPECT_EQ(table->row(0), nullptr);
    EXPECT_EQ(table->row(4), nullptr);
    // Running top of the expected row: 40, then 76, then 126. The heights add up to 36 + 50 + 20 =
    // 106, the content height checked at the end.
    double top = 40;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        TableRow* r = table->row(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->index(), i);
        EXPECT_DOUBLE_EQ(r->rowBounds().y, top);
        EXPECT_DOUBLE_EQ(r->rowBounds().height, heights[static_cast<std::size_t>(i - 1)]);
        auto texts = stage.findText("row" + std::to_string(i));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_DOUBLE_EQ(texts[0]->contentBounds().y, top + 4);
        top += r->height();
    }
    EXPECT_DOUBLE_EQ(table->contentHeight(), 106);
}

TEST_F(Widgets, EachCompletedTouchOnARowReportsPressThenExactlyOneFinalPhase) {
    struct Case {
        const char* name;
        double rowHeight;
        std::int64_t holdMs;
        double dx, dy;
        std::vector<std::string> expected;
    };
    // The touch starts in the middle of row b. With rows of 36 that is y 94, inside 76..112, and a
    // move of 9 would stay in the row. The last case therefore uses rows of 8: b covers 48..56,
    // and the finger goes from 52 to 61, onto c, without travelling far enough to scroll.
    const std::vector<Case> cases = {
        {"short still touch", 36, 100, 0, 0, {"press b", "tap b"}},
        {"long still touch", 36, 600, 0, 0, {"press b", "release b"}},
        {"short touch that moved a little", 36, 100, 8, 0, {"press b", "release b"}},
        {"swipe left", 36, 100, -60, 3, {"press b", "swipeLeft b"}},
        {"swipe right", 36, 100, 60, 0, {"press b", "swipeRight b"}},
        {"lifted on the next row", 8, 100, 0, 9, {"press b", "cancelled b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the previous table and its reports must go first, or the
        // old table would still lie on the stage.
        stage.sceneLayer().removeAll();
        reports.clear();
        auto table = makeTable();
        for (const char* n : {"a", "b", "c", "d"}) table->insertRow(item(n, c.rowHeight));
        const double x = 160, y = 40 + c.rowHeight * 1.5;

        touch(TouchPhase::Began, x, y);
        EXPECT_EQ(reports, (std::vector<std::string>{"press b"}));
        EXPECT_EQ(stage.focus(), table.get());
        // x 300 is well to the right of the short name, so the pixel shows the row's background
        // and not its text.
        EXPECT_TRUE(near(pixel(300, static_cast<int>(y)), kItemOver));
        // The hold is split around the move, so the total is holdMs: 600 becomes 300 before and
        // 300 after.
        loop.advance(c.holdMs / 2);
        touch(TouchPhase::Moved, x + c.dx, y + c.dy);
        loop.advance(c.holdMs / 2);
        touch(TouchPhase::Ended, x + c.dx, y + c.dy);

        EXPECT_EQ(reports, c.expected);
        EXPECT_TRUE(near(pixel(300, static_cast<int>(y)), kItemColour));
        EXPECT_EQ(stage.focus(), nullptr);
        EXPECT_DOUBLE_EQ(table->contentOffset(), 0);
    }
}

TEST_F(Widgets, APressThatDragsBecomesAScrollReportsCancelledAndNeverReleases) {
    auto table = makeTable();
    for (int i = 1; i <= 20; ++i) table->insertRow(item("r" + std::to_string(i)));
    // The middle of row 2, which covers 76..112.
    const double x = 160, y = 40 + 36 * 1.5;

    touch(TouchPhase::Began, x, y);
    loop.advance(20);
    // 5 units of travel still count as a press; the move to 12 below is what turns it into a
    // scroll.
    touch(TouchPhase::Moved, x, y - 5);
    EXPECT_EQ(reports, (std::vector<std::string>{"press r2"}));
    EXPECT_TRUE(table->row(2)->isPressed());
    loop.advance(20);
    touch(TouchPhase::Moved, x, y - 12);
    EXPECT_EQ(reports, (std::vector<std::string>{"press r2", "cancelled r2"}));
    EXPECT_FALSE(table->row(2)->isPressed());
    for (double dy : {40.0, 80.0, 100.0}) {
        loop.advance(20);
        touch(TouchPhase::Moved, x, y - dy);
    }
    touch(TouchPhase::Ended, x, y - 100);

    EXPECT_EQ(reports, (std::vector<std::string>{"press r2", "cancelled r2"}));
    // The offset equals the finger's whole travel: the 12 units spent before the scroll began are
    // not lost, or this would be 88.
    EXPECT_DOUBLE_EQ(table->contentOffset(), 100);
    // Row 5 has four rows of 36 above it: 40 + 144 - 100 = 84.
    EXPECT_DOUBLE_EQ(table->row(5)->rowBounds().y, 40 + 4 * 36 - 100);
    EXPECT_TRUE(near(pixel(300, 40 + 5), kItemColour));
}

TEST_F(Widgets, TableScrollingIsClampedToItsContent) {
    struct Case {
        int rows;
        double dy;
        double afterDrag, maxScroll;
    };
    // Rows of 36 in a table 200 high: 20 rows scroll at most 520.
    const std::vector<Case> cases = {
        {3, -100, 0, 0},
        {20, -100, 100, 520},
        {20, -900, 520, 520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, drag " << c.dy);
        stage.sceneLayer().removeAll();
        auto table = makeTable();
        for (int i = 1; i <= c.rows; ++i) table->insertRow(item("r" + std::to_string(i)));
        // Starts near the table's lower edge. The drag of -900 ends at y -670, far outside the
        // table, and the table still gets the moves.
        drag(160, 230, 0, c.dy);
        EXPECT_DOUBLE_EQ(table->contentOffset(), c.afterDrag);
        table->scrollToY(1e6);
        EXPECT_DOUBLE_EQ(table->contentOffset(), c.maxScroll);
        table->scrollToY(-1e6);
        EXPECT_DOUBLE_EQ(table->contentOffset(), 0);
    }
}

TEST_F(Widgets, PullingPastTheTopReportsOnceOnLetGoAndSpringsBack) {
    struct Case {
        const char* name;
        int rows;
        double startY;  // inside the table, from its top
        double pull;
        int expectedReports;
    };
    // The short list has two rows that end at 112, and its touch starts at 160, on the empty part
    // of the table: a pull has to work there too. A pull of 60 is far enough to report, one of 25
    // is not.
    const std::vector<Case> cases = {
        {"long list, long pull", 20, 20, 60, 1},
        {"long list, small pull", 20, 20, 25, 0},
        {"short list, long pull from below its rows", 2, 120, 60, 1},
        {"short list, small pull", 2, 120, 25, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage.sceneLayer().removeAll();
        int pulled = 0;
        TableViewOptions o;
        o.onPulledPastTop = [&] { ++pulled; };
        auto table = makeTable(o);
        for (int i = 1; i <= c.rows; ++i) table->insertRow(item("r" + std::to_string(i)));
        const double x = 160, y = 40 + c.startY;

        touch(TouchPhase::Began, x, y);
        for (int i = 1; i <= 4; ++i) {
            loop.advance(30);
            touch(TouchPhase::Moved, x, y + c.pull * i / 4);
        }
        // Past the top the content follows the finger one to one: a pull of 60 gives an offset of
        // -60 and puts row 1 at 100.
        EXPECT_DOUBLE_EQ(table->contentOffset(), -c.pull);
        EXPECT_DOUBLE_EQ(table->row(1)->rowBounds().y, 40 + c.pull);
        // The report waits for the finger to lift, however far the pull has gone.
        EXPECT_EQ(pulled, 0);
        touch(TouchPhase::Ended, x, y + c.pull);
        EXPECT_EQ(pulled, c.expectedReports);

        // Lets the spring-back run to its end with 100 ms to spare. The count is checked again
        // afterwards because the way back to 0 must not report a second time.
        loop.advance(TableView::springBackMs + 100);
        EXPECT_DOUBLE_EQ(table->contentOffset(), 0);
        EXPECT_DOUBLE_EQ(table->row(1)->rowBounds().y, 40);
        EXPECT_EQ(pulled, c.expectedReports);
    }
}

TEST_F(Widgets, DeleteAllRowsEmptiesTheListEvenFromARowsOwnReport) {
    auto table = makeTable();
    for (int i = 1; i <= 10; ++i) table->insertRow(item("old" + std::to_string(i)));
    // Scrolls first, so that deleting the rows has an offset to reset: ten rows are 360 high and
    // can scroll up to 160.
    table->scrollToY(100);
    table->deleteAllRows();
    EXPECT_EQ(table->numRows(), 0);
    EXPECT_EQ(table->row(1), nullptr);
    EXPECT_DOUBLE_EQ(table->contentOffset(), 0);
    EXPECT_DOUBLE_EQ(table->contentHeight(), 0);
    EXPECT_TRUE(stage.visibleTexts().empty());

    // A list that refreshes itself when a row is chosen.
    for (int i = 1; i <= 3; ++i) table->insertRow(item("mid" + std::to_string(i)));
    onReport = [&](TableRowTouchEvent& e) {
        // The press report comes through here as well; refreshing on it would remove the row
        // before its tap could be reported.
        if (e.phase != "tap") return;
        // The row being reported is among those deleted, while the table is still inside its own
        // touch handling. The table must finish that touch without relying on the row being in its
        // list.
        table->deleteAllRows();
        table->insertRow(item("fresh"));
    };
    tap(160, 40 + 36 * 1.5);
    // The hook refers to the local table and would refresh the list again on the next tap, so it
    // is removed before that tap.
    onReport = nullptr;
    EXPECT_EQ(reports, (std::vector<std::string>{"press mid2", "tap mid2"}));
    ASSERT_EQ(table->numRows(), 1);
    // Numbering starts again at 1 after the delete; it does not carry on from the three old rows.
    EXPECT_EQ(table->row(1)->index(), 1);
    EXPECT_DOUBLE_EQ(table->row(1)->rowBounds().y, 40);
    EXPECT_EQ(stage.visibleTexts(), (std::vector<std::string>{"fresh"}));

    reports.clear();
    tap(160, 40 + 18);
    EXPECT_EQ(reports, (std::vector<std::string>{"press fresh", "tap fresh"}));
}

TEST_F(Widgets, ACategoryRowStaysPinnedAtTheTopAndATouchOnItReportsTheCategory) {
    // Fruit (30 high) and ten fruit rows (36) fill 0..390; Veg starts at 390.
    auto table = makeTable();
    table->insertRow(category("Fruit"));
    for (int i = 1; i <= 10; ++i) table->insertRow(item("Fruit " + std::to_string(i)));
    table->insertRow(category("Veg"));
    for (int i = 1; i <= 10; ++i) table->insertRow(item("Veg " + std::to_string(i)));
    TableRow* fruit = table->row(1);
    // Row 12 comes from Fruit at 1 and its ten rows at 2 to 11.
    TableRow* veg = table->row(12);
    ASSERT_TRUE(fruit && veg && veg->isCategory());

    struct Case {
        double scrollY;
        TableRow* pinned;
        double pinnedY;  // where the pinned copy's top is, from the table's top
        double tapY;     // from the table's top
        std::string tapped;
    };
    // Tap targets follow from scrollY + tapY unless the pinned copy covers the spot. 100 + 40 =
    // 140 lies in Fruit 4 (138..174), and 430 + 40 = 470 in Veg 2 (456..492). At 380 Veg starts 10
    // below the top, so the 30-high Fruit copy sits at -20 and covers 0..10: a tap at 5 hits
    // Fruit, one at 15 hits Veg. At 0 the real Fruit row is in place and no copy is needed.
    const std::vector<Case> cases = {
        {0, nullptr, 0, 5, "Fruit"},   {100, fruit, 0, 5, "Fruit"}, {100, fruit, 0, 40, "Fruit 4"},
        {380, fruit, -20, 5, "Fruit"},  // Veg pushes the pinned Fruit up
        {380, fruit, -20, 15, "Veg"},  {430, veg, 0, 5, "Veg"},     {430, veg, 0, 40, "Veg 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scrolled to " << c.scrollY << ", tap at " << c.tapY);
        table->scrollToY(c.scrollY);
        EXPECT_EQ(table->pinnedRow(), c.pinned);
        // Whatever scrolls under it, the top edge shows a category.
        EXPECT_TRUE(near(pixel(300, 40 + 2), kCategoryColour));
        if (c.pinned) {
            // The real row has scrolled out; what shows its name is the copy, drawn again at the top edge.
            auto texts = stage.findText(c.pinned->params()["name"]);
            ASSERT_EQ(texts.size(), 1u);
            // Pushed up by 20, the copy's text is expected at 40 - 20 + 4 = 24, above the table's
            // own top edge.
            EXPECT_DOUBLE_EQ(texts[0]->contentBounds().y, 40 + c.pinnedY + 4);
        }
        reports.clear();
        reportedRows.clear();
        tap(160, 40 + c.tapY);
        EXPECT_EQ(reports, (std::vector<std::string>{"press " + c.tapped, "tap " + c.tapped}));
        ASSERT_EQ(reportedRows.size(), 2u);
        // A touch on the copy is reported with the real row, so a handler can treat it like a
        // touch on any other row.
        EXPECT_FALSE(reportedRows[1]->isPinnedCopy());
        EXPECT_EQ(reportedRows[1]->params()["name"], c.tapped);
    }
}

TEST_F(Widgets, AButtonInsideAScrollerClicksOnATapAndHandsADragToTheScroller) {
    struct Case {
        const char* host;
        double dy;
        int clicks;
        double offset;
    };
    // Both hosts expect the same: without movement the button clicks and nothing scrolls; 60
    // upwards the click is given up and the host scrolls by the full 60.
    const std::vector<Case> cases = {
        {"scrollView", 0, 1, 0},
        {"scrollView", -60, 0, 60},
        {"tableView", 0, 1, 0},
        {"tableView", -60, 0, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << ", drag " << c.dy);
        stage.sceneLayer().removeAll();
        reports.clear();
        int clicks = 0;
        ButtonOptions b;
        b.left = 20, b.top = 10, b.width = 200, b.height = 40;
        b.label = "Count";
        b.onRelease = [&](Button&) { ++clicks; };
        auto button = Button::create(b);
        // Hides which host is in use. The lambda holds a shared pointer, so the host outlives the
        // block that created it.
        std::function<double()> offset;
        if (std::string(c.host) == "scrollView") {
            ScrollViewOptions o;
            o.top = 40, o.height = 200, o.scrollHeight = 600;
            auto view = ScrollView::create(o);
            view->insert(button);
            stage.sceneLayer().insert(view);
            offset = [view] { return view->contentOffset(); };
        } else {
            auto table = makeTable();
            // Ten rows of 60 make the table's content 600 high, the same as the scroll view's. The
            // first row covers 40..100, which leaves room for the button at 50..90.
            for (int i = 1; i <= 10; ++i) table->insertRow(item("r" + std::to_string(i), 60));
            table->row(1)->view().insert(button);
            offset = [table] { return table->contentOffset(); };
        }
        // y 70 is the middle of the button in both hosts.
        drag(120, 40 + 30, 0, c.dy);
        EXPECT_EQ(clicks, c.clicks);
        // Must hold after the drag as well: a button that loses its touch to the scroller may not
        // stay pressed.
        EXPECT_FALSE(button->isPressed());
        EXPECT_DOUBLE_EQ(offset(), c.offset);
        EXPECT_DOUBLE_EQ(button->contentBounds().y, 40 + 10 - c.offset);
        // The button had the touch, so the row under it says nothing.
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(Widgets, ScrollViewDraggingIsClampedToItsContent) {
    struct Case {
        double scrollHeight;
        double lowestBottom;  // the bottom of what was inserted
        double dy;
        // The furthest scroll is the larger of scrollHeight and lowestBottom, less the view's 200,
        // and not below 0: 600 gives 400, content down to 700 gives 500, and 150 gives 0. Unlike
        // the table, this view does not follow a downward pull at the top, so 50 leaves it at 0.
        double afterDrag, maxScroll;
    };
    // A scroll view 200 high.
    const std::vector<Case> cases = {
        {600, 100, -100, 100, 400}, {600, 100, -900, 400, 400}, {600, 100, 50, 0, 400},  // no pulling past the top
        {100, 700, -900, 500, 500},  // taller content makes it taller
        {0, 150, -100, 0, 0},        // everything fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scrollHeight " << c.scrollHeight << ", content to " << c.lowestBottom
                                        << ", drag " << c.dy);
        stage.sceneLayer().removeAll();
        ScrollViewOptions o;
        o.top = 40, o.height = 200, o.scrollHeight = c.scrollHeight;
        o.backgroundColour = Colour{1, 1, 1, 1};
        auto view = ScrollView::create(o);
        auto block = std::make_shared<display::Rect>(100, 50);
        block->setAnchor(display::Anchor::TopLeft);
        // The block is 50 high, so this top puts its bottom edge at lowestBottom.
        block->setPosition(10, c.lowestBottom - 50);
        view->insert(block);
        stage.sceneLayer().insert(view);

        drag(160, 140, 0, c.dy);
        EXPECT_DOUBLE_EQ(view->contentOffset(), c.afterDrag);
        // For the first case the block goes from 90 to 40 + 100 - 50 - 100 = -10, so the content
        // itself has moved and not just the reported offset.
        EXPECT_DOUBLE_EQ(block->contentBounds().y, 40 + c.lowestBottom - 50 - c.afterDrag);
        view->scrollToY(1e6);
        EXPECT_DOUBLE_EQ(view->contentOffset(), c.maxScroll);
        view->scrollToY(-1e6);
        EXPECT_DOUBLE_EQ(view->contentOffset(), 0);
    }
}

// The phases are enums in the code; their words are what the row reports above, the key events of scripts and
// the log say, and they stay as they were.
TEST(EventPhases, EachPhaseHasItsWord) {
    using platform::widgets::RowPhase;
    // A new row phase needs a line here; the loop below checks just the phases listed.
    const std::pair<RowPhase, const char*> rows[] = {
        {RowPhase::Press, "press"},         {RowPhase::Tap, "tap"},
        {RowPhase::Release, "release"},     {RowPhase::Cancelled, "cancelled"},
        {RowPhase::SwipeLeft, "swipeLeft"}, {RowPhase::SwipeRight, "swipeRight"},
    };
    for (const auto& [phase, word] : rows) {
        EXPECT_EQ(toString(phase), word);
        // Handlers compare a phase directly with its word, as the refreshing list above does with
        // "tap", so this operator has to agree with toString.
        EXPECT_TRUE(phase == word);
        // "down" is a key phase's word and must match no row phase.
        EXPECT_FALSE(phase == "down");
    }
    EXPECT_EQ(toString(platform::KeyPhase::Down), "down");
    EXPECT_EQ(toString(platform::KeyPhase::Up), "up");
    EXPECT_FALSE(platform::KeyPhase::Down == "up");
}
