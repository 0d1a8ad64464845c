#include "platform/backends/SdlBackend.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "config.h"
#include "platform/EventLoop.h"
#include "platform/display/Renderer.h"
#include "platform/display/Stage.h"

namespace platform {

namespace {

constexpr int kDefaultWidth = 360;
constexpr int kDefaultHeight = 640;
constexpr std::uint64_t kFrameMs = 1000 / config::fps;
// EventLoop::wake() and the stop signals write to the loop's own pipe, which SDL cannot wait on; waking at least
// this often lets a SIGTERM or a stop() end the loop promptly. Four wake-ups a second is no measurable load.
constexpr int kLongestWaitMs = 250;

using CodeTable = std::map<SDL_Keycode, int>;

const CodeTable& windowsCodes() {
    static const CodeTable table = [] {
        CodeTable t;
        for (int i = 0; i < 10; ++i) t[SDLK_0 + i] = 48 + i;
        for (int i = 0; i < 26; ++i) t[SDLK_a + i] = 65 + i;
        const SDL_Keycode keypad[] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                      SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
        for (int i = 0; i < 10; ++i) t[keypad[i]] = 96 + i;
        const SDL_Keycode function[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                        SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
        for (int i = 0; i < 12; ++i) t[function[i]] = 112 + i;
        t.insert({
            {SDLK_RETURN, 13}, {SDLK_ESCAPE, 27}, {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9}, {SDLK_SPACE, 32},
            {SDLK_KP_MULTIPLY, 106}, {SDLK_KP_PLUS, 107}, {SDLK_KP_COMMA, 108}, {SDLK_KP_MINUS, 109},
            {SDLK_KP_PERIOD, 110}, {SDLK_KP_DIVIDE, 111}, {SDLK_KP_ENTER, 13},
            {SDLK_LEFT, 37}, {SDLK_UP, 38}, {SDLK_RIGHT, 39}, {SDLK_DOWN, 40},
            {SDLK_LSHIFT, 16}, {SDLK_RSHIFT, 16}, {SDLK_LCTRL, 17}, {SDLK_RCTRL, 17}, {SDLK_LALT, 18},
            {SDLK_RALT, 18},
            {SDLK_SEMICOLON, 186}, {SDLK_EQUALS, 187}, {SDLK_PLUS, 187}, {SDLK_COMMA, 188}, {SDLK_MINUS, 189},
            {SDLK_PERIOD, 190}, {SDLK_SLASH, 191}, {SDLK_BACKQUOTE, 192}, {SDLK_LEFTBRACKET, 219},
            {SDLK_BACKSLASH, 220}, {SDLK_RIGHTBRACKET, 221}, {SDLK_QUOTE, 222},
            {SDLK_DELETE, 46}, {SDLK_HOME, 36}, {SDLK_END, 35}, {SDLK_PAGEUP, 33}, {SDLK_PAGEDOWN, 34},
            {SDLK_INSERT, 45}, {SDLK_CAPSLOCK, 20}, {SDLK_NUMLOCKCLEAR, 144}, {SDLK_SCROLLLOCK, 145},
            {SDLK_PAUSE, 19}, {SDLK_PRINTSCREEN, 44}, {SDLK_LGUI, 91}, {SDLK_RGUI, 92}, {SDLK_APPLICATION, 93},
            {SDLK_AC_BACK, 166},
        });
        return t;
    }();
    return table;
}

const CodeTable& androidCodes() {
    static const CodeTable table = [] {
        CodeTable t;
        for (int i = 0; i < 10; ++i) t[SDLK_0 + i] = 7 + i;
        for (int i = 0; i < 26; ++i) t[SDLK_a + i] = 29 + i;
        const SDL_Keycode keypad[] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                      SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
        for (int i = 0; i < 10; ++i) t[keypad[i]] = 144 + i;
        const SDL_Keycode function[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                        SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
        for (int i = 0; i < 12; ++i) t[function[i]] = 131 + i;
        t.insert({
            {SDLK_RETURN, 66}, {SDLK_AC_BACK, 4}, {SDLK_ESCAPE, 111}, {SDLK_SPACE, 62}, {SDLK_BACKSPACE, 67},
            {SDLK_TAB, 61},
            {SDLK_KP_DIVIDE, 154}, {SDLK_KP_MULTIPLY, 155}, {SDLK_KP_MINUS, 156}, {SDLK_KP_PLUS, 157},
            {SDLK_KP_PERIOD, 158}, {SDLK_KP_COMMA, 159}, {SDLK_KP_ENTER, 160}, {SDLK_KP_EQUALS, 161},
            {SDLK_KP_LEFTPAREN, 162}, {SDLK_KP_RIGHTPAREN, 163},
            {SDLK_COMMA, 55}, {SDLK_PERIOD, 56}, {SDLK_BACKQUOTE, 68}, {SDLK_MINUS, 69}, {SDLK_EQUALS, 70},
            {SDLK_LEFTBRACKET, 71}, {SDLK_RIGHTBRACKET, 72}, {SDLK_BACKSLASH, 73}, {SDLK_SEMICOLON, 74},
            {SDLK_QUOTE, 75}, {SDLK_SLASH, 76}, {SDLK_AT, 77}, {SDLK_PLUS, 81}, {SDLK_ASTERISK, 17},
            {SDLK_HASH, 18},
            {SDLK_LSHIFT, 59}, {SDLK_RSHIFT, 60}, {SDLK_LALT, 57}, {SDLK_RALT, 58}, {SDLK_LCTRL, 113},
            {SDLK_RCTRL, 114},
            {SDLK_UP, 19}, {SDLK_DOWN, 20}, {SDLK_LEFT, 21}, {SDLK_RIGHT, 22},
            {SDLK_DELETE, 112}, {SDLK_HOME, 122}, {SDLK_END, 123}, {SDLK_PAGEUP, 92}, {SDLK_PAGEDOWN, 93},
            {SDLK_INSERT, 124}, {SDLK_CAPSLOCK, 115}, {SDLK_MENU, 82},
        });
        return t;
    }();
    return table;
}

std::string keyName(SDL_Keycode key) {
    if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9))
        return std::string(1, static_cast<char>(key));
    switch (key) {
        case SDLK_RETURN: return "enter";
        case SDLK_ESCAPE:
        case SDLK_AC_BACK: return "back";
        case SDLK_KP_ENTER: return "numPadEnter";
        case SDLK_KP_0: return "numPad0";
        case SDLK_KP_1: return "numPad1";
        case SDLK_KP_2: return "numPad2";
        case SDLK_KP_3: return "numPad3";
        case SDLK_KP_4: return "numPad4";
        case SDLK_KP_5: return "numPad5";
        case SDLK_KP_6: return "numPad6";
        case SDLK_KP_7: return "numPad7";
        case SDLK_KP_8: return "numPad8";
        case SDLK_KP_9: return "numPad9";
        default: break;
    }
    std::string name = SDL_GetKeyName(key);
    if (name.empty()) return "unknown";
    // ASCII only: a key named by a non-Latin character keeps its UTF-8 bytes untouched.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

NativeKey nativeKeyFor(std::int32_t sdlKeycode, const std::string& table) {
    const CodeTable& codes = table == "android" ? androidCodes() : windowsCodes();
    auto it = codes.find(sdlKeycode);
    return {keyName(sdlKeycode), it == codes.end() ? 0 : it->second};
}

double letterBoxScale(int windowWidth, int windowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0) return 1.0;
    return std::min(static_cast<double>(windowWidth) / config::contentWidth,
                    static_cast<double>(windowHeight) / config::contentHeight);
}

display::Bounds letterBox(int windowWidth, int windowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0) return {0, 0, config::contentWidth, config::contentHeight};
    const double s = letterBoxScale(windowWidth, windowHeight);
    // The limiting side is exactly the content size; computing it so keeps rounding from leaving a sliver.
    const double w = std::max<double>(config::contentWidth, windowWidth / s);
    const double h = std::max<double>(config::contentHeight, windowHeight / s);
    return {(config::contentWidth - w) / 2, (config::contentHeight - h) / 2, w, h};
}

std::string SdlBackend::nativeKeyCodeTable() {
#ifdef __ANDROID__
    return "android";
#else
    return "windows";
#endif
}

SdlBackend::SdlBackend(EventLoop& loop, display::Stage& stage, Input& input)
    : m_loop(loop), m_stage(stage), m_input(input), m_keyTable(nativeKeyCodeTable()) {}

SdlBackend::~SdlBackend() {
    if (m_window) {
        m_loop.onWait = nullptr;
        m_loop.onWorkFromThread = nullptr;
    }
    releaseCanvas();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    if (m_sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool SdlBackend::open(const std::string& title, int width, int height, std::string* error) {
    if (m_window) return true;
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + SDL_GetError();
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_window) SDL_DestroyWindow(m_window);
        m_renderer = nullptr;
        m_window = nullptr;
        if (m_sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        m_sdlStarted = false;
        return false;
    };
    if (width <= 0 || height <= 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    // The event loop owns SIGINT and SIGTERM. Mouse and finger are translated separately, so SDL must not make
    // each out of the other as well, or a tap would arrive twice.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail("no display");
    m_sdlStarted = true;
    // With no display SDL falls back to drivers that draw nowhere; a window nobody can see is no window, unless
    // that driver was asked for by name (SDL_VIDEODRIVER, as the backend's own tests do).
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((driver == "offscreen" || driver == "dummy") &&
        (!requested || std::string(requested).find(driver) == std::string::npos)) {
        SDL_SetError("only the %s video driver is available", driver.c_str());
        return fail("no display");
    }

    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!m_window) return fail("cannot open a window");
    m_renderer = SDL_CreateRenderer(m_window, -1, 0);
    if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_renderer) return fail("cannot draw into the window");
    // Text comes from our own keyboard screens; SDL's text input would only raise the system's on-screen one.
    SDL_StopTextInput();

    updateVisibleArea();
    m_exposed = true;
    m_loop.onWait = [this](int timeoutMs) { wait(timeoutMs); };
    // Work posted by another thread (a camera frame, a decoded code) ends the wait at once; SDL_PushEvent is safe
    // from any thread, and the event itself carries nothing.
    m_loop.onWorkFromThread = [] {
        SDL_Event wakeUp{};
        wakeUp.type = SDL_USEREVENT;
        SDL_PushEvent(&wakeUp);
    };
    return true;
}

void SdlBackend::updateVisibleArea() {
    SDL_GetWindowSize(m_window, &m_windowWidth, &m_windowHeight);
    m_scale = letterBoxScale(m_windowWidth, m_windowHeight);
    m_visible = letterBox(m_windowWidth, m_windowHeight);
    m_stage.setVisibleArea(m_visible);
    if (onVisibleAreaChanged) {
        const display::Bounds area = m_visible;
        m_loop.dispatch("visible area changed", [&] { onVisibleAreaChanged(area); });
    }
    display::markDirty();
}

void SdlBackend::wait(int timeoutMs) {
    int waitMs = timeoutMs;
    const int frameDue = drawIfDue();
    if (frameDue >= 0 && (waitMs < 0 || frameDue < waitMs)) waitMs = frameDue;
    if (waitMs < 0 || waitMs > kLongestWaitMs) waitMs = kLongestWaitMs;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, std::max(waitMs, 1))) {
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
    }
    // The frame is drawn on the next call, once the loop has run the work these events posted.
}

