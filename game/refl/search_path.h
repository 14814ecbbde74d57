// Opening files along the search path: the process-wide SearchPath record
// (one InternedString of comma-separated directory prefixes), the open of
// the standard-I/O file stream, which tries each candidate with the
// run-time library's fopen, and the open of the buffered file, which opens
// through the file device that a candidate names and, in its buffered
// modes, reads the whole file into memory; and the setting or dropping of
// the search-path text.
//
// Names are checked before any candidate is formed: a name with a ".."
// component is refused, so that a name from outside cannot leave the
// search directories. A candidate that does not fit the 260-byte buffer is
// passed over.
#pragma once

#include <cstdint>

void refl_search_path();         // cdecl () -> EAX 0x3B7378 (the record made on first use)
void refl_stdio_stream_open();   // method (name, mode text), pops 8 -> EAX stream or 0
void refl_buffered_file_open();  // method (status, mode), pops 8 -> EAX status
void refl_set_search_path();     // cdecl (text or 0)

namespace refl {

inline constexpr uint32_t kSearchPathPtr = 0x003B7378;
inline constexpr uint32_t kSearchPathHeapId = 0x003949C8;  // read by the allocation it uses
inline constexpr uint32_t kDefaultSearchPathPtr = 0x003945B0;
inline constexpr uint32_t kOpenFailureQuiet = 0x003B737C;  // byte
inline constexpr uint32_t kOpenFailureFormat = 0x00322244;
inline constexpr uint32_t kCandidateSize = 260;
inline constexpr uint32_t kMaxCandidates = 256;

inline constexpr uint32_t kRtlFopen = 0x00294492;

// StdioFileStream: +12 name, +24 FILE handle; slot 39 maps a candidate
// (buffer) to the path to open.
inline constexpr uint32_t kStdioName = 12, kStdioFileHandle = 24, kStdioSlotPath = 39;

// BufferedFile fields.
inline constexpr uint32_t kBfName = 12, kBfMode = 20, kBfHandle = 24, kBfDirect = 44,
                          kBfOpen = 45, kBfReadable = 46, kBfWritable = 47,
                          kBfCapacity = 48, kBfSize = 52, kBfPosition = 56, kBfBuffer = 60,
                          kBfDevice = 64;
inline constexpr uint32_t kBfAppendMode = 2, kBfMaxMode = 8;
// Mode tables of the image: the byte table that picks the direct form, the
// two entries it picks from, and the access table (0 read, 1 both, 2 write).
inline constexpr uint32_t kModeDirectBytes = 0x0008A678, kModeDirectTable = 0x0008A670,
                          kModeAccess = 0x0008A684;
// FileDevice slots.
inline constexpr uint32_t kDevNewHandle = 21, kDevDropHandle = 22, kDevOpen = 23, kDevRead = 26,
                          kDevSeek = 28, kDevTell = 29;

// Whether a name has a ".." component (between separators '/' or '\',
// ':' or the ends).
bool has_parent_step(uint32_t name);

}  // namespace refl
