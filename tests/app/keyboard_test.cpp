// The on-screen keyboard on the real stage of the running app, on the manual clock: the geometry of its four layouts
// read back from the tree dump, taps reaching the listener, the keys' log lines (and nothing typed in the log),
// touch capture, the background that swallows touches, the 250 ms feedback fade, and removal from inside its own
// callbacks.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/core/logging.h"
#include "modules/core/theme.h"
#include "modules/dialogs/onScreenKeyboard.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "support/TestApp.h"

namespace osk = onScreenKeyboard;
namespace display = platform::display;
using json = nlohmann::ordered_json;
using osk::KeyBoardMode;

namespace {

// One object of the dump, flattened.
struct Node {
    std::string type, id, text;
    display::Bounds bounds;
    double opacity = 1;
    display::Bounds label;  // a key's label text
};

display::Bounds boundsOf(const json& j) {
    const auto& b = j.at("bounds");
    return {b.at("x").get<double>(), b.at("y").get<double>(), b.at("width").get<double>(),
            b.at("height").get<double>()};
}

void flatten(const json& j, std::vector<Node>& out) {
    Node n;
    n.type = j.at("type").get<std::string>();
    n.id = j.value("id", "");
    n.text = j.value("text", "");
    n.bounds = boundsOf(j);
    n.opacity = j.at("opacity").get<double>();
    if (j.contains("children"))
        for (const auto& c : j.at("children"))
            if (n.type == "key" && c.at("type") == "text") n.label = boundsOf(c);
    out.push_back(n);
    if (j.contains("children"))
        for (const auto& c : j.at("children")) flatten(c, out);
}

std::vector<Node> dumpNodes(test::TestApp& t) {
    std::vector<Node> out;
    flatten(display::dumpTree(t.application().stage()), out);
    return out;
}

std::vector<Node> nodesOf(test::TestApp& t, const std::string& type, const std::string& id = "") {
    std::vector<Node> out;
    for (auto& n : dumpNodes(t))
        if (n.type == type && (id.empty() || n.id == id)) out.push_back(n);
    return out;
}

Node keyNode(test::TestApp& t, const std::string& label) {
    for (auto& n : nodesOf(t, "key"))
        if (n.text == label) return n;
    ADD_FAILURE() << "no key " << label << " on the stage";
    return {};
}

display::Point centre(const display::Bounds& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }

// Taps the middle of the key labelled so. Found in the dump rather than by its text on the screen, since a key that
// has just been touched is fully transparent for a moment and so not on show.
bool tapKey(test::TestApp& t, const std::string& label) {
    for (auto& n : nodesOf(t, "key"))
        if (n.text == label) {
            const auto c = centre(n.bounds);
            t.driver().tap(c.x, c.y);
            return true;
        }
    return false;
}

// What the listener heard: the event's key, whether it was OK, and the text it read back.
struct Heard {
    std::string key;
    bool completed;
    std::string text;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << "{" << json(h.key).dump() << (h.completed ? " OK" : "") << " -> " << json(h.text).dump() << "}";
}

// A keyboard made as the text prompt makes it, with a listener that records what it hears.
struct Typing {
    test::TestApp t;
    app::Driver& d = t.driver();
    std::shared_ptr<osk::Keyboard> kb;
    std::vector<Heard> heard;
    int cancels = 0;

    explicit Typing(std::size_t maxText = 40, json options = {}) {
        json o = osk::textPromptOptions(maxText);
        if (options.is_object())
            for (auto& [k, v] : options.items()) o[k] = v;
        kb = osk::Keyboard::create(o);
        kb->drawKeyBoard(KeyBoardMode::letters_small);
        std::weak_ptr<osk::Keyboard> weak = kb;
        kb->setListener([this, weak](const osk::KeyboardEvent& e) {
            heard.push_back({e.key, e.target.inputCompleted, weak.lock()->getText()});
            return true;
        });
        kb->onCancel = [this] { ++cancels; };
    }

    bool tap(const std::string& label) { return tapKey(t, label); }
};

const std::string kSpaceLetters = "[                 ]";

// A log line as buffered carries the time in front: what was printed is its end.
std::vector<std::string> printedSince(std::size_t from) {
    std::vector<std::string> out;
    const auto& lines = test::TestApp::bufferedLines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto& l = lines[i];
        const auto at = l.find("      ");  // the five blanks and the one before the text
        out.push_back(at == std::string::npos ? l : l.substr(at + 6));
    }
    return out;
}

}  // namespace

