// NV2A front end: the GPU thread, the push-buffer walkers, the method
// executor, fences and frame counters, the kick gate and the flips.
//
// The game's Direct3D writes methods into a push buffer in guest RAM and
// publishes its progress in the DMA put register of the NV2A block (plain
// guest memory at 0xFD000000). One host thread, the GPU thread, walks the new
// words, executes every method data word into the GPU state (state.h) and
// writes the put value back as DMA get. Everything that executes methods
// runs on that thread; the game's threads talk to it through auto-reset
// events and atomic 32-bit words.
#pragma once

#include <cstdint>

struct Nv2aState;

// ---------------------------------------------------------------- guest ranges

// Bytes readable from guest address `a` up to the end of the guest RAM or of
// the contiguous window (0x80000000..0x83FFFFFF, when it is mapped) that
// holds it; 0 when `a` lies in neither. Every guest address that comes from
// the push buffer (jump and call targets, report and semaphore writes,
// surfaces to show) is checked through this before it is touched.
uint64_t nv2a_guest_span(uint32_t a);
// [a, a + len) lies wholly inside one such region.
bool nv2a_guest_range_ok(uint32_t a, uint32_t len);
// A 32-bit word the GPU thread may touch for mirrors, pokes and probes: at or
// above the calling thread's guest FS base and inside RAM or the window.
bool nv2a_addr_usable(uint32_t a);
// Reports a push-buffer address that failed the check (budgeted) under a
// short label of what it was for ("report", "semaphore", "surface", ...).
void nv2a_bad_address(const char* what, uint32_t address, uint32_t len);

// ---------------------------------------------------------------- vertical blank

// The vertical-blank count and the acknowledgement state come from the
// kernel's vertical-blank timer. The kernel registers its two readers here
// (xbox_VblankCount, xbox_VblankAckHeld); tests register their own. Without
// a source the count stays 0 (the clock never runs, so nothing is held) and
// no acknowledgement is held.
using nv2a_vblank_count_fn = uint32_t (*)();
using nv2a_vblank_held_fn = int (*)();
void nv2a_vblank_source_set(nv2a_vblank_count_fn count, nv2a_vblank_held_fn ack_held);
uint32_t nv2a_vblank_count();
int nv2a_vblank_ack_held();

// ---------------------------------------------------------------- GPU thread

// Trace switches recorded by the memory layout: MIREL_NV2A_TRACE (the kick
// trace) and any of MIREL_NV2A_TRACE, MIREL_PB_SCAN, MIREL_PB_EXEC (the NV2A
// trace: reports, probes, display-start lines).
void nv2a_trace_flags_set(int kick_trace, int nv2a_trace);
int nv2a_trace_on();
int nv2a_kick_trace_on();

// Starts the GPU thread on the NV2A block (called by the memory layout once
// the block is mapped). Stop sets the stop flag, waits at most 1,000 ms and
// closes the thread's handle.
void xbox_Nv2aAckStart();
void xbox_Nv2aAckStop();
// Ends and joins the rasteriser's worker threads (after the GPU thread has
// stopped); the next batch starts them again.
void nv2a_raster_pool_stop();
void xbox_Nv2aAckWake();
int xbox_Nv2aAckBusyBits();
int xbox_Nv2aAckGranted();
// Host address of the 32-bit register at byte offset 0..0xFFFFFC of the
// NV2A block; null for another offset or while the block is not mapped.
volatile uint32_t* xbox_Nv2aRegPtr(uint32_t offset);
// One pass of the GPU thread (the thread loops over it). Returns whether
// the pass saw activity; *held receives the flip-hold state of the pass.
int nv2a_ack_pass(int* held);

// Bring-up lists (MIREL_DSP_ACK, MIREL_POKE), parsed by xbox_Nv2aAckStart.
int nv2a_dsp_ack_count();
int nv2a_poke_count();

// ---------------------------------------------------------------- walkers

void nv2a_pb_scan_segment(uint32_t from, uint32_t to);
void nv2a_pb_scan(uint32_t put);
void nv2a_pb_resync(uint32_t get);
int nv2a_pb_scan_in_call();
uint32_t nv2a_pb_scan_segment_jump();
int nv2a_pb_dma_walk();
void nv2a_pb_scan_report();
int nv2a_pb_exec_enabled();
int nv2a_pb_scan_enabled();

// Observer of every method data word the walkers hand on, called before the
// word is executed (diagnostics and tests; null = none).
using nv2a_pb_observer_fn = void (*)(uint32_t subchannel, uint32_t method, uint32_t parameter);
void nv2a_pb_set_observer(nv2a_pb_observer_fn fn);

// Method inventory of the walkers, in order of first sight.
struct Nv2aSeenMethod {
    uint32_t method;
    uint32_t subchannel;
    uint32_t count;
};
int nv2a_pb_seen_count();
const Nv2aSeenMethod* nv2a_pb_seen();

