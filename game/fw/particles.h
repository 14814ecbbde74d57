// Particle batches and the small framework methods next to them: the batch
// update writes every element of a range, as quadratics of the batch's local
// time, into the next of two alternating buffers through a writer.
//
// ParticleBatch: +8 definition (words +12, +16, +20, +24 attribute modes,
// +32 early-writer flag), +12 capacity, +20 set-up word, +24 period, +28
// local time, +40 current buffer, +44 graphics context, +48 writer, +52
// first, +56/+88 count, +73 set-up done, +92/+96 grid steps, +100 loop, +104
// start delay, +112/+116 buffers, +120 next-buffer byte, +121/+122 filled.
#pragma once

#include <cstdint>

void fw_node_bind_class_forward();  // continues in view_node_bind_class (one argument)
void fw_init_with_default_180();    // ECX = object; (a), pops 4
void fw_flags_idle();               // ECX = object; () -> EAX 0 or 1
void fw_refptr_assign_new();        // ECX = reference slot; (&heap word), pops 4 -> EAX slot
void fw_particle_batch_update();    // ECX = batch; (time, count, first, &status), pops 16 -> AL

namespace fw::particles {

inline constexpr uint32_t kViewNodeBindClass = 0x000BD310;
inline constexpr uint32_t kClearField76 = 0x0001D240;      // method (ignored), pops 4
inline constexpr uint32_t kBufferClassNew = 0x0004E9B0;    // cdecl (heap) -> new instance of 0x3B5E8C

inline constexpr uint32_t kDefinition = 8, kCapacity = 12, kSetupWord = 20, kPeriod = 24, kLocalTime = 28;
inline constexpr uint32_t kCurrent = 40, kContext = 44, kWriter = 48, kFirst = 52, kCount = 56, kCount2 = 88;
inline constexpr uint32_t kSetupDone = 73, kGridA = 92, kGridB = 96, kLoop = 100, kDelay = 104;
inline constexpr uint32_t kBufferA = 112, kBufferB = 116, kNextByte = 120, kFilledA = 121, kFilledB = 122;

// Virtual slots of the batch, the writer and the buffers.
inline constexpr uint32_t kSlotSetup = 21, kSlotRecord = 24, kSlotTarget = 30, kSlotBaseUpdate = 38;
inline constexpr uint32_t kWriterStream = 32, kWriterCreate = 33, kWriterPosition = 34, kWriterColour = 37,
                          kWriterPair = 40;
inline constexpr uint32_t kContextWriter = 24;
inline constexpr uint32_t kBufferOpA = 25, kBufferOpB = 26;

// Services reached by guest address.
inline constexpr uint32_t kBaseUpdate = 0x00041080;      // method (time, count, first, &status), pops 16
inline constexpr uint32_t kFindContext = 0x000386B0;     // cdecl () -> context or 0
inline constexpr uint32_t kRefAssign = 0x000CD2C0;       // method on a slot (object), pops 4
inline constexpr uint32_t kRefAssignFrom = 0x000CD280;   // method on a slot (&slot), pops 4
inline constexpr uint32_t kSetTarget = 0x00032DB0;       // method on the writer (buffer), pops 4
inline constexpr uint32_t kClearRecord = 0x0001D270;     // method on 28 bytes
inline constexpr uint32_t kSetElementPair = 0x0002B280;  // method on the writer (index, a, b), pops 12
inline constexpr uint32_t kColorPack = 0x000B3660;       // method on four floats (code), pops 4
inline constexpr uint32_t kFmod = 0x0029283E;            // x in ST(1), y in ST(0)
inline constexpr uint32_t kWriterId = 0x00313BD8;
// Constants of the game image: the grid's unit and the phase meaning "none".
inline constexpr uint32_t kGridUnit = 0x0030AD14, kNoPhase = 0x0030AD18;

}  // namespace fw::particles
