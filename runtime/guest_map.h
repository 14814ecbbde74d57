// The guest's address map: where RAM, the contiguous window, the tiled
// aperture and the device blocks lie in the flat 32-bit space, and the one
// range check every bridge and device uses on guest-supplied addresses.
//
// The host reservation is twice the 32-bit window: guest address A lives at
// base + A, and the upper 4 GiB stay inaccessible. Any 32-bit address plus
// any 32-bit length therefore lands inside the reservation; a copy, fill or
// string walk past 0xFFFFFFFF faults in the guard instead of reaching host
// memory.
#pragma once

#include <cstdint>

namespace guest_map {

inline constexpr uint64_t kWindowSize = 0x100000000ull;  // the 32-bit space
inline constexpr uint64_t kGuardSize = 0x100000000ull;   // inaccessible, above it
inline constexpr uint64_t kReservationSize = kWindowSize + kGuardSize;

inline constexpr uint32_t kRamBase = 0x00000000u;
inline constexpr uint64_t kRamMaxSize = 0x4000000;  // 64 MiB
inline constexpr uint32_t kHeadersVa = 0x00010000u;  // XBE headers
inline constexpr uint32_t kBootThreadBlock = 0x00004000u;
inline constexpr uint32_t kRegionMin = 0x00700000u;  // lowest toolkit region base
inline constexpr int kMirrors = 28;

inline constexpr uint32_t kContigBase = 0x80000000u;  // contiguous window
inline constexpr uint64_t kContigSize = 0x4000000;
inline constexpr uint64_t kContigEnd = kContigBase + kContigSize;
inline constexpr uint32_t kKernelPageVa = 0x80010000u;
inline constexpr uint32_t kTiledBase = 0xF0000000u;  // alias of the contiguous window
inline constexpr uint64_t kTiledSpan = 0xD000000;     // what a mirror must keep clear of
inline constexpr uint32_t kNv2aBase = 0xFD000000u;
inline constexpr uint64_t kNv2aSize = 0x1000000;
inline constexpr uint32_t kMcpxBase = 0xFE800000u;
inline constexpr uint64_t kMcpxSize = 0x800000;
inline constexpr uint64_t kApuTrapSize = 0x30000;
inline constexpr uint32_t kAc97Base = 0xFEC00000u;
inline constexpr uint32_t kAc97ReadyVa = 0xFEC00130u;
inline constexpr uint32_t kFlashBase = 0xFF000000u;
inline constexpr uint64_t kFlashSize = 0x100000;
inline constexpr uint64_t kDevicesEnd = 0xFF100000u;  // end of the device blocks

}  // namespace guest_map

// True when the `length` bytes from guest `address` lie inside the region
// [lo, hi) of the guest space; with the default region, when they lie inside
// the 32-bit window (the span does not wrap past 0xFFFFFFFF). 64-bit
// arithmetic: no sum can wrap. A length of 0 is inside any region that holds
// its address or ends at it.
constexpr bool guest_span_ok(uint32_t address, uint64_t length, uint64_t lo = 0,
                             uint64_t hi = guest_map::kWindowSize) {
    return address >= lo && address <= hi && length <= hi - address;
}
