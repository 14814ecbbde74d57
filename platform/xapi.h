// The development kit's XAPI services as the game linked them: host side of
// the translated routines of platform/xapi_*.cpp.
#pragma once

#include <cstdint>
#include <map>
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
// The installed directory services (null when none).
const XapiDirOps* xapi_dir_ops();
// A new search handle `tag | n` (n of 24 bits, taken round from `next`)
// recorded for `search` in `searches`; -1 when all are taken. The caller
// holds the lock of `searches`.
uint32_t xapi_search_handle(std::map<uint32_t, uint64_t>& searches, uint32_t tag, uint32_t& next,
                            uint64_t search);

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
// addresses of the kit's device-type records; only the types that
// XInitDevices named (up to their instance counts) have devices, and before
// it every port mask is 0.
inline constexpr uint32_t kXapiUsbGamepadType = 0x00301FD4;
inline constexpr uint32_t kXapiUsbMemoryUnitType = 0x00301F58;
inline constexpr uint32_t kXapiUsbPorts = 4;
inline constexpr uint32_t kXapiErrorInvalidHandle = 6;
inline constexpr uint32_t kXapiErrorInvalidParameter = 87;
inline constexpr uint32_t kXapiErrorBusy = 170;
inline constexpr uint32_t kXapiErrorIoPending = 997;
inline constexpr uint32_t kXapiErrorNotConnected = 1167;
// Size of the guest's state record (packet number and the gamepad state) and
// of its feedback record (status, event handle, header, two motor speeds).
inline constexpr uint32_t kXapiUsbStateSize = 22;
inline constexpr uint32_t kXapiUsbFeedbackSize = 70;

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
// A provider tells here that a device of the type arrived at (`present`) or
// left the port; the change is reported by the next XGetDeviceChanges even
// when the port's presence is back as it was by then.
void xapi_usb_device_changed(uint32_t device_type, uint32_t port, bool present);
// Forgets XInitDevices, the change records and every open handle (tests, a
// new machine); the provider's devices are closed.
void xapi_usb_reset();

// The emulated gamepads as the provider (platform/xapi_usb_pads.cpp): ports 0
// to MIREL_USB_PADS - 1 hold a pad, whose state is the gamepad model's input
// report (so the synthetic press, the pad script, live input and the
// keyboard reach the game) and whose rumble goes to the host's input unless
// MIREL_RUMBLE is off. No memory unit exists. Reads the switches and plugs
// every pad in again at each call.
const XapiUsbProvider* xapi_usb_pads();
// Pulls the pad of a port out (false) or plugs it back in (true); the change
// is reported to the change record. Pads beyond MIREL_USB_PADS cannot be
// plugged in (tests).
void xapi_usb_pads_set_present(uint32_t port, bool present);

// The calls as translated code (stdcall). XGetDevices and the memory-unit
// calls have known guest addresses; the others are reached by direct call.
void xdk_usb_init_devices();         // (count, table of {type, instances}); no result
void xdk_usb_get_devices();          // (type) -> EAX port mask; resets the change record
void xdk_usb_get_device_changes();   // (type, insertions out, removals out) -> EAX 1 changed, 0 not
void xdk_usb_input_open();           // (type, port, slot, parameters) -> EAX handle or 0
void xdk_usb_input_close();          // (handle)
void xdk_usb_input_get_state();      // (handle, state record) -> EAX 0 or an error
void xdk_usb_input_set_state();      // (handle, feedback record) -> EAX 997 (queued) or an error
void xdk_usb_mount_memory_unit();    // (port, slot, drive letter out) -> EAX 0, or an error
void xdk_usb_unmount_memory_unit();  // (port, slot) -> EAX 0

// ---------------------------------------------------------------- saved games and volumes
//
// XFindFirstSaveGame (stdcall (root, record) -> EAX search handle or -1 when
// the root holds no saved game; the record, kXapiSaveFindSize bytes, names
// the first one), XFindClose (stdcall (handle) -> EAX true for a search of
// saved games), GetDiskFreeSpaceEx (stdcall (path, &available, &total,
// &total free), each a 64-bit byte count, null pointers skipped -> EAX true)
// and XGetDiskClusterSize (stdcall (path) -> EAX bytes per cluster, 0 when
// the path names no volume). Saved games are the directories below the
// root, listed through the directory services; the volume figures come
// from the host volume that holds the translated path.
void xdk_xapi_find_first_save_game();
void xdk_xapi_find_close();
void xdk_xapi_get_disk_free_space();
void xdk_xapi_get_disk_cluster_size();
inline constexpr uint32_t kXapiSaveFindSize = 0x344;
// The hard disk's cluster: 32 sectors of 512 bytes, as the kernel's volume
// query reports it.
inline constexpr uint32_t kXapiClusterBytes = 16384;
// Closes every open search of saved games (tests).
void xapi_save_search_reset();