TEST(OnScreenKeyboard, GeometryOfTheFourLayoutsWithThePromptsOptions) {
    struct Case {
        const char* via;  // the key that switches to the layout (none for the first)
        KeyBoardMode mode;
        std::string keys;  // the ordinary keys: each is k x h
        double k, h, firstX, tolerance;
    };
    // The figures of the issue for a 320 x 480 screen; the digit keys' width is 220 / 3, given to one decimal.
    const std::vector<Case> cases = {
        {"", KeyBoardMode::letters_small, "qwertyuiopasdfghjklzxcvbnm", 30.2, 46, 0, 1e-9},
        {"SHIFT", KeyBoardMode::letters_large, "QWERTYUIOPASDFGHJKLZXCVBNM", 30.2, 46, 0, 1e-9},
        {"123...", KeyBoardMode::numbers, "7894561230.", 73.3, 36.4, 48, 0.05},
        {"?!(...", KeyBoardMode::signs, "!?&$@%[](){}/\\\",;:.~#'`*+-=<>|_", 38.25, 36.4, 0, 1e-9},
        {"abc...", KeyBoardMode::letters_small, "qwertyuiopasdfghjklzxcvbnm", 30.2, 46, 0, 1e-9},
    };
    test::TestApp t;
    auto& d = t.driver();
    ASSERT_EQ(theme::record.currentScreenWidth, 320);
    ASSERT_EQ(theme::record.currentScreenHeight, 480);
    auto kb = osk::Keyboard::create(osk::textPromptOptions());
    kb->drawKeyBoard(KeyBoardMode::letters_small);
    for (const auto& c : cases) {
        SCOPED_TRACE(osk::modeName(c.mode) + (c.via[0] ? std::string(" via ") + c.via : ""));
        if (c.via[0]) {
            ASSERT_TRUE(d.tapText(c.via));
        }
        EXPECT_EQ(kb->currentKeyboardMode(), c.mode);

        // One layout at a time: one background, from 286 down to 478.
        const auto backgrounds = nodesOf(t, "rect", "keyboardBackground");
        ASSERT_EQ(backgrounds.size(), 1u);
        EXPECT_NEAR(backgrounds[0].bounds.y, 286, 1e-9);
        EXPECT_NEAR(backgrounds[0].bounds.y + backgrounds[0].bounds.height, 478, 1e-9);

        const auto keys = nodesOf(t, "key");
        double top = 1e9, left = 1e9;
        std::string seen;
        for (const auto& k : keys) {
            SCOPED_TRACE(k.text);
            top = std::min(top, k.bounds.y);
            // Every key lies on the background, and its label fits it as the label sizing demands.
            EXPECT_GE(k.bounds.y, backgrounds[0].bounds.y);
            EXPECT_LE(k.bounds.y + k.bounds.height, backgrounds[0].bounds.y + backgrounds[0].bounds.height + 1e-9);
            EXPECT_NEAR(k.bounds.height, c.h, 1e-9);
            EXPECT_LE(k.label.width, k.bounds.width);
            EXPECT_LE(k.label.width, k.bounds.height);
            if (c.keys.find(k.text) == std::string::npos || k.text.size() != 1) continue;
            seen += k.text;
            left = std::min(left, k.bounds.x);
            EXPECT_NEAR(k.bounds.width, c.k, c.tolerance);
        }
        EXPECT_EQ(seen, c.keys);
        EXPECT_NEAR(top, 288, 1e-9);
        EXPECT_NEAR(left, c.firstX, 1e-9);
    }
}

