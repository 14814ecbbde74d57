// Stream objects by name and the small framework services around them:
// memory files (texts readable under a file name), the loaders of settings
// and configuration files that search a name in the given and the default
// directories, the package manager's named values, and the framework
// utility methods (a settings group applied to an object, a pair table
// rehashed, a pair added to a registry, the memory file list created, a
// pointer slot given a new array).
//
// Methods take the object in ECX and remove their stack arguments; plain
// functions are cdecl.
#pragma once

#include <cstdint>

void stream_register_memory_file();      // cdecl (name, data, size)
void stream_create_memory_file_list();   // cdecl ()
void stream_settings_load_file();        // SettingsTable: (name or 0, directory or 0), pops 8 -> AL
void stream_parser_load_file();          // ConfigParser: (name or 0, directory or 0), pops 8 -> AL
void stream_manager_add_named_value();   // PackageManager: (name, value), pops 8
void stream_replace_with_new_array();    // ECX = pointer slot: (&heap), pops 4
void stream_apply_settings_group();      // object: (&status, table or 0, group name or 0), pops 12 -> EAX
void stream_pair_table_rehash();         // pair table: (&status, slot count), pops 8 -> EAX
void stream_registry_add_pair();         // registry: (key, value), pops 8

namespace stream {

// MemoryFile fields and the list of them.
inline constexpr uint32_t kMemoryFileName = 8, kMemoryFileData = 0xC, kMemoryFileSize = 0x10;
inline constexpr uint32_t kMemoryFileList = 0x003B722C;
inline constexpr uint32_t kMemoryFileSlot = 0x003B6FB8, kMemoryFileRegistration = 0x00098940;
inline constexpr uint32_t kMemoryFileListSlot = 0x003B6FB4,
                          kMemoryFileListRegistration = 0x0009A850;
inline constexpr uint32_t kMemoryStreamRegistration = 0x000A0C70;

// StreamObject: its class, the name it was opened under, its slots.
inline constexpr uint32_t kStreamSlot = 0x003B7034, kStreamRegistration = 0x0009FB80;
inline constexpr uint32_t kStreamOpenedName = 0xC;
inline constexpr uint32_t kStreamOpenCode = 21, kStreamOpen = 23, kStreamClose = 24,
                          kStreamRead = 25, kStreamSeek = 36, kStreamPosition = 37;
// The mode text of the loaders (open-mode code 0).
inline constexpr uint32_t kOpenModeRead = 0x003201EC;

// PathJoin: its class; slot 21 (out, name) joins its directory with a name.
inline constexpr uint32_t kPathJoinSlot = 0x003B7018, kPathJoinRegistration = 0x0009E700;
inline constexpr uint32_t kPathJoinJoin = 21;
// Sets the name (+8) of a named object: method (text), pops 4.
inline constexpr uint32_t kAssignName = 0x000115A0;

// FrameworkContext: the two default directories.
inline constexpr uint32_t kFirstDirectory = 0x398, kSecondDirectory = 0x39C;
// Default file names of settings and configuration files.
inline constexpr uint32_t kDefaultSettingsName = 0x00325A50, kDefaultConfigName = 0x00325AB4;

// ConfigParser fields of a load.
inline constexpr uint32_t kParserStream = 0x20, kParserSourceName = 0x24;
// The parser's text read from a stream: method (stream), pops 4.
inline constexpr uint32_t kParserReadText = 0x00070D40;
// Empties a settings table: method ().
inline constexpr uint32_t kTableClear = 0x0007ECB0;

// PackageManager's parallel lists of names and values.
inline constexpr uint32_t kManagerNames = 44, kManagerValues = 48;
inline constexpr uint32_t kNameListSlot = 0x003B6EC4, kNameListRegistration = 0x0009A660;
inline constexpr uint32_t kValueListSlot = 0x003B7118, kValueListRegistration = 0x0008EDF0;

// The array that stream_replace_with_new_array makes.
inline constexpr uint32_t kNewArraySlot = 0x003B6FC8, kNewArrayRegistration = 0x0009A8D0;

// Settings groups applied to objects: the default group name, the object's
// configure slot (status, table, group) -> status address.
inline constexpr uint32_t kDefaultGroupName = 0x00394678;
inline constexpr uint32_t kSlotConfigure = 23;

// Pair tables: slot count, pair count, pair array, a cleared word; slot 29
// inserts (status, key, value). The word array class.
inline constexpr uint32_t kPairSlots = 8, kPairCount = 0xC, kPairArray = 0x10, kPairCleared = 0x14;
inline constexpr uint32_t kPairInsert = 29;
inline constexpr uint32_t kWordArraySlot = 0x003B7104, kWordArrayRegistration = 0x0009A1F0;

// Registries: the pair array (8-byte elements); the lookup data rebuilt and
// the instance list rebuilt after an addition.
inline constexpr uint32_t kRegistryPairs = 0xC;
inline constexpr uint32_t kRegistryRebuild = 0x0009C2C0, kInstanceListRebuild = 0x0008A0E0;

// The heap id whose heap holds the memory file list.
inline constexpr uint32_t kListHeapId = 0x003949B4;

// Stores the success or failure word in a status and answers its address.
uint32_t set_status(uint32_t status, bool ok);

}  // namespace stream
