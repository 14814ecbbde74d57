// Kernel handle tokens: the guest-visible handle words of host objects.
//
// The guest never sees a host handle. Every export that gives the guest a new
// handle (events, semaphores, mutants, timers, threads, files, duplicates)
// stores a token 0x48000000 | n instead, where n (1..16383) is a slot of the
// kernel handle table that holds the host handle. A slot may also be linked
// to a guest thread object (the token of a thread names its object for
// ObReferenceObjectByHandle and keeps a reference on it).
//
// The table is guarded by a spin lock held only for the scans; every function
// here may be called from any thread.
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

constexpr uint32_t kHandleTokenBase = 0x48000000u;
constexpr uint32_t kHandleSlots = 16384;  // slot 0 is never used
constexpr uint32_t kHandleTokenFirst = kHandleTokenBase | 1u;
constexpr uint32_t kHandleTokenLast = kHandleTokenBase | (kHandleSlots - 1);

// Token for `host` (0 for a null or -1 host handle). Unless `always_new`, a
// slot that already holds the same host handle gives its token again;
// otherwise the lowest empty slot takes the handle. A full table prints
// "  [BRIDGE] handle table full\n" and answers 0; the caller still owns the
// host handle and must release it.
uint32_t bridge_handle_token_ex(HANDLE host, int always_new);
inline uint32_t bridge_handle_token(HANDLE host) { return bridge_handle_token_ex(host, 0); }

// 1 when `word` names a slot of the table (0x48000001..0x48003FFF).
int kernel_handle_is_token(uint32_t word);
// Host handle held by the slot of `token`, or null (empty slot, not a token).
HANDLE kernel_handle_host(uint32_t token);
// Empties the slot of `token` and returns the host handle it held (null when
// none); the caller closes it. The slot's thread-object link is dropped with
// its reference. This is the table side of NtClose.
HANDLE kernel_handle_release(uint32_t token);
// Number of slots in use (diagnostics and tests).
uint32_t kernel_handle_count();

// Guest handle word to host handle, as every bridge translates handle
// arguments: a token gives its slot's host handle (null when the slot is
// empty or the index is 0 or above 16383), the console's pseudo handles
// 0xFFFFFFF0..0xFFFFFFFF stay the same negative numbers (-1 the current
// process, -2 the current thread), 0 is null. Any other word is no handle of
// this table and translates to kernel_invalid_handle(), which names no object
// (waits on it fail, closes ignore it): a guest word never names a host
// object directly.
HANDLE bridge_translate_handle(uint32_t word);
inline HANDLE kernel_invalid_handle() { return reinterpret_cast<HANDLE>(uintptr_t{0xBAD0000000000000ull}); }

// Guest buffer check of the bridges: 1 when [address, address + length) is
// real guest memory (a zero length always passes, any other buffer below 4096
// fails). A failure is reported once per export name (by `name`) and answers
// 0; the bridge then returns STATUS_ACCESS_VIOLATION.
int bridge_buf_ok(uint32_t address, uint32_t length, const char* name);

// ---- thread-object links of the slots (see kernel/threads.h)

// Attaches `thread_object` to `token` with one reference of its own; an
// object attached before loses its reference. Ignored for words that are not
// tokens and for object 0.
void thobj_attach_token(uint32_t token, uint32_t thread_object);
// Thread object attached to `token`, or 0.
uint32_t kernel_handle_thread_object(uint32_t token);
// Takes the attachment away from `token` (atomically) and returns the object
// with the reference the slot held; 0 when there was none.
uint32_t kernel_handle_detach_thread_object(uint32_t token);

// Empties the whole table without closing anything (tests).
void kernel_handles_reset_for_tests();
