// The display platform headless: touch dispatch and capture, removals inside handlers, the scene manager's phases,
// opacity transitions, the activity indicator, the button, and the pixels the renderer draws.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Input.h"
#include "platform/ui/SceneManager.h"
#include "platform/ui/Transition.h"
#include "platform/ui/display/Container.h"
#include "platform/ui/display/FrameImage.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"

using namespace platform;
using namespace platform::display;

namespace {

// Declaration order matters: the loop is built on the clock, and the input on the loop and the
// stage, so each member must come after those it takes. Members die in reverse order, so the input
// goes before the stage and loop it was given.
struct Harness {
    ManualClock clock;
    EventLoop loop{clock};
    Stage stage;
    Input input{loop, stage};
    Harness() {
        Services s;
        s.clock = &clock;
        s.loop = &loop;
        s.stage = &stage;
        s.input = &input;
        installServices(s);
        // The default anchor is shared state that outlives any one object. With TopLeft, a
        // position names an object's top left corner, so a 50 by 50 rectangle placed at 10, 10
        // spans 10 to 60 on both axes. The coordinates in these tests count on that unless they
        // set an anchor themselves.
        setDefaultAnchor(Anchor::TopLeft);
    }
    // The destructor body runs before the members are destroyed, so the installed pointers are
    // cleared while the objects behind them still exist, and the next test starts with none left
    // over.
    ~Harness() { installServices({}); }

    // The touch id keeps its default, so successive calls describe one finger. A test of two
    // fingers at once would have to set the id itself.
    void touch(TouchPhase phase, double x, double y) {
        TouchEvent e;
        e.phase = phase;
        e.x = x;
        e.y = y;
        input.deliverTouch(e);
    }
    // Press and release come at the same point with no move between them and no time passing on
    // the manual clock.
    void tap(double x, double y) {
        touch(TouchPhase::Began, x, y);
        touch(TouchPhase::Ended, x, y);
    }
};

// The caller and the parent both hold the rectangle, so a test can go on changing it after the
// insert. Later inserts into the same parent lie above earlier ones, which the touch tests use to
// decide who is asked first.
std::shared_ptr<Rect> rectAt(Group& parent, double x, double y, double w, double h, std::string id) {
    auto r = std::make_shared<Rect>(w, h);
    r->setPosition(x, y);
    r->setId(std::move(id));
    parent.insert(r);
    return r;
}

// The colour of one pixel of an ARGB32 surface, as 0-255 red, green, blue.
std::array<int, 3> pixel(const SurfacePtr& s, int x, int y) {
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast. The
    // column is added after it, where one step is a whole 32-bit pixel.
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
    // An ARGB32 pixel is one native-endian word with alpha in the top byte, so shifts work on
    // either byte order: 0xFFFF0000 gives 255, 0, 0. The colours are premultiplied by alpha, which
    // is dropped here; over an opaque background that makes no difference.
    return {static_cast<int>((*p >> 16) & 255), static_cast<int>((*p >> 8) & 255), static_cast<int>(*p & 255)};
}

}  // namespace

TEST(Touch, PassesDownUntilTakenAndSkipsHiddenObjects) {
    Harness h;
    std::string trace;
    auto bottom = rectAt(h.stage.sceneLayer(), 0, 0, 100, 100, "bottom");
    auto middle = rectAt(h.stage.sceneLayer(), 0, 0, 100, 100, "middle");
    auto top = rectAt(h.stage.sceneLayer(), 0, 0, 50, 50, "top");
    // Inserted last, this one would be asked before all the others if its visibility were ignored,
    // and "hidden" would then lead the trace.
    auto hidden = rectAt(h.stage.sceneLayer(), 0, 0, 100, 100, "hidden");
    hidden->setVisible(false);
    // The comma operator appends to the trace first and then returns the right-hand value, so the
    // name is recorded whether or not the touch is taken.
    bottom->onTouch = [&](const TouchEvent& e) { return trace += "bottom ", e.phase == TouchPhase::Began; };
    middle->onTouch = [&](const TouchEvent&) { return trace += "middle ", false; };  // declines
    top->onTouch = [&](const TouchEvent&) { return trace += "top ", true; };
    hidden->onTouch = [&](const TouchEvent&) { return trace += "hidden ", true; };
    // At 10, 10 all three visible rectangles are under the finger. The topmost is asked first, and
    // its true stops the touch from reaching the two below.
    h.touch(TouchPhase::Began, 10, 10);
    EXPECT_EQ(trace, "top ");
    trace.clear();
    h.touch(TouchPhase::Began, 80, 80);  // outside the top one
    EXPECT_EQ(trace, "middle bottom ");
    trace.clear();
    top->setAlpha(0);  // fully transparent objects take no touches, unless they say so
    h.touch(TouchPhase::Began, 10, 10);
    EXPECT_EQ(trace, "middle bottom ");
    trace.clear();
    // The explicit setting outweighs the zero alpha, so the top rectangle takes the touch again
    // although nothing of it can be seen.
    top->setHitTestable(true);
    h.touch(TouchPhase::Began, 10, 10);
    EXPECT_EQ(trace, "top ");
}

