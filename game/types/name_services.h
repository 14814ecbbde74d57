// Name services of the framework: name identifiers of a NameIdTable, the
// refresh of a name table's built-in names, the text entry table, the
// ordered name registry with its reference lookup, and the index rebuilds
// of the packed id-run and string tables.
//
// Methods take the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void types_name_id_lookup();           // NameIdTable: (name, add flag), pops 8 -> EAX id or -1
void types_name_table_refresh();       // name table: (listener list or 0), pops 4
void types_text_entry_add();           // TextEntryTable: (name, value, kind), pops 12
void types_text_entry_add_prefixed();  // TextEntryTable: (name, value), pops 8
void types_name_registry_add();        // NameRegistry: (name, ignored, value), pops 12 -> EAX position or -1
void types_id_runs_reindex();          // PackedIdRunTable: (n), pops 4
void types_packed_strings_reindex();   // PackedStringTable: (n), pops 4
void types_member_reference_id();      // member descriptor: (instance, registry), pops 8 -> EAX

namespace types {

// Name identifiers: 11 built-in names, then the table's names array.
inline constexpr uint32_t kBuiltinNames = 0x00316C28;
inline constexpr int32_t kBuiltinNameCount = 11;
inline constexpr uint32_t kNameIdNames = 16;

// Name table refresh: the entries array, the fixed text, the entries written,
// the listeners' slot.
inline constexpr uint32_t kNameTableEntries = 8;
inline constexpr uint32_t kNameTableFixedText = 0x00311130;
inline constexpr int32_t kNameEntryFixed = 0, kNameEntryVendor = 6, kNameEntryModel = 7;
inline constexpr uint32_t kListenerChanged = 25;

// Text entries.
inline constexpr uint32_t kTextEntryInit = 0x00098740, kTextEntrySlot = 0x003B6F34;
inline constexpr uint32_t kTextTableEntries = 12;
inline constexpr uint32_t kTeName = 8, kTeValue = 12, kTeKind = 16;
inline constexpr uint32_t kPrefixFirst = 0x003946E0, kPrefixSecond = 0x003946E4;
inline constexpr uint32_t kPrefixFirstLength = 0x003B738C, kPrefixSecondLength = 0x003B7388;
inline constexpr uint32_t kPrefixGuard = 0x003B7390;

// Name registry and its entries.
inline constexpr uint32_t kRegistryKeyMember = 0x003B6634;
inline constexpr uint32_t kRegistryKeys = 44;
inline constexpr uint32_t kRegEntryInit = 0x00098FC0, kRegEntrySlot = 0x003B70AC;
inline constexpr uint32_t kReName = 8, kRePosition = 12, kReValue = 16, kReState = 20, kReKey = 24;
inline constexpr uint32_t kReSetName = 21;

// Packed tables: slot count, the packed data, the index; the insert slots.
inline constexpr uint32_t kPackedSlots = 12, kPackedData = 16, kPackedIndex = 20;
inline constexpr uint32_t kIdRunsOffer = 28, kStringsOffer = 22;
// The holder creator of the index class (slot 0x3B7114).
inline constexpr uint32_t kIndexHolderNew = 0x0009B7A0;

// Member descriptors: the field offset and the kind byte.
inline constexpr uint32_t kMemberOffset = 8, kMemberKind = 38;

}  // namespace types
