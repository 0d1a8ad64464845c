// The number and text prompts through the real start-up, headless on 320 x 480 on the manual clock: touches on the
// pad and the on-screen keyboard, hardware keys, the listener slots a scanner uses, the values handed back, the pad's
// geometry read from the display tree, the escaping of the text, what reaches the log, and the scripted commands.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ScriptRunner.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/theme.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/ui/display/Renderer.h"
#include "support/DumpQuery.h"
#include "support/TestApp.h"

namespace {

using test::dialogLayer;
using test::find;
using test::ofType;

using json = nlohmann::ordered_json;

// Looks a node up by id in the dumped display tree. None or several matches record a failure
// without stopping the test, and the empty object returned then reads as "" through value("text",
// "").
json withId(const json& node, const std::string& id) {
    auto found = find(node, [&](const json& n) { return n.value("id", "") == id; });
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " objects with id " << id;
        return json::object();
    }
    return found[0];
}

// Compares position and size with a tolerance of 1e-3, because the expected figures come from
// divisions such as 224 / 4.8 that have no exact double.
void expectBox(const json& node, double x, double y, double w, double h, const std::string& what) {
    SCOPED_TRACE(what);
    const auto& b = node["bounds"];
    EXPECT_NEAR(b["x"].get<double>(), x, 1e-3);
    EXPECT_NEAR(b["y"].get<double>(), y, 1e-3);
    EXPECT_NEAR(b["width"].get<double>(), w, 1e-3);
    EXPECT_NEAR(b["height"].get<double>(), h, 1e-3);
}

// What completions received: each call's value, Arg1 and Arg2.
struct Calls {
    // The three lists grow together, so one index describes one call, and the size of values is
    // the number of times a completion ran.
    std::vector<json> values, arg1s, arg2s;
    lib::CompletionFunction handler() {
        // The lambda holds a pointer to this object, so a Calls must stay alive and unmoved for as
        // long as a prompt can still complete into it.
        return [this](const json& v, const json& a1, const json& a2) {
            values.push_back(v);
            arg1s.push_back(a1);
            arg2s.push_back(a2);
        };
    }
    // An argument left out is a null json, which the completion then receives as Arg1 or Arg2.
    dlgs::ReturnDetails details(json a1 = {}, json a2 = {}) {
        dlgs::ReturnDetails rd;
        rd.functionToCall = handler();
        rd.Arg1 = std::move(a1);
        rd.Arg2 = std::move(a2);
        return rd;
    }
};

// Joins the names of the four global listener slots into one string, so that a single comparison
// notices a change in any of them.
std::string slotNames() {
    return g_NumberListener.name + " " + g_AlphaListener.name + " " + g_EnterListener.name + " " + g_BackListener.name;
}

// As the TCP scanner delivers a line: each character through the digit slot, then Enter.
void scannerBurst(const std::string& line) {
    for (char c : line) {
        // The slot is read again for each character and called through a copy, so the callable
        // stays whole even if its own call puts another listener into the slot.
        const CharListener number = g_NumberListener;
        number(std::string(1, c));
    }
    // Enter closes the prompt, which puts the earlier listeners back into the slots while this one
    // is still running; the copy keeps it alive until it returns.
    const ActionListener enter = g_EnterListener;
    enter();
}

// Reads what the number entry displays, not the value behind it: a password prompt gives asterisks
// here.
std::string shownEntry(test::TestApp& t) { return withId(dialogLayer(t), "numberEntry").value("text", ""); }
std::string shownField(test::TestApp& t) { return withId(dialogLayer(t), "textFieldText").value("text", ""); }

// Taps in order, each label being looked up on the screen as the taps before it left it. A key of
// another keyboard layout therefore needs the tap that switches layout ahead of it. A missed label
// is recorded and the rest are still tapped.
void tapAll(app::Driver& d, const std::vector<std::string>& labels) {
    for (const auto& l : labels) {
        SCOPED_TRACE(l);
        EXPECT_TRUE(d.tapText(l));
    }
}

