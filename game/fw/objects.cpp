// Shared steps of the framework's object methods.
#include "game/fw/objects.h"

#include <atomic>
#include <cstdio>

void fw::report_no_object(uint32_t owner, uint32_t new_instance) {
    static std::atomic<int> told{0};
    if (told.fetch_add(1) < 4) {
        std::fprintf(stderr, "[FW] owner %08X: no object from %08X (heap exhausted)\n", owner, new_instance);
    }
}
