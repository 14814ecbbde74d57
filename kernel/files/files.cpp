// File open, read, write, close, delete and flush.
#include "kernel/files/files.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/files/dirs.h"
#include "kernel/files/file_ops.h"
#include "kernel/files/missing.h"
#include "kernel/files/paths.h"
#include "kernel/files/symlinks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"

namespace {

constexpr uint32_t kOverwriteFds = 4096;
constexpr uint32_t kCacheVolumes = 16;
constexpr uint32_t kAsyncHandles = 64;

std::atomic<uint8_t> s_overwrite_pending[kOverwriteFds];
std::atomic<HANDLE> s_cache_vol[kCacheVolumes];
std::mutex s_async_lock;
uint32_t g_async_handles[kAsyncHandles];
std::atomic<uint32_t> g_xbox_last_file_error{0};
std::atomic<bool> s_fd_limit_said{false};
std::atomic<int> s_async_io{-1};
std::atomic<XboxFileOpenObserver> s_open_observer{nullptr};

constexpr uint32_t kWriteAccess = 0x50000006u;  // generic write, generic all, write data, append data
constexpr uint32_t kAppendData = 0x4u;

// Per-thread object-name buffer, allocated on first use: a 64 KiB array in
// static thread-local storage would leave no room in threads started with a
// small stack (pthread_create refuses them, e.g. SDL's queue-mode audio
// thread with its 64 KiB stack).
thread_local std::unique_ptr<char[]> t_name_storage;
char* name_buffer() {
    if (!t_name_storage) t_name_storage.reset(new char[65536]);
    return t_name_storage.get();
}


bool async_io() {
    int v = s_async_io.load();
    if (v < 0) {
        v = env_on("MIREL_ASYNC_IO") ? 1 : 0;
        s_async_io.store(v);
    }
    return v == 1;
}

void put_io(uint32_t guest_io, uint32_t status, uint64_t information) {
    if (!guest_io) return;
    st32(guest_io, status);
    st32(guest_io + 4, static_cast<uint32_t>(information));
}

void set_io(HostIoStatus* io, uint32_t status, uint64_t information) {
    if (!io) return;
    io->status = status;
    io->information = information;
}

// `\Device\CdRom0` itself, also behind `\??\`.
bool is_dvd_device(const char* name) {
    if (std::strncmp(name, "\\??\\", 4) == 0) {
        name += 4;
        if (*name != '\\') return strcasecmp(name, "Device\\CdRom0") == 0;
    }
    return strcasecmp(name, "\\Device\\CdRom0") == 0;
}

void async_add(uint32_t word) {
    std::lock_guard<std::mutex> g(s_async_lock);
    for (uint32_t w : g_async_handles) {
        if (w == word) return;
    }
    for (uint32_t& w : g_async_handles) {
        if (w == 0) {
            w = word;
            return;
        }
    }
}

bool async_has(uint32_t word) {
    std::lock_guard<std::mutex> g(s_async_lock);
    for (uint32_t w : g_async_handles) {
        if (w == word) return true;
    }
    return false;
}

void async_remove(uint32_t word) {
    std::lock_guard<std::mutex> g(s_async_lock);
    for (uint32_t& w : g_async_handles) {
        if (w == word) {
            w = 0;
            return;
        }
    }
}

void cache_vol_add(HANDLE h) {
    for (auto& slot : s_cache_vol) {
        HANDLE expected = nullptr;
        if (slot.compare_exchange_strong(expected, h)) return;
    }
}

void cache_vol_remove(HANDLE h) {
    for (auto& slot : s_cache_vol) {
        HANDLE expected = h;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

// The open failure line and the missing-file note (step 6 of the open).
void report_open_failure(const char* name, uint32_t access, uint32_t disposition, uint32_t options,
                         uint32_t status) {
    if (!name || !xbox_missing_is_reported(name)) {
        const uint32_t err = g_xbox_last_file_error.load();
        const char* word = err == 2 ? " ERROR_FILE_NOT_FOUND"
                           : err == 32 ? " ERROR_SHARING_VIOLATION"
                           : err == 3  ? " ERROR_PATH_NOT_FOUND"
                                       : "";
        std::fprintf(stderr, "  [FILE] %.159s (disp %u) -> 0x%08X FAILED (win32 err=%u%s)\n", name ? name : "?",
                     disposition, status, err, word);
    }
    if (name) xbox_missing_note(name, status, access, disposition, options, 0);
}

// Resolves a handle's pending truncation and the like for every transfer.
int handle_fd(HANDLE h) { return h ? w32_handle_fd(h) : -1; }

void complete_event(HANDLE event) {
    W32Object* o = obj_acquire(event);
    if (!o) return;
    const bool is_event = o->kind == W32_EVENT;
    obj_release(o);
    if (is_event) SetEvent(event);
}

void complete_apc(uint32_t routine, uint32_t context, uint32_t io_status) {
    if (!routine) return;
    if (xbox_DeferredIoApc() && xbox_io_apc_count() < kIoApcMax && xbox_io_apc_queue(routine, context, io_status)) {
        return;
    }
    deliver_one_apc(routine, context, io_status);
}

}  // namespace

// ---------------------------------------------------------------- helpers

namespace {
ReportBudget s_write_failures{20};
}  // namespace

uint32_t xbox_file_write_failures() { return s_write_failures.count(); }

uint32_t errno_to_status(int err) {
    switch (err) {
    case EPERM:
    case EACCES: return STATUS_ACCESS_DENIED;
    case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOMEM: return STATUS_NO_MEMORY;
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case ENFILE:
    case EMFILE: return STATUS_TOO_MANY_OPENED_FILES;
    default: return STATUS_UNSUCCESSFUL;
    }
}

int xbox_is_cache_partition_image(const char* file_name) {
    if (!file_name) return 0;
    if (strncasecmp(file_name, "PARTITION", 9) != 0) return 0;
    const char d = file_name[9];
    if (d < '3' || d > '5') return 0;
    return strcasecmp(file_name + 10, ".IMG") == 0 ? 1 : 0;
}

uint32_t xbox_LastFileError() { return g_xbox_last_file_error.load(); }

void file_overwrite_apply(int fd) {
    if (fd < 0 || fd >= static_cast<int>(kOverwriteFds)) return;
    if (s_overwrite_pending[fd].exchange(0)) {
        if (ftruncate(fd, 0) != 0) xbox_log(XBOX_LOG_WARN, "FILE", "deferred truncation failed: %s", std::strerror(errno));
    }
}

void file_overwrite_clear(int fd) {
    if (fd >= 0 && fd < static_cast<int>(kOverwriteFds)) s_overwrite_pending[fd].store(0);
}

int file_is_cache_volume(HANDLE h) {
    if (!h) return 0;
    for (auto& slot : s_cache_vol) {
        if (slot.load() == h) return 1;
    }
    return 0;
}

int posix_obj_path(const HostObjectAttributes* oa, char* out) {
    if (!oa || !oa->name || !oa->name->text || !out) return 0;
    const char* name = oa->name->text;
    const bool relative = name[0] != '\\' && !(name[0] && name[1] == ':');
    if (oa->root && (name[0] == '\0' || relative)) {
        const char* base = w32_handle_path(oa->root);
        if (!base) return 0;
        return xbox_host_join_inside(base, name, out, kHostPathMax);
    }
    return xbox_translate_path(name, out, kHostPathMax);
}

// ---------------------------------------------------------------- open

uint32_t xbox_NtCreateFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes, HostIoStatus* io,
                           const int64_t*, uint32_t, uint32_t, uint32_t disposition, uint32_t options) {
    if (out) *out = nullptr;
    char path[kHostPathMax];
    if (!posix_obj_path(attributes, path)) {
        xbox_log(XBOX_LOG_ERROR, "FILE", "NtCreateFile: path translation failed");
        g_xbox_last_file_error.store(3);
        set_io(io, STATUS_OBJECT_PATH_NOT_FOUND, 0);
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }

    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if ((options & FILE_NON_DIRECTORY_FILE) && exists && S_ISDIR(st.st_mode)) {
        set_io(io, STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }

    int fd = -1;
    bool directory = false;
    bool cache_image = false;
    bool deferred = false;
    if (options & FILE_DIRECTORY_FILE) {
        directory = true;
        if (exists && S_ISREG(st.st_mode)) {
            char* slash = std::strrchr(path, '/');
            if (slash && slash != path) {
                cache_image = xbox_is_cache_partition_image(slash + 1) != 0;
                *slash = '\0';
                xbox_log(XBOX_LOG_INFO, "FILE",
                         "NtCreateFile: directory open of a device image, using its containing directory instead");
            }
        }
        if (disposition == FILE_CREATE || disposition == FILE_OPEN_IF) mkdir(path, 0755);
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        const bool write = (access & kWriteAccess) != 0;
        int flags;
        bool truncate = false;
        switch (disposition) {
        case FILE_SUPERSEDE: flags = O_RDWR | O_CREAT; truncate = true; break;
        case FILE_CREATE: flags = O_RDWR | O_CREAT | O_EXCL; break;
        case FILE_OPEN_IF: flags = O_RDWR | O_CREAT; break;
        case FILE_OVERWRITE: flags = O_RDWR; truncate = true; break;
        case FILE_OVERWRITE_IF: flags = O_RDWR | O_CREAT; truncate = true; break;
        default: flags = write ? O_RDWR : O_RDONLY; break;
        }
        if (access & kAppendData) flags |= O_APPEND;
        if (truncate) {
            // An existing non-empty file keeps its contents until the first
            // access through the new handle.
            if (exists && S_ISREG(st.st_mode) && st.st_size > 0) deferred = true;
            else flags |= O_TRUNC;
        }
        fd = open(path, flags | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (deferred && fd >= static_cast<int>(kOverwriteFds)) {
                if (ftruncate(fd, 0) != 0) {
                    xbox_log(XBOX_LOG_WARN, "FILE", "truncation failed: %s", std::strerror(errno));
                }
                deferred = false;
            }
            if (fd < static_cast<int>(kOverwriteFds)) s_overwrite_pending[fd].store(deferred ? 1 : 0);
        }
    }

    if (fd < 0) {
        const int e = errno;
        uint32_t status;
        uint32_t err;
        switch (e) {
        case EPERM:
        case EACCES: status = STATUS_ACCESS_DENIED; err = 5; break;
        case ENOENT:
            if (xbox_host_parent_exists(path)) {
                status = STATUS_OBJECT_NAME_NOT_FOUND;
                err = 2;
            } else {
                status = STATUS_OBJECT_PATH_NOT_FOUND;
                err = 3;
            }
            break;
        case ENOMEM: status = STATUS_NO_MEMORY; err = 0; break;
        case EEXIST: status = STATUS_OBJECT_NAME_COLLISION; err = 80; break;
        case ENOTDIR: status = STATUS_OBJECT_PATH_NOT_FOUND; err = 3; break;
        case ENFILE:
        case EMFILE:
            status = STATUS_TOO_MANY_OPENED_FILES;
            err = 4;
            if (!s_fd_limit_said.exchange(true)) {
                std::fprintf(stderr, "  [FILE] out of host file descriptors (%s): raise the open-file limit\n", path);
            }
            break;
        default: status = STATUS_UNSUCCESSFUL; err = 0; break;
        }
        g_xbox_last_file_error.store(err);
        set_io(io, status, 0);
        return status;
    }
    if (directory) file_overwrite_clear(fd);

    HANDLE h = w32_open_handle(fd, path);
    if (!h) {
        file_overwrite_clear(fd);
        close(fd);
        set_io(io, STATUS_NO_MEMORY, 0);
        return STATUS_NO_MEMORY;
    }
    if (directory && cache_image) cache_vol_add(h);
    if (out) *out = h;
    set_io(io, STATUS_SUCCESS, disposition == FILE_CREATE ? 2 : 1);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtOpenFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes, HostIoStatus* io,
                         uint32_t share, uint32_t options) {
    return xbox_NtCreateFile(out, access, attributes, io, nullptr, 0, share, FILE_OPEN, options);
}

uint32_t xbox_IoCreateFile(HANDLE* out, uint32_t access, const HostObjectAttributes* attributes, HostIoStatus* io,
                           const int64_t* allocation, uint32_t file_attributes, uint32_t share,
                           uint32_t disposition, uint32_t options) {
    return xbox_NtCreateFile(out, access, attributes, io, allocation, file_attributes, share, disposition, options);
}

// ---------------------------------------------------------------- transfers

namespace {

// The descriptor of `file`, positioned at `offset` when one is given (a
// negative offset keeps the current position). A failure is put in the
// status block and returned.
uint32_t prepare_transfer(HANDLE file, HostIoStatus* io, const int64_t* offset, int* fd_out) {
    const int fd = handle_fd(file);
    if (fd < 0) {
        set_io(io, STATUS_INVALID_HANDLE, 0);
        return STATUS_INVALID_HANDLE;
    }
    file_overwrite_apply(fd);
    if (offset && *offset >= 0 && lseek(fd, static_cast<off_t>(*offset), SEEK_SET) < 0) {
        set_io(io, STATUS_UNSUCCESSFUL, 0);
        return STATUS_UNSUCCESSFUL;
    }
    *fd_out = fd;
    return STATUS_SUCCESS;
}

}  // namespace

uint32_t xbox_NtReadFile(HANDLE file, HANDLE event, uint32_t, uint32_t, HostIoStatus* io, void* buffer,
                         uint32_t length, const int64_t* offset) {
    int fd = -1;
    if (const uint32_t st = prepare_transfer(file, io, offset, &fd); st != STATUS_SUCCESS) return st;
    const ssize_t n = read(fd, buffer, length);
    if (n < 0) {
        set_io(io, STATUS_UNSUCCESSFUL, 0);
        return STATUS_UNSUCCESSFUL;
    }
    if (n == 0 && length > 0) {
        set_io(io, STATUS_END_OF_FILE, 0);
        return STATUS_END_OF_FILE;
    }
    set_io(io, STATUS_SUCCESS, static_cast<uint64_t>(n));
    if (event) complete_event(event);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtWriteFile(HANDLE file, HANDLE event, uint32_t, uint32_t, HostIoStatus* io, const void* buffer,
                          uint32_t length, const int64_t* offset) {
    int fd = -1;
    if (const uint32_t st = prepare_transfer(file, io, offset, &fd); st != STATUS_SUCCESS) return st;
    // The whole buffer or a failure: a write cut short (a full disk, the
    // file-size limit) fails with what it did write.
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, static_cast<const uint8_t*>(buffer) + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n < 0 ? errno : ENOSPC;
        if (s_write_failures.take()) {
            const char* path = w32_handle_path(file);
            std::fprintf(stderr, "[FILE] write of %u bytes to %s failed after %u: %s\n", length, path ? path : "?",
                         done, std::strerror(err));
        }
        xbox_log(XBOX_LOG_WARN, "FILE", "write failed after %u of %u bytes: %s", done, length, std::strerror(err));
        set_io(io, STATUS_UNSUCCESSFUL, done);
        return STATUS_UNSUCCESSFUL;
    }
    set_io(io, STATUS_SUCCESS, done);
    if (event) complete_event(event);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtClose(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return STATUS_SUCCESS;
    file_overwrite_apply(handle_fd(h));
    xbox_dir_context_drop(h);
    cache_vol_remove(h);
    CloseHandle(h);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtDeleteFile(const HostObjectAttributes* attributes) {
    if (!attributes || !attributes->name) return STATUS_OBJECT_PATH_NOT_FOUND;
    char path[kHostPathMax];
    if (!posix_obj_path(attributes, path)) return STATUS_OBJECT_PATH_NOT_FOUND;
    xbox_log(XBOX_LOG_INFO, "FILE", "delete %s", path);
    if (unlink(path) != 0 && rmdir(path) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    return STATUS_SUCCESS;
}

uint32_t xbox_NtFlushBuffersFile(HANDLE file, HostIoStatus* io) {
    const int fd = handle_fd(file);
    if (fd >= 0) fsync(fd);
    set_io(io, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtFsControlFile(HANDLE, uint32_t code, HostIoStatus* io) {
    xbox_log(XBOX_LOG_WARN, "FILE", "NtFsControlFile(0x%X) - stub", code);
    set_io(io, STATUS_NOT_IMPLEMENTED, 0);
    return STATUS_NOT_IMPLEMENTED;
}

uint32_t xbox_NtDeviceIoControlFile(HANDLE, uint32_t code, HostIoStatus* io) {
    xbox_log(XBOX_LOG_WARN, "FILE", "NtDeviceIoControlFile(0x%X) - stub", code);
    set_io(io, STATUS_NOT_IMPLEMENTED, 0);
    return STATUS_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------- bridges

bool bridge_build_oa(uint32_t guest_attributes, HostObjectAttributes* out, HostCountedString* name) {
    out->root = nullptr;
    out->name = nullptr;
    if (guest_attributes == 0) return false;
    const uint32_t root = ld32(guest_attributes);
    const uint32_t string = ld32(guest_attributes + 4);
    if (root != 0 && root != 0xFFFFFFFDu) out->root = bridge_translate_handle(root);
    if (string == 0) return false;
    const uint16_t length = ld16(string);
    const uint16_t maximum = ld16(string + 2);
    const uint32_t buffer = ld32(string + 4);
    if (buffer == 0 || maximum < length) return false;
    if (length != 0 && !bridge_buf_ok(buffer, length, "ObjectName")) return false;
    char* const t_name_buffer = name_buffer();
    if (length) std::memcpy(t_name_buffer, gptr(buffer), length);
    t_name_buffer[length] = '\0';
    const uint16_t n = static_cast<uint16_t>(std::strlen(t_name_buffer));
    name->length = n;
    name->maximum = static_cast<uint16_t>(n + 1);
    name->text = t_name_buffer;
    out->name = name;
    return true;
}

uint32_t bridge_create_file_impl(uint32_t handle_out, uint32_t access, uint32_t attributes, uint32_t io_status,
                                 uint32_t file_attributes, uint32_t share, uint32_t disposition,
                                 uint32_t options, int trace) {
    HostObjectAttributes oa;
    HostCountedString name{};
    const bool has_name = bridge_build_oa(attributes, &oa, &name);
    const char* text = has_name ? name.text : nullptr;
    uint32_t status;
    if (!has_name) {
        status = STATUS_OBJECT_PATH_NOT_FOUND;
    } else if (is_dvd_device(text)) {
        if (handle_out) st32(handle_out, kDvdDeviceHandle);
        put_io(io_status, 0, 1);
        std::fprintf(stderr, "  [FILE] %s -> synthetic DVD device handle\n", text);
        status = STATUS_SUCCESS;
    } else {
        HANDLE h = nullptr;
        HostIoStatus io{};
        status = xbox_NtCreateFile(&h, access, &oa, &io, nullptr, file_attributes, share, disposition, options);
        if (status == STATUS_SUCCESS) {
            const uint32_t word = bridge_handle_token_ex(h, 0);
            if (word == 0) {
                xbox_NtClose(h);
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                if (handle_out) st32(handle_out, word);
                put_io(io_status, io.status, io.information);
            }
        }
    }
    if (status == STATUS_SUCCESS) {
        if (trace || xbox_missing_verbose()) {
            std::fprintf(stderr, "  [FILE] %.159s (disp %u opts 0x%X from 0x%08X) -> 0x%08X\n", text ? text : "?",
                         disposition, options, g_xbox_kernel_caller, 0u);
        }
        return STATUS_SUCCESS;
    }
    put_io(io_status, status, 0);
    report_open_failure(text, access, disposition, options, status);
    return status;
}

void bridge_NtCreateFile() {
    const uint32_t handle_out = karg(1), options = karg(9);
    const uint32_t status =
        bridge_create_file_impl(handle_out, karg(2), karg(3), karg(4), karg(6), karg(7), karg(8), options, 1);
    if (status == STATUS_SUCCESS && handle_out) {
        const uint32_t word = ld32(handle_out);
        if (!(options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) && word != 0) async_add(word);
        if (XboxFileOpenObserver observer = s_open_observer.load()) {
            char last[520];
            xbox_last_host_path_narrow(last, sizeof last);
            observer(last);
        }
    }
    g_cpu.eax = status;
}

void bridge_NtOpenFile() {
    g_cpu.eax = bridge_create_file_impl(karg(1), karg(2), karg(3), karg(4), 0, karg(5), FILE_OPEN, karg(6), 0);
}

namespace {

void read_or_write(bool reading) {
    const uint32_t word = karg(1), event = karg(2), apc = karg(3), apc_context = karg(4), io_status = karg(5);
    const uint32_t buffer = karg(6), length = karg(7), offset_ptr = karg(8);
    HANDLE file = bridge_translate_handle(word);
    if (!bridge_buf_ok(buffer, length, reading ? "NtReadFile" : "NtWriteFile")) {
        put_io(io_status, STATUS_ACCESS_VIOLATION, 0);
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    int64_t offset = 0;
    const bool has_offset = offset_ptr != 0;
    if (has_offset) offset = static_cast<int64_t>(ld64(offset_ptr));
    void* host = buffer ? gptr(buffer) : nullptr;
    HostIoStatus io{};
    const uint32_t status =
        reading ? xbox_NtReadFile(file, nullptr, apc, apc_context, &io, host, length, has_offset ? &offset : nullptr)
                : xbox_NtWriteFile(file, nullptr, apc, apc_context, &io, host, length, has_offset ? &offset : nullptr);
    if (reading) {
        uint8_t b[4] = {};
        const uint32_t got = static_cast<uint32_t>(io.information);
        for (uint32_t i = 0; i < 4 && i < got; ++i) b[i] = static_cast<const uint8_t*>(host)[i];
        if (has_offset) {
            std::fprintf(stderr,
                         "  [READ] from=0x%08X ev=%08X apc=%08X @%lld want=%u got=%u st=0x%08X  %02X %02X %02X %02X\n",
                         g_xbox_kernel_caller, event, apc, static_cast<long long>(offset), length, got, status, b[0],
                         b[1], b[2], b[3]);
        } else {
            std::fprintf(stderr, "  [READ] from=0x%08X @seq want=%u got=%u st=0x%08X  %02X %02X %02X %02X\n",
                         g_xbox_kernel_caller, length, got, status, b[0], b[1], b[2], b[3]);
        }
    }
    put_io(io_status, io.status, io.information);
    if (event) {
        if (HANDLE e = bridge_translate_handle(event)) complete_event(e);
    }
    complete_apc(apc, apc_context, io_status);
    g_cpu.eax = reading && async_io() && async_has(word) ? STATUS_PENDING : status;
}

}  // namespace

void bridge_NtReadFile() { read_or_write(true); }
void bridge_NtWriteFile() { read_or_write(false); }

void xbox_close_guest_handle(uint32_t word) {
    async_remove(word);
    const bool token = kernel_handle_is_token(word) != 0;
    if (token) {
        if (const uint32_t object = kernel_handle_detach_thread_object(word)) thobj_unref(object);
    }
    if (word == 0 || word == kDirectoryObjectHandle || word == kSymlinkObjectHandle) return;
    if (!token) return;
    HANDLE h = kernel_handle_release(word);
    if (h && h != INVALID_HANDLE_VALUE) xbox_NtClose(h);
}

void bridge_NtClose() {
    const uint32_t word = karg(1);
    if (static_cast<int64_t>(xbox_kernel_call_count()) <= kernel_log_budget()) {
        std::fprintf(stderr, "  [KERNEL] NtClose: handle=0x%08X\n", word);
    }
    xbox_close_guest_handle(word);
    g_cpu.eax = STATUS_SUCCESS;
}

void bridge_NtDeleteFile() {
    HostObjectAttributes oa;
    HostCountedString name{};
    if (!bridge_build_oa(karg(1), &oa, &name)) {
        g_cpu.eax = STATUS_OBJECT_PATH_NOT_FOUND;
        return;
    }
    g_cpu.eax = xbox_NtDeleteFile(&oa);
}

void bridge_NtFlushBuffersFile() {
    HostIoStatus io{};
    xbox_NtFlushBuffersFile(bridge_translate_handle(karg(1)), &io);
    put_io(karg(2), io.status, io.information);
    g_cpu.eax = STATUS_SUCCESS;
}

// ---------------------------------------------------------------- the run-time library's file layer

namespace {

uint64_t crt_open(const CrtOpenRequest& r) {
    if (!r.path || std::strlen(r.path) > 0xFFFE) return 0;
    HostCountedString name{static_cast<uint16_t>(std::strlen(r.path)), 0, r.path};
    name.maximum = static_cast<uint16_t>(name.length + 1);
    const HostObjectAttributes oa{nullptr, &name};
    const uint32_t access = (r.read ? uint32_t{GENERIC_READ} : 0u) | (r.write ? uint32_t{GENERIC_WRITE} : 0u);
    uint32_t disposition = FILE_OPEN;
    if (r.disposition == kCrtCreateAlways) disposition = FILE_OVERWRITE_IF;
    else if (r.disposition == kCrtOpenAlways) disposition = FILE_OPEN_IF;
    const uint32_t options = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    HANDLE h = nullptr;
    HostIoStatus io{};
    const uint32_t status = xbox_NtCreateFile(&h, access, &oa, &io, nullptr, 0, r.share, disposition, options);
    if (status != STATUS_SUCCESS) {
        report_open_failure(r.path, access, disposition, options, status);
        return 0;
    }
    return reinterpret_cast<uint64_t>(h);
}

int64_t crt_read(uint64_t handle, void* buffer, uint32_t count) {
    HostIoStatus io{};
    const uint32_t s = xbox_NtReadFile(reinterpret_cast<HANDLE>(handle), nullptr, 0, 0, &io, buffer, count, nullptr);
    if (s == STATUS_END_OF_FILE) return 0;
    return s == STATUS_SUCCESS ? static_cast<int64_t>(io.information) : -1;
}

int64_t crt_write(uint64_t handle, const void* buffer, uint32_t count) {
    HostIoStatus io{};
    const uint32_t s = xbox_NtWriteFile(reinterpret_cast<HANDLE>(handle), nullptr, 0, 0, &io, buffer, count, nullptr);
    return s == STATUS_SUCCESS ? static_cast<int64_t>(io.information) : -1;
}

int64_t crt_seek(uint64_t handle, int64_t offset, int origin) {
    const int fd = handle_fd(reinterpret_cast<HANDLE>(handle));
    if (fd < 0 || origin < 0 || origin > 2) return -1;
    file_overwrite_apply(fd);
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

int crt_close(uint64_t handle) {
    if (handle == 0) return -1;
    xbox_NtClose(reinterpret_cast<HANDLE>(handle));
    return 0;
}

bool xapi_close(uint32_t handle) {
    xbox_close_guest_handle(handle);
    return true;
}

const CrtFileOps s_crt_ops = {crt_open, crt_read, crt_write, crt_seek, crt_close};

}  // namespace

const CrtFileOps* xbox_crt_file_ops() { return &s_crt_ops; }

bool xbox_xapi_close_handle(uint32_t handle) { return xapi_close(handle); }

void xbox_file_set_open_observer(XboxFileOpenObserver observer) { s_open_observer.store(observer); }

void xbox_files_reset_for_tests() {
    for (auto& f : s_overwrite_pending) f.store(0);
    for (auto& c : s_cache_vol) c.store(nullptr);
    {
        std::lock_guard<std::mutex> g(s_async_lock);
        std::memset(g_async_handles, 0, sizeof g_async_handles);
    }
    g_xbox_last_file_error.store(0);
    s_fd_limit_said.store(false);
    s_async_io.store(-1);
}
