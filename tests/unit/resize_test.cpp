// The whole app in a real SDL window on the offscreen video driver, resized through SDL: the layout follows the new
// visible area, and the screen in front is built again without losing what it holds (an open prompt, a code being
// typed on the capture screen).

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/core/theme.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/widgets/Button.h"
#include "support/DumpQuery.h"
#include "support/TestApp.h"

namespace {

using json = nlohmann::ordered_json;
constexpr int kEnter = 13;

// Starts the app in a real window of 360 x 640 for each test and finds that window, so that the
// tests can resize it through SDL as a user would. The tests then compare what the stage shows
// before and after.
class WindowApp : public ::testing::Test {
protected:
    void SetUp() override {
        // The hint has to be in place before SDL starts its video part, which picks the driver
        // then. Options and settings likewise come before the first driver() call, which brings
        // the app up.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        t.options.headless = false;
        t.options.windowWidth = 360;
        t.options.windowHeight = 640;
        t.writeDoc("configOptions.json", json{{"showSiteSelection", true}, {"site", 3}}.dump());
        t.driver();
        // SDL numbers its windows from 1, so the window is looked up by trying the first ids and
        // comparing titles. If none matches, the ASSERT fails and the test body is not run.
        for (Uint32 id = 1; id < 64 && !window; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == "Brindle")
                window = w;
        ASSERT_NE(window, nullptr);
    }
    // Clearing the hint lets later tests in the same process use another video driver.
    void TearDown() override { SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr); }

    // Resizes the window and lets the app take SDL's events and the work they leave.
    void resize(int w, int h) {
        // SDL reports the new size as an event, so the loop has to run before the layout can
        // follow, and the second wait gives the work started by that event its turn.
        SDL_SetWindowSize(window, w, h);
        t.application().loop().onWait(50);
        t.driver().wait(1);
    }

    // Reads the stage afresh at each call, because a resize builds the screen again and an earlier
    // dump would describe widgets that are gone.
    std::vector<json> buttons() {
        return test::find(platform::display::dumpTree(t.application().stage()),
                          [](const json& n) { return n.value("type", "") == "button"; });
    }

    // Every button lies inside the visible area, and the widest spans most of it.
    void expectButtonsInside(const char* when, std::size_t count) {
        SCOPED_TRACE(when);
        // The window's own visible area, as the backend measured it.
        const auto v = t.application().stage().visibleArea();
        const theme::VisibleArea a{v.width, v.height, v.x, v.y};
        const auto found = buttons();
        // An unchanged count shows that building the screen again neither lost a button nor left
        // old ones behind.
        EXPECT_EQ(found.size(), count);
        double widest = 0;
        for (const auto& b : found) {
            SCOPED_TRACE(b.value("text", ""));
            const auto& r = b["bounds"];
            EXPECT_GE(r["x"].get<double>(), a.x0 - 1e-6);
            EXPECT_GE(r["y"].get<double>(), a.y0 - 1e-6);
            EXPECT_LE(r["x"].get<double>() + r["width"].get<double>(), a.x0 + a.width + 1e-6);
            EXPECT_LE(r["y"].get<double>() + r["height"].get<double>(), a.y0 + a.height + 1e-6);
            widest = std::max(widest, r["width"].get<double>());
        }
        // Being inside the area is not enough: a layout left over from a narrow window would also
        // fit in a wide one. At 700 x 400 the area is 840 units wide, so some button must be wider
        // than 756.
        EXPECT_GT(widest, a.width * 0.9);
    }

    test::TestApp t;
    // Points to the app's own window, which the fixture neither creates nor destroys.
    SDL_Window* window = nullptr;
};

