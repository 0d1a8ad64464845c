#include "platform/backends/SdlBackend.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "config.h"
#include "platform/backends/SdlX11.h"
#include "platform/os/EventLoop.h"
#include "platform/ui/display/FrameImage.h"
#include "platform/ui/display/Renderer.h"
#include "platform/ui/display/Stage.h"

namespace platform {

namespace {

constexpr int kDefaultWidth = 360;
constexpr int kDefaultHeight = 640;
constexpr std::uint64_t kFrameMs = 1000 / config::fps;
// Where the window's events come on no descriptor the loop can wait on (a video driver other than X11), SDL's own
// wait is used, and EventLoop::wake() and the stop signals write to the loop's pipe, which that wait cannot see;
// waking at least this often lets a SIGTERM or a stop() end the loop promptly.
constexpr int kLongestWaitMs = 250;
// On X, while SDL's text input is on, an input method may answer over a connection of its own (D-Bus), which SDL
// reads only when it takes the window's events: the wait is no longer than it was with SDL's own wait.
constexpr int kTextInputWaitMs = 250;
// How far one notch of a mouse wheel scrolls, in content units: about one row of a list.
constexpr double kWheelStep = 36;

// A key the platform's table lacks keeps the name SDL gives it, in lower case, and has no native code.
std::string sdlKeyName(SDL_Keycode key) {
    std::string name = SDL_GetKeyName(key);
    if (name.empty()) return "unknown";
    // ASCII only: a key named by a non-Latin character keeps its UTF-8 bytes untouched.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

NativeKey nativeKeyFor(std::int32_t sdlKeycode, KeyPlatform platform) {
    if (const Key* key = keyTable(platform).bySdlKey(sdlKeycode)) return {key->name, key->code};
    return {sdlKeyName(sdlKeycode), 0};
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

KeyPlatform SdlBackend::nativeKeyCodeTable() {
#ifdef __ANDROID__
    return KeyPlatform::Android;
#else
    return KeyPlatform::Windows;
#endif
}

SdlBackend::SdlBackend(EventLoop& loop, display::Stage& stage, Input& input)
    : m_loop(loop), m_stage(stage), m_input(input), m_keyPlatform(nativeKeyCodeTable()) {}

SdlBackend::~SdlBackend() {
    if (m_window) {
        m_loop.onWait = nullptr;
        m_loop.waitsWithLoop = false;
        m_loop.onWorkFromThread = nullptr;
        m_input.onWantsTextChanged = nullptr;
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

    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    // Full screen is the window manager's to give; without one (a kiosk's bare X server) nobody would, so the window
    // is also made the size of the screen from the start.
    SDL_Rect screen;
    if (m_fullscreen && SDL_GetDisplayBounds(0, &screen) == 0) {
        x = screen.x;
        y = screen.y;
        width = screen.w;
        height = screen.h;
    }
    m_window = SDL_CreateWindow(
        title.c_str(), x, y, width, height,
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (m_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (!m_window) return fail("cannot open a window");
    // A frame is a few changed rectangles of one canvas sent to the screen, which drawing straight into the
    // window's own pixels (SDL's window surface, what its software renderer draws into) does with the least work:
    // without a GPU, the accelerated renderer is Mesa's software GL, whose threads and whole redraws took longer
    // than the frame itself (brindle_window_bench times a scan's frame both ways). SDL_RENDER_DRIVER (SDL's own
    // setting, which wins over this one) names a renderer, say opengl, for a device whose GPU is worth it.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    const char* wanted = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (wanted && SDL_strcasecmp(wanted, "software") == 0) {
        // Left to itself SDL backs the window surface with an accelerated renderer (Mesa's GL and its threads on
        // X without a GPU); the window system's own shared-memory images are what a software frame wants.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Surface* ws = SDL_GetWindowSurface(m_window);
            ws && (ws->format->format == SDL_PIXELFORMAT_RGB888 || ws->format->format == SDL_PIXELFORMAT_ARGB8888)) {
            m_direct = true;
            m_rendererName = "software";
        }
    }
    if (!m_direct) m_renderer = SDL_CreateRenderer(m_window, -1, 0);
    if (!m_direct && !m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_direct && !m_renderer) return fail("cannot draw into the window");
    SDL_RendererInfo info{};
    if (m_renderer && SDL_GetRendererInfo(m_renderer, &info) == 0) {
        m_rendererName = info.name ? info.name : "";
        m_softwareRenderer = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    }
    // SDL's text input is on only while the app wants text (a text prompt): elsewhere it would only raise the
    // system's on-screen keyboard, and the keys themselves are what the screens take.
    if (m_input.wantsText())
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
    m_input.onWantsTextChanged = [](bool on) {
        if (on)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    };

    // On X the window's events arrive on the X connection's descriptor, which the loop can wait on together with
    // its pipe (posted work, wake(), the stop signals) and the watched descriptors (the HTTP client's sockets).
    m_xConnection = x11::connectionOf(m_window, &m_xDisplay);

    updateVisibleArea();
    m_exposed = true;
    m_loop.onWait = [this](int timeoutMs) { wait(timeoutMs); };
    m_loop.waitsWithLoop = m_xConnection >= 0;
    if (m_xConnection < 0) {
        // Work posted by another thread (a camera frame, a decoded code) ends SDL's wait at once; SDL_PushEvent is
        // safe from any thread, and the event itself carries nothing.
        m_loop.onWorkFromThread = [] {
            SDL_Event wakeUp{};
            wakeUp.type = SDL_USEREVENT;
            SDL_PushEvent(&wakeUp);
        };
    }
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

bool SdlBackend::eventsWaiting() const {
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    // Events Xlib has read off the connection already (while drawing, say) leave nothing on the descriptor.
    return m_xDisplay && x11::eventsQueued(m_xDisplay) > 0;
}

void SdlBackend::wait(int timeoutMs) {
    int waitMs = timeoutMs;
    const int frameDue = drawIfDue();
    if (frameDue >= 0 && (waitMs < 0 || frameDue < waitMs)) waitMs = frameDue;
    SDL_Event event;
    if (m_xConnection >= 0) {
        if (SDL_IsTextInputActive() && (waitMs < 0 || waitMs > kTextInputWaitMs)) waitMs = kTextInputWaitMs;
        // Sends the server what the frame asked of it and takes in what the server has sent already: after this,
        // anything new arrives on the descriptor.
        SDL_PumpEvents();
        if (!eventsWaiting()) m_loop.waitWith(m_xConnection, waitMs);
        while (SDL_PollEvent(&event)) handle(event);
        return;
    }
    if (waitMs < 0 || waitMs > kLongestWaitMs) waitMs = kLongestWaitMs;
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
    m_texture =
        SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pixelWidth, pixelHeight);
    if (!m_texture) {
        releaseCanvas();
        return false;
    }
    SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
    m_canvasWidth = pixelWidth;
    m_canvasHeight = pixelHeight;
    return true;
}

bool SdlBackend::wrapWindowSurface(SDL_Surface* ws) {
    releaseCanvas();
    // SDL's RGB888 and ARGB8888 are Cairo's RGB24 and ARGB32: one native-endian 32-bit word per pixel.
    const cairo_format_t format =
        ws->format->format == SDL_PIXELFORMAT_ARGB8888 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    m_surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(ws->pixels), format, ws->w, ws->h, ws->pitch);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        releaseCanvas();
        return false;
    }
    m_directPixels = ws->pixels;
    m_canvasWidth = ws->w;
    m_canvasHeight = ws->h;
    return true;
}

void SdlBackend::releaseCanvas() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_surface) cairo_surface_destroy(m_surface);
    m_texture = nullptr;
    m_surface = nullptr;
    m_directPixels = nullptr;
    m_canvasWidth = m_canvasHeight = 0;
}

void SdlBackend::drawFrame() {
    int pw = 0, ph = 0;
    bool freshCanvas = false;
    SDL_Surface* ws = nullptr;
    if (m_direct) {
        // The window surface is made again after a resize; a canvas over the old pixels is dropped unused.
        ws = SDL_GetWindowSurface(m_window);
        if (!ws || ws->w <= 0 || ws->h <= 0) return;
        pw = ws->w;
        ph = ws->h;
        freshCanvas = !(m_surface && m_directPixels == ws->pixels && pw == m_canvasWidth && ph == m_canvasHeight);
        if (freshCanvas && !wrapWindowSurface(ws)) return;
    } else {
        if (SDL_GetRendererOutputSize(m_renderer, &pw, &ph) != 0 || pw <= 0 || ph <= 0) return;
        freshCanvas = !(m_surface && m_texture && pw == m_canvasWidth && ph == m_canvasHeight);
        if (!ensureCanvas(pw, ph)) return;
    }

    // On a high-DPI screen the renderer has more pixels than the window has units.
    const double pixelScale = m_windowWidth > 0 ? m_scale * pw / m_windowWidth : m_scale;
    const display::Damage& damage = display::damaged();
    std::vector<SDL_Rect> rects;
    if (!freshCanvas && !m_exposed && !damage.everything && !m_fullFrames) {
        for (const auto& b : damage.boxes) {
            const int x0 = std::max(0, static_cast<int>(std::floor((b.x - m_visible.x) * pixelScale)));
            const int y0 = std::max(0, static_cast<int>(std::floor((b.y - m_visible.y) * pixelScale)));
            const int x1 = std::min(pw, static_cast<int>(std::ceil((b.x + b.width - m_visible.x) * pixelScale)));
            const int y1 = std::min(ph, static_cast<int>(std::ceil((b.y + b.height - m_visible.y) * pixelScale)));
            if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
        }
        // Damage wholly off screen changes no pixel: nothing to draw, and nothing to present.
        if (rects.empty()) {
            display::clearDirty();
            return;
        }
    } else {
        rects.push_back({0, 0, pw, ph});
    }

    cairo_t* cr = cairo_create(m_surface);
    // A camera's picture is written straight into the canvas, scaled, rather than painted through Cairo: at 30
    // pictures a second Cairo's filtered scaling was most of the preview's cost.
    display::allowDirectPictures(cr);
    // Clipped to whole pixels, the objects under the damage are drawn into exactly the pixels a full frame gives.
    for (const auto& r : rects) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_scale(cr, pixelScale, pixelScale);
    cairo_translate(cr, -m_visible.x, -m_visible.y);
    display::drawStage(cr, m_stage);
    cairo_destroy(cr);
    cairo_surface_flush(m_surface);

    if (m_direct) {
        SDL_UpdateWindowSurfaceRects(m_window, rects.data(), static_cast<int>(rects.size()));
        display::clearDirty();
        m_exposed = false;
        m_drewFrame = true;
        m_lastFrameMs = SDL_GetTicks64();
        ++m_framesDrawn;
        return;
    }
    unsigned char* pixels = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    for (const auto& r : rects)
        SDL_UpdateTexture(m_texture, &r, pixels + static_cast<std::size_t>(r.y) * stride + r.x * 4, stride);
    if (m_softwareRenderer && !freshCanvas) {
        // The software renderer's target keeps its pixels from frame to frame; only the changed parts are copied.
        for (const auto& r : rects) SDL_RenderCopy(m_renderer, m_texture, &r, &r);
    } else {
        // An accelerated renderer's back buffer holds nothing defined after a present: the whole canvas goes.
        SDL_RenderClear(m_renderer);
        SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    }
    SDL_RenderPresent(m_renderer);

    display::clearDirty();
    m_exposed = false;
    m_drewFrame = true;
    m_lastFrameMs = SDL_GetTicks64();
    ++m_framesDrawn;
}

std::vector<std::uint32_t> SdlBackend::framePixels(int* width, int* height) const {
    if (m_direct) {
        // The window's own pixels, as they were last sent to the screen.
        SDL_Surface* ws = m_window ? SDL_GetWindowSurface(m_window) : nullptr;
        const int w = ws ? ws->w : 0, h = ws ? ws->h : 0;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(ws->pixels) +
                                                                     static_cast<std::size_t>(y) * ws->pitch);
            for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = row[x] | 0xff000000u;
        }
        if (width) *width = w;
        if (height) *height = h;
        return pixels;
    }
    int pw = 0, ph = 0;
    if (!m_renderer || SDL_GetRendererOutputSize(m_renderer, &pw, &ph) != 0 || pw <= 0 || ph <= 0) pw = ph = 0;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pw) * ph);
    if (!pixels.empty() &&
        SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), pw * 4) != 0) {
        pixels.clear();
        pw = ph = 0;
    }
    if (width) *width = pw;
    if (height) *height = ph;
    return pixels;
}

