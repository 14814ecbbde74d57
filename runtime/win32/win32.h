// Win32-style portability layer over POSIX: the handle table and object
// records, the heap, virtual memory and file mappings. The runtime's kernel,
// audio, USB and memory-layout code is written against these names; they keep
// Win32's argument orders, results and error codes (a thread-local last
// error). Handles are host handles and never reach guest memory directly.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

using HANDLE = void*;
using BOOL = int;
using DWORD = uint32_t;
using LONG = int32_t;
using SIZE_T = size_t;
using LPVOID = void*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t{0}))

// Error codes set by the layer.
enum : DWORD {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_GEN_FAILURE = 31,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_ALREADY_EXISTS = 183,
    WAIT_TIMEOUT_ERROR = 258,
    ERROR_NOT_OWNER = 288,
    ERROR_INVALID_ADDRESS = 487,
};

// Memory constants.
enum : DWORD {
    MEM_COMMIT = 0x1000,
    MEM_RESERVE = 0x2000,
    MEM_DECOMMIT = 0x4000,
    MEM_RELEASE = 0x8000,
    MEM_FREE = 0x10000,
    MEM_PRIVATE = 0x20000,
    PAGE_NOACCESS = 0x01,
    PAGE_READONLY = 0x02,
    PAGE_READWRITE = 0x04,
    PAGE_WRITECOPY = 0x08,
    PAGE_EXECUTE = 0x10,
    PAGE_EXECUTE_READ = 0x20,
    PAGE_EXECUTE_READWRITE = 0x40,
    FILE_MAP_READ = 4,
    FILE_MAP_ALL_ACCESS = 0xF001F,
    HEAP_ZERO_MEMORY = 8,
    DUPLICATE_CLOSE_SOURCE = 1,
};

enum W32ObjectKind : uint32_t {
    W32_EVENT = 0,
    W32_SEMAPHORE = 1,
    W32_MUTEX = 2,
    W32_THREAD = 3,
    W32_TIMER_QUEUE = 4,
    W32_FILE_MAPPING = 6,
    W32_FILE = 7,
    W32_WAITABLE_TIMER = 8,
};

// The record behind every handle. Fields below `lock` are guarded by it.
struct W32Object {
    uint32_t kind;
    int32_t refcount;  // changed atomically
    uint32_t handle;   // 0 until first given a handle
    pthread_mutex_t lock;
    pthread_cond_t cond;  // broadcast when the waitable state changes

    // event
    uint32_t signaled;
    uint32_t manual_reset;
    uint32_t pulse_gen;
    // semaphore
    int64_t sem_count;
    int64_t sem_max;  // 0 = no maximum
    // mutex
    uint32_t owner_tid;
    int32_t recursion;
    // thread
    pthread_t thread;
    uint32_t started;
    uint32_t tid;
    uint32_t finished;
    uint32_t exit_code;
    int32_t suspend_count;
    pthread_cond_t resume_cond;
    DWORD (*start_routine)(void*);
    void* start_arg;
    int32_t priority;
    // APC queue
    void (*apc_routine[16])(uintptr_t);
    uintptr_t apc_arg[16];
    uint32_t apc_count;
    // queue timer
    uint32_t qt_stop;
    uint32_t qt_due_ms;
    uint32_t qt_period_ms;
    void (*qt_callback)(void*, int);
    void* qt_arg;
    // waitable timer
    uint32_t wt_manual_reset;
    int64_t wt_due_sec;
    int64_t wt_due_nsec;
    uint32_t wt_signaled;
    uint32_t wt_armed;
    uint32_t wt_period_ms;
    // file and file mapping
    int32_t fd;
    uint64_t map_size;
    char* path;
};

// ---- handle table and objects
W32Object* obj_new(uint32_t kind);       // zero-filled, refcount 1, fd -1
W32Object* obj_from_handle(HANDLE h);    // null when the value names no object
HANDLE obj_handle(W32Object* o);
void obj_release(W32Object* o);
uint32_t w32_handle_table_size();        // slots in the table (tests)

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* out,
                     DWORD access, BOOL inherit, DWORD options);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetLastError();
void SetLastError(DWORD code);
// The calling thread's own object (threads started by CreateThread).
extern thread_local W32Object* t_self_obj;
// The calling thread's id, 0 until assigned (GetCurrentThreadId, CreateThread).
extern thread_local uint32_t t_tid;
// Next thread id from the process-wide counter (the first is 1001).
uint32_t w32_next_tid();

HANDLE w32_open_handle(int fd, const char* path);
int w32_handle_fd(HANDLE h);
const char* w32_handle_path(HANDLE h);
void w32_handle_set_path(HANDLE h, const char* path);
int w32_raise_fd_limit(uint64_t* old_limit, uint64_t* new_limit);

// ---- heap
HANDLE GetProcessHeap();
HANDLE HeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum);
BOOL HeapDestroy(HANDLE heap);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* block);
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* block);

// ---- virtual memory
struct MEMORY_BASIC_INFORMATION {
    uint64_t BaseAddress;
    uint64_t AllocationBase;
    uint32_t AllocationProtect;
    uint32_t pad0;
    uint64_t RegionSize;
    uint32_t State;
    uint32_t Protect;
    uint32_t Type;
    uint32_t pad1;
};
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48);

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, DWORD* old_protect);
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T info_size);

struct MEMORYSTATUSEX {
    uint32_t dwLength;
    uint32_t dwMemoryLoad;
    uint64_t ullTotalPhys;
    uint64_t ullAvailPhys;
    uint64_t ullTotalPageFile;
    uint64_t ullAvailPageFile;
    uint64_t ullTotalVirtual;
    uint64_t ullAvailVirtual;
    uint64_t ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

void view_register(void* address, uint64_t length);
uint64_t view_take(void* address);
int view_lookup(const void* address, uintptr_t* start, uint64_t* length);

// ---- file mapping
HANDLE CreateFileMappingA(HANDLE file, void* attributes, DWORD protect, DWORD size_high,
                          DWORD size_low, const char* name);
HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protect, DWORD size_high,
                          DWORD size_low, const char16_t* name);
LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                       SIZE_T size, LPVOID address);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T size);
BOOL UnmapViewOfFile(const void* address);
