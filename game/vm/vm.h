// Translated routines of the script machine's data: value utilities, the
// memory routine and byte accounting, interned strings and userdata, hash
// tables, tag-method tables, prototypes and closures, and the collector.
// The records themselves are in game/vm/records.h.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. cdecl routines leave
// their stack arguments to the caller; all keep EBX, ESI, EDI and EBP.
#pragma once

#include <cstdint>

#include "game/vm/records.h"

// ------------------------------------------------------------ values
void vm_value_equal();      // cdecl (value a, value b) -> EAX 1/0, raw equality
void vm_text_to_number();   // cdecl (text, out double*) -> EAX 1 when the whole text converts
void vm_chunk_id();         // cdecl (out, source, size): display form of a chunk name

// ------------------------------------------------------------ memory
void vm_mem_realloc();        // cdecl (state or 0, block, size) -> EAX block (0 for size 0)
void vm_mem_grow_vector();    // cdecl (state, block, count, increment, elem size, message, limit) -> EAX
void vm_power_of_two_above(); // cdecl (n) -> EAX power of two > n, at least 4
void vm_scratch_reserve();    // cdecl (state, n) -> EAX scratch buffer of at least n bytes

// ------------------------------------------------------------ strings and userdata
void vm_string_hash();          // EAX chars, EDX length -> EAX hash
void vm_stringtable_resize();   // cdecl (state, table, new size)
void vm_string_new_fixed();     // cdecl (state, text) -> EAX fixed VmString
void vm_stringtables_init();    // cdecl (state)
void vm_stringtables_free();    // cdecl (state)

// ------------------------------------------------------------ hash tables
void vm_table_main_node();       // cdecl (table, key) -> EAX node or 0
void vm_table_get_number();      // cdecl (table, double key) -> EAX value slot or the nil constant
void vm_table_get_string();      // cdecl (table, VmString) -> EAX value slot or the nil constant
void vm_table_get_any();         // EAX table, EDI key; stack: state -> EAX
void vm_table_get();             // cdecl (state, table, key) -> EAX
void vm_table_next();            // cdecl (state, table, key) -> EAX node or 0
void vm_table_set();             // cdecl (state, table, key) -> EAX value slot
void vm_table_set_int();         // cdecl (state, table, n) -> EAX value slot
void vm_table_set_str_number();  // cdecl (state, table, VmString, double)
void vm_table_get_global();      // cdecl (state, name) -> EAX value slot or the nil constant
void vm_table_new();             // cdecl (state, expected entries) -> EAX VmTable
void vm_table_free();            // cdecl (state, table)
void vm_table_set_node_array();  // ESI table, EDI n; stack: state
void vm_table_rehash();          // EAX table; stack: state
void vm_table_retire_key();      // cdecl (table, key inside a dead node)

// ------------------------------------------------------------ tag methods
void vm_tm_init();           // cdecl (state)
void vm_tm_find_event();     // cdecl (name) -> EAX event or -1
void vm_tm_check_event();    // EBX state, EDI name; stack: tag -> EAX event 0..14
void vm_copytagmethods();    // cdecl (state, to, from) -> EAX to
void vm_gettagmethod();      // cdecl (state, tag, event name): pushes the method or nil

// ------------------------------------------------------------ prototypes and closures
void vm_closure_alloc();     // cdecl (state, n) -> EAX VmClosure
void vm_proto_new();         // cdecl (state) -> EAX VmProto
void vm_proto_account();     // cdecl (state, proto, code size)
void vm_proto_free();        // cdecl (state, proto)
void vm_closure_free();      // cdecl (state, closure)
void vm_proto_local_name();  // cdecl (proto, n, pc) -> EAX name characters or 0

// ------------------------------------------------------------ collector
void vm_gc_check();              // cdecl (state)
void vm_gc_collect();            // cdecl (state)
void vm_gc_collect_all();        // cdecl (state, all)
void vm_gc_mark_all();           // EAX state
void vm_gc_mark_tag_methods();   // EBX state; stack: lists
void vm_gc_mark_value();         // EAX value, EDI lists
void vm_gc_mark_proto();         // cdecl (prototype)
void vm_gc_mark_locked_refs();   // ESI state, EAX lists
void vm_gc_clear_dead_refs();    // cdecl (state)
void vm_gc_sweep_userdata();     // ECX state; stack: all
void vm_gc_call_userdata_tms();  // ESI state
void vm_gc_sweep_strings();      // ESI state; stack: all
void vm_gc_sweep_tables();       // EDI state
void vm_gc_sweep_protos();       // EDI state
void vm_gc_sweep_closures();     // EDI state
void vm_gc_call_tm();            // ESI state, EDI value

