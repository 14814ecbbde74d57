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
