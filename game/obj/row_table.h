// KeyedRowTable: rows of five words (key, first name index, value a, second
// name index, value b), one row per key; the two names of a row are kept in
// two NameIndexTables and the row stores their indices (-1: no name).
//
// Methods take the table in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_rowtable_size();   // ()
void obj_rowtable_clear();  // ()
void obj_rowtable_add();    // (key, name1, a, name2, b), pops 20 -> EAX row index

namespace obj {

// KeyedRowTable fields.
inline constexpr uint32_t kRowsWanted = 8, kRowsNotice = 12, kRowArray = 16, kRowSecond = 20,
                          kRowNames1 = 24, kRowNames2 = 28;
inline constexpr uint32_t kRowWords = 5;
// Its slots: find the row of a key, row added (key, row), sizing notice (word).
inline constexpr uint32_t kRowSlotFind = 25, kRowSlotAdded = 29, kRowSlotSizing = 30;
// NameIndexTable fields and its reserve slot (entries).
inline constexpr uint32_t kNamesCharCapacity = 8, kNamesEntryCapacity = 12, kNamesChars = 16;
inline constexpr uint32_t kNamesSlotReserve = 23;
// Sizes of the second name table.
inline constexpr uint32_t kNames2Chars = 0x1000, kNames2Entries = 0x100;

}  // namespace obj
