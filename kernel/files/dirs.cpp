// File information, volume size, directory enumeration and rename.
#include "kernel/files/dirs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/files/missing.h"
#include "kernel/files/paths.h"
#include "kernel/files/symlinks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {

constexpr uint64_t kTime1601 = 116444736000000000ull;
constexpr size_t kPatternMax = 63;

struct DirContext {
    HANDLE handle;
    DIR* stream;
    char pattern[kPatternMax + 1];
};

std::mutex s_dir_cs;
DirContext s_dir_contexts[kDirContexts];

thread_local char t_rename_name[1024];


uint64_t nt_time(time_t seconds) { return static_cast<uint64_t>(seconds) * 10000000ull + kTime1601; }

uint32_t attributes_of(const struct stat& st) {
    uint32_t a = S_ISDIR(st.st_mode) ? 0x10u : 0u;
    if (!(st.st_mode & S_IWUSR)) a |= 0x01u;
    return a ? a : 0x80u;
}

uint64_t allocation_of(const struct stat& st) {
    return (static_cast<uint64_t>(st.st_size) + 4095u) & ~uint64_t{4095};
}

void put64(void* b, size_t at, uint64_t v) { std::memcpy(static_cast<uint8_t*>(b) + at, &v, 8); }
void put32(void* b, size_t at, uint32_t v) { std::memcpy(static_cast<uint8_t*>(b) + at, &v, 4); }

// FileNetworkOpenInformation (56 bytes; the last 4 are not written).
void network_open_record(void* b, const struct stat& st) {
    put64(b, 0, nt_time(st.st_ctime));
    put64(b, 8, nt_time(st.st_atime));
    put64(b, 16, nt_time(st.st_mtime));
    put64(b, 24, nt_time(st.st_mtime));
    put64(b, 32, allocation_of(st));
    put64(b, 40, static_cast<uint64_t>(st.st_size));
    put32(b, 48, attributes_of(st));
}

void set_io(HostIoStatus* io, uint32_t status, uint64_t information) {
    if (!io) return;
    io->status = status;
    io->information = information;
}

void put_io(uint32_t guest_io, uint32_t status, uint64_t information) {
    if (!guest_io) return;
    st32(guest_io, status);
    st32(guest_io + 4, static_cast<uint32_t>(information));
}

bool read_only(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) == O_RDONLY;
}

bool matches(const char* pattern, const char* name) { return fnmatch(pattern, name, FNM_CASEFOLD) == 0; }

}  // namespace

uint32_t xbox_utility_sectors_per_cluster() {
    const uint32_t flags = xbox_file_init_flags();
    return flags < 0xC0000000u ? 32u << (flags >> 30) : 128u;
}

// ---------------------------------------------------------------- information

