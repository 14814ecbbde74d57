// File open, read, write, close and delete: the kernel's Nt file exports
// over POSIX descriptors wrapped in Win32-layer file objects, the bridges
// that convert the guest's arguments, and the file layer of the guest C
// run-time library.
#pragma once

#include <cstdint>

#include "kernel/threads/obref.h"  // HostCountedString
#include "runtime/win32/win32.h"

constexpr uint32_t STATUS_PENDING = 0x00000103u;
constexpr uint32_t STATUS_BUFFER_OVERFLOW = 0x80000005u;
constexpr uint32_t STATUS_NO_MORE_FILES = 0x80000006u;
constexpr uint32_t STATUS_INFO_LENGTH_MISMATCH = 0xC0000004u;
constexpr uint32_t STATUS_INVALID_DEVICE_REQUEST = 0xC0000010u;
constexpr uint32_t STATUS_END_OF_FILE = 0xC0000011u;
constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022u;
constexpr uint32_t STATUS_OBJECT_NAME_INVALID = 0xC0000033u;
constexpr uint32_t STATUS_INVALID_INFO_CLASS = 0xC0000003u;
constexpr uint32_t STATUS_TOO_MANY_OPENED_FILES = 0xC000011Fu;

// Special guest handle words.
constexpr uint32_t kDvdDeviceHandle = 0xDECD0001u;
constexpr uint32_t kDirectoryObjectHandle = 0xBEEF0010u;

// Create options and dispositions used by the file layer.
constexpr uint32_t FILE_DIRECTORY_FILE = 0x01;
constexpr uint32_t FILE_SYNCHRONOUS_IO_ALERT = 0x10;
constexpr uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x40;
enum : uint32_t {
    FILE_SUPERSEDE = 0,
    FILE_OPEN = 1,
    FILE_CREATE = 2,
    FILE_OPEN_IF = 3,
    FILE_OVERWRITE = 4,
    FILE_OVERWRITE_IF = 5,
};

// Object attributes as the host implementations see them: the root
// directory's host handle (null for none) and the name, when there is one.
struct HostObjectAttributes {
    HANDLE root;
    const HostCountedString* name;
};

// Status block of the host implementations.
struct HostIoStatus {
    uint32_t status;
    uint64_t information;
};

// ---------------------------------------------------------------- host side

// Host path of a name into `out` (260 bytes): a name relative to a root
// handle joins the root's path (staying inside its root), any other name is
// translated as an Xbox path. 1 on success, 0 when refused.
int posix_obj_path(const HostObjectAttributes* attributes, char* out);
// The POSIX-error-to-status table.
uint32_t errno_to_status(int err);
// Writes that failed so far (each reported on standard error, the first few
// of them, and in the kernel log).
uint32_t xbox_file_write_failures();
// Partition3.img .. Partition5.img, letters compared without case.
int xbox_is_cache_partition_image(const char* file_name);
// Win32 error number of the last failed host open (2, 3, 4, 5, 80 or 0).
uint32_t xbox_LastFileError();

uint32_t xbox_NtCreateFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes,
                           HostIoStatus* io, const int64_t* allocation, uint32_t file_attributes,
                           uint32_t share, uint32_t disposition, uint32_t options);
uint32_t xbox_NtOpenFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes, HostIoStatus* io,
                         uint32_t share, uint32_t options);
uint32_t xbox_IoCreateFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes, HostIoStatus* io,
                           const int64_t* allocation, uint32_t file_attributes, uint32_t share,
                           uint32_t disposition, uint32_t options);
// Reads or writes `length` bytes at `offset` (null or negative: the current
// position). `event`, when given, is set on success.
uint32_t xbox_NtReadFile(HANDLE file, HANDLE event, uint32_t apc, uint32_t apc_context, HostIoStatus* io,
                         void* buffer, uint32_t length, const int64_t* offset);
uint32_t xbox_NtWriteFile(HANDLE file, HANDLE event, uint32_t apc, uint32_t apc_context, HostIoStatus* io,
                          const void* buffer, uint32_t length, const int64_t* offset);
uint32_t xbox_NtClose(HANDLE h);
uint32_t xbox_NtDeleteFile(const HostObjectAttributes* attributes);
uint32_t xbox_NtFlushBuffersFile(HANDLE file, HostIoStatus* io);
uint32_t xbox_NtFsControlFile(HANDLE file, uint32_t code, HostIoStatus* io);
uint32_t xbox_NtDeviceIoControlFile(HANDLE file, uint32_t code, HostIoStatus* io);

// Deferred truncation of a descriptor opened for overwriting: performs it
// (and clears the mark) when pending; `file_overwrite_clear` only clears.
void file_overwrite_apply(int fd);
void file_overwrite_clear(int fd);
// 1 when the handle is a directory open of a cache partition image.
int file_is_cache_volume(HANDLE h);

// Closes a guest handle word as NtClose does (always succeeds).
void xbox_close_guest_handle(uint32_t word);

// ---------------------------------------------------------------- bridges

// Builds host object attributes from a guest OBJECT_ATTRIBUTES; the name
// lives in a per-thread buffer until the thread's next conversion. False
// when there is no name.
bool bridge_build_oa(uint32_t guest_attributes, HostObjectAttributes* out, HostCountedString* name);
// The shared open of NtCreateFile, NtOpenFile and IoCreateFile.
uint32_t bridge_create_file_impl(uint32_t handle_out, uint32_t access, uint32_t attributes, uint32_t io_status,
                                 uint32_t file_attributes, uint32_t share, uint32_t disposition,
                                 uint32_t options, int trace);

void bridge_NtCreateFile();        // 190, 36
void bridge_NtOpenFile();          // 202, 24
void bridge_NtReadFile();          // 219, 32
void bridge_NtWriteFile();         // 236, 32
void bridge_NtClose();             // 187, 4
void bridge_NtDeleteFile();        // 195, 4
void bridge_NtFlushBuffersFile();  // 198, 8

// Registration: called with the host path of every file the guest opens
// with NtCreateFile (null removes it).
using XboxFileOpenObserver = void (*)(const char* host_path);
void xbox_file_set_open_observer(XboxFileOpenObserver observer);

// Forgets the asynchronous handles, cache volumes, deferred truncations and
// switches (tests).
void xbox_files_reset_for_tests();