TEST_F(WindowApp, TheMainMenuAndASubMenuAreLaidOutAgainForEachSize) {
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    const std::size_t count = buttons().size();
    ASSERT_GE(count, 3u);
    // At 360 x 640 a unit is 1.125 pixels, so the area is 320 units wide and about 568.9 high. At
    // 700 x 400 the height decides: 400 / 480 pixels to a unit gives exactly 480 units of height
    // and 840 of width.
    EXPECT_NEAR(theme::record.visibleArea.height, 640 / 1.125, 1e-6);
    expectButtonsInside("360 x 640", count);

    resize(700, 400);
    EXPECT_NEAR(theme::record.visibleArea.width, 700 / (400.0 / 480), 1e-6);
    EXPECT_DOUBLE_EQ(theme::record.visibleArea.height, 480);
    // Dialogs take 0.7 of the new width, here 588 units. An unset width counts as 0 and fails the
    // check.
    EXPECT_NEAR(dialogStack::record.dialogWidth.value_or(0), theme::record.visibleArea.width * 0.7, 1);
    expectButtonsInside("700 x 400", count);
    EXPECT_TRUE(t.driver().tapText("Options"));

    // The options screen built at the new size shows its version line; back on the main menu after another size,
    // the menu is built for that one.
    ASSERT_EQ(t.application().scenes().currentName(), "options");
    const auto version = test::find(platform::display::dumpTree(t.application().stage()),
                                    [](const json& n) { return n.value("id", "") == "version"; });
    ASSERT_EQ(version.size(), 1u);
    EXPECT_GE(version[0]["bounds"]["y"].get<double>(), theme::record.visibleArea.y0);
    EXPECT_GE(version[0]["bounds"]["x"].get<double>(), theme::record.visibleArea.x0);
    // The main menu was left at 700 x 400 and the size changes while the options screen is in
    // front, so going back must not bring up the menu's old layout.
    resize(360, 640);
    t.driver().keyName("back");
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    expectButtonsInside("back at 360 x 640", count);
    resize(700, 400);
    expectButtonsInside("700 x 400 again", count);
}

TEST_F(WindowApp, TheCaptureScreenKeepsItsPromptAndItsCodeAcrossAResize) {
    platform::SceneOptions capture;
    capture.params = json{{"jobType", 1}};
    t.application().scenes().gotoScene("doThing", capture);
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "doThing");
    // The header prompt is open; a resize leaves it open with what was typed.
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    t.driver().type("aisle");
    resize(700, 400);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // One Enter has to close the prompt; a resize that opened a second copy would leave a dialog
    // on the screen.
    t.driver().key(kEnter);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);

    // Counted with the prompt closed; this number is the measure for the two resizes that follow.
    const std::size_t count = buttons().size();
    expectButtonsInside("capture built at 360 x 640, now 700 x 400", count);
    t.driver().type("4006381");
    resize(360, 640);
    expectButtonsInside("capture at 360 x 640", count);
    EXPECT_TRUE(t.driver().hasText("4006381"));
    // The code typed before the resize goes on growing: the screen's state is the same.
    t.driver().type("33");
    EXPECT_TRUE(t.driver().hasText("400638133"));
    resize(700, 400);
    expectButtonsInside("capture at 700 x 400", count);
    EXPECT_TRUE(t.driver().hasText("400638133"));
}

TEST_F(WindowApp, TheProductCheckKeepsItsCodeAcrossAResize) {
    t.application().scenes().gotoScene("productCheck");
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "productCheck");
    const std::size_t count = buttons().size();
    // The code is typed before the resize and continued after it, so both the shown text and the
    // state behind it must survive.
    t.driver().type("50123");
    resize(700, 400);
    expectButtonsInside("product check at 700 x 400", count);
    EXPECT_TRUE(t.driver().hasText("50123"));
    t.driver().type("4");
    EXPECT_TRUE(t.driver().hasText("501234"));
}

TEST_F(WindowApp, TheLineEditorKeepsItsCountsAcrossAResize) {
    platform::SceneOptions edit;
    // The item number counts from 1 and picks the only stock line, which starts with no cases and
    // 2 items.
    edit.params =
        json{{"jobType", 1},
             {"timestamp", 1798000000},
             {"target", {{"stockItems", json::array({{{"plu", 7}, {"cases", 0}, {"items", 2}, {"total", 2}}})}}},
             {"itemNumber", 1}};
    t.application().scenes().gotoScene("editThing", edit);
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "editThing");
    // Gives an empty object unless exactly one node has the id, so a missing or doubled widget
    // reads as an empty text and fails the comparison.
    auto byId = [&](const std::string& id) {
        const auto found = test::find(platform::display::dumpTree(t.application().stage()),
                                      [&](const json& n) { return n.value("id", "") == id; });
        return found.size() == 1 ? found[0] : json::object();
    };
    ASSERT_EQ(byId("units").value("text", ""), "2");
    const json b = byId("units")["bounds"];
    // Five units in from the corner puts the tap inside the field and not on its edge.
    t.driver().tap(b["x"].get<double>() + 5, b["y"].get<double>() + 5);
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    t.driver().type("5");
    t.driver().key(kEnter);
    // The typed 5 replaces the 2 instead of making 25.
    ASSERT_EQ(byId("units").value("text", ""), "5");
    const std::size_t count = buttons().size();
    resize(700, 400);
    expectButtonsInside("line editor at 700 x 400", count);
    // The scene's parameters still say 2, so a screen built again from them alone would show the
    // old count. With no cases the total equals the units.
    EXPECT_EQ(byId("units").value("text", ""), "5");
    EXPECT_EQ(byId("total").value("text", ""), "5");
}

