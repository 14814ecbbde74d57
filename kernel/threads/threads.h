// Guest threads: PsCreateSystemThreadEx, guest thread objects, worker stacks
// for runtime threads that call guest code, CPU pinning and the thread
// services behind the thread-control exports.
//
// The first PsCreateSystemThreadEx of the game becomes its main thread and
// runs on the calling (boot) thread; every later one starts a host thread
// with its own guest registers, guest stack, guest thread block and guest
// thread object (unless MIREL_WORKERS=inline or no guest stack is left, in
// which case the routine runs on the caller).
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

// ---------------------------------------------------------------- thread objects

// A guest thread object: 512 bytes of contiguous guest memory laid out like
// the console's KTHREAD as far as the game reads it.
constexpr uint32_t kThreadObjectSize = 512;
constexpr uint32_t kThreadObjectPool = 256;
constexpr uint32_t kThreadObjectTls = 0x28;      // address of the thread's TLS block
constexpr uint32_t kThreadObjectExit = 0x120;    // exit status, 259 while running
constexpr uint32_t kThreadStillActive = 259;

// Fresh object with reference count 1, or 0 when all 256 are live (reported).
uint32_t thobj_alloc();
// Takes a reference on a live pool object; returns the new count (0 when the
// address is not a live object, which is left alone).
int32_t thobj_ref(uint32_t object);
// Drops a reference; the last one removes the object's shadow entry (closing
// its host handle) and frees the object for reuse. Other addresses are ignored.
void thobj_unref(uint32_t object);
// Current reference count of a pool object (0 = free or unknown).
int32_t thobj_refs(uint32_t object);

// Host thread of a guest thread object: the shadow entry's handle, or the
// calling thread when the object is its own; null otherwise.
HANDLE bridge_thread_host(uint32_t thread_object);
// The calling thread's guest thread object, made on first use (0 when the
// pool is exhausted).
uint32_t xbox_current_thread_object();

// ---------------------------------------------------------------- thread creation

// Bridge of PsCreateSystemThreadEx (ordinal 255, 40 bytes).
void bridge_PsCreateSystemThreadEx();
// Lays a zeroed TLS block of `size` bytes just below `end` (16-aligned base):
// thread object + 0x28 := base, FS base + 4 := base + size. Returns base +
// size, or 0 without change for a zero end/object/size, a size that is not a
// multiple of 4 or one above 65,536.
uint32_t bridge_layout_tls(uint32_t thread_object, uint32_t end, uint32_t size);
// Runs a guest thread routine (routine(context 1, context 2)) on the calling
// thread.
void bridge_run_thread_inline(void (*routine)(), uint32_t context1, uint32_t context2);
// Starts routine(context 1, context 2) on a host thread of its own with the
// guest stack whose initial ESP is `stack_top` (freed when the thread ends or
// the start fails), a fresh thread object, and a handle token written to
// `handle_address` (when not 0). Returns STATUS_SUCCESS or
// STATUS_INSUFFICIENT_RESOURCES.
uint32_t bridge_spawn_guest_thread(void (*routine)(), uint32_t context1, uint32_t context2, uint32_t stack_top,
                                   uint32_t handle_address, uint32_t tls_size);

// Calls of PsCreateSystemThreadEx (and PsCreateSystemThread) so far; the
// first one with thread mode 0 runs the game's main thread inline.
int xbox_thread_call_count();
int xbox_thread_call_count_add();
// 1 on host threads started by the thread creation here.
int xbox_is_spawned_thread();
// The calling spawned thread ends with `status` (its guest stack freed, its
// thread object signalled with the status and released) and exits its host
// thread. On any other thread it returns at once.
void xbox_guest_thread_exit(uint32_t status);

// Guest threads alive now (the boot thread not counted).
int xbox_guest_threads_live();
// Waits up to `milliseconds` until no guest thread but the caller runs;
// returns how many others still run.
int xbox_guest_threads_wait(uint32_t milliseconds);

// Most recently spawned guest thread (diagnostics).
void xbox_set_game_thread(HANDLE thread);
HANDLE xbox_thread_debug_handle();

// ---------------------------------------------------------------- worker stacks

// Sixteen 256 KiB guest stacks for runtime threads that call guest code (the
// kernel timer thread, the interrupt runner, the USB and audio threads). They
// are carved from a guest memory block of their own, never from a live stack.
constexpr uint32_t kWorkerStackCount = 16;
constexpr uint32_t kWorkerStackSize = 0x40000;
// Claims a free slot (0..15), or -1.
int xbox_worker_stack_alloc();
void xbox_worker_stack_free(int slot);
// Initial guest ESP for a slot (16 bytes below its end); 0 for a bad slot or
// when the stacks could not be carved.
uint32_t xbox_worker_stack_top(int slot);

// ---------------------------------------------------------------- pinning

// CPU mask that MIREL_GUEST_CPUS asks for (one CPU), or 0 for no pinning.
uintptr_t xbox_GuestCpuMask();
// Pins the calling thread to that CPU (nothing when the mask is 0).
void xbox_GuestThreadPin(const char* name);

// ---------------------------------------------------------------- thread services

uint32_t xbox_KeDelayExecutionThread(uint32_t mode, uint32_t alertable, const int64_t* interval);
uint32_t xbox_NtYieldExecution();
uint32_t xbox_NtSuspendThread(HANDLE thread, uint32_t* previous);
uint32_t xbox_NtResumeThread(HANDLE thread, uint32_t* previous);
int32_t xbox_KeQueryBasePriorityThread(HANDLE thread);
int32_t xbox_KeSetBasePriorityThread(HANDLE thread, int32_t increment);
uint32_t xbox_KeAlertThread(HANDLE thread);
uint32_t xbox_NtDuplicateObject(HANDLE source, HANDLE* target, uint32_t options);
// Host-table entries for threads the runtime's own host code creates.
uint32_t xbox_PsCreateSystemThreadEx(HANDLE* out_handle, uint32_t extension_size, uint32_t stack_size,
                                     uint32_t tls_size, uint32_t* out_id, void* context, void* context2,
                                     uint32_t suspended, uint32_t debugger, void (*routine)(void*));
[[noreturn]] void xbox_PsTerminateSystemThread(uint32_t status);

// Win32-style priority for a kernel increment, and back.
int xbox_priority_from_increment(int32_t increment);
int32_t xbox_increment_from_priority(int priority);

// Resets the process-wide thread state (call count, pool, worker stacks).
// For tests only; no guest thread may be running.
void xbox_threads_reset_for_tests();
