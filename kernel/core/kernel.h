// Xbox kernel replacement: the kernel core.
//
// The game reaches the console kernel only through the kernel import table
// of its XBE image. The import binding (xbox_kernel_bridge_init) rewrites
// every word of that table: a data import gets the guest address of its
// object in the kernel data block, a function import the synthetic address
// 0xFE000000 + 4 x slot. An indirect guest call to such an address resolves
// (mirel_lookup_kernel) to the thunk dispatcher, which pops the guest return
// address, runs the slot's bridge and removes the stdcall arguments.
//
// Conventions: host implementations of kernel exports are named `xbox_` plus
// the export's name and return NTSTATUS; bridges are named `bridge_` plus the
// export's name, take nothing and leave their result in guest EAX (EDX:EAX
// for 64-bit results).
#pragma once

#include <cstdint>

#include "runtime/dispatch.h"

// ---------------------------------------------------------------- statuses

constexpr uint32_t STATUS_SUCCESS = 0x00000000u;
constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001u;
constexpr uint32_t STATUS_NOT_IMPLEMENTED = 0xC0000002u;
constexpr uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000Du;
constexpr uint32_t STATUS_NOT_SUPPORTED = 0xC00000BBu;

// ---------------------------------------------------------------- kernel log

// Levels of the kernel log ("xbox_kernel.log"); XBOX_LOG_LEVEL picks the
// highest level written (clamped to 0..4, default 2).
enum : int {
    XBOX_LOG_ERROR = 0,
    XBOX_LOG_WARN = 1,
    XBOX_LOG_INFO = 2,
    XBOX_LOG_DEBUG = 3,
    XBOX_LOG_TRACE = 4,
};

