// Handle table and object records of the Win32-style layer.
//
// Every handle names one heap record (W32Object). The process-wide table
// turns records into 32-bit handle values 0x5A000000 | ((slot + 1) * 4) and
// back; a record keeps the same value all its life and the slot becomes free
// again when the record is destroyed. The table lock guards only the table: it
// is never held while an object's own mutex is taken.
#include "runtime/win32/win32.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

thread_local W32Object* t_self_obj = nullptr;
thread_local uint32_t t_tid = 0;

namespace {

thread_local DWORD t_last_error = 0;

// Thread ids start at 1001.
std::atomic<uint32_t> s_next_tid{1000};

std::mutex s_htab_lock;
W32Object** s_htab = nullptr;
uint32_t s_htab_len = 0;
uint32_t s_htab_free_hint = 0;  // no free slot below this index

constexpr uint32_t kHandleTag = 0x5A000000u;
constexpr uint32_t kInitialSlots = 256;
// Bits 2..23 carry slot + 1, so slot + 1 must stay below 0x400000.
constexpr uint32_t kMaxSlots = 0x3FFFFF;

constexpr uintptr_t kPseudoProcess = ~uintptr_t{0};      // -1
constexpr uintptr_t kPseudoThread = ~uintptr_t{0} - 1;   // -2

uint32_t handle_value(uint32_t slot) { return kHandleTag | ((slot + 1) << 2); }

// Slot named by a handle value, or -1 when the value has the wrong shape.
int64_t handle_slot(uintptr_t v) {
    if ((static_cast<uint64_t>(v) >> 32) != 0) return -1;
    if (((v >> 24) & 0xFF) != 0x5A) return -1;
    if ((v & 3) != 0) return -1;
    if ((v & 0xFFFFFF) == 0) return -1;
    return static_cast<int64_t>((v >> 2) & 0x3FFFFF) - 1;
}

uint32_t load_handle(const W32Object* o) { return __atomic_load_n(&o->handle, __ATOMIC_ACQUIRE); }

HANDLE to_handle(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

bool is_pseudo_or_null(uintptr_t v) { return v == 0 || v == kPseudoProcess || v == kPseudoThread; }

// Object of a file handle (kind 7), or null.
W32Object* file_object(HANDLE h) {
    W32Object* o = obj_from_handle(h);
    return (o && o->kind == W32_FILE) ? o : nullptr;
}

char* copy_path(const char* path) { return path ? strdup(path) : nullptr; }

}  // namespace

W32Object* obj_new(uint32_t kind) {
    auto* o = static_cast<W32Object*>(calloc(1, sizeof(W32Object)));
    if (!o) return nullptr;
    o->kind = kind;
    o->refcount = 1;
    o->fd = -1;
    pthread_mutex_init(&o->lock, nullptr);
    pthread_cond_init(&o->cond, nullptr);
    pthread_cond_init(&o->resume_cond, nullptr);
    return o;
}

W32Object* obj_from_handle(HANDLE h) {
    int64_t slot = handle_slot(reinterpret_cast<uintptr_t>(h));
    if (slot < 0) return nullptr;
    std::lock_guard<std::mutex> g(s_htab_lock);
    if (static_cast<uint64_t>(slot) >= s_htab_len) return nullptr;
    return s_htab[slot];
}

W32Object* obj_acquire(HANDLE h) {
    int64_t slot = handle_slot(reinterpret_cast<uintptr_t>(h));
    if (slot < 0) return nullptr;
    std::lock_guard<std::mutex> g(s_htab_lock);
    if (static_cast<uint64_t>(slot) >= s_htab_len) return nullptr;
    W32Object* o = s_htab[slot];
    if (!o) return nullptr;
    // An object whose count already reached zero is being destroyed; it only
    // waits for this lock to leave its slot.
    int32_t n = __atomic_load_n(&o->refcount, __ATOMIC_ACQUIRE);
    do {
        if (n <= 0) return nullptr;
    } while (!__atomic_compare_exchange_n(&o->refcount, &n, n + 1, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
    return o;
}

HANDLE obj_handle(W32Object* o) {
    if (!o) return nullptr;
    if (uint32_t h = load_handle(o)) return to_handle(h);

    std::lock_guard<std::mutex> g(s_htab_lock);
    if (uint32_t h = load_handle(o)) return to_handle(h);  // another thread won

    uint32_t slot = s_htab_free_hint;
    while (slot < s_htab_len && s_htab[slot]) ++slot;
    if (slot >= s_htab_len) {
        uint64_t want = s_htab_len ? uint64_t{s_htab_len} * 2 : kInitialSlots;
        if (want > kMaxSlots) want = kMaxSlots;
        if (want <= s_htab_len) return nullptr;
        auto* grown = static_cast<W32Object**>(realloc(s_htab, want * sizeof(W32Object*)));
        if (!grown) return nullptr;
        std::memset(grown + s_htab_len, 0, (want - s_htab_len) * sizeof(W32Object*));
        s_htab = grown;
        slot = s_htab_len;
        s_htab_len = static_cast<uint32_t>(want);
    }
    s_htab[slot] = o;
    s_htab_free_hint = slot + 1;
    uint32_t h = handle_value(slot);
    __atomic_store_n(&o->handle, h, __ATOMIC_RELEASE);
    return to_handle(h);
}

void obj_release(W32Object* o) {
    if (!o) return;
    int32_t before = __atomic_fetch_sub(&o->refcount, 1, __ATOMIC_ACQ_REL);
    if (before > 1) return;

    if ((o->kind == W32_FILE_MAPPING || o->kind == W32_FILE) && o->fd >= 0) close(o->fd);
    if (o->kind == W32_FILE) {
        free(o->path);
        o->path = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(s_htab_lock);
        int64_t slot = handle_slot(load_handle(o));
        if (slot >= 0 && static_cast<uint64_t>(slot) < s_htab_len && s_htab[slot] == o) {
            s_htab[slot] = nullptr;
            if (static_cast<uint32_t>(slot) < s_htab_free_hint) s_htab_free_hint = static_cast<uint32_t>(slot);
        }
        __atomic_store_n(&o->handle, 0u, __ATOMIC_RELEASE);
    }
    pthread_mutex_destroy(&o->lock);
    pthread_cond_destroy(&o->cond);
    pthread_cond_destroy(&o->resume_cond);
    free(o);
}

uint32_t w32_handle_table_size() {
    std::lock_guard<std::mutex> g(s_htab_lock);
    return s_htab_len;
}

BOOL CloseHandle(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (is_pseudo_or_null(v)) return 1;
    obj_release(obj_from_handle(h));
    return 1;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* out, DWORD, BOOL, DWORD options) {
    if (!out) return 0;
    uintptr_t v = reinterpret_cast<uintptr_t>(source);
    if (v == kPseudoThread) {
        if (!t_self_obj) {
            *out = source;
            return 1;
        }
        source = obj_handle(t_self_obj);
        v = reinterpret_cast<uintptr_t>(source);
    } else if (v == kPseudoProcess || v == 0) {
        *out = source;
        return 1;
    }
    W32Object* o = obj_from_handle(source);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    __atomic_fetch_add(&o->refcount, 1, __ATOMIC_ACQ_REL);
    *out = source;
    if (options & DUPLICATE_CLOSE_SOURCE) obj_release(o);
    return 1;
}

HANDLE GetCurrentProcess() { return to_handle(kPseudoProcess); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentThread() {
    if (t_self_obj) return obj_handle(t_self_obj);
    return to_handle(kPseudoThread);
}

uint32_t w32_next_tid() { return s_next_tid.fetch_add(1) + 1; }

DWORD GetCurrentThreadId() {
    if (t_tid == 0) t_tid = w32_next_tid();
    return t_tid;
}

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

HANDLE w32_open_handle(int fd, const char* path) {
    W32Object* o = obj_new(W32_FILE);
    if (!o) return nullptr;
    o->fd = fd;
    o->path = copy_path(path);
    HANDLE h = obj_handle(o);
    if (!h) {
        // The caller keeps its descriptor when no handle could be made.
        o->fd = -1;
        obj_release(o);
    }
    return h;
}

int w32_handle_fd(HANDLE h) {
    W32Object* o = file_object(h);
    if (!o) return -1;
    pthread_mutex_lock(&o->lock);
    int fd = o->fd;
    pthread_mutex_unlock(&o->lock);
    return fd;
}

const char* w32_handle_path(HANDLE h) {
    W32Object* o = file_object(h);
    if (!o) return nullptr;
    pthread_mutex_lock(&o->lock);
    const char* p = o->path;
    pthread_mutex_unlock(&o->lock);
    return p;
}

void w32_handle_set_path(HANDLE h, const char* path) {
    W32Object* o = file_object(h);
    if (!o) return;
    char* copy = copy_path(path);
    pthread_mutex_lock(&o->lock);
    char* old = o->path;
    o->path = copy;
    pthread_mutex_unlock(&o->lock);
    free(old);
}

int w32_raise_fd_limit(uint64_t* old_limit, uint64_t* new_limit) {
    if (old_limit) *old_limit = 0;
    if (new_limit) *new_limit = 0;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    const uint64_t soft = rl.rlim_cur;
    if (old_limit) *old_limit = soft;
    if (new_limit) *new_limit = soft;
    uint64_t target = rl.rlim_max;
    if (target > 65536) target = 65536;
    if (soft >= target) return 0;
    rl.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    if (new_limit) *new_limit = rl.rlim_cur;
    return rl.rlim_cur > soft ? 1 : -1;
}
