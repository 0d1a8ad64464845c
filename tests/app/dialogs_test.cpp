// The dialog stack and the alert through the real start-up, headless on 320 x 480: geometry read from the display
// tree, the overlay and its rule, touches on the buttons, the closing order seen from a completion, the listener
// slots a prompt takes and gives back, and the scripted `dialog alert` command.

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>

#include "app/ScriptRunner.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/Renderer.h"
#include "support/DumpQuery.h"
#include "support/TestApp.h"

namespace {

using test::dialogLayer;
using test::find;
using test::ofType;

using json = nlohmann::ordered_json;
using platform::display::TouchEvent;
using platform::display::TouchPhase;

// Nodes without an id read as an empty string and so do not match a real id; nothing throws for
// them.
std::vector<json> withId(const json& node, const std::string& id) {
    return find(node, [&](const json& n) { return n.value("id", "") == id; });
}

// The text has to be equal, not merely contained, so looking for "one" does not find a message
// that reads "one", "two", "three" on separate lines. The visible flag is read only for nodes
// whose text matched.
std::vector<json> visibleWithText(const json& node, const std::string& text) {
    return find(node, [&](const json& n) { return n.value("text", "") == text && n["visible"] == true; });
}

struct Box {
    double x, y, width, height;
};

// Positions such as 53 + 214 / 3 are not exact in binary, so a thousandth of a unit is allowed.
// The trace puts the name of the part on each of the four checks.
void expectBounds(const json& node, Box want, const std::string& what) {
    SCOPED_TRACE(what);
    const auto& b = node["bounds"];
    EXPECT_NEAR(b["x"].get<double>(), want.x, 1e-3);
    EXPECT_NEAR(b["y"].get<double>(), want.y, 1e-3);
    EXPECT_NEAR(b["width"].get<double>(), want.width, 1e-3);
    EXPECT_NEAR(b["height"].get<double>(), want.height, 1e-3);
}

Box boxOf(const json& node) {
    const auto& b = node["bounds"];
    return {b["x"].get<double>(), b["y"].get<double>(), b["width"].get<double>(), b["height"].get<double>()};
}

// Counts lines and not occurrences: the comparison adds 0 or 1 for a line, however often the text
// stands in it.
std::size_t countLines(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : logBuffer::record.PTDEBUGLOG) n += line.find(text) != std::string::npos;
    return n;
}

// The results an alert's completion received, as their index ("none" when there was none).
struct Results {
    std::vector<std::string> seen;
    // The returned function holds a pointer to this object, so the Results must outlive any alert
    // that was given it. The tests use a local variable that stays in scope until the alert has
    // been dealt with.
    lib::CompletionFunction handler() {
        return [this](const json& result, const json& arg1, const json& arg2) {
            EXPECT_TRUE(arg1.is_null());
            EXPECT_TRUE(arg2.is_null());
            EXPECT_EQ(result.value("action", ""), "clicked");
            // The index is kept as dumped json, so the number 1 becomes the text 1, while a string
            // index would keep its quotes and fail the comparison.
            seen.push_back(result.contains("index") ? result["index"].dump() : "none");
        };
    }
};

void showAlert(const std::string& msg, std::vector<std::string> buttons, Results& results) {
    lib::AlertOptions o;
    o.msg = msg;
    o.buttons = std::move(buttons);
    o.handler = results.handler();
    lib::showAlert(o);
}

// Records what reaches each slot: "N5" a digit, "Aq" a letter, "E" Enter, "B" Back, each prefixed with who got it.
struct SlotRecorder {
    std::string trace;
    // The four listeners share one trace, so the order of keys across different slots can be
    // checked as well as what each slot got. They point at this recorder, which has to outlive
    // them.
    dlgs::SlotClaim claim(const std::string& who, dlgs::PromptKind kind = dlgs::PromptKind::Number) {
        dlgs::SlotClaim c;
        c.kind = kind;
        c.number = {who + ".number", [this, who](const std::string& ch) { trace += who + ":N" + ch + " "; }};
        c.alpha = {who + ".alpha", [this, who](const std::string& ch) { trace += who + ":A" + ch + " "; }};
        c.enter = {who + ".enter", [this, who] { trace += who + ":E "; }};
        c.back = {who + ".back", [this, who] { trace += who + ":B "; }};
        return c;
    }
    // Writes the global slots directly, without opening a dialog, to play the part of a screen
    // that has set its own listeners. The prompt kind in the claim goes unused.
    void install(const std::string& who) {
        auto c = claim(who);
        g_NumberListener = c.number;
        g_AlphaListener = c.alpha;
        g_EnterListener = c.enter;
        g_BackListener = c.back;
    }
};

// Listener functions cannot be compared with each other, so the names stand in for them: equal
// strings before and after mean the same listeners are back in the same slots.
std::string slotNames() {
    return g_NumberListener.name + " " + g_AlphaListener.name + " " + g_EnterListener.name + " " + g_BackListener.name;
}

// Running the due work after each touch lets anything the touch scheduled finish before the caller
// looks at the result. The id tells fingers apart, which the test with two fingers depends on.
void touch(test::TestApp& t, TouchPhase phase, double x, double y, int id) {
    TouchEvent e;
    e.phase = phase;
    e.x = x;
    e.y = y;
    e.id = id;
    t.application().input().deliverTouch(e);
    t.application().loop().runDue();
}

