// Small methods of framework objects: rebuilding an object's reference list
// through its own add operation, appending a name to a string list, adding a
// named value to two parallel lists, splitting a string buffer at a
// separator, creating an instance on heap id 2, resetting single fields and
// reading two bytes.
//
// Methods take the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void refl_rebuild_ref_list();    // ()
void refl_add_string_at20();     // (text or 0), pops 4
void refl_clear_name();          // ()
void refl_reset_name_state();    // ()
void refl_create_on_heap2();     // ECX = class; (&result), pops 4 -> EAX &result
void refl_add_named_value();     // (name, value or 0), pops 8
void refl_clear_string_ref32();  // ()
void refl_string_split();        // (separator, string array), pops 8
void refl_reset_record100();     // ()
void refl_get_byte60();          // () -> AL
void refl_get_byte20();          // () -> AL

namespace refl {

// ObjectArray and NamedObject: class slots and registration functions.
inline constexpr uint32_t kObjectArrayClass = 0x003B6F50, kObjectArrayRegistration = 0x00094010;
inline constexpr uint32_t kNamedObjectClass = 0x003B6F64, kNamedObjectRegistration = 0x00096670;

// Fields.
inline constexpr uint32_t kRefList = 8, kStringList20 = 20, kName = 8, kNamedNames = 8,
                          kNamedValues = 12, kNameState16 = 16, kNameState20 = 20,
                          kStringRef32 = 32, kRecordObject = 12, kRecordClearFrom = 16,
                          kRecordEnd = 100, kByte60 = 60, kByte20 = 20;
inline constexpr uint32_t kNameStateReset = 2;
// StringBuffer: +8 characters or 0, +12 length.
inline constexpr uint32_t kBufferText = 8, kBufferLength = 12;
inline constexpr uint32_t kCreateHeapId = 2;

// Appends an interned string (whose reference the array takes over) to a
// string array; false (the reference dropped) when the array cannot grow.
bool strarray_append(uint32_t array, uint32_t p);

}  // namespace refl
