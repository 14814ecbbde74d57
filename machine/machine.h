// The machine: the one place that knows every part of the program. It
// starts the parts in their order and wires them together through their
// registrations, and it owns the one ordered stop that ends and joins every
// thread the program started before guest memory is released.
//
// Start (machine_start), in order: guest memory from the image; the audio
// processor; the USB host controller; the kernel with its paths, the run-time
// library's files and the import bridge; the wiring of interrupts, vertical
// blank, the presenter, the video player, the pads and the GPU thread; the
// boot thread's stack pointer; the table of translated functions; the port's
// hooks and the host's features; the watchdog.
//
// Stop (machine_stop), in order: the profile and the diagnostics threads
// (watchdog, hot keys, input script, stall watch, screenshots, ring dump);
// the port's fence watch; the guest threads; the USB frame thread; the audio
// frame thread with its output and WAV dump; the GPU thread; the kernel's
// timer and acknowledge threads and its tables; the exit closers and the
// exit hook; the log flusher; guest memory last.
#pragma once

#include <cstddef>
#include <cstdint>

struct MachineConfig {
    const uint8_t* image;  // the XBE image, kept by the caller until the stop
    size_t image_size;
    const char* game_dir;  // the "D:" drive
    const char* save_dir;
};

// 1 when the machine runs; 0 when guest memory could not be built (then
// nothing was started).
int machine_start(const MachineConfig& config);

// The ordered stop; does nothing when the machine does not run. Callable
// from any thread; a thread of the machine that calls it is not joined.
// `occasion` names the reason in the exit reports ("return", "exit", ...).
void machine_stop(const char* occasion);

// 1 while the machine runs.
int machine_running();

// The start of the port's hooks and the host's features, in this order:
// renderer host, the port's hooks (Direct3D fence glue and the port's
// registrations), screenshots, input script, stall watch, on-screen
// display, quit hot key, profiler. Called once by machine_start.
void qsg_hooks_init();

// The exit entry of every exit path (quit keys, watchdog, firmware return,
// the guest's exit): the ordered stop, then the process ends with `status`.
// Registered with the runtime's mirel_exit at start, so lower layers reach
// it through mirel_exit.
[[noreturn]] void machine_exit(int status, const char* occasion);
