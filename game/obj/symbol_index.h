// Address symbol index: address ranges with their names, bucketed by
// address, built from the symbols of an ELF object. Methods take the
// SymbolIndex in ECX (the build takes the ElfObject).
#pragma once

#include <cstdint>

void obj_elf_build_symbol_index();     // elf: (status, index, functions only), pops 12 -> EAX status
void obj_symindex_prepare();           // ()
void obj_symindex_set_record_count();  // (status, n), pops 8 -> EAX status
void obj_symindex_add();               // (name 1, start, length, name 2), pops 16 -> EAX record
void obj_symindex_set_buckets();       // (bucket count), pops 4

namespace obj {

// SymbolIndex fields (the ranges +0x1C and buckets +0x20 are in
// bucket_tables.h).
inline constexpr uint32_t kSymPrepared = 0x08, kSymBucketCount = 0x0C, kSymLow = 0x10,
                          kSymEnd = 0x14, kSymWidth = 0x18, kSymFirstNames = 0x24,
                          kSymSecondNames = 0x28;
inline constexpr uint32_t kSymSlotAdd = 27, kSymSlotEnter = 29, kSymSlotBuckets = 30;
inline constexpr uint32_t kSymRecordWords = 4;
inline constexpr uint32_t kSymAlign = 0x400;
inline constexpr uint32_t kSecondNamesBytes = 0x1000, kSecondNamesCount = 0x100;

// StringTable sizing fields and its rebuild slot.
inline constexpr uint32_t kStrTableRoomBytes = 0x08, kStrTableRoomCount = 0x0C;

// ElfObject slots: load the tables (status); convert a name (status, name,
// buffer, size, 0).
inline constexpr uint32_t kElfSlotLoad = 25, kElfSlotConvertName = 27;
inline constexpr uint32_t kElfNameBuffer = 256;
// Line for an object without symbols: (its name word).
inline constexpr uint32_t kElfNoSymbols = 0x0031D464;

}  // namespace obj
