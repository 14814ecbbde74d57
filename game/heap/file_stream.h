// File stream methods over a whole file image in memory or an open file of
// a stream device, the choice of the device for a path and the lookup of
// the file images that the game keeps in memory. Methods take the stream in
// ECX; the comments give the guest calling form.
#pragma once

#include <cstdint>

void heap_stream_device_for_path();    // cdecl (path) -> EAX device
void heap_file_stream_read();          // method (address, size, count), pops 12 -> EAX elements or -1
void heap_file_stream_read_notify();   // method (address, bytes, function, cookie), pops 16
void heap_file_stream_write_back();    // method () -> EAX 0
void heap_file_stream_getc();          // method () -> EAX 0..255 or -1
void heap_file_stream_seek();          // method (offset, origin), pops 8 -> EAX 0 or -1
void heap_file_stream_tell();          // method () -> EAX position
void heap_memory_file_lookup();        // cdecl (name, &address, &size)
void heap_file_stream_open_memory();   // method (status, mode), pops 8 -> EAX status
void heap_file_stream_open_memory_file();  // its case bodies: entered as the open is,
void heap_file_stream_open_refused();      // they complete it

namespace heap {

// FileStream fields.
inline constexpr uint32_t kFsPath = 0x0C;
inline constexpr uint32_t kFsMode = 0x14;
inline constexpr uint32_t kFsHandle = 0x18;
inline constexpr uint32_t kFsOnDevice = 0x2C;     // byte: 1 through the device, 0 on the image
inline constexpr uint32_t kFsOpen = 0x2D;         // byte
inline constexpr uint32_t kFsWriteBack = 0x2E;    // byte
inline constexpr uint32_t kFsMemoryFile = 0x30;   // device mode: memory file; image mode: capacity
inline constexpr uint32_t kFsSize = 0x34;         // signed
inline constexpr uint32_t kFsPosition = 0x38;     // signed, within 0..size
inline constexpr uint32_t kFsImage = 0x3C;
inline constexpr uint32_t kFsDevice = 0x40;

// Stream slots used by the methods themselves.
inline constexpr uint32_t kStreamSlotRead = 25;
inline constexpr uint32_t kStreamSlotTell = 37;

// StreamDevice slots.
inline constexpr uint32_t kDevWrite = 25;        // (handle, address, bytes)
inline constexpr uint32_t kDevRead = 26;         // (handle, address, bytes) -> EAX bytes
inline constexpr uint32_t kDevReadNotify = 27;   // (handle, address, bytes, function, cookie)
inline constexpr uint32_t kDevSeek = 28;         // (handle, offset, origin) -> EAX
inline constexpr uint32_t kDevTell = 29;         // (handle) -> EAX
inline constexpr uint32_t kDevServes = 30;       // (path, prefix length) -> AL

// Device list (+8 count, +16 entries) and the default device.
inline constexpr uint32_t kDeviceList = 0x003B72C4;
inline constexpr uint32_t kDeviceListCount = 8, kDeviceListEntries = 16;
inline constexpr uint32_t kDefaultDevice = 0x003B7224;

// Named memory files: the list, the name member record, an entry's fields.
inline constexpr uint32_t kMemoryFileList = 0x003B722C;
inline constexpr uint32_t kMemoryFileNameMember = 0x003B6670;
inline constexpr uint32_t kMemoryFileAddress = 12, kMemoryFileSize = 16;

// The open-mode switch in the game image and its two cases handled here.
inline constexpr uint32_t kOpenModeBytes = 0x0006579C;
inline constexpr uint32_t kOpenModeCases = 0x00065794;
inline constexpr uint32_t kOpenCaseMemoryFile = 0x0006572A;
inline constexpr uint32_t kOpenCaseFailed = 0x00065771;
inline constexpr uint32_t kOpenModeKept = 8;
inline constexpr uint32_t kOpenModeLast = 6;

}  // namespace heap
