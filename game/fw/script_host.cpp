// Script files: read whole, run up to the first end marker.
#include "game/fw/script_host.h"

#include <cstdio>
#include <cstring>

#include "game/fw/fw.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::script_host;

namespace {

// Guest functions of other subsystems.
// bind_host_close, bind_host_run_string and bind_host_run_buffer.
constexpr uint32_t kBindClose = 0x00238FF0, kBindRunText = 0x00238A30, kBindRunBuffer = 0x00238AB0;
constexpr uint32_t kNewProbe = 0x001A7C20;   // cdecl (heap)
constexpr uint32_t kNewStream = 0x001940B0;  // movie_new_movie_stream: cdecl (heap)
// movie_stream_size (), movie_stream_set_buffered and _set_background (byte),
// movie_stream_wait ().
constexpr uint32_t kStreamSize = 0x00196100, kModeA = 0x00195C30, kModeB = 0x00195C40;
constexpr uint32_t kWaitRead = 0x00195BE0;
constexpr uint32_t kAllocAligned = 0x000587F0;  // cdecl (size, alignment, heap)
constexpr uint32_t kFreeIn = 0x00058810;        // cdecl (block, heap)
constexpr uint32_t kOpenSlot = 0x5C / 4, kCloseSlot = 0x60 / 4, kReadSlot = 0x64 / 4;
// The mode string of the file opens (image data).
constexpr uint32_t kReadMode = 0x003124E0;

void free_text(uint32_t self) {
    const uint32_t text = ld32(self + kText);
    if (text == 0) return;
    iccall(kFreeIn, text, fw::creation_heap(self));
    st32(self + kText, 0);
}

void refuse(const char* why, uint32_t path) {
    std::fprintf(stderr, "[FW] script file %s: %s\n", path != 0 ? gstr(path) : "(none)", why);
}

// The load proper; the caller drops the probe and the stream.
int32_t load_and_run(uint32_t self, uint32_t path, uint32_t heap, uint32_t stream) {
    if (stream == 0 || vcall(stream, kOpenSlot, path, kReadMode) == 0) return -1;
    const uint32_t n = ithiscall(kStreamSize, stream);
    if (n == 0 || n > kMaxFileSize) {
        if (n != 0) refuse("larger than the script file limit; not loaded", path);
        vcall(stream, kCloseSlot);
        return -1;
    }
    free_text(self);
    const uint32_t buffer = iccall(kAllocAligned, n, 0x40u, heap);
    if (buffer == 0) {
        vcall(stream, kCloseSlot);
        return -1;
    }
    st32(self + kText, buffer);
    ithiscall(kModeA, stream, 0u);
    ithiscall(kModeB, stream, 0u);
    const uint32_t got = vcall(stream, kReadSlot, buffer, 1u, n);
    ithiscall(kWaitRead, stream);
    ithiscall(kModeA, stream, 1u);
    ithiscall(kModeB, stream, 1u);
    vcall(stream, kCloseSlot);
    if (got != n) {
        refuse("read short; not run", path);
        return -1;
    }
    const int64_t at = find_marker(buffer, n);
    if (at < 0) return -1;
    st8(buffer + static_cast<uint32_t>(at), 0);
    return static_cast<int32_t>(thiscall(&fw_script_host_run_buffer, self, buffer, static_cast<uint32_t>(at), path));
}

}  // namespace

int64_t fw::script_host::find_marker(uint32_t buffer, uint32_t n) {
    constexpr uint32_t m = sizeof(kMarker) - 1;
    for (uint32_t i = 0; n >= m && i <= n - m; ++i) {
        uint32_t k = 0;
        while (k < m && ld8(buffer + i + k) == static_cast<uint8_t>(kMarker[k])) ++k;
        if (k == m) return i;
    }
    return -1;
}

// Frees the text and closes the machine.
MIREL_FN(fw_script_host_close, 0x001D6460) {
    free_text(g_cpu.ecx);
    ijump(kBindClose);
}

MIREL_FN(fw_script_host_run_text, 0x001D64A0) { ijump(kBindRunText); }

MIREL_FN(fw_script_host_run_buffer, 0x001D64B0) { ijump(kBindRunBuffer); }

MIREL_FN(fw_script_host_run_file, 0x001D64C0) {
    const uint32_t self = g_cpu.ecx, path = arg(1);
    const uint32_t heap = fw::creation_heap(self);
    const uint32_t probe = iccall(kNewProbe, heap);
    int32_t result = -1;
    if (probe != 0 && (thiscall(&fw_file_probe_exists, probe, path) & 0xFF) == 0) {
        result = 2;
    } else if (probe != 0) {
        const uint32_t stream = iccall(kNewStream, heap);
        result = load_and_run(self, path, heap, stream);
        obj::drop_ref(stream);
    }
    obj::drop_ref(probe);
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(4);
}

// Opens the path with the held stream and closes it again.
MIREL_FN(fw_file_probe_exists, 0x001DC3A0) {
    const uint32_t held = ld32(g_cpu.ecx + 8), path = arg(1);
    uint8_t opened = 0;
    if (held != 0 && vcall(held, kOpenSlot, path, kReadMode) != 0) {
        vcall(held, kCloseSlot);
        opened = 1;
    }
    g_cpu.set_al(opened);
    ret(4);
}
