// A stand-in back-end module for the renderer host's tests. Its ABI number,
// name, version and init result come from compile definitions; every
// operation reports itself to the test program (fake_module_event).
#include <dlfcn.h>

#include "backends/common/module_abi.h"

namespace {

using EventFn = void (*)(const char* op, int version, int arg);

void event(const char* op, int arg) {
    static EventFn fn = reinterpret_cast<EventFn>(dlsym(RTLD_DEFAULT, "fake_module_event"));
    if (fn) fn(op, FAKE_VERSION, arg);
}

int init() {
    event("init", FAKE_INIT);
    return FAKE_INIT;
}
void shutdown() { event("shutdown", 0); }
void clear(const SurfaceDesc*, const GpuDrawState*, uint32_t flags, uint32_t, uint32_t) {
    event("clear", static_cast<int>(flags));
}
void draw(const SurfaceDesc*, const DrawBatch* batch) {
    event("draw", batch ? static_cast<int>(batch->count) : -1);
}
void flip() { event("flip", 0); }
void present_sync() { event("present_sync", 0); }

const ModuleRecord s_record = {FAKE_ABI, FAKE_NAME, 0, init, shutdown, clear, draw, flip, present_sync};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ModuleRecord* qsg_gl_module() {
    return &s_record;
}