int SdlBackend::drawIfDue() {
    if (!m_window || m_suspended) return -1;
    if (!display::isDirty() && !m_exposed) return -1;
    const std::uint64_t now = SDL_GetTicks64();
    if (m_drewFrame && now - m_lastFrameMs < kFrameMs) return static_cast<int>(kFrameMs - (now - m_lastFrameMs));
    drawFrame();
    return -1;
}

bool SdlBackend::ensureCanvas(int pixelWidth, int pixelHeight) {
    if (m_surface && m_texture && pixelWidth == m_canvasWidth && pixelHeight == m_canvasHeight) return true;
    releaseCanvas();
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        releaseCanvas();
        return false;
    }
    // Cairo's ARGB32 and SDL's ARGB8888 are both one native-endian 32-bit word per pixel, alpha on top.
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pixelWidth,
                                  pixelHeight);
    if (!m_texture) {
        releaseCanvas();
        return false;
    }
    SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
    m_canvasWidth = pixelWidth;
    m_canvasHeight = pixelHeight;
    return true;
}

void SdlBackend::releaseCanvas() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_surface) cairo_surface_destroy(m_surface);
    m_texture = nullptr;
    m_surface = nullptr;
    m_canvasWidth = m_canvasHeight = 0;
}

void SdlBackend::drawFrame() {
    int pw = 0, ph = 0;
    if (SDL_GetRendererOutputSize(m_renderer, &pw, &ph) != 0 || pw <= 0 || ph <= 0) return;
    if (!ensureCanvas(pw, ph)) return;

    // On a high-DPI screen the renderer has more pixels than the window has units.
    const double pixelScale = m_windowWidth > 0 ? m_scale * pw / m_windowWidth : m_scale;
    cairo_t* cr = cairo_create(m_surface);
    cairo_scale(cr, pixelScale, pixelScale);
    cairo_translate(cr, -m_visible.x, -m_visible.y);
    display::drawStage(cr, m_stage);
    cairo_destroy(cr);
    cairo_surface_flush(m_surface);

    SDL_UpdateTexture(m_texture, nullptr, cairo_image_surface_get_data(m_surface),
                      cairo_image_surface_get_stride(m_surface));
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);

    display::clearDirty();
    m_exposed = false;
    m_drewFrame = true;
    m_lastFrameMs = SDL_GetTicks64();
    ++m_framesDrawn;
}

