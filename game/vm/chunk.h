// Loading chunks: source text or a compiled chunk (first byte 27), from a
// buffer, a zero-terminated string or a script file read through the game's
// stream objects, parsed under a recovery point of its own and then run
// under protection.
#pragma once

#include <cstdint>

namespace vm {

// The chunk input record in the loader's frame (the memory stream and its
// unused refill buffer).
inline constexpr uint32_t kInputRecordSize = 276;

// The parse step's argument block.
inline constexpr uint32_t kParseArgsSize = 8;
inline constexpr uint32_t kParseArgsStream = 0;
inline constexpr uint32_t kParseArgsCompiled = 4;

// Routines and data of the image.
inline constexpr uint32_t kVmParseStep = 0x0023F850;
inline constexpr uint32_t kStreamNewStream = 0x000A1D00;  // cdecl (heap or 0) -> stream object
inline constexpr uint32_t kObjDestroy = 0x00073DF0;       // ECX = object whose count reached 0
inline constexpr uint32_t kFileReadMode = 0x003124E0;     // the open mode text of script files

// Virtual slots of a stream object.
inline constexpr uint32_t kStreamSlotOpen = 23;   // (name, mode) -> non-zero when open
inline constexpr uint32_t kStreamSlotClose = 24;  // ()
inline constexpr uint32_t kStreamSlotRead = 25;   // (buffer, element size, count)
inline constexpr uint32_t kStreamSlotSeek = 36;   // (offset, origin)
inline constexpr uint32_t kStreamSlotTell = 37;   // () -> position in bytes
inline constexpr uint32_t kSeekStart = 0;
inline constexpr uint32_t kSeekEnd = 2;
// The object's count word: the low 23 bits count references.
inline constexpr uint32_t kObjectCountWord = 4;
inline constexpr uint32_t kObjectCountMask = 0x007FFFFFu;

void parse_step(uint32_t L, uint32_t args);
// 0 with the new function pushed, else 3 (syntax), 4 (memory) or 5.
uint32_t parse_guarded(uint32_t L, uint32_t z, bool compiled);
uint32_t protected_parse(uint32_t L, uint32_t buffer, uint32_t size, uint32_t name);
uint32_t dobuffer(uint32_t L, uint32_t text);
uint32_t dofile(uint32_t L, uint32_t name);

}  // namespace vm

void vm_parse_step();       // cdecl (state, parse arguments): pushes the chunk's function
void vm_parse_guarded();    // ESI state, EAX stream, ECX compiled flag -> EAX status
void vm_protected_parse();  // cdecl (state, buffer, size, name or 0) -> EAX status
void vm_dobuffer();         // cdecl (state, text) -> EAX status
void vm_dofile();           // cdecl (state, file name) -> EAX status
