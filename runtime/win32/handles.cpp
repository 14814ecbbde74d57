// Handle table and object records of the Win32-style layer.
//
// Every handle names one heap record (W32Object). The process-wide table
// turns records into 32-bit handle values 0x5A000000 | ((slot + 1) * 4) and
// back. Each slot owns one reference of its record: the creation reference
// for the record's first handle, a reference of its own for a duplicate.
// CloseHandle empties the slot and drops that reference, so closing a value
// twice, or closing it while another thread still works on the record (with
// a reference of its own, taken by obj_acquire), never drops a reference
// someone else holds. The table lock guards only the table: it is never held
// while an object's own mutex is taken.
#include "runtime/win32/win32.h"
#include "runtime/win32/w32_internal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace w32;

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

// Object of a file handle (kind 7) with a reference held for the caller's
// use (released at scope end), or none.
struct FileRef : ObjRef {
    explicit FileRef(HANDLE h) : ObjRef(h) {}
    W32Object* file() const { return is(W32_FILE) ? get() : nullptr; }
};

// Puts `o` into the first free slot (growing the table) and returns the
// slot's handle value, or 0 when the table cannot grow. The caller holds
// s_htab_lock and hands the slot one reference of `o`.
uint32_t slot_insert_locked(W32Object* o) {
    uint32_t slot = s_htab_free_hint;
    while (slot < s_htab_len && s_htab[slot]) ++slot;
    if (slot >= s_htab_len) {
        uint64_t want = s_htab_len ? uint64_t{s_htab_len} * 2 : kInitialSlots;
        if (want > kMaxSlots) want = kMaxSlots;
        if (want <= s_htab_len) return 0;
        auto* grown = static_cast<W32Object**>(realloc(s_htab, want * sizeof(W32Object*)));
        if (!grown) return 0;
        std::memset(grown + s_htab_len, 0, (want - s_htab_len) * sizeof(W32Object*));
        s_htab = grown;
        slot = s_htab_len;
        s_htab_len = static_cast<uint32_t>(want);
    }
    s_htab[slot] = o;
    s_htab_free_hint = slot + 1;
    return handle_value(slot);
}

// Empties the slot of a handle value and returns the object it held (the
// slot's reference passes to the caller), or null when it held none.
W32Object* slot_take(uintptr_t v) {
    const int64_t slot = handle_slot(v);
    if (slot < 0) return nullptr;
    std::lock_guard<std::mutex> g(s_htab_lock);
    if (static_cast<uint64_t>(slot) >= s_htab_len) return nullptr;
    W32Object* o = s_htab[slot];
    if (!o) return nullptr;
    s_htab[slot] = nullptr;
    if (static_cast<uint32_t>(slot) < s_htab_free_hint) s_htab_free_hint = static_cast<uint32_t>(slot);
    if (load_handle(o) == v) __atomic_store_n(&o->handle, 0u, __ATOMIC_RELEASE);
    return o;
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

    const uint32_t h = slot_insert_locked(o);
    if (h) __atomic_store_n(&o->handle, h, __ATOMIC_RELEASE);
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
    obj_release(slot_take(v));
    return 1;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* out, DWORD, BOOL, DWORD options) {
    if (!out) return 0;
    const uintptr_t v = reinterpret_cast<uintptr_t>(source);
    W32Object* o = nullptr;
    if (v == kPseudoThread) {
        if (!t_self_obj) {
            *out = source;
            return 1;
        }
        o = t_self_obj;
        __atomic_fetch_add(&o->refcount, 1, __ATOMIC_ACQ_REL);  // the thread holds its own
    } else if (v == kPseudoProcess || v == 0) {
        *out = source;
        return 1;
    } else {
        o = obj_acquire(source);
    }
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The duplicate is a value of its own, holding the reference just taken.
    uint32_t dup;
    {
        std::lock_guard<std::mutex> g(s_htab_lock);
        dup = slot_insert_locked(o);
    }
    if (!dup) {
        obj_release(o);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    *out = to_handle(dup);
    if ((options & DUPLICATE_CLOSE_SOURCE) && v != kPseudoThread) CloseHandle(source);
    return 1;
}

HANDLE GetCurrentProcess() { return to_handle(kPseudoProcess); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentThread() {
    // The thread's own handle while it is open; once closed, the pseudo
    // handle (a value the caller need not close).
    if (t_self_obj) {
        if (const uint32_t h = load_handle(t_self_obj)) return to_handle(h);
    }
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
    FileRef ref(h);
    W32Object* o = ref.file();
    if (!o) return -1;
    pthread_mutex_lock(&o->lock);
    int fd = o->fd;
    pthread_mutex_unlock(&o->lock);
    return fd;
}

const char* w32_handle_path(HANDLE h) {
    FileRef ref(h);
    W32Object* o = ref.file();
    if (!o) return nullptr;
    pthread_mutex_lock(&o->lock);
    const char* p = o->path;
    pthread_mutex_unlock(&o->lock);
    return p;
}

void w32_handle_set_path(HANDLE h, const char* path) {
    FileRef ref(h);
    W32Object* o = ref.file();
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
