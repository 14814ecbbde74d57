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

// Byte-for-byte equality of two zero-terminated guest texts.
inline bool guest_text_equal(uint32_t a, uint32_t b) {
    for (;; ++a, ++b) {
        uint8_t ca = ld8(a);
        if (ca != ld8(b)) return false;
        if (ca == 0) return true;
    }
}

}  // namespace core

// ------------------------------------------------------------ member walkers
// Methods on a reflected object (ECX); they remove their own arguments.

void core_object_init_members();          // method ()
void core_object_construct_members();     // method ()
void core_object_visit_members();         // method ()
void core_object_visit_members_unless();  // method ()
void core_object_release_members();       // method ()
void core_object_release_members2();      // method ()
void core_object_data_size();             // method () -> EAX bytes or 0
void core_object_copy_members_m39();      // method (source), pops 4
void core_object_copy_members();          // method (source), pops 4
void core_object_copy_members_m41();      // method (source), pops 4
void core_object_copy_by_mode();          // method (source, mode), pops 8
void core_object_compare_members_m42();   // method (other), pops 4 -> AL
void core_object_compare_members_m43();   // method (other), pops 4 -> AL
void core_object_compare_members();       // method (other), pops 4 -> AL
void core_object_walk();                  // method (callback, context), pops 8

// ------------------------------------------------------------ member descriptors
// Methods on a MemberDescriptor (ECX); they remove their own arguments.

void core_member_init_slot();          // method ()
void core_member_round_up();           // method (value), pops 4 -> EAX
void core_member_padded_size();        // method (ignored), pops 4 -> EAX
void core_member_size16();             // method () -> EAX
void core_member_array_bytes80();      // method () -> EAX 4 x (+80)
void core_member_refs_bytes();         // method () -> EAX 4 x (+68)
void core_member_text_length();        // method (x, text, x), pops 12 -> EAX
void core_member_flag38_result();      // method (x, x), pops 8 -> EAX -1 or 0
void core_member_init_default();       // method (object), pops 4
void core_member_copy_bytes();         // method (dest object, source object), pops 8
void core_member_set_from_raw();       // method (object, source), pops 8
void core_member_store_raw();          // method (dest, source, x, notify8), pops 16 -> EAX size
void core_member_load_raw();           // method (source, dest, x, notify8), pops 16 -> EAX size
void core_member_swap_bytes();         // method (data, count), pops 8
void core_member_notify();             // method (object), pops 4
void core_member_reset_default();      // method ()
void core_member_write_field();        // method (object, output, extra), pops 12 -> EAX
void core_member_write_elements();     // method (output, elements, count, extra), pops 16 -> EAX
void core_member_copy_by_mode();       // method (dest, source, mode), pops 12
void core_member_compare_by_mode();    // method (object, other, mode), pops 12 -> AL
void core_member_differs();            // method (object, other), pops 8 -> AL
void core_member_visit_by_kind();      // method (object, x), pops 8
void core_member_call_at_offset();     // method (a, other descriptor, object), pops 12 -> EAX
void core_member_word_equal();         // method (a, b), pops 8 -> EAX 1/0
void core_member_bytes_equal();        // method (a, b), pops 8 -> AL
void core_member_ref_compare_m42();    // method (a, b), pops 8 -> AL
void core_member_ref_compare_m43();    // method (a, b), pops 8 -> AL
void core_member_ref_compare_m44();    // method (a, b), pops 8 -> AL
void core_member_refs_compare_m42();   // method (a, b), pops 8 -> AL
void core_member_refs_compare_m43();   // method (a, b), pops 8 -> AL
void core_member_refs_compare_m44();   // method (a, b), pops 8 -> AL
void core_forward_slot43();            // tail jump to the descriptor's slot 43
void core_method_nop3();               // method (x, x, x), pops 12
void core_method_false16();            // method () -> AX 0

// Member defaults and the getter installer.
void core_member_set_default();            // method (value), pops 4
void core_member_set_default2();           // method (low, high), pops 8
void core_class_install_getter_3b71ec();   // plain () -> EAX holder

