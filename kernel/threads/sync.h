// Kernel events, semaphores, mutants and waits over the Win32-style layer,
// the shadow table that gives guest dispatcher objects a host object, the
// adoption of KEVENTs the game builds itself, guest APC delivery and the
// calling thread's queue of pending I/O completion routines.
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

constexpr uint32_t STATUS_ABANDONED = 0x00000080u;
constexpr uint32_t STATUS_USER_APC = 0x000000C0u;
constexpr uint32_t STATUS_ALERTED = 0x00000101u;
constexpr uint32_t STATUS_TIMEOUT = 0x00000102u;
constexpr uint32_t STATUS_INVALID_HANDLE = 0xC0000008u;
constexpr uint32_t STATUS_NO_MEMORY = 0xC0000017u;
constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
constexpr uint32_t STATUS_MUTANT_NOT_OWNED = 0xC0000046u;
constexpr uint32_t STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0xC0000023u;

// ---------------------------------------------------------------- time-outs

// NT time-out (100-ns units; negative relative, positive absolute on the
// FILETIME scale, 0 a poll, null infinite) in milliseconds: relative values
// below 2 ms become 1 ms, an absolute time already passed gives 0.
uint32_t nt_timeout_ms(const int64_t* timeout);

// ---------------------------------------------------------------- shadow table

constexpr uint32_t kShadowEntries = 4096;
enum : uint32_t { kShadowFree = 0, kShadowRegistered = 1, kShadowTitleEvent = 2 };

// Links a guest dispatcher object to a host object (replacing an entry for the
// same address; its old handle is closed). A full table closes `host`.
void ke_shadow_insert(uint32_t guest_address, HANDLE host);
// Host object of a guest address, or null.
HANDLE ke_shadow_lookup(uint32_t guest_address);
// Removes the entry of a guest address; returns its host handle (not closed).
HANDLE ke_shadow_remove(uint32_t guest_address);
// Host event of a KEVENT the game initialised itself (MIREL_TITLE_KEVENTS),
// adopted on first sight; null when the address is not such an event.
HANDLE ke_guest_event(uint32_t guest_address, uint32_t* type);
// Sets a title event from a host thread: 1 when it was one.
int xbox_KeSetGuestEvent(uint32_t guest_address);
// Empties the table and forgets the cached switches (tests).
void ke_shadow_reset_for_tests();

// ---------------------------------------------------------------- objects

uint32_t xbox_NtCreateEvent(HANDLE* out, void* attributes, uint32_t type, uint32_t initial);
uint32_t xbox_NtSetEvent(HANDLE h, int32_t* previous);
uint32_t xbox_KeSetEvent(HANDLE h);
uint32_t xbox_NtClearEvent(HANDLE h);
uint32_t xbox_NtCreateSemaphore(HANDLE* out, void* attributes, int32_t initial, int32_t maximum);
uint32_t xbox_NtReleaseSemaphore(HANDLE h, int32_t count, int32_t* previous);
uint32_t xbox_NtCreateMutant(HANDLE* out, void* attributes, uint32_t initial_owner);
uint32_t xbox_NtReleaseMutant(HANDLE h, int32_t* previous);

// ---------------------------------------------------------------- waits

uint32_t xbox_NtWaitForSingleObject(HANDLE h, uint32_t alertable, const int64_t* timeout);
uint32_t xbox_NtWaitForSingleObjectEx(HANDLE h, uint32_t mode, uint32_t alertable, const int64_t* timeout);
uint32_t xbox_KeWaitForSingleObject(HANDLE object, uint32_t reason, uint32_t mode, uint32_t alertable,
                                    const int64_t* timeout);
uint32_t xbox_NtWaitForMultipleObjectsEx(uint32_t count, const HANDLE* handles, uint32_t wait_type,
                                         uint32_t alertable, const int64_t* timeout);
uint32_t xbox_KeWaitForMultipleObjects(uint32_t count, const HANDLE* objects, uint32_t wait_type,
                                       uint32_t reason, uint32_t mode, uint32_t alertable,
                                       const int64_t* timeout, void* wait_blocks);

// ---------------------------------------------------------------- APCs

// Runs one guest APC routine (routine(argument 1, argument 2, 0)) on the
// calling thread with every guest register it touches restored afterwards.
void deliver_one_apc(uint32_t routine, uint32_t argument1, uint32_t argument2);

// The calling thread's pending I/O completion routines (filled by the file
// exports when deferred APCs are on; delivered before alertable waits).
constexpr uint32_t kIoApcMax = 16;
struct IoApcEntry {
    uint32_t routine;
    uint32_t context;
    uint32_t status_block;
};
// Queues one entry; 0 when the queue is full.
int xbox_io_apc_queue(uint32_t routine, uint32_t context, uint32_t status_block);
uint32_t xbox_io_apc_count();
// Delivers and empties the queue; returns how many ran.
uint32_t xbox_io_apc_drain();

// ---------------------------------------------------------------- bridges

void bridge_KeInitializeEvent();          // 108, 12
void bridge_KeInitializeMutant();         // 110, 8
void bridge_KeInitializeSemaphore();      // 112, 12
void bridge_KeInitializeQueue();          // 111, 8
void bridge_KeInitializeApc();            // 105, 24
void bridge_KeInitializeDeviceQueue();    // 106, 4
void bridge_KeSetEvent();                 // 145, 12
void bridge_KeResetEvent();               // 138, 4
void bridge_KePulseEvent();               // 123, 12
void bridge_KeSetEventBoostPriority();    // 146, 8
void bridge_KeReleaseMutant();            // 131, 16
void bridge_KeReleaseSemaphore();         // 132, 16
void bridge_KeWaitForSingleObject();      // 159, 20
void bridge_KeWaitForMultipleObjects();   // 158, 32
void bridge_KeDelayExecutionThread();     // 99, 12
void bridge_NtWaitForSingleObject();      // 233, 12
void bridge_NtWaitForSingleObjectEx();    // 234, 16
void bridge_NtWaitForMultipleObjectsEx(); // 235, 24
void bridge_KeQueueStub();                // queue and device-queue stubs: 0
void bridge_KeInsertQueueApc();           // 118, 16: 1
// Handle-based objects.
void bridge_NtCreateEvent();              // 189, 16
void bridge_NtCreateMutant();             // 192, 12
void bridge_NtCreateSemaphore();          // 193, 16
void bridge_NtCreateTimer();              // 194, 12
void bridge_NtSetTimerEx();               // 229, 32
void bridge_NtCancelTimer();              // 185, 8
void bridge_NtPulseEvent();               // 205, 8
void bridge_NtSetEvent();                 // 225, 8
void bridge_NtClearEvent();               // 186, 4
void bridge_NtReleaseMutant();            // 221, 8
void bridge_NtReleaseSemaphore();         // 222, 12
void bridge_NtDuplicateObject();          // 197, 12
void bridge_NtUserIoApcDispatcher();      // 232, 12
void bridge_NtCreateDirectoryObject();    // 188, 8
void bridge_NtQuerySymbolicLinkObject();  // 215, 12
void bridge_ObjectStub();                 // query, I/O completion and object stubs: 0
