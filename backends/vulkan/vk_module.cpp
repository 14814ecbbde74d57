// Vulkan module: the module record, its entry point and the timing
// wrappers of the record's operations.
#include "backends/vulkan/vk_state.h"

namespace qvk {

namespace {

const ModuleRecord kRecord = {
    QSG_MODULE_ABI, "Vulkan", 0, be_init, be_shutdown, tm_clear, tm_draw, tm_flip, tm_present_sync,
};

// Services are looked up as soon as the library is loaded, so that a flip
// can note its frame even when init never succeeded.
__attribute__((constructor)) void module_loaded() { services_bind(); }

}  // namespace

void tm_clear(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
              uint32_t argb, uint32_t zs) {
    const double t0 = now_s();
    op_clear(surface, state, flags, argb, zs);
    s_t_backend += now_s() - t0;
}

void tm_draw(const SurfaceDesc* surface, const DrawBatch* batch) {
    const double t0 = now_s();
    op_draw(surface, batch);
    s_t_backend += now_s() - t0;
}

void tm_flip() {
    const double t0 = now_s();
    op_flip();
    s_t_backend += now_s() - t0;
}

void tm_present_sync() {
    const double t0 = now_s();
    op_present_sync();
    s_t_backend += now_s() - t0;
}

}  // namespace qvk

extern "C" __attribute__((visibility("default"))) const ModuleRecord* qsg_gl_module() {
    return &qvk::kRecord;
}