TEST(Touch, CaptureFollowsTheFingerAndEndsCleanlyWhenItsObjectGoes) {
    Harness h;
    std::vector<std::string> seen;
    auto grabber = rectAt(h.stage.sceneLayer(), 0, 0, 50, 50, "grabber");
    auto other = rectAt(h.stage.sceneLayer(), 100, 100, 50, 50, "other");
    grabber->onTouch = [&](const TouchEvent& e) {
        seen.push_back("grabber" + std::to_string(static_cast<int>(e.phase)));
        // Focus is set for this touch's own id, so later events with the same id go to the grabber
        // wherever they land. Without it, the move to 120, 120 would be offered to the other
        // rectangle.
        if (e.phase == TouchPhase::Began) h.stage.setFocus(e.target, e.id);
        return true;
    };
    other->onTouch = [&](const TouchEvent&) { return seen.push_back("other"), true; };
    h.touch(TouchPhase::Began, 10, 10);
    h.touch(TouchPhase::Moved, 120, 120);  // over the other object: still the grabber's
    h.touch(TouchPhase::Ended, 120, 120);
    // The digits are the phases' numeric values: 0 for Began, 1 for Moved and 2 for Ended.
    // Reordering the enum would change these strings.
    EXPECT_EQ(seen, (std::vector<std::string>{"grabber0", "grabber1", "grabber2"}));
    seen.clear();
    // No handler gives the focus back, so this touch reaches the other rectangle only if Ended
    // released it.
    h.touch(TouchPhase::Began, 120, 120);
    EXPECT_EQ(seen, std::vector<std::string>{"other"});  // the capture ended with the touch

    seen.clear();
    h.touch(TouchPhase::Began, 10, 10);
    // The touch is still down when its owner goes. The move and the end then fall on the other
    // rectangle, which would log any phase, so its absence from the list shows that an orphaned
    // touch is not passed on to whatever lies beneath.
    grabber->removeSelf();
    grabber.reset();  // nothing else holds it
    h.touch(TouchPhase::Moved, 120, 120);
    h.touch(TouchPhase::Ended, 120, 120);
    EXPECT_EQ(seen, std::vector<std::string>{"grabber0"});
    // The focus entry has to be empty rather than still naming the object that is gone.
    EXPECT_EQ(h.stage.focus(0), nullptr);
}

TEST(Touch, RemovalsAskedForInsideAHandlerWaitForTheEndOfTheDispatch) {
    Harness h;
    auto a = rectAt(h.stage.sceneLayer(), 0, 0, 100, 100, "a");
    bool stillInTreeDuringHandler = false;
    a->onTouch = [&](const TouchEvent& e) {
        e.target->removeSelf();
        // This is read after the removal was asked for but before the handler returns, the moment
        // at which the object must still be attached. The test's own pointer keeps it alive, so it
        // can be asked again after the dispatch.
        stillInTreeDuringHandler = e.target->inTree();
        return true;
    };
    h.touch(TouchPhase::Began, 10, 10);
    EXPECT_TRUE(stillInTreeDuringHandler);
    EXPECT_FALSE(a->inTree());
    EXPECT_EQ(h.stage.sceneLayer().numChildren(), 0u);
}

