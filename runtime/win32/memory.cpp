// Heap, virtual memory and file mappings of the Win32-style layer.
//
// The heap is the host allocator. Virtual memory is anonymous mmap; file
// mappings are memory files (memfd) whose views are mapped shared, so every
// view of one mapping sees the same bytes. Every region VirtualAlloc maps and
// every view is remembered in a small region table, which VirtualFree,
// UnmapViewOfFile and VirtualQuery consult.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/win32/win32.h"
#include "runtime/win32/w32_internal.h"

using namespace w32;

namespace {

// ---- region table

struct ViewSlot {
    uintptr_t start;  // 0 = free
    uint64_t length;
};

constexpr int kViewSlots = 512;
std::mutex s_views_lock;
ViewSlot s_views[kViewSlots];

// ---- protection translation

// Index of the single bit set among bits 0..6 of the low byte, else -1.
int protect_row(DWORD protect) {
    DWORD b = protect & 0x7F;
    if (b == 0 || (b & (b - 1)) != 0) return -1;
    return __builtin_ctz(b);
}

// Protection of a newly mapped range. "No access" maps read-write: the guest
// layout reserves address space that way and expects to use it.
int prot_for_new(DWORD protect) {
    static const int kRows[7] = {
        PROT_READ | PROT_WRITE,              // 0x01 no access
        PROT_READ,                           // 0x02 read-only
        PROT_READ | PROT_WRITE,              // 0x04 read-write
        PROT_READ | PROT_WRITE,              // 0x08 write-copy
        PROT_EXEC,                           // 0x10 execute
        PROT_READ | PROT_EXEC,               // 0x20 execute-read
        PROT_READ | PROT_WRITE | PROT_EXEC,  // 0x40 execute-read-write
    };
    int row = protect_row(protect);
    return row < 0 ? PROT_READ | PROT_WRITE : kRows[row];
}

// Protection given to an existing range by a commit or a protection change.
int prot_for_change(DWORD protect) {
    static const int kRows[7] = {
        PROT_NONE,                           // 0x01 no access
        PROT_READ,                           // 0x02 read-only
        PROT_READ | PROT_WRITE,              // 0x04 read-write
        PROT_READ | PROT_WRITE,              // 0x08 write-copy
        PROT_EXEC,                           // 0x10 execute
        PROT_READ | PROT_EXEC,               // 0x20 execute-read
        PROT_READ | PROT_WRITE | PROT_EXEC,  // 0x40 execute-read-write
    };
    int row = protect_row(protect);
    return row < 0 ? PROT_READ | PROT_WRITE : kRows[row];
}

// mprotect over every page that holds a byte of [address, address + size).
bool protect_range(const void* address, SIZE_T size, int prot) {
    if (size == 0) return mprotect(const_cast<void*>(address), 0, prot) == 0;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = a & ~(page - 1);
    const uintptr_t last = a + (size - 1);
    if (last < a) return false;  // wraps around the address space
    const uintptr_t end = (last | (page - 1)) + 1;
    return mprotect(reinterpret_cast<void*>(start), end - start, prot) == 0;
}

// mmap at exactly `address` (never replacing a mapping) or anywhere when it
// is null. Returns MAP_FAILED with errno EEXIST when the range is taken or
// the kernel placed the mapping elsewhere.
void* map_at(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    if (address) flags |= MAP_FIXED_NOREPLACE;
    void* p = mmap(address, length, prot, flags, fd, offset);
    if (p == MAP_FAILED) return MAP_FAILED;
    if (address && p != address) {
        munmap(p, length);
        errno = EEXIST;
        return MAP_FAILED;
    }
    return p;
}

struct ProcessHeap {
    uint32_t tag;
};
ProcessHeap s_process_heap = {0x48454150};

}  // namespace

// ---- heap

HANDLE GetProcessHeap() { return &s_process_heap; }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) { return &s_process_heap; }

BOOL HeapDestroy(HANDLE) { return 1; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T size) {
    if (size == 0) size = 1;
    return (flags & HEAP_ZERO_MEMORY) ? calloc(1, size) : malloc(size);
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T size) {
    if (size == 0) size = 1;
    return realloc(block, size);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    free(block);
    return 1;
}

SIZE_T HeapSize(HANDLE, DWORD, const void*) { return 0; }

void* _aligned_malloc(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    size_t align = 8;
    while (align < alignment) {
        if (align > (SIZE_MAX >> 1)) return nullptr;
        align <<= 1;
    }
    void* p = nullptr;
    if (posix_memalign(&p, align, size) != 0) return nullptr;
    return p;
}

void _aligned_free(void* block) { free(block); }

// ---- region table

void view_register(void* address, uint64_t length) {
    if (!address) return;
    std::lock_guard<std::mutex> g(s_views_lock);
    for (ViewSlot& s : s_views) {
        if (s.start == 0) {
            s.start = reinterpret_cast<uintptr_t>(address);
            s.length = length;
            return;
        }
    }
}

