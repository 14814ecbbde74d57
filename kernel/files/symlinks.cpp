// The symbolic-link table. Links are created during the game's start-up on
// its main thread and read by every path translation on any thread, so the
// table is guarded by a mutex and lookups hand out copies.
#include "kernel/files/symlinks.h"

#include <cstring>
#include <mutex>

#include "kernel/core/kernel.h"
#include "kernel/threads/sync.h"

namespace {

struct SymlinkEntry {
    char name[kSymlinkNameMax + 1];
    char target[kSymlinkTargetMax + 1];
    uint32_t in_use;
};

std::mutex s_lock;
SymlinkEntry g_symlinks[kSymlinkEntries];

// Copies a counted string (characters need not be zero-terminated) into
// `out`, at most `max` characters, stopping at a zero character.
void copy_counted(const HostCountedString* s, char* out, size_t max) {
    size_t n = 0;
    if (s && s->text) {
        while (n < s->length && n < max && s->text[n] != '\0') {
            out[n] = s->text[n];
            ++n;
        }
    }
    out[n] = '\0';
}

}  // namespace

uint32_t xbox_IoCreateSymbolicLink(const HostCountedString* link, const HostCountedString* device) {
    if (!link) return STATUS_INVALID_PARAMETER;
    char name[kSymlinkNameMax + 1];
    char target[kSymlinkTargetMax + 1];
    copy_counted(link, name, kSymlinkNameMax);
    copy_counted(device, target, kSymlinkTargetMax);
    if (name[0] == '\0') return STATUS_INVALID_PARAMETER;

    std::lock_guard<std::mutex> g(s_lock);
    for (const SymlinkEntry& e : g_symlinks) {
        if (e.in_use && std::strcmp(e.name, name) == 0) {
            xbox_log(XBOX_LOG_WARN, "IO", "IoCreateSymbolicLink: '%s' already exists", name);
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    for (SymlinkEntry& e : g_symlinks) {
        if (!e.in_use) {
            std::memcpy(e.name, name, sizeof name);
            std::memcpy(e.target, target, sizeof target);
            e.in_use = 1;
            xbox_log(XBOX_LOG_DEBUG, "IO", "IoCreateSymbolicLink: '%s' -> '%s'", name, target);
            return STATUS_SUCCESS;
        }
    }
    xbox_log(XBOX_LOG_ERROR, "IO", "IoCreateSymbolicLink: table full (%d), dropping '%s'",
             static_cast<int>(kSymlinkEntries), name);
    return STATUS_INSUFFICIENT_RESOURCES;
}

uint32_t xbox_IoDeleteSymbolicLink(const HostCountedString* link) {
    if (!link) return STATUS_INVALID_PARAMETER;
    char name[kSymlinkNameMax + 1];
    copy_counted(link, name, kSymlinkNameMax);
    std::lock_guard<std::mutex> g(s_lock);
    for (SymlinkEntry& e : g_symlinks) {
        if (e.in_use && std::strcmp(e.name, name) == 0) {
            std::memset(&e, 0, sizeof e);
            xbox_log(XBOX_LOG_DEBUG, "IO", "IoDeleteSymbolicLink: '%s'", name);
            return STATUS_SUCCESS;
        }
    }
    xbox_log(XBOX_LOG_WARN, "IO", "IoDeleteSymbolicLink: '%s' not found", name);
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

bool xbox_LookupSymbolicLink(const char* name, char* out, size_t size) {
    if (!name || !out || size == 0) return false;
    std::lock_guard<std::mutex> g(s_lock);
    for (const SymlinkEntry& e : g_symlinks) {
        if (e.in_use && std::strcmp(e.name, name) == 0) {
            if (e.target[0] == '\0') return false;
            std::strncpy(out, e.target, size - 1);
            out[size - 1] = '\0';
            return true;
        }
    }
    return false;
}

uint32_t xbox_NtOpenSymbolicLinkObject(uint32_t* handle_out, const void*) {
    if (handle_out) *handle_out = kSymlinkObjectHandle;
    return STATUS_SUCCESS;
}

void xbox_symlinks_reset() {
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(g_symlinks, 0, sizeof g_symlinks);
}
