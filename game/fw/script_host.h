// The script host's file side: a script file is read whole into a 64-byte
// aligned block on the framework heap and the text before its first "[EOF]"
// marker runs as one chunk; the open probe that tells whether a file is
// there. Methods take `this` in ECX and pop their arguments.
//
// Script host: +12 the script machine, +20 the text of the last loaded file
// (or 0). File probe: +8 the stream it opens with.
#pragma once

#include <cstdint>

void fw_script_host_close();       // ()
void fw_script_host_run_text();    // (text), pops 4 -> EAX run result
void fw_script_host_run_buffer();  // (buffer, length, chunk name), pops 12 -> EAX run result
void fw_script_host_run_file();    // (path), pops 4 -> EAX run result, 2 no file, -1 failure
void fw_file_probe_exists();       // (path), pops 4 -> AL 1 when it opens

namespace fw::script_host {

inline constexpr uint32_t kText = 20;
// The largest script file read: above it the load is refused.
inline constexpr uint32_t kMaxFileSize = 16u << 20;
inline constexpr char kMarker[] = "[EOF]";

// Offset of the first whole `marker` inside `n` bytes at `buffer`, or -1.
int64_t find_marker(uint32_t buffer, uint32_t n);

}  // namespace fw::script_host
