// The on-screen keyboard's state without any drawing: the maximum counted in UTF-8 characters, DEL on multi-byte
// characters, SHIFT, the layout cycle and what each key does; its options with their checks; the layouts' keys.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/os/Print.h"

namespace osk = onScreenKeyboard;
using osk::KeyBoardMode;
using osk::KeyboardState;

namespace {

// Collects printed lines instead of the console, for the length of one test.
struct PrintCollector {
    // Each print call adds one entry. Its values are joined by a single space, so a call with "a"
    // and "b" is kept as "a b", and tests can compare whole lines.
    std::vector<std::string> lines;
    platform::PrintFunction old;
    PrintCollector() {
        // The callback holds this, so the collector has to stay where it was built until its
        // destructor runs. The function it displaces is kept for putting back, which lets
        // collectors nest.
        old = platform::setPrintFunction([this](const std::vector<platform::PrintArg>& args) {
            std::string line;
            for (const auto& a : args) line += (line.empty() ? "" : " ") + platform::toText(a);
            lines.push_back(line);
        });
    }
    // Collectors in one scope are destroyed in reverse order. Where a test has log and then log2,
    // log2 puts back log's callback first and log then puts back the function from before the
    // test.
    ~PrintCollector() { platform::setPrintFunction(old); }
};

// Returns a reference into layout.keys, so the layout must outlive its use. The first matching
// label wins. A label that is not there records a failure without stopping the test.
const osk::PlacedKey& keyLabelled(const osk::Layout& layout, const std::string& label) {
    for (const auto& k : layout.keys)
        if (k.label == label) return k;
    ADD_FAILURE() << "no key labelled " << label;
    // Static because a reference to it is returned. After a failed search the caller goes on with
    // this default key instead of a dangling reference.
    static const osk::PlacedKey none;
    return none;
}

// Builds the layout with default settings, so a test can name a key by mode and label alone. The
// mode must be one that has a layout, since the optional is dereferenced directly.
const osk::PlacedKey& keyIn(KeyBoardMode mode, const std::string& label) {
    static std::deque<osk::Layout> kept;  // the references handed out must outlive the call
    // A deque leaves references to its earlier elements valid when one is added at the end, so
    // keys from previous calls stay usable. Layouts pile up here until the test program ends.
    kept.push_back(*osk::layoutFor(mode, osk::Settings{}));
    return keyLabelled(kept.back(), label);
}

// Labels are matched as exact strings, blanks included. The space bar of the two letter layouts
// has a longer label than that of the digits and signs layouts, hence two constants.
const std::string kSpaceLetters = "[                 ]";
const std::string kSpaceOthers = "[         ]";

}  // namespace