TEST_F(WindowApp, TheHeaderEditorTakesAPromptsAnswerGivenAfterAResize) {
    platform::SceneOptions edit;
    edit.params = json{
        {"jobType", 1}, {"timestamp", 1798000000}, {"target", {{"reference", "aisle"}, {"stockItems", json::array()}}}};
    t.application().scenes().gotoScene("editHeader", edit);
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().currentName(), "editHeader");
    ASSERT_TRUE(t.driver().tapText("aisle"));
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    // Counted while the prompt is open and compared after it has closed, so the test relies on the
    // prompt adding no nodes of type button.
    const std::size_t count = buttons().size();
    resize(700, 400);
    // The prompt was opened from the editor as it stood before the resize, but its answer has to
    // appear in the editor as built for the new size.
    t.driver().type("bay");
    t.driver().key(kEnter);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    expectButtonsInside("header editor at 700 x 400", count);
    EXPECT_TRUE(t.driver().hasText("bay"));
}

TEST_F(WindowApp, AnOpenTextPromptIsBuiltAgainWithItsTextAndLayout) {
    std::vector<json> values;
    dlgs::GetTextOptions o;
    // The callback given before the resize must still receive the answer, and values collects each
    // call, so a second one would be noticed.
    o.returnDetails.functionToCall = [&](const json& v, const json&, const json&) { values.push_back(v); };
    o.initialValue = "shelf";
    ASSERT_TRUE(dlgs::GetText(o));
    // Typing adds to the initial text here, giving shelf7; the key tapped next switches the
    // keyboard to its digits, which must also outlast the resize.
    t.driver().type("7");
    ASSERT_TRUE(t.driver().tapText("123..."));
    resize(700, 400);
    const auto v = t.application().stage().visibleArea();
    const json layer = test::dialogLayer(t);
    const auto field = test::find(layer, [](const json& n) { return n.value("id", "") == "textFieldText"; });
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(field[0].value("text", ""), "shelf7");
    const auto keys = test::find(layer, [](const json& n) { return n.value("type", "") == "key"; });
    // The lowest edge of any key is the bottom of the keyboard, and it must lie 2 units above the
    // end of the new area.
    double bottom = 0;
    for (const auto& k : keys)
        bottom = std::max(bottom, k["bounds"]["y"].get<double>() + k["bounds"]["height"].get<double>());
    EXPECT_NEAR(bottom, v.y + v.height - 2, 1e-3) << "the keyboard sits on the new bottom";
    EXPECT_TRUE(t.driver().hasText("?!(...")) << "still the digits layout";
    const auto panels = test::find(layer, [](const json& n) { return n.value("id", "") == "dialogOverlay"; });
    // A second overlay would mean that the old panel stayed under the new one.
    EXPECT_EQ(panels.size(), 1u);
    ASSERT_TRUE(t.driver().tapText("8"));
    ASSERT_TRUE(t.driver().tapText("OK"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], "shelf78");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

}  // namespace

TEST_F(WindowApp, AnOpenSitePickerStaysAcrossAResize) {
    // The label comes from the settings written in SetUp, which turn the site selection on and set
    // site 3.
    ASSERT_TRUE(t.driver().tapText("Site: 3"));
    t.driver().wait(1);
    ASSERT_EQ(t.application().scenes().overlayName(), "selectSomethingOverlay");
    resize(700, 400);
    EXPECT_EQ(t.application().scenes().overlayName(), "selectSomethingOverlay");
    EXPECT_TRUE(t.driver().hasText("Select Site"));
    // Back still closes the picker, and leaves the main menu.
    t.driver().keyName("back");
    t.driver().wait(1);
    // An empty overlay name means that none is open; the same key press must not also leave the
    // main menu.
    EXPECT_EQ(t.application().scenes().overlayName(), "");
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
}