// Windows virtual-key codes.
constexpr int kEnter = 13;
// The virtual-key codes of the digits equal their ASCII codes, so '4' is 52.
int digitKey(char c) { return c; }
// Letter keys carry the code of the capital whichever case is typed, so 'q' gives 81; Shift is
// passed apart from the code. The cast keeps toupper within the range it is defined for.
int letterKey(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// A log line that ends with text (the buffered lines start with their time).
bool logEndsWith(const std::string& text) {
    // Looks through the whole buffer, not just the last line. The length test must come first, as
    // the subtraction of the two unsigned sizes would wrap round on a line shorter than the text.
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

bool inLogFile(test::TestApp& t, const std::string& text) {
    // Lines still held in memory have to be on disk before the file is read.
    logging::flushOnExit();
    std::ifstream in(t.docsPath() / "brindledebuglog.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    // Callers expect the text to be absent, which an empty or missing file would satisfy without
    // proving anything, so the file must have some content.
    EXPECT_FALSE(ss.str().empty()) << "the log file was written";
    return ss.str().find(text) != std::string::npos;
}

}  // namespace

// ---- Number prompt

TEST(NumberPrompt, TheValueTableByTouches) {
    // One row is one prompt: its two options, the labels tapped, and the value the completion must
    // receive. A want of json() stands for null, the answer to an empty entry when allowedNil is
    // set and asString is not.
    struct Case {
        const char* what;
        bool asString, allowedNil;
        std::vector<std::string> keys;
        json want;
    };
    const std::vector<Case> cases = {
        {"digits", false, false, {"1", "2", "OK"}, 12},
        {"leading zeros dropped", false, false, {"0", "1", "2", "OK"}, 12},
        {"empty", false, false, {"OK"}, 0},
        {"empty with allowedNil", false, true, {"OK"}, json()},
        {"asString keeps the zeros", true, false, {"0", "1", "2", "OK"}, "012"},
        {"asString empty", true, false, {"OK"}, ""},
        {"asString empty with allowedNil", true, true, {"OK"}, ""},
        {"ESC on empty aborts", false, false, {"ESC"}, -1},
        {"ESC on empty aborts with asString", true, true, {"ESC"}, -1},
        {"ESC clears, then OK", false, false, {"4", "ESC", "OK"}, 0},
        {"ESC clears, second ESC aborts", false, false, {"4", "ESC", "ESC"}, -1},
        {"ESC clears, then digits", false, false, {"4", "ESC", "5", "OK"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestApp t;
        auto& d = t.driver();
        Calls calls;
        dlgs::GetNumberOptions o;
        o.returnDetails = calls.details("a1", 2);
        o.asString = c.asString;
        o.allowedNil = c.allowedNil;
        // Stops the row if no prompt opened, as the taps below would have nothing to act on.
        ASSERT_TRUE(dlgs::GetNumber(o));
        tapAll(d, c.keys);
        // The completion must have run exactly once; stopping here otherwise also keeps the index
        // 0 below within the lists.
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_EQ(calls.values[0], c.want);
        // nlohmann's json holds 12 and 12.0 to be equal, so the type is compared as well to pin
        // the number down as an integer.
        EXPECT_EQ(calls.values[0].type(), c.want.type());
        EXPECT_EQ(calls.arg1s[0], "a1");
        EXPECT_EQ(calls.arg2s[0], 2);
        // The dialog stack keeps both a count and a list of what is open, and closing has to bring
        // both back to empty.
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
    }
}

// Digits past the maximum are dropped and those already entered stay: with a maximum of 3, typing
// 1234 leaves 123. The entry shown and the value handed back must agree on this.
TEST(NumberPrompt, MaxLengthRefusesFurtherDigits) {
    struct Case {
        std::size_t maxLength;
        std::string typed, want;
    };
    const std::vector<Case> cases = {
        {8, "123456789", "12345678"},
        {14, "123456789012345", "12345678901234"},
        {3, "1234", "123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test::TestApp t;
        auto& d = t.driver();
        Calls calls;
        dlgs::GetNumberOptions o;
        o.returnDetails = calls.details();
        o.maxLength = c.maxLength;
        // Asked for as text, so that the value can be compared digit for digit with what was
        // typed.
        o.asString = true;
        dlgs::GetNumber(o);
        for (char k : c.typed) d.key(digitKey(k));
        EXPECT_EQ(shownEntry(t), c.want);
        d.key(kEnter);
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_EQ(calls.values[0], c.want);
    }
}

TEST(NumberPrompt, InitialValueAsNumberOrDigitsIsAppendedToAndEmptiedByEsc) {
    struct Case {
        // The initial value may be a number or a string of digits. Only the string can carry
        // leading zeros: "0042" is shown as it stands, and a typed 7 makes it "00427" as text or
        // 427 as a number.
        json initial;
        bool asString;
        std::string shown;
        json afterTyping7;
    };
    const std::vector<Case> cases = {
        {3, false, "3", 37},
        {"0042", true, "0042", "00427"},
        {"0042", false, "0042", 427},
        {5000, false, "5000", 50007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial.dump());
        // Each row runs twice in its own app, once typing after the initial value and once
        // clearing it first.
        for (bool escFirst : {false, true}) {
            test::TestApp t;
            auto& d = t.driver();
            Calls calls;
            dlgs::GetNumberOptions o;
            o.returnDetails = calls.details();
            // The option is spelled intialValue, and the scripted dialog command uses the same
            // spelling as its JSON key.
            o.intialValue = c.initial;
            o.asString = c.asString;
            dlgs::GetNumber(o);
            EXPECT_EQ(shownEntry(t), c.shown);
            if (escFirst) {
                ASSERT_TRUE(d.tapText("ESC"));
                EXPECT_EQ(shownEntry(t), "");
                // ESC on a filled entry only empties it; the prompt has to stay open for the OK
                // that follows.
                EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
                ASSERT_TRUE(d.tapText("OK"));
                ASSERT_EQ(calls.values.size(), 1u);
                // The initial value does not come back after ESC: the empty entry gives "" as text
                // and 0 as a number, as if nothing had been set.
                EXPECT_EQ(calls.values[0], c.asString ? json("") : json(0));
            } else {
                ASSERT_TRUE(d.tapText("7"));
                ASSERT_TRUE(d.tapText("OK"));
                ASSERT_EQ(calls.values.size(), 1u);
                EXPECT_EQ(calls.values[0], c.afterTyping7);
            }
        }
    }
}

TEST(NumberPrompt, HardwareKeysBackIsEscEnterIsOkLettersDoNothing) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetNumberOptions o;
    o.returnDetails = calls.details();
    dlgs::GetNumber(o);
    d.key(digitKey('4'));
    // A plain and a shifted letter are pressed between the two digits, so the 42 below shows that
    // neither was entered and neither disturbed what was there.
    d.key(letterKey('q'));
    d.key(letterKey('a'), true);
    d.key(digitKey('2'));
    EXPECT_EQ(shownEntry(t), "42");
    // The first Back meets a filled entry and clears it without calling the completion; the second
    // meets an empty one and aborts with -1.
    d.keyName("back");
    EXPECT_EQ(shownEntry(t), "");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_TRUE(calls.values.empty());
    d.keyName("back");
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], -1);

    // The same options open a second prompt, so the completion set in them has to work again after
    // the first one closed.
    dlgs::GetNumber(o);
    d.key(digitKey('9'));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 2u);
    EXPECT_EQ(calls.values[1], 9);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

TEST(NumberPrompt, BackspaceDeletesTheLastDigit) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetNumberOptions o;
    o.returnDetails = calls.details();
    // With a password the entry shows one asterisk for each digit, so the checks below count
    // digits: 15 less one is "*", and a 2 after it makes "**".
    o.isPassword = true;
    dlgs::GetNumber(o);
    d.type("15");
    d.keyName("backspace");
    EXPECT_EQ(shownEntry(t), "*");
    d.type("2");
    EXPECT_EQ(shownEntry(t), "**");
    // Backspace on an empty entry neither closes the prompt nor wraps round.
    for (int i = 0; i < 3; ++i) d.keyName("backspace");
    EXPECT_EQ(shownEntry(t), "");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // 152 loses its 2 and gains a 7, so 157 proves that Backspace removed the digit from the value
    // and not just from the display.
    d.type("152");
    d.keyName("backspace");
    d.type("7");
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], 157);
    // With the prompt gone, Backspace reaches nothing.
    d.keyName("backspace");
    EXPECT_EQ(calls.values.size(), 1u);
}

