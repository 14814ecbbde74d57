// Stand-ins for the APU's two DSPs (global and encode processor). This
// device does not run their programs; it keeps their memory blocks and the
// global processor's reset state.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"

namespace {

constexpr size_t kDspBlock = 80136;

// The doorbell settings shared with the acknowledgement poll.
std::atomic<bool> s_gp_in_reset{false};
std::atomic<bool> s_ack_auto{false};

}  // namespace

void mcpx_apu_dsp_init(MCPXAPUState* d) {
    s_gp_in_reset = false;
    s_ack_auto = false;
    d->dsp.gp = static_cast<uint8_t*>(std::calloc(1, kDspBlock));
    d->dsp.ep = static_cast<uint8_t*>(std::calloc(1, kDspBlock));
    if (d->dsp.gp) {
        const uint32_t one = 1;
        std::memcpy(d->dsp.gp + kDspBlock - 4, &one, 4);
    }
    d->dsp.gp_running = false;
    d->dsp.ep_running = false;
    std::fputs("[APU] DSP GP/EP initialized (STUBBED - passthrough mode)\n", stderr);
}

void mcpx_apu_dsp_finalize(MCPXAPUState* d) {
    std::free(d->dsp.gp);
    std::free(d->dsp.ep);
    d->dsp.gp = nullptr;
    d->dsp.ep = nullptr;
}

void mcpx_apu_dsp_gprst_write(uint32_t value) {
    const bool in_reset = (value & 3) != 3;
    const bool was = s_gp_in_reset.exchange(in_reset);
    if (was != in_reset && s_ack_auto.load()) {
        std::fprintf(stderr, "[APU] GPRST 0x%X: GP %s; DSP doorbell ack %s\n", value,
                     in_reset ? "held in reset" : "running", in_reset ? "paused" : "resumed");
    }
}