void SdlBackend::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
        case SDL_APP_TERMINATING: m_loop.stop(); break;
        case SDL_APP_WILLENTERBACKGROUND:
            cancelTouch();
            suspend();
            break;
        case SDL_APP_DIDENTERFOREGROUND: resume(); break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID == SDL_GetWindowID(m_window)) handleWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: handleKey(event.key); break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID || event.wheel.y == 0) break;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            // SDL counts a turn away from the user as positive, which shows what lies further up.
            m_input.deliverWheel(mx / m_scale + m_visible.x, my / m_scale + m_visible.y, -notches * kWheelStep);
            break;
        }
        case SDL_TEXTINPUT:
            // The text of the key pressed last; its release then types nothing more.
            if (m_lastDown >= 0) m_typedText.insert(m_lastDown);
            m_input.deliverText(event.text.text);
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
        default: break;
    }
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: updateVisibleArea(); break;
        case SDL_WINDOWEVENT_EXPOSED: m_exposed = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: cancelTouch(); break;
        case SDL_WINDOWEVENT_MINIMIZED:
            cancelTouch();
            suspend();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: resume(); break;
        case SDL_WINDOWEVENT_CLOSE: m_loop.stop(); break;
        default: break;
    }
}

void SdlBackend::handleKey(const SDL_KeyboardEvent& event) {
    const NativeKey key = nativeKeyFor(event.keysym.sym, m_keyPlatform);
    KeyEvent k;
    k.phase = event.type == SDL_KEYDOWN ? KeyPhase::Down : KeyPhase::Up;
    k.keyName = key.name;
    k.nativeKeyCode = key.code;
    k.isShiftDown = (event.keysym.mod & KMOD_SHIFT) != 0;
    // The app acts on releases. X folds a release that the next press of the same key follows at once (a fast
    // wedge scanner typing "00") into one key-down marked as a repeat, and the release never comes: the repeat
    // stands for it, so the second digit is not lost. A key held down types on, as a desktop keyboard does.
    const int scancode = static_cast<int>(event.keysym.scancode);
    if (event.type == SDL_KEYDOWN && event.repeat) {
        KeyEvent up = k;
        up.phase = KeyPhase::Up;
        up.typesText = m_typedText.erase(scancode) > 0;
        m_input.deliverKey(up);
    }
    if (event.type == SDL_KEYDOWN) {
        m_lastDown = scancode;
    } else {
        k.typesText = m_typedText.erase(scancode) > 0;
        if (m_lastDown == scancode) m_lastDown = -1;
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