void SdlBackend::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
        case SDL_APP_TERMINATING:
            m_loop.stop();
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            cancelTouch();
            suspend();
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            resume();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID == SDL_GetWindowID(m_window)) handleWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            handleKey(event.key);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
            if (m_pointer != Pointer::None) break;
            m_pointer = Pointer::Mouse;
            touch(display::TouchPhase::Began, event.button.x, event.button.y);
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID || m_pointer != Pointer::Mouse) break;
            touch(display::TouchPhase::Moved, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
            if (m_pointer != Pointer::Mouse) break;
            m_pointer = Pointer::None;
            touch(display::TouchPhase::Ended, event.button.x, event.button.y);
            break;
        case SDL_FINGERDOWN:
            // The app follows one finger at a time; the others are ignored until it lifts.
            if (event.tfinger.touchId == SDL_MOUSE_TOUCHID || m_pointer != Pointer::None) break;
            m_pointer = Pointer::Finger;
            m_finger = event.tfinger.fingerId;
            touch(display::TouchPhase::Began, event.tfinger.x * m_windowWidth, event.tfinger.y * m_windowHeight);
            break;
        case SDL_FINGERMOTION:
            if (m_pointer != Pointer::Finger || event.tfinger.fingerId != m_finger) break;
            touch(display::TouchPhase::Moved, event.tfinger.x * m_windowWidth, event.tfinger.y * m_windowHeight);
            break;
        case SDL_FINGERUP:
            if (m_pointer != Pointer::Finger || event.tfinger.fingerId != m_finger) break;
            m_pointer = Pointer::None;
            touch(display::TouchPhase::Ended, event.tfinger.x * m_windowWidth, event.tfinger.y * m_windowHeight);
            break;
        default:
            break;
    }
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            updateVisibleArea();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            m_exposed = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            cancelTouch();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            cancelTouch();
            suspend();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            resume();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            m_loop.stop();
            break;
        default:
            break;
    }
}