// GetClass routines of the core classes: plain () -> EAX the class slot.
void core_get_class_3b6f84();
void core_get_class_3b7118();
void core_get_class_3b7104();
void core_get_class_3b6fac();
void core_get_class_3b6ff0();
void core_get_class_3b6e44();
void core_get_class_3b6e54();
void core_get_class_3b6e64();
void core_get_class_3b6e74();
void core_get_class_3b6e84();
void core_get_class_3b6e88();
void core_get_class_3b6ea0();
void core_get_class_3b6f0c();
void core_get_class_3b6ecc();
void core_get_class_3b6edc();
void core_get_class_3b6ee0();
void core_get_class_3b6ef0();
void core_get_class_3b705c();
void core_get_class_3b6f14();
void core_get_class_3b6f24();
void core_get_class_3b6f40();
void core_get_class_3b6f8c();
void core_get_class_3b7034();
void core_get_class_3b7148();
void core_get_class_3b6fd0();
void core_get_class_3b6fd4();
void core_get_class_3b6ffc();
void core_get_class_3b701c();
void core_get_class_3b706c();
void core_get_class_3b708c();
void core_get_class_3b7158();
void core_get_class_3b7160();
void core_get_class_3b7174();
void core_get_class_3b71bc();
void core_get_class_3b71d0();

// Value parsers (dest, text, x), pops 12 -> EAX characters consumed.
void core_member_parse_bool();
void core_member_parse_byte_b0();
void core_member_parse_scan_dc();
void core_member_parse_scan_ec();
void core_member_parse_scan_b0();
// Compares by mode (a, mode, b), pops 12 -> AL.
void core_member_compare_text();
void core_member_compare_int();
void core_member_compare_float();
void core_member_compare_byte();
// Element blocks and small accessors.
void core_member_set_byte_at();     // method (index, byte), pops 8
void core_member_bytes64();         // method () -> EAX 8 x (+52)
void core_member_bytes32();         // method () -> EAX 4 x (+52)
void core_member_bytes32_at56();    // method () -> EAX 4 x (+56)
void core_member_size_field();      // method () -> EAX +20
void core_member_self();            // method (x), pops 4 -> EAX this
void core_member_type_category();   // method (code), pops 4 -> AL

// Field methods of the member kinds.
void core_member_clear();             // method (object), pops 4
void core_member_int_diff();          // method (a, b), pops 8 -> EAX
void core_member_byte52();            // method () -> AL
void core_member_count60_bytes();     // method () -> EAX 4 x (+60)
void core_member_text_stored_size();  // method (object), pops 4 -> EAX
void core_member_text_compare();      // method (a, b), pops 8 -> EAX -1, 0, 1
void core_member_text_equal();        // method (a, b), pops 8 -> AL
void core_member_size();              // method () -> AX +20
void core_member_word52();            // method () -> EAX +52
void core_member_construct_field();   // method (object), pops 4
void core_member_destruct_field();    // method (object), pops 4
void core_member_reset_field();       // method (object), pops 4
void core_member_forward_slot26();    // tail jump to the descriptor's slot 26
void core_member_has_constructor();   // method () -> EAX 1/0
void core_member_lookup_a();          // method (9 args), pops 36
void core_member_lookup_or_add();     // method (a, key, c, d), pops 16
void core_member_cell_column();       // method (address), pops 4 -> EAX
void core_member_half52();            // method () -> AX +52
void core_member_parse_byte();        // method (out, text, x), pops 12 -> EAX
void core_member_size1();             // method () -> AX 1
void core_member_parse_a4();          // method (out, text, x), pops 12 -> EAX
void core_member_parse_f4();          // method (out, text, x), pops 12 -> EAX
void core_member_size8_16();          // method () -> AX 8
void core_member_size8();             // method () -> EAX 8
void core_member_count52_x2();        // method () -> EAX 2 x (+52)
void core_member_parse_8c();          // method (out, text, x), pops 12 -> EAX
void core_member_size2_16();          // method () -> AX 2
void core_member_size2();             // method () -> EAX 2
void core_member_parse_ac();          // method (out, text, x), pops 12 -> EAX
void core_member_table_call();        // method (x), pops 4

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

// More `ObjectBase` slots, as the member walkers call them.
inline constexpr uint32_t kObjectMembersBuilt = 1;     // (1)
inline constexpr uint32_t kObjectBeforeRelease = 2;    // ()
inline constexpr uint32_t kObjectCopied40 = 3;         // (source)
inline constexpr uint32_t kObjectCopied39 = 4;         // (source)
inline constexpr uint32_t kObjectCompare43 = 5;        // (other) -> AL
inline constexpr uint32_t kObjectCompare44 = 6;        // (other) -> AL
inline constexpr uint32_t kObjectMembersVisited = 11;  // (1)
inline constexpr uint32_t kObjectPrepare = 16;         // ()

// More `ClassDescriptor` fields.
inline constexpr uint32_t kClassHasDataSize = 25;  // byte
inline constexpr uint32_t kClassFlags = 36;
inline constexpr uint32_t kClassRegistered = 1u << 2;
inline constexpr uint32_t kClassMeasureWith = 64;  // guest routine () -> class, or 0

