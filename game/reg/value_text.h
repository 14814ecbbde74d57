// Member values spelled as interned text. Every converter has the to-text
// form of a member descriptor's slot 55: ECX = descriptor; (output slot,
// value address, context word), pops 12 -> EAX the output slot, which
// receives the interned text with one reference (written without reading
// what the slot held; callers pass an empty slot). Texts are formatted into
// a 1024-byte guest buffer, cut to 1023 characters when longer.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/toolkit.h"

void reg_format_bool_text();      // byte: the non-zero or the zero word
void reg_format_real_text();      // 64-bit float
void reg_format_float_text();     // 32-bit float, widened to a double
void reg_format_qword_text();     // 8-byte value, low word first
void reg_format_compound_text();  // the sub-members' texts between opening and closing

namespace reg {

// Image data of the converters.
inline constexpr uint32_t kBoolFormat = 0x003185CC;
inline constexpr uint32_t kBoolTrueWord = 0x003185A8;
inline constexpr uint32_t kBoolFalseWord = 0x003185A0;
inline constexpr uint32_t kRealFormat = 0x00320168;
inline constexpr uint32_t kFloatFormat = 0x003201C4;
inline constexpr uint32_t kQwordFormat = 0x003201C8;
inline constexpr uint32_t kCompoundOpening = 0x00320164;  // three characters
inline constexpr uint32_t kCompoundClosing = 0x00320160;
inline constexpr uint32_t kTextBufferSize = 1024;

// Formats `format` with the 32-bit `values` into a 1024-byte buffer on the
// guest stack, interns the text and stores it in `slot`; returns from the
// converter with EAX = slot.
void value_text_finish(uint32_t slot, uint32_t format, std::initializer_list<uint32_t> values);

// How an integer member's value is read and widened to 32 bits.
enum class IntWidth { S8, U8, S16, U16, W32 };

inline uint32_t int_value(IntWidth w, uint32_t at) {
    switch (w) {
        case IntWidth::S8: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ld8(at))));
        case IntWidth::U8: return ld8(at);
        case IntWidth::S16: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ld16(at))));
        case IntWidth::U16: return ld16(at);
        case IntWidth::W32: break;
    }
    return ld32(at);
}

// The integer formatters (int_text.mirel): the widened value is the one
// argument of the format.
template <IntWidth W, uint32_t Format>
void int_text_fn() {
    value_text_finish(mirel::arg(1), Format, {int_value(W, mirel::arg(2))});
}

}  // namespace reg

#ifndef REG_INT_TEXT
#define REG_INT_TEXT(name, entry, width, format) \
    void name() { reg::int_text_fn<reg::IntWidth::width, format>(); }
#endif