TEST(KeyboardState, TheMaximumCountsUtf8Characters) {
    struct Case {
        const char* name;
        // Zero means no limit: the first row starts with 500 characters and still takes one more.
        std::size_t max;
        std::string text;
        std::string character;
        bool accepted;
    };
    // The rows sit on both sides of the limit and tell characters from bytes. With a maximum of 3,
    // "éé" is four bytes but two characters, so "x" fits; "ééé" is three characters and refuses
    // it.
    const std::vector<Case> cases = {
        {"no limit takes anything", 0, std::string(500, 'a'), "b", true},
        {"one below the maximum", 3, "ab", "c", true},
        {"at the maximum", 3, "abc", "d", false},
        {"two-byte characters count once each", 3, "\xC3\xA9\xC3\xA9", "x", true},             // "éé"
        {"three two-byte characters fill three", 3, "\xC3\xA9\xC3\xA9\xC3\xA9", "x", false},   // "ééé"
        {"a multi-byte character fits the last place", 3, "ab", "\xE2\x82\xAC", true},         // "€"
        {"four-byte characters count once", 2, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},  // emoji
        {"a text set beyond the maximum takes nothing", 3, "abcdef", "g", false},
        {"forty of forty", 40, std::string(40, 'x'), "y", false},
        {"thirty-nine of forty", 40, std::string(39, 'x'), "y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardState s(c.max);
        s.setText(c.text);
        EXPECT_EQ(s.append(c.character), c.accepted);
        // A refused character must leave the text exactly as it was, with no part of its bytes
        // added.
        EXPECT_EQ(s.text(), c.accepted ? c.text + c.character : c.text);
    }
}

TEST(KeyboardState, TypingUpToTheMaximumThenDelOpensOnePlace) {
    KeyboardState s(40);
    const std::string e = "\xC3\xA9";  // é: two bytes, one character
    // Forty two-byte characters make 80 bytes. A limit counted in bytes would already refuse the
    // twenty-first.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(s.append(e)) << i;
    EXPECT_EQ(s.length(), 40u);
    EXPECT_EQ(s.text().size(), 80u);
    EXPECT_TRUE(s.isFull());
    EXPECT_FALSE(s.append("a"));
    // Both bytes of the last é must go: the length drops from 40 to 39, which opens the one place
    // that "a" then takes.
    s.deleteLast();
    EXPECT_EQ(s.length(), 39u);
    EXPECT_TRUE(s.append("a"));
    EXPECT_EQ(s.length(), 40u);
    EXPECT_EQ(s.text().back(), 'a');
}

TEST(KeyboardState, ATextSetLongerThanTheMaximumTakesNothingUntilShortenedBelowIt) {
    KeyboardState s(3);
    s.setText("abcde");  // setText does not check
    EXPECT_EQ(s.text(), "abcde");
    // The length goes 5, 4, 3, 2 against a maximum of 3. "z" is refused at 5, 4 and also at 3,
    // since a full text takes nothing, and is accepted only once "ab" is left.
    const std::vector<std::string> expected = {"abcd", "abc", "ab"};
    for (const auto& after : expected) {
        EXPECT_FALSE(s.append("z"));
        s.deleteLast();
        EXPECT_EQ(s.text(), after);
    }
    EXPECT_TRUE(s.append("z"));
    EXPECT_EQ(s.text(), "abz");
}

TEST(KeyboardState, DelRemovesOneWholeCharacter) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    // The euro sign and the "b" after it are separate literals because a hex escape swallows every
    // hex digit that follows, and b is one. The rows cover characters of one to four bytes, an
    // empty text that must stay empty, and a byte that is not valid UTF-8 and is removed alone.
    const std::vector<Case> cases = {
        {"empty stays empty", "", ""},
        {"one ASCII letter", "a", ""},
        {"last ASCII letter", "abc", "ab"},
        {"a two-byte character alone", "\xC3\xA9", ""},
        {"a two-byte character after a letter", "a\xC3\xA9", "a"},
        {"a three-byte character", "a\xE2\x82\xAC", "a"},
        {"a four-byte character", "ab\xF0\x9F\x98\x80", "ab"},
        {"a letter after a multi-byte one",
         "\xE2\x82\xAC"
         "b",
         "\xE2\x82\xAC"},
        {"a line feed", "a\n", "a"},
        {"a stray byte counts as one character", "a\xFF", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardState s;
        s.setText(c.before);
        s.deleteLast();
        EXPECT_EQ(s.text(), c.after);
    }
}

TEST(KeyboardState, ShiftSwapsSmallAndCapitalLettersAndKeepsTheText) {
    KeyboardState s;
    // The mode is an optional that the loop below dereferences to find the SHIFT key, so it must
    // be set before the first press.
    s.setMode(KeyBoardMode::letters_small);
    s.setText("ab");
    // Four presses make two full round trips, so going back to small letters is checked as well as
    // leaving them.
    const std::vector<KeyBoardMode> expected = {KeyBoardMode::letters_large, KeyBoardMode::letters_small,
                                                KeyBoardMode::letters_large, KeyBoardMode::letters_small};
    for (auto want : expected) {
        // The SHIFT key of the layout showing now.
        const auto out = s.press(keyIn(*s.mode(), "SHIFT").info);
        EXPECT_EQ(out.drawLayout, want);
        EXPECT_EQ(s.mode(), want);
        // SHIFT changes the layout but not the text, so there is no change of text to report.
        EXPECT_FALSE(out.notify);
        EXPECT_EQ(s.text(), "ab");
    }
    // Only letters have a shifted partner. For the digits layout the answer is an empty optional,
    // not the same mode again.
    EXPECT_EQ(KeyboardState::shifted(KeyBoardMode::numbers), std::nullopt);
}

TEST(KeyboardState, LayoutKeysCycleLettersDigitsSignsSmallLetters) {
    struct Case {
        KeyBoardMode from;
        const char* label;
        KeyBoardMode to;
    };
    // Both letter layouts lead to digits, and signs lead back to small letters, so someone who
    // started from capitals does not return to them by this cycle.
    const std::vector<Case> cases = {
        {KeyBoardMode::letters_small, "123...", KeyBoardMode::numbers},
        {KeyBoardMode::letters_large, "123...", KeyBoardMode::numbers},
        {KeyBoardMode::numbers, "?!(...", KeyBoardMode::signs},
        {KeyBoardMode::signs, "abc...", KeyBoardMode::letters_small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KeyboardState s;
        s.setMode(c.from);
        // The two-byte é shows that switching layouts leaves the bytes of the text alone.
        s.setText("k\xC3\xA9");
        const auto out = s.press(keyIn(c.from, c.label).info);
        EXPECT_EQ(out.drawLayout, c.to);
        EXPECT_EQ(s.mode(), c.to);
        // The static function and the key press must agree on the next layout, since either can be
        // used to find it.
        EXPECT_EQ(KeyboardState::nextInCycle(c.from), c.to);
        EXPECT_FALSE(out.notify);
        EXPECT_EQ(s.text(), "k\xC3\xA9");
    }

    // Round the whole cycle by the keys alone.
    KeyboardState s;
    s.setMode(KeyBoardMode::letters_small);
    // Each label is looked up in the layout showing at that moment. A press that failed to switch
    // would leave the next label missing, and keyLabelled would report it.
    for (const char* label : {"123...", "?!(...", "abc..."}) s.press(keyIn(*s.mode(), label).info);
    EXPECT_EQ(s.mode(), KeyBoardMode::letters_small);
}

TEST(KeyboardState, WhatEachKeyDoes) {
    struct Case {
        KeyBoardMode layout;
        std::string label;
        std::string textAfter;  // from "ab"
        // notify does not simply mean that the text changed: OK notifies with the text still "ab",
        // while ENTER adds a line feed without notifying. CANCEL sets only cancel.
        bool notify, completed, cancel;
    };
    const std::vector<Case> cases = {
        {KeyBoardMode::letters_small, "q", "abq", true, false, false},
        {KeyBoardMode::letters_large, "Q", "abQ", true, false, false},
        {KeyBoardMode::letters_small, kSpaceLetters, "ab ", true, false, false},
        {KeyBoardMode::letters_small, "DEL", "a", true, false, false},
        {KeyBoardMode::letters_small, "OK", "ab", true, true, false},
        {KeyBoardMode::letters_small, "CANCEL", "ab", false, false, true},
        {KeyBoardMode::numbers, "7", "ab7", true, false, false},
        {KeyBoardMode::numbers, ".", "ab.", true, false, false},
        {KeyBoardMode::numbers, kSpaceOthers, "ab ", true, false, false},
        {KeyBoardMode::numbers, "DEL", "a", true, false, false},
        {KeyBoardMode::numbers, "OK", "ab", true, true, false},
        {KeyBoardMode::numbers, "CANCEL", "ab", false, false, true},
        {KeyBoardMode::signs, "&", "ab&", true, false, false},
        {KeyBoardMode::signs, "\\", "ab\\", true, false, false},
        {KeyBoardMode::signs, kSpaceOthers, "ab ", true, false, false},
        {KeyBoardMode::signs, "ENTER", "ab\n", false, false, false},
        {KeyBoardMode::signs, "DEL", "a", true, false, false},
        {KeyBoardMode::signs, "OK", "ab", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(osk::modeName(c.layout) + " " + c.label);
        // A maximum of 40 leaves plenty of room after "ab", so no row is refused for length.
        KeyboardState s(40);
        s.setMode(c.layout);
        s.setText("ab");
        // Holding a reference is fine here because keyIn keeps the layouts it builds.
        const auto& key = keyIn(c.layout, c.label);
        const auto out = s.press(key.info);
        EXPECT_EQ(s.text(), c.textAfter);
        EXPECT_EQ(out.notify, c.notify);
        EXPECT_EQ(out.completed, c.completed);
        // The completed outcome must match the flag stored on the key itself, which only the OK
        // rows expect to be set.
        EXPECT_EQ(key.info.inputCompleted, c.completed);
        EXPECT_EQ(out.cancel, c.cancel);
        // None of these keys switches layouts, so no redraw is asked for and the mode stays as it
        // was.
        EXPECT_FALSE(out.drawLayout.has_value());
        EXPECT_EQ(s.mode(), c.layout);
    }
}

TEST(KeyboardLayouts, KeysAndTheirCharacters) {
    struct Case {
        KeyBoardMode mode;
        std::string typed;  // the characters of the character keys, in layout order
        // Labels longer than one byte, in layout order. The space bar shows up here by its label
        // and in typed by its blank; ENTER likewise adds a line feed to typed.
        std::vector<std::string> controls;
    };
    const std::vector<Case> cases = {
        {KeyBoardMode::letters_small,
         "qwertyuiopasdfghjklzxcvbnm ",
         {"SHIFT", "DEL", "123...", kSpaceLetters, "CANCEL", "OK"}},
        {KeyBoardMode::letters_large,
         "QWERTYUIOPASDFGHJKLZXCVBNM ",
         {"SHIFT", "DEL", "123...", kSpaceLetters, "CANCEL", "OK"}},
        {KeyBoardMode::numbers, "7894561230. ", {"?!(...", kSpaceOthers, "DEL", "CANCEL", "OK"}},
        {KeyBoardMode::signs, "!?&$@%[](){}/\\\",;:.~#'`*+-=<>|_ \n", {"abc...", kSpaceOthers, "DEL", "ENTER", "OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(osk::modeName(c.mode));
        const auto layout = osk::layoutFor(c.mode, osk::Settings{});
        ASSERT_TRUE(layout.has_value());
        std::string typed;
        std::vector<std::string> labels;
        for (const auto& k : layout->keys) {
            // Keys such as SHIFT, DEL and OK must have an empty character: anything they carried
            // would turn up in the joined string and break the comparison.
            typed += k.info.character;
            if (k.label.size() != 1) {
                labels.push_back(k.label);
            } else {
                EXPECT_EQ(k.label, k.info.character);
            }
        }
        EXPECT_EQ(typed, c.typed);
        EXPECT_EQ(labels, c.controls);
        // Every layout's characters are ASCII.
        for (unsigned char ch : typed) EXPECT_LT(ch, 0x80);
    }
    // A mode value without a layout yields an empty optional, so callers can test for it.
    EXPECT_FALSE(osk::layoutFor(static_cast<KeyBoardMode>(7), osk::Settings{}).has_value());
}

TEST(KeyboardLayouts, KeysLieInsideTheBackgroundWithoutOverlapping) {
    // A second geometry with a narrower gap and moved start positions, so the rules below are not
    // met merely by the default numbers.
    osk::Settings prompt;
    prompt.keySpace = 2;
    prompt.startY = prompt.startY_num = 288;
    prompt.startX_num = 48;
    for (const auto& settings : {osk::Settings{}, prompt}) {
        for (auto mode :
             {KeyBoardMode::letters_small, KeyBoardMode::letters_large, KeyBoardMode::numbers, KeyBoardMode::signs}) {
            SCOPED_TRACE(osk::modeName(mode) + " gap " + std::to_string(settings.keySpace));
            const auto layout = *osk::layoutFor(mode, settings);
            // The background's lower edge is expected one key gap above contentHeight: 5 units
            // with the default settings, 2 with prompt.
            const auto bg = layout.background;
            // Positions and sizes are floating-point results, so edges that should meet may differ
            // by a rounding error. This margin absorbs it.
            const double eps = 1e-9;
            // The background ends at the content area's foot.
            EXPECT_NEAR(bg.y + bg.height, config::contentHeight - settings.keySpace, eps);
            for (std::size_t i = 0; i < layout.keys.size(); ++i) {
                const auto& a = layout.keys[i].box;
                SCOPED_TRACE(layout.keys[i].label);
                EXPECT_GE(a.x, bg.x - eps);
                EXPECT_GE(a.y, bg.y - eps);
                EXPECT_LE(a.x + a.width, bg.x + bg.width + eps);
                EXPECT_LE(a.y + a.height, bg.y + bg.height + eps);
                EXPECT_NEAR(a.height, layout.keyHeight, eps);
                // Single-character keys share the standard width. Keys with longer labels may be
                // wider and are held only to the common height and the background's bounds.
                if (layout.keys[i].label.size() == 1 && layout.keys[i].label != " ") {
                    EXPECT_NEAR(a.width, layout.keyWidth, eps);
                }
                // Starting at i + 1 compares each pair once and never a key with itself.
                for (std::size_t j = i + 1; j < layout.keys.size(); ++j) {
                    const auto& b = layout.keys[j].box;
                    // Two boxes are apart when one ends before the other begins on either axis.
                    // Edges that just touch count as apart.
                    const bool apart = a.x + a.width <= b.x + eps || b.x + b.width <= a.x + eps ||
                                       a.y + a.height <= b.y + eps || b.y + b.height <= a.y + eps;
                    EXPECT_TRUE(apart) << "overlaps " << layout.keys[j].label;
                }
            }
        }
    }
}

TEST(KeyboardOptions, WrongOptionsAreLoggedAndLeaveTheirField) {
    struct Case {
        const char* name;
        nlohmann::ordered_json value;
    };
    // The rows mix wrong types, wrong array lengths and values out of range. true is no number for
    // ALPHA, and 1 is no boolean for IGNORE_ORIENTATION_CHANGES. MAX_TEXT_SIZE refuses 0, although
    // KeyboardState itself takes 0 as no limit.
    const std::vector<Case> cases = {
        {"KEY_SPACE", -1},
        {"KEY_SPACE", "2"},
        {"BGCOLOR", nlohmann::ordered_json::array({0.1, 0.2})},
        {"BGCOLOR", nlohmann::ordered_json::array({0.1, 0.2, 0.3, 0.4})},
        {"BGCOLOR", nlohmann::ordered_json::array({0.1, 1.2, 0.3})},
        {"FGCOLOR", nlohmann::ordered_json::array({0.1, "x", 0.3})},
        {"FGCOLOR", 0.5},
        {"ALPHA", 1.5},
        {"ALPHA", -0.1},
        {"ALPHA", true},
        {"START_Y", "288"},
        {"START_Y_num", nullptr},
        {"START_X_num", nlohmann::ordered_json::array({48})},
        {"MAX_TEXT_SIZE", 0},
        {"MAX_TEXT_SIZE", -3},
        {"MAX_TEXT_SIZE", "40"},
        {"IGNORE_ORIENTATION_CHANGES", 1},
    };
    const osk::Settings defaults;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value.dump());
        // Made anew for each row, so the comparison below sees only this row's output and proves
        // exactly one line was printed.
        PrintCollector log;
        const auto s = osk::applyOptions({{c.name, c.value}});
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string("param ") + c.name + " is wrong"});
        // The fields are compared whichever option was wrong, so a bad value that lands in a
        // neighbouring field is caught too.
        EXPECT_EQ(s.keySpace, defaults.keySpace);
        EXPECT_EQ(s.btnBgColor, defaults.btnBgColor);
        EXPECT_EQ(s.btnFgColor, defaults.btnFgColor);
        EXPECT_EQ(s.btnBgAlpha, defaults.btnBgAlpha);
        EXPECT_EQ(s.startY, defaults.startY);
        EXPECT_EQ(s.startY_num, defaults.startY_num);
        EXPECT_EQ(s.startX_num, defaults.startX_num);
        EXPECT_EQ(s.maxTextLength, defaults.maxTextLength);
        EXPECT_EQ(s.ignoreOrientationChanges, defaults.ignoreOrientationChanges);
    }
}

TEST(KeyboardOptions, GoodOptionsSetTheirFieldsQuietly) {
    PrintCollector log;
    // Several values sit on a limit that is still allowed, such as KEY_SPACE 0, ALPHA 0 and colour
    // parts of 0 and 1. START_Y may be negative, unlike KEY_SPACE. The unknown last name must be
    // passed over without a log line.
    const auto s = osk::applyOptions({{"KEY_SPACE", 0},
                                      {"BGCOLOR", {0, 1, 0.25}},
                                      {"FGCOLOR", {1, 0, 0.5}},
                                      {"ALPHA", 0},
                                      {"START_Y", -10},
                                      {"START_Y_num", 300.5},
                                      {"START_X_num", 12},
                                      {"MAX_TEXT_SIZE", 40},
                                      {"IGNORE_ORIENTATION_CHANGES", true},
                                      {"SOMETHING_ELSE", "is left alone"}});
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(s.keySpace, 0);
    // The option gives three colour parts; the fourth part of the stored colour is 1.
    EXPECT_EQ(s.btnBgColor, (platform::display::Colour{0, 1, 0.25, 1}));
    EXPECT_EQ(s.btnFgColor, (platform::display::Colour{1, 0, 0.5, 1}));
    EXPECT_EQ(s.btnBgAlpha, 0);
    EXPECT_EQ(s.startY, -10);
    EXPECT_EQ(s.startY_num, 300.5);
    EXPECT_EQ(s.startX_num, 12);
    EXPECT_EQ(s.startX, 0);  // never an option
    EXPECT_EQ(s.maxTextLength, 40u);
    EXPECT_TRUE(s.ignoreOrientationChanges);

    // Several wrong ones: each logged once, the right ones still applied.
    PrintCollector log2;
    // ALPHA 2 is above the range and "x" is not a number, but KEY_SPACE between them must still
    // reach its field: one bad option does not end the reading.
    const auto t = osk::applyOptions({{"ALPHA", 2}, {"KEY_SPACE", 3}, {"MAX_TEXT_SIZE", "x"}});
    EXPECT_EQ(log2.lines, (std::vector<std::string>{"param ALPHA is wrong", "param MAX_TEXT_SIZE is wrong"}));
    EXPECT_EQ(t.keySpace, 3);
}

TEST(KeyboardOptions, TheFieldsBeforeAnyOption) {
    // An empty object changes nothing, so this pins the defaults that the other option tests
    // compare against.
    const osk::Settings s = osk::applyOptions(nlohmann::ordered_json::object());
    EXPECT_EQ(s.keySpace, 5);
    EXPECT_EQ(s.btnBgColor, (platform::display::Colour{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(s.btnBgAlpha, 0.6);
    EXPECT_EQ(s.btnFgColor, (platform::display::Colour{1, 1, 1, 1}));
    EXPECT_EQ(s.startX, 0);
    EXPECT_EQ(s.startX_num, 0);
    EXPECT_DOUBLE_EQ(s.startY, config::contentHeight / 3.0);
    EXPECT_DOUBLE_EQ(s.startY_num, config::contentHeight / 3.0);
    // This is the value KeyboardState reads as no limit. It can only come from the default, as the
    // option itself refuses 0.
    EXPECT_EQ(s.maxTextLength, 0u);
}
