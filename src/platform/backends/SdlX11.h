#pragma once
// The X connection under an SDL window, which the event loop waits on. Xlib's headers stay in SdlX11.cpp: their
// macros (None, Bool, Status) would rename names wherever they were included.

struct SDL_Window;

namespace platform::x11 {

// The descriptor of the X connection the window's events arrive on, with the connection (an Xlib Display) in
// *display; -1, and nullptr, when the window is not on X.
int connectionOf(SDL_Window* window, void** display);
// How many events Xlib has read off that connection and holds, not yet taken by SDL.
int eventsQueued(void* display);

}  // namespace platform::x11
