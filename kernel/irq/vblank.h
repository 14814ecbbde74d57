// The vertical blank as the kernel produces it, for the GPU front end and
// the port I/O emulation.
//
// The kernel timer thread (started by the game's first armed kernel timer)
// produces the vertical blank: a plain 16 ms tick (MIREL_VBLANK set to
// anything but "paced") or paced on a 60 Hz timeline ("paced", or forced by
// the dispatch gate or flip pacing). Each vertical blank advances the count,
// calls the registered per-vblank callback (the GPU thread's wake) and, when
// the game connected an interrupt on vector 3 and the GPU's interrupt enables
// allow it, raises the NV2A interrupt bits and calls the game's ISR.
#pragma once

#include <cstdint>

// Guest NV2A registers used by the vertical blank (plain guest memory in the
// NV2A block).
constexpr uint32_t kNv2aPmcIntr0 = 0xFD000100u;      // bit 24: the CRTC's interrupt is pending
constexpr uint32_t kNv2aPmcIntrEn0 = 0xFD000140u;    // interrupts enabled when non-zero
constexpr uint32_t kNv2aPcrtcIntr0 = 0xFD600100u;    // bit 0: vertical blank pending
constexpr uint32_t kNv2aPcrtcIntrEn0 = 0xFD600140u;  // bit 0: vertical-blank interrupt enabled
constexpr uint32_t kNv2aPmcCrtcBit = 0x1000000u;
constexpr uint32_t kVblankVector = 3;

// Count of vertical blanks produced so far.
uint32_t xbox_VblankCount();
// 0 when the acknowledge thread was never started; 1 while a tick is busy
// (from raising the bits until the ISR call has finished); otherwise 1 when
// the acknowledge thread was active less than 1001 ms ago.
int xbox_VblankAckHeld();
// The mode rule: no text, "" or "0" give 0 (off); other text gives 2 when
// forced, else 2 for "paced" and 1 for anything else.
int xbox_VblankMode(const char* text, int forced);
// MIREL_VBLANK by that rule, forced by the dispatch gate or flip pacing;
// read once (0 off, 1 tick, 2 paced).
int kernel_vblank_mode();

// Called on the kernel timer thread at every paced vertical blank, right
// after the count advanced (the GPU front end registers its thread's wake).
// Null removes it.
void xbox_vblank_set_callback(void (*callback)());
// Whether flip pacing is on (the GPU front end registers its switch); read
// once by kernel_vblank_mode. Without one flip pacing counts as off.
void xbox_vblank_set_flip_pacing_source(int (*flip_pacing)());

// The raise and re-arm bit sequences as exported routines (not used by the
// program itself). RaiseBits sets busy to 1 and PCRTC bit 0 and returns 1
// when PMC_INTR_EN_0 is non-zero (else 0), and always sets PMC bit 24.
// ArmBits clears PCRTC bit 0 when asked and exchanges the PMC word with 0,
// returning the old value.
int xbox_VblankRaiseBits(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr,
                         const volatile uint32_t* pmc_intr_en, volatile uint32_t* busy);
uint32_t xbox_VblankArmBits(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr, int clear);
// The acknowledge wait: 0 acknowledged in time, 1 late (*late_ms = elapsed),
// 2 the next tick came first (event signalled), 3 nothing left to
// acknowledge.
int xbox_VblankAckWait(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr, volatile uint32_t* busy,
                       void* event, uint32_t* late_ms);