TEST(NumberPrompt, APasswordShowsAsterisksAndPassesTheNumber) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetNumberOptions o;
    o.returnDetails = calls.details();
    o.isPassword = true;
    dlgs::GetNumber(o);
    tapAll(d, {"1", "2", "3"});
    EXPECT_EQ(shownEntry(t), "***");
    // The pad's own keys show 1, 2 and 3 one by one, so the whole text 123 could only come from
    // the entry giving the digits away.
    EXPECT_FALSE(d.hasText("123"));
    ASSERT_TRUE(d.tapText("OK"));
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], 123);
}

TEST(NumberPrompt, PadGeometryFromTheDump) {
    // No title, a title of one line and one that wraps: the title's height pushes the input box
    // and the pad down and takes room from the pad, so each is measured.
    for (const std::string title : {"", "Enter password", "A title long enough to need a second line of its own"}) {
        SCOPED_TRACE(title);
        test::TestApp t;
        t.driver();
        Calls calls;
        dlgs::GetNumberOptions o;
        o.returnDetails = calls.details();
        o.titleString = title;
        dlgs::GetNumber(o);
        const json layer = dialogLayer(t);
        // The panel is 224 x 336 with its top edge at 72 and its centre at (160, 240).
        const auto titles = find(layer, [&](const json& n) {
            // The text alone is not enough to pick the title out, because with an empty title the
            // empty entry matches too. The title is the one that starts at the panel's top edge.
            return n["type"] == "text" && n.value("text", "") == title && n["bounds"]["y"] == 72;
        });
        ASSERT_EQ(titles.size(), 1u);
        // The height is read from the dump, so the test does not depend on the font's metrics; the
        // other positions are worked out from it.
        const double t_ = titles[0]["bounds"]["height"].get<double>();
        // Only the third title is longer than 40 characters, and it must take more than one line
        // for the case to mean anything.
        if (title.size() > 40) {
            EXPECT_GT(t_, 30) << "two lines";
        }
        // The box is centred 16 below the title. It is 25 high and 204 wide, hence 12.5 up from
        // its centre and 102 left of 160, which is 58.
        const double boxCentre = 72 + t_ + 16;
        expectBox(withId(layer, "numberEntryBox"), 58, boxCentre - 12.5, 204, 25, "input box");
        EXPECT_EQ(withId(layer, "numberEntryBox")["type"], "roundedRect");
        // A is the height left for the pad once title and box are taken off, and M the smaller of
        // that and the panel's width. A title 20 high leaves A = 291, so the width decides and M =
        // 224.
        const double A = 336 - t_ - 25, M = std::min(A, 224.0);
        // k is the side of a key and p the step from one key to the next, which leaves a gap of a
        // tenth of a key. For M = 224 they are 46.667 and 51.333.
        const double k = M / 4.8, p = k * 1.1;
        // Columns are counted from 1, so the first one starts at x0 + p, which is 160 - 2p.
        const double x0 = 160 - 3 * p;
        // The pad begins 2 below the box. When the width is the limit, the spare height is halved
        // above and below: with a title 20 high that is 33.5, and y0 = 108 + 12.5 + 2 + 33.5 =
        // 156.
        const double y0 = boxCentre + 12.5 + 2 + (M < A ? (A - M) / 2 : 0);
        struct Key {
            const char* label;
            int c, r;
        };
        // Label, column and row. ESC and OK stand in a fourth column beside the two lowest rows,
        // and 0 is under the 7, not in the middle.
        const std::vector<Key> keys = {{"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0}, {"4", 1, 1},   {"5", 2, 1}, {"6", 3, 1},
                                       {"7", 1, 2}, {"8", 2, 2}, {"9", 3, 2}, {"ESC", 4, 2}, {"0", 1, 3}, {"OK", 4, 3}};
        const auto buttons = ofType(layer, "button");
        // Looking up each expected label would not notice an additional button, so the count is
        // checked too.
        EXPECT_EQ(buttons.size(), keys.size());
        for (const auto& key : keys) {
            const auto found =
                find(layer, [&](const json& n) { return n["type"] == "button" && n["text"] == key.label; });
            ASSERT_EQ(found.size(), 1u) << key.label;
            expectBox(found[0], x0 + key.c * p, y0 + key.r * p, k, k, key.label);
        }
    }
    // Worked by hand for a one-line title on this screen: the panel's width is the smaller side, so k = 224 / 4.8 and
    // the first column starts at 160 - 3p + p.
    test::TestApp t;
    t.driver();
    dlgs::GetNumberOptions o;
    dlgs::GetNumber(o);
    const auto one = find(dialogLayer(t), [](const json& n) { return n["type"] == "button" && n["text"] == "1"; });
    ASSERT_EQ(one.size(), 1u);
    // Fixed figures that do not pass through the formulas above: 1.1 times 46.6667 is 51.3333,
    // which puts the 1 at 57.3333.
    EXPECT_NEAR(one[0]["bounds"]["width"].get<double>(), 46.6667, 1e-3);
    EXPECT_NEAR(one[0]["bounds"]["x"].get<double>(), 160 - 2 * 51.3333, 1e-3);
}

TEST(NumberPrompt, AScannerBurstIsTypedInAndCompletesIt) {
    struct Case {
        std::string line;
        bool asString;
        json want;
    };
    // The last row sends letters and a hyphen through the digit slot, which drops them and keeps
    // the digits on either side: 12ab-34 gives 1234.
    const std::vector<Case> cases = {
        {"4006381333931", true, "4006381333931"},
        {"50000", false, 50000},
        {"12ab-34", true, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::TestApp t;
        t.driver();
        Calls calls;
        dlgs::GetNumberOptions o;
        o.returnDetails = calls.details();
        // Leaves room for the 13 digits of the first line; a smaller maximum would cut the scanned
        // code short.
        o.maxLength = 14;
        o.asString = c.asString;
        dlgs::GetNumber(o);
        scannerBurst(c.line);
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_EQ(calls.values[0], c.want);
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    }
}

// The completion itself notes which listeners are in place and how many dialogs are open. A
// completion may open another prompt, and if the slots were restored only afterwards, that would
// overwrite the listeners the new prompt had just set.
TEST(Prompts, SlotsAreRestoredBeforeTheCompletionRuns) {
    test::TestApp t;
    auto& d = t.driver();
    // Taken before any prompt opens, as the state that both prompts have to return to.
    const std::string before = slotNames();
    std::vector<std::string> seen;
    dlgs::ReturnDetails rd;
    rd.functionToCall = [&](const json&, const json&, const json&) {
        seen.push_back(slotNames() + " open=" + std::to_string(dialogStack::record.nDialogsOnScreen));
    };
    dlgs::GetNumberOptions no;
    no.returnDetails = rd;
    dlgs::GetNumber(no);
    EXPECT_NE(slotNames(), before);
    // While a number is asked for, the letter slot holds a listener of its own that discards
    // letters.
    EXPECT_EQ(g_AlphaListener.name, "ignoreKey");
    d.key(kEnter);
    dlgs::GetTextOptions to;
    to.returnDetails = rd;
    dlgs::GetText(to);
    EXPECT_NE(slotNames(), before);
    // Cancelling runs the completion as well, so the text prompt adds the second entry to seen
    // without a value being typed.
    d.keyName("back");
    ASSERT_EQ(seen.size(), 2u);
    // Both the listener names and the count of open dialogs must already be those from before the
    // prompt when the completion looks at them.
    for (const auto& s : seen) EXPECT_EQ(s, before + " open=0");
    EXPECT_EQ(slotNames(), before);
    EXPECT_EQ(dlgs::osKeyboard, nullptr);
}

// The limit is one prompt of each kind, not one in all: a text prompt still opens over a number
// prompt, which makes two dialogs. A refused call gives back an empty result, leaves the count
// alone and does not run the completion.
TEST(Prompts, ASecondPromptOfAKindIsRefused) {
    test::TestApp t;
    t.driver();
    Calls calls;
    dlgs::GetNumberOptions o;
    o.returnDetails = calls.details();
    ASSERT_TRUE(dlgs::GetNumber(o));
    EXPECT_FALSE(dlgs::GetNumber(o));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    dlgs::GetTextOptions to;
    to.returnDetails = calls.details();
    ASSERT_TRUE(dlgs::GetText(to));
    EXPECT_FALSE(dlgs::GetText(to));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 2);
    EXPECT_TRUE(calls.values.empty());
}

// Guards the order of closing. The first prompt must be wholly gone before its completion runs, or
// the second would be refused as a duplicate, or be undone by the rest of the first one's
// clean-up.
TEST(Prompts, ACompletionMayOpenAnotherPromptAtOnce) {
    test::TestApp t;
    auto& d = t.driver();
    Calls second;
    bool hadOverlay = false;
    dlgs::ReturnDetails rd;
    rd.functionToCall = [&](const json& v, const json&, const json&) {
        EXPECT_EQ(v, 5);
        dlgs::GetNumberOptions again;
        again.returnDetails = second.details();
        auto dialog = dlgs::GetNumber(again);
        // Inside the lambda a failed ASSERT leaves only the lambda, so hadOverlay stays false and
        // the check after the Enter fails in turn.
        ASSERT_TRUE(dialog);
        hadOverlay = dialog->overlay != nullptr;
    };
    dlgs::GetNumberOptions o;
    o.returnDetails = rd;
    dlgs::GetNumber(o);
    d.key(digitKey('5'));
    d.key(kEnter);
    EXPECT_TRUE(hadOverlay);
    // One dialog, the new one: the first was taken off the count and the second added to it within
    // the same key press.
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    d.key(digitKey('6'));
    EXPECT_EQ(shownEntry(t), "6");
    d.key(kEnter);
    ASSERT_EQ(second.values.size(), 1u);
    EXPECT_EQ(second.values[0], 6);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

// ---- Text prompt

TEST(TextPrompt, TypingOnTheKeyboardAcrossLayoutsEscapesTheValue) {
    struct Case {
        const char* what;
        // The last tap has to be OK, because the loop splits it off. The signs layout is reached
        // by way of the digits layout, hence "123..." before "?!(...".
        std::vector<std::string> taps;
        // The text as the keyboard holds it, then as the completion receives it; they differ only
        // where a character needs escaping.
        std::string field, want;
    };
    const std::vector<Case> cases = {
        {"a & b", {"a", "123...", "?!(...", "&", "abc...", "b", "OK"}, "a&b", "a&amp;b"},
        {"shift", {"SHIFT", "Q", "SHIFT", "q", "OK"}, "Qq", "Qq"},
        {"digits", {"123...", "7", ".", "0", "OK"}, "7.0", "7.0"},
        {"line feed", {"x", "123...", "?!(...", "ENTER", "<", "OK"}, "x\n<", "x&#xA;&lt;"},
        {"quote", {"123...", "?!(...", "\"", ">", "OK"}, "\">", "&quot;&gt;"},
        {"DEL", {"a", "b", "DEL", "c", "OK"}, "ac", "ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestApp t;
        auto& d = t.driver();
        Calls calls;
        dlgs::GetTextOptions o;
        o.returnDetails = calls.details(7, "x");
        o.titleString = "Reference";
        dlgs::GetText(o);
        EXPECT_TRUE(d.hasText("Reference"));
        // Everything but the OK is tapped first, since OK closes the prompt and the keyboard's
        // text could not be read after it.
        std::vector<std::string> beforeOk(c.taps.begin(), c.taps.end() - 1);
        tapAll(d, beforeOk);
        // ENTER does not notify: the field catches up at the next notifying key, so read it once they are all in.
        EXPECT_EQ(dlgs::osKeyboard->getText(), c.field);
        ASSERT_TRUE(d.tapText("OK"));
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_EQ(calls.values[0], c.want);
        EXPECT_EQ(calls.arg1s[0], 7);
        EXPECT_EQ(calls.arg2s[0], "x");
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_TRUE(ofType(dialogLayer(t), "key").empty()) << "the keyboard goes with the panel";
    }
}

TEST(TextPrompt, TheFieldShowsTheRawTextAndTheValueIsEscaped) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    tapAll(d, {"a", "123...", "?!(...", "&", "abc...", "b"});
    // The ampersand is shown as typed; it turns into &amp; only in the value handed over on
    // completion.
    EXPECT_EQ(shownField(t), "a&b");
    ASSERT_TRUE(d.tapText("OK"));
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], "a&amp;b");
}