uint32_t xbox_NtQueryInformationFile(HANDLE file, HostIoStatus* io, void* buffer, uint32_t length,
                                     uint32_t info_class) {
    set_io(io, 0, 0);
    const int fd = file ? w32_handle_fd(file) : -1;
    if (fd < 0) return STATUS_INVALID_HANDLE;
    uint32_t size;
    switch (info_class) {
    case 14: size = 8; break;
    case 34: size = 56; break;
    case 5: size = 24; break;
    case 4: size = 40; break;
    default:
        xbox_log(XBOX_LOG_WARN, "FILE", "NtQueryInformationFile: unhandled class %d", static_cast<int>(info_class));
        return STATUS_NOT_IMPLEMENTED;
    }
    if (!buffer || length < size) return STATUS_BUFFER_TOO_SMALL;
    if (info_class == 14) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0) return STATUS_UNSUCCESSFUL;
        put64(buffer, 0, static_cast<uint64_t>(at));
        set_io(io, 0, 8);
        return STATUS_SUCCESS;
    }
    file_overwrite_apply(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return STATUS_UNSUCCESSFUL;
    if (info_class == 34) {
        network_open_record(buffer, st);
    } else if (info_class == 5) {
        put64(buffer, 0, allocation_of(st));
        put64(buffer, 8, static_cast<uint64_t>(st.st_size));
        put32(buffer, 16, static_cast<uint32_t>(st.st_nlink));
        static_cast<uint8_t*>(buffer)[20] = 0;
        static_cast<uint8_t*>(buffer)[21] = S_ISDIR(st.st_mode) ? 1 : 0;
    } else {
        put64(buffer, 0, nt_time(st.st_ctime));
        put64(buffer, 8, nt_time(st.st_atime));
        put64(buffer, 16, nt_time(st.st_mtime));
        put64(buffer, 24, nt_time(st.st_mtime));
        put32(buffer, 32, attributes_of(st));
    }
    set_io(io, 0, size);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtSetInformationFile(HANDLE file, HostIoStatus* io, const void* buffer, uint32_t length,
                                   uint32_t info_class) {
    set_io(io, 0, 0);
    const int fd = file ? w32_handle_fd(file) : -1;
    if (fd < 0) return STATUS_INVALID_HANDLE;
    uint32_t need = 0;
    switch (info_class) {
    case 13: need = 1; break;
    case 14:
    case 19:
    case 20: need = 8; break;
    default: break;
    }
    if (need && (!buffer || length < need)) {
        set_io(io, STATUS_INFO_LENGTH_MISMATCH, 0);
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    int64_t value = 0;
    if (need == 8) std::memcpy(&value, buffer, 8);
    uint32_t status = STATUS_SUCCESS;
    switch (info_class) {
    case 13:
        if (*static_cast<const uint8_t*>(buffer) != 0) {
            if (const char* path = w32_handle_path(file)) {
                xbox_log(XBOX_LOG_INFO, "FILE", "delete %s", path);
                unlink(path);
            }
        }
        break;
    case 4: break;
    case 14:
        if (lseek(fd, static_cast<off_t>(value), SEEK_SET) < 0) status = STATUS_UNSUCCESSFUL;
        break;
    case 19: {
        if (read_only(fd)) {
            status = STATUS_ACCESS_DENIED;
            break;
        }
        file_overwrite_apply(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) {
            status = STATUS_UNSUCCESSFUL;
        } else if (value < st.st_size && ftruncate(fd, static_cast<off_t>(value)) != 0) {
            status = STATUS_UNSUCCESSFUL;
        }
        break;
    }
    case 20:
        if (read_only(fd)) {
            status = STATUS_ACCESS_DENIED;
            break;
        }
        file_overwrite_clear(fd);
        if (ftruncate(fd, static_cast<off_t>(value)) != 0) status = STATUS_UNSUCCESSFUL;
        break;
    default:
        std::fprintf(stderr, "  [FILE] NtSetInformationFile: unhandled class %d\n", static_cast<int>(info_class));
        status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    set_io(io, status, 0);
    return status;
}

uint32_t xbox_NtQueryVolumeInformationFile(HANDLE file, HostIoStatus* io, void* buffer, uint32_t length,
                                           uint32_t info_class) {
    set_io(io, 0, 0);
    if (info_class != 3) {
        xbox_log(XBOX_LOG_WARN, "FILE", "NtQueryVolumeInformationFile: unhandled class %d",
                 static_cast<int>(info_class));
        return STATUS_NOT_IMPLEMENTED;
    }
    if (!buffer || length < 24) return STATUS_BUFFER_TOO_SMALL;
    const uint32_t sectors = file_is_cache_volume(file) ? xbox_utility_sectors_per_cluster() : 32u;
    const uint64_t unit = uint64_t{sectors} * 512;
    uint64_t total = 1048576, available = 524288;
    const int fd = file ? w32_handle_fd(file) : -1;
    struct statvfs vfs;
    if (fd >= 0 && fstatvfs(fd, &vfs) == 0) {
        total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize / unit;
        available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / unit;
    }
    put64(buffer, 0, total);
    put64(buffer, 8, available);
    put32(buffer, 16, sectors);
    put32(buffer, 20, 512);
    set_io(io, 0, 24);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtQueryFullAttributesFile(const HostObjectAttributes* attributes, void* record) {
    char path[kHostPathMax];
    if (!posix_obj_path(attributes, path)) return STATUS_OBJECT_PATH_NOT_FOUND;
    struct stat st;
    if (stat(path, &st) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (record) network_open_record(record, st);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- directories

uint32_t xbox_NtQueryDirectoryFile(HANDLE dir, HostIoStatus* io, void* buffer, uint32_t length,
                                   uint32_t info_class, const HostCountedString* pattern, int restart) {
    if (!io || !buffer) return STATUS_INVALID_PARAMETER;
    set_io(io, 0, 0);
    if (info_class != 1) {
        set_io(io, STATUS_INVALID_INFO_CLASS, 0);
        return STATUS_INVALID_INFO_CLASS;
    }
    if (length < 64) {
        set_io(io, STATUS_BUFFER_TOO_SMALL, 0);
        return STATUS_BUFFER_TOO_SMALL;
    }

    std::string name;
    std::string full;
    {
        std::lock_guard<std::mutex> g(s_dir_cs);
        DirContext* ctx = nullptr;
        for (DirContext& c : s_dir_contexts) {
            if (c.handle == dir) {
                ctx = &c;
                break;
            }
        }
        if (!ctx) {
            for (DirContext& c : s_dir_contexts) {
                if (!c.handle && !c.stream) {
                    ctx = &c;
                    ctx->handle = dir;
                    break;
                }
            }
        }
        if (!ctx) return STATUS_INSUFFICIENT_RESOURCES;
        if (restart && ctx->stream) {
            closedir(ctx->stream);
            ctx->stream = nullptr;
        }
        const char* path = w32_handle_path(dir);
        if (!ctx->stream) {
            if (!path) {
                *ctx = DirContext{};
                set_io(io, STATUS_UNSUCCESSFUL, 0);
                return STATUS_UNSUCCESSFUL;
            }
            ctx->stream = opendir(path);
            if (!ctx->stream) {
                *ctx = DirContext{};
                set_io(io, STATUS_NO_MORE_FILES, 0);
                return STATUS_NO_MORE_FILES;
            }
            if (pattern && pattern->text && pattern->length) {
                const size_t n = pattern->length < kPatternMax ? pattern->length : kPatternMax;
                std::memcpy(ctx->pattern, pattern->text, n);
                ctx->pattern[n] = '\0';
            } else {
                std::strcpy(ctx->pattern, "*");
            }
        }
        while (struct dirent* ent = readdir(ctx->stream)) {
            if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
            if (!matches(ctx->pattern, ent->d_name)) continue;
            name = ent->d_name;
            break;
        }
        if (name.empty()) {
            closedir(ctx->stream);
            *ctx = DirContext{};
            set_io(io, STATUS_NO_MORE_FILES, 0);
            return STATUS_NO_MORE_FILES;
        }
        full = std::string(path ? path : ".") + "/" + name;
    }

    struct stat st;
    uint64_t ctime = kTime1601, atime = kTime1601, mtime = kTime1601, size = 0, alloc = 0;
    uint32_t attributes = 0x01;
    if (stat(full.c_str(), &st) == 0) {
        ctime = nt_time(st.st_ctime);
        atime = nt_time(st.st_atime);
        mtime = nt_time(st.st_mtime);
        size = static_cast<uint64_t>(st.st_size);
        alloc = allocation_of(st);
        attributes = attributes_of(st);
    }
    std::memset(buffer, 0, length);
    put32(buffer, 0, 0);
    put32(buffer, 4, 0);
    put64(buffer, 8, ctime);
    put64(buffer, 16, atime);
    put64(buffer, 24, mtime);
    put64(buffer, 32, mtime);
    put64(buffer, 40, size);
    put64(buffer, 48, alloc);
    put32(buffer, 56, attributes);
    put32(buffer, 60, static_cast<uint32_t>(name.size()));
    if (length >= 64 + name.size()) std::memcpy(static_cast<uint8_t*>(buffer) + 64, name.data(), name.size());
    set_io(io, 0, 64 + name.size());
    return STATUS_SUCCESS;
}

void xbox_dir_context_drop(HANDLE h) {
    if (!h) return;
    std::lock_guard<std::mutex> g(s_dir_cs);
    for (DirContext& c : s_dir_contexts) {
        if (c.handle == h) {
            if (c.stream) closedir(c.stream);
            c = DirContext{};
        }
    }
}

void xbox_dirs_reset_for_tests() {
    std::lock_guard<std::mutex> g(s_dir_cs);
    for (DirContext& c : s_dir_contexts) {
        if (c.stream) closedir(c.stream);
        c = DirContext{};
    }
}

// ---------------------------------------------------------------- rename

uint32_t xbox_RenameFileByHandle(HANDLE file, const HostObjectAttributes* new_name, int replace) {
    const char* source = file ? w32_handle_path(file) : nullptr;
    if (!source) return STATUS_INVALID_HANDLE;
    if (!new_name || !new_name->name || !new_name->name->text || !new_name->name->text[0]) {
        return STATUS_INVALID_PARAMETER;
    }
    const char* name = new_name->name->text;
    char target[kHostPathMax];
    if (new_name->root) {
        const char* base = w32_handle_path(new_name->root);
        if (!base) return STATUS_INVALID_HANDLE;
        if (!xbox_host_join_inside(base, name, target, sizeof target)) return STATUS_OBJECT_PATH_NOT_FOUND;
    } else if (std::strchr(name, '\\') || std::strchr(name, ':')) {
        if (!xbox_translate_path(name, target, sizeof target)) return STATUS_OBJECT_PATH_NOT_FOUND;
    } else {
        std::string dir = source;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
        if (!xbox_host_join_inside(dir.c_str(), name, target, sizeof target)) return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    const std::string from = source;
    if (from != target) {
        struct stat st;
        if (!replace && lstat(target, &st) == 0) return STATUS_OBJECT_NAME_COLLISION;
        if (rename(from.c_str(), target) != 0) {
            const int e = errno;
            std::fprintf(stderr, "  [FILE] rename %s -> %s FAILED (%s)\n", from.c_str(), target, std::strerror(e));
            return errno_to_status(e);
        }
    }
    std::fprintf(stderr, "  [FILE] rename %s -> %s\n", from.c_str(), target);
    w32_handle_set_path(file, target);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- bridges

void bridge_NtQueryInformationFile() {
    const uint32_t io_status = karg(2), buffer = karg(3), length = karg(4);
    if (!bridge_buf_ok(buffer, length, "NtQueryInformationFile")) {
        put_io(io_status, STATUS_ACCESS_VIOLATION, 0);
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    HostIoStatus io{};
    const uint32_t status = xbox_NtQueryInformationFile(bridge_translate_handle(karg(1)), &io,
                                                        buffer ? gptr(buffer) : nullptr, length, karg(5));
    put_io(io_status, status, io.information);
    g_cpu.eax = status;
}

void bridge_NtQueryVolumeInformationFile() {
    const uint32_t io_status = karg(2), buffer = karg(3), length = karg(4);
    if (!bridge_buf_ok(buffer, length, "NtQueryVolumeInformationFile")) {
        put_io(io_status, STATUS_ACCESS_VIOLATION, 0);
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    HostIoStatus io{};
    const uint32_t status = xbox_NtQueryVolumeInformationFile(bridge_translate_handle(karg(1)), &io,
                                                              buffer ? gptr(buffer) : nullptr, length, karg(5));
    put_io(io_status, status, io.information);
    g_cpu.eax = status;
}

namespace {

uint32_t rename_bridge(HANDLE file, uint32_t buffer, uint32_t length) {
    if (length < 16) return STATUS_INFO_LENGTH_MISMATCH;
    const uint8_t replace = ld8(buffer);
    const uint32_t root_word = ld32(buffer + 4);
    const uint16_t name_length = ld16(buffer + 8);
    const uint32_t name_buffer = ld32(buffer + 12);
    if (name_length == 0 || name_length >= 1024 || name_buffer < 4096 ||
        !bridge_buf_ok(name_buffer, name_length, "NtSetInformationFile rename")) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::memcpy(t_rename_name, gptr(name_buffer), name_length);
    t_rename_name[name_length] = '\0';
    HostCountedString name{static_cast<uint16_t>(std::strlen(t_rename_name)), 0, t_rename_name};
    name.maximum = static_cast<uint16_t>(name.length + 1);
    HostObjectAttributes oa{nullptr, &name};
    if (root_word != 0 && root_word != 0xFFFFFFFDu) oa.root = bridge_translate_handle(root_word);
    const uint32_t status = xbox_RenameFileByHandle(file, &oa, replace != 0);
    if (status != STATUS_SUCCESS) std::fprintf(stderr, "  [FILE] rename to %s -> 0x%08X FAILED\n", t_rename_name, status);
    return status;
}

}  // namespace

void bridge_NtSetInformationFile() {
    const uint32_t io_status = karg(2), buffer = karg(3), length = karg(4), info_class = karg(5);
    if (!bridge_buf_ok(buffer, length, "NtSetInformationFile")) {
        put_io(io_status, STATUS_ACCESS_VIOLATION, 0);
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    HANDLE file = bridge_translate_handle(karg(1));
    uint32_t status;
    if (info_class == 10) {
        status = rename_bridge(file, buffer, length);
    } else {
        HostIoStatus io{};
        status = xbox_NtSetInformationFile(file, &io, buffer ? gptr(buffer) : nullptr, length, info_class);
    }
    put_io(io_status, status, 0);
    g_cpu.eax = status;
}

void bridge_NtQueryFullAttributesFile() {
    HostObjectAttributes oa;
    HostCountedString name{};
    if (!bridge_build_oa(karg(1), &oa, &name)) {
        g_cpu.eax = STATUS_OBJECT_PATH_NOT_FOUND;
        return;
    }
    const uint32_t record = karg(2);
    if (record == 0 || !bridge_buf_ok(record, 56, "NtQueryFullAttributesFile")) {
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    const uint32_t status = xbox_NtQueryFullAttributesFile(&oa, gptr(record));
    if (status != STATUS_SUCCESS) xbox_missing_note(name.text, status, 0, 1, 0, 1);
    g_cpu.eax = status;
}

void bridge_NtQueryDirectoryFile() {
    const uint32_t io_status = karg(5), buffer = karg(6), length = karg(7), info_class = karg(8);
    const uint32_t file_name = karg(9);
    const int restart = static_cast<int>(karg(10) & 0xFF);
    if (io_status == 0 || buffer == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (!bridge_buf_ok(buffer, length, "NtQueryDirectoryFile")) {
        put_io(io_status, STATUS_ACCESS_VIOLATION, 0);
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    HostCountedString pattern{};
    char text[kPatternMax + 1];
    const HostCountedString* pattern_ptr = nullptr;
    if (file_name != 0 && ld32(file_name + 4) != 0) {
        uint16_t n = ld16(file_name);
        if (n > kPatternMax) n = kPatternMax;
        if (n == 0 || bridge_buf_ok(ld32(file_name + 4), n, "NtQueryDirectoryFile pattern")) {
            std::memcpy(text, gptr(ld32(file_name + 4)), n);
            text[n] = '\0';
            pattern = {static_cast<uint16_t>(std::strlen(text)), static_cast<uint16_t>(n + 1), text};
            pattern_ptr = &pattern;
        }
    }
    HostIoStatus io{};
    const uint32_t status = xbox_NtQueryDirectoryFile(bridge_translate_handle(karg(1)), &io, gptr(buffer), length,
                                                      info_class, pattern_ptr, restart);
    if (status != STATUS_INSUFFICIENT_RESOURCES) put_io(io_status, io.status, io.information);
    g_cpu.eax = status;
}

// ---------------------------------------------------------------- FindFirstFile services

namespace {

struct Search {
    DIR* stream;
    std::string dir;
    std::string pattern;
};

uint64_t search_open(const char* text) {
    if (!text) return 0;
    const char* sep = nullptr;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' || *p == '/') sep = p;
    }
    if (!sep) return 0;
    const std::string dir_part(text, sep + 1);
    std::string pattern = sep + 1;
    if (pattern.empty()) pattern = "*";
    char dir[kHostPathMax];
    if (!xbox_translate_path(dir_part.c_str(), dir, sizeof dir)) return 0;
    DIR* d = opendir(dir);
    if (!d) return 0;
    return reinterpret_cast<uint64_t>(new Search{d, dir, pattern});
}

bool search_next(uint64_t handle, XapiFindEntry* entry) {
    auto* s = reinterpret_cast<Search*>(handle);
    if (!s || !entry) return false;
    while (struct dirent* ent = readdir(s->stream)) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        if (!matches(s->pattern.c_str(), ent->d_name)) continue;
        struct stat st;
        const std::string full = s->dir + "/" + ent->d_name;
        *entry = XapiFindEntry{};
        entry->name = ent->d_name;
        if (stat(full.c_str(), &st) == 0) {
            entry->attributes = attributes_of(st);
            entry->creation_time = nt_time(st.st_ctime);
            entry->access_time = nt_time(st.st_atime);
            entry->write_time = nt_time(st.st_mtime);
            entry->size = static_cast<uint64_t>(st.st_size);
        } else {
            entry->attributes = 0x01;
            entry->creation_time = entry->access_time = entry->write_time = kTime1601;
        }
        return true;
    }
    return false;
}

void search_close(uint64_t handle) {
    auto* s = reinterpret_cast<Search*>(handle);
    if (!s) return;
    if (s->stream) closedir(s->stream);
    delete s;
}

const XapiDirOps s_xapi_dir_ops = {search_open, search_next, search_close};

}  // namespace

const XapiDirOps* xbox_xapi_dir_ops() { return &s_xapi_dir_ops; }
