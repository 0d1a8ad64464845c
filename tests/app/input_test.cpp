// Input routing through the real start-up: native key codes of both platforms reach the four listener slots,
// Back pops the return stack, system events and unhandled errors are logged, and the app goes on.

#include <gtest/gtest.h>

#include <stdexcept>

#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/screenChain.h"
#include "modules/dialogs/dialogStackState.h"
#include "support/TestApp.h"

namespace {

// Records what reaches each slot, as a compact trace: "N5" a digit, "Aq" a letter, "E" Enter, "B" Back.
struct SlotRecorder {
    // Every entry ends with a space, so an expected trace does too: 5 and then Enter gives "N5 E
    // ".
    std::string trace;
    // Overwrites all four slots, so call it after driver() has started the app. The lambdas
    // capture this, so the recorder must stay alive and in place while keys are sent.
    void install() {
        g_NumberListener = {"recorder.number", [this](const std::string& c) { trace += "N" + c + " "; }};
        g_AlphaListener = {"recorder.alpha", [this](const std::string& c) { trace += "A" + c + " "; }};
        g_EnterListener = {"recorder.enter", [this] { trace += "E "; }};
        g_BackListener = {"recorder.back", [this] { trace += "B "; }};
    }
};

// Counts the log lines that contain the text, not its occurrences: each comparison adds 0 or 1, so
// a line holding the text twice still counts once.
std::size_t countLines(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : logBuffer::record.PTDEBUGLOG) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST(KeyRouting, NativeCodesReachTheRightSlots) {
    struct Key {
        int code;
        const char* name;
        bool shift;
    };
    struct Case {
        const char* name;
        const char* platform;
        std::vector<Key> keys;
        const char* trace;
    };
    // Digits are offsets within a range: on Windows 53 is 48 + 5 and keypad 105 is 96 + 9, on
    // Android 16 is 7 + 9 and 153 is 144 + 9. Android letters run from 29, so 54 is 29 + 25, or z.
    // Shift decides the case of a letter. An empty trace means that no slot was called, and the
    // Back row sends two different codes under one name to show that the code does not matter
    // there.
    const std::vector<Case> cases = {
        {"a scanner typing 5012 and Enter on Windows",
         "Win",
         {{53, "5", false}, {48, "0", false}, {49, "1", false}, {50, "2", false}, {13, "enter", false}},
         "N5 N0 N1 N2 E "},
        {"Windows keypad digits", "Win", {{96, "numPad0", false}, {105, "numPad9", false}}, "N0 N9 "},
        {"Android digits and keypad digits",
         "Android",
         {{7, "0", false}, {16, "9", false}, {144, "numPad0", false}, {153, "numPad9", false}},
         "N0 N9 N0 N9 "},
        {"Android keypad Enter and Enter", "Android", {{160, "numPadEnter", false}, {66, "enter", false}}, "E E "},
        {"letters with and without Shift", "Win", {{81, "q", false}, {81, "q", true}, {90, "z", true}}, "Aq AQ AZ "},
        {"Android letters", "Android", {{29, "a", false}, {54, "z", true}}, "Aa AZ "},
        {"punctuation on Windows reaches no slot",
         "Win",
         {{106, "keypad *", false},
          {107, "keypad +", false},
          {110, "keypad .", false},
          {188, ",", false},
          {32, "space", false},
          {999, "unknown", false}},
         ""},
        {"punctuation on Android reaches no slot",
         "Android",
         {{17, "*", false}, {18, "#", false}, {55, ",", false}, {56, ".", false}, {62, "space", false}},
         ""},
        {"Back by its name only", "Win", {{27, "back", false}, {4, "back", false}}, "B B "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        // Set before driver(), because the key table is chosen at start-up.
        t.options.platformName = c.platform;
        auto& d = t.driver();
        SlotRecorder rec;
        rec.install();
        for (const auto& k : c.keys) {
            // Both halves are checked for every key, so even punctuation that reaches no slot must
            // report its key-up as handled.
            auto [down, up] = d.keyHandled(k.code, k.name, k.shift);
            EXPECT_FALSE(down) << "the key-down half is never handled";
            EXPECT_TRUE(up) << "the key-up half is always handled";
        }
        EXPECT_EQ(rec.trace, c.trace);
    }
}

TEST(KeyRouting, DiagnosticLinesAndTheirMaskWhileADialogIsOpen) {
    test::TestApp t;
    t.options.platformName = "Android";
    auto& d = t.driver();
    SlotRecorder rec;
    rec.install();
    // The code yields the character "enter" while the name is "numPadEnter"; this difference
    // brings out the warning and the two lines that show both values.
    d.keyHandled(160, "numPadEnter", false);
    EXPECT_TRUE(test::TestApp::logContains("warning: key did not match"));
    EXPECT_TRUE(test::TestApp::logContains("keyName: numPadEnter"));
    EXPECT_TRUE(test::TestApp::logContains("keyChar: enter"));
    // 12 is 7 + 5 in the Android digit range, so character and name agree here.
    d.keyHandled(12, "5", false);
    EXPECT_TRUE(test::TestApp::logContains("handling key 5"));
    EXPECT_TRUE(test::TestApp::logContains("passing to function: recorder.number"));

    // The earlier press logged "handling key 5" in clear, which would fail the search at the end
    // of this test.
    logBuffer::record.PTDEBUGLOG.clear();
    // Setting the counter directly is enough to switch the mask on, so no real dialog has to be
    // built.
    dialogStack::record.nDialogsOnScreen = 1;
    d.keyHandled(12, "numPad5", false);  // a mismatch too, so every diagnostic line is printed
    d.keyHandled(29, "a", true);
    dialogStack::record.nDialogsOnScreen = 0;
    // "E N5" comes from the two keys before the mask, "N5 AA" from the two under it: masking
    // changes the log only, not what the listeners get.
    EXPECT_EQ(rec.trace, "E N5 N5 AA ");  // the keys still arrive
    EXPECT_TRUE(test::TestApp::logContains("handling key *"));
    EXPECT_TRUE(test::TestApp::logContains("keyName: *"));
    EXPECT_TRUE(test::TestApp::logContains("keyChar: *"));
    // Looks at every line, since a single unmasked one would reveal what was typed into a dialog.
    for (const auto& line : logBuffer::record.PTDEBUGLOG) {
        EXPECT_EQ(line.find("handling key 5"), std::string::npos) << line;
        EXPECT_EQ(line.find("numPad5"), std::string::npos) << line;
        EXPECT_EQ(line.find("handling key A"), std::string::npos) << line;
    }
}

TEST(KeyRouting, EachSlotIsReadWhenTheKeyArrives) {
    test::TestApp t;
    auto& d = t.driver();
    std::string trace;
    // A handler that replaces itself: the next key goes to the new handler.
    g_NumberListener = {"first", [&](const std::string& c) {
                            trace += "first" + c + " ";
                            // The replacement is the handler's last step, so it uses none of its
                            // own captures after the slot has been overwritten.
                            g_NumberListener = {"second", [&](const std::string& c2) { trace += "second" + c2 + " "; }};
                        }};
    // The 1 goes to the first handler, which swaps itself out; 2 and 3 then find the second one. A
    // slot read once for the whole string would give "first" three times.
    d.type("123");
    EXPECT_EQ(trace, "first1 second2 second3 ");
}

TEST(Startup, UnsupportedPlatformsGetTheWindowsTableAndTwoWarnings) {
    // Linux desktops get Windows key codes from the window backend: supported, no warning.
    for (const char* name : {"Linux", "Win", "Android", "Haiku", "linux"}) {
        SCOPED_TRACE(name);
        test::TestApp t;
        t.options.platformName = name;
        auto& d = t.driver();
        // Platform names are case-sensitive: "Linux" is supported, "linux" is not.
        const bool unsupported = std::string(name) == "Haiku" || std::string(name) == "linux";
        // Comparing with the flag checks both directions: the warning must appear for unsupported
        // names and be absent for the others.
        EXPECT_EQ(test::TestApp::logContains("ERROR: unsupported platform, keyboard input will probably not work!"),
                  unsupported);
        EXPECT_EQ(test::TestApp::logContains(std::string("platform is... ") + name), unsupported);
        EXPECT_EQ(d.keyPlatform(),
                  std::string(name) == "Android" ? platform::KeyPlatform::Android : platform::KeyPlatform::Windows);
        EXPECT_TRUE(d.hasText("Stock Take"));  // the main menu, without any reference files
    }
}

TEST(Startup, BackOnAnEmptyReturnStackOnlyDumpsIt) {
    test::TestApp t;
    auto& d = t.driver();
    ASSERT_TRUE(screenChain::record.sceneChain.empty());
    // Drops the start-up lines, so the counts below cover the Back press alone.
    logBuffer::record.PTDEBUGLOG.clear();
    d.keyName("back");
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_EQ(countLines("showing scene"), 0u);
    EXPECT_EQ(countLines(" {"), 1u);  // the dump of the empty stack
    EXPECT_EQ(countLines("}"), 1u);
}

TEST(Startup, SuspendAndResumeAreLoggedInsideTheHandlersLines) {
    test::TestApp t;
    auto& d = t.driver();
    logBuffer::record.PTDEBUGLOG.clear();
    d.suspend();
    d.resume();
    std::vector<std::string> tail;
    // Cuts off the prefix of each line by skipping the first run of five spaces and one more
    // character, which leaves only the message to compare.
    for (const auto& l : logBuffer::record.PTDEBUGLOG) tail.push_back(l.substr(l.find("     ") + 6));
    // Comparing the whole list fixes the order and also fails on any extra line logged between the
    // two events.
    EXPECT_EQ(tail, (std::vector<std::string>{">> Entering: onSystemEvent", "suspending application",
                                              "<< Exiting:  onSystemEvent", ">> Entering: onSystemEvent", "resuming",
                                              "<< Exiting:  onSystemEvent"}));
}

TEST(Startup, AnErrorThatEscapesAHandlerIsLoggedAndTheAppGoesOn) {
    test::TestApp t;
    auto& d = t.driver();
    g_EnterListener = {"thrower", [] { throw std::runtime_error("the handler broke"); }};
    d.key(13);
    EXPECT_TRUE(test::TestApp::logContains("Not handling the unhandled error the handler broke"));
    EXPECT_TRUE(test::TestApp::logContains("stack traceback:"));
    // The second error comes from a timer instead of a key; waiting 10 lets the delay of 5 run out
    // before the log is read.
    t.application().loop().after(5, [] { throw std::logic_error("a timer broke"); });
    d.wait(10);
    EXPECT_TRUE(test::TestApp::logContains("Not handling the unhandled error a timer broke"));
    // Still running: the menu answers.
    ASSERT_TRUE(d.tapText("Delivery"));
    EXPECT_EQ(t.application().scenes().currentName(), "subMenu");
}
