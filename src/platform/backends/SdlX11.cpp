#include "platform/backends/SdlX11.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace platform::x11 {

int connectionOf(SDL_Window* window, void** display) {
    *display = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (window && SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11 && wm.info.x11.display) {
        *display = wm.info.x11.display;
        return ConnectionNumber(wm.info.x11.display);
    }
#else
    (void)window;
#endif
    return -1;
}

int eventsQueued(void* display) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // QLength reads Xlib's own count, without a call into the library (which SDL loads by itself).
    return display ? QLength(static_cast<Display*>(display)) : 0;
#else
    (void)display;
    return 0;
#endif
}

}  // namespace platform::x11
