// File stream methods and stream devices.
//
// Every length and position that comes from the stream's fields or from a
// device answer is checked before it steers a copy: an image read never
// leaves the image, a device answer outside 0..requested is not trusted, an
// element size of 0 reads nothing.
#include "game/heap/file_stream.h"

#include <algorithm>
#include <cstring>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

bool on_device(uint32_t s) { return ld8(s + kFsOnDevice) != 0; }
uint32_t device(uint32_t s) { return ld32(s + kFsDevice); }
uint32_t handle(uint32_t s) { return ld32(s + kFsHandle); }

// Bytes of the image from the position to its end; 0 for fields that do
// not describe a position inside the image.
int64_t image_left(uint32_t s) {
    const int64_t size = lds32(s + kFsSize), pos = lds32(s + kFsPosition);
    if (size <= 0 || pos < 0 || pos >= size) return 0;
    return size - pos;
}

int32_t read_elements(uint32_t s, uint32_t address, uint32_t size, uint32_t count) {
    if (ld8(s + kFsOpen) == 0) return -1;
    if (size == 0 || count == 0) return 0;
    const int64_t bytes = int64_t{size} * count;
    if (on_device(s)) {
        if (bytes > INT32_MAX) {
            refuse("stream read of %u elements of %u bytes: too large", count, size);
            return -1;
        }
        const int32_t n = static_cast<int32_t>(
            vcall(device(s), kDevRead, handle(s), address, static_cast<uint32_t>(bytes)));
        if (n < 0) return -1;
        const int64_t got = std::min<int64_t>(n, bytes);
        const int64_t whole = got / size;
        if (got != whole * size) {
            // Step back over the partial element.
            vcall(device(s), kDevSeek, handle(s), static_cast<uint32_t>(whole * size - got), 1u);
        }
        return static_cast<int32_t>(whole);
    }
    const int64_t left = image_left(s);
    int64_t take = bytes;
    int64_t result = count;
    if (bytes > left) {
        result = left / size;
        take = result * size;
    }
    if (take > 0) {
        const uint32_t pos = ld32(s + kFsPosition);
        gmemcpy(address, ld32(s + kFsImage) + pos, static_cast<uint32_t>(take));
        st32(s + kFsPosition, pos + static_cast<uint32_t>(take));
    }
    return static_cast<int32_t>(result);
}

}  // namespace

// A path names its device by the text before its first ':'; the devices are
// asked from the last registered down; the default device serves the rest.
MIREL_FN(heap_stream_device_for_path, 0x00064B00) {
    const uint32_t path = arg(1);
    const char* text = gstr(path);
    const char* colon = std::strchr(text, ':');
    uint32_t found = ld32(kDefaultDevice);
    const uint32_t list = ld32(kDeviceList);
    if (colon != nullptr && list != 0) {
        const uint32_t prefix = static_cast<uint32_t>(colon - text);
        const uint32_t entries = ld32(list + kDeviceListEntries);
        for (int32_t i = lds32(list + kDeviceListCount) - 1; i >= 0; --i) {
            const uint32_t dev = ld32(entries + 4 * static_cast<uint32_t>(i));
            if (dev != 0 && (vcall(dev, kDevServes, path, prefix) & 0xFF) != 0) {
                found = dev;
                break;
            }
        }
    }
    g_cpu.eax = found;
    ret();
}

MIREL_FN(heap_file_stream_read, 0x00064B60) {
    g_cpu.eax = static_cast<uint32_t>(read_elements(g_cpu.ecx, arg(1), arg(2), arg(3)));
    ret(12);
}

// A device may start a read that reports through the function; the stream
// then reads the bytes itself and reports how many arrived.
MIREL_FN(heap_file_stream_read_notify, 0x00064C10) {
    const uint32_t s = g_cpu.ecx, address = arg(1), bytes = arg(2), function = arg(3),
                   cookie = arg(4);
    if (ld8(s + kFsOpen) == 0) iccall(function, cookie, 0xFFFFFFFFu);
    if (on_device(s)) vcall(device(s), kDevReadNotify, handle(s), address, bytes, function, cookie);
    const uint32_t n = vcall(s, kStreamSlotRead, address, 1u, bytes);
    g_cpu.eax = iccall(function, cookie, n);
    ret(16);
}

