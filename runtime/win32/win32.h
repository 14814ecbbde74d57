// Win32-style portability layer over POSIX: the handle table and object
// records, the heap, virtual memory and file mappings, events, semaphores,
// mutexes and waits, threads, timers, files, clocks, text conversion and the
// handle-less locks (critical sections, reader/writer locks, one-time
// initialisation, condition variables). The runtime's kernel,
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

// Looks a handle up and takes a reference on its object (null when the value
// names no live object). Long operations (waits) hold their object this way so
// that a concurrent CloseHandle cannot free it under them; pair with obj_release.
W32Object* obj_acquire(HANDLE h);

// ---- common constants of the synchronisation, thread, timer and file calls
enum : DWORD {
    INFINITE = 0xFFFFFFFFu,
    WAIT_OBJECT_0 = 0,
    WAIT_IO_COMPLETION = 192,
    WAIT_TIMEOUT = 258,
    WAIT_FAILED = 0xFFFFFFFFu,
    STILL_ACTIVE = 259,
    CREATE_SUSPENDED = 4,
    WT_EXECUTEONLYONCE = 8,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    CP_ACP = 0,
    CP_UTF8 = 65001,
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    GENERIC_ALL = 0x10000000u,
    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu,
    INVALID_FILE_SIZE = 0xFFFFFFFFu,
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// ---- events, semaphores, mutexes, waits, APCs and sleeps
HANDLE CreateEventA(void* attributes, BOOL manual_reset, BOOL initial_state, const char* name);
HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, const char16_t* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);

HANDLE CreateSemaphoreA(void* attributes, LONG initial, LONG maximum, const char* name);
HANDLE CreateSemaphoreW(void* attributes, LONG initial, LONG maximum, const char16_t* name);
BOOL ReleaseSemaphore(HANDLE h, LONG n, LONG* previous);

HANDLE CreateMutexA(void* attributes, BOOL initial_owner, const char* name);
HANDLE CreateMutexW(void* attributes, BOOL initial_owner, const char16_t* name);
BOOL ReleaseMutex(HANDLE h);

DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms,
                               BOOL alertable);

using PAPCFUNC = void (*)(uintptr_t);
DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, uintptr_t argument);
// Runs the calling thread's queued APCs, oldest first; returns how many ran.
int drain_apcs();
void Sleep(DWORD ms);
DWORD SleepEx(DWORD ms, BOOL alertable);

// ---- threads

// Gives the calling thread an alternate signal stack when it has none, so
// that a fault handler still runs after a stack overflow; it is released
// when the thread ends. Every thread started by CreateThread has one.
void w32_signal_stack_install();
using LPTHREAD_START_ROUTINE = DWORD (*)(void*);
HANDLE CreateThread(void* attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE routine,
                    void* argument, DWORD flags, DWORD* thread_id);
[[noreturn]] void ExitThread(DWORD code);
BOOL GetExitCodeThread(HANDLE h, DWORD* code);
DWORD ResumeThread(HANDLE h);
DWORD SuspendThread(HANDLE h);
BOOL TerminateThread(HANDLE h, DWORD code);
BOOL SetThreadPriority(HANDLE h, int priority);
int GetThreadPriority(HANDLE h);
uintptr_t SetThreadAffinityMask(HANDLE h, uintptr_t mask);
BOOL GetProcessAffinityMask(HANDLE process, uintptr_t* process_mask, uintptr_t* system_mask);
BOOL SwitchToThread();

// ---- timer queues, thread-pool callbacks, waitable timers and the host clock
using WAITORTIMERCALLBACK = void (*)(void*, int);
HANDLE CreateTimerQueue();
BOOL DeleteTimerQueue(HANDLE queue);
BOOL CreateTimerQueueTimer(HANDLE* timer, HANDLE queue, WAITORTIMERCALLBACK callback, void* argument,
                           DWORD due_ms, DWORD period_ms, DWORD flags);
BOOL ChangeTimerQueueTimer(HANDLE queue, HANDLE timer, DWORD due_ms, DWORD period_ms);
BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completion_event);

using PTP_SIMPLE_CALLBACK = void (*)(void* instance, void* context);
BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK callback, void* context, void* environment);

using PTIMERAPCROUTINE = void (*)(void*, DWORD, DWORD);
HANDLE CreateWaitableTimerW(void* attributes, BOOL manual_reset, const char16_t* name);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period_ms, PTIMERAPCROUTINE routine,
                      void* argument, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

uint64_t xbox_HostNowNs();                 // monotonic clock, nanoseconds
void xbox_HostSleepNs(uint64_t ns);        // one nanosleep, not resumed after a signal
void xbox_HostTimerSleepNs(uint64_t ns);   // sleep that xbox_HostTimerWake ends early
void xbox_HostTimerWake();
void xbox_HostTimerThreadInit();

