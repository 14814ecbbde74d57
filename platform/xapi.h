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

// The translated routines: FindFirstFile (stdcall (pattern, record) -> EAX
// handle or -1), FindNextFile (stdcall (handle, record) -> EAX non-zero
// while an entry came) and CloseHandle (stdcall (handle) -> EAX).
void xdk_xapi_find_first_file();
void xdk_xapi_find_next_file();
void xdk_xapi_close_handle();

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

// ---------------------------------------------------------------- USB input
//
// The kit's USB device and input calls over a provider of devices, which
// plugs in here; without one no device is connected, no open succeeds and
// the input calls answer "not connected". Device types are the guest
// addresses of the kit's device-type records.
inline constexpr uint32_t kXapiUsbGamepadType = 0x00301FD4;
inline constexpr uint32_t kXapiUsbMemoryUnitType = 0x00301F58;
inline constexpr uint32_t kXapiUsbPorts = 4;
inline constexpr uint32_t kXapiErrorIoPending = 997;
inline constexpr uint32_t kXapiErrorNotConnected = 1167;

// A gamepad's state as the kit's input call reports it (the guest record is
// the packet number followed by these fields, 22 bytes).
struct XapiGamepadState {
    uint16_t buttons;      // d-pad up, down, left, right, start, back, left thumb, right thumb
    uint8_t analog[8];     // A, B, X, Y, black, white, left trigger, right trigger
    int16_t thumb[4];      // left x, left y, right x, right y
};

struct XapiUsbProvider {
    // Bit mask of the ports (bit p = port p, p < 4) that hold a device of the type.
    uint32_t (*connected)(uint32_t device_type);
    // Opens the device of the type at the port; a non-zero handle, or 0.
    uint32_t (*open)(uint32_t device_type, uint32_t port);
    void (*close)(uint32_t handle);
    // The device's current state; false when the device is gone.
    bool (*state)(uint32_t handle, XapiGamepadState* state);
    // The two rumble motors' speeds; false when the device is gone.
    bool (*rumble)(uint32_t handle, uint16_t left, uint16_t right);
};

// Installs the provider (null removes it); returns the previous one.
const XapiUsbProvider* xapi_set_usb_provider(const XapiUsbProvider* provider);
// Forgets the change records of every device type (tests, a new machine).
void xapi_usb_reset();

// The calls as translated code (stdcall). Only XGetDevices has a known guest
// address; the others are reached by direct call.
void xdk_usb_init_devices();         // (count, table of {type, instances}); no result
void xdk_usb_get_devices();          // (type) -> EAX port mask; resets the change record
void xdk_usb_get_device_changes();   // (type, insertions out, removals out) -> EAX 1 changed, 0 not
void xdk_usb_input_open();           // (type, port, slot, parameters) -> EAX handle or 0
void xdk_usb_input_close();          // (handle)
void xdk_usb_input_get_state();      // (handle, state record) -> EAX 0 or not connected
void xdk_usb_input_set_state();      // (handle, feedback record) -> EAX status