MIREL_FN(heap_file_stream_write_back, 0x00064C70) {
    const uint32_t s = g_cpu.ecx;
    if (!on_device(s) && ld8(s + kFsWriteBack) != 0) {
        const int32_t size = lds32(s + kFsSize);
        vcall(device(s), kDevSeek, handle(s), 0u, 0u);
        vcall(device(s), kDevWrite, handle(s), ld32(s + kFsImage),
              static_cast<uint32_t>(std::max(size, 0)));
    }
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(heap_file_stream_getc, 0x00064CB0) {
    const uint32_t s = g_cpu.ecx;
    uint32_t result = 0xFFFFFFFFu;
    if (on_device(s)) {
        Frame f(4);
        const uint32_t byte = f.local(4);
        if (vcall(device(s), kDevRead, handle(s), byte, 1u) == 1) result = ld8(byte);
        f.leave();
    } else if (image_left(s) > 0) {
        const uint32_t pos = ld32(s + kFsPosition);
        result = ld8(ld32(s + kFsImage) + pos);
        st32(s + kFsPosition, pos + 1);
    }
    g_cpu.eax = result;
    ret();
}

MIREL_FN(heap_file_stream_seek, 0x00064D00) {
    const uint32_t s = g_cpu.ecx, offset = arg(1), origin = arg(2);
    int32_t result = -1;
    if (on_device(s)) {
        const uint32_t before = vcall(s, kStreamSlotTell);
        if (vcall(device(s), kDevSeek, handle(s), offset, origin) != 0) {
            result = 0;
        } else {
            const uint32_t after = vcall(s, kStreamSlotTell);
            switch (origin) {
            case 0: result = after == offset ? 0 : -1; break;
            case 1: result = after - before == offset ? 0 : -1; break;
            case 2: result = 0; break;
            default: break;
            }
        }
    } else if (origin <= 2) {
        const int64_t size = lds32(s + kFsSize);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? lds32(s + kFsPosition) : size;
        const int64_t pos = std::clamp<int64_t>(base + static_cast<int32_t>(offset), 0,
                                                std::max<int64_t>(size, 0));
        st32(s + kFsPosition, static_cast<uint32_t>(pos));
        result = 0;
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(8);
}

MIREL_FN(heap_file_stream_tell, 0x00064DE0) {
    const uint32_t s = g_cpu.ecx;
    g_cpu.eax = on_device(s) ? vcall(device(s), kDevTell, handle(s)) : ld32(s + kFsPosition);
    ret();
}

MIREL_FN(heap_memory_file_lookup, 0x000656B0) {
    const uint32_t name = arg(1), address_out = arg(2), size_out = arg(3);
    st32(address_out, 0);
    st32(size_out, 0);
    const uint32_t list = ld32(kMemoryFileList);
    if (list != 0) {
        const uint32_t entry =
            thiscall(&core_array_find_by_name, list, ld32(kMemoryFileNameMember), name);
        if (entry != 0) {
            st32(address_out, ld32(entry + kMemoryFileAddress));
            st32(size_out, ld32(entry + kMemoryFileSize));
        }
    }
    ret();
}

// The open switch's case bodies are entries of their own. Each is entered
// with the stream in ECX and the stack as at the open's entry (status out,
// mode), and completes the open.

// The memory-file case: the stream is opened on the image of the memory
// file its path names, read through the device mode's fields.
MIREL_FN(heap_file_stream_open_memory_file, 0x0006572A) {
    const uint32_t s = g_cpu.ecx, out = arg(1);
    Frame f(8);
    const uint32_t address = f.local(8), size = f.local(4);
    ccall(&heap_memory_file_lookup, ld32(s + kFsPath), address, size);
    const bool found = ld32(address) != 0;
    if (found) {
        st32(s + kFsPosition, 0);
        st32(s + kFsMemoryFile, ld32(address));
        st32(s + kFsHandle, ld32(address));
        st32(s + kFsSize, ld32(size));
        st8(s + kFsOnDevice, 1);
    }
    f.leave();
    write_status(out, found);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(heap_file_stream_open_refused, 0x00065771) {
    write_status(arg(1), false);
    g_cpu.eax = arg(1);
    ret(8);
}

// Modes 0..6 go through the game's own switch in its image; 8 means the
// mode kept from the open call.
MIREL_FN(heap_file_stream_open_memory, 0x00065700) {
    const uint32_t s = g_cpu.ecx;
    uint32_t mode = arg(2);
    if (on_device(s)) {
        write_status(arg(1), true);
        g_cpu.eax = arg(1);
        return ret(8);
    }
    if (mode == kOpenModeKept) mode = ld32(s + kFsMode);
    if (mode > kOpenModeLast) return jump(&heap_file_stream_open_refused);
    const uint32_t target = jt8(kOpenModeBytes, kOpenModeCases, mode);
    switch (target) {
    case kOpenCaseMemoryFile: return jump(&heap_file_stream_open_memory_file);
    case kOpenCaseFailed: return jump(&heap_file_stream_open_refused);
    default: ijump(target);
    }
}
