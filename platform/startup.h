// The development kit's start-up code: the game's entry point, the routine
// of the game's main thread and the run-time library's exit list.
#pragma once

#include <cstdint>

// Entry point (0x000121A4): runs the run-time library's initialisers, then
// creates the game's main thread through PsCreateSystemThreadEx, which runs
// it on this thread and returns when it ends. Called by the boot sequence as
// a host function, with no guest return address pushed.
void xbe_entry_point();
// Main-thread routine (0x00012130), stdcall (start routine, start context):
// calls the game's main function with three zero arguments, then runs the
// run-time library's exit steps (crt_exit_steps: the exit routines, last
// registered first) and returns main's result.
void crt_main_thread();

// Installs the kernel's file, directory-search and handle-close services
// into the run-time library's stdio and the kit's file search: the guest's
// files reach the host only through the kernel's path translation. Called
// by the machine's start-up after the kernel's paths are set.
void platform_use_kernel_files();

namespace crt {

// Guest addresses.
inline constexpr uint32_t kEntryPoint = 0x000121A4;
inline constexpr uint32_t kMainThreadRoutine = 0x00012130;
inline constexpr uint32_t kAppMain = 0x00011E90;
// The game's import slot of PsCreateSystemThreadEx (slot 105 of the kernel
// import table at 0x0036B7C0).
inline constexpr uint32_t kImportPsCreateSystemThreadEx = 0x0036B964;
// XBE header (loaded at the image base): the TLS directory's address.
inline constexpr uint32_t kXbeTlsDirectory = 0x0001012C;

// The run-time library's initialiser table: the game's 44 entries in table
// order.
extern const uint32_t kInitialisers[44];

// Size of the thread-local storage each of the game's threads needs: the
// template's initialised bytes plus its zero fill, in whole words (0 without
// a TLS directory).
uint32_t tls_size();

}  // namespace crt
