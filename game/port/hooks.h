// Hooks on translated code: the port's help at a few fixed places of the
// game's translated code, keyed to the game's own addresses.
//
// Entry hooks are called by a translated function as its first step and
// work on the calling thread's guest registers. Wrappers take a translated
// function's place in the table: the translated function at the hooked
// address calls the wrapper with its own body, which stays callable beside
// it, e.g.
//     MIREL_FN(d3d_kickoff, 0x002B1320) { qsg_kick_gate_wrap(&d3d_kickoff_body); }
#pragma once

#include <cstdint>

// Called once by the machine's start-up after the kernel and the devices:
// registers the port's help with the runtime and the kernel (the
// middleware lock shown in the unresolved-call report, the movie-open
// hook) and starts the Direct3D fence glue.
void qsg_port_init();
// Stops the fence watch and removes the registrations; called by the
// machine's stop before guest memory is released.
void qsg_port_shutdown();

// Called by the crash report; has nothing to add.
void qsg_hooks_crash_report();

// Movie-open hook: a ".wmv" file (any case) starts on the host's video
// player unless one plays already.
void qsg_movie_open_hook(const char* host_path);

// Direct3D fence glue: installs the software-method handler and starts the
// fence watch thread.
void qsg_d3d_fence_init();
// Handler of the no-operation method's non-zero parameter (GPU thread).
void on_software_method(uint32_t parameter);
// One poll of the fence watch (the thread loops over it). Returns the
// milliseconds to sleep before the next poll.
uint32_t fence_watch_poll();

// Culling scale: the reciprocal of the scale by which the game's object
// culling is widened in x (1 = unchanged), computed once.
float qsg_cull_x_scale();

// Entry hooks.
void qsg_cull_widen_hook();         // guest 0x000BC050, ECX = ClipBox
void qsg_cri_vblank_trace_hook();   // guest 0x0024D660

// Wrappers: `body` is the translated function they stand for.
void qsg_kick_gate_wrap(void (*body)());      // guest 0x002B1320
void qsg_cri_idle_gate_wrap(void (*body)());  // guest 0x00257FB0

// Guest addresses the hooks use.
constexpr uint32_t kD3dDevicePtrVa = 0x002BAD98u;
constexpr uint32_t kD3dDeviceSemaphore = 0x30u;
constexpr uint32_t kD3dDeviceFenceEvent = 0x1DCCu;
constexpr uint32_t kD3dDeviceFenceSignal = 0x1DD0u;
constexpr uint32_t kCriLockVa = 0x003FEA60u;
// The middleware's lock word shown in the unresolved-call report.
constexpr uint32_t kCriReportLockVa = 0x003BDD34u;