TEST(TextPrompt, HardwareLettersAndDigitsTypeAndEnterCompletes) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    d.key(letterKey('d'));
    // The same kind of key event with Shift held gives a capital, though the key code does not
    // differ between the two cases.
    d.key(letterKey('n'), true);
    d.key(digitKey('4'));
    EXPECT_EQ(shownField(t), "dN4");
    // Enter completes whatever layout is showing.
    ASSERT_TRUE(d.tapText("123..."));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], "dN4");
}

TEST(TextPrompt, ADesktopKeyboardsBackspaceDeletesSpaceTypesAndEscapeCancels) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    o.initialValue = "ab";
    dlgs::GetText(o);
    d.keyName("backspace");
    EXPECT_EQ(shownField(t), "a");
    d.keyName("space");
    d.key(letterKey('c'));
    EXPECT_EQ(shownField(t), "a c");
    // The field holds three characters, so the last two of the five presses meet an empty text and
    // must do nothing.
    for (int i = 0; i < 5; ++i) d.keyName("backspace");
    EXPECT_EQ(shownField(t), "");
    // Space obeys the maximum as any typed character does.
    for (int i = 0; i < 45; ++i) d.keyName("space");
    EXPECT_EQ(shownField(t), std::string(40, ' '));
    // Taking one space off the full forty makes room for the z, so the value is 39 spaces and a z.
    // Leading spaces are not trimmed.
    d.keyName("backspace");
    d.key(letterKey('z'));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], std::string(39, ' ') + "z");

    // Escape still cancels; once the prompt is closed the keys reach nothing.
    dlgs::GetText(o);
    d.keyName("space");
    d.keyName("back");
    ASSERT_EQ(calls.values.size(), 2u);
    EXPECT_TRUE(calls.values[1].is_null());
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    d.keyName("backspace");
    d.keyName("space");
    EXPECT_EQ(calls.values.size(), 2u);
}