namespace vm {

// ------------------------------------------------------------ routines reached by address
// The call machinery, errors and interning.
inline constexpr uint32_t kVmError = 0x0023F8A0;            // vm_error (state, message or 0), no return
inline constexpr uint32_t kVmErrorFormat = 0x00243800;      // vm_error_format (state, format, ...), no return
inline constexpr uint32_t kVmBreakRun = 0x0023FF60;         // vm_break_run (state, status), no return
inline constexpr uint32_t kVmDoCall = 0x0023FBC0;           // vm_do_call (state, function slot, results)
inline constexpr uint32_t kVmCall = 0x0023FD80;             // vm_call (state, args, results) -> status, protected
inline constexpr uint32_t kVmCheckstack = 0x0023F980;       // vm_checkstack (state, n)
inline constexpr uint32_t kVmStringIntern = 0x00245110;     // vm_string_intern (state, bytes, length)
inline constexpr uint32_t kVmStringInternCstr = 0x002452D0; // vm_string_intern_cstr (state, text)
inline constexpr uint32_t kVmValueTag = 0x00243540;         // vm_value_tag (value) -> tag number

// The game's default heap routines.
inline constexpr uint32_t kDefaultAlloc = 0x00073090;    // cdecl (size) -> block or 0
inline constexpr uint32_t kDefaultRealloc = 0x00073260;  // cdecl (block, size) -> block or 0
inline constexpr uint32_t kDefaultFree = 0x00064E90;     // cdecl (block)
// Virtual slots of a game Heap object.
inline constexpr uint32_t kHeapSlotAlloc = 52;    // (size) -> block or 0
inline constexpr uint32_t kHeapSlotResize = 56;   // (block, size) -> block or 0
inline constexpr uint32_t kHeapSlotFree = 64;     // (block)

// The run-time library.
inline constexpr uint32_t kRtlSprintf = 0x00291C89;
inline constexpr uint32_t kRtlStrncpy = 0x00291EC0;
inline constexpr uint32_t kRtlStrcspn = 0x00295AA0;
inline constexpr uint32_t kRtlStrtod = 0x002946A9;
inline constexpr uint32_t kRtlIsspace = 0x00293554;
inline constexpr uint32_t kRtlTruncToInt64 = 0x00192460;

// ------------------------------------------------------------ image data
inline constexpr uint32_t kMsgBlockTooLarge = 0x00379308;
inline constexpr uint32_t kMsgInvalidKey = 0x003792CC;
inline constexpr uint32_t kMsgInvalidNextKey = 0x003792E0;
inline constexpr uint32_t kMsgTableOverflow = 0x003792F8;
// The growth-overflow text of tag-method tables and local-variable records
// (a text of the image that other roles share).
inline constexpr uint32_t kMsgGrowthOverflow = 0x0030AC04;
inline constexpr uint32_t kEventNames = 0x00378F68;      // null-terminated text pointers
inline constexpr uint32_t kEventValidity = 0x00378FB8;   // 6 x 15 bytes, row = tag
inline constexpr uint32_t kFmtObsoleteEvent = 0x00379070;
inline constexpr uint32_t kMsgGcOnTables = 0x0037904C;
inline constexpr uint32_t kFmtInvalidEvent = 0x00379028;
inline constexpr uint32_t kFmtInvalidTag = 0x003790A0;
inline constexpr uint32_t kFmtChunkFileCut = 0x003791D0;
inline constexpr uint32_t kFmtChunkFile = 0x003791C0;
inline constexpr uint32_t kFmtChunkString = 0x0037919C;
inline constexpr uint32_t kChunkStopSet = 0x003112FC;
inline constexpr uint32_t kChunkCutPrefix = 0x003791B4;  // 8 characters and a terminator
inline constexpr uint32_t kChunkCutSuffix = 0x003791AC;  // 4 characters and a terminator

// ------------------------------------------------------------ limits
inline constexpr uint32_t kMaxBlock = 0xFFFFFFFDu;       // sizes from here on are refused
inline constexpr uint32_t kMaxNodes = 0x7FFFFFFDu;
inline constexpr uint32_t kMaxTags = 0x7FFFFFFDu;
inline constexpr int32_t kMinTableSize = 4;
inline constexpr uint32_t kScratchKeep = 512;            // the collector halves larger buffers
inline constexpr uint32_t kShortKeyLength = 30;          // dead string keys kept as they are

// ------------------------------------------------------------ host forms
// Host forms of the routines above for the other translated routines of the
// machine; each keeps the guest calling form's effects.
uint32_t mem_realloc(uint32_t L, uint32_t block, uint32_t size);
// A new block of `size` bytes, or 0 (size 0, too large, or refused by the
// heap) without raising anything.
uint32_t mem_try_alloc(uint32_t L, uint32_t size);
uint32_t mem_grow_vector(uint32_t L, uint32_t block, uint32_t count, int32_t increment,
                         uint32_t elem_size, uint32_t message, uint32_t limit);
uint32_t power_of_two_above(uint32_t n);
uint32_t string_hash(uint32_t chars, uint32_t length);
void stringtable_resize(uint32_t L, uint32_t table, int32_t new_size);
bool value_equal(uint32_t a, uint32_t b);
bool event_valid(int32_t tag, int32_t event);
uint32_t table_get(uint32_t L, uint32_t t, uint32_t key);
uint32_t table_get_number(uint32_t t, double key);
uint32_t table_get_string(uint32_t t, uint32_t s);
uint32_t table_set(uint32_t L, uint32_t t, uint32_t key);
uint32_t table_new(uint32_t L, int32_t n);
void table_free(uint32_t L, uint32_t t);
void table_retire_key(uint32_t t, uint32_t key);
void proto_free(uint32_t L, uint32_t p);
void closure_free(uint32_t L, uint32_t c);
void gc_mark_proto(uint32_t p);

// Raises a script error through the call machinery; never returns.
[[noreturn]] void raise_error(uint32_t L, uint32_t message);
[[noreturn]] void raise_error_format(uint32_t L, uint32_t format, uint32_t argument);
[[noreturn]] void raise_status(uint32_t L, uint32_t status);

}  // namespace vm
