// File block reader: reads fixed blocks of an open file into a caller's
// buffer (or one from the reader's owner heap), reporting failures on the
// debug output and closing itself after one. Methods take the reader in ECX.
#pragma once

#include <cstdint>

void arr_filereader_close();        // (status), pops 4 -> EAX status
void arr_filereader_read_block();   // (status, offset, bytes, &buffer), pops 16 -> EAX status

namespace arr {

// Reader fields: its name word (for the reports) and the stream.
inline constexpr uint32_t kReaderName = 0x08, kReaderStream = 0x0C;

// Stream slots; the reader's own slots.
inline constexpr uint32_t kReaderStreamClose = 22, kReaderStreamRead = 25,
                          kReaderStreamSeek = 36;
inline constexpr uint32_t kReaderSlotClosed = 21, kReaderSlotClose = 23;
inline constexpr uint32_t kReaderHeapAlloc = 52;

// Report formats: (offset, name), (bytes, name), (name).
inline constexpr uint32_t kReaderSeekFailed = 0x0031A748;
inline constexpr uint32_t kReaderNoMemory = 0x0031A71C;
inline constexpr uint32_t kReaderReadFailed = 0x0031A708;

}  // namespace arr
