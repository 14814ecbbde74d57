// Translated routines of the core library's reflected members: the member
// walkers, the member descriptors and their field methods, the member
// defaults and getters, the GetClass routines of the core classes and the
// value parsers.
#pragma once

#include <cstdint>

#include "game/core/core.h"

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
inline constexpr uint32_t kMemberUnk_25 = 37;        // byte
inline constexpr uint32_t kMemberFlag38 = 38;        // byte: the value is stored
inline constexpr uint32_t kMemberCopyModes = 39;     // bytes +39, +40, +41
inline constexpr uint32_t kMemberCompareModes = 42;  // bytes +42, +43, +44
inline constexpr uint32_t kMemberWord52 = 52;        // kind word: flag, count
inline constexpr uint32_t kMemberWord56 = 56;        // element count of one array kind
inline constexpr uint32_t kMemberConstructFn = 56;   // cdecl (field) or 0
inline constexpr uint32_t kMemberDestructFn = 60;    // cdecl (field) or 0
inline constexpr uint32_t kMemberRefCount = 68;      // object-reference arrays
inline constexpr uint32_t kMemberUnk_50 = 80;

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

// Scans `text` with the image format `format`, whose two conversions are the
// value (stored through `out`) and the count of characters consumed (a local
// that starts at 0). Returns the count, 0 when the scan stopped before it.
uint32_t member_scan_counted(uint32_t text, uint32_t format, uint32_t out);
// A value parser's body: (destination, text, unused) -> EAX = characters
// consumed; removes 12 bytes.
void member_parse_counted(uint32_t format);

}  // namespace core
