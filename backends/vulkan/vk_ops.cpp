// Vulkan module: clear, draw, present and flip.
//
// The draw road (batches, pipelines, descriptor sets), clears and
// presentation are not in place yet: clears, draws and presents do nothing,
// and a flip submits the frame's recorded work and notes the frame, so the
// frame sets keep turning and the diagnostics keep counting frames.
#include "backends/vulkan/vk_state.h"

namespace qvk {

void flush_pending() {
    s_pcount = 0;
}

void op_clear(const SurfaceDesc*, const GpuDrawState*, uint32_t, uint32_t, uint32_t) {}

void op_draw(const SurfaceDesc*, const DrawBatch*) {}

void op_present_sync() {}

void op_flip() {
    if (s_ok && !s_lost) {
        flush_pending();
        frame_submit_ex(s_async);
    }
    frame_note(s_last_va, s_last_pitch);
    s_shown_stale = 0;
    s_frame++;
}

}  // namespace qvk
