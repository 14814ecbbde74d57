// Renaming and describing one of the 46 records of the named record table
// (the heap context's records, seen through its reflected class): a record
// holds an object (+0), a name of at most 127 characters (+4) and a
// description object (+132).
#pragma once

#include <cstdint>

void refl_record_rename();    // ECX = table; (index, name), pops 8
void refl_record_describe();  // ECX = table; (status, index, description), pops 12 -> EAX status

namespace refl {

inline constexpr uint32_t kRecordObject = 0, kRecordName = 4, kRecordDescription = 132;
inline constexpr uint32_t kRecordNameSize = 128;
inline constexpr uint32_t kLastRecord = 45;
// The class whose objects report their value through slots 42 and 98.
inline constexpr uint32_t kRangedValueClass = 0x003B7190;
// The label format (one text argument) and the default record names.
inline constexpr uint32_t kRecordLabelFormat = 0x00322260;
inline constexpr uint32_t kRecordDefaultNames = 0x003945C0;
inline constexpr uint32_t kLabelSize = 128;
// Description fields.
inline constexpr uint32_t kDescName = 8, kDescLabel = 20, kDescString = 24, kDescValue = 28;
inline constexpr uint32_t kDescWords[] = {28, 32, 36};
inline constexpr uint32_t kDescWordLast = 80;
// Object slots asked for the value.
inline constexpr uint32_t kSlotHasRange = 42, kSlotRangeEnd = 98, kSlotActive = 27,
                          kSlotValue = 34;

}  // namespace refl
