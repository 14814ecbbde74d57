// Translated routines of the core library that other code and the tests call
// directly, and the virtual-table slots of `Heap` and `HeapContext` that they
// use. Each routine runs on the calling thread's guest registers (g_cpu) and
// guest memory; the comments give the guest calling form.
#pragma once

#include <cstdint>

#include "game/core/globals.h"

// ------------------------------------------------------------ block headers
// this (ECX) is the header address H in all methods below.

void core_block_header_of();             // cdecl (payload) -> EAX header
void core_block_payload_size();          // method () -> EAX size
void core_block_set_size();              // method (size, total), pops 8
void core_block_total_size();            // method () -> EAX total length
void core_block_set_total();             // method (total), pops 4
void core_block_header_field2();         // method () -> EAX stamp * 2
void core_block_set_field2();            // method (heap byte), pops 4
void core_block_is_watched();            // method () -> EAX 0/1
void core_block_header_init();           // method (7 args), pops 28
void core_block_header_init_for_heap();  // method (heap, 6 args), pops 28

// ------------------------------------------------------------ heap selection

void core_heap_current_context();   // cdecl () -> EAX context or 0
void core_heap_for_id();            // cdecl (id) -> EAX heap or 0
void core_heap_for_name();          // cdecl (name) -> EAX heap or 0
void core_heap_name_of();           // cdecl (heap) -> EAX name text
void core_heap_default();           // cdecl () -> EAX heap of id 2, else of id 0
void core_base_context_notify();    // cdecl (a, b)
void core_heap_alloc_in();          // cdecl (size, heap) -> EAX block or 0
void core_heap_alloc_aligned_in();  // cdecl (size, alignment, heap) -> EAX block or 0
void core_heap_free_in();           // cdecl (block, heap)
void core_heap_find_owner();        // cdecl (block) -> EAX heap or 0
void core_heap_broadcast();         // cdecl (value)
void core_heap_any();               // stdcall (value) -> AL

// ------------------------------------------------------------ object base
// Methods take the object (or the ClassDescriptor) in ECX.

void core_object_construct();        // method () -> EAX this
void core_object_get_class();        // method () -> EAX ObjectBase's class
void core_method_empty();            // method (): does nothing
void core_method_return_arg();       // method (value), pops 4 -> EAX value
void core_object_vtable_getter();    // cdecl () -> EAX ObjectBase's virtual table
void core_object_is_kind_of();       // method (class), pops 4 -> AL
void core_object_owner_heap();       // method () -> EAX heap
void core_class_derives_from();      // method (class), pops 4 -> AL; ECX may be 0
void core_class_member_count();      // method () -> EAX count
void core_class_member_at();         // method (index), pops 4 -> EAX member
void core_class_find_member();       // method (name), pops 4 -> EAX member or 0
void core_class_child_count();       // method () -> EAX count
void core_class_child_at();          // method (index), pops 4 -> EAX class
void core_class_count_instances();   // method (flag8), pops 4 -> EAX count
void core_class_count_subclasses();  // method () -> EAX count

// ------------------------------------------------------------ list searches
// Methods take the container in ECX.

void core_list_find_by_name();            // method (descriptor, name), pops 8
void core_list_find_by_name_return();     // the routine's return alone, pops 8
void core_list_index_of();                // method (value), pops 4 -> EAX index or -1
void core_array_find_by_name();           // method (descriptor, name), pops 8
void core_array_find_by_name_entry2();    // the same after its prologue
void core_array_find_by_field();          // method (descriptor, value), pops 8
void core_array_sorted_index_by_field();  // method (descriptor, key), pops 8
void core_strptr_compare();               // cdecl (&a, &b) -> EAX -1, 0, 1

// ------------------------------------------------------------ heap context
// Methods take the HeapContext in ECX.

void core_context_heap_for_name();  // method (name), pops 4 -> EAX heap or 0
void core_context_heap_for_id();    // method (id), pops 4 -> EAX heap or 0
void core_context_name_of_heap();   // method (heap), pops 4 -> EAX text
void core_context_name_of_id();     // method (id), pops 4 -> EAX text
void core_context_set_heap();       // method (id, heap), pops 8
void core_context_id_of_name();     // method (name), pops 4 -> EAX id or -1
void core_context_id_for_name();    // method (name), pops 4 -> EAX id or -1
void core_context_id_of_heap();     // method (heap), pops 4 -> EAX id or -1
void core_context_switch_on();      // method ()
void core_context_switch_off();     // method ()
void core_context_reset_sole();     // method ()
void core_context_group_state();    // method (result, group, release8), pops 12
void core_context_teardown();       // method (), ends in the context's slot 43
void core_context_report();         // method ()
void core_name_table_init();        // method ()
void core_pad_0005951B();           // alignment filler
void core_pad_0005971D();           // alignment filler

