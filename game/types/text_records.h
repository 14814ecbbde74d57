// Definition texts: the two token readers of a text cursor, the three
// records of the definition loader (NamedValue, PropertyBlock,
// DefinitionNode), the parser of one property block, and the typed
// comparison of two value texts.
//
// Texts come from files: every token is scanned into a bounded guest buffer
// and a word that does not fit it fails the read.
//
// Methods take the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void types_text_read_name();             // cursor: (&string slot), pops 4 -> AL read
void types_text_read_value();            // cursor: (&string slot), pops 4 -> AL read
void types_named_value_construct();      // 12 raw bytes: () -> EAX record
void types_property_block_construct();   // 16 raw bytes: () -> EAX record
void types_definition_node_construct();  // 28 raw bytes: (kind), pops 4 -> EAX record
void types_parse_property_block();       // cursor: (block), pops 4 -> AL read to its '}'
void types_compare_value_texts();        // any object: (kind, left, operator, right), pops 16 -> AL

namespace types {

// TextCursor fields.
inline constexpr uint32_t kCursorLine = 44, kCursorAt = 52;

// The token buffer of the readers: a word of this many characters or more
// fails the read.
inline constexpr uint32_t kTokenBuffer = 4096;

// Scan formats and word tables of the image.
inline constexpr uint32_t kNameFormat = 0x00325358, kValueFormat = 0x003253A0;
inline constexpr uint32_t kIntFormat = 0x00318694, kFloatFormat = 0x0031869C;
inline constexpr uint32_t kValueKindTable = 0x0009CE2C;
inline constexpr uint32_t kKindInt = 0x0009CC7C, kKindFloat = 0x0009CCE7,
                          kKindBool = 0x0009CD58, kKindText = 0x0009CE0B;

// StringBuffer: its type initialisation and class slot.
inline constexpr uint32_t kStringBufferInit = 0x00098540, kStringBufferSlot = 0x003B6EC8;

// The records.
inline constexpr uint32_t kNamedValueVtable = 0x0031D0EC, kPropertyBlockVtable = 0x0031D0F0,
                          kDefinitionNodeVtable = 0x0031D0F4;
inline constexpr uint32_t kNamedValueSize = 12;
inline constexpr uint32_t kNvName = 4, kNvValue = 8;
inline constexpr uint32_t kRecTag = 4, kPbEntries = 8, kPbName = 12;
inline constexpr uint32_t kDnKind = 8, kDnValue = 12, kDnChildren = 16, kDnSeparator = 20,
                          kDnName = 24;
// The records' arrays (array base class) and the heap ids of their parts.
inline constexpr uint32_t kRecordArrayInit = 0x0008EDB0, kRecordArraySlot = 0x003B70C0;
inline constexpr uint32_t kStringHeapId = 0x003949BC;
inline constexpr uint32_t kArrayHeapIdSingle = 0x003949AC, kArrayHeapId = 0x003949C4;
inline constexpr uint32_t kSingleHeapByte = 0x003B7240;

// A new StringBuffer on `heap` (its class initialised first) with the
// creator's reference; 0 when none could be made.
uint32_t new_string_buffer(uint32_t heap);
// The characters of a StringBuffer, the shared empty string when it has none.
uint32_t string_text(uint32_t buffer);

}  // namespace types
