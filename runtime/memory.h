// Guest memory access.
//
// Guest address A lives at host address g_xbox_mem_offset + A inside one
// reservation (see layout.h). Every accessor here is one addition and one
// plain move: no range check, no lock. Loads and stores are unaligned-safe
// (memcpy of the value), which the compiler turns into single plain moves.
// Code that may touch trapped device pages must stay with these plain forms
// (the trap decoder understands moves and ALU forms, not AVX or string
// instructions), so the project is built without AVX.
//
// Instruction forms the device-register trap decoder (runtime/traps.h)
// performs on a trapped page; anything else there is reported and ends in
// the crash report:
//   - MOV load/store of 1, 2, 4 or 8 bytes (88..8B), MOV of an immediate
//     (C6 /0, C7 /0), MOV between the accumulator and an absolute address
//     (A0..A3);
//   - MOVZX/MOVSX of 1 or 2 bytes (0F B6/B7/BE/BF), MOVSXD (63);
//   - ALU read-modify-write and compares, memory or register destination
//     (00..3B: ADD OR ADC SBB AND SUB XOR CMP), with an immediate
//     (80, 81, 83), TEST (84, 85, F6/F7 /0), NOT and NEG (F6/F7 /2, /3),
//     INC and DEC (FE/FF /0, /1);
//   - legacy SSE moves: MOVSS (4), MOVSD, MOVQ, MOVLPS/MOVHPS (8),
//     MOVD/MOVQ to and from XMM (4/8), MOVUPS/MOVAPS/MOVDQU/MOVDQA (16).
// Not to be generated there: AVX (VEX), XCHG, string instructions
// (MOVS/STOS), MUL/DIV with a memory operand, CMOVcc, SETcc, bit tests,
// MMX; nor LOCK'ed forms (the prefix is skipped, the access is not atomic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Host address of guest address 0; set by the memory layout build.
extern uint64_t g_xbox_mem_offset;

using guest_addr = uint32_t;

inline uint8_t* gptr(guest_addr a) {
    return reinterpret_cast<uint8_t*>(g_xbox_mem_offset + a);
}

template <class T>
inline T gload(guest_addr a) {
    T v;
    std::memcpy(&v, gptr(a), sizeof v);
    return v;
}

template <class T>
inline void gstore(guest_addr a, T v) {
    std::memcpy(gptr(a), &v, sizeof v);
}

inline uint8_t ld8(guest_addr a) { return *gptr(a); }
inline uint16_t ld16(guest_addr a) { return gload<uint16_t>(a); }
inline uint32_t ld32(guest_addr a) { return gload<uint32_t>(a); }
inline uint64_t ld64(guest_addr a) { return gload<uint64_t>(a); }
inline int8_t lds8(guest_addr a) { return static_cast<int8_t>(*gptr(a)); }
inline int16_t lds16(guest_addr a) { return gload<int16_t>(a); }
inline int32_t lds32(guest_addr a) { return gload<int32_t>(a); }
inline float ldf(guest_addr a) { return gload<float>(a); }
inline double ldd(guest_addr a) { return gload<double>(a); }

inline void st8(guest_addr a, uint8_t v) { *gptr(a) = v; }
inline void st16(guest_addr a, uint16_t v) { gstore(a, v); }
inline void st32(guest_addr a, uint32_t v) { gstore(a, v); }
inline void st64(guest_addr a, uint64_t v) { gstore(a, v); }
inline void stf(guest_addr a, float v) { gstore(a, v); }
inline void std_(guest_addr a, double v) { gstore(a, v); }

// Atomic read-modify-writes of guest words. What the guest did with one
// instruction (a reference count's `inc`/`dec`, a `lock cmpxchg`) was
// indivisible on its single processor; guest threads here run on several
// host cores at once, where a load-add-store loses updates. Shared guest
// counters and flags change through these (sequentially consistent), never
// through ld32/st32. Not for trapped device pages: the trap decoder does not
// perform locked forms.
inline uint32_t* gword(guest_addr a) { return reinterpret_cast<uint32_t*>(gptr(a)); }
// Adds `delta`; returns the new value.
inline uint32_t gatomic_add32(guest_addr a, uint32_t delta) {
    return __atomic_add_fetch(gword(a), delta, __ATOMIC_SEQ_CST);
}
// Subtracts `delta`; returns the new value.
inline uint32_t gatomic_sub32(guest_addr a, uint32_t delta) {
    return __atomic_sub_fetch(gword(a), delta, __ATOMIC_SEQ_CST);
}
// Adds `delta`; returns the value before.
inline uint32_t gatomic_fetch_add32(guest_addr a, uint32_t delta) {
    return __atomic_fetch_add(gword(a), delta, __ATOMIC_SEQ_CST);
}
// Stores `v`; returns the value before.
inline uint32_t gatomic_exchange32(guest_addr a, uint32_t v) {
    return __atomic_exchange_n(gword(a), v, __ATOMIC_SEQ_CST);
}
// Stores `desired` when the word holds `expected`; returns the value before
// either way (the guest's cmpxchg result).
inline uint32_t gatomic_cas32(guest_addr a, uint32_t expected, uint32_t desired) {
    __atomic_compare_exchange_n(gword(a), &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
inline uint32_t gatomic_load32(guest_addr a) { return __atomic_load_n(gword(a), __ATOMIC_SEQ_CST); }

// Guest C strings.
inline const char* gstr(guest_addr a) { return reinterpret_cast<const char*>(gptr(a)); }
inline size_t gstrlen(guest_addr a) { return std::strlen(gstr(a)); }
// Units (of `unit` bytes, 1 or 2) of the zero-terminated guest text at `a`
// before its terminator, found without touching memory that cannot be read;
// -1 when some unit up to the terminator lies on a page that cannot be read
// (unmapped, inaccessible, or past the 32-bit space).
int64_t guest_text_units(guest_addr a, unsigned unit);
// Copies a host string with its terminator into guest memory.
inline void gstrcpy(guest_addr dst, const char* src) {
    std::memcpy(gptr(dst), src, std::strlen(src) + 1);
}

// Block copy with the meaning of a forward `rep movsb`: an overlapping
// destination above the source sees the bytes already copied (the pattern
// repeats), exactly as the guest instruction behaves.
inline void gmemcpy(guest_addr dst, guest_addr src, uint32_t n) {
    uint8_t* d = gptr(dst);
    const uint8_t* s = gptr(src);
    if (dst > src && dst - src < n) {
        for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        std::memmove(d, s, n);
    }
}

inline void gmemset(guest_addr dst, uint8_t v, uint32_t n) { std::memset(gptr(dst), v, n); }

// Copies between guest memory and host buffers.
inline void gread(void* host, guest_addr src, size_t n) { std::memcpy(host, gptr(src), n); }
inline void gwrite(guest_addr dst, const void* host, size_t n) { std::memcpy(gptr(dst), host, n); }
