// Guest globals of the core library that the heap front end reads.
//
// Every address is a fixed location in the game image's data; the values live
// in guest memory and are read afresh on every use (other guest threads may
// change them at any time).
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/memory.h"

namespace core {

// Stack of heap contexts: the index (0 = base context only, 1..3 = number of
// pushed contexts), the pushed entries (entry k at kContextStack + 4k, entry
// 0 unused) and the base context created at start-up.
inline constexpr uint32_t kContextStackIndex = 0x003B723C;
inline constexpr uint32_t kContextStack = 0x003B6410;
inline constexpr uint32_t kBaseContext = 0x003B67BC;

// The two heap lists, each the address of a record {+0 array of heap
// addresses (entries may be 0), +4 signed count}. The owner-heap byte's bit 0
// picks the first (1) or the second (0); searches visit the first list first.
inline constexpr uint32_t kHeapListOdd = 0x003B7234;
inline constexpr uint32_t kHeapListEven = 0x003B7230;

// Heap id of the default heap and its fallback.
inline constexpr uint32_t kDefaultHeapId = 2;
inline constexpr uint32_t kFallbackHeapId = 0;

// The heap context in force: pushed entry [index] for index 1..3, the base
// context for index 0, none (0) for any other index. Many routines inline
// this; translated code calls it instead of repeating the test.
inline uint32_t current_heap_context() {
    uint32_t index = ld32(kContextStackIndex);
    if (index - 1 < 3) return ld32(kContextStack + 4 * index);
    if (index == 0) return ld32(kBaseContext);
    return 0;
}

// The most contexts that can be pushed on the stack (entries 1..3).
inline constexpr int32_t kMaxPushedContexts = 3;

// Pushes `context` on the heap-context stack: stores it at entry index + 1,
// raises the index and takes one reference to it (count word + 1). The table
// has room for three pushed contexts; a fourth push is refused and reported,
// and the stack stays as it was. Returns whether the context was pushed.
inline bool push_heap_context(uint32_t context) {
    int32_t index = static_cast<int32_t>(ld32(kContextStackIndex));
    if (index < 0 || index >= kMaxPushedContexts) {
        std::fprintf(stderr,
                     "[HEAP] heap context 0x%08X not pushed: the stack holds %d contexts "
                     "(at most %d)\n",
                     context, index, kMaxPushedContexts);
        return false;
    }
    st32(kContextStack + 4 * static_cast<uint32_t>(index + 1), context);
    st32(kContextStackIndex, static_cast<uint32_t>(index + 1));
    if (context != 0) gatomic_add32(context + 4, 1);  // its reference count
    return true;
}

// ClassDescriptor of `ObjectBase`.
inline constexpr uint32_t kObjectBaseClass = 0x003B724C;
// Address of the FrameworkContext (0 before start-up); its word at +0x394 is
// the offset of the virtual-table word inside an object.
inline constexpr uint32_t kFrameworkContextPtr = 0x003B7200;
inline constexpr uint32_t kFrameworkVtableOffset = 0x394;
// Address of the member descriptor whose +8 is the offset of a member
// descriptor's name pointer (the key of member searches by name).
inline constexpr uint32_t kMemberNameField = 0x003B663C;

// Status words: callers that report a status copy one of these words.
inline constexpr uint32_t kStatusOkWord = 0x003B72D0;
inline constexpr uint32_t kStatusFailedWord = 0x00394A5C;

// Start-up text pointer, read by the settings loader.
inline constexpr uint32_t kStartupTextPtr = 0x003B7210;
// Address of the shared empty text that stands for a missing name.
inline constexpr uint32_t kEmptyNamePtr = 0x003946FC;

// Heap context texts: the empty text for unknown names, the 46 built-in
// names of ids 0..45, the two heap-name prefixes (19 and 13 characters) and
// the label format of the usage report.
inline constexpr uint32_t kEmptyText = 0x0030AC04;
inline constexpr uint32_t kBuiltinHeapNames = 0x003945C0;
inline constexpr uint32_t kHeapNamePrefixLong = 0x00318610;
inline constexpr uint32_t kHeapNamePrefixShort = 0x00318600;
inline constexpr uint32_t kReportLabelFormat = 0x00318624;
inline constexpr uint32_t kFrameworkLabel01 = 0x210;  // FrameworkContext text
inline constexpr uint32_t kFrameworkLabel4 = 0x290;   // FrameworkContext text

// Routines of the game image's run-time library (cdecl).
inline constexpr uint32_t kRtlStrncpy = 0x00291EC0;  // (dest, src, count)
inline constexpr uint32_t kRtlStrncmp = 0x002939D0;  // (a, b, count) -> EAX
inline constexpr uint32_t kRtlSprintf = 0x00291C89;  // (buffer, format, ...)

}  // namespace core
