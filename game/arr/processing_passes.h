// Entry passes and packed tables of a processing collection: a named
// collection whose entries are driven pass by pass (one virtual slot of
// every entry, in index order, with the collection as argument), and the
// builders of its class table, key-position table and entry output block.
// Methods take the collection in ECX.
#pragma once

#include <cstdint>

void arr_pc_build_class_table();     // (status), pops 4 -> EAX status
void arr_pc_build_key_positions();   // (status), pops 4 -> EAX status
void arr_pc_pass_output();           // (status), pops 4 -> EAX status
void arr_pc_read_block();            // (status), pops 4 -> EAX status
void arr_pc_pass_layout();           // (status), pops 4 -> EAX status
void arr_pc_pass_prepare();          // (status), pops 4 -> EAX status
void arr_pc_pass_35();               // (status), pops 4 -> EAX status
void arr_pc_pass_scratch();          // () -> EAX 1
void arr_pc_pass_33();               // (status), pops 4 -> EAX status

namespace arr {

// Processing collection fields.
inline constexpr uint32_t kPcSortedKeys = 0x28;
inline constexpr uint32_t kPcFirstPassDone = 0x38;   // byte
inline constexpr uint32_t kPcMode = 0x64;            // signed
inline constexpr uint32_t kPcSource = 0x68;
inline constexpr uint32_t kPcKeyTableSize = 0x74, kPcKeyTable = 0x78;
inline constexpr uint32_t kPcReadSize = 0x84;
inline constexpr uint32_t kPcClassCount = 0x88, kPcClassTableSize = 0x8C;
inline constexpr uint32_t kPcOutputSize = 0x94;
inline constexpr uint32_t kPcScratchLimit = 0x9C;    // signed
inline constexpr uint32_t kPcScratchWanted = 0xA4;   // signed; negative: the source's default
inline constexpr uint32_t kPcSwap = 0xA8;            // byte
inline constexpr uint32_t kPcReadBlock = 0xAC;
inline constexpr uint32_t kPcOutput = 0xB4, kPcClassTable = 0xB8;
inline constexpr uint32_t kPcSwap32 = 0xCC, kPcSwap16 = 0xD0;
inline constexpr uint32_t kPcCursor = 0xFC;
inline constexpr uint32_t kPcScratchA = 0x100, kPcScratchSize = 0x104, kPcScratch = 0x108,
                          kPcScratchB = 0x10C, kPcScratchC = 0x110;
inline constexpr uint32_t kPcHeap = 0x118;

// Source object fields and slot.
inline constexpr uint32_t kSourceScratchDefault = 0x20, kSourceScratchAlignment = 0x24;
inline constexpr uint32_t kSourceRead = 25;   // (block, size, 1) -> EAX 1 when filled

// Class fields written into the class table.
inline constexpr uint32_t kClassWordA = 0x10, kClassWordB = 0x14, kClassName = 0x1C;
inline constexpr uint32_t kClassRecord = 12, kTableAlignment = 16;

// Entry slots of the passes.
inline constexpr uint32_t kEntryLayoutFirst = 30, kEntryLayoutLow = 31, kEntryLayoutHigh = 32,
                          kEntryPass33 = 33, kEntryPrepare = 34, kEntryPass35 = 35,
                          kEntryOutput = 38, kEntryScratch = 39;
inline constexpr int32_t kLayoutHighModes = 3;   // modes above this use slot 32
inline constexpr uint32_t kSwapSlot = 50;        // swapper: (address, count)

}  // namespace arr
