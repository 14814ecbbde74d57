// The script string library: length, substring, case, repetition, bytes,
// plain and pattern search, and global substitution.
#pragma once

#include <cstdint>

namespace vm {

// Texts and numbers of the game image.
inline constexpr uint32_t kTwoTo32 = 0x003110E0;         // double
inline constexpr uint32_t kDefaultLast = 0x003264D0;     // double -1
inline constexpr uint32_t kDefaultFirst = 0x00312420;    // double 1
inline constexpr uint32_t kTextEmpty = 0x0030AC04;
inline constexpr uint32_t kMsgOutOfRange = 0x00378900;
inline constexpr uint32_t kMsgInvalidValue = 0x00378910;
inline constexpr uint32_t kMsgUnfinishedCapture = 0x003789BC;
inline constexpr uint32_t kPatternSpecials = 0x003789D0;
inline constexpr uint32_t kMsgBadReplacement = 0x003789DC;

// The registration table of the library.
inline constexpr uint32_t kStrLibTable = 0x00378848;
inline constexpr int32_t kStrLibCount = 11;

// The formatter: the directive pattern (flags, width digits as
// capture 1, point, precision digits as capture 2), its messages, and the
// conversion switch (one byte per character 'E'..'x' at base + code).
inline constexpr uint32_t kFormatPattern = 0x00378A4C;
inline constexpr uint32_t kMsgFormatTooLong = 0x00378A1C;
inline constexpr uint32_t kMsgBadConversion = 0x00378A00;
inline constexpr uint32_t kFormatCaseBytes = 0x00241CB7;
inline constexpr uint32_t kFormatCases = 0x00241CE8;
namespace fmtcase {
inline constexpr uint32_t kInteger = 0x00241BD1, kDouble = 0x00241BFC, kQuoted = 0x00241C21,
                          kString = 0x00241C35, kInvalid = 0x00241C85;
}
// The quoted writer's switch (codes 0..92 at base + code) and the text of
// its replacement case.
inline constexpr uint32_t kQuoteCaseBytes = 0x002419E8;
inline constexpr uint32_t kQuoteCases = 0x002419DC;
inline constexpr uint32_t kTextQuotedReplacement = 0x003789F8;
namespace esccase {
inline constexpr uint32_t kBackslash = 0x0024195A, kReplacement = 0x00241988, kPlain = 0x0024199A;
}
// Sizes of the formatter's conversion text and item text, and the longest
// directive (flags, width, point, precision).
inline constexpr uint32_t kFormatConvSize = 20;
inline constexpr uint32_t kFormatItemSize = 512;
inline constexpr uint32_t kFormatSpecMax = 17;

// One byte appended to a string buffer, flushing its full area first.
void str_add_byte(uint32_t buffer, uint8_t c);

}  // namespace vm

void vm_str_len();
void vm_str_substring();
void vm_str_lower();
void vm_str_upper();
void vm_str_repeat();
void vm_str_byte();
void vm_str_char();
void vm_str_memfind();          // EAX s1; stack: l1, s2, l2 -> EAX occurrence or 0
void vm_pat_push_captures();    // cdecl (state, ms) -> EAX count
void vm_str_find();
void vm_str_add_replacement();  // EBX buffer; stack: state, ms
void vm_str_substitute();
void vm_str_add_quoted();       // EDX state, ECX argument number, ESI buffer
void vm_str_format();
void vm_strlib_open();          // cdecl (state)