// A window's text input gives capitals and signs as typed; the keys that typed them type nothing more, while Enter,
// Backspace and Back keep their work. Text reaches only a text prompt in front.
TEST(TextPrompt, TextFromTheWindowIsTypedAsItCameAndItsKeysTypeNothingMore) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    // wantsText tells the window whether to take text input. It must follow the prompt: false
    // before it opens, true while it is in front, false once it has closed.
    EXPECT_FALSE(t.application().input().wantsText());
    dlgs::GetText(o);
    EXPECT_TRUE(t.application().input().wantsText()) << "the window turns its text input on";
    // "A" typed with Shift let go before the key: the key's release says no Shift, the text says "A".
    EXPECT_TRUE(d.text("A"));
    // The last field marks a key whose character arrives as text. Were this release typed too, the
    // field would begin "Aa" and not "A".
    platform::KeyEvent up{platform::KeyPhase::Up, "a", letterKey('a'), false, true};
    t.application().input().deliverKey(up);
    EXPECT_TRUE(d.text("isle 3"));
    EXPECT_EQ(shownField(t), "Aisle 3");
    // Backspace works on text from the window as on typed keys: the 3 goes and the next text
    // continues after "Aisle ".
    d.keyName("backspace");
    EXPECT_TRUE(d.text("4 DN-77 & <x>"));
    EXPECT_EQ(shownField(t), "Aisle 4 DN-77 & <x>");
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], "Aisle 4 DN-77 &amp; &lt;x&gt;");
    EXPECT_FALSE(t.application().input().wantsText()) << "and off again once the prompt closes";
    // With no text prompt in front the text goes nowhere, and a key marked as typing text acts as ever.
    EXPECT_FALSE(d.text("x"));
    dlgs::GetNumberOptions n;
    // A number prompt does not take window text, so the text "5" is turned away, while the marked
    // key for 5 is entered as usual and gives the value 5.
    n.returnDetails = calls.details();
    dlgs::GetNumber(n);
    EXPECT_FALSE(d.text("5"));
    platform::KeyEvent five{platform::KeyPhase::Up, "5", '5', false, true};
    t.application().input().deliverKey(five);
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 2u);
    EXPECT_EQ(calls.values[1], 5);
    // The maximum applies to text as to keys, a character of several bytes counting once.
    dlgs::GetText(o);
    // 39 letters and an accented one of two bytes make 40 characters in 41 bytes. A limit counted
    // in bytes would lose or split the last one; as it is, only "yz" is dropped. The call still
    // reports the text as taken.
    EXPECT_TRUE(d.text(std::string(39, 'x') + "\xc3\xa9" + "yz"));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 3u);
    EXPECT_EQ(calls.values[2], std::string(39, 'x') + "\xc3\xa9");
}

TEST(TextPrompt, FortyCharactersAtMost) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    // 45 letters run through the alphabet and start again, of which the last five must be refused.
    for (int i = 0; i < 45; ++i) d.key(letterKey('a' + i % 26));
    EXPECT_EQ(shownField(t).size(), 40u);
    // At the maximum a touched key is refused like a hardware one. DEL then frees one place, which
    // the z takes, so the length stays at 40 while the last character changes.
    ASSERT_TRUE(d.tapText("q"));
    EXPECT_EQ(shownField(t).size(), 40u);
    ASSERT_TRUE(d.tapText("DEL"));
    ASSERT_TRUE(d.tapText("z"));
    EXPECT_EQ(shownField(t).size(), 40u);
    EXPECT_EQ(shownField(t).back(), 'z');
    // The field is full, so the scanner's digits are refused, yet its Enter still completes the
    // prompt.
    scannerBurst("123");
    ASSERT_EQ(calls.values.size(), 1u);
    // None of the characters is one that gets escaped, so the value is as long as the text in the
    // field.
    EXPECT_EQ(calls.values[0].get<std::string>().size(), 40u);
}

