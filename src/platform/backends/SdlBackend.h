#pragma once
// The real window: SDL2 for the window, input and waiting, Cairo for the pixels. The fixed 320 x 480 content area
// is letter-boxed onto the window; the visible area around it is drawn too, since screens may use it. Mouse and
// finger become touch id 0, keys are given the platform's native key codes, and frames are drawn only when the
// display tree changed, at most 30 a second, redrawing and sending to the screen only the damaged part.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Input.h"
#include "platform/ui/KeyTable.h"
#include "platform/ui/display/DisplayObject.h"

// SDL stays out of this header: the platform library links it privately, so the layers above never see it.
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_WindowEvent;
struct SDL_KeyboardEvent;
union SDL_Event;

namespace platform {

class EventLoop;
namespace display {
class Stage;
}

struct NativeKey {
    std::string name;
    int code = 0;  // 0 for a key the table has no code for
    bool operator==(const NativeKey&) const = default;
};

// The app's name and native code for an SDL key (an SDL_Keycode) on a platform's key table. Needs no window.
NativeKey nativeKeyFor(std::int32_t sdlKeycode, KeyPlatform platform);

// The visible area, in content units, of a window of windowWidth x windowHeight pixels onto which the content area
// is letter-boxed: at least 320 x 480, centred on it, so its top-left corner is at zero or negative coordinates.
display::Bounds letterBox(int windowWidth, int windowHeight);
// Window pixels per content unit for that window.
double letterBoxScale(int windowWidth, int windowHeight);

class SdlBackend {
public:
    SdlBackend(EventLoop& loop, display::Stage& stage, Input& input);
    ~SdlBackend();
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    // Opens a resizable window of width x height pixels (360 x 640 when either is 0 or less) and takes over the
    // loop's idle wait. False, with the reason, when there is no display.
    bool open(const std::string& title, int width, int height, std::string* error);
    // Before open: the window covers the whole screen (a dedicated device); the content is letter-boxed in it.
    void setFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    bool isOpen() const { return m_window != nullptr; }

    // The current visible area {x0, y0, width, height} in content units.
    display::Bounds visibleArea() const { return m_visible; }
    std::function<void(display::Bounds)> onVisibleAreaChanged;

    // Frames presented so far.
    int framesDrawn() const { return m_framesDrawn; }
    // The SDL renderer drawing the window ("software", "opengl", ...), chosen when it opened.
    const std::string& rendererName() const { return m_rendererName; }
    // Every frame redrawn and uploaded whole rather than only where the display changed (for comparisons).
    void setFullFrames(bool full) { m_fullFrames = full; }
    // The window's pixels as last presented, read back from the renderer: 0xAARRGGBB, row after row, and the size.
    std::vector<std::uint32_t> framePixels(int* width, int* height) const;

    // Windows on desktops, Android on Android: the key codes this build's keys are reported with.
    static KeyPlatform nativeKeyCodeTable();

private:
    void wait(int timeoutMs);
    // SDL or Xlib holds window events not yet handled.
    bool eventsWaiting() const;
    void handle(const SDL_Event& event);
    void handleWindowEvent(const SDL_WindowEvent& event);
    void handleKey(const SDL_KeyboardEvent& event);
    void touch(display::TouchPhase phase, double windowX, double windowY);
    void cancelTouch();
    void suspend();
    void resume();
    void updateVisibleArea();
    // Draws the stage and presents it when a frame is due; returns how long until one is due when it is not yet,
    // or -1 when nothing needs drawing.
    int drawIfDue();
    void drawFrame();
    bool ensureCanvas(int pixelWidth, int pixelHeight);
    bool wrapWindowSurface(SDL_Surface* windowSurface);
    void releaseCanvas();

    EventLoop& m_loop;
    display::Stage& m_stage;
    Input& m_input;
    KeyPlatform m_keyPlatform;

    bool m_sdlStarted = false;
    SDL_Window* m_window = nullptr;
    // On X: the connection (an Xlib Display) and its descriptor, which the loop waits on; -1 on other drivers.
    void* m_xDisplay = nullptr;
    int m_xConnection = -1;
    bool m_fullscreen = false;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    cairo_surface_t* m_surface = nullptr;
    int m_canvasWidth = 0, m_canvasHeight = 0;
    std::string m_rendererName;
    bool m_softwareRenderer = false;
    // Drawing straight into the window surface's pixels (the software path), with no renderer or texture.
    bool m_direct = false;
    void* m_directPixels = nullptr;
    bool m_fullFrames = false;
    // The window's size in the units mouse and finger positions come in (points; pixels unless high-DPI).
    int m_windowWidth = 0, m_windowHeight = 0;
    display::Bounds m_visible{0, 0, 320, 480};
    double m_scale = 1.0;

    // Which pointer holds the one touch the app is given: none, the mouse, or a finger (by SDL's finger id).
    enum class Pointer { None, Mouse, Finger };
    Pointer m_pointer = Pointer::None;
    std::int64_t m_finger = 0;                  // an SDL_FingerID
    double m_lastTouchX = 0, m_lastTouchY = 0;  // window units

    // The keys (by SDL scancode) whose press the window's text input has turned into text since it went down, and
    // the key pressed last, to which a text event belongs.
    std::set<int> m_typedText;
    int m_lastDown = -1;

    bool m_suspended = false;
    bool m_exposed = false;  // the window lost its pixels (exposed) and needs a frame even if nothing changed
    std::uint64_t m_lastFrameMs = 0;
    bool m_drewFrame = false;
    int m_framesDrawn = 0;
};

}  // namespace platform
