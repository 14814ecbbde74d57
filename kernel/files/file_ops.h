// The kernel's file services as the guest C run-time library and the
// kit's file search use them: the records the kernel fills in and the
// tables of its routines. The library installs them at start-up.
#pragma once

#include <cstdint>
#include <string>

enum CrtOpenDisposition : uint32_t {
    kCrtOpenExisting = 1,     // fail when missing
    kCrtCreateAlways = 2,     // create or truncate
    kCrtOpenAlways = 3,       // create when missing, keep contents
};

struct CrtOpenRequest {
    const char* path;         // the guest's path text, as passed to fopen
    bool read;                // access wanted
    bool write;
    CrtOpenDisposition disposition;
    uint32_t share;           // the sharing mode of the open (0x40: deny none)
};

struct CrtFileOps {
    // A handle (non-zero) or 0 when the file cannot be opened.
    uint64_t (*open)(const CrtOpenRequest& request);
    // Bytes moved, or -1 on error.
    int64_t (*read)(uint64_t handle, void* buffer, uint32_t count);
    int64_t (*write)(uint64_t handle, const void* buffer, uint32_t count);
    // New absolute position, or -1. Origin 0 start, 1 current, 2 end.
    int64_t (*seek)(uint64_t handle, int64_t offset, int origin);
    // 0, or -1 on error.
    int (*close)(uint64_t handle);
};

struct XapiFindEntry {
    uint32_t attributes = 0;  // 0x10 for a directory
    uint64_t creation_time = 0, access_time = 0, write_time = 0;  // 100-ns units since 1601
    uint64_t size = 0;
    std::string name;  // the entry's name, at most 259 characters are delivered
};

struct XapiDirOps {
    // A search (non-zero) over the entries that match the guest's pattern
    // text (a directory path with a wildcard name), or 0.
    uint64_t (*open)(const char* pattern);
    // The next entry; false at the end.
    bool (*next)(uint64_t search, XapiFindEntry* entry);
    void (*close)(uint64_t search);
};

// CloseHandle of a kernel handle; true on success.
using XapiHandleClose = bool (*)(uint32_t handle);

// The kernel's routines.
const CrtFileOps* xbox_crt_file_ops();
const XapiDirOps* xbox_xapi_dir_ops();
bool xbox_xapi_close_handle(uint32_t handle);
