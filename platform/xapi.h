// The development kit's XAPI services as the game linked them: host side of
// the translated routines of platform/xapi_*.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/files/file_ops.h"
#include "runtime/vmem.h"

// Handle of the process heap, as the kit's GetProcessHeap answers it.
inline constexpr uint32_t kXapiProcessHeap = 0x00001000u;
// The performance counter's fixed rate (the console's processor clock).
inline constexpr uint64_t kXapiCounterRate = 733333333ull;

// ---------------------------------------------------------------- memory

// VirtualAlloc, VirtualFree and VirtualQuery as the translated routines run
// them (results as the kit's: base or 0; true or false; a filled record).
uint32_t xapi_virtual_alloc(uint32_t address, uint32_t size, uint32_t type, uint32_t protect);
bool xapi_virtual_free(uint32_t address, uint32_t size, uint32_t type);
bool xapi_virtual_query(uint32_t address, GuestMemoryBasicInfo* info);
// Forgets every region of the kit's virtual memory (tests, a new guest memory).
void xapi_memory_reset();
// The performance counter: the host's monotonic clock at kXapiCounterRate.
uint64_t xapi_performance_counter();
// The calling thread's last error, as GetLastError answers it; the kit's
// calls that fail set it.
uint32_t xapi_last_error();
void xapi_set_last_error(uint32_t error);
inline constexpr uint32_t kXapiErrorNotEnoughMemory = 8;
inline constexpr uint32_t kXapiErrorInvalidAddress = 487;
// Total virtual size that GlobalMemoryStatus reports.
inline constexpr uint32_t kXapiTotalVirtual = 0x7FFE0000u;

// ---------------------------------------------------------------- file search
//
// FindFirstFile and FindNextFile work over the kernel's directory services,
// which plug in here; without them no search starts.

// Installs the directory services (null removes them); returns the previous.
const XapiDirOps* xapi_set_dir_ops(const XapiDirOps* ops);

// CloseHandle for handles that are not the kit's own searches goes to the
// kernel's handle close, which plugs in here (answers true on success).
void xapi_set_handle_close(XapiHandleClose close);

// Closes every open search (tests).
void xapi_search_reset();

// Size of the guest's find-data record that the searches fill.
inline constexpr uint32_t kXapiFindDataSize = 318;

// ---------------------------------------------------------------- debugger output

// OutputDebugString: the text goes to standard error as the debugger's
// output line "[GUEST] text".
void xapi_output_debug_string(uint32_t text);
// The same as translated code (stdcall (text)). Its guest address is not
// known; it is reachable by direct call only.
void xdk_xapi_output_debug_string();

// ---------------------------------------------------------------- timer events
//
// timeSetEvent(delay, resolution, callback, user value, flags): every `delay`
// milliseconds (once unless flags bit 0 asks for periodic calls) the guest
// callback runs as callback(identifier, 0, user value, 0, 0) (stdcall) on a
// guest thread of its own: its own registers, worker stack and thread block,
// and the x87 control word of the thread that set the event. A late call
// does not bunch the missed periods: the next one keeps the period from it.
// Returns the event's identifier (non-zero), or 0 when no thread could start.
uint32_t xapi_time_set_event(uint32_t delay_ms, uint32_t resolution, uint32_t callback, uint32_t user,
                             uint32_t flags);
// timeKillEvent: ends the event and joins its thread (a callback in progress
// finishes first). False for an unknown identifier.
bool xapi_time_kill_event(uint32_t id);
// Ends and joins every timer event (the machine's ordered stop, tests).
void xapi_time_events_stop();
