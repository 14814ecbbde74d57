// The search path and the two opens that use it.
#include "game/refl/search_path.h"

#include "game/arr/fstream_write.h"
#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/delegating.h"
#include "game/heap/file_stream.h"
#include "game/heap/print.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace refl {

bool has_parent_step(uint32_t name) {
    uint32_t run = 0;  // characters of the current component, 3 = longer than ".."
    bool dots = true;
    for (uint32_t p = name;; ++p) {
        const uint8_t c = ld8(p);
        if (c == 0 || c == '/' || c == '\\' || c == ':') {
            if (dots && run == 2) return true;
            if (c == 0) return false;
            run = 0;
            dots = true;
            continue;
        }
        if (c != '.') dots = false;
        if (run < 3) ++run;
    }
}

}  // namespace refl

namespace {

// Locals: the candidate buffer, the search-path cursor and a status word.
constexpr uint32_t kLocalBuffer = kCandidateSize, kLocalCursor = kCandidateSize + 4,
                   kLocalStatus = kCandidateSize + 8, kLocals = kCandidateSize + 8;

bool has_char(uint32_t name, char c) {
    return iccall(cio::kRtlStrchr, name, static_cast<uint32_t>(static_cast<uint8_t>(c))) != 0;
}

// A name is absolute when it starts with a separator or names a drive.
bool is_absolute(uint32_t name) {
    const uint8_t first = ld8(name);
    return first == '/' || first == '\\' || has_char(name, ':');
}

// Appends the name to the prefix in the buffer; false (the buffer left as
// it was) when the candidate would not fit.
bool append_name(uint32_t buffer, uint32_t name) {
    const size_t have = gstrlen(buffer), add = gstrlen(name);
    if (have + add >= kCandidateSize) return false;
    gmemcpy(buffer + static_cast<uint32_t>(have), name, static_cast<uint32_t>(add) + 1);
    return true;
}

// The search-path text, or 0 without a record.
uint32_t search_text() {
    const uint32_t record = ld32(ccall(&refl_search_path));
    return record == 0 ? 0 : ld32(record);
}

// Gives the device's handle back and drops the file's reference to it.
void release_device(uint32_t file) {
    const uint32_t device = ld32(file + kBfDevice);
    if (device == 0) return;
    vcall(device, kDevDropHandle, ld32(file + kBfHandle));
    obj::drop_ref(device);
    st32(file + kBfDevice, 0);
}

}  // namespace

MIREL_FN(refl_search_path, 0x0008A320) {
    if (ld32(kSearchPathPtr) == 0) {
        const uint32_t record = ccall(&heap_alloc_in_id_3949c8, 4u);
        if (record != 0) st32(record, 0);
        st32(kSearchPathPtr, record);
        if (record != 0) obj::string_slot_replace(record, obj::intern(ld32(kDefaultSearchPathPtr)));
    }
    g_cpu.eax = kSearchPathPtr;
    ret();
}

MIREL_FN(refl_stdio_stream_open, 0x0008B4A0) {
    const uint32_t stream = g_cpu.ecx, name = arg(1), mode = arg(2);
    if (name == 0) {
        g_cpu.eax = 0;
        return ret(8);
    }
    Frame f(kLocals);
    const uint32_t buffer = f.local(kLocalBuffer), cursor = f.local(kLocalCursor);
    const bool absolute = is_absolute(name);
    bool directory = !absolute && (has_char(name, '/') || has_char(name, '\\'));
    obj::string_slot_replace(stream + kStdioName, obj::intern(name));
    uint32_t result = 0;
    if (has_parent_step(name)) {
        st32(stream + kStdioFileHandle, 0);
    } else {
        st32(cursor, search_text());
        bool more = true;
        for (uint32_t k = 0; k < kMaxCandidates && more; ++k) {
            st8(buffer, 0);
            if (absolute) {
                more = false;
            } else if (directory) {
                directory = false;
            } else if ((ccall(&core_search_path_next, cursor, buffer, kCandidateSize) & 0xFF) == 0) {
                break;
            }
            if (!append_name(buffer, name)) continue;
            const uint32_t path = vcall(stream, kStdioSlotPath, buffer);
            const uint32_t file = iccall(kRtlFopen, path, mode);
            st32(stream + kStdioFileHandle, file);
            if (file != 0) {
                result = stream;
                break;
            }
        }
    }
    f.leave();
    g_cpu.eax = result;
    ret(8);
}