// ---- files and directories
BOOL CreateDirectoryA(const char* path, void* attributes);
BOOL RemoveDirectoryA(const char* path);
BOOL DeleteFileA(const char* path);
DWORD GetFileAttributesA(const char* path);
DWORD GetTempPathA(DWORD size, char* buffer);
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* attributes, DWORD disposition,
                   DWORD flags, HANDLE template_file);
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* count, void* overlapped);
BOOL WriteFile(HANDLE h, const void* data, DWORD size, DWORD* count, void* overlapped);
DWORD GetFileSize(HANDLE h, DWORD* high);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE h);
// Win32 last error for a POSIX errno value.
DWORD w32_map_errno(int err);

// ---- time
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFileTime1970 = 116444736000000000ull;

void GetSystemTimeAsFileTime(FILETIME* out);
void GetSystemTime(SYSTEMTIME* out);
void GetLocalTime(SYSTEMTIME* out);
uint64_t GetTickCount64();
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);
BOOL SystemTimeToFileTime(const SYSTEMTIME* calendar, FILETIME* out);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);

// ---- text
int WideCharToMultiByte(unsigned code_page, DWORD flags, const char16_t* source, int count,
                        char* destination, int size, const char* default_char, BOOL* used_default);
int MultiByteToWideChar(unsigned code_page, DWORD flags, const char* source, int length,
                        char16_t* destination, int count);
size_t xbox_wcslen(const char16_t* text);
int xbox_wcsncmp(const char16_t* a, const char16_t* b, size_t n);
char16_t* xbox_wcscat(char16_t* destination, const char16_t* source);
char16_t* xbox_wcscpy(char16_t* destination, const char16_t* source);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);

// ---- debugging and process
using HWND = void*;
void OutputDebugStringA(const char* text);
void OutputDebugStringW(const char16_t* text);
BOOL IsDebuggerPresent();
void DebugBreak();
[[noreturn]] void ExitProcess(unsigned code);
BOOL TerminateProcess(HANDLE process, unsigned code);
void SecureZeroMemory(void* buffer, size_t n);
unsigned _clearfp();
void RtlUnwind(void* target_frame, void* target_ip, void* exception_record, void* return_value);
void* AddVectoredExceptionHandler(uint32_t first, void* handler);
uint32_t RemoveVectoredExceptionHandler(void* handle);

// Inert window, message and controller calls.
short GetAsyncKeyState(int key);
HWND FindWindowA(const char* class_name, const char* window_name);
HWND GetActiveWindow();
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* text, int size);
BOOL EnumWindows(void* callback, intptr_t parameter);
BOOL PeekMessageA(void* message, HWND window, unsigned first, unsigned last, unsigned remove);
BOOL TranslateMessage(const void* message);
intptr_t DispatchMessageA(const void* message);
DWORD XInputGetState(DWORD index, void* state);

// ---- interlocked operations (sequentially consistent, naturally aligned words)
LONG InterlockedIncrement(volatile LONG* p);
LONG InterlockedDecrement(volatile LONG* p);
LONG InterlockedExchange(volatile LONG* p, LONG v);
LONG InterlockedExchangeAdd(volatile LONG* p, LONG v);
LONG InterlockedAnd(volatile LONG* p, LONG v);
LONG InterlockedOr(volatile LONG* p, LONG v);
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand);
int64_t InterlockedCompareExchange64(volatile int64_t* p, int64_t exchange, int64_t comparand);
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand);

// ---- critical sections, reader/writer locks, one-time initialisation, condition variables
// Laid out like its Win32 namesake (ten pointer-sized words). LockSemaphore
// holds the record's recursive POSIX mutex, created on first use when the
// record was only zero-filled.
struct CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    uintptr_t SpinCount;
    uintptr_t Reserved[5];
};
static_assert(sizeof(CRITICAL_SECTION) == 10 * sizeof(void*));

struct SRWLOCK {
    void* Ptr;  // POSIX read-write lock, null until first use
};
struct CONDITION_VARIABLE {
    void* Ptr;  // POSIX condition variable, null until first use
};
struct INIT_ONCE {
    uint64_t Ptr;  // 0 until the initialisation succeeded
};
using PINIT_ONCE_FN = BOOL (*)(INIT_ONCE* once, void* parameter, void** context);

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

void InitializeSRWLock(SRWLOCK* lock);
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);

BOOL InitOnceExecuteOnce(INIT_ONCE* once, PINIT_ONCE_FN initialiser, void* parameter, void** context);

void InitializeConditionVariable(CONDITION_VARIABLE* cv);
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* cv, CRITICAL_SECTION* cs, DWORD ms);
void WakeConditionVariable(CONDITION_VARIABLE* cv);
void WakeAllConditionVariable(CONDITION_VARIABLE* cv);
// Frees the host condition variable behind `cv` (no thread may wait on it);
// the record is zero-filled again. Host code's own: a condition variable
// holds a host resource here.
void DeleteConditionVariable(CONDITION_VARIABLE* cv);