// ------------------------------------------------------------ small accessors

void core_set_startup_text();      // cdecl (text) -> EAX text
void core_object_field920_get();   // method () -> EAX word +920
void core_object_field924_get();   // method () -> EAX word +924
void core_name_compare();          // method (text), pops 4 -> AL
void core_copy_words_reversed4();  // method (source), pops 4

namespace core {

// Block header layout.
inline constexpr uint32_t kBlockInUse = 0x00000001u;
inline constexpr uint32_t kBlockSlackMask = 0x0000001Eu;
inline constexpr uint32_t kBlockSizeLoMask = 0x00FFFFE0u;  // 19 bits at 5
inline constexpr uint32_t kBlockStampLoMask = 0x1F000000u;
inline constexpr uint32_t kBlockFlag29 = 0x20000000u;
inline constexpr uint32_t kBlockLeadGap = 0x40000000u;
inline constexpr uint32_t kBlockLarge = 0x80000000u;
inline constexpr uint32_t kBlockMaxSmallSize = 0x7FFFFu;
// Extension word (large form, at H + 8).
inline constexpr uint32_t kExtSizeHiMask = 0x00000FFFu;
inline constexpr uint32_t kExtStampHiMask = 0x00FFF000u;
inline constexpr uint32_t kExtFlag24 = 0x01000000u;
inline constexpr uint32_t kExtWatched = 0x02000000u;
inline constexpr uint32_t kExtMarker = 0x80000000u;

// Host forms of the header reads that the block heaps inline: the header of
// the block whose payload is at `p` (only bit 31 of the word before the
// payload decides), the payload of the header at `h`, and its payload size.
inline uint32_t block_header_of(uint32_t p) { return (ld32(p - 4) & kExtMarker) ? p - 12 : p - 4; }
inline uint32_t block_payload_of(uint32_t h) { return (ld32(h) & kBlockLarge) ? h + 12 : h + 4; }
inline uint32_t block_payload_size(uint32_t h) {
    const uint32_t w0 = ld32(h);
    uint32_t size = (w0 >> 5) & kBlockMaxSmallSize;
    if (w0 & kBlockLarge) size |= (ld32(h + 8) & kExtSizeHiMask) << 19;
    return size;
}

// `Heap` virtual slots.
inline constexpr uint32_t kHeapAsk = 25;         // (value) -> AL
inline constexpr uint32_t kHeapIsOpen = 31;      // () -> AL
inline constexpr uint32_t kHeapAlloc = 52;       // (size) -> EAX
inline constexpr uint32_t kHeapAllocAligned = 53;  // (size, alignment) -> EAX
inline constexpr uint32_t kHeapFree = 64;        // (block)
inline constexpr uint32_t kHeapHolds = 83;       // (block) -> AL
inline constexpr uint32_t kHeapOwnerByte = 89;   // () -> AL
inline constexpr uint32_t kHeapBroadcast = 94;   // (value)

// `HeapContext` virtual slots.
inline constexpr uint32_t kContextHeapForName = 21;  // (name) -> EAX heap
inline constexpr uint32_t kContextHeapForId = 22;    // (id) -> EAX heap
inline constexpr uint32_t kContextHeapName = 24;     // (heap) -> EAX name
inline constexpr uint32_t kContextNotify1 = 63;      // (a)
inline constexpr uint32_t kContextNotify2 = 64;      // (a, b)

// `ObjectBase` header and its virtual slots.
inline constexpr uint32_t kObjectBaseVtable = 0x00318630;
inline constexpr uint32_t kObjectCountMask = 0x007FFFFFu;
inline constexpr uint32_t kObjectGetClass = 20;  // () -> EAX ClassDescriptor or 0

// `ClassDescriptor` fields and the object-list layout.
inline constexpr uint32_t kClassMembers = 40;    // MemberList
inline constexpr uint32_t kClassInstances = 44;  // signed live count
inline constexpr uint32_t kClassChildren = 52;   // child-class list or 0
inline constexpr uint32_t kClassParent = 56;     // parent or 0
inline constexpr uint32_t kListData = 8;         // object list: element array
inline constexpr uint32_t kListCount = 12;       // object list: signed count
inline constexpr uint32_t kArrayCount = 8;       // RefArray: signed count
inline constexpr uint32_t kArrayCapacity = 12;   // RefArray: signed capacity
inline constexpr uint32_t kArrayData = 16;       // RefArray: element array
inline constexpr uint32_t kFieldOffset = 8;      // field descriptor: key offset

// More `Heap` slots, as the heap context calls them.
inline constexpr uint32_t kHeapOpen = 28;        // ()
inline constexpr uint32_t kHeapReset = 29;       // ()
inline constexpr uint32_t kHeapClose = 30;       // ()
inline constexpr uint32_t kHeapQuantity = 45;    // () -> EDX:EAX
inline constexpr uint32_t kHeapSettle = 85;      // (value)
inline constexpr uint32_t kHeapAttached = 87;    // () -> EAX object or 0

// More `HeapContext` slots.
inline constexpr uint32_t kContextIdName = 25;       // (id) -> EAX name
inline constexpr uint32_t kContextSetFlags = 36;     // (flags)
inline constexpr uint32_t kContextTeardownEnd = 43;  // ()
inline constexpr uint32_t kContextTeardown1 = 47;    // ()
inline constexpr uint32_t kContextCreateGroup = 49;  // (status, id, 1) -> EAX status
inline constexpr uint32_t kContextCreateId = 50;     // (&id, id)
inline constexpr uint32_t kContextDropId = 51;       // (id)
inline constexpr uint32_t kContextTeardown2 = 53;    // ()

// `HeapContext` record: id bound, flags word (bit 3 switched on) and the 46
// heap slots of 144 bytes: heap, 128-byte name, slot flags at +140.
inline constexpr uint32_t kContextIdBound = 8;
inline constexpr uint32_t kContextFlags = 12;
inline constexpr uint32_t kContextOn = 8;
inline constexpr uint32_t kContextSlots = 20;
inline constexpr uint32_t kContextSlotSize = 144;
inline constexpr uint32_t kContextSlotCount = 46;
inline constexpr uint32_t kSlotName = 4;
inline constexpr uint32_t kSlotNameSize = 128;
inline constexpr uint32_t kSlotFlags = 140;
inline constexpr uint32_t kSlotGroupMask = 0x00FFFFFFu;
inline constexpr uint32_t kSlotInGroup = 1u << 24;
inline constexpr uint32_t kSlotResetOnRelease = 1u << 25;
inline constexpr uint32_t kSlotOnDemand = 1u << 26;

// Byte-for-byte equality of two zero-terminated guest texts. Texts come
// from game data: a compare stops after kGuestTextLimit bytes, and texts
// that long (or unterminated) never compare equal.
inline constexpr uint32_t kGuestTextLimit = 1u << 20;
inline bool guest_text_equal(uint32_t a, uint32_t b) {
    for (uint32_t n = 0; n < kGuestTextLimit; ++n, ++a, ++b) {
        uint8_t ca = ld8(a);
        if (ca != ld8(b)) return false;
        if (ca == 0) return true;
    }
    return false;
}

// Equality of the first n bytes at two guest addresses, compared one by one
// up to the first difference (so a shorter text ends the compare at its NUL).
inline bool guest_bytes_equal(uint32_t a, uint32_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (ld8(a + i) != ld8(b + i)) return false;
    }
    return true;
}

}  // namespace core