// `FrameworkContext` fields read by the member code.
inline constexpr uint32_t kFrameworkReflectionUp = 0;  // byte
inline constexpr uint32_t kFrameworkInitByte = 0x14;   // byte

// `MemberDescriptor` fields.
inline constexpr uint32_t kMemberOffset = 8;         // signed byte offset in the object
inline constexpr uint32_t kMemberTypeIndex = 16;     // 16-bit
inline constexpr uint32_t kMemberValueSize = 20;     // 16-bit
inline constexpr uint32_t kMemberDefault = 32;       // address of the default value
inline constexpr uint32_t kMemberKind = 36;          // byte
inline constexpr uint32_t kMemberFlag37 = 37;        // byte
inline constexpr uint32_t kMemberFlag38 = 38;        // byte: the value is stored
inline constexpr uint32_t kMemberCopyModes = 39;     // bytes +39, +40, +41
inline constexpr uint32_t kMemberCompareModes = 42;  // bytes +42, +43, +44
inline constexpr uint32_t kMemberWord52 = 52;        // kind word: flag, count
inline constexpr uint32_t kMemberWord56 = 56;        // element count of one array kind
inline constexpr uint32_t kMemberConstructFn = 56;   // cdecl (field) or 0
inline constexpr uint32_t kMemberDestructFn = 60;    // cdecl (field) or 0
inline constexpr uint32_t kMemberRefCount = 68;      // object-reference arrays
inline constexpr uint32_t kMemberCount80 = 80;

// `MemberDescriptor` virtual slots.
inline constexpr uint32_t kMemberTypeRecord = 21;    // () -> EAX type record (+18 index)
inline constexpr uint32_t kMemberCallAt = 22;        // (a, field address)
inline constexpr uint32_t kMemberSizeSlot = 23;      // () -> AX size
inline constexpr uint32_t kMemberStride = 24;        // () -> EAX element stride
inline constexpr uint32_t kMemberAlignment = 25;     // () -> EAX alignment
inline constexpr uint32_t kMemberVisitKind0 = 26;    // (object)
inline constexpr uint32_t kMemberVisitKind3 = 27;    // (object)
inline constexpr uint32_t kMemberVisitKind2 = 28;    // (object)
inline constexpr uint32_t kMemberConstruct = 29;     // (object)
inline constexpr uint32_t kMemberRelease = 30;       // (object)
inline constexpr uint32_t kMemberInit = 31;          // (object)
inline constexpr uint32_t kMemberRelease2 = 32;      // (object)
inline constexpr uint32_t kMemberSetDefault = 33;    // (address of the value, or 0)
inline constexpr uint32_t kMemberCopy0 = 34;         // 34..38 (dest, source)
inline constexpr uint32_t kMemberWalk = 40;          // (object, callback, context)
inline constexpr uint32_t kMemberCompare0 = 43;      // 43..46 (object, other) -> AL
inline constexpr uint32_t kMemberDataSize = 47;      // (object) -> EAX
inline constexpr uint32_t kMemberChanged = 50;       // (field address, 1)
inline constexpr uint32_t kMemberWriteElement = 54;  // (element, output, extra) -> EAX
inline constexpr uint32_t kMemberSkipVisit = 58;     // () -> AL

// Guest globals and image data of the member code.
inline constexpr uint32_t kGetterHolderPtr = 0x003B71EC;   // object whose +64 gets the getter
inline constexpr uint32_t kLazyGetter3b6fd0 = 0x000A1B30;  // lazily creating getter
inline constexpr uint32_t kLookupFailedValue = 0x003946EC;
inline constexpr uint32_t kScanFormatB0 = 0x003185B0;  // value, then characters consumed
inline constexpr uint32_t kScanFormatDC = 0x003185DC;
inline constexpr uint32_t kScanFormatEC = 0x003185EC;
inline constexpr uint32_t kScanFormatF4 = 0x003185F4;
inline constexpr uint32_t kScanFormat8C = 0x0031868C;
inline constexpr uint32_t kScanFormatA4 = 0x003186A4;
inline constexpr uint32_t kScanFormatAC = 0x003186AC;
inline constexpr uint32_t kTrueKeyword = 0x003185A8;   // 4 characters
inline constexpr uint32_t kFalseKeyword = 0x003185A0;  // 5 characters
inline constexpr uint32_t kTypeCategoryTable = 0x00057BF0;  // five case addresses

// Routines of the game image's run-time library (cdecl).
inline constexpr uint32_t kRtlSscanf = 0x00293786;   // (text, format, ...) -> EAX fields
inline constexpr uint32_t kRtlStricmp = 0x00291E25;  // (a, b) -> EAX difference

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
