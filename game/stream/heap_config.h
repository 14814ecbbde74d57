// Heap configuration of the framework: heap descriptors and the heap
// context's set-up from settings, sub-heaps, block allocators, allocation
// through a backing heap, heap copies, memory dumps and heap reports.
//
// Every service these routines use is called through its guest address, so
// that the functions of other modules (settings table, object model, heap
// classes) are reached through the table like any guest call.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "runtime/toolkit.h"

namespace stream_heap {

// ----------------------------------------------------------------- globals
inline constexpr uint32_t kFramework = 0x003B7200;      // FrameworkContext
inline constexpr uint32_t kStatusOk = 0x003B72D0;       // word: success value
inline constexpr uint32_t kStatusFailed = 0x00394A5C;   // word: failure value
inline constexpr uint32_t kDefaultContext = 0x003B67BC; // the default HeapContext
inline constexpr uint32_t kFrameworkHeapId = 0x003B72C8;
inline constexpr uint32_t kIdHeapOne = 0x003949A8;      // fallback id of heap 1
inline constexpr uint32_t kIdRecords = 0x003949B0;      // heap id of block records
inline constexpr uint32_t kIdShared = 0x003949B8;       // heap id tested for id 5
inline constexpr uint32_t kIdDumpA = 0x003949AC, kIdDumpB = 0x003949C8;
inline constexpr uint32_t kAltSwitch = 0x003B7240;      // byte
inline constexpr uint32_t kMemoryObject = 0x003B66B4;   // system memory object
inline constexpr uint32_t kTracker = 0x003B7238;        // the AllocationTracker
inline constexpr uint32_t kEmptyText = 0x0030AC04;      // fixed default text
inline constexpr uint32_t kEmptyName = 0x003946FC;      // word: shared empty text
inline constexpr uint32_t kDefaultNames = 0x003945C0;   // 46 text pointers
inline constexpr uint32_t kScanInt = 0x00318694;        // one-integer scan format
inline constexpr uint32_t kStdout = 0x003B2C60;
inline constexpr uint32_t kOpenMode = 0x003201E8;

// ------------------------------------------------ services by guest address
inline constexpr uint32_t kRtlMalloc = 0x0029371C, kRtlSscanf = 0x00293786, kRtlPrintf = 0x00293A68,
                          kRtlFflush = 0x00293EA0;
inline constexpr uint32_t kConfigLookup = 0x0009F870;     // this table: (group, name, add)
inline constexpr uint32_t kConfigGetString = 0x000A1340;  // (group, name, slot, default, back)
inline constexpr uint32_t kConfigGetObject = 0x000A1220;
inline constexpr uint32_t kParseBool = 0x0005B300;        // this text object: (byte address)
inline constexpr uint32_t kRunTypeInit = 0x00079330;      // cdecl (registration)
inline constexpr uint32_t kCreateInstance = 0x0007E410;   // this class: (heap)
inline constexpr uint32_t kClone = 0x0007E540;            // this object: (mode)
inline constexpr uint32_t kHeapForId = 0x00059780;        // cdecl (id)
inline constexpr uint32_t kObjectRelease = 0x000110D0;    // this object
inline constexpr uint32_t kDestroy = 0x00073DF0;          // this object at count 0
inline constexpr uint32_t kStringPool = 0x00011020;
inline constexpr uint32_t kIntern = 0x0007D8B0;           // this pool: (text)
inline constexpr uint32_t kStringRelease = 0x00011090;    // this block header
inline constexpr uint32_t kList20Adopt = 0x00078BF0, kList20Append = 0x00078C50,
                          kList20Remove = 0x0007E250, kListReleaseAll = 0x0007E270;
inline constexpr uint32_t kRefArrayReleaseRange = 0x00017E10;
inline constexpr uint32_t kArrReserve = 0x000707F0, kArrSetCapacity = 0x000706E0;
inline constexpr uint32_t kFindByName = 0x00066D50, kFindBySecondName = 0x00066DD0;
inline constexpr uint32_t kFindClassByName = 0x00067640;
inline constexpr uint32_t kSetStringAt24 = 0x000827E0, kSetStringAt40 = 0x00082810,
                          kSetStringAt60 = 0x00082900, kSetNameCstr = 0x00086FE0;
inline constexpr uint32_t kStrlistBuild = 0x0009D580;   // this table: (name, add)
inline constexpr uint32_t kFindByKeyPair = 0x0007EC40;  // this table: (v, k, slot)
inline constexpr uint32_t kCountValue = 0x00067E60;     // this table: (v)
inline constexpr uint32_t kRefAssign = 0x000CD2C0;      // this slot: (object)
inline constexpr uint32_t kEnumCreate = 0x00090B30, kEnumParseFlags = 0x00087490,
                          kEnumParseValue = 0x00087690;
inline constexpr uint32_t kHeapSetFlags = 0x0006B590;   // heap_context_report
inline constexpr uint32_t kSetTracker = 0x00078580, kUntrack = 0x00058A20;
inline constexpr uint32_t kConstructCopy = 0x000677F0;
inline constexpr uint32_t kDebugPrint = 0x00067DE0, kChannel2Print = 0x00067F60,
                          kLogFlush = 0x0005AD50;

// ---------------------------------------------------------------- classes
inline constexpr uint32_t kDescriptorClass = 0x003B6FA0, kDescriptorReg = 0x000A7880;
inline constexpr uint32_t kConfigClass = 0x003B6FA4, kConfigReg = 0x000A9870;
inline constexpr uint32_t kAllocatorClass = 0x003B705C, kAllocatorReg = 0x000A0E20;
inline constexpr uint32_t kDefaultHeapClass = 0x003B7190, kDefaultHeapReg = 0x000A1DB0;
inline constexpr uint32_t kSubHeapClass = 0x003B7170, kSubHeapReg = 0x000A6700;
inline constexpr uint32_t kTrackerClass = 0x003B6FC0, kTrackerReg = 0x0009BAF0;
inline constexpr uint32_t kStreamClass = 0x003B7034, kStreamReg = 0x0009FB80;
inline constexpr uint32_t kPointerListClass = 0x003B70E0, kPointerListReg = 0x000992C0;

// ------------------------------------------------------------ record layout
inline constexpr uint32_t kRecords = 20, kRecordSize = 144, kHeapCount = 46;
inline constexpr uint32_t kRecHeap = 0, kRecName = 4, kRecDescriptor = 132, kRecSource = 136,
                          kRecOptions = 140;
inline uint32_t record(uint32_t context, uint32_t id) { return context + kRecords + kRecordSize * id; }
inline uint32_t record_heap(uint32_t context, uint32_t id) { return ld32(record(context, id)); }
inline uint32_t record_descriptor(uint32_t context, uint32_t id) {
    return ld32(record(context, id) + kRecDescriptor);
}

// HeapContext virtual slots.
inline constexpr uint32_t kCtxHeapByName = 21, kCtxHeapForId = 22, kCtxInstall = 23,
                          kCtxHeapName = 25, kCtxIdByName = 28, kCtxDescriptorKey = 29,
                          kCtxApplyConfig = 33, kCtxDescribe = 34, kCtxApplyKey = 35,
                          kCtxSetFlags = 36, kCtxStep46 = 46, kCtxStep48 = 48, kCtxSetupId = 49,
                          kCtxStep52 = 52;

// ------------------------------------------------------------------ helpers
// One line on standard error for settings or a configuration that cannot be
// used; each call site passes its own flag, so a message is written once in
// the run.
[[gnu::format(printf, 2, 3)]] inline void report_once(std::atomic<bool>& done, const char* format,
                                                      ...) {
    if (done.exchange(true, std::memory_order_relaxed)) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "[HEAP] %s\n", line);
}