MIREL_FN(refl_buffered_file_open, 0x0008A390) {
    const uint32_t file = g_cpu.ecx, status = arg(1), mode = arg(2);
    const uint32_t ok = ld32(core::kStatusOkWord), failed = ld32(core::kStatusFailedWord);
    if (ld8(file + kBfOpen) == 1) {
        st32(status, failed);
        g_cpu.eax = status;
        return ret(8);
    }
    Frame f(kLocals);
    const uint32_t buffer = f.local(kLocalBuffer), cursor = f.local(kLocalCursor);
    const uint32_t word = f.local(kLocalStatus);
    st32(file + kBfMode, mode);
    if (mode <= kBfMaxMode) {
        const uint32_t pick = ld8(kModeDirectBytes + mode);
        st8(file + kBfDirect, ld32(kModeDirectTable + 4 * pick) == ld32(kModeDirectTable + 4) ? 1 : 0);
        switch (ld8(kModeAccess + mode)) {
            case 0: st8(file + kBfReadable, 1); st8(file + kBfWritable, 0); break;
            case 1: st8(file + kBfReadable, 1); st8(file + kBfWritable, 1); break;
            case 2: st8(file + kBfReadable, 0); st8(file + kBfWritable, 1); break;
            default: break;
        }
    }
    st32(file + kBfCapacity, 0);
    st32(file + kBfPosition, 0);
    uint32_t result = failed;
    const uint32_t name = ld32(file + kBfName);
    const bool absolute = name != 0 && is_absolute(name);
    st32(cursor, search_text());
    if (name == 0 || has_parent_step(name)) st32(cursor, 0);
    while (ld32(cursor) != 0) {
        st8(buffer, 0);
        if (absolute) {
            st32(cursor, 0);
        } else if ((ccall(&core_search_path_next, cursor, buffer, kCandidateSize) & 0xFF) == 0) {
            break;
        }
        if (!append_name(buffer, name)) continue;
        const uint32_t old = ld32(file + kBfDevice);
        const uint32_t device = ccall(&heap_stream_device_for_path, buffer);
        obj::add_ref(device);
        if (device != old && old != 0) vcall(old, kDevDropHandle, ld32(file + kBfHandle));
        obj::drop_ref(old);
        st32(file + kBfDevice, device);
        if (device == 0) break;
        if (device != old) st32(file + kBfHandle, vcall(device, kDevNewHandle));
        // The device takes over the candidate's reference.
        const uint32_t path = obj::intern(buffer);
        result = ld32(vcall(device, kDevOpen, word, ld32(file + kBfHandle), path, mode));
        if (result == ok) break;
    }
    const uint32_t device = ld32(file + kBfDevice);
    bool opened = result != failed;
    if (opened) {
        vcall(device, kDevSeek, ld32(file + kBfHandle), 0u, 2u);
        st32(file + kBfSize, vcall(device, kDevTell, ld32(file + kBfHandle)));
        vcall(device, kDevSeek, ld32(file + kBfHandle), 0u, 0u);
        if (ld8(file + kBfDirect) == 0) {
            const uint32_t size = ld32(file + kBfSize);
            opened = thiscall(&arr_fstream_set_size, file, size) == 0;
            if (opened && static_cast<int32_t>(size) > 0) {
                const uint32_t n =
                    vcall(device, kDevRead, ld32(file + kBfHandle), ld32(file + kBfBuffer), size);
                if (n != size) {
                    st32(file + kBfSize, n);
                    thiscall(&arr_fstream_set_size, file, n);
                }
            }
        }
    }
    if (!opened) {
        heap::print_once(kOpenFailureQuiet, &heap_channel6_print, kOpenFailureFormat, name);
        release_device(file);
        st32(status, failed);
    } else {
        st32(file + kBfPosition, mode == kBfAppendMode ? ld32(file + kBfSize) : 0);
        st8(file + kBfOpen, 1);
        st32(status, ok);
    }
    f.leave();
    g_cpu.eax = status;
    ret(8);
}

MIREL_FN(refl_set_search_path, 0x0008C230) {
    const uint32_t text = arg(1);
    ccall(&refl_search_path);
    const uint32_t record = ld32(kSearchPathPtr);
    if (text != 0) {
        if (record != 0) obj::string_slot_replace(record, obj::intern(text));
    } else if (record != 0) {
        obj::string_slot_replace(record, 0);
        if (const uint32_t owner = ccall(&core_heap_find_owner, record)) {
            vcall(owner, core::kHeapFree, record);
        }
        st32(kSearchPathPtr, 0);
    }
    ret();
}