// Writes one line "[hh:mm:ss.mmm] LEVEL [tag   ] text" to the kernel log, or
// to standard error when no log file is open. Each line is flushed.
void xbox_log(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The configured level.
int xbox_log_level();

// ---------------------------------------------------------------- start and end

// Opens the log, reads XBOX_LOG_LEVEL, raises the open-file limit and fills
// the host thunk table. Called once by the boot sequence.
void xbox_kernel_init();
// Closes the log (later lines go to standard error) and clears the host
// thunk table. Called when the game's entry point returns.
void xbox_kernel_shutdown();

// ---------------------------------------------------------------- import table

constexpr uint32_t kKernelSlotCount = 378;
constexpr uint32_t kKernelSyntheticBase = 0xFE000000u;

// The game's kernel import table (default 0x0036B7C0, 378 slots until the
// memory layout reports the XBE's). An address of 0 is ignored; a count of 0
// keeps the previous count; a count above 378 is clamped with a message.
void xbox_kernel_set_thunk_address(uint32_t address, uint32_t count);
void xbox_kernel_get_thunk_address(uint32_t* address, uint32_t* count);
uint32_t xbox_kernel_thunk_address();
uint32_t xbox_kernel_thunk_count();

// Optional ordinal remap used by the binding: entry N, when non-zero,
// replaces ordinal N. Null removes it. The array is not copied.
void xbox_kernel_set_ordinal_remap(const uint16_t* remap, uint32_t count);

// Rewrites the game's kernel import table and lays out the kernel data
// block (guest address xbox_kernel_data_block()). Called once by the boot
// sequence after xbox_kernel_init and before the entry point runs.
void xbox_kernel_bridge_init();
// Guest address of the kernel data block: the toolkit region + 0x40000.
uint32_t xbox_kernel_data_block();
// Guest address of the data block's tick count (KeTickCount) once the
// binding has laid the block out, 0 before: a device thread that keeps the
// count going starts writing only then. The word is written atomically.
uint32_t xbox_kernel_tick_word();
// Stores the tick count (milliseconds) into the word, when there is one.
void xbox_kernel_tick_store(uint32_t ms);

// ---------------------------------------------------------------- dispatch

using KernelBridge = void (*)();

// One bound import slot, as the binding leaves it for the dispatcher.
struct KernelThunkSlot {
    uint32_t ordinal;
    KernelBridge bridge;
    uint32_t arg_bytes;
    uint8_t arg_unknown;
};

// Per-slot tables (index = slot), filled by the binding, read-only afterwards.
extern uint32_t g_slot_ordinals[kKernelSlotCount];
extern KernelBridge g_slot_bridges[kKernelSlotCount];
extern uint32_t g_slot_arg_bytes[kKernelSlotCount];
extern uint8_t g_slot_arg_unknown[kKernelSlotCount];
KernelThunkSlot xbox_kernel_slot(uint32_t slot);

// The dispatcher: a translated-function-style entry (no arguments) reached
// through mirel_lookup_kernel with the guest return address pushed. Runs the
// bridge of the slot in g_cpu.dispatch_slot.
void kernel_thunk_dispatch();
// The host function of a synthetic kernel address (the kernel's step of the
// runtime's indirect-call resolution, registered at xbox_kernel_init), or
// null.
mirel_fn mirel_lookup_kernel(uint32_t addr);
// Guest return address of the kernel call in progress on this thread.
extern thread_local uint32_t g_xbox_kernel_caller;
// Count of all kernel calls so far.
uint64_t xbox_kernel_call_count();
// Calls counted for one ordinal (0 for ordinals of 378 and above).
uint64_t xbox_kernel_ordinal_calls(uint32_t ordinal);
// Number of kernel calls traced (MIREL_KERNEL_LOG_BUDGET, default 200).
int64_t kernel_log_budget();

// ---------------------------------------------------------------- ordinals

// The ordinal table (one row per export): bridge and stdcall argument bytes
// for ordinals 1..378. Null and -1 for any other number, for data exports
// and for ordinals without an entry.
KernelBridge bridge_for_ordinal(uint32_t ordinal);
int32_t stdcall_args_for_ordinal(uint32_t ordinal);
// Export name of an ordinal, or null.
const char* kernel_ordinal_name(uint32_t ordinal);
// 1 when the ordinal is one of the 24 exports bound to the kernel data block.
int kernel_ordinal_is_data(uint32_t ordinal);
// Guest offset of a data ordinal's object in the kernel data block, or -1.
int32_t kernel_data_offset(uint32_t ordinal);
// Bridge given to function exports whose own bridge is not there yet: logs
// the export's name once and answers STATUS_NOT_IMPLEMENTED (the dispatcher
// removes the ordinal's argument bytes).
void bridge_not_implemented();

// ---------------------------------------------------------------- host table

// Host address of an ordinal's implementation (data exports: their host
// copy), or null with an ERROR line.
void* xbox_resolve_ordinal(uint32_t ordinal);
// Filler of the host thunk table's unresolved entries.
void xbox_unresolved_thunk();
// One host address per slot; filled by xbox_kernel_init, cleared at shutdown.
extern void* xbox_kernel_thunk_table[kKernelSlotCount];
// Default import list used when the XBE's table cannot be read.
extern const uint32_t g_thunk_ordinals[kKernelSlotCount];

// Host copy of the kernel version (1.0.5849.1).
extern uint16_t xbox_XboxKrnlVersion[4];

// Switches read by the file and thread services.
void xbox_SetDeferredIoApc(uint32_t flag);
uint32_t xbox_DeferredIoApc();
void xbox_SetThreadMode(uint32_t mode);
uint32_t xbox_ThreadMode();

// ---------------------------------------------------------------- ending exports

[[noreturn]] void xbox_KeBugCheck(uint32_t code);
[[noreturn]] void xbox_KeBugCheckEx(uint32_t code, void* p1, void* p2, void* p3, void* p4);
[[noreturn]] void xbox_HalReturnToFirmware(uint32_t routine);
[[noreturn]] void xbox_HalInitiateShutdown();

// ---------------------------------------------------------------- time

// Host monotonic nanoseconds; its frequency is 1,000,000,000.
uint64_t xbox_KeQueryPerformanceCounter();
uint64_t xbox_KeQueryPerformanceFrequency();
// Writes the system time (100-ns units since 1601) through `out` (may be
// null). It advances with the monotonic clock from an anchor taken on the
// first call.
void xbox_KeQuerySystemTime(uint64_t* out);
// Busy-waits `microseconds` without sleeping or yielding.
void xbox_KeStallExecutionProcessor(uint32_t microseconds);
uint32_t xbox_KeSaveFloatingPointState(void* save_area);
uint32_t xbox_KeRestoreFloatingPointState(void* save_area);
// Host millisecond tick (monotonic, wraps at 2^32).
uint32_t xbox_kernel_tick_ms();

// ---------------------------------------------------------------- file flags

// The XBE header's initialization flags, recorded for the file services.
void xbox_file_set_init_flags(uint32_t flags);
uint32_t xbox_file_init_flags();
