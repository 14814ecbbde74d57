// The compiled-chunk loader: reads the stored form of a main function and
// its nested functions from a chunk stream, checks the header against this
// machine, and verifies every prototype before anything can run it. A chunk
// is outside input: a prototype that breaks any rule of the verifier gets
// the bad-code error and a log line naming the function, the instruction
// and the rule.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int32_t kChunkMark = 27;
inline constexpr uint8_t kChunkVersion = 0x40;
inline constexpr int32_t kChunkTestNumber = 314159265;
inline constexpr int32_t kMaxReplayTop = 250;  // the replay's slots

// Texts and data of the game image.
inline constexpr uint32_t kSignature = 0x0037962C;
inline constexpr uint32_t kTestNumberRef = 0x003796B0;
inline constexpr uint32_t kFmtEndOfData = 0x003795D8;
inline constexpr uint32_t kFmtBadSignature = 0x00379610;
inline constexpr uint32_t kFmtTooNew = 0x0037975C;
inline constexpr uint32_t kFmtTooOld = 0x0037971C;
inline constexpr uint32_t kFmtSizeMismatch = 0x00379630;
inline constexpr uint32_t kFmtNumberFormat = 0x00379670;
inline constexpr uint32_t kFmtBadCode = 0x003795FC;
inline constexpr uint32_t kFmtTwoChunks = 0x0037979C;
// Names of the header's size fields, in header order.
inline constexpr uint32_t kSizeNames[7] = {0x00379710, 0x00379700, 0x003796EC, 0x003796D8,
                                           0x003796D0, 0x003796C8, 0x003796B8};
inline constexpr uint8_t kSizeValues[7] = {4, 4, 4, 32, 6, 9, 8};

// The main prototype, or 0 when the first byte is not 27.
uint32_t load_compiled_chunk(uint32_t L, uint32_t z);
// The rule a finished prototype breaks (the instruction in `pc`, -1 for
// none), or nullptr. Its nested prototypes are verified already.
const char* verify_proto(uint32_t p, int32_t* pc);
// How many upvalues the prototype's code reads (its highest index + 1).
int32_t upvalues_needed(uint32_t p);

}  // namespace vm

void vm_load_compiled_chunk();  // cdecl (state, stream) -> EAX main prototype or 0
void vm_load_header();          // cdecl (state, stream) -> EAX swap flag
void vm_load_function();        // cdecl (state, stream, swap) -> EAX prototype
