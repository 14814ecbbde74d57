// Steps of a framework object's start-up and shut-down: packing the names
// of a global list into one self-describing block (and handing it to a
// consumer), stopping the member at +104, and freeing the work buffers.
// Each answers a status; the sequence that runs them stops at a failure.
//
// Methods take the framework object in ECX and remove their stack argument.
#pragma once

#include <cstdint>

void obj_build_name_block();   // (status), pops 4 -> EAX status
void obj_stop_member104();     // (status), pops 4 -> EAX status
void obj_free_work_buffers();  // (status), pops 4 -> EAX status

namespace obj {

// The object whose +44 holds the array of named entries (text at +8).
inline constexpr uint32_t kNameSourcePtr = 0x003B7204;

// Framework object fields.
inline constexpr uint32_t kFwStopped = 104, kFwWork120 = 120, kFwHandOver = 168, kFwStopWanted = 196,
                          kFwConsumer = 204, kFwNameBlock = 236, kFwNameBlockSize = 240,
                          kFwNameCount = 248, kFwHeap = 280, kFwCleared296 = 296, kFwWork300 = 300,
                          kFwHeld304 = 304;
inline constexpr uint32_t kFwWorkBuffers[] = {172, 176, 180, 184, kFwNameBlock};
// Slots: the consumer's 50 takes (block, header words); the stopped
// member's 22 stops it.
inline constexpr uint32_t kConsumerTake = 50, kMemberStop = 22;

}  // namespace obj
