// SDL controller and keyboard input, fed by the window loop on the main thread.
#pragma once

#include <atomic>

union SDL_Event;

// Set while the main thread runs the SDL event loop and pumps events for input.
extern std::atomic<int> g_main_pump;

void xbox_InputSetMainPump(int on);
void xbox_InputSdlInit();
void xbox_InputSdlEvent(const SDL_Event* event);
// Rescans controllers on device events; null means "scan now".
void xbox_InputSdlDeviceEvent(const SDL_Event* event);
// 1 when at least one controller is open.
int xbox_InputAnyOpen();