TEST(TextPrompt, CancelAndBackGiveNoValue) {
    struct Case {
        const char* what;
        // How the prompt is left. CANCEL and Back must act the same from whichever layout is
        // showing.
        std::function<void(app::Driver&)> act;
    };
    const std::vector<Case> cases = {
        {"CANCEL on letters", [](app::Driver& d) { EXPECT_TRUE(d.tapText("CANCEL")); }},
        {"CANCEL on digits",
         [](app::Driver& d) {
             EXPECT_TRUE(d.tapText("123..."));
             EXPECT_TRUE(d.tapText("CANCEL"));
         }},
        {"Back", [](app::Driver& d) { d.keyName("back"); }},
        {"Back on signs",
         [](app::Driver& d) {
             EXPECT_TRUE(d.tapText("123..."));
             EXPECT_TRUE(d.tapText("?!(..."));
             d.keyName("back");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestApp t;
        auto& d = t.driver();
        Calls calls;
        dlgs::GetTextOptions o;
        o.returnDetails = calls.details("arg");
        // Cancelling must give null and not this text, so that a caller can tell a cancelled
        // prompt from one confirmed unchanged.
        o.initialValue = "keep";
        dlgs::GetText(o);
        c.act(d);
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_TRUE(calls.values[0].is_null());
        // The caller's argument comes back on cancelling too, so the completion can tell which
        // request was given up.
        EXPECT_EQ(calls.arg1s[0], "arg");
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_EQ(dlgs::osKeyboard, nullptr);
        EXPECT_TRUE(ofType(dialogLayer(t), "key").empty());
        EXPECT_TRUE(test::TestApp::logContains("TEXT ENTRY WAS CANCELLED"));
    }
}

TEST(TextPrompt, AnInitialValueIsShownAndDelRemovesItsLastCharacter) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    o.initialValue = "Brindle-7";
    dlgs::GetText(o);
    EXPECT_EQ(shownField(t), "Brindle-7");
    // The initial text is in the keyboard's buffer as if typed, so DEL works on it and OK returns
    // what is left.
    ASSERT_TRUE(d.tapText("DEL"));
    EXPECT_EQ(shownField(t), "Brindle-");
    ASSERT_TRUE(d.tapText("OK"));
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], "Brindle-");
}

TEST(TextPrompt, FieldAndKeyboardGeometry) {
    test::TestApp t;
    t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    o.titleString = "Notes";
    dlgs::GetText(o);
    const json layer = dialogLayer(t);
    const auto titles = find(layer, [](const json& n) { return n.value("text", "") == "Notes"; });
    ASSERT_EQ(titles.size(), 1u);
    const double t_ = titles[0]["bounds"]["height"].get<double>();
    // The field is centred 32 below the title and is itself 32 high, so its top is 16 above that
    // centre. The title's height is read from the dump, not assumed.
    expectBox(withId(layer, "textField"), 58, 72 + t_ + 32 - 16, 204, 32, "field");
    const json text = withId(layer, "textFieldText");
    // The text starts 4 inside the field's left edge, the same margin that the scrolling of a long
    // text keeps to.
    EXPECT_NEAR(text["bounds"]["x"].get<double>(), 58 + 4, 1e-3);
    EXPECT_NEAR(text["bounds"]["y"].get<double>(), 72 + t_ + 32 + 7.75 - 16, 1e-3);
    // The keyboard in its small-letter layout, above the panel.
    const auto q = find(layer, [](const json& n) { return n["type"] == "key" && n["text"] == "q"; });
    ASSERT_EQ(q.size(), 1u);
    // Ten keys of 30.2 with nine gaps of 2 fill the width of 320, and four rows of 46 with three
    // gaps of 2, started at 288, end at 478, one gap above the bottom of the screen.
    expectBox(q[0], 0, 288, 30.2, 46, "q");
    EXPECT_EQ(dlgs::osKeyboard->currentKeyboardMode(), onScreenKeyboard::KeyBoardMode::letters_small);
}

TEST(TextPrompt, TheFieldKeepsTheEndOfTheTextInViewOnOneLineInsideItsMargin) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    const json field = withId(dialogLayer(t), "textField");
    // The text may use the field's width less a margin of 4 on each side, so right is left plus
    // the width less 8.
    const double left = field["bounds"]["x"].get<double>() + 4;
    const double right = left + field["bounds"]["width"].get<double>() - 8;
    const double top = field["bounds"]["y"].get<double>();
    const double bottom = top + field["bounds"]["height"].get<double>();
    // Fetches a new dump at each call, since the text moves with every key and an earlier box
    // would be out of date.
    auto textBox = [&] { return withId(dialogLayer(t), "textFieldText")["bounds"]; };

    // Short: from the left margin. Past the field's width: its end at the right margin, its start out of sight.
    for (int i = 0; i < 5; ++i) d.key(letterKey('w'));
    EXPECT_NEAR(textBox()["x"].get<double>(), left, 1e-3);
    for (int i = 0; i < 30; ++i) d.key(letterKey('w'));
    ASSERT_EQ(shownField(t), std::string(35, 'w'));
    EXPECT_LT(textBox()["x"].get<double>(), left);
    EXPECT_NEAR(textBox()["x"].get<double>() + textBox()["width"].get<double>(), right, 1e-3);
    // Deleting back to a short text brings the start back.
    ASSERT_TRUE(d.tapText("DEL"));
    // With the DEL above, 32 of the 35 letters go, which leaves the "www" that the last part of
    // the test builds on.
    for (int i = 0; i < 31; ++i) d.keyName("backspace");
    EXPECT_NEAR(textBox()["x"].get<double>(), left, 1e-3);

    // A line feed from the signs layout is a mark on the one line, inside the field; the value keeps the line feed.
    tapAll(d, {"123...", "?!(...", "ENTER", "<"});
    // The field draws a return arrow where the line feed is, so the text stays on one line; the
    // value below still has the line feed, escaped as &#xA;.
    EXPECT_EQ(shownField(t), "www\u21B5<");
    EXPECT_GE(textBox()["y"].get<double>(), top);
    EXPECT_LE(textBox()["y"].get<double>() + textBox()["height"].get<double>(), bottom);
    ASSERT_TRUE(d.tapText("OK"));
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], "www&#xA;&lt;");
}

