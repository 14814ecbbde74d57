// Object archive: the writing side's heap-name table, name table, file
// header and sections; the reading side's buffer (reserve, refill, the next
// unread byte) and the directory of the stream's path; and the data blocks
// that move through the buffer ring. Methods take the archive (or the
// block) in ECX and report through a status out pointer where they return
// one.
#pragma once

#include <cstdint>

void heap_archive_write_heap_names();   // (status), pops 4 -> EAX status
void heap_archive_build_name_table();   // (status), pops 4 -> EAX status
void heap_archive_write_header();       // (status), pops 4 -> EAX status
void heap_archive_write_sections();     // (status), pops 4 -> EAX status
void heap_archive_set_directory();      // (status), pops 4 -> EAX status
void heap_archive_refill();             // (status), pops 4 -> EAX status
void heap_archive_read_pointer();       // () -> EAX next unread byte
void heap_archive_free_directory();     // (status), pops 4 -> EAX status
void heap_archive_reserve_buffer();     // (status, minimum), pops 8 -> EAX status

void heap_archive_block_needs_conversion();  // block: () -> AL
void heap_archive_block_write();             // block: (archive), pops 4
void heap_archive_block_read();              // block: (archive), pops 4
void heap_archive_block_resolve();           // block: (archive), pops 4

namespace heap {

// ObjectArchive fields.
inline constexpr uint32_t kArNames = 24;            // list: +8 count, +16 elements
inline constexpr uint32_t kArNameText = 20;         // element: its name
inline constexpr uint32_t kArFlag29 = 36;           // byte
inline constexpr uint32_t kArWantHeapNames = 65;    // byte
inline constexpr uint32_t kArReadPos = 80;          // refill: next unread byte
inline constexpr uint32_t kArBufferOffset = 84;     // stream offset of the buffer
inline constexpr uint32_t kArReadLimit = 88;        // stream offset where reading stops
inline constexpr uint32_t kArHeaderWord10 = 96;
inline constexpr uint32_t kArFormat = 100;
inline constexpr uint32_t kArStream = 104;
inline constexpr uint32_t kArKeysSize = 116, kArKeys = 120;           // section 4
inline constexpr uint32_t kArSection5Size = 124, kArSection5 = 176;
inline constexpr uint32_t kArSection3Size = 132, kArSection3 = 172;
inline constexpr uint32_t kArSection1Size = 140, kArSection1 = 184;
inline constexpr uint32_t kArSection6Size = 148, kArSection6 = 180;
inline constexpr uint32_t kArSection2 = 236, kArSection2Size = 240;
inline constexpr uint32_t kArTransferEnd = 156;     // block transfers stop at this count
inline constexpr uint32_t kArConfiguredSize = 164;  // signed; negative: the stream's size
inline constexpr uint32_t kArSwap = 168;            // byte
inline constexpr uint32_t kArTypes = 188;           // type list: +16 entries (+8 count)
inline constexpr uint32_t kArDirectory = 200;
inline constexpr uint32_t kArWordType = 204;        // its slot 50 swaps (address, words)
inline constexpr uint32_t kArFlag31 = 212;          // byte
inline constexpr uint32_t kArHasNames = 213;        // byte
inline constexpr uint32_t kArExtraField = 220;      // signed: >= 0 writes the extra field
inline constexpr uint32_t kArNameTable = 224, kArNameTableSize = 228;
inline constexpr uint32_t kArDirectRead = 252;
inline constexpr uint32_t kArRingPos = 256;
inline constexpr uint32_t kArBufferSize = 260;      // signed
inline constexpr uint32_t kArBuffer = 264;
inline constexpr uint32_t kArMoved = 268;
inline constexpr uint32_t kArRingLeft = 272;
inline constexpr uint32_t kArHeap = 280;
inline constexpr uint32_t kArHeapNamesSize = 296, kArHeapNames = 300;

// Header words 0..9 and where they come from.
inline constexpr uint32_t kArHeaderSources[10] = {124, 112, 132, 128, 148, 144, 156, 152, 140, 136};
inline constexpr uint32_t kArHeaderWords = 12, kArHeaderAlignment = 16;
inline constexpr uint32_t kArFlagBit31 = 0x80000000u, kArFlagBit30 = 0x40000000u,
                          kArFlagBit29 = 0x20000000u, kArFlagBit28 = 0x10000000u;
inline constexpr uint32_t kArHeapIds = 46;
inline constexpr uint32_t kArReadThroughBuffer = 4;   // the stream's open mode

// The member descriptor of the archive's extra field (its +8 the offset).
inline constexpr uint32_t kArExtraFieldMember = 0x003B6BA0;

// Stream fields and slots; the slots used on the archive itself.
inline constexpr uint32_t kStreamPath = 12, kStreamMode = 20, kStreamSize = 28,
                          kStreamAlignment = 36;
inline constexpr uint32_t kStreamRead = 25, kStreamWrite = 27;
inline constexpr uint32_t kArSlotWriteRest = 32;
inline constexpr uint32_t kTypeSlotSwap = 50;        // (address, count)
inline constexpr uint32_t kHeapSlotCopyText = 58;    // (text) -> EAX copy
inline constexpr uint32_t kContextSlotHeapName = 25; // (id) -> EAX text

// ArchiveBlock fields; element-type fields and slots.
inline constexpr uint32_t kBlkData = 24, kBlkLength = 28, kBlkType = 36, kBlkTypeIndex = 40,
                          kBlkFlag = 52;
inline constexpr uint32_t kTypeElementSize = 20, kTypeFlag = 60;
inline constexpr uint32_t kTypeSlotToArchive = 48, kTypeSlotFromArchive = 49;
// Classes of the element types converted one by one, and of those that
// take the block's flag byte while converted.
inline constexpr uint32_t kConvertedClassSlot = 0x003B6F0C;
inline constexpr uint32_t kFlaggedClassSlot = 0x003B6F40;

}  // namespace heap
