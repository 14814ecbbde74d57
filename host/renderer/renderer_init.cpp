// The renderer host's start-up entry: the module files live beside the
// executable.
#include <unistd.h>

#include <cstring>

#include "host/renderer/renderer.h"

void qsg_gl_backend_init() {
    // The executable's directory from /proc/self/exe (the boot sequence's
    // helper lives with guest_main, which the hook set-up must not pull into
    // programs and tests that have no game).
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    char* slash = nullptr;
    if (n > 0) {
        link[n] = 0;
        slash = std::strrchr(link, '/');
    }
    if (slash) *slash = 0;
    qsg_gl_backend_init_in(slash ? link : nullptr);
}
