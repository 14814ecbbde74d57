// The named settings table: entries keyed by a settings group and a name,
// whose values are texts; the lookup every operation goes through, the merge
// of one table into another, the reader of settings texts and the typed
// getters (integer, float, boolean, interned string, StringBuffer, list)
// that can write a missing or unreadable default back as text.
//
// Methods take the SettingsTable in ECX and remove their stack arguments.
// Settings texts are outside input: lines are at most 4,095 characters (the
// line reader cuts them), so every scan fits its 4,096-byte buffer.
#pragma once

#include <cstdint>

void stream_config_lookup();      // (group, name, add), pops 12 -> EAX entry or 0
void stream_config_merge();       // (source table, overwrite), pops 8 -> AL 1
void stream_config_read_file();   // (open stream, overwrite), pops 8
void stream_config_get_number();  // (group, name, &int32, default, write back), pops 20 -> AL
void stream_config_get_float();   // (group, name, &float, default bits, write back), pops 20 -> AL
void stream_config_get_bool();    // (group, name, &byte, default, write back), pops 20 -> AL
void stream_config_get_string();  // (group, name, &InternedString, default, write back), pops 20 -> AL
void stream_config_get_object();  // (group, name, &StringBuffer, default, write back), pops 20 -> AL
void stream_config_get_list();    // (group, name, string array, write back), pops 16 -> AL

namespace stream {

// SettingsTable fields.
inline constexpr uint32_t kTableEntries = 8, kTableStream = 12, kTableGroupNames = 16,
                          kTableReadFlag = 20, kTableCaseSensitive = 21;
// SettingsEntry fields.
inline constexpr uint32_t kEntryGroup = 8, kEntryValue = 12, kEntryName = 16;
// RefArray fields.
inline constexpr uint32_t kArrayCount = 8, kArrayCapacity = 12, kArrayData = 16;
// StringBuffer fields.
inline constexpr uint32_t kTextData = 8, kTextLength = 12;

// Classes and their registrations.
inline constexpr uint32_t kEntrySlot = 0x003B6F08, kEntryRegistration = 0x00099C50;
inline constexpr uint32_t kStringBufferSlot = 0x003B6EC8, kStringBufferRegistration = 0x00098540;

// The names of groups 0 to 10 (11 text pointers of the image).
inline constexpr uint32_t kFixedGroupNames = 0x00316C28;
inline constexpr int32_t kFixedGroups = 11;
// Group number of a name: method (name, add), pops 8 -> EAX group or -1.
inline constexpr uint32_t kGroupOfName = 0x0009D580;
// An include line: method on the table (stream, line, &line counter,
// overwrite), pops 16.
inline constexpr uint32_t kConfigInclude = 0x000A6200;
// The run-time library's sscanf: cdecl (text, format, pointers...).
inline constexpr uint32_t kRtlSscanf = 0x00293786;
// The FrameworkContext's settings table.
inline constexpr uint32_t kFrameworkSettings = 0x38;

// Scan formats of a settings line: any word, a group line, a setting line
// (name, separator character, value); the setting that refreshes +20.
inline constexpr uint32_t kScanWord = 0x003258EC, kScanGroup = 0x003258A0,
                          kScanSetting = 0x00325848, kReadFlagName = 0x00325830;
// Getter formats and texts.
inline constexpr uint32_t kScanInt = 0x00318694, kPrintInt = 0x00311054;
inline constexpr uint32_t kScanFloat = 0x0031869C, kPrintFloat = 0x003201C4;
inline constexpr uint32_t kTrueText = 0x003185A8, kFalseText = 0x003185A0;
inline constexpr uint32_t kListJoin = 0x0032582C;
inline constexpr int32_t kLineBuffer = 4096;

// The text of a StringBuffer: the shared empty text for a missing buffer or
// data.
uint32_t text_of(uint32_t buffer);
// The table's entry of (group, name); with `add` a missing one is created
// (empty value). 0 when missing and not added, or when none can be made.
uint32_t lookup(uint32_t table, int32_t group, uint32_t name, bool add);
// A new instance of a class after its registration, on `heap` (0: the
// class's default); 0 when none can be made.
uint32_t create(uint32_t registration, uint32_t slot, uint32_t heap);
// A new empty StringBuffer on the heap that owns `owner`.
uint32_t new_string_buffer(uint32_t owner);
// Assigns a NUL-terminated text (0 empties) to a StringBuffer; nothing for
// a missing buffer.
void assign(uint32_t buffer, uint32_t text);

}  // namespace stream
