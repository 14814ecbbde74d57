// The pattern matcher of the string library: single-character classes,
// bracket sets, repetitions, captures, back references and balanced runs,
// matched against a subject in guest memory. It raises script errors for
// malformed patterns and never touches the value stack.
#pragma once

#include <cstdint>

namespace vm {

// VmMatchState (264 bytes).
inline constexpr uint32_t kMatchStateSize = 264;
inline constexpr uint32_t kMatchSrcEnd = 0;
inline constexpr uint32_t kMatchLevel = 4;
inline constexpr uint32_t kMatchCaptures = 8;
inline constexpr uint32_t kCaptureSize = 8;
inline constexpr uint32_t kCaptureInit = 0;
inline constexpr uint32_t kCaptureLen = 4;
inline constexpr int32_t kMaxCaptures = 32;
inline constexpr int32_t kCaptureOpen = -1;
// Nested matches past which a pattern is refused (a script error), so that
// no pattern exhausts a stack.
inline constexpr int32_t kMaxMatchDepth = 200;

// Texts of the game image.
inline constexpr uint32_t kMsgPatternEndsWithPercent = 0x00378950;
inline constexpr uint32_t kMsgPatternMissingBracket = 0x00378974;
inline constexpr uint32_t kMsgPatternUnbalanced = 0x00378994;
inline constexpr uint32_t kMsgTooManyCaptures = 0x003789A8;
inline constexpr uint32_t kMsgInvalidPatternCapture = 0x00378938;
inline constexpr uint32_t kMsgInvalidCaptureIndex = 0x00378920;

// Switch tables of the image: the class letters (a byte per letter code
// from 'a' to 'z', biased), the pattern's leading byte (0..41) and the
// repetition byte (42..63).
inline constexpr uint32_t kClassCaseBytes = 0x00240CD3;
inline constexpr uint32_t kClassCases = 0x00240D08;
inline constexpr uint32_t kItemCaseBytes = 0x002412D0;
inline constexpr uint32_t kItemCases = 0x002412B8;
inline constexpr uint32_t kRepeatCaseBytes = 0x00241310;
inline constexpr uint32_t kRepeatCases = 0x002412FC;
inline constexpr uint32_t kRepeatFirst = 42;

// The case addresses of those tables.
namespace patcase {
inline constexpr uint32_t kAlpha = 0x00240C6A, kCntrl = 0x00240C75, kDigit = 0x00240C80,
                          kLower = 0x00240C8B, kPunct = 0x00240C96, kSpace = 0x00240CA1,
                          kUpper = 0x00240CAC, kAlnum = 0x00240CB7, kXdigit = 0x00240CC2,
                          kZero = 0x00240CCD, kClassDefault = 0x00240CF4;
inline constexpr uint32_t kOpen = 0x00241100, kClose = 0x00241118, kPercent = 0x00241130,
                          kEnd = 0x002411A0, kDollar = 0x002411A8, kItemDefault = 0x002411C4;
inline constexpr uint32_t kOptional = 0x00241210, kStar = 0x00241250, kPlus = 0x00241264,
                          kMinus = 0x00241288, kSingle = 0x0024129C;
}  // namespace patcase

// Run-time library routines that the string library shares with the
// matcher: cdecl (c) -> EAX.
inline constexpr uint32_t kRtlTolower = 0x002947C0;
inline constexpr uint32_t kRtlIsdigit = 0x002934FD;

// Host form of the matcher: the address after the part of the subject that
// the pattern matches from s, or 0.
uint32_t pat_match(uint32_t L, uint32_t s, uint32_t p, uint32_t ms);

}  // namespace vm

void vm_pat_match();          // cdecl (state, s, p, ms) -> EAX end or 0
void vm_pat_class_end();      // cdecl (state, p) -> EAX after the class
void vm_pat_match_class();    // EAX byte, EDI class letter -> EAX non-zero when in the class
void vm_pat_match_bracket();  // EAX "[", EBX byte; stack: "]"; caller removes 4 bytes
void vm_pat_match_balance();  // EAX delimiters, ECX s; stack: state, ms
void vm_pat_max_expand();     // EAX p; stack: state, s, ep, ms
void vm_pat_min_expand();     // EAX s; stack: state, p, ep, ms
void vm_pat_start_capture();  // ESI ms, EBX s; stack: state, p
void vm_pat_end_capture();    // ESI ms, EBX s; stack: state, p
void vm_pat_match_capture();  // EAX digit, EBX ms; stack: state, s