void SdlBackend::handleKey(const SDL_KeyboardEvent& event) {
    const NativeKey key = nativeKeyFor(event.keysym.sym, m_keyTable);
    KeyEvent k;
    k.phase = event.type == SDL_KEYDOWN ? "down" : "up";
    k.keyName = key.name;
    k.nativeKeyCode = key.code;
    k.isShiftDown = (event.keysym.mod & KMOD_SHIFT) != 0;
    // The app acts on releases. X folds a release that the next press of the same key follows at once (a fast
    // wedge scanner typing "00") into one key-down marked as a repeat, and the release never comes: the repeat
    // stands for it, so the second digit is not lost. A key held down types on, as a desktop keyboard does.
    if (event.type == SDL_KEYDOWN && event.repeat) {
        KeyEvent up = k;
        up.phase = "up";
        m_input.deliverKey(up);
    }
    m_input.deliverKey(k);
}

void SdlBackend::touch(display::TouchPhase phase, double windowX, double windowY) {
    m_lastTouchX = windowX;
    m_lastTouchY = windowY;
    display::TouchEvent t;
    t.phase = phase;
    t.x = windowX / m_scale + m_visible.x;
    t.y = windowY / m_scale + m_visible.y;
    t.id = 0;
    m_input.deliverTouch(t);
}

void SdlBackend::cancelTouch() {
    if (m_pointer == Pointer::None) return;
    m_pointer = Pointer::None;
    touch(display::TouchPhase::Cancelled, m_lastTouchX, m_lastTouchY);
}

void SdlBackend::suspend() {
    if (m_suspended) return;
    m_suspended = true;
    m_input.deliverSystemEvent({"applicationSuspend"});
}

void SdlBackend::resume() {
    if (!m_suspended) return;
    m_suspended = false;
    m_exposed = true;
    m_input.deliverSystemEvent({"applicationResume"});
}

}  // namespace platform
