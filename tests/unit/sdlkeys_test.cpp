// The window backend: SDL keys to the app's key names and native codes on both tables, the letter-box that places
// the content area in a window, and the backend itself on SDL's offscreen video driver, fed real SDL events, and
// in a real window on a virtual X server, where the loop waits on the X connection.

#include <SDL.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/backends/SdlBackend.h"
#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "platform/ui/Input.h"
#include "platform/ui/display/FrameImage.h"
#include "platform/ui/display/Group.h"
#include "platform/ui/display/Line.h"
#include "platform/ui/display/Rect.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/display/Text.h"
#include "platform/ui/widgets/Button.h"

namespace {

struct KeyCase {
    SDL_Keycode key;
    std::string name;
    int windowsCode;
    int androidCode;
};

const std::vector<KeyCase> kKeyCases = {
    {SDLK_a, "a", 65, 29},
    {SDLK_m, "m", 77, 41},
    {SDLK_z, "z", 90, 54},
    {SDLK_0, "0", 48, 7},
    {SDLK_5, "5", 53, 12},
    {SDLK_9, "9", 57, 16},
    {SDLK_RETURN, "enter", 13, 66},
    {SDLK_ESCAPE, "back", 27, 111},
    {SDLK_AC_BACK, "back", 166, 4},
    {SDLK_BACKSPACE, "backspace", 8, 67},
    {SDLK_TAB, "tab", 9, 61},
    {SDLK_SPACE, "space", 32, 62},
    {SDLK_KP_0, "numPad0", 96, 144},
    {SDLK_KP_1, "numPad1", 97, 145},
    {SDLK_KP_5, "numPad5", 101, 149},
    {SDLK_KP_9, "numPad9", 105, 153},
    {SDLK_KP_ENTER, "numPadEnter", 13, 160},
    {SDLK_KP_MULTIPLY, "keypad *", 106, 155},
    {SDLK_KP_PLUS, "keypad +", 107, 157},
    {SDLK_KP_MINUS, "keypad -", 109, 156},
    {SDLK_KP_PERIOD, "keypad .", 110, 158},
    {SDLK_KP_DIVIDE, "keypad /", 111, 154},
    {SDLK_KP_EQUALS, "keypad =", 0, 161},
    {SDLK_F1, "f1", 112, 131},
    {SDLK_F12, "f12", 123, 142},
    {SDLK_LEFT, "left", 37, 21},
    {SDLK_UP, "up", 38, 19},
    {SDLK_RIGHT, "right", 39, 22},
    {SDLK_DOWN, "down", 40, 20},
    {SDLK_LSHIFT, "left shift", 16, 59},
    {SDLK_RSHIFT, "right shift", 16, 60},
    {SDLK_LCTRL, "left ctrl", 17, 113},
    {SDLK_LALT, "left alt", 18, 57},
    {SDLK_SEMICOLON, ";", 186, 74},
    {SDLK_EQUALS, "=", 187, 70},
    {SDLK_COMMA, ",", 188, 55},
    {SDLK_MINUS, "-", 189, 69},
    {SDLK_PERIOD, ".", 190, 56},
    {SDLK_SLASH, "/", 191, 76},
    {SDLK_BACKQUOTE, "`", 192, 68},
    {SDLK_LEFTBRACKET, "[", 219, 71},
    {SDLK_BACKSLASH, "\\", 220, 73},
    {SDLK_RIGHTBRACKET, "]", 221, 72},
    {SDLK_QUOTE, "'", 222, 75},
    {SDLK_DELETE, "delete", 46, 112},
    {SDLK_HOME, "home", 36, 122},
    {SDLK_END, "end", 35, 123},
    {SDLK_PAGEUP, "pageup", 33, 92},
    {SDLK_PAGEDOWN, "pagedown", 34, 93},
    {SDLK_INSERT, "insert", 45, 124},
    {SDLK_AT, "@", 0, 77},
    {SDLK_PLUS, "+", 187, 81},
    {SDLK_MUTE, "mute", 0, 0},
};

TEST(SdlKeys, NamesAndCodesOnBothTables) {
    for (const auto& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        const platform::NativeKey windows = platform::nativeKeyFor(c.key, platform::KeyPlatform::Windows);
        const platform::NativeKey android = platform::nativeKeyFor(c.key, platform::KeyPlatform::Android);
        EXPECT_EQ(windows.name, c.name);
        EXPECT_EQ(android.name, c.name);
        EXPECT_EQ(windows.code, c.windowsCode);
        EXPECT_EQ(android.code, c.androidCode);
    }
}

// Every letter and digit in a row: a gap or an off-by-one in the runs would show here, not in a few samples.
TEST(SdlKeys, LetterAndDigitRuns) {
    for (int i = 0; i < 26; ++i) {
        const SDL_Keycode key = SDLK_a + i;
        const std::string name(1, static_cast<char>('a' + i));
        EXPECT_EQ(platform::nativeKeyFor(key, platform::KeyPlatform::Windows), (platform::NativeKey{name, 65 + i}));
        EXPECT_EQ(platform::nativeKeyFor(key, platform::KeyPlatform::Android), (platform::NativeKey{name, 29 + i}));
    }
    for (int i = 0; i < 10; ++i) {
        const SDL_Keycode key = SDLK_0 + i;
        const std::string name(1, static_cast<char>('0' + i));
        EXPECT_EQ(platform::nativeKeyFor(key, platform::KeyPlatform::Windows), (platform::NativeKey{name, 48 + i}));
        EXPECT_EQ(platform::nativeKeyFor(key, platform::KeyPlatform::Android), (platform::NativeKey{name, 7 + i}));
    }
}

TEST(SdlKeys, NativeTableOfThisBuild) {
#ifdef __ANDROID__
    EXPECT_EQ(platform::SdlBackend::nativeKeyCodeTable(), platform::KeyPlatform::Android);
#else
    EXPECT_EQ(platform::SdlBackend::nativeKeyCodeTable(), platform::KeyPlatform::Windows);
#endif
}

struct LetterBoxCase {
    int windowWidth, windowHeight;
    double scale, x0, y0, width, height;
};

TEST(SdlLetterBox, VisibleAreaOfAWindow) {
    const std::vector<LetterBoxCase> cases = {
        {320, 480, 1.0, 0, 0, 320, 480},
        {640, 960, 2.0, 0, 0, 320, 480},
        {360, 640, 1.125, 0, -(640 / 1.125 - 480) / 2, 320, 640 / 1.125},
        {480, 480, 1.0, -80, 0, 480, 480},
        {1280, 720, 1.5, -(1280 / 1.5 - 320) / 2, 0, 1280 / 1.5, 480},
        {160, 480, 0.5, 0, -240, 320, 960},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight));
        const platform::display::Bounds b = platform::letterBox(c.windowWidth, c.windowHeight);
        EXPECT_DOUBLE_EQ(platform::letterBoxScale(c.windowWidth, c.windowHeight), c.scale);
        EXPECT_NEAR(b.x, c.x0, 1e-9);
        EXPECT_NEAR(b.y, c.y0, 1e-9);
        EXPECT_NEAR(b.width, c.width, 1e-9);
        EXPECT_NEAR(b.height, c.height, 1e-9);
        // The whole window shows the visible area: its size in pixels is the window's.
        EXPECT_NEAR(b.width * c.scale, c.windowWidth, 1e-9);
        EXPECT_NEAR(b.height * c.scale, c.windowHeight, 1e-9);
    }
}