// The stride is in bytes, so the row is found on the byte pointer before the cast to 32-bit
// pixels. Red, green and blue are taken from bits 16, 8 and 0 and the alpha is dropped. The
// coordinates must lie inside the surface, as nothing checks them.
std::array<int, 3> pixel(cairo_surface_t* s, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
    return {static_cast<int>((*p >> 16) & 255), static_cast<int>((*p >> 8) & 255), static_cast<int>(*p & 255)};
}

}  // namespace

TEST(DialogGeometry, SeventyPercentOfTheVisibleScreenCentredOnIt) {
    struct Case {
        const char* name;
        theme::VisibleArea area;
        double width, height, x, y;
    };
    // In the last case the width 333.9 counts as 333, and the centre is 333 / 2 - 6.95 = 159.55,
    // rounded down to 159. Likewise 500 / 2 - 10.25 = 239.75 gives 239. Without the first rounding
    // both centres would come to about 160 and 240.
    const std::vector<Case> cases = {
        {"the content area", {320, 480, 0, 0}, 224, 336, 160, 240},
        {"a taller screen, letter-boxed", {320, 569, 0, -44.5}, 224, 569 * 0.7, 160, 240},
        {"sizes rounded down before the arithmetic, the centre after",
         {333.9, 500.5, -6.95, -10.25},
         333 * 0.7,
         500 * 0.7,
         159,
         239},
    };
    test::TestApp t;
    t.driver();
    // Start-up has already computed the geometry of the 320 x 480 headless screen.
    EXPECT_DOUBLE_EQ(dialogStack::record.dialogWidth.value_or(0), 224);
    // A size that was not computed reads as 0 and fails the comparison, where taking the value
    // directly would throw.
    EXPECT_DOUBLE_EQ(dialogStack::record.dialogHeight.value_or(0), 336);
    EXPECT_EQ(dialogStack::record.dialogX, 160);
    EXPECT_EQ(dialogStack::record.dialogY, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: calcSizes works from the visible area in force, so the area has to be
        // set before it is called.
        theme::setVisibleArea(c.area);
        dlgs::calcSizes();
        EXPECT_DOUBLE_EQ(dialogStack::record.dialogWidth.value_or(0), c.width);
        EXPECT_DOUBLE_EQ(dialogStack::record.dialogHeight.value_or(0), c.height);
        EXPECT_EQ(dialogStack::record.dialogX, c.x);
        EXPECT_EQ(dialogStack::record.dialogY, c.y);
    }
}

