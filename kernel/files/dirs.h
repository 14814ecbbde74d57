// File information, volume size, directory enumeration and rename.
#pragma once

#include <cstdint>

#include "kernel/files/file_ops.h"
#include "kernel/files/files.h"

constexpr uint32_t kDirContexts = 64;

// Host implementations: records are written at `buffer` (guest memory seen
// through its host address) and never past `length` bytes; a buffer too
// small for the class's record is STATUS_BUFFER_TOO_SMALL with nothing
// written.
uint32_t xbox_NtQueryInformationFile(HANDLE file, HostIoStatus* io, void* buffer, uint32_t length,
                                     uint32_t info_class);
uint32_t xbox_NtSetInformationFile(HANDLE file, HostIoStatus* io, const void* buffer, uint32_t length,
                                   uint32_t info_class);
uint32_t xbox_NtQueryVolumeInformationFile(HANDLE file, HostIoStatus* io, void* buffer, uint32_t length,
                                           uint32_t info_class);
// Writes the 56-byte FileNetworkOpenInformation record at `record`.
uint32_t xbox_NtQueryFullAttributesFile(const HostObjectAttributes* attributes, void* record);
// One FileDirectoryInformation entry per call; `pattern` may be null.
uint32_t xbox_NtQueryDirectoryFile(HANDLE dir, HostIoStatus* io, void* buffer, uint32_t length,
                                   uint32_t info_class, const HostCountedString* pattern, int restart);
uint32_t xbox_RenameFileByHandle(HANDLE file, const HostObjectAttributes* new_name, int replace);
// Closes and frees the handle's directory context (if any).
void xbox_dir_context_drop(HANDLE h);
// Sectors per allocation unit of the utility drive, from the XBE's
// initialization flags.
uint32_t xbox_utility_sectors_per_cluster();


void bridge_NtQueryInformationFile();        // 211, 20
void bridge_NtSetInformationFile();          // 226, 20
void bridge_NtQueryVolumeInformationFile();  // 218, 20
void bridge_NtQueryFullAttributesFile();     // 210, 8
void bridge_NtQueryDirectoryFile();          // 207, 40

// Closes every directory context (tests).
void xbox_dirs_reset_for_tests();
