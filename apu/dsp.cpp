// Stand-ins for the APU's two DSPs (global and encode processor). This
// device does not run their programs. In their place it folds the mix bins
// straight into the stereo output ring every frame, and it acknowledges the
// mailbox commands that the game's sound library posts for the global
// processor, so that the library's waits for the DSP complete at once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "runtime/env.h"
#include "runtime/report.h"

using namespace apu;

namespace {

constexpr size_t kDspBlock = 80136;
constexpr uint32_t kDoorbellOffset = 0x810;
constexpr int kMaxAck = 8;

// The doorbell settings shared with the acknowledgement poll.
std::atomic<bool> s_gp_in_reset{false};
std::atomic<bool> s_ack_auto{false};
uint32_t s_ack_addr[kMaxAck];
int s_ack_count = -1;  // -1 until MIREL_APU_DSP_ACK has been read
uint32_t s_last_page = 0;
int s_ack_shown[kMaxAck];
ReportBudget s_auto_shown{3};

int mixdown_all() {
    static int cached = -1;
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        const char* e = env_text("MIREL_APU_MIXDOWN_ALL");
        v = (!e || !e[0]) ? 1 : (std::strtol(e, nullptr, 10) != 0);
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v;
}

int16_t to_sample(float v) {
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    return static_cast<int16_t>(v * 32767.0f);
}

void read_ack_setting() {
    s_ack_count = 0;
    s_ack_auto = false;
    const char* e = env_text("MIREL_APU_DSP_ACK");
    if (!e || !e[0] || std::strcmp(e, "auto") == 0) {
        s_ack_auto = true;
        std::fprintf(stderr,
                     "[APU] DSP doorbell ack: auto (GP scratch page 0 + 0x%X, from GPSADDR)\n",
                     kDoorbellOffset);
        return;
    }
    if (std::strcmp(e, "0") == 0 || std::strcmp(e, "off") == 0) return;
    char text[256];
    std::strncpy(text, e, sizeof text - 1);
    text[sizeof text - 1] = 0;
    const char* p = text;
    while (s_ack_count < kMaxAck) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p || *p < '0' || *p > '9') break;  // not a number
        if (v != 0) s_ack_addr[s_ack_count++] = static_cast<uint32_t>(v);
        if (*end != ',') break;
        p = end + 1;
    }
    if (s_ack_count > 0) {
        std::fprintf(stderr, "[APU] DSP doorbell ack: %d address(es), first 0x%08X\n",
                     s_ack_count, s_ack_addr[0]);
    }
}

// Acknowledges the command in the doorbell word at `word` (guest memory).
bool acknowledge(uint32_t* word, uint32_t* command) {
    // Compare-exchange: a command posted meanwhile is left for the next poll.
    uint32_t v = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (v == 0) return false;
    if (!__atomic_compare_exchange_n(word, &v, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return false;
    }
    *command = v;
    return true;
}

}  // namespace

void mcpx_apu_dsp_init(MCPXAPUState* d) {
    s_gp_in_reset = false;
    s_ack_auto = false;
    s_ack_count = -1;
    s_last_page = 0;
    s_auto_shown.reset();
    std::memset(s_ack_shown, 0, sizeof s_ack_shown);
    d->dsp.gp = static_cast<uint8_t*>(std::calloc(1, kDspBlock));
    d->dsp.ep = static_cast<uint8_t*>(std::calloc(1, kDspBlock));
    if (d->dsp.gp) {
        const uint32_t one = 1;
        std::memcpy(d->dsp.gp + kDspBlock - 4, &one, 4);
    }
    d->dsp.gp_running = false;
    d->dsp.ep_running = false;
    std::fputs("[APU] DSP GP/EP initialized (STUBBED - passthrough mode)\n", stderr);
    // Read here, with the other creation lines, rather than on the frame
    // thread's first poll, where its report would land amid the title's
    // start-up.
    read_ack_setting();
}

void mcpx_apu_dsp_finalize(MCPXAPUState* d) {
    std::free(d->dsp.gp);
    std::free(d->dsp.ep);
    d->dsp.gp = nullptr;
    d->dsp.ep = nullptr;
}

void mcpx_apu_update_dsp_preference() {}

void mcpx_apu_dsp_gprst_write(uint32_t value) {
    const bool in_reset = (value & 3) != 3;
    const bool was = s_gp_in_reset.exchange(in_reset);
    if (was != in_reset && s_ack_auto.load()) {
        std::fprintf(stderr, "[APU] GPRST 0x%X: GP %s; DSP doorbell ack %s\n", value,
                     in_reset ? "held in reset" : "running", in_reset ? "paused" : "resumed");
    }
}

void mcpx_apu_dsp_frame(MCPXAPUState* d, const float* bins) {
    const uint32_t k = d->frame_count % 8;
    const bool all = mixdown_all() != 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        if (all) {
            for (int b = 0; b < kBins; b += 2) {
                left += bins[b * kFrameSamples + i];
                right += bins[(b + 1) * kFrameSamples + i];
            }
        } else {
            left = bins[0 * kFrameSamples + i];
            right = bins[1 * kFrameSamples + i];
        }
        d->ring[k][i][0] = to_sample(left);
        d->ring[k][i][1] = to_sample(right);
    }
}

void mcpx_apu_dsp_ack_poll(MCPXAPUState* d) {
    if (s_ack_count < 0) read_ack_setting();
    if (!d || !d->ram) return;
    uint32_t command = 0;
    const uint32_t gpsaddr = apu_reg(d, GPSADDR);
    if (s_ack_auto && gpsaddr != 0 && !s_gp_in_reset) {
        const uint32_t* entry = reinterpret_cast<const uint32_t*>(apu_guest_range(gpsaddr, 4, "GP scratch table"));
        const uint32_t page = entry ? __atomic_load_n(entry, __ATOMIC_RELAXED) : 0;
        if (page != 0 && (page & 0xFFF) == 0) {
            if (page != s_last_page) {
                s_last_page = page;
                std::fprintf(stderr,
                             "[APU] DSP doorbell: GP scratch SGE table 0x%08X maps page 0x%08X "
                             "(%s); doorbell at physical 0x%08X\n",
                             gpsaddr, page, mcpx_apu_phys_class(page), page + kDoorbellOffset);
            }
            auto* word = reinterpret_cast<uint32_t*>(
                apu_guest_range(page + kDoorbellOffset, 4, "DSP doorbell"));
            if (word && acknowledge(word, &command) && s_auto_shown.take()) {
                std::fprintf(stderr, "[APU] DSP doorbell (auto): command 0x%08X acknowledged\n",
                             command);
            }
        }
    }
    for (int i = 0; i < s_ack_count; ++i) {
        const uint32_t a = s_ack_addr[i];
        if (uint64_t{a} + 4 > 0x100000000ull) continue;
        auto* word = reinterpret_cast<uint32_t*>(d->ram + a);
        if (acknowledge(word, &command) && s_ack_shown[i] < 3) {
            ++s_ack_shown[i];
            std::fprintf(stderr, "[APU] DSP doorbell 0x%08X: command 0x%08X acknowledged\n", a,
                         command);
        }
    }
}
