// Object archives: the file header, record framing and record reading and
// writing, the reference and string member codecs, the record image, the
// class table with the name and heap maps, and the shared archive entries.
//
// An archive file is outside input. Every size word, class index, member
// number, string length and reference index read from one is checked
// against what holds it (the load buffer, the record, the class list, the
// entry array) before it is used; a record or table that fails a check is
// refused with one report line, nothing is written outside a buffer, and no
// half-built object is handed out.
//
// All routines are methods (thiscall): the receiver in ECX, their stack
// arguments removed; status words are reported through the caller's word.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "game/refl/name_index.h"

// Header and records.
void refl_archive_read_header();      // archive: (status), pops 4 -> EAX status
void refl_archive_record_size();      // archive: (record), pops 4 -> EAX size word
void refl_archive_seek_record();      // archive: (record), pops 4
void refl_write_object_record();      // object: (dest, archive, class list, swap), pops 16 -> EAX size
void refl_array_member_read_ref();    // ArrayMember: (field, source, archive, swap), pops 16 -> EAX 4
void refl_archive_read_object();      // archive: (result slot), pops 4 -> EAX slot
void refl_read_object_record_v3();    // object: (record, archive, class list, swap), pops 16 -> EAX size
void refl_read_object_record_v4();    // as v3
void refl_entry_read_target_v3();     // entry: (archive), pops 4
void refl_entry_read_target_v4();     // entry: (archive), pops 4
void refl_entry_write_target();       // entry: (archive), pops 4

// Reference and string codecs: (field, source or destination, archive, swap),
// pops 16 -> EAX bytes consumed or written.
void refl_read_PointerMember();
void refl_read_ObjectRefMember();
void refl_read_PointerMemberExt();
void refl_read_ArrayMemberExt();
void refl_read_StringMember();
void refl_read_StringMemberExt();
void refl_write_StringMember();
void refl_write_StringMemberExt();

// Record image, class table and maps: archive: (status), pops 4 -> EAX status.
void refl_archive_write_entries();
void refl_archive_write_objects();
void refl_archive_build_class_table();
void refl_archive_read_name_map();
void refl_archive_read_heap_map();

// Shared entries: entry (ECX): (archive), pops 4 -> EAX the entry that stands.
void refl_entry_share_by_fields();
void refl_entry_share_by_name();