struct Nv2aPbTotals {
    uint32_t segments, words, jumps, calls, unknown;
};
Nv2aPbTotals nv2a_pb_totals();

// ---------------------------------------------------------------- executor

void nv2a_pb_exec_method(uint32_t subchannel, uint32_t method, uint32_t parameter);
int nv2a_pb_exec_constant_word(uint32_t method, uint32_t parameter);
void nv2a_pb_set_semaphore_target(uint32_t guest_address);
void nv2a_pb_set_software_method_hook(void (*handler)(uint32_t));
// Guest address of an NV2A DMA offset (see exec.cpp).
uint32_t dma_resolve(uint32_t a);
// The label of a method for the reports ("" when it has none).
const char* nv2a_method_label(uint32_t method);

// The GPU state (GPU thread only).
Nv2aState& nv2a_state();

struct Nv2aUnhandled {
    uint32_t method;
    uint32_t count;
    uint32_t last;
};
int nv2a_unhandled_count();
const Nv2aUnhandled* nv2a_unhandled();

// Back-end table registered by the renderer host: three routines, each may
// be null. The surface description, render state and draw batch records are
// those of the surface and batch code.
struct Nv2aBackend {
    void (*clear)(const void* surface, const void* render_state, uint32_t flags, uint32_t color,
                  uint32_t depth_stencil);
    void (*draw)(const void* surface, const void* batch);
    void (*flip)();
};
void nv2a_backend_register(const Nv2aBackend* table);
void nv2a_backend_register_with_present_sync(const Nv2aBackend* table, void (*present_sync)());
const Nv2aBackend* nv2a_backend();

extern "C" {
// The register mirror: 2,048 words by method offset / 4 (back-end modules).
uint32_t* nv2a_pb_exec_reg_mirror();
uint64_t nv2a_pb_scan_segment_splits();
}

// ---------------------------------------------------------------- fences, counters, kick gate

struct Nv2aBumpState {
    uint32_t last_written;
    uint32_t written;
    uint32_t detections;
    uint32_t first_detect_ms;
    uint32_t owned;
    uint32_t last_seen;
    uint32_t last_seen_ms;
};

uint32_t xbox_Nv2aMirrorFence(uint32_t location, uint32_t put_offset, uint32_t get_offset);
uint32_t xbox_Nv2aMirrorCounter(uint32_t location, uint32_t source_offset, uint32_t dest_offset);
uint32_t xbox_Nv2aFrameCounter(uint32_t location, uint32_t count_offset);
uint32_t xbox_Nv2aFrameCountersOwned();
void xbox_Nv2aFrameCounterFlip();
void frame_counter_bump(int i);
int xbox_FrameCounterBump(Nv2aBumpState* state, uint32_t word, int pacing, uint32_t now);
int xbox_FrameCounterOwned(Nv2aBumpState* state, int pacing, uint32_t previous, uint32_t current,
                           uint32_t now);
uint32_t xbox_Nv2aFenceWordVa();
void xbox_SetDisplayFramebuffer(uint32_t address, uint32_t pitch);
uint32_t xbox_GetDisplayFramebuffer(uint32_t* pitch);
int xbox_Nv2aKickGate();
void xbox_Nv2aKickDone();
void xbox_Nv2aHostStall(int on);

extern "C" void xbox_Nv2aKickStats(uint64_t* calls, double* paced_seconds, double* busy_seconds);

// ---------------------------------------------------------------- flips

struct Nv2aFlipHold {
    uint32_t edge;
    uint32_t swap_pending;
    uint32_t interval;
    uint32_t immediate;
    uint32_t primed;
    uint32_t last_flip_count;
    uint32_t held;
    uint32_t target;
    uint32_t hold_count;
    uint64_t hold_ns;
    uint32_t holds;
    uint32_t hold_timeouts;
    uint32_t clock_stops;
    uint32_t no_notice;
    uint32_t histogram[4];
    uint64_t held_ns;
};

int nv2a_pb_exec_flip_pacing();
void nv2a_pb_exec_walk_begin();
int nv2a_pb_exec_flip_held();
int nv2a_pb_exec_flip_poll();
int flip_clock(uint64_t now, int* running);
Nv2aFlipHold& nv2a_flip_hold();
int xbox_FlipHoldSwap(Nv2aFlipHold* record, uint32_t p);
int xbox_FlipHoldStall(Nv2aFlipHold* record, uint32_t count, uint64_t now, int allowed);
int xbox_FlipHoldPoll(Nv2aFlipHold* record, uint32_t count, uint64_t now, int running);
void xbox_FlipHoldCancel(Nv2aFlipHold* record, uint64_t now);
void frame_trace_flip();
// The flip method (0x130).
void nv2a_exec_flip();
// Frame-trace state: 0 idle, 2 tracing this frame, 3 traced.
int nv2a_ftrace_state();
