// Guest ranges the GPU may touch, the vertical-blank source and the trace
// switches.
#include <atomic>
#include <cstdio>

#include "nv2a/nv2a.h"
#include "runtime/cpu.h"
#include "runtime/guest_map.h"
#include "runtime/layout.h"

namespace {

constexpr uint32_t kWindowLo = guest_map::kContigBase;
constexpr uint64_t kWindowHi = guest_map::kContigEnd;

std::atomic<nv2a_vblank_count_fn> s_vbl_count_fn{nullptr};
std::atomic<nv2a_vblank_held_fn> s_vbl_held_fn{nullptr};

int s_kick_trace = 0;
int s_nv2a_trace = 0;
std::atomic<uint32_t> s_bad_reports{0};

}  // namespace

uint64_t nv2a_guest_span(uint32_t a) {
    if (a >= kWindowLo) {
        if (uint64_t{a} < kWindowHi && g_layout.contig_view) return kWindowHi - a;
        return 0;
    }
    const uint64_t ram = g_layout.ram_size;
    return uint64_t{a} < ram ? ram - a : 0;
}

bool nv2a_guest_range_ok(uint32_t a, uint32_t len) {
    if (len == 0) return true;
    if (g_layout.contig_view && guest_span_ok(a, len, kWindowLo, kWindowHi)) return true;
    return guest_span_ok(a, len, 0, g_layout.ram_size);
}

bool nv2a_addr_usable(uint32_t a) { return a >= g_cpu.fs_base && nv2a_guest_range_ok(a, 4); }

void nv2a_bad_address(const char* what, uint32_t address, uint32_t len) {
    const uint32_t n = s_bad_reports.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 16 || n % 100 == 0) {
        std::fprintf(stderr,
                     "  [GPU] bad address #%u: %s 0x%08X (+%u bytes) lies outside guest memory; "
                     "skipped\n",
                     n, what, address, len);
    }
}

void nv2a_vblank_source_set(nv2a_vblank_count_fn count, nv2a_vblank_held_fn ack_held) {
    s_vbl_count_fn.store(count);
    s_vbl_held_fn.store(ack_held);
}

uint32_t nv2a_vblank_count() {
    nv2a_vblank_count_fn f = s_vbl_count_fn.load(std::memory_order_acquire);
    return f ? f() : 0;
}

int nv2a_vblank_ack_held() {
    nv2a_vblank_held_fn f = s_vbl_held_fn.load(std::memory_order_acquire);
    return f ? f() : 0;
}

void nv2a_trace_flags_set(int kick_trace, int nv2a_trace) {
    s_kick_trace = kick_trace ? 1 : 0;
    s_nv2a_trace = nv2a_trace ? 1 : 0;
}

int nv2a_trace_on() { return s_nv2a_trace; }
int nv2a_kick_trace_on() { return s_kick_trace; }
