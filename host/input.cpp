// Only what the window loop needs so far; keys and controllers land here.
#include "host/input.h"

std::atomic<int> g_main_pump{0};

void xbox_InputSetMainPump(int on) { g_main_pump.store(on ? 1 : 0); }

void xbox_InputSdlInit() {}

void xbox_InputSdlEvent(const SDL_Event*) {}

void xbox_InputSdlDeviceEvent(const SDL_Event*) {}

int xbox_InputAnyOpen() { return 0; }
