// The chunk input stream: a small record through which the lexer and the
// compiled-chunk loader read a chunk, byte by byte or in blocks.
#pragma once

#include <cstdint>

namespace vm {

// VmStream (20 bytes, reserved by its creator).
inline constexpr uint32_t kStreamSize = 20;
inline constexpr uint32_t kStreamLeft = 0;    // bytes still unread at the read pointer
inline constexpr uint32_t kStreamPtr = 4;     // next byte
inline constexpr uint32_t kStreamRefill = 8;  // guest routine: cdecl (stream) -> byte or -1
inline constexpr uint32_t kStreamData = 12;   // for the refill routine; 0 for memory streams
inline constexpr uint32_t kStreamName = 16;   // chunk name used in messages

inline constexpr int32_t kEndOfStream = -1;

// The read-one-byte rule: the next byte (0..255) or, when none is left, what
// the refill routine gives (-1 at the end). A stream that has reported its
// end keeps reporting it: it never reads past its block.
int32_t stream_getc(uint32_t z);
// Reads n bytes to dst; returns the number of bytes still missing.
uint32_t stream_read(uint32_t z, uint32_t dst, uint32_t n);

}  // namespace vm

void vm_stream_refill_none();  // cdecl (stream) -> EAX -1
void vm_stream_open_memory();  // cdecl (stream, block, size, name) -> EAX stream or 0
void vm_stream_read();         // cdecl (stream, destination, count) -> EAX bytes missing