TEST(TextPrompt, TheKeyboardIsFlushWithTheBottomOfAVisibleAreaOfAnyShape) {
    // The visible areas of windows taller and wider than the content area, as the window's letter-box makes them.
    const std::vector<theme::VisibleArea> areas = {{320, 480, 0, 0}, {320, 568.889, 0, -44.444}, {840, 480, -260, 0}};
    for (const auto& area : areas) {
        SCOPED_TRACE(area.height);
        test::TestApp t;
        auto& d = t.driver();
        // The dialogs' sizes are worked out from the visible area, so calcSizes has to follow the
        // change and come before the prompt opens.
        theme::setVisibleArea(area);
        dlgs::calcSizes();
        Calls calls;
        dlgs::GetTextOptions o;
        o.returnDetails = calls.details();
        dlgs::GetText(o);
        // "letters" is not a key but a name for the layout the prompt opens with, so it is not
        // tapped. The order of the other two matters, as the signs are reached from the digits
        // layout.
        for (const std::string layout : {"letters", "123...", "?!(..."}) {
            SCOPED_TRACE(layout);
            if (layout != "letters") {
                ASSERT_TRUE(d.tapText(layout));
            }
            // The starting values lie outside what keys can give, so that the first key replaces
            // them. Were no keys found, they would remain and the checks on the edges would fail.
            double bottom = 0, left = 1e9, right = -1e9;
            for (const auto& key : ofType(dialogLayer(t), "key")) {
                const auto& b = key["bounds"];
                bottom = std::max(bottom, b["y"].get<double>() + b["height"].get<double>());
                left = std::min(left, b["x"].get<double>());
                right = std::max(right, b["x"].get<double>() + b["width"].get<double>());
            }
            // The keys end one gap (2) above the visible bottom and stay within the visible width.
            EXPECT_NEAR(bottom, area.y0 + area.height - 2, 1e-3);
            EXPECT_GE(left, area.x0);
            EXPECT_LE(right, area.x0 + area.width + 1e-3);
            // Only the letters layout must reach both sides of the visible area; the digits and
            // signs just have to stay within it.
            if (layout == "letters") {
                EXPECT_NEAR(left, area.x0, 1e-3);
                EXPECT_NEAR(right, area.x0 + area.width, 1e-3);
            }
        }
        // Still a working keyboard.
        tapAll(d, {"abc...", "k", "OK"});
        ASSERT_EQ(calls.values.size(), 1u);
        EXPECT_EQ(calls.values[0], "k");
    }
}

TEST(TextPrompt, EscapingTable) {
    struct Case {
        std::string in, out;
    };
    // Markup signs, except the apostrophe, become named entities and control characters other than
    // tab become hexadecimal references. An ampersand is escaped even where it already begins an
    // entity, so "&lt;" becomes "&amp;lt;". Bytes above 0x7F pass unchanged, which keeps UTF-8
    // text whole.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain Text 123", "plain Text 123"},
        {"a&b", "a&amp;b"},
        {"<tag attr=\"v\">", "&lt;tag attr=&quot;v&quot;&gt;"},
        {"&lt;", "&amp;lt;"},
        {"line\nfeed", "line&#xA;feed"},
        {"tab\tkept", "tab\tkept"},
        {"\r\x01\x7f", "&#xD;&#x1;&#x7F;"},
        {"!?$@%[](){}/\\,;:.~#'`*+-=|_", "!?$@%[](){}/\\,;:.~#'`*+-=|_"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dlgs::escapeText(c.in), c.out);
    }
}

TEST(TextPrompt, OpensAndClosesWithItsLogLines) {
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    d.key(letterKey('k'));
    d.key(kEnter);
    // Each line needs only to be somewhere in the log; their order is not checked.
    for (const char* line :
         {">> Entering: GetText - (DIALOGS)", "Created TextField", "****************** Creating Keyboard...",
          "keyboard Type: letters_small", "Done Keyboard...", "<< Exiting:  GetText - (DIALOGS)", "yay, tasty key",
          "Input of data complete...", "here...", ">> Entering: EXT GetText_okButtonTouch - (DIALOGS)", "osKeyboard"}) {
        EXPECT_TRUE(test::TestApp::logContains(line)) << line;
    }
}

// ---- What reaches the log

TEST(PromptSecurity, NothingTypedIntoATextPromptReachesTheLog) {
    // An unlikely run of letters, so that a hit in the log can only be the typed text and not some
    // ordinary word.
    const std::string marker = "zqxjvk";
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetTextOptions o;
    o.returnDetails = calls.details();
    dlgs::GetText(o);
    // Half of the marker is touched on the screen and the rest typed on hardware keys, so both
    // ways in are covered.
    tapAll(d, {"z", "q"});
    for (char c : std::string("xjvk")) d.key(letterKey(c));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], marker);
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find(marker), std::string::npos) << line;
    // The key handler's diagnostics named the keys as "*" while the prompt was open.
    EXPECT_TRUE(test::TestApp::logContains("handling key *"));
    // The handler logs one key at a time, so the whole marker would not show up on a line even if
    // each key were named. The hardware letters are therefore looked for singly.
    for (const auto& line : logBuffer::record.PTDEBUGLOG) {
        for (const std::string k : {"handling key x", "handling key j", "handling key v", "handling key k"}) {
            EXPECT_EQ(line.find(k), std::string::npos) << line;
        }
    }
    // The buffer and the file are checked apart, because a line could reach one without the other.
    EXPECT_FALSE(inLogFile(t, marker));
}

TEST(PromptSecurity, APasswordPromptsDigitsNeverReachTheLog) {
    const std::string marker = "8675309";
    test::TestApp t;
    auto& d = t.driver();
    Calls calls;
    dlgs::GetNumberOptions o;
    o.returnDetails = calls.details();
    // This is the option that makes the key handler log "*" for a digit, as the check below
    // expects.
    o.isPassword = true;
    dlgs::GetNumber(o);
    tapAll(d, {"8", "6", "7"});
    for (char c : std::string("5309")) d.key(digitKey(c));
    d.key(kEnter);
    ASSERT_EQ(calls.values.size(), 1u);
    EXPECT_EQ(calls.values[0], 8675309);
    // The four digits from the hardware keys are looked for; as they end the marker, this finds
    // the full number as well.
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find("5309"), std::string::npos) << line;
    EXPECT_TRUE(test::TestApp::logContains("handling key *"));
    EXPECT_FALSE(inLogFile(t, "5309"));
}

// ---- Scripted commands

