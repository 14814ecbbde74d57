// On-screen text: the 16-bit string, the text component's fonts, entries,
// queries and glyph geometry, the conversion of Shift_JIS byte texts into
// 16-bit texts, and the component's named commands.
//
// WideString: +12 buffer of 16-bit codes ending in a 0 code (its capacity is
// the usable size of its heap block); a 0 buffer is the empty text.
// TextComponent: +12 owner, +16 run-state component, +20 CallComponent, +32
// text node, +36 font list, +40 current font, +48 line ends, +52 line widths,
// +56 scratch byte string, +60/+64 query names, +68 query cursor.
// Entry: +8 name, +16 node, +20 group bit, +24 item bit, +28 box width, +36
// alignment, +40 font name. Methods take `this` in ECX and pop their
// arguments.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/toolkit.h"

void fw_textdef_get_class();          // () -> EAX the TextDefinition class
void fw_wstring_release_buffer();     // (ignored), pops 4
void fw_wstring_reserve();            // (n), pops 4 -> EAX this
void fw_wstring_holder_create();      // ECX = holder of a heap -> EAX holder
void fw_text_clear_fonts();           // ()
void fw_text_collect_fonts();         // (source), pops 4
void fw_refptr_assign();              // ECX = word, (other word), pops 4 -> EAX word
void fw_text_drop_node();             // ()
void fw_text_from_sjis();             // (result word, byte text), pops 8 -> EAX result word
void fw_text_lock_streams();          // cdecl (mesh, record A, record B)
void fw_text_find_font();             // (name), pops 4 -> EAX font index
void fw_text_query_next();            // (element), pops 4 -> EAX entry index or -1
void fw_text_start_query();           // (element, first, second), pops 12 -> EAX index or -1
void fw_text_make_vertex_buffer();    // (mesh, font index, vertices), pops 12
void fw_text_ensure_vertex_buffer();  // (mesh, text, wide byte), pops 12
void fw_text_layout_lines();          // (codes, entry, record A), pops 12
void fw_text_align_lines();           // (codes, entry, record A), pops 12
void fw_text_apply();                 // (element, text object, entry index), pops 12
void fw_text_command();               // (element, call), pops 8 -> AL

namespace fwtext {

// One character of the conversion table: its UTF-16 code and its byte code
// (below 0x100 one byte, else lead byte in the high byte).
struct SjisPair {
    uint16_t utf16;
    uint16_t sjis;
};
inline constexpr int kSjisPairs = 424;
// The 424 characters a byte text may hold; every other character is
// dropped.
extern const std::array<SjisPair, kSjisPairs> kSjisTable;
// The UTF-16 code of a byte code, 0 when the table does not hold it.
uint16_t sjis_to_utf16(uint32_t code);

// Class slots and guest strings.
inline constexpr uint32_t kSlotTextDefinition = 0x003BC5B8, kSlotGlyphFont = 0x003BC5CC;
inline constexpr uint32_t kSlotGroupNode = 0x003B8668, kSlotTextNode = 0x003B8728;
inline constexpr uint32_t kSlotRenderState = 0x003B9244, kSlotTextComponent = 0x003BC5DC;
inline constexpr uint32_t kWildcard = 0x00356438, kByteStringClassName = 0x00324DB4;
inline constexpr uint32_t kWideStringClassName = 0x003645AC, kSharedEmptyString = 0x003946FC;
inline constexpr uint32_t kAlignFactor = 0x0030B1B4;
inline constexpr uint32_t kSetupMethod = 0x0036E25C, kSetupArgument = 0x0036E254, kSetupKey = 0x0035E288;
inline constexpr uint32_t kDefaultText = 0x0036E268;
inline constexpr uint32_t kCommandTable = 0x001CC058;

// Component fields.
inline constexpr uint32_t kRunState = 16, kCalls = 20, kTextNode = 32, kFonts = 36, kFont = 40;
inline constexpr uint32_t kLineEnds = 48, kLineWidths = 52, kScratch = 56;
inline constexpr uint32_t kQueryFirst = 60, kQuerySecond = 64, kQueryCursor = 68;
// WideString buffer; entry fields; font fields.
inline constexpr uint32_t kCodes = 12;
inline constexpr uint32_t kEntryName = 8, kEntryNode = 16, kEntryGroup = 20, kEntryItem = 24;
inline constexpr uint32_t kEntryWidth = 28, kEntryAlign = 36, kEntryFont = 40;
inline constexpr uint32_t kFontName = 8, kFontLineHeight = 12, kFontObjects = 20, kFontFlags = 24;
// Virtual slots: font glyph builder (+0x54) and weight (+0x5C); mesh lock
// (+0x64), unlock (+0x68) and sizing (+0x94); a buffer's set-up (+0x54).
inline constexpr uint32_t kFontBuild = 0x54 / 4, kFontWeight = 0x5C / 4;
inline constexpr uint32_t kMeshLock = 0x64 / 4, kMeshUnlock = 0x68 / 4, kMeshSize = 0x94 / 4;
inline constexpr uint32_t kBufferInit = 0x54 / 4;
// Stream records: seven words; +4 kind, +12 buffer / vertices laid out,
// +16 data, +20 stride.
inline constexpr uint32_t kRecordSize = 28, kRecordKind = 4, kRecordBuffer = 12, kRecordData = 16,
                          kRecordStride = 20;

// Guest functions of other subsystems.
inline constexpr uint32_t kClear7Words = 0x0001D270;     // method on a record
inline constexpr uint32_t kNewGeometry = 0x0004E9B0;     // cdecl (heap) -> buffer
inline constexpr uint32_t kTextWidth = 0x0017C290;       // font method (byte text)
inline constexpr uint32_t kTextWidthWide = 0x0017C2C0;   // font method (16-bit text)
inline constexpr uint32_t kReleaseRange = 0x00017E10;    // RefArray method (start, count)
inline constexpr uint32_t kClassEquals = 0x00017DF0;     // method (class) -> AL
inline constexpr uint32_t kNop = 0x001D6FF0;             // method ()
inline constexpr uint32_t kSetBit = 0x000DDA60, kClearBit = 0x000DDAA0;  // method (n)
inline constexpr uint32_t kTestBit = 0x000CD6B0;         // bit set method (n) -> AL
inline constexpr uint32_t kSceneRefAssign = 0x000CD2C0;  // word method (object)

// Small shared steps.
uint32_t count_of(uint32_t list);  // +8 of a list object, 0 for none
uint32_t element(uint32_t list, uint32_t i);
uint32_t first_child(uint32_t node);  // element 0 of the child list (+28), or 0
uint32_t child(uint32_t node, uint32_t i);
uint32_t text_or_empty(uint32_t text);
bool same_text(uint32_t a, uint32_t b);
// Appends a word to a RefArray-layout list, growing it with arr_reserve.
void list_append(uint32_t list, uint32_t word);
// The buffer's codes, or the address of a 0 code for a string without one.
uint32_t codes_of(uint32_t wide);

}  // namespace fwtext