namespace {
// The callbacks of several scenes append to one shared log, so a single list comparison checks the
// order between scenes as well as within one.
struct PhaseScene : Scene {
    std::vector<std::string>* log;
    std::string name;
    PhaseScene(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void create(Group& view, const SceneOptions& o) override {
        // The parameters are logged as JSON text, which shows that the options given to the change
        // reached the scene: {"jobType":3} when set, {} when the caller gave none.
        log->push_back(name + ".create " + o.params.dump());
        rectAt(view, 0, 0, 10, 10, name + "-rect");
    }
    void show(ScenePhase p, Group&, const SceneOptions&) override {
        log->push_back(name + (p == ScenePhase::Will ? ".show will" : ".show did"));
    }
    void hide(ScenePhase p, Group&) override {
        log->push_back(name + (p == ScenePhase::Will ? ".hide will" : ".hide did"));
    }
    void destroy(Group&) override { log->push_back(name + ".destroy"); }
};
}  // namespace

TEST(Scenes, PhasesInOrderViewsDiscardedAndChangesAfterTheHandler) {
    Harness h;
    SceneManager scenes(h.stage, h.loop);
    std::vector<std::string> log;
    for (const char* n : {"a", "b", "o"}) {
        // The factory runs long after this loop step is over, so it captures its own copy of the
        // name; the log is captured by reference because all the scenes write to the same one.
        const std::string name = n;
        scenes.registerScene(name, [&log, name] { return std::make_unique<PhaseScene>(&log, name); });
    }
    SceneOptions opts;
    opts.params = {{"jobType", 3}};
    // Outside a touch handler the change is complete when the call returns: the log already holds
    // create and both show phases without the loop being advanced.
    scenes.gotoScene("a", opts);
    EXPECT_EQ(log, (std::vector<std::string>{"a.create {\"jobType\":3}", "a.show will", "a.show did"}));
    log.clear();
    scenes.showOverlay("o");
    EXPECT_EQ(scenes.overlayName(), "o");
    EXPECT_EQ(h.stage.overlayLayer().numChildren(), 1u);
    // The overlay's own create and show lines are dropped here, so the next comparison begins with
    // the handler's line.
    log.clear();

    // Asked for inside a touch handler, the change waits until the handler has returned.
    auto trigger = rectAt(h.stage.topLayer(), 200, 200, 20, 20, "trigger");
    trigger->onTouch = [&](const TouchEvent&) {
        scenes.gotoScene("b");
        // The current name is read after the request but inside the handler, so it must still be
        // "a".
        log.push_back("handler done, current " + scenes.currentName());
        return true;
    };
    h.touch(TouchPhase::Began, 205, 205);
    // The overlay is hidden and destroyed before the scene under it, and the old scene is
    // destroyed before the new one is created, so the two scenes' views do not exist side by side.
    EXPECT_EQ(log, (std::vector<std::string>{"handler done, current a", "o.hide will", "o.hide did", "o.destroy",
                                             "a.hide will", "a.hide did", "a.destroy", "b.create {}", "b.show will",
                                             "b.show did"}));
    EXPECT_EQ(h.stage.sceneLayer().numChildren(), 1u);  // a's view is gone
    EXPECT_EQ(h.stage.overlayLayer().numChildren(), 0u);
    EXPECT_EQ(h.stage.findText("x").size(), 0u);
    // A name nobody registered leaves the current scene as it is.
    scenes.gotoScene("missing");
    EXPECT_EQ(scenes.currentName(), "b");
}

TEST(Transitions, FadeStepsWithTheClockAndStopsItsTimer) {
    Harness h;
    Transitions t(h.loop);
    auto r = rectAt(h.stage.sceneLayer(), 0, 0, 10, 10, "r");
    int done = 0;
    t.fadeTo(r, 0.0, 250, [&] { ++done; });
    h.loop.advance(125);
    // Half of the 250 ms has passed, so the alpha should be near 0.5. The tolerance is wide
    // because the alpha moves in frame steps, and the latest frame may lie somewhat before the 125
    // ms mark.
    EXPECT_NEAR(r->alpha(), 0.5, 0.15);
    h.loop.advance(150);  // the last step falls on the first frame after the duration
    EXPECT_DOUBLE_EQ(r->alpha(), 0.0);
    EXPECT_EQ(done, 1);
    // Another second must neither call the completion again nor leave a timer waiting; the empty
    // next event proves the second part.
    h.loop.advance(1000);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(h.loop.msUntilNextEvent().has_value()) << "an idle app runs no timer";

    // An object that leaves the tree ends its transition without completing it.
    t.fadeTo(r, 1.0, 100, [&] { ++done; });
    r->removeSelf();
    h.loop.advance(200);
    EXPECT_EQ(done, 1);
    // The count of running transitions shows the fade was dropped, not left waiting for the object
    // to come back.
    EXPECT_EQ(t.running(), 0u);
}

TEST(ActivityIndicator, SpinsAboveEverythingWhileOn) {
    Harness h;
    ActivityIndicator spinner(h.stage, h.loop);
    spinner.setActive(true);
    ASSERT_EQ(h.stage.topLayer().numChildren(), 1u);
    // The casts are unchecked and rely on the indicator's structure: its one object in the top
    // layer is a group, and that group's second child is the group of spokes. Changing the order
    // of those children breaks this test.
    auto& group = static_cast<Group&>(*h.stage.topLayer().children()[0]);
    const auto& spokes = static_cast<Group&>(*group.children()[1]);
    // Three steps of 83 ms each turn the spokes by 30 degrees, which makes 90.
    h.loop.advance(83 * 3);
    EXPECT_DOUBLE_EQ(spokes.rotation(), 90);
    spinner.setActive(false);
    EXPECT_EQ(h.stage.topLayer().numChildren(), 0u);
    // Switching off has to stop the timer as well as remove the group, or an idle app would keep
    // waking.
    EXPECT_FALSE(h.loop.msUntilNextEvent().has_value());
}

// A step of the spinner damages its own box and nothing else, so a window redraws and uploads only that; a change
// the backend cannot place (the visible area) damages everything.
TEST(ActivityIndicator, AStepDamagesOnlyItsOwnBox) {
    Harness h;
    ActivityIndicator spinner(h.stage, h.loop);
    spinner.setActive(true);
    // Showing the indicator causes damage of its own, so it is cleared first and what follows
    // belongs to the one step.
    clearDirty();
    h.loop.advance(83);
    ASSERT_TRUE(isDirty());
    const Damage& d = damaged();
    ASSERT_FALSE(d.everything);
    ASSERT_FALSE(d.boxes.empty());
    const Bounds area = h.stage.visibleArea();
    const double cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    // A box has to be at least 44 wide and high to hold the spokes on both sides of the centre,
    // and may be at most 80. The limits leave room for a margin but not for damage to the whole
    // screen.
    for (const Bounds& b : d.boxes) {
        EXPECT_LE(b.width, 80);
        EXPECT_LE(b.height, 80);
        // The spokes reach 22 from the centre; the damage holds them at every angle.
        EXPECT_LE(b.x, cx - 22);
        EXPECT_LE(b.y, cy - 22);
        EXPECT_GE(b.x + b.width, cx + 22);
        EXPECT_GE(b.y + b.height, cy + 22);
    }
    clearDirty();
    // The area is set to the value it already has, and that still damages everything.
    h.stage.setVisibleArea(area);
    EXPECT_TRUE(damaged().everything);
    spinner.setActive(false);
}

TEST(Button, ReleaseInsideOnlyAndNothingWhileDisabled) {
    Harness h;
    int releases = 0, presses = 0;
    widgets::ButtonOptions o;
    // The button spans 10 to 110 across and 10 to 50 down, so 50, 30 and 60, 30 are on it and 300,
    // 300 is far off.
    o.left = 10;
    o.top = 10;
    o.width = 100;
    o.height = 40;
    o.label = "Go";
    o.fillDefault = Colour{1, 0, 0, 1};
    o.fillOver = Colour{0, 0, 1, 1};
    o.onPress = [&](widgets::Button&) { ++presses; };
    o.onRelease = [&](widgets::Button&) { ++releases; };
    auto b = widgets::Button::create(o);
    h.stage.sceneLayer().insert(b);
    h.tap(50, 30);
    EXPECT_EQ(releases, 1);
    h.touch(TouchPhase::Began, 50, 30);
    EXPECT_TRUE(b->isPressed());
    h.touch(TouchPhase::Moved, 300, 300);  // slid off
    EXPECT_FALSE(b->isPressed());
    h.touch(TouchPhase::Ended, 300, 300);
    EXPECT_EQ(releases, 1);
    h.touch(TouchPhase::Began, 50, 30);
    h.touch(TouchPhase::Moved, 300, 300);
    // Sliding off does not end the touch for the button: coming back makes it pressed again, and
    // lifting there counts as a release.
    h.touch(TouchPhase::Moved, 60, 30);  // back on before lifting
    h.touch(TouchPhase::Ended, 60, 30);
    EXPECT_EQ(releases, 2);
    b->setEnabled(false);
    h.tap(50, 30);
    EXPECT_EQ(releases, 2);
    // The three presses are the tap, the touch that slid off and the one that came back. Returning
    // to the button is not a new press, and the tap while disabled adds none.
    EXPECT_EQ(presses, 3);
    b->setLabel("Stop");
    EXPECT_EQ(h.stage.findText("Stop").size(), 1u);
    EXPECT_EQ(h.stage.findText("Stop")[0], b.get());  // the label counts as the button
}

TEST(Renderer, DrawsFillsGradientsAndOpacityAtTheRequestedScale) {
    Harness h;
    auto red = rectAt(h.stage.sceneLayer(), 10, 10, 50, 50, "red");
    red->setFill(Colour{1, 0, 0, 1});
    auto grad = rectAt(h.stage.sceneLayer(), 100, 0, 100, 480, "grad");
    // The gradient runs the full 480 units of height, so the pixels checked near its ends differ
    // from pure white and black by only a few levels.
    grad->setFill(LinearGradient{{1, 1, 1, 1}, {0, 0, 0, 1}, "down"});
    auto faded = rectAt(h.stage.sceneLayer(), 250, 10, 50, 50, "faded");
    faded->setFill(Colour{0, 0, 1, 1});
    faded->setAlpha(0.5);
    auto centred = std::make_shared<Rect>(20, 20);
    // This anchor overrides the harness default, so the square spans 250 to 270 across and 390 to
    // 410 down.
    centred->setAnchor(Anchor::Centre);
    centred->setPosition(260, 400);
    centred->setFill(Colour{0, 1, 0, 1});
    h.stage.sceneLayer().insert(centred);

    // At scale 2 the content area of 320 by 480 becomes 640 by 960 pixels, so a pixel's
    // coordinates are twice the content units: the red rectangle's 10 to 60 becomes 20 to 120.
    const auto s = renderContentArea(h.stage, 2.0);
    EXPECT_EQ(cairo_image_surface_get_width(s.get()), 640);
    EXPECT_EQ(cairo_image_surface_get_height(s.get()), 960);
    EXPECT_EQ(pixel(s, 60, 60), (std::array<int, 3>{255, 0, 0}));    // inside red, at scale 2
    EXPECT_EQ(pixel(s, 140, 140), (std::array<int, 3>{0, 0, 0}));    // outside: the black background
    EXPECT_GT(pixel(s, 300, 20)[0], 240);                            // the gradient's top is white
    EXPECT_LT(pixel(s, 300, 940)[0], 15);                            // and its bottom black
    EXPECT_NEAR(pixel(s, 540, 40)[2], 128, 3);                       // half the blue over black
    EXPECT_EQ(pixel(s, 520, 800), (std::array<int, 3>{0, 255, 0}));  // placed by its centre
    // The square's left edge is at pixel 500, so 496 lies just outside it.
    EXPECT_EQ(pixel(s, 520 - 24, 800), (std::array<int, 3>{0, 0, 0}));

    TextOptions t;
    t.text = "Stock Take";
    t.fontSize = 20;
    // A text can be measured without being inserted into the stage.
    Text single(t);
    EXPECT_GT(single.width(), 50);
    EXPECT_GT(single.height(), 15);
    t.text = "a long line of words that cannot fit in the narrow width it is given";
    t.width = 100;
    Text wrapped(t);
    EXPECT_DOUBLE_EQ(wrapped.width(), 100);
    EXPECT_GT(wrapped.height(), single.height() * 3);

    const auto tree = dumpTree(h.stage);
    // Children are listed in insertion order, with the scene layer first under the stage: index 0
    // is the red rectangle and index 2 the faded one.
    EXPECT_EQ(tree["children"][0]["children"][0]["type"], "rect");
    EXPECT_EQ(tree["children"][0]["children"][0]["bounds"]["x"], 10);
    EXPECT_EQ(tree["children"][0]["children"][2]["opacity"], 0.5);
}

namespace {

// Counts its draws; it covers the whole content area.
class CountingDraws : public DisplayObject {
public:
    std::string typeName() const override { return "counting"; }
    Bounds localBox() const override { return {0, 0, 320, 480}; }
    void draw(cairo_t*, double) const override { ++draws; }
    // Drawing is const, so the counter has to be mutable to be raised there.
    mutable int draws = 0;
};

}  // namespace

// Redrawing a small box (a window's damage), what lies wholly under an opaque object there is not drawn: a screen
// beneath an overlay's background, a camera's picture. Anything that lets some of it show is drawn as before.
TEST(Renderer, WhatLiesWhollyUnderAnOpaqueObjectInTheRedrawnBoxIsNotDrawn) {
    struct Case {
        std::string name;
        std::function<void(Group&)> cover;
        Bounds box;  // the redrawn box
        bool drawn;
    };
    // The box spans 100 to 150 on both axes. The rectangle 120 high therefore leaves its lower 30
    // units open, which is enough for the object beneath to be drawn.
    const Bounds middle{100, 100, 50, 50};
    // The rectangle is returned so that a case can spoil its cover afterwards with an alpha, a
    // clear fill or a turn. With a radius of 8, one placed at 90 has its corners end at 98, before
    // the box starts at 100; placed at 95 they reach 103, inside it, and the object beneath is
    // expected to be drawn.
    auto opaque = [](Group& g, double x, double y, double w, double h, double radius = 0) {
        auto r = std::make_shared<Rect>(w, h, radius);
        r->setPosition(x, y);
        r->setFill(Colour{0.1, 0.2, 0.3, 1});
        g.insert(r);
        return r;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"an opaque rectangle over the box", [&](Group& g) { opaque(g, 0, 0, 320, 480); }, middle, false},
        {"one that reaches only partly over it", [&](Group& g) { opaque(g, 0, 0, 320, 120); }, middle, true},
        {"one drawn at 0.9", [&](Group& g) { opaque(g, 0, 0, 320, 480)->setAlpha(0.9); }, middle, true},
        {"one filled with a clear colour",
         [&](Group& g) { opaque(g, 0, 0, 320, 480)->setFill(Colour{0, 0, 0, 0.5}); }, middle, true},
        {"one turned", [&](Group& g) { opaque(g, 0, 0, 320, 480)->setRotation(1); }, middle, true},
        {"a rounded one, the box clear of its corners", [&](Group& g) { opaque(g, 90, 90, 70, 70, 8); }, middle,
         false},
        {"a rounded one, a corner in the box", [&](Group& g) { opaque(g, 95, 95, 70, 70, 8); }, middle, true},
        {"one inside a moved group",
         [&](Group& g) {
             // The group's offset puts the inner rectangle at exactly 100 to 150, so edges that
             // coincide with the box count as covering it.
             auto inner = std::make_shared<Group>();
             inner->setPosition(100, 100);
             opaque(*inner, 0, 0, 50, 50);
             g.insert(inner);
         },
         middle, false},
        {"one inside a moved group, beside the box",
         [&](Group& g) {
             // Moved 20 further right, the same rectangle covers 120 to 170 and leaves the strip
             // from 100 to 120 open.
             auto inner = std::make_shared<Group>();
             inner->setPosition(120, 100);
             opaque(*inner, 0, 0, 50, 50);
             g.insert(inner);
         },
         middle, true},
        {"one inside a container that clips it short",
         [&](Group& g) {
             // The rectangle is wide enough by itself, but the container clips it to 100 to 140,
             // so the last 10 units of the box stay uncovered.
             auto c = std::make_shared<Container>(40, 200);
             c->setPosition(100, 0);
             opaque(*c, 0, 0, 320, 480);
             g.insert(c);
         },
         middle, true},
        {"a camera's picture",
         [&](Group& g) {
             // The picture spans 50 to 250 and counts as opaque although this case gives it no
             // frame.
             auto p = std::make_shared<FrameImage>(200, 200);
             p->setPosition(50, 50);
             g.insert(p);
         },
         middle, false},
        {"a camera's picture drawn at 0.5",
         [&](Group& g) {
             auto p = std::make_shared<FrameImage>(200, 200);
             p->setPosition(50, 50);
             p->setAlpha(0.5);
             g.insert(p);
         },
         middle, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stage for each case keeps one cover from hiding the object of the next. It also
        // has to exist before the cover is built, since its constructor sets the anchor by which
        // the cases' positions are corners.
        Harness h;
        auto beneath = std::make_shared<CountingDraws>();
        h.stage.sceneLayer().insert(beneath);
        c.cover(h.stage.overlayLayer());
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 480);
        cairo_t* cr = cairo_create(s);
        // The redrawn box reaches the renderer only as the clip of the cairo context; no other
        // argument carries it.
        cairo_rectangle(cr, c.box.x, c.box.y, c.box.width, c.box.height);
        cairo_clip(cr);
        drawStage(cr, h.stage);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        EXPECT_EQ(beneath->draws, c.drawn ? 1 : 0);
    }
}

