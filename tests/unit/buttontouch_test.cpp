// The two release rules of a button's touch, through the real stage: where the finger may be lifted for the button
// to act, what it shows on the way, and whether it takes a touch it never saw begin.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/Input.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/ButtonTouch.h"

namespace display = platform::display;
using display::TouchPhase;
using platform::widgets::ButtonTouch;
using platform::widgets::ReleaseRule;

namespace {

struct Step {
    TouchPhase phase;
    double x, y;
};

class ButtonTouchRules : public ::testing::Test {
protected:
    // The order of these members matters: loop is built on clock, and input on loop and stage, so
    // each must be constructed after what it refers to and destroyed before it.
    platform::ManualClock clock;
    platform::EventLoop loop{clock};
    display::Stage stage;
    platform::Input input{loop, stage};

    void SetUp() override {
        platform::Services s;
        s.stage = &stage;
        s.loop = &loop;
        s.clock = &clock;
        platform::installServices(s);
    }
    // The services installed by SetUp point at members of this fixture, so they are replaced by
    // empty ones before those members go.
    void TearDown() override { platform::installServices({}); }

    void touch(TouchPhase phase, double x, double y) {
        display::TouchEvent e;
        e.phase = phase;
        e.x = x;
        e.y = y;
        input.deliverTouch(e);
    }
};

}  // namespace

// Each row runs once under each rule. The steps go in through input, so the stage decides which
// object a touch reaches, and the counters of the button and of the object below it are compared
// with the row.
TEST_F(ButtonTouchRules, WhereALiftActsAndWhatIsShownOnTheWay) {
    // The button spans 100..200 both ways; under the whole content area lies a plain object that counts the moves
    // that reach it.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool actsInside, actsAnywhere;
        // pressed as shown after the last move, for each rule
        bool pressedInside, pressedAnywhere;
        // For the touch that began at x 50 and moved to 150, the object below gets the move under
        // LiftedInside (1) but not under LiftedAnywhere (0).
        int movesBelowInside, movesBelowAnywhere;
    };
    const std::vector<Case> cases = {
        {"lifted where it began",
         {{TouchPhase::Began, 150, 150}, {TouchPhase::Moved, 152, 150}, {TouchPhase::Ended, 152, 150}},
         true,
         true,
         true,
         true,
         0,
         0},
        {"slid off and lifted outside",
         {{TouchPhase::Began, 150, 150}, {TouchPhase::Moved, 250, 150}, {TouchPhase::Ended, 250, 150}},
         false,
         true,
         false,
         true,
         0,
         0},
        {"slid off and back",
         {{TouchPhase::Began, 150, 150},
          {TouchPhase::Moved, 250, 150},
          {TouchPhase::Moved, 150, 150},
          {TouchPhase::Ended, 150, 150}},
         true,
         true,
         true,
         true,
         0,
         0},
        {"began beside it and lifted on it",
         {{TouchPhase::Began, 50, 150}, {TouchPhase::Moved, 150, 150}, {TouchPhase::Ended, 150, 150}},
         false,
         false,
         false,
         false,
         1,
         0},
        {"cancelled",
         {{TouchPhase::Began, 150, 150}, {TouchPhase::Moved, 150, 150}, {TouchPhase::Cancelled, 150, 150}},
         false,
         false,
         true,
         true,
         0,
         0},
    };
    for (const auto& c : cases) {
        for (ReleaseRule rule : {ReleaseRule::LiftedInside, ReleaseRule::LiftedAnywhere}) {
            const bool inside = rule == ReleaseRule::LiftedInside;
            SCOPED_TRACE(testing::Message() << c.name << (inside ? ", lifted inside" : ", lifted anywhere"));
            // Takes away the objects of the previous run, whose callbacks refer to counters that
            // no longer exist.
            stage.sceneLayer().removeAll();
            int movesBelow = 0;
            auto below = std::make_shared<display::Rect>(320, 480);
            below->setAnchor(display::Anchor::TopLeft);
            below->onTouch = [&](const display::TouchEvent& e) {
                if (e.phase == TouchPhase::Moved) ++movesBelow;
                return true;
            };
            stage.sceneLayer().insert(below);
            auto face = std::make_shared<display::Rect>(100, 100);
            face->setAnchor(display::Anchor::TopLeft);
            face->setPosition(100, 100);
            stage.sceneLayer().insert(face);
            bool pressed = false;
            int presses = 0, acts = 0;
            auto buttonTouch = std::make_shared<ButtonTouch>(
                rule, [&](bool p) { pressed = p; }, [&] { ++presses; }, [&] { ++acts; });
            // The callback is stored in the rectangle itself, so it takes a plain pointer: a
            // shared one would make the rectangle own itself and never be freed.
            face->onTouch = [face = face.get(), buttonTouch](const display::TouchEvent& e) {
                return buttonTouch->handle(*face, e);
            };

            for (const auto& s : c.steps) {
                // Looked at before the last step is delivered, because a lift or a cancel ends the
                // pressed look and nothing could be told from it afterwards.
                if (s.phase == TouchPhase::Ended || s.phase == TouchPhase::Cancelled) {
                    EXPECT_EQ(pressed, inside ? c.pressedInside : c.pressedAnywhere);
                }
                touch(s.phase, s.x, s.y);
            }
            // A slide to x 250 and a lift there gives 0 acts under LiftedInside and 1 under
            // LiftedAnywhere; a cancel gives 0 under both.
            EXPECT_EQ(acts, (inside ? c.actsInside : c.actsAnywhere) ? 1 : 0);
            // The rows begin either at x 150, on the button, or at 50, beside it. A press is
            // reported once per touch, also when the finger slides off and comes back.
            EXPECT_EQ(presses, c.steps.front().x == 150 ? 1 : 0);
            EXPECT_FALSE(pressed);
            EXPECT_EQ(movesBelow, inside ? c.movesBelowInside : c.movesBelowAnywhere);
            // Once the touch is over, by lift or by cancel, the stage must not keep an object
            // focused.
            EXPECT_EQ(stage.focus(), nullptr);
        }
    }
}