uint64_t view_take(void* address) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (a == 0) return 0;
    std::lock_guard<std::mutex> g(s_views_lock);
    for (ViewSlot& s : s_views) {
        if (s.start == a) {
            uint64_t len = s.length;
            s.start = 0;
            s.length = 0;
            return len;
        }
    }
    return 0;
}

int view_lookup(const void* address, uintptr_t* start, uint64_t* length) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> g(s_views_lock);
    for (const ViewSlot& s : s_views) {
        if (s.start != 0 && a >= s.start && a - s.start < s.length) {
            if (start) *start = s.start;
            if (length) *length = s.length;
            return 1;
        }
    }
    return 0;
}

// ---- virtual memory

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if ((type & MEM_COMMIT) && !(type & MEM_RESERVE) && address) {
        if (protect_range(address, size, prot_for_change(protect))) return address;
    }
    // Reservations are address space, not memory: do not charge them to the
    // commit limit (the guest layout reserves a 4 GiB window this way).
    void* p = map_at(address, size, prot_for_new(protect),
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view_register(p, size);
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    if (!(type & MEM_RELEASE)) {
        if (type & MEM_DECOMMIT) return protect_range(address, size, PROT_NONE) ? 1 : 0;
        return 1;
    }
    uint64_t recorded = view_take(address);
    uint64_t length = size ? size : recorded;
    if (length == 0) return 0;
    return munmap(address, length) == 0 ? 1 : 0;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, DWORD* old_protect) {
    if (old_protect) *old_protect = PAGE_READWRITE;
    return protect_range(address, size, prot_for_change(protect)) ? 1 : 0;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T info_size) {
    if (!info || info_size < sizeof(MEMORY_BASIC_INFORMATION)) return 0;
    std::memset(info, 0, sizeof(*info));
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    info->BaseAddress = a;

    uintptr_t start = 0;
    uint64_t length = 0;
    if (view_lookup(address, &start, &length)) {
        info->AllocationBase = start;
        info->AllocationProtect = PAGE_READWRITE;
        info->RegionSize = start + length - a;
        info->State = MEM_COMMIT;
        info->Protect = PAGE_READWRITE;
        info->Type = MEM_PRIVATE;
        return sizeof(MEMORY_BASIC_INFORMATION);
    }

    uintptr_t next = 0;
    {
        std::lock_guard<std::mutex> g(s_views_lock);
        for (const ViewSlot& s : s_views) {
            if (s.start > a && (next == 0 || s.start < next)) next = s.start;
        }
    }
    if (next) {
        info->RegionSize = next - a;
    } else {
        info->RegionSize = (a == 0) ? ~uint64_t{0} : uint64_t{0} - a;
    }
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status) return 0;
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    const uint64_t total = si.totalram, free_ram = si.freeram;
    status->dwMemoryLoad = total ? static_cast<uint32_t>(100 - free_ram * 100 / total) : 0;
    status->ullTotalPhys = total * unit;
    status->ullAvailPhys = free_ram * unit;
    status->ullTotalPageFile = (total + si.totalswap) * unit;
    status->ullAvailPageFile = (free_ram + si.freeswap) * unit;
    status->ullTotalVirtual = total * unit;
    status->ullAvailVirtual = free_ram * unit;
    status->ullAvailExtendedVirtual = 0;
    return 1;
}

// ---- file mapping

HANDLE CreateFileMappingA(HANDLE, void*, DWORD, DWORD size_high, DWORD size_low, const char* name) {
    const uint64_t size = (uint64_t{size_high} << 32) | size_low;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = memfd_create(name ? name : "xbox_map", MFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (size > static_cast<uint64_t>(INT64_MAX) || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    W32Object* o = obj_new(W32_FILE_MAPPING);
    if (!o) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    o->fd = fd;
    o->map_size = size;
    HANDLE h = obj_handle(o);
    if (!h) {
        obj_release(o);  // closes the memory file
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return h;
}

HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protect, DWORD size_high,
                          DWORD size_low, const char16_t*) {
    return CreateFileMappingA(file, attributes, protect, size_high, size_low, nullptr);
}

LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                       SIZE_T size, LPVOID address) {
    ObjRef ref(mapping);  // held while the descriptor is mapped
    if (!ref.is(W32_FILE_MAPPING)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    W32Object* o = ref.get();
    pthread_mutex_lock(&o->lock);
    const int fd = o->fd;
    const uint64_t map_size = o->map_size;
    pthread_mutex_unlock(&o->lock);

    const uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
    // A view must lie inside the memory file: touching pages past its end
    // would raise SIGBUS.
    if (offset >= map_size || size > map_size - offset) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const uint64_t length = size ? size : map_size - offset;
    const int prot = (access == FILE_MAP_READ) ? PROT_READ : PROT_READ | PROT_WRITE;

    void* p = map_at(address, length, prot, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError((address && errno == EEXIST) ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view_register(p, length);
    return p;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T size) {
    return MapViewOfFileEx(mapping, access, offset_high, offset_low, size, nullptr);
}

BOOL UnmapViewOfFile(const void* address) {
    void* a = const_cast<void*>(address);
    uint64_t length = view_take(a);
    if (length == 0) return 0;
    return munmap(a, length) == 0 ? 1 : 0;
}