namespace {

// Whether any damaged box holds the point (content units).
bool damagedAt(double x, double y) {
    const Damage& d = damaged();
    // When everything is damaged the boxes say nothing more, so any point counts. A check that
    // some point is undamaged therefore also rules out damage to the whole stage.
    if (d.everything) return true;
    for (const Bounds& b : d.boxes)
        if (b.contains(x, y)) return true;
    return false;
}

}  // namespace

// A change that leaves what is drawn as it was damages nothing; one that changes it, even to a text of the same
// width, damages the object's box and no more.
TEST(Damage, OnlyWhatChangedIsDamaged) {
    Harness h;
    TextOptions to;
    to.text = "10";
    to.colour = {1, 1, 1, 1};
    auto text = std::make_shared<Text>(to);
    text->setPosition(20, 300);
    h.stage.sceneLayer().insert(text);
    auto rect = rectAt(h.stage.sceneLayer(), 20, 350, 100, 40, "rect");
    rect->setFill(Colour{1, 0, 0, 1});
    rect->setStroke({0, 0, 0, 1}, 2);
    widgets::ButtonOptions bo;
    bo.left = 20;
    bo.top = 100;
    bo.label = "Go";
    bo.shape = "roundedRect";
    bo.cornerRadius = 8;
    bo.strokeWidth = 2;
    auto button = widgets::Button::create(bo);
    h.stage.sceneLayer().insert(button);

    // clang-format off
    const std::vector<std::pair<std::string, std::function<void()>>> unchanged = {
        {"the same text", [&] { text->setText("10"); }},
        {"the same colour", [&] { text->setColour({1, 1, 1, 1}); }},
        {"the same fill", [&] { rect->setFill(Colour{1, 0, 0, 1}); }},
        {"the same outline", [&] { rect->setStroke({0, 0, 0, 1}, 2); }},
        {"the same size", [&] { rect->setSize(100, 40); }},
        {"the same label", [&] { button->setLabel("Go"); }},
        {"disabled and enabled", [&] { button->setEnabled(false); button->setEnabled(true); }},
        {"disabled", [&] { button->setEnabled(false); }},
        {"no highlight, as before", [&] { button->setHighlight(std::nullopt); }},
    };
    // clang-format on
    for (const auto& [what, change] : unchanged) {
        // The cases share their objects and run in order, so each must leave them looking as they
        // did before. The button ends up disabled, which is expected to look no different here,
        // and stays so for the label change further down.
        SCOPED_TRACE(what);
        clearDirty();
        change();
        EXPECT_FALSE(isDirty());
        EXPECT_TRUE(damaged().boxes.empty());
    }
    // Both strings must measure the same, or the test would pass on a change of size alone. The
    // width is asserted after the change to make sure that the damage comes from the different
    // content.
    const double w = text->width();
    clearDirty();
    text->setText("11");
    ASSERT_DOUBLE_EQ(text->width(), w);
    EXPECT_TRUE(isDirty());
    EXPECT_TRUE(damagedAt(25, 305));
    // This point is inside the rectangle below the text, which must stay untouched.
    EXPECT_FALSE(damagedAt(25, 370));

    // A label's change damages its own button, not the row it stands in.
    clearDirty();
    button->setLabel("Stop");
    EXPECT_TRUE(damagedAt(70, 117));
    EXPECT_FALSE(damagedAt(25, 305));
    EXPECT_FALSE(damagedAt(25, 370));
}