// The expected numbers all follow from a panel of 224 x 336 centred on (160, 240): its left edge
// is 160 - 112 = 48 and its top 240 - 168 = 72.
TEST(DialogGeometry, OverlayPanelShadowContentsTitleMessageAndButtonFromTheTree) {
    test::TestApp t;
    t.driver();
    Results results;
    showAlert("Nothing to send", {"OK"}, results);
    const json layer = dialogLayer(t);
    const auto dialogs = ofType(layer, "dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    const json& d = dialogs[0];
    // The checks below index the children by position, so their number is made certain first.
    ASSERT_GE(d["children"].size(), 3u);

    // Drawn in this order: overlay, background (shadow, panel), contents area.
    const json& overlay = d["children"][0];
    EXPECT_EQ(overlay.value("id", ""), "dialogOverlay");
    expectBounds(overlay, {0, 0, 320, 480}, "overlay: the whole visible screen");
    EXPECT_NEAR(overlay["opacity"].get<double>(), 0.6, 1e-9);

    const json& background = d["children"][1];
    ASSERT_EQ(background["children"].size(), 2u);
    expectBounds(background["children"][0], {51, 75, 224, 336}, "shadow: 3 right and 3 down");
    EXPECT_NEAR(background["children"][0]["opacity"].get<double>(), 0.5, 1e-9);
    expectBounds(background["children"][1], {48, 72, 224, 336}, "panel: 224 x 336 centred on (160, 240)");
    // The group's bounds take in the panel and its shadow, which reaches 3 further down: 336 + 3 =
    // 339.
    EXPECT_NEAR(background["bounds"]["height"].get<double>(), 339, 1e-9);

    const json& area = d["children"][2];
    EXPECT_EQ(area["type"], "container");
    // The side is 336, so the square starts at 160 - 168 = -8, beyond the left edge of the screen.
    // Its top is the same as the panel's.
    expectBounds(area, {-8, 72, 336, 336}, "contents area: a square of the larger side, centred");

    const auto title = visibleWithText(d, "Error");
    ASSERT_EQ(title.size(), 1u);
    const Box tb = boxOf(title[0]);
    EXPECT_NEAR(tb.x, 48, 1e-9);
    EXPECT_NEAR(tb.y, 72, 1e-9);  // the panel's top edge
    EXPECT_NEAR(tb.width, 224, 1e-9);

    // The message block: 80 % of the width, 50 % of the height, centred on the panel; the text starts at its top.
    const auto message = visibleWithText(d, "Nothing to send");
    ASSERT_EQ(message.size(), 1u);
    // 80 % of 224 is 179.2, so the block starts at 160 - 89.6 = 70.4. Half of 336 is 168, which
    // puts its top at 240 - 84 = 156.
    EXPECT_NEAR(boxOf(message[0]).x, 70.4, 1e-9);
    EXPECT_NEAR(boxOf(message[0]).y, 156, 1e-9);
    // The block is found by its shape, a container whose single child is the message, and its size
    // is then checked apart from that of the text in it.
    const auto blocks = find(d, [](const json& n) {
        return n["type"] == "container" && n.contains("children") && n["children"].size() == 1 &&
               n["children"][0].value("text", "") == "Nothing to send";
    });
    ASSERT_EQ(blocks.size(), 1u);
    expectBounds(blocks[0], {70.4, 156, 179.2, 168}, "message block");

    // One full-width button: 224 - 2 x 5 wide, 30 high, its bottom 13.5 above the panel's bottom edge (408).
    const auto buttons = ofType(d, "dialogButton");
    ASSERT_EQ(buttons.size(), 1u);
    // The left edge is 48 + 5 = 53. The bottom is 408 - 13.5 = 394.5, so a button 30 high starts
    // at 364.5.
    expectBounds(buttons[0], {53, 364.5, 214, 30}, "button");
    // A button's first child is its face and the second its label; other tests here rely on the
    // same order.
    EXPECT_EQ(buttons[0]["children"][1].value("text", ""), "OK");
}

TEST(Alert, ButtonRowIsCutIntoEqualCellsAndEachPassesItsIndex) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<double> lefts;
        double width;
    };
    // The row is 214 wide however many buttons share it. Three buttons get about 71.33 each and
    // start at 53, 124.33 and 195.67.
    const double R = 214;
    const std::vector<Case> cases = {
        {{"OK"}, {53}, R},
        {{"Cancel", "OK"}, {53, 160}, R / 2},
        {{"One", "Two", "Three"}, {53, 53 + R / 3, 53 + 2 * R / 3}, R / 3},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            SCOPED_TRACE(std::to_string(c.labels.size()) + " buttons, touching " + c.labels[i]);
            // A fresh app for each button, because touching one closes the alert and leaves none
            // to try the next on.
            test::TestApp t;
            auto& d = t.driver();
            Results results;
            showAlert("Choose", c.labels, results);
            const auto buttons = ofType(dialogLayer(t), "dialogButton");
            ASSERT_EQ(buttons.size(), c.labels.size());
            for (std::size_t k = 0; k < buttons.size(); ++k) {
                expectBounds(buttons[k], {c.lefts[k], 364.5, c.width, 30}, "button " + std::to_string(k + 1));
                // The face must fill its whole cell, or part of the button would look like
                // something other than what answers the touch.
                expectBounds(buttons[k]["children"][0], {c.lefts[k], 364.5, c.width, 30},
                             "face " + std::to_string(k + 1));
            }
            const Box b = boxOf(buttons[i]);
            d.tap(b.x + b.width / 2, b.y + b.height / 2);
            // The index handed to the completion counts from 1 while the loop counts from 0, so
            // touching the first label gives "1".
            EXPECT_EQ(results.seen, std::vector<std::string>{std::to_string(i + 1)});
            EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
            EXPECT_TRUE(ofType(dialogLayer(t), "dialog").empty());
        }
    }
}