namespace refl {

// ObjectArchive fields (an object array itself: +8 count, +16 entries).
inline constexpr uint32_t kOaEntries = 0x10;          // entry array
inline constexpr uint32_t kOaShareOn = 0x24;          // byte
inline constexpr uint32_t kOaEntryList = 0x28;        // ArchiveEntryArray to write
inline constexpr uint32_t kOaBindArray = 0x2C;        // parallel object array or 0
inline constexpr uint32_t kOaStoredMembers = 0x3C;    // array of stored-member lists
inline constexpr uint32_t kOaRecordOffset = 0x50;
inline constexpr uint32_t kOaStreamPosition = 0x54;
inline constexpr uint32_t kOaStreamEnd = 0x58;
inline constexpr uint32_t kOaSharedEntries = 0x5C;
inline constexpr uint32_t kOaMagic = 0x60;
inline constexpr uint32_t kOaVersion = 0x64;
inline constexpr uint32_t kOaStream = 0x68;
inline constexpr uint32_t kOaObjectCount = 0x70;      // header word 1
inline constexpr uint32_t kOaImageSize = 0x7C;        // header word 0
inline constexpr uint32_t kOaClassCount = 0x80;       // header word 3
inline constexpr uint32_t kOaClassTableSize = 0x84;   // header word 2
inline constexpr uint32_t kOaSwap = 0xA8;             // byte
inline constexpr uint32_t kOaClassTable = 0xAC;
inline constexpr uint32_t kOaImageBlock = 0xB0;
inline constexpr uint32_t kOaClassList = 0xC0;
inline constexpr uint32_t kOaSwap32 = 0xCC;
inline constexpr uint32_t kOaSwap16 = 0xD0;
inline constexpr uint32_t kOaFlag31 = 0xD4, kOaFlag30 = 0xD5, kOaFlag29 = 0xD6;  // bytes
inline constexpr uint32_t kOaWord11IsOne = 0xD7;      // byte
inline constexpr uint32_t kOaExtraWords = 0xD8;
inline constexpr uint32_t kOaNameBlock = 0xEC;
inline constexpr uint32_t kOaNameBlockSize = 0xF0;
inline constexpr uint32_t kOaNameMap = 0xF4;
inline constexpr uint32_t kOaNameCount = 0xF8;
inline constexpr uint32_t kOaRecordPointer = 0xFC;
inline constexpr uint32_t kOaLoadBufferSize = 0x104;
inline constexpr uint32_t kOaLoadBuffer = 0x108;
inline constexpr uint32_t kOaHeap = 0x118;
inline constexpr uint32_t kOaFlag28 = 0x124;          // byte
inline constexpr uint32_t kOaHeapMap = 0x130;

// Header: twelve words; words 0..9 go to these archive fields.
inline constexpr uint32_t kHeaderWords = 12, kHeaderMagicWord = 10, kHeaderFormatWord = 11;
inline constexpr uint32_t kHeaderFields[10] = {0x7C, 0x70, 0x84, 0x80, 0x94,
                                               0x90, 0x9C, 0x98, 0x8C, 0x88};
inline constexpr uint32_t kHeaderBufferBytes = 192;
inline constexpr uint32_t kVersionLimit = 8;           // versions 0..7 load
inline constexpr uint32_t kStreamKindBuffered = 4;     // StreamObject +0x14
inline constexpr uint32_t kStreamKind = 0x14;
inline constexpr uint32_t kStreamRead = 25;            // (buffer, size, count) -> EAX items

// ArchiveEntry fields and the class slots of the kinds tested here.
// (The entry's index +12 and a class's name +28 are kEntryIndex and
// kClassName of name_index.h.)
inline constexpr uint32_t kEntryTarget = 24;
inline constexpr uint32_t kEntryElementDescriptor = 36;
inline constexpr uint32_t kArchiveEntryClassSlot = 0x003B70AC;
inline constexpr uint32_t kPointerMemberBaseClassSlot = 0x003B6F0C;
inline constexpr uint32_t kArrayMemberDefault = 0x003B6F90;

// Default instances of the 32-bit and 16-bit integer members: their slot 50
// swaps (address, count) values in place.
inline constexpr uint32_t kInt32MemberDefault = 0x003B7000, kInt32MemberRegistration = 0x0008BC40;
inline constexpr uint32_t kInt16MemberDefault = 0x003B6EE4, kInt16MemberRegistration = 0x00089730;
inline constexpr uint32_t kSlotSwap = 50;

// ClassDescriptor: +12 class index, +16 and +20 words, +25 stored byte, +64
// routine giving the class to store with.
inline constexpr uint32_t kClassIndex = 12, kClassWord16 = 16, kClassWord20 = 20;
inline constexpr uint32_t kClassStored = 25, kClassStoreAs = 64;
inline constexpr uint32_t kClassLiveCount = 44, kClassInstanceList = 48;

// Member descriptor fields and slots used by the archive.
inline constexpr uint32_t kMemberNeverStored = 37;  // byte (in_prefix)
inline constexpr uint32_t kMemberStored = 38;       // byte
inline constexpr uint32_t kMemberPointerFlag = 52;  // byte of PointerMemberBase kinds
inline constexpr uint32_t kMemberSlotComplete = 29, kMemberSlotStoredSize = 47,
                          kMemberSlotWrite = 48, kMemberSlotRead = 49;

// Object slots the record reader calls.
inline constexpr uint32_t kObjectSlotLoaded = 14, kObjectSlotPrepareWrite = 12;

// Swaps `count` 32-bit (16-bit) values at `address` through the integer
// member's default instance, registering the kind first when it has none.
void swap32(uint32_t address, uint32_t count);
void swap16(uint32_t address, uint32_t count);

// Member count and member i of a class's MemberList (a class without a
// list has none).
inline int32_t class_member_count(uint32_t cls) {
    const uint32_t list = cls == 0 ? 0 : ld32(cls + core::kClassMembers);
    return list == 0 ? 0 : lds32(list + core::kListCount);
}
inline uint32_t class_member_at(uint32_t cls, int32_t i) {
    return ld32(ld32(ld32(cls + core::kClassMembers) + core::kListData) + 4 * static_cast<uint32_t>(i));
}

// Entry i of an archive-like table (+8 count, +16 entries), bound first when
// the table has a bind array (+0x2C): the entry's slot 21 gets the bind
// array's element i (0 past its count) and the entry's +12 becomes i.
// No bound test on i against the entries: the caller's.
uint32_t bind_entry(uint32_t table, int32_t i);
// The object that the stored entry index at `source` stands for: 0 for -1
// (tested before any swap) or no table; an index outside the table's entries
// is refused (the record being read is marked bad). `entry_out` receives the
// entry.
uint32_t reference_target(uint32_t table, uint32_t source, bool swap, uint32_t* entry_out);

// 4-byte rounding of a value size.
inline uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The record being read: [begin, end) holds its bytes; the codecs check their
// values against it and against the archive's entry array. A value outside
// them is refused and marks the record bad. Readers called outside a record
// read see an unbounded record.
struct RecordScope {
    RecordScope(uint32_t begin, uint32_t end);
    ~RecordScope();
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;
    bool bad() const;
    uint32_t saved_begin, saved_end;
    bool saved_bad;
};
// Whether [at, at + n) lies inside the record being read.
bool record_holds(uint32_t at, uint64_t n);
// Marks the record being read bad (one report line).
void record_refuse(const char* what, long long value);

}  // namespace refl