// Many boxes are merged into fewer, each merge the one that grows least: two changes far apart stay two boxes, and
// a box inside one already damaged adds none.
TEST(Damage, BoxesMergedSparingly) {
    Harness h;
    // Damage left from before would count against the limits below, so the test starts with none.
    clearDirty();
    // The eight boxes start at 10, 13 and so on up to 31, each 20 wide, so together they cover 10
    // to 51: one box of 41 by 20 would hold them all.
    for (int i = 0; i < 8; ++i) damage({10.0 + i * 3, 10, 20, 20});
    damage({250, 400, 30, 30});
    damage({255, 405, 10, 10});
    const Damage& d = damaged();
    ASSERT_FALSE(d.everything);
    EXPECT_LE(d.boxes.size(), 8u);
    EXPECT_TRUE(damagedAt(15, 15));
    EXPECT_TRUE(damagedAt(50, 25));
    EXPECT_TRUE(damagedAt(270, 420));
    // This point lies between the two clusters. Merging them into one box would cover it, along
    // with a large area where nothing changed.
    EXPECT_FALSE(damagedAt(150, 200));
    double area = 0;
    for (const Bounds& b : d.boxes) area += b.width * b.height;
    // The limit is 820 for the merged row plus 900 for the distant box, 1720 in all. Overlaps are
    // counted twice in the sum, so the eight boxes left unmerged would come to 3200 and fail.
    EXPECT_LE(area, 41 * 20 + 30 * 30);
}