inline uint32_t status_ok() { return ld32(kStatusOk); }
inline uint32_t status_failed() { return ld32(kStatusFailed); }
inline uint32_t framework() { return ld32(kFramework); }
inline uint32_t framework_settings() {
    const uint32_t fw = framework();
    return fw ? ld32(fw + 0x38) : 0;
}

// A 4-byte guest scratch word on the stack for an out argument; the scope
// gives it back.
class StackWord {
public:
    StackWord() : addr_(mirel::stack_alloc(4)) {}
    ~StackWord() { g_cpu.esp = addr_ + 4; }
    StackWord(const StackWord&) = delete;
    StackWord& operator=(const StackWord&) = delete;
    uint32_t addr() const { return addr_; }
    uint32_t get() const { return ld32(addr_); }
    void set(uint32_t v) const { st32(addr_, v); }

private:
    uint32_t addr_;
};

// Creates an instance of a registered class (its type initialisation first).
uint32_t create_object(uint32_t registration, uint32_t class_slot, uint32_t heap);
// Drops one reference of an object (nothing for 0).
void release_object(uint32_t object);
inline void add_reference(uint32_t object) { gatomic_add32(object + 4, 1); }
// The heap that holds an object (heap byte +7 indexes one of the two lists).
uint32_t owner_heap(uint32_t object);
// The heap of an id in the current heap context.
inline uint32_t heap_for_id(uint32_t id) { return mirel::iccall(kHeapForId, id); }

// Settings of group 2 of a table, looked up without adding.
uint32_t setting_entry(uint32_t table, uint32_t name);
// The value text of a settings entry (the shared empty text for none).
uint32_t entry_text(uint32_t entry);
// A one-integer setting: true when it exists and exactly one value scans.
bool setting_number(uint32_t table, uint32_t name, int32_t& out);
// A switch setting: true when it exists and its text is understood.
bool setting_switch(uint32_t table, uint32_t name, uint8_t& out);

// Host string helpers on guest texts (0 reads as empty).
bool text_contains(uint32_t text, uint32_t word);
bool text_empty(uint32_t text);
bool text_equals(uint32_t text, uint32_t other);
// Copies a guest text into a buffer of `size` bytes: at most size - 1
// characters, the last byte always 0 (empty for 0).
void copy_text_cut(uint32_t dest, uint32_t text, uint32_t size);
// The interned copy of a text in the process string pool (one reference), 0
// for a null text; and the release of such a reference.
uint32_t intern(uint32_t text);
void release_interned(uint32_t text);

// Once-only guard of routines that set up heap ids through the context's
// slot 49: marks an id of a context as in progress for the guard's life.
// `entered()` is false when the id was already being set up (a cycle of
// descriptors).
class SetupGuard {
public:
    SetupGuard(uint32_t context, uint32_t id);
    ~SetupGuard();
    SetupGuard(const SetupGuard&) = delete;
    SetupGuard& operator=(const SetupGuard&) = delete;
    bool entered() const { return entered_; }

private:
    uint32_t context_, id_;
    bool entered_;
};

// Creates a block allocator of `size` bytes on `heap`, initialised (slot
// 21). 0 when it cannot be created.
uint32_t new_block_allocator(uint32_t heap, uint32_t size);

}  // namespace stream_heap