// Each case leaves out different options and names what should appear instead. An empty button
// list is treated like a missing one, since an alert without a button could not be closed by
// touch.
TEST(Alert, DefaultsOfShowAlert) {
    struct Case {
        const char* name;
        lib::AlertOptions options;
        std::string title, message;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"nothing given", {}, "Error", "langID 194", {"OK"}},
        {"only a message",
         {std::nullopt, "Could not reach the back office", std::nullopt, {}},
         "Error",
         "Could not reach the back office",
         {"OK"}},
        {"an empty button list", {std::nullopt, "m", std::vector<std::string>{}, {}}, "Error", "m", {"OK"}},
        {"everything given; Cancel is text 72",
         {"Sure?", "Delete it", std::vector<std::string>{"Cancel", "Yes"}, {}},
         "Sure?",
         "Delete it",
         {"Cancel", "Yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        auto& d = t.driver();
        // Start-up has logged lines of its own; clearing them makes the count of one below apply
        // to this alert.
        logBuffer::record.PTDEBUGLOG.clear();
        lib::showAlert(c.options);
        EXPECT_EQ(countLines("ALERTED USER:  " + c.title + " " + c.message), 1u);
        const json layer = dialogLayer(t);
        EXPECT_EQ(visibleWithText(layer, c.title).size(), 1u);
        EXPECT_EQ(visibleWithText(layer, c.message).size(), 1u);
        const auto buttons = ofType(layer, "dialogButton");
        ASSERT_EQ(buttons.size(), c.labels.size());
        for (std::size_t k = 0; k < buttons.size(); ++k)
            EXPECT_EQ(buttons[k]["children"][1].value("text", ""), c.labels[k]);
        // The default completion does nothing: the alert goes and the screen stays as it was.
        ASSERT_TRUE(d.tapText(c.labels[0]));
        EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_FALSE(d.hasText(c.message));
        EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    }
}

// The whole sequence is compared, so a log line added, dropped or moved anywhere in opening or
// closing an alert makes this fail.
TEST(Alert, OpensAndClosesInItsLogOrder) {
    test::TestApp t;
    auto& d = t.driver();
    Results results;
    logBuffer::record.PTDEBUGLOG.clear();
    showAlert("m", {"OK"}, results);
    // One tap is two touches, a beginning and an end, and both leave lines in the log. That is why
    // the exit line stands three times in the expected list: once for opening and twice for the
    // tap.
    ASSERT_TRUE(d.tapText("OK"));
    std::vector<std::string> tail;
    // The front part of the log line is cut off six characters after the start of the first run of
    // five blanks. The blank before ">> CREATING" belongs to the message itself and stays.
    for (const auto& l : logBuffer::record.PTDEBUGLOG) tail.push_back(l.substr(l.find("     ") + 6));
    EXPECT_EQ(tail, (std::vector<std::string>{"ALERTED USER:  Error m", ">> Entering: Alert - (DIALOGS)",
                                              " >> CREATING Overlay...", "<< Exiting:  Alert - (DIALOGS)",
                                              // the touch began
                                              "<< Exiting:  Alert - (DIALOGS)",
                                              // the touch ended
                                              ">> Entering: Alert_ButtonTouch - (DIALOGS)",
                                              "<< Exiting:  Alert - (DIALOGS)"}));
}

TEST(Alert, MessageLinesSeparatedByLineFeedsShowAsLines) {
    test::TestApp t;
    t.driver();
    Results results;
    // The message of one line serves as a measure: its height is the line height against which the
    // one of three lines is compared, so no font size is written into the test.
    showAlert("one", {"OK"}, results);
    showAlert("one\ntwo\nthree", {"OK"}, results);
    const json layer = dialogLayer(t);
    const auto single = visibleWithText(layer, "one");
    const auto triple = visibleWithText(layer, "one\ntwo\nthree");
    ASSERT_EQ(single.size(), 1u);
    ASSERT_EQ(triple.size(), 1u);
    const double lineHeight = boxOf(single[0]).height;
    // A fifth of a line is allowed, because the spacing between lines need not make the block
    // exactly three single heights.
    EXPECT_NEAR(boxOf(triple[0]).height, 3 * lineHeight, lineHeight * 0.2);
}

// A message longer than its block ends in an ellipsis on the last line that fits, rather than being cut mid-line.
TEST(Alert, AMessageTooLongForItsBlockEndsWithinIt) {
    test::TestApp t;
    t.driver();
    Results results;
    std::string longText;
    // Thirty times 26 characters gives 780, far more than a block of 179.2 x 168 can show.
    for (int i = 0; i < 30; ++i) longText += "the back office says more ";
    showAlert(longText, {"OK"}, results);
    // The tree keeps the full text even though the drawing ends in an ellipsis, so the message is
    // still found by its whole wording.
    const auto shown = visibleWithText(dialogLayer(t), longText);
    ASSERT_EQ(shown.size(), 1u);
    // The block is half of 336, so the text may be at most 168.5 high. The lower limit below,
    // 100.8, would catch a text cut down to a line or two.
    EXPECT_LE(boxOf(shown[0]).height, *dialogStack::record.dialogHeight * 0.5 + 0.5);
    EXPECT_GT(boxOf(shown[0]).height, *dialogStack::record.dialogHeight * 0.3);  // it still fills the block
}

TEST(Overlay, SwallowsTouchesOutsideAndOnThePanel) {
    test::TestApp t;
    auto& d = t.driver();
    Results results;
    showAlert("m", {"OK"}, results);
    // "Stock Take" lies outside the panel, "Delivery" under it; neither may answer while the alert is up.
    d.tap(160, 30);
    d.tap(160, 170);
    // A drag is tried as well as taps: it begins outside the panel, crosses it and ends outside
    // again, and none of its steps may reach the menu.
    d.press(20, 200);
    d.move(160, 170);
    d.release(300, 450);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_TRUE(results.seen.empty());
    // Once the alert has gone, the same tap reaches the screen.
    ASSERT_TRUE(d.tapText("OK"));
    // This also shows that the point really lies on a menu button; otherwise the first tap above
    // would have done nothing even without an overlay.
    d.tap(160, 30);
    EXPECT_EQ(t.application().scenes().currentName(), "subMenu");
}

// The place where a touch begins decides. A touch that began on the button completes the alert
// wherever it ends, one that began elsewhere does nothing even if it ends on the button, and a
// cancelled touch counts for nothing.
TEST(Alert, TouchPathsOnAButton) {
    struct Step {
        TouchPhase phase;
        double x, y;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool closes;
    };
    // The single button spans x 53 to 267, y 364.5 to 394.5.
    const std::vector<Case> cases = {
        {"begins and ends on it", {{TouchPhase::Began, 160, 380}, {TouchPhase::Ended, 160, 380}}, true},
        {"begins on it and ends off it, even off the panel",
         {{TouchPhase::Began, 160, 380}, {TouchPhase::Moved, 160, 200}, {TouchPhase::Ended, 10, 10}},
         true},
        {"begins on the overlay and ends on it",
         {{TouchPhase::Began, 10, 380}, {TouchPhase::Moved, 160, 380}, {TouchPhase::Ended, 160, 380}},
         false},
        {"begins on the panel and ends on it", {{TouchPhase::Began, 160, 300}, {TouchPhase::Ended, 160, 380}}, false},
        {"begins on it and is cancelled", {{TouchPhase::Began, 160, 380}, {TouchPhase::Cancelled, 160, 380}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.driver();
        Results results;
        showAlert("m", {"OK"}, results);
        for (const auto& s : c.steps) {
            touch(t, s.phase, s.x, s.y, 0);
            // The tree is dumped again after each step, as the last one may have closed the alert;
            // the opacity is then not looked at.
            const auto buttons = ofType(dialogLayer(t), "dialogButton");
            if (s.phase == TouchPhase::Began && !buttons.empty()) {
                // The button is dimmed to half only by a touch that begins inside it. Both
                // outcomes are checked, so a touch on the overlay or the panel must leave it at
                // full opacity.
                const bool onIt = s.x > 53 && s.x < 267 && s.y > 364.5 && s.y < 394.5;
                EXPECT_NEAR(buttons[0]["opacity"].get<double>(), onIt ? 0.5 : 1, 1e-9) << "dimmed while pressed";
            }
        }
        EXPECT_EQ(results.seen.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, c.closes ? 0 : 1);
        // An alert that stays open has to be usable again, so the dimming of a cancelled press
        // must be undone.
        if (!c.closes) {
            const auto buttons = ofType(dialogLayer(t), "dialogButton");
            ASSERT_EQ(buttons.size(), 1u);
            EXPECT_NEAR(buttons[0]["opacity"].get<double>(), 1, 1e-9) << "back to full opacity";
        }
    }
}

// The finger on "OK" is lifted first and decides the result, 2. When the other is lifted the alert
// has already closed, and its end must not add a second result.
TEST(Alert, TwoFingersOnTwoButtonsCompleteItOnce) {
    test::TestApp t;
    t.driver();
    Results results;
    showAlert("m", {"Cancel", "OK"}, results);
    touch(t, TouchPhase::Began, 100, 380, 1);
    touch(t, TouchPhase::Began, 220, 380, 2);
    touch(t, TouchPhase::Ended, 220, 380, 2);
    touch(t, TouchPhase::Ended, 100, 380, 1);
    EXPECT_EQ(results.seen, std::vector<std::string>{"2"});
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

// Two overlays on top of each other would darken the screen twice, so an alert opened over another
// goes without. The log, the dialog records and the display tree are each asked whether that
// holds.
TEST(Overlay, ASecondAlertOverTheFirstHasNoneOfItsOwn) {
    test::TestApp t;
    auto& d = t.driver();
    Results first, second;
    logBuffer::record.PTDEBUGLOG.clear();
    showAlert("first", {"OK"}, first);
    showAlert("second", {"Go on"}, second);
    EXPECT_EQ(countLines(" >> CREATING Overlay..."), 1u);
    EXPECT_EQ(countLines("** Not creating overlay"), 1u);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 2);
    // The records are indexed next, oldest first, so both have to be there.
    ASSERT_EQ(dialogStack::record.currentDialogs.size(), 2u);
    EXPECT_NE(dialogStack::record.currentDialogs[0]->overlay, nullptr);
    EXPECT_EQ(dialogStack::record.currentDialogs[1]->overlay, nullptr);

    json layer = dialogLayer(t);
    auto dialogs = ofType(layer, "dialog");
    // Children are drawn in order, so the second dialog in the list is the one on top.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_FALSE(visibleWithText(dialogs[1], "second").empty()) << "the newer alert is drawn above";
    EXPECT_TRUE(withId(dialogs[1], "dialogOverlay").empty());

    // Both buttons lie in the same place: the newer alert's takes the touch.
    d.tap(160, 380);
    EXPECT_EQ(second.seen, std::vector<std::string>{"1"});
    EXPECT_TRUE(first.seen.empty());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // The first is still there, still dimmed by its own overlay.
    layer = dialogLayer(t);
    dialogs = ofType(layer, "dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(withId(dialogs[0], "dialogOverlay").size(), 1u);
    // The overlay belongs to the first alert, so closing the second must leave it in place and
    // still swallowing touches outside the panel.
    d.tap(160, 30);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    d.tap(160, 380);
    EXPECT_EQ(first.seen, std::vector<std::string>{"1"});
    EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

// The checks inside the completion are the point of the test: by the time it runs, the records,
// the count, the screen and the slots must look as if no dialog had been open.
TEST(Closing, TheCompletionRunsWithTheDialogGoneAndMayOpenAnother) {
    test::TestApp t;
    auto& d = t.driver();
    SlotRecorder screen;
    screen.install("screen");
    const std::string before = slotNames();
    // Without this flag a completion that was never called would skip its own checks and the test
    // could still pass.
    bool ran = false;
    lib::AlertOptions o;
    o.msg = "first";
    o.handler = [&](const json& result, const json&, const json&) {
        ran = true;
        EXPECT_EQ(result.value("index", 0), 1);
        EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_FALSE(d.hasText("first")) << "out of sight before its completion runs";
        EXPECT_EQ(slotNames(), before);
        // Cleared inside the completion, so the overlay counts further down cover the second alert
        // and leave out the first.
        logBuffer::record.PTDEBUGLOG.clear();
        lib::AlertOptions next;
        next.msg = "second";
        lib::showAlert(next);
    };
    lib::showAlert(o);
    ASSERT_TRUE(d.tapText("OK"));
    ASSERT_TRUE(ran);
    // With nothing else open, the new alert gets an overlay of its own.
    EXPECT_EQ(countLines(" >> CREATING Overlay..."), 1u);
    EXPECT_EQ(countLines("** Not creating overlay"), 0u);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    const auto dialogs = ofType(dialogLayer(t), "dialog");
    ASSERT_EQ(dialogs.size(), 1u) << "the first alert has left the tree";
    EXPECT_FALSE(visibleWithText(dialogs[0], "second").empty());
    EXPECT_EQ(withId(dialogs[0], "dialogOverlay").size(), 1u);
    d.tap(160, 30);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
}

// Unlike a prompt, an alert claims no listener slot, so the names are the same before and after it
// opens, and a scanner goes on working for the screen beneath.
TEST(Slots, AnAlertLeavesThemAloneAndKeysActBeneathIt) {
    test::TestApp t;
    auto& d = t.driver();
    ASSERT_TRUE(d.tapText("Delivery"));
    ASSERT_EQ(t.application().scenes().currentName(), "subMenu");
    const std::string before = slotNames();
    Results results;
    showAlert("m", {"OK"}, results);
    EXPECT_EQ(slotNames(), before);

    // A scanner's digits and Enter reach the screen beneath, masked in the log: an Enter that ends a code typed
    // beneath the alert is the code's.
    SlotRecorder screen;
    screen.install("screen");
    logBuffer::record.PTDEBUGLOG.clear();
    d.type("501");
    d.key(13);
    EXPECT_EQ(screen.trace, "screen:N5 screen:N0 screen:N1 screen:E ");
    // Three masked lines for three digits. The unmasked form must be missing, since what is typed
    // beneath an open dialog should not be readable in the log.
    EXPECT_EQ(countLines("handling key *"), 3u);
    EXPECT_EQ(countLines("handling key 5"), 0u);
    EXPECT_TRUE(results.seen.empty()) << "a scanned code closes no alert";

    ASSERT_TRUE(d.tapText("OK"));
    EXPECT_EQ(results.seen, std::vector<std::string>{"1"});
    logBuffer::record.PTDEBUGLOG.clear();
    // With the alert gone the same key is logged in the clear again, so the masking depends on a
    // dialog being open.
    d.type("5");
    EXPECT_EQ(countLines("handling key 5"), 1u);
}

// Enter and Escape close the alert in front, as a touch on its first or last button would, and go no further: the
// screen beneath stays, and the next key acts on it again.
TEST(Slots, EnterAndBackCloseTheAlertInFrontAndNothingElse) {
    struct Case {
        const char* key;
        std::vector<std::string> buttons;
        std::string index;
    };
    // With one button both keys give index 1. With "Yes" and "No", Back gives the last, 2, and
    // Enter the first, 1, which is why both sizes are tried.
    for (const Case& c : {Case{"back", {"OK"}, "1"}, Case{"enter", {"OK"}, "1"}, Case{"back", {"Yes", "No"}, "2"},
                          Case{"enter", {"Yes", "No"}, "1"}}) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.buttons.size()));
        test::TestApp t;
        auto& d = t.driver();
        ASSERT_TRUE(d.tapText("Delivery"));
        ASSERT_EQ(t.application().scenes().currentName(), "subMenu");
        SlotRecorder screen;
        screen.install("screen");
        Results results;
        showAlert("m", c.buttons, results);
        if (std::string(c.key) == "enter")
            d.key(13);
        else
            d.keyName("back");
        EXPECT_EQ(results.seen, std::vector<std::string>{c.index});
        EXPECT_FALSE(d.hasText("m"));
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_EQ(screen.trace, "") << "the key went no further than the alert";
        // The same two keys are pressed again with no alert in front. That they now arrive shows
        // the empty trace above was the alert's doing and not a recorder that had stopped
        // listening.
        d.key(13);
        d.keyName("back");
        EXPECT_EQ(screen.trace, "screen:E screen:B ");
    }
    // An alert over a prompt closes alone; the prompt keeps the keys after it.
    test::TestApp t;
    auto& d = t.driver();
    std::vector<std::string> got;
    dlgs::GetNumberOptions o;
    // Receives the number the prompt returns. It has to stay empty while the alert alone is
    // closed, and to hold one value once Enter is pressed on the prompt.
    o.returnDetails.functionToCall = [&](const json& v, const json&, const json&) { got.push_back(v.dump()); };
    ASSERT_NE(dlgs::GetNumber(o), nullptr);
    Results results;
    showAlert("over the prompt", {"OK"}, results);
    d.keyName("back");
    EXPECT_EQ(results.seen, std::vector<std::string>{"1"});
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // Proves that the prompt got its keys back: the digit and the Enter that follows complete it
    // with the number 4.
    d.type("4");
    d.key(13);
    EXPECT_EQ(got, std::vector<std::string>{"4"});
}

TEST(Slots, APromptTakesThemAndGivesThemBackBeforeItsCompletion) {
    test::TestApp t;
    auto& d = t.driver();
    SlotRecorder rec;
    rec.install("screen");
    const std::string before = slotNames();

    // A prompt of the simplest kind: one key in the middle of its panel, and Back that closes it.
    std::string events;
    // Declared before the Back listener, which captures it by reference, and filled in when
    // openDialog returns. That works because no Back key is sent before then.
    dlgs::DialogPtr prompt;
    auto claim = rec.claim("prompt");
    // This replaces the recorder's own Back listener. The completion given to closeDialog checks
    // that the screen's listeners are back and the prompt is off the stack by the time it runs.
    claim.back = {"prompt.back", [&] {
                      dlgs::closeDialog(prompt, [&] {
                          events += "closed ";
                          EXPECT_EQ(slotNames(), before);
                          EXPECT_FALSE(dlgs::isOpen(*prompt));
                          EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
                      });
                  }};
    prompt = dlgs::openDialog(
        [&](dlgs::Dialog& dialog) {
            dlgs::DialogButtonOptions o;
            o.dialog = &dialog;
            o.buttonType = "KEY";
            auto key = dlgs::drawDialogButton(o);
            // The offset is measured from the panel's centre. A key 30 high moved up by 15 spans
            // the centre line, so the tap at (160, 240) below hits it.
            key->setY(-15);  // across the panel's centre, where an alert's message lies
            key->face()->onTouch = dlgs::buttonTouchHandler(key, [&] { events += "key "; });
        },
        claim);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(slotNames(), "prompt.number prompt.alpha prompt.enter prompt.back");
    // While the prompt is open, the screen's listener is kept in the prompt's own record; closing
    // puts it back into the slot and empties the record.
    ASSERT_TRUE(prompt->cachedBack.has_value());
    EXPECT_EQ(prompt->cachedBack->name, "screen.back");
    // The refused call returns null and must leave the stack and the slots as they were. A second
    // prompt of the same kind would otherwise save the first one's listeners over the screen's.
    EXPECT_EQ(dlgs::openDialog({}, rec.claim("again")), nullptr) << "one prompt of a kind at a time";
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);

    // An alert over the prompt: no overlay of its own, the slots still the prompt's, and the prompt's key still
    // answers a touch where the alert's panel lies over it.
    Results results;
    showAlert("over the prompt", {"OK"}, results);
    EXPECT_EQ(dialogStack::record.currentDialogs.back()->overlay, nullptr);
    d.type("7q");
    // This Enter directly follows typed characters, so it ends that entry and goes to the prompt
    // although an alert is in front. The next one, with nothing typed before it, closes the alert.
    d.key(13);
    d.tap(160, 240);
    EXPECT_EQ(rec.trace, "prompt:N7 prompt:Aq prompt:E ");
    EXPECT_EQ(events, "key ");
    // An Enter of its own is the alert's while it is in front; after it, the prompt's again.
    d.key(13);
    EXPECT_EQ(results.seen, std::vector<std::string>{"1"});
    EXPECT_EQ(rec.trace, "prompt:N7 prompt:Aq prompt:E ");
    d.key(13);
    EXPECT_EQ(rec.trace, "prompt:N7 prompt:Aq prompt:E prompt:E ");

    d.keyName("back");
    EXPECT_EQ(events, "key closed ");
    EXPECT_EQ(slotNames(), before);
    EXPECT_FALSE(prompt->cachedBack.has_value());
    EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
    rec.trace.clear();
    d.type("3z");
    d.keyName("back");
    // The trace was emptied first, so these entries alone show that number, letter and Back now go
    // to the screen again.
    EXPECT_EQ(rec.trace, "screen:N3 screen:Az screen:B ");
    // Closing twice does nothing the second time.
    EXPECT_FALSE(dlgs::closeDialog(prompt, [&] { events += "again "; }));
    EXPECT_EQ(events, "key closed ");
    // The save area is free again.
    EXPECT_NE(dlgs::openDialog({}, rec.claim("again")), nullptr);
}

// Works on bare dialog records that are never drawn, so what is tested is the bookkeeping of the
// list and its count.
TEST(Registry, CountsEachRecordOnceAndIgnoresStrangers) {
    test::TestApp t;
    t.driver();
    auto a = std::make_shared<dlgs::Dialog>();
    auto b = std::make_shared<dlgs::Dialog>();
    dlgs::addDialog(a);
    // Adding the same record twice must count once; a double entry would leave the count above
    // zero after the dialog had closed.
    dlgs::addDialog(a);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // This record was not added yet, so removing it must change neither the list nor the count.
    dlgs::removeDialog(*b);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    dlgs::addDialog(b);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 2);
    EXPECT_EQ(dialogStack::record.currentDialogs, (std::vector<dlgs::DialogPtr>{a, b}));
    dlgs::removeDialog(*a);
    // The second removal finds nothing. If it lowered the count all the same, the count would be 0
    // with one dialog still listed.
    dlgs::removeDialog(*a);
    EXPECT_EQ(dialogStack::record.currentDialogs, (std::vector<dlgs::DialogPtr>{b}));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // There is nothing to check afterwards: passing null has to be accepted, as an alert opened
    // over another has no overlay to remove.
    dlgs::removeOverlay(nullptr);
}