// A text measured again with options it was measured with before has the same size; any option that changes the
// size gives the size it gives.
TEST(Text, MeasuredAgainAsBefore) {
    TextOptions base;
    base.text = "Semi-skimmed milk 2L";
    base.fontSize = 16;
    const Text first(base);
    // The second text is built from the same options, so whether its size is measured afresh or
    // remembered, it must match the first.
    const Text again(base);
    EXPECT_DOUBLE_EQ(again.width(), first.width());
    EXPECT_DOUBLE_EQ(again.height(), first.height());
    // clang-format off
    const std::vector<std::pair<std::string, std::function<void(TextOptions&)>>> changes = {
        {"text", [](TextOptions& o) { o.text = "Semi-skimmed milk 1L "; }},
        {"bold", [](TextOptions& o) { o.bold = true; }},
        {"font size", [](TextOptions& o) { o.fontSize = 18; }},
        {"font", [](TextOptions& o) { o.font = "DejaVu Sans Mono"; }},
        {"squeezed", [](TextOptions& o) { o.horizontalScale = 0.8; }},
        {"made to fit", [](TextOptions& o) { o.maxWidth = 100; o.minFontSize = 10; }},
        {"wrapped", [](TextOptions& o) { o.width = 80; }},
    };
    // clang-format on
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Each case starts from a copy of the base options, so a single option differs from the
        // first text and not the sum of the earlier changes.
        TextOptions o = base;
        change(o);
        const Text changed(o);
        // The drawn size is compared too, because a text made to fit may differ in the size it is
        // drawn at. A difference in any one of the three is enough.
        EXPECT_TRUE(changed.width() != first.width() || changed.height() != first.height() ||
                    changed.drawnSize() != first.drawnSize());
    }
    // Even at the smallest allowed size of 10 this text is wider than 60, so it has to be cut. The
    // second text shows that the cut and the drawn size come back as well, not just the width and
    // height.
    TextOptions fit = base;
    fit.maxWidth = 60;
    fit.minFontSize = 10;
    const Text cut(fit);
    const Text cutAgain(fit);
    EXPECT_TRUE(cut.ellipsized());
    EXPECT_TRUE(cutAgain.ellipsized());
    EXPECT_DOUBLE_EQ(cutAgain.drawnSize(), cut.drawnSize());
    EXPECT_LE(cutAgain.width(), 60);
}