TEST(OnScreenKeyboard, LettersRowsAndControlKeysFollowTheKeyWidth) {
    // Placement within the letter layout by the rows' rules: k = 30.2, s = 2, h = 46 from the top at 288.
    test::TestApp t;
    t.driver();
    auto kb = osk::Keyboard::create(osk::textPromptOptions());
    kb->drawKeyBoard(KeyBoardMode::letters_small);
    const double k = 30.2, s = 2, h = 46, T = 288;
    struct Case {
        const char* label;
        double x, y, width;
    };
    const std::vector<Case> cases = {
        {"q", 0, T, k},
        {"p", 9 * (k + s), T, k},
        {"a", k / 2 + s, T + h + s, k},
        {"l", k / 2 + s + 8 * (k + s), T + h + s, k},
        {"SHIFT", 0, T + 2 * (h + s), 1.5 * k + s},
        {"z", 1.5 * k + 2 * s, T + 2 * (h + s), k},
        {"DEL", 8.5 * k + 9 * s, T + 2 * (h + s), 1.5 * k},
        {"123...", 0, T + 3 * (h + s), 1.5 * k + s},
        {"[                 ]", 1.5 * k + 2 * s, T + 3 * (h + s), 5 * k + 4 * s},
        {"CANCEL", 6.5 * k + 7 * s, T + 3 * (h + s), 2 * k + s},
        {"OK", 8.5 * k + 9 * s, T + 3 * (h + s), 1.5 * k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto b = keyNode(t, c.label).bounds;
        EXPECT_NEAR(b.x, c.x, 1e-9);
        EXPECT_NEAR(b.y, c.y, 1e-9);
        EXPECT_NEAR(b.width, c.width, 1e-9);
    }
    // The right-hand keys end at the screen's edge.
    EXPECT_NEAR(keyNode(t, "DEL").bounds.x + keyNode(t, "DEL").bounds.width, 320, 1e-9);
}

TEST(OnScreenKeyboard, TapsReachTheListenerAfterTheKeysAction) {
    using H = Heard;
    struct Case {
        const char* name;
        std::vector<std::string> taps;
        std::string text;
        std::vector<Heard> heard;
        int cancels;
    };
    const std::vector<Case> cases = {
        {"letters", {"h", "i"}, "hi", {H{"h", false, "h"}, H{"i", false, "hi"}}, 0},
        {"SHIFT is silent and twice returns to small letters",
         {"SHIFT", "H", "SHIFT", "SHIFT", "SHIFT", "i"},
         "Hi",
         {H{"H", false, "H"}, H{"i", false, "Hi"}},
         0},
        {"space", {"a", kSpaceLetters, "b"}, "a b", {H{"a", false, "a"}, H{" ", false, "a "}, H{"b", false, "a b"}}, 0},
        {"DEL on an empty text still notifies",
         {"a", "DEL", "DEL"},
         "",
         {H{"a", false, "a"}, H{"", false, ""}, H{"", false, ""}},
         0},
        {"digits and signs, ENTER silent until the next notifying key",
         {"123...", "4", ".", "?!(...", "&", "ENTER", "#", "abc...", "z"},
         "4.&\n#z",
         {H{"4", false, "4"}, H{".", false, "4."}, H{"&", false, "4.&"}, H{"#", false, "4.&\n#"},
          H{"z", false, "4.&\n#z"}},
         0},
        {"OK", {"o", "OK"}, "o", {H{"o", false, "o"}, H{"", true, "o"}}, 0},
        {"OK on the digits and the signs", {"123...", "OK", "?!(...", "OK"}, "", {H{"", true, ""}, H{"", true, ""}}, 0},
        {"CANCEL on the letters does not notify", {"x", "CANCEL"}, "x", {H{"x", false, "x"}}, 1},
        {"CANCEL on the digits", {"123...", "CANCEL"}, "", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Typing k;
        for (const auto& label : c.taps) {
            ASSERT_TRUE(k.tap(label)) << label;
        }
        EXPECT_EQ(k.kb->getText(), c.text);
        EXPECT_EQ(k.heard, c.heard);
        EXPECT_EQ(k.cancels, c.cancels);
    }
}

TEST(OnScreenKeyboard, TheMaximumRefusesFurtherKeysButTheListenerStillHears) {
    Typing k(40);
    for (int i = 0; i < 40; ++i) k.tap("m");
    EXPECT_EQ(k.kb->getText(), std::string(40, 'm'));
    k.tap("n");
    EXPECT_EQ(k.kb->getText(), std::string(40, 'm'));
    ASSERT_EQ(k.heard.size(), 41u);
    EXPECT_EQ(k.heard.back(), (Heard{"n", false, std::string(40, 'm')}));
    k.tap("DEL");
    k.tap("n");
    EXPECT_EQ(k.kb->getText(), std::string(39, 'm') + "n");

    // A text set longer than the maximum (setText does not check) takes nothing until shortened below it.
    k.kb->setText(std::string(39, 'm') + "\xC3\xA9\xC3\xA9");  // 41 characters, two of them two bytes
    k.tap("x");
    EXPECT_EQ(k.kb->getText(), std::string(39, 'm') + "\xC3\xA9\xC3\xA9");
    k.tap("DEL");
    k.tap("x");
    EXPECT_EQ(k.kb->getText(), std::string(39, 'm') + "\xC3\xA9");
    k.tap("DEL");
    k.tap("x");
    EXPECT_EQ(k.kb->getText(), std::string(39, 'm') + "x");
}

TEST(OnScreenKeyboard, HardwareCharactersGoThroughTheSameMaximumWithoutTheListener) {
    Typing k(3);
    for (const char* c : {"a", "\xE2\x82\xAC", "b", "c"}) k.kb->textUpdater(osk::KeyboardEvent::typed(c));
    EXPECT_EQ(k.kb->getText(),
              "a\xE2\x82\xAC"
              "b");
    EXPECT_TRUE(k.heard.empty());
    EXPECT_TRUE(osk::KeyboardEvent::completed().target.inputCompleted);
}

TEST(OnScreenKeyboard, TheKeysLogLinesAndNothingTyped) {
    struct Case {
        const char* name;
        bool listener;
        std::vector<std::string> taps;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"a letter", true, {"q"}, {"keyboard > textUpdater", "keyboard > userListenerCaller"}},
        {"a letter without a listener", false, {"q"}, {"keyboard > textUpdater"}},
        {"DEL", true, {"DEL"}, {"DEL pressed", "keyboard > userListenerCaller"}},
        {"OK", true, {"OK"}, {"keyboard > userListenerCaller"}},
        {"CANCEL", true, {"CANCEL"}, {"Keyboard: CANCEL input"}},
        {"SHIFT and a layout key", true, {"SHIFT", "123..."}, {}},
        {"ENTER", true, {"123...", "?!(...", "ENTER"}, {"keyboard > textUpdater"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.driver();
        auto kb = osk::Keyboard::create(osk::textPromptOptions());
        kb->drawKeyBoard(KeyBoardMode::letters_small);
        if (c.listener) kb->setListener([](const osk::KeyboardEvent&) { return true; });
        const std::size_t from = test::TestApp::bufferedLines().size();
        for (const auto& label : c.taps) {
            ASSERT_TRUE(tapKey(t, label)) << label;
        }
        EXPECT_EQ(printedSince(from), c.lines);
    }

    // A marker typed on the keyboard, by touch and as hardware characters, appears nowhere in the log.
    test::TestApp t;
    auto& d = t.driver();
    auto kb = osk::Keyboard::create(osk::textPromptOptions());
    kb->drawKeyBoard(KeyBoardMode::letters_small);
    kb->setListener([](const osk::KeyboardEvent&) { return true; });
    const std::string marker = "zqxjvk";
    for (char c : marker) {
        ASSERT_TRUE(tapKey(t, std::string(1, c)));
    }
    for (char c : marker) kb->textUpdater(osk::KeyboardEvent::typed(std::string(1, c)));
    EXPECT_EQ(kb->getText(), marker + marker);
    d.wait(31000);  // the log-save timer moves the buffer into the file
    std::string all = t.docExists(logging::debugLogFile) ? t.readDoc(logging::debugLogFile) : "";
    for (const auto& l : test::TestApp::bufferedLines()) all += l + "\n";
    EXPECT_NE(all.find("keyboard > textUpdater"), std::string::npos);
    EXPECT_EQ(all.find(marker), std::string::npos);
    for (char c : marker) {
        EXPECT_EQ(all.find(std::string("textUpdater ") + c), std::string::npos);
    }
}

TEST(OnScreenKeyboard, ATouchIsCapturedByTheKeyItBeganOn) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;      // a key to end on, or "" to end at `end`
        display::Point end;  // away from every key
        std::string text;
    };
    const std::vector<Case> cases = {
        {"slides onto another key", "q", "p", {}, "q"},
        {"slides onto DEL", "w", "DEL", {}, "w"},
        {"ends above the keyboard", "e", "", {160, 100}, "e"},
        {"ends off the screen's foot", "r", "", {160, 479.5}, "r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Typing k;
        const auto start = centre(keyNode(k.t, c.from).bounds);
        const auto end = c.to.empty() ? c.end : centre(keyNode(k.t, c.to).bounds);
        k.d.press(start.x, start.y);
        k.d.move((start.x + end.x) / 2, (start.y + end.y) / 2);
        k.d.move(end.x, end.y);
        EXPECT_TRUE(k.heard.empty()) << "nothing happens before the touch ends";
        k.d.release(end.x, end.y);
        EXPECT_EQ(k.kb->getText(), c.text);
        ASSERT_EQ(k.heard.size(), 1u);
        EXPECT_EQ(k.heard[0].key, c.text);
        // The capture ended with the touch: the next tap goes where it lands.
        k.tap("s");
        EXPECT_EQ(k.kb->getText(), c.text + "s");
    }
}

TEST(OnScreenKeyboard, TheBackgroundSwallowsTouchesAndATouchFromItTypesNothing) {
    Typing k;
    // Something beneath the keyboard that would take any touch.
    int beneath = 0;
    auto under = std::make_shared<display::Rect>(320, 480);
    under->setAnchor(display::Anchor::TopLeft);
    under->onTouch = [&](const display::TouchEvent&) {
        ++beneath;
        return true;
    };
    k.t.application().stage().sceneLayer().insert(under);

    const auto q = keyNode(k.t, "q").bounds, w = keyNode(k.t, "w").bounds;
    const display::Point gap{(q.x + q.width + w.x) / 2, q.y + q.height / 2};
    const auto bgLines = [] {
        int n = 0;
        for (const auto& l : test::TestApp::bufferedLines())
            n += l.find("Keyboard BG swallowing Touches!") != std::string::npos;
        return n;
    };
    const int before = bgLines();
    k.d.tap(gap.x, gap.y);
    EXPECT_EQ(beneath, 0);
    EXPECT_EQ(bgLines() - before, 2) << "one line for each phase that reached it";
    EXPECT_EQ(k.kb->getText(), "");
    EXPECT_TRUE(k.heard.empty());

    // A touch that begins between the keys and slides onto one is not that key's.
    const auto e = centre(keyNode(k.t, "e").bounds);
    k.d.press(gap.x, gap.y);
    k.d.move(e.x, e.y);
    k.d.release(e.x, e.y);
    EXPECT_EQ(k.kb->getText(), "");
    EXPECT_TRUE(k.heard.empty());
    EXPECT_EQ(beneath, 0);

    // Above the keyboard the touch reaches what lies beneath.
    k.d.tap(160, 100);
    EXPECT_EQ(beneath, 2);
}

TEST(OnScreenKeyboard, AKeyFadesBackOver250MsAfterItsTouchBegins) {
    struct Case {
        double alpha;  // ALPHA option: the key's resting opacity
        double jump;   // where a touch sends it
    };
    const std::vector<Case> cases = {{1, 0}, {0.6, 0}, {0.51, 0}, {0.5, 1}, {0.2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ALPHA " + std::to_string(c.alpha));
        Typing k(40, {{"ALPHA", c.alpha}});
        EXPECT_DOUBLE_EQ(keyNode(k.t, "g").opacity, c.alpha);
        EXPECT_DOUBLE_EQ(keyNode(k.t, "h").opacity, c.alpha);
        const auto g = centre(keyNode(k.t, "g").bounds);
        k.d.press(g.x, g.y);
        EXPECT_DOUBLE_EQ(keyNode(k.t, "g").opacity, c.jump);
        EXPECT_DOUBLE_EQ(keyNode(k.t, "h").opacity, c.alpha) << "only the touched key";
        k.d.wait(125);
        const double half = keyNode(k.t, "g").opacity;
        EXPECT_GT(std::abs(half - c.jump), 0.25 * std::abs(c.alpha - c.jump)) << half;
        EXPECT_LT(std::abs(half - c.jump), 0.75 * std::abs(c.alpha - c.jump)) << half;
        k.d.wait(110);  // 235 ms in: not there yet
        EXPECT_NE(keyNode(k.t, "g").opacity, c.alpha);
        k.d.release(g.x, g.y);  // the end of the touch does not disturb the fade
        EXPECT_EQ(k.kb->getText(), "g");
        k.d.wait(65);  // 300 ms in
        EXPECT_DOUBLE_EQ(keyNode(k.t, "g").opacity, c.alpha);
    }
}

TEST(OnScreenKeyboard, AKeyTakesItsNextTouchWhileItIsStillFading) {
    Typing k;
    for (int i = 0; i < 3; ++i) k.tap("l");  // no time passes between the taps: the key is still fully transparent
    EXPECT_EQ(k.kb->getText(), "lll");
    k.d.wait(100);
    k.tap("l");  // a new touch restarts the fade from the jump
    EXPECT_DOUBLE_EQ(keyNode(k.t, "l").opacity, 0);
    k.d.wait(300);
    EXPECT_DOUBLE_EQ(keyNode(k.t, "l").opacity, 1);
    EXPECT_EQ(k.kb->getText(), "llll");
}

TEST(OnScreenKeyboard, InAParentGroupAndRemovedFromInsideItsOwnCallbacks) {
    test::TestApp t;
    auto& d = t.driver();
    auto& stage = t.application().stage();
    auto parent = std::make_shared<display::Group>();
    parent->setAnchor(display::Anchor::TopLeft);
    parent->setPosition(40, -50);  // wherever the parent sits, the layouts keep their content coordinates
    stage.dialogLayer().insert(parent);

    auto kb = osk::Keyboard::create(osk::textPromptOptions(), parent);
    kb->drawKeyBoard(KeyBoardMode::letters_small);
    ASSERT_EQ(parent->numChildren(), 1u);
    EXPECT_EQ(parent->children()[0], kb->displayGroup());
    EXPECT_NEAR(keyNode(t, "q").bounds.x, 0, 1e-9);
    EXPECT_NEAR(keyNode(t, "q").bounds.y, 288, 1e-9);

    // OK: the owner destroys the keyboard and drops its only reference from inside the listener.
    int completions = 0;
    kb->setListener([&](const osk::KeyboardEvent& e) {
        if (e.target.inputCompleted) {
            ++completions;
            kb->destroy();
            kb.reset();
        }
        return true;
    });
    d.tapText("a");
    const auto ok = centre(keyNode(t, "OK").bounds);
    d.tap(ok.x, ok.y);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(kb, nullptr);
    EXPECT_EQ(parent->numChildren(), 0u);
    EXPECT_TRUE(nodesOf(t, "key").empty());

    // CANCEL the same way, with no parent: the keyboard stands at the top of the dialog layer.
    auto kb2 = osk::Keyboard::create(osk::textPromptOptions());
    kb2->drawKeyBoard(KeyBoardMode::numbers);
    EXPECT_EQ(stage.dialogLayer().children().back(), kb2->displayGroup());
    int cancels = 0;
    kb2->onCancel = [&] {
        ++cancels;
        kb2->destroy();
        kb2.reset();
    };
    ASSERT_TRUE(d.tapText("CANCEL"));
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(nodesOf(t, "key").empty());
    EXPECT_TRUE(nodesOf(t, "rect", "keyboardBackground").empty());
}

TEST(OnScreenKeyboard, AnUnknownLayoutLeavesItEmptyAndAnEmptyListenerIsIgnored) {
    Typing k;
    k.kb->drawKeyBoard(static_cast<KeyBoardMode>(9));
    EXPECT_TRUE(nodesOf(k.t, "key").empty());
    EXPECT_TRUE(nodesOf(k.t, "rect", "keyboardBackground").empty());
    EXPECT_EQ(k.kb->currentKeyboardMode(), KeyBoardMode::letters_small);

    k.kb->drawKeyBoard(KeyBoardMode::signs);
    k.kb->setListener(osk::Listener{});  // not a function: the recording listener stays
    k.kb->setText("already");
    EXPECT_TRUE(k.heard.empty()) << "setText calls no listener";
    ASSERT_TRUE(k.tap("@"));
    EXPECT_EQ(k.heard, (std::vector<Heard>{{"@", false, "already@"}}));
}
