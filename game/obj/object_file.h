// The object-file reader (the `ObjectArchive`'s loading side): the steps
// that read the object table and the root index, bind the entries and run
// their post-load operations, close the stream and reset or fail; the two
// record classes that create each file object's storage (an aligned raw
// block or an instance of a class found by index or name); and the member
// operations that create default instances, free raw blocks and write
// object references as indices.
//
// Sizes, counts, type numbers and indices come from the file: each is
// checked against the table it indexes before use. A step that meets a bad
// one stores the failure status with one report line; a record step (which
// has no status) sets the reader's failure byte +0x114 and gives its entry
// a null instance. Nothing is written outside a table.
//
// Methods: the receiver in ECX, their stack arguments removed.
#pragma once

#include <cstdint>

void obj_reader_read_object_table();  // reader: (status), pops 4 -> EAX status
void obj_reader_select_heaps();       // reader: ()
void obj_reader_post_load();          // reader: (status), pops 4 -> EAX status
void obj_reader_close_stream();       // reader: ()
void obj_reader_reset();              // reader: ()
void obj_reader_release_instances();  // reader: ()
void obj_reader_read_root();          // reader: (status), pops 4 -> EAX status
void obj_reader_fail();               // reader: () -> EAX -1
void obj_reader_call_loaded();        // reader: (status), pops 4 -> EAX status
void obj_stream_close_buffered();     // buffered stream: ()

void obj_record_create_block();           // raw-block record: (reader), pops 4
void obj_record_create_object();          // object record: (reader), pops 4
void obj_member_create_array_defaults();  // member: (object), pops 4
void obj_member_create_default();         // member: (object), pops 4
void obj_member_free_block();             // member: (object), pops 4
void obj_member_write_refs_a();           // member: (element, output, w1, w2), pops 16 -> EAX bytes
void obj_member_write_refs_b();           // as above
void obj_member_write_refs_c();           // as above

namespace obj {

// Reader fields (the reader is an entry table itself: +8 count, +16 data).
inline constexpr uint32_t kRdLoaded = 0x18;         // object array of loaded objects
inline constexpr uint32_t kRdRoot = 0x1C;           // reference slot
inline constexpr uint32_t kRdSource = 0x28;         // reference slot: source table
inline constexpr uint32_t kRdInstances = 0x2C;      // instance array or 0
inline constexpr uint32_t kRdBytes30 = 0x30, kRdBytes31 = 0x31;
inline constexpr uint32_t kRdRef3C = 0x3C, kRdRef5C = 0x5C, kRdRef130 = 0x130;
inline constexpr uint32_t kRdReadPos = 0x50, kRdCounter = 0x54, kRdLimit = 0x58;
inline constexpr uint32_t kRdVersion = 0x64;
inline constexpr uint32_t kRdStream = 0x68;
inline constexpr uint32_t kRdSectionSize = 0x74;
inline constexpr uint32_t kRdWord78 = 0x78, kRdWord94 = 0x94, kRdWordAC = 0xAC, kRdWordB0 = 0xB0,
                          kRdWordB4 = 0xB4, kRdWordB8 = 0xB8, kRdWordFC = 0xFC, kRdWord128 = 0x128;
inline constexpr uint32_t kRdSwap = 0xA8;           // byte
inline constexpr uint32_t kRdTypes = 0xBC, kRdClasses = 0xC0;
inline constexpr uint32_t kRdOpenCount = 0xC4;      // signed
inline constexpr uint32_t kRdSwap32 = 0xCC, kRdSwap16 = 0xD0;
inline constexpr uint32_t kRdHasRoot = 0xD4;        // byte
inline constexpr uint32_t kRdRootIndex = 0xDC;
inline constexpr uint32_t kRdAlignments = 0xF4;
inline constexpr uint32_t kRdBufferSize = 0x104, kRdBuffer = 0x108;
inline constexpr uint32_t kRdFailed = 0x114;        // byte
inline constexpr uint32_t kRdBufferHeap = 0x118, kRdBlockHeap = 0x11C, kRdObjectHeap = 0x120;
inline constexpr uint32_t kRdBlock12C = 0x12C;

// Guest globals: the root-index member, the class whose entries post-load
// runs, the class whose loaded objects are called, the kind record of
// class-name searches.
inline constexpr uint32_t kRootIndexMember = 0x003B6BA0;
inline constexpr uint32_t kPostLoadClassSlot = 0x003B6F54;
inline constexpr uint32_t kLoadedClassSlot = 0x003B7014;
inline constexpr uint32_t kClassNameKind = 0x003B6588;

inline constexpr uint32_t kTableChunk = 4096;

}  // namespace obj