TEST(Script, DialogNumberAndTextLogWhatTheyReceived) {
    struct Case {
        // The command that opens the prompt, the commands that work it, and the end of the line
        // the completion logs.
        const char* line;
        std::vector<std::string> script;
        const char* logged;
    };
    // What is logged depends on the prompt. A plain number appears as its value and a cancelled
    // text or permitted empty number as none, but a password or a text gives only its length: keys
    // 55 and 53 type 75 and log 2, and "ab" with a c logs 3.
    const std::vector<Case> cases = {
        {R"(dialog number {"titleString": "Site", "intialValue": 3})",
         {"tap \"4\"", "tap \"OK\""},
         "dialog result: 34"},
        {R"(dialog number {"asString": true, "maxLength": 3})",
         {"tap \"0\"", "tap \"1\"", "tap \"2\"", "tap \"3\"", "key 13"},
         "dialog result: 012"},
        {R"(dialog number {"allowedNil": true})", {"key 13"}, "dialog result: none"},
        {R"(dialog number {"isPassword": true})", {"key 55", "key 53", "key 13"}, "dialog result: 2"},
        {R"(dialog number {})", {"keyname back"}, "dialog result: -1"},
        {"dialog number", {"key 13"}, "dialog result: 0"},
        {R"(dialog text {"titleString": "Notes", "initialValue": "ab"})", {"key 67", "tap \"OK\""}, "dialog result: 3"},
        {R"(dialog text {})", {"tap \"CANCEL\""}, "dialog result: none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::TestApp t;
        auto& d = t.driver();
        app::ScriptRunner runner(d, t.root());
        // runLine gives back an empty string when a command worked and an error message otherwise.
        EXPECT_EQ(runner.runLine(c.line), "");
        for (const auto& l : c.script) EXPECT_EQ(runner.runLine(l), "") << l;
        EXPECT_TRUE(logEndsWith(c.logged)) << c.logged;
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    }
    test::TestApp t;
    app::ScriptRunner runner(t.driver(), t.root());
    // Unfinished JSON, an array in place of an object, a negative length and two options of the
    // wrong type. Each must give an error, and the count below shows that none of them left a
    // prompt open.
    for (const char* bad : {"dialog number {", "dialog number [1]", R"(dialog number {"maxLength": -2})",
                            R"(dialog number {"asString": "yes"})", R"(dialog text {"initialValue": 5})"}) {
        EXPECT_NE(runner.runLine(bad), "") << bad;
    }
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

TEST(Script, ATextPromptsResultIsItsLengthNeverItsText) {
    test::TestApp t;
    auto& d = t.driver();
    app::ScriptRunner runner(d, t.root());
    EXPECT_EQ(runner.runLine("dialog text {}"), "");
    // The codes of W, Y, K and Q, pressed without Shift, so the text typed is wykq and its length
    // 4.
    for (const char* k : {"key 87", "key 89", "key 75", "key 81"}) EXPECT_EQ(runner.runLine(k), "");
    EXPECT_EQ(runner.runLine("key 13"), "");
    EXPECT_TRUE(logEndsWith("dialog result: 4"));
    for (const auto& line : logBuffer::record.PTDEBUGLOG) EXPECT_EQ(line.find("wykq"), std::string::npos) << line;
}

namespace {

// Every text drawn in the dialog layer: its text, the size it is drawn at with its squeeze, and whether it was cut.
struct DrawnLabel {
    std::string text;
    // Size as drawn, after any shrinking to fit; squeeze is the horizontal scale of the letters,
    // so a smaller figure means narrower text.
    double size;
    double squeeze;
    bool cut;
};
// Reads the display objects themselves and not the dump, going through groups within groups in
// drawing order.
std::vector<DrawnLabel> drawnLabels(test::TestApp& t) {
    std::vector<DrawnLabel> out;
    // Held in a std::function so that the lambda can call itself by name for the groups it finds.
    std::function<void(const platform::display::Group&)> walk = [&](const platform::display::Group& g) {
        for (const auto& c : g.children()) {
            if (auto* text = dynamic_cast<const platform::display::Text*>(c.get())) {
                const double squeeze = text->options().horizontalScale;
                out.push_back({text->text(), text->drawnSize(), squeeze, text->ellipsized()});
            }
            if (auto* sub = dynamic_cast<const platform::display::Group*>(c.get())) walk(*sub);
        }
    };
    walk(t.application().stage().dialogLayer());
    return out;
}

}  // namespace

// A key's label that fits is never cut, and every key of the pad and the keyboard's layouts stays legible.
TEST(Prompts, KeyLabelsAreNeverCutAndStayLegible) {
    // The content area alone, and the visible area of the 360 x 640 window.
    const std::vector<theme::VisibleArea> areas = {{320, 480, 0, 0}, {320, 568.889, 0, -44.444}};
    for (const auto& area : areas) {
        SCOPED_TRACE(area.height);
        test::TestApp t;
        auto& d = t.driver();
        theme::setVisibleArea(area);
        dlgs::calcSizes();
        Calls calls;
        dlgs::GetNumberOptions n;
        n.returnDetails = calls.details();
        dlgs::GetNumber(n);
        // Labels are copied out while each prompt or layout is on screen, because the next tap
        // replaces them.
        std::vector<std::vector<DrawnLabel>> shown{drawnLabels(t)};
        // The entry is empty, so a single Back closes the number prompt and the later lists hold
        // only the text prompt's labels.
        d.keyName("back");
        dlgs::GetTextOptions o;
        o.returnDetails = calls.details();
        dlgs::GetText(o);
        shown.push_back(drawnLabels(t));
        // Each label must be on the layout that the tap before it brought up, so capitals, digits
        // and signs are visited in this order.
        for (const char* layout : {"SHIFT", "123...", "?!(..."}) {
            ASSERT_TRUE(d.tapText(layout)) << layout;
            shown.push_back(drawnLabels(t));
        }
        std::set<std::string> seen;
        for (const auto& labels : shown)
            for (const auto& l : labels) {
                // An empty title or entry is a text object too, with nothing in it to read or cut.
                if (l.text.empty()) continue;
                seen.insert(l.text);
                EXPECT_FALSE(l.cut) << "\"" << l.text << "\" is cut";
                EXPECT_GE(l.size, 10) << "\"" << l.text << "\" is drawn at " << l.size;
                EXPECT_GE(l.squeeze, 0.7) << "\"" << l.text << "\" is squeezed to " << l.squeeze;
            }
        // Makes sure the walk reached the keys of both prompts; with no labels collected, the
        // loops above would pass without checking anything.
        for (const char* label : {"ESC", "OK", "CANCEL", "DEL"}) EXPECT_TRUE(seen.count(label)) << label;
    }
}