// ------------------------------------------------------------ typed slot table
// Methods on the owning object (ECX).

void core_slots_find_free();       // method () -> EAX index (0 also when full)
void core_slots_find_free_loop();  // the scan alone: bitmap in EDX, index in EAX
void core_slots_set_signed();      // method (index, value), pops 8
void core_slots_set_unsigned();    // method (index, value), pops 8
void core_slots_set_ref();         // method (index, value), pops 8
void core_slots_get3();            // method (index, words), pops 8
void core_slots_set3_unsigned();   // method (index, words), pops 8
void core_slots_visit();           // method ()

namespace core {

// Typed slot table inside its owner.
inline constexpr uint32_t kTypedSlotBitmap = 80;   // 2-bit code of entry i at bit 2i
inline constexpr uint32_t kTypedSlotValues = 84;   // value of entry i at +84 + 4i
inline constexpr uint32_t kTypedSlotCount = 16;
inline constexpr uint32_t kTypedSlotSigned = 1;
inline constexpr uint32_t kTypedSlotUnsigned = 2;
inline constexpr uint32_t kTypedSlotRef = 3;
inline constexpr uint32_t kTypedSlotsNextEntry = 32;   // owner slot (i) -> EAX next or -1
inline constexpr uint32_t kTypedSlotsVisitEntry = 39;  // owner slot (i)

// Compares at most n characters of two guest texts ignoring the case of
// ASCII letters, as the run-time library's _strnicmp in the C locale does:
// < 0, 0 or > 0.
inline int guest_text_nicmp(uint32_t a, uint32_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t ca = ld8(a + i), cb = ld8(b + i);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<uint8_t>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<uint8_t>(cb + 32);
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace core
