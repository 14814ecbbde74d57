// Methods on the scene's view globals and small shared routines of the
// scene code.
#pragma once

void scene_return_false();  // 0xE61E0 () -> AL = 0, the rest of EAX kept
void scene_return_true();   // 0xE4C20 () -> AL = 1, the rest of EAX kept