// The scene is changed by a direct call, because a touch on the menu would be swallowed by the
// alert's overlay. The alert must remain visible and still complete normally on the new screen.
TEST(Alert, StaysAboveAChangeOfScreen) {
    test::TestApp t;
    auto& d = t.driver();
    Results results;
    showAlert("still here", {"OK"}, results);
    t.application().scenes().gotoScene("subMenu");
    t.application().loop().runDue();
    ASSERT_EQ(t.application().scenes().currentName(), "subMenu");
    EXPECT_TRUE(d.hasText("still here"));
    ASSERT_TRUE(d.tapText("OK"));
    EXPECT_EQ(results.seen, std::vector<std::string>{"1"});
}

TEST(Alert, ATwoButtonAlertRenders) {
    test::TestApp t;
    auto& d = t.driver();
    const std::filesystem::path before = t.root() / "before.png", after = t.root() / "alert.png";
    // Taken before the alert opens, as the dimming is measured at the end against this picture.
    ASSERT_TRUE(d.screenshot(before.string()));
    Results results;
    showAlert("Send the jobs now?", {"Cancel", "OK"}, results);
    ASSERT_TRUE(d.screenshot(after.string()));
    // cairo surfaces are released by a call and not by delete, so the shared pointer is given that
    // function and frees the surface on any way out of the test.
    std::shared_ptr<cairo_surface_t> plain(cairo_image_surface_create_from_png(before.c_str()), cairo_surface_destroy);
    std::shared_ptr<cairo_surface_t> shot(cairo_image_surface_create_from_png(after.c_str()), cairo_surface_destroy);
    // cairo reports a file it could not read through the status of the surface and does not return
    // null, so the status is what has to be asked.
    ASSERT_EQ(cairo_surface_status(shot.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(shot.get()), 640);
    // Pixels at twice the content coordinates.
    const auto panel = pixel(shot.get(), 2 * 60, 2 * 130);
    EXPECT_EQ(panel, (std::array<int, 3>{55, 55, 55}));
    // At y 368 the sample lies 3.5 below the top edge of the buttons, which starts at 364.5. The
    // two x positions fall in the left cell, 53 to 160, and the right one, 160 to 267.
    EXPECT_EQ(pixel(shot.get(), 2 * 100, 2 * 368), (std::array<int, 3>{102, 102, 102})) << "the first button";
    EXPECT_EQ(pixel(shot.get(), 2 * 220, 2 * 368), (std::array<int, 3>{102, 102, 102})) << "the second button";
    // The title's line is centred: nothing of it near the panel's left edge, some of it about the middle.
    int leftInk = 0, middleInk = 0;
    for (int y = 2 * 73; y < 2 * 88; ++y) {
        // A pixel counts as ink when its red is above 100, well clear of the panel's 55. The strip
        // near the left edge must have none and the one about x 160 more than 20.
        for (int x = 2 * 49; x < 2 * 70; ++x) leftInk += pixel(shot.get(), x, y)[0] > 100;
        for (int x = 2 * 145; x < 2 * 175; ++x) middleInk += pixel(shot.get(), x, y)[0] > 100;
    }
    EXPECT_EQ(leftInk, 0);
    EXPECT_GT(middleInk, 20);
    // Where the two cells meet, their outlines.
    const auto seam = pixel(shot.get(), 2 * 160, 2 * 368);
    EXPECT_LT(seam[0], 20);
    // Outside the panel the screen is dimmed to 40 % of itself.
    const auto was = pixel(plain.get(), 2 * 20, 2 * 30), now = pixel(shot.get(), 2 * 20, 2 * 30);
    // The overlay has an opacity of 0.6, which leaves 0.4 of what was there: a channel of 200
    // becomes 80. Two steps either way allow for rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[k], was[k] * 0.4, 2) << k;
    // A black pixel would stay black at any opacity and satisfy the comparison above without
    // showing that anything was dimmed.
    EXPECT_GT(was[0] + was[1] + was[2], 30) << "a lit part of the menu to compare with";
}

TEST(Script, DialogAlertLogsTheIndexOfTheButton) {
    struct Case {
        const char* line;
        const char* tap;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {R"(dialog alert "Nothing to send")", "OK", "dialog result: 1"},
        {R"(dialog alert "Send now?" "Cancel" "Send")", "Send", "dialog result: 2"},
        {R"(dialog alert "Pick" "A" "B" "C")", "C", "dialog result: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::TestApp t;
        auto& d = t.driver();
        // The runner works on the same driver as the test, so the script's commands and the direct
        // checks see one app.
        app::ScriptRunner runner(d, t.root());
        // runLine gives back an empty string when the line worked and a message otherwise, so
        // comparing with "" is the test for success.
        EXPECT_EQ(runner.runLine(c.line), "");
        EXPECT_EQ(runner.runLine(std::string("tap \"") + c.tap + "\""), "");
        // A script has no completion to call, so the index of the button that was touched is
        // reported through the log.
        EXPECT_TRUE(test::TestApp::logContains(c.logged));
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    }
    test::TestApp t;
    app::ScriptRunner runner(t.driver(), t.root());
    // A missing message and an unknown kind of dialog must both be reported as errors, and the
    // count below makes sure that neither opened anything on the way.
    EXPECT_NE(runner.runLine("dialog alert"), "");
    EXPECT_NE(runner.runLine("dialog nonsense \"m\""), "");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}