// The backend on the offscreen driver: a real SDL window and renderer with no screen, events pushed into SDL's
// own queue and taken from it by the loop's wait.
class SdlBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        input.onKey = [this](const platform::KeyEvent& k) {
            keys.push_back(k);
            return true;
        };
        input.onSystemEvent = [this](const platform::SystemEvent& e) { systemEvents.push_back(e.type); };
        backend.onVisibleAreaChanged = [this](platform::display::Bounds b) { areas.push_back(b); };
        std::string error;
        ASSERT_TRUE(backend.open("Brindle test", 360, 640, &error)) << error;
        ASSERT_TRUE(loop.onWait);
        window = findWindow();
        ASSERT_NE(window, nullptr);
        // A catcher over the whole visible area records every touch phase.
        catcher = std::make_shared<platform::display::Rect>(3000, 3000);
        catcher->setAnchor(platform::display::Anchor::TopLeft);
        catcher->setPosition(-1000, -1000);
        catcher->onTouch = [this](const platform::display::TouchEvent& t) {
            touches.push_back(t);
            return true;
        };
        stage.sceneLayer().insert(catcher);
    }
    void TearDown() override { SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr); }

    // The frame just drawn (the second) against a whole redraw of the same tree (the third): every pixel the same.
    void expectAWholeRedrawTheSame(const std::function<int(int)>& waitForFrame) {
        int w = 0, h = 0;
        const auto partial = backend.framePixels(&w, &h);
        ASSERT_EQ(partial.size(), static_cast<std::size_t>(w) * h);
        ASSERT_FALSE(partial.empty());
        backend.setFullFrames(true);
        platform::display::markDirty();
        ASSERT_EQ(waitForFrame(3), 3);
        const auto whole = backend.framePixels(nullptr, nullptr);
        ASSERT_EQ(whole.size(), partial.size());
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < whole.size(); ++i)
            if (whole[i] != partial[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at x " << first % w << ", y " << first / w;
    }

    static SDL_Window* findWindow() {
        for (Uint32 id = 1; id < 64; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == "Brindle test")
                return w;
        return nullptr;
    }

    // Lets the backend take what was pushed; a wait returns as soon as SDL has an event.
    void pump() { loop.onWait(50); }

    void pushKey(Uint32 type, SDL_Keycode key, Uint16 mod, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.repeat = repeat ? 1 : 0;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    void pushButton(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    void pushMotion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = x;
        e.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    void pushWindowEvent(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window);
        e.window.event = id;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    void pushType(Uint32 type) {
        SDL_Event e{};
        e.type = type;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    platform::RealClock clock;
    platform::EventLoop loop{clock};
    platform::display::Stage stage;
    platform::Input input{loop, stage};
    platform::SdlBackend backend{loop, stage, input};
    SDL_Window* window = nullptr;
    std::shared_ptr<platform::display::Rect> catcher;
    std::vector<platform::KeyEvent> keys;
    std::vector<std::string> systemEvents;
    std::vector<platform::display::TouchEvent> touches;
    std::vector<platform::display::Bounds> areas;
};

// SDL reports a key by its unshifted keycode with Shift in the modifiers, so "A" and "a" are one key with one code.
TEST_F(SdlBackendTest, KeysArriveWithNameCodeAndShift) {
    struct Press {
        SDL_Keycode key;
        Uint16 mod;
        std::string name;
        int code;
        bool shift;
    };
    const std::vector<Press> presses = {
        {SDLK_a, KMOD_NONE, "a", 65, false},          {SDLK_a, KMOD_LSHIFT, "a", 65, true},
        {SDLK_a, KMOD_RSHIFT, "a", 65, true},         {SDLK_5, KMOD_NONE, "5", 53, false},
        {SDLK_KP_7, KMOD_NUM, "numPad7", 103, false}, {SDLK_KP_ENTER, KMOD_NONE, "numPadEnter", 13, false},
        {SDLK_RETURN, KMOD_NONE, "enter", 13, false}, {SDLK_ESCAPE, KMOD_NONE, "back", 27, false},
    };
    for (const auto& p : presses) {
        pushKey(SDL_KEYDOWN, p.key, p.mod);
        pushKey(SDL_KEYUP, p.key, p.mod);
    }
    pump();
    ASSERT_EQ(keys.size(), presses.size() * 2);
    for (std::size_t i = 0; i < presses.size(); ++i) {
        SCOPED_TRACE(presses[i].name + (presses[i].shift ? " with shift" : ""));
        for (std::size_t half = 0; half < 2; ++half) {
            const platform::KeyEvent& k = keys[i * 2 + half];
            EXPECT_EQ(k.phase, half == 0 ? "down" : "up");
            EXPECT_EQ(k.keyName, presses[i].name);
            EXPECT_EQ(k.nativeKeyCode, presses[i].code);
            EXPECT_EQ(k.isShiftDown, presses[i].shift);
        }
    }
}

TEST_F(SdlBackendTest, MouseBecomesTouchAtContentCoordinates) {
    // 360 x 640: 1.125 pixels a unit, the visible area 320 wide and 640 / 1.125 high, centred on the content area.
    const double s = 1.125, y0 = -(640 / 1.125 - 480) / 2;
    pushButton(SDL_MOUSEBUTTONDOWN, 180, 45);
    pushMotion(200, 100);
    pushButton(SDL_MOUSEBUTTONUP, 210, 120);
    pushMotion(300, 300);  // button up: no touch
    pump();
    ASSERT_EQ(touches.size(), 3u);
    const platform::display::TouchPhase phases[] = {platform::display::TouchPhase::Began,
                                                    platform::display::TouchPhase::Moved,
                                                    platform::display::TouchPhase::Ended};
    const double px[] = {180, 200, 210}, py[] = {45, 100, 120};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(touches[i].phase, phases[i]);
        EXPECT_EQ(touches[i].id, 0);
        EXPECT_NEAR(touches[i].x, px[i] / s, 1e-9);
        EXPECT_NEAR(touches[i].y, py[i] / s + y0, 1e-9);
        EXPECT_NEAR(touches[i].xStart, 180 / s, 1e-9);
        EXPECT_NEAR(touches[i].yStart, 45 / s + y0, 1e-9);
    }
}

TEST_F(SdlBackendTest, ARepeatedKeyDownStandsForTheReleaseXFoldedIntoIt) {
    // "5", "0", "0" typed faster than X tells a release from auto-repeat: the second "0" comes as a repeat.
    pushKey(SDL_KEYDOWN, SDLK_5, 0);
    pushKey(SDL_KEYUP, SDLK_5, 0);
    pushKey(SDL_KEYDOWN, SDLK_0, 0);
    pushKey(SDL_KEYDOWN, SDLK_0, 0, true);
    pushKey(SDL_KEYUP, SDLK_0, 0);
    pump();
    std::vector<std::string> ups;
    for (const auto& k : keys)
        if (k.phase == "up") ups.push_back(k.keyName);
    EXPECT_EQ(ups, (std::vector<std::string>{"5", "0", "0"}));
}

TEST_F(SdlBackendTest, FingerBecomesTouchAndFocusLossCancels) {
    SDL_Event down{};
    down.type = SDL_FINGERDOWN;
    down.tfinger.touchId = 1;
    down.tfinger.fingerId = 7;
    down.tfinger.x = 0.5f;
    down.tfinger.y = 0.25f;
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    SDL_Event other = down;  // a second finger is not followed
    other.tfinger.fingerId = 8;
    other.tfinger.x = 0.9f;
    ASSERT_EQ(SDL_PushEvent(&other), 1);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    SDL_Event up = down;  // the touch was cancelled: its end is not delivered
    up.type = SDL_FINGERUP;
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    pump();
    const double s = 1.125, y0 = -(640 / 1.125 - 480) / 2;
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[0].phase, platform::display::TouchPhase::Began);
    EXPECT_NEAR(touches[0].x, 0.5 * 360 / s, 1e-4);
    EXPECT_NEAR(touches[0].y, 0.25 * 640 / s + y0, 1e-4);
    EXPECT_EQ(touches[1].phase, platform::display::TouchPhase::Cancelled);
}

TEST_F(SdlBackendTest, ResizeChangesTheVisibleArea) {
    ASSERT_FALSE(areas.empty());  // opening reports the first one
    areas.clear();
    SDL_SetWindowSize(window, 480, 480);
    pump();
    ASSERT_FALSE(areas.empty());
    for (const platform::display::Bounds& b : {areas.back(), backend.visibleArea(), stage.visibleArea()}) {
        EXPECT_DOUBLE_EQ(b.x, -80);
        EXPECT_DOUBLE_EQ(b.y, 0);
        EXPECT_DOUBLE_EQ(b.width, 480);
        EXPECT_DOUBLE_EQ(b.height, 480);
    }
    // A touch in the top-left pixel is in the visible area left of the content area.
    pushButton(SDL_MOUSEBUTTONDOWN, 0, 0);
    pump();
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_DOUBLE_EQ(touches[0].x, -80);
}

TEST_F(SdlBackendTest, SuspendAndResumeOncePerChange) {
    pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    pushType(SDL_APP_WILLENTERBACKGROUND);
    pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    pushWindowEvent(SDL_WINDOWEVENT_RESTORED);
    pushType(SDL_APP_DIDENTERFOREGROUND);
    pushWindowEvent(SDL_WINDOWEVENT_RESTORED);  // also sent when a maximised window is restored
    pushType(SDL_APP_WILLENTERBACKGROUND);
    pushType(SDL_APP_DIDENTERFOREGROUND);
    pump();
    EXPECT_EQ(systemEvents, (std::vector<std::string>{"applicationSuspend", "applicationResume", "applicationSuspend",
                                                      "applicationResume"}));
}

TEST_F(SdlBackendTest, FramesOnlyWhenTheDisplayChanged) {
    // Each wait lasts at most a frame's interval when a frame is pending, so a few dozen are enough.
    auto waitForFrame = [this](int frames) {
        for (int i = 0; i < 50 && backend.framesDrawn() < frames; ++i) loop.onWait(1000);
        return backend.framesDrawn();
    };
    EXPECT_EQ(waitForFrame(1), 1);
    EXPECT_FALSE(platform::display::isDirty());
    for (int i = 0; i < 3; ++i) loop.onWait(10);
    EXPECT_EQ(backend.framesDrawn(), 1);
    catcher->setPosition(-999, -999);
    EXPECT_TRUE(platform::display::isDirty());
    EXPECT_EQ(waitForFrame(2), 2);
    EXPECT_FALSE(platform::display::isDirty());
}

// A frame drawn only where the display changed holds exactly the pixels of a whole redraw of the same tree: objects
// moved, turned (as the activity indicator turns), hidden, recoloured and given a longer text leave nothing behind.
TEST_F(SdlBackendTest, AFrameDrawnWhereTheDisplayChangedEqualsAWholeRedraw) {
    namespace d = platform::display;
    EXPECT_EQ(backend.rendererName(), "software");
    auto waitForFrame = [this](int frames) {
        for (int i = 0; i < 50 && backend.framesDrawn() < frames; ++i) loop.onWait(1000);
        return backend.framesDrawn();
    };
    auto background = std::make_shared<d::Rect>(320, 480);
    background->setAnchor(d::Anchor::TopLeft);
    background->setFill(d::LinearGradient{{0.1, 0.2, 0.6, 1}, {0.9, 0.8, 0.2, 1}, "down"});
    stage.sceneLayer().insert(background);
    auto box = std::make_shared<d::Rect>(80, 40, 8);
    box->setFill(d::Colour{1, 0, 0, 0.7});
    box->setStroke({0, 0, 0, 1}, 2);
    box->setPosition(60.3, 100.7);
    stage.sceneLayer().insert(box);
    d::TextOptions o;
    o.text = "1001";
    o.fontSize = 17;
    auto text = std::make_shared<d::Text>(o);
    text->setPosition(40, 200);
    stage.sceneLayer().insert(text);
    auto bar = std::make_shared<d::Rect>(120, 10);
    bar->setFill(d::Colour{0, 1, 0, 1});
    auto turning = std::make_shared<d::Group>();
    turning->insert(bar);
    turning->setPosition(200, 380);
    stage.sceneLayer().insert(turning);
    auto goes = std::make_shared<d::Rect>(50, 50);
    goes->setFill(d::Colour{1, 1, 1, 1});
    goes->setPosition(280, 60);
    stage.sceneLayer().insert(goes);
    ASSERT_EQ(waitForFrame(1), 1);

    box->setPosition(210.5, 290.2);
    text->setText("Tinned tomatoes 400 g");
    text->setColour({1, 1, 0, 1});
    turning->setRotation(45);
    goes->setVisible(false);
    ASSERT_FALSE(d::damaged().everything);
    ASSERT_FALSE(d::damaged().boxes.empty());
    ASSERT_EQ(waitForFrame(2), 2);
    expectAWholeRedrawTheSame(waitForFrame);
}

// A scan's update of a screen of buttons (a label cleared and given back, another changed, a field flashed, buttons
// turned off and on) damages the buttons that changed alone, and the frame is the frame a whole redraw gives.
TEST_F(SdlBackendTest, AScreenOfButtonsRedrawsOnlyWhatAScanChanged) {
    namespace d = platform::display;
    auto waitForFrame = [this](int frames) {
        for (int i = 0; i < 50 && backend.framesDrawn() < frames; ++i) loop.onWait(1000);
        return backend.framesDrawn();
    };
    auto background = std::make_shared<d::Rect>(320, 480);
    background->setAnchor(d::Anchor::TopLeft);
    background->setFill(d::Colour{0.1, 0.2, 0.5, 1});
    stage.sceneLayer().insert(background);
    std::vector<std::shared_ptr<platform::widgets::Button>> buttons;
    for (int row = 0; row < 6; ++row) {
        platform::widgets::ButtonOptions o;
        o.left = 10.3;
        o.top = 20.6 + 52 * row;
        o.width = 299;
        o.height = 42;
        o.shape = "roundedRect";
        o.cornerRadius = 9;
        o.strokeWidth = 2;
        o.strokeDefault = {1, 1, 1, 1};
        o.label = row == 0 ? "5012345000107" : "Row " + std::to_string(row);
        buttons.push_back(platform::widgets::Button::create(o));
        stage.sceneLayer().insert(buttons.back());
    }
    ASSERT_EQ(waitForFrame(1), 1);

    buttons[0]->setLabel("");
    buttons[1]->setLabel("");
    for (int row = 3; row < 6; ++row) buttons[static_cast<std::size_t>(row)]->setEnabled(false);
    buttons[0]->setLabel("5012345000107");
    buttons[1]->setLabel("Semi-skimmed milk 2L");
    for (int row = 3; row < 6; ++row) buttons[static_cast<std::size_t>(row)]->setEnabled(true);
    buttons[0]->setHighlight(d::Colour{0.2, 0.8, 0.2, 1});
    ASSERT_FALSE(d::damaged().everything);
    for (int row = 2; row < 6; ++row) {
        SCOPED_TRACE(row);
        for (const auto& b : d::damaged().boxes) EXPECT_FALSE(b.contains(160, 20.6 + 52 * row + 21));
    }
    ASSERT_EQ(waitForFrame(2), 2);
    expectAWholeRedrawTheSame(waitForFrame);
}

// A camera's picture is written straight into the window's pixels, not painted through Cairo, yet the window shows
// what Cairo draws for the same tree to within the two filters' difference: letter-boxed in its box, with what lies
// over it (a guide's outline, a half-clear band, a text) drawn over it. A new picture of the same size damages only
// the picture's own box, and that partial frame is the frame a whole redraw gives. Shrunk to 0.56 (the camera
// scanner's case), to 0.22 and enlarged 2.25 times.
TEST_F(SdlBackendTest, APictureDrawnStraightIntoTheWindowShowsWhatCairoDraws) {
    namespace d = platform::display;
    // Short waits: a frame is drawn as soon as one is due, and nothing else comes to end a longer wait.
    auto waitForFrame = [this](int frames) {
        for (int i = 0; i < 400 && backend.framesDrawn() < frames; ++i) loop.onWait(5);
        return backend.framesDrawn();
    };
    auto background = std::make_shared<d::Rect>(320, 480);
    background->setAnchor(d::Anchor::TopLeft);
    background->setFill(d::Colour{0.2, 0.3, 0.5, 1});
    stage.sceneLayer().insert(background);
    auto picture = std::make_shared<d::FrameImage>(300, 380);
    picture->setAnchor(d::Anchor::TopLeft);
    picture->setPosition(10.3, 40.6);
    stage.sceneLayer().insert(picture);
    auto guide = std::make_shared<d::Rect>(240, 120, 6);
    guide->setAnchor(d::Anchor::TopLeft);
    guide->setPosition(40, 170);
    guide->setFill(d::Colour{0, 0, 0, 0});
    guide->setStroke({1, 0.55, 0, 1}, 2);
    stage.sceneLayer().insert(guide);
    auto band = std::make_shared<d::Rect>(320, 30);
    band->setAnchor(d::Anchor::TopLeft);
    band->setPosition(0, 300);
    band->setFill(d::Colour{1, 1, 1, 0.5});
    stage.sceneLayer().insert(band);
    d::TextOptions o;
    o.text = "Hold the label inside the frame";
    o.fontSize = 14;
    o.colour = {1, 1, 0, 1};
    auto text = std::make_shared<d::Text>(o);
    text->setPosition(160, 230);
    stage.sceneLayer().insert(text);

    // A smooth picture with a sharp-edged block: the filters differ little but anything misplaced shows.
    auto frameOf = [](int w, int h, int shift) {
        auto f = std::make_shared<platform::camera::GreyFrame>();
        f->width = w;
        f->height = h;
        f->pixels.resize(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool block = x > w / 4 + shift && x < w / 2 + shift && y > h / 3 && y < h * 2 / 3;
                f->pixels[static_cast<std::size_t>(y) * w + x] =
                    static_cast<std::uint8_t>(block ? 250 : 20 + 140 * x / w + 60 * y / h);
            }
        return f;
    };
    // The same tree as Cairo draws it into a canvas of the window's size, as a screenshot does.
    auto cairoFrame = [this](int w, int h) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(s);
        const d::Bounds v = backend.visibleArea();
        cairo_scale(cr, w / v.width, w / v.width);
        cairo_translate(cr, -v.x, -v.y);
        d::drawStage(cr, stage);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            std::memcpy(
                pixels.data() + static_cast<std::size_t>(y) * w,
                cairo_image_surface_get_data(s) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(s),
                static_cast<std::size_t>(w) * 4);
        cairo_surface_destroy(s);
        return pixels;
    };

    struct Size {
        int width, height;
    };
    int frames = backend.framesDrawn();
    for (const Size size : {Size{640, 480}, Size{1600, 1200}, Size{160, 120}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        backend.setFullFrames(false);
        picture->setFrame(frameOf(size.width, size.height, 0));
        ASSERT_EQ(waitForFrame(frames + 1), frames + 1);
        ++frames;
        const std::uint64_t straight = picture->drawnStraight();
        picture->setFrame(frameOf(size.width, size.height, size.width / 8));
        // Only the picture changed: its box, nothing round it.
        const d::Bounds box = picture->pictureBox();
        ASSERT_FALSE(d::damaged().everything);
        ASSERT_EQ(d::damaged().boxes.size(), 1u);
        EXPECT_DOUBLE_EQ(d::damaged().boxes[0].x, box.x);
        EXPECT_DOUBLE_EQ(d::damaged().boxes[0].y, box.y);
        EXPECT_DOUBLE_EQ(d::damaged().boxes[0].width, box.width);
        EXPECT_DOUBLE_EQ(d::damaged().boxes[0].height, box.height);
        ASSERT_EQ(waitForFrame(frames + 1), frames + 1);
        ++frames;
        EXPECT_EQ(picture->drawnStraight(), straight + 1);
        int w = 0, h = 0;
        const auto window = backend.framePixels(&w, &h);
        ASSERT_EQ(window.size(), static_cast<std::size_t>(w) * h);
        const auto cairo = cairoFrame(w, h);

        // Pixels astride the picture's edges are Cairo's blend of picture and black, or one or the other here.
        const d::Bounds v = backend.visibleArea();
        const double scale = w / v.width;
        const double left = (box.x - v.x) * scale, right = (box.x + box.width - v.x) * scale;
        const double top = (box.y - v.y) * scale, bottom = (box.y + box.height - v.y) * scale;
        auto onEdge = [&](int x, int y) {
            const bool nearX = std::abs(x + 0.5 - left) < 1 || std::abs(x + 0.5 - right) < 1;
            const bool nearY = std::abs(y + 0.5 - top) < 1 || std::abs(y + 0.5 - bottom) < 1;
            return (nearX && y + 1 > top && y < bottom) || (nearY && x + 1 > left && x < right);
        };
        int worst = 0;
        std::size_t far = 0, compared = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (onEdge(x, y)) continue;
                const std::uint32_t a = window[static_cast<std::size_t>(y) * w + x];
                const std::uint32_t b = cairo[static_cast<std::size_t>(y) * w + x] | 0xff000000u;
                int diff = 0;
                for (int shift : {0, 8, 16})
                    diff = std::max(
                        diff, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
                worst = std::max(worst, diff);
                if (diff > 8) ++far;
                ++compared;
            }
        // The block's edges are where a box filter and Cairo's part most: a few pixels, never by much (at 640 x 480,
        // 250 pixels by more than 8 levels, none by more than 37).
        EXPECT_LE(worst, 48);
        EXPECT_LE(far, compared / 500) << "worst " << worst;

        backend.setFullFrames(true);
        d::markDirty();
        ASSERT_EQ(waitForFrame(frames + 1), frames + 1);
        ++frames;
        EXPECT_EQ(backend.framePixels(nullptr, nullptr), window) << "a partial frame differs from a whole redraw";
    }
}

TEST_F(SdlBackendTest, ClosingTheWindowStopsTheLoop) {
    EXPECT_FALSE(loop.stopping());
    pushType(SDL_QUIT);
    pump();
    EXPECT_TRUE(loop.stopping());
}

TEST(SdlBackendNoDisplay, OpenFailsWithAReason) {
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "a DRM device could give SDL a real screen here";
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    platform::RealClock clock;
    platform::EventLoop loop{clock};
    platform::display::Stage stage;
    platform::Input input{loop, stage};
    std::string error;
    {
        platform::SdlBackend backend{loop, stage, input};
        EXPECT_FALSE(backend.open("Brindle", 0, 0, &error));
        EXPECT_FALSE(backend.isOpen());
        EXPECT_FALSE(loop.onWait);
    }
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_NE(error.find("no display"), std::string::npos) << error;
}

// A virtual X server of the test's own, on a display number it picks; display() is empty when Xvfb is missing or
// did not start.
class XServer {
public:
    XServer() {
        if (!onPath("Xvfb")) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x720x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // Xvfb writes its display number once it takes connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty() && c == '\n') m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    const std::string& display() const { return m_display; }

    static bool onPath(const char* tool) {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && ::access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0) return true;
        return false;
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The backend in a real window on SDL's X11 driver, the loop running on the real clock as the app runs it.
class SdlBackendOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display().empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        const char* display = std::getenv("DISPLAY");
        savedDisplay = display ? std::optional<std::string>(display) : std::nullopt;
        setenv("DISPLAY", server.display().c_str(), 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        input.onKey = [this](const platform::KeyEvent& k) {
            keys.push_back(k.keyName);
            if (k.phase == platform::KeyPhase::Up && k.keyName == "enter") loop.stop();
            return true;
        };
        std::string error;
        ASSERT_TRUE(backend.open("Brindle X test", 360, 640, &error)) << error;
        auto rect = std::make_shared<platform::display::Rect>(100, 100);
        stage.sceneLayer().insert(rect);
    }
    void TearDown() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        if (savedDisplay)
            setenv("DISPLAY", savedDisplay->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // Runs the loop until ms have passed (a timer stops it); returns how many times it woke meanwhile.
    std::uint64_t runFor(std::int64_t ms) {
        const auto before = loop.wakeUps();
        loop.after(ms, [this] { loop.stop(); });
        loop.run();
        return loop.wakeUps() - before;
    }
    // Until the window has drawn and what mapping it brings is handled: a stretch in which only its timer woke the
    // loop.
    void settle() {
        for (int i = 0; i < 20; ++i)
            if (runFor(200) <= 1 && backend.framesDrawn() > 0) return;
        FAIL() << "the window never went quiet";
    }

    XServer server;
    std::optional<std::string> savedDisplay;
    platform::RealClock clock;
    platform::EventLoop loop{clock};
    platform::display::Stage stage;
    platform::Input input{loop, stage};
    platform::SdlBackend backend{loop, stage, input};
    std::vector<std::string> keys;
};

// An idle window costs the processor nothing beyond the app's own timers: the wait lasts until the next one.
TEST_F(SdlBackendOnX, AnIdleWindowWakesOnlyForItsTimers) {
    settle();
    EXPECT_LE(runFor(1500), 2u);
}

// One wait sees the window's events, the watched descriptors (curl's sockets) and work posted from other threads:
// each ends a long wait by itself, and the loop wakes for it alone.
TEST_F(SdlBackendOnX, ASocketAKeyOrPostedWorkEachEndALongWait) {
    const bool canType = XServer::onPath("xdotool");
    settle();
    if (canType) {
        const std::string focus = "xdotool search --name '^Brindle X test$' windowfocus --sync %1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(focus.c_str()), 0);
        settle();
    }

    // A TCP connection on 127.0.0.1; the far end answers when the test says.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    std::string answer;
    loop.watch(client, POLLIN, [&](short) {
        char buf[64];
        for (ssize_t n; (n = ::read(client, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        if (!answer.empty()) loop.stop();
    });

    struct Case {
        const char* what;
        std::function<void()> act;  // from another thread, a second into the wait
        std::function<bool()> seen;
    };
    bool posted = false;
    const std::vector<Case> cases = {
        {"an answer on a socket", [&] { [[maybe_unused]] auto n = ::write(server, "200", 3); },
         [&] { return answer == "200"; }},
        {"work posted from another thread",
         [&] {
             loop.postFromThread([&] {
                 posted = true;
                 loop.stop();
             });
         },
         [&] { return posted; }},
        {"a key typed into the window",
         [&] { [[maybe_unused]] int rc = std::system("xdotool key Return >/dev/null 2>&1"); },
         [&] { return std::find(keys.begin(), keys.end(), "enter") != keys.end(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a key typed into the window" && !canType) continue;
        // Should the wait never end, this stops the loop and the case fails.
        const platform::TimerId guard = loop.after(20000, [this] { loop.stop(); });
        std::thread actor([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            c.act();
        });
        const auto before = loop.wakeUps();
        loop.run();
        const auto woke = loop.wakeUps() - before;
        actor.join();
        EXPECT_TRUE(loop.cancel(guard));
        EXPECT_TRUE(c.seen());
        // The key's press and release may come apart, and so may the server's notices of the keyboard mapping
        // xdotool changes to type it; a socket's answer and posted work end the wait at once. A wait that wakes on a
        // timer of its own (every 250 ms) wakes four times before the second is out.
        const bool typed = std::string(c.what) == "a key typed into the window";
        EXPECT_LE(woke, typed ? 3u : 2u);
    }
    loop.unwatch(client);
    for (int fd : {client, server, listener}) ::close(fd);
}

}  // namespace
