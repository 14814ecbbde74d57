// Sound data of the device's slots: wave headers, wave images and raw data
// in memory, and files opened through stream objects. Wave data comes from
// outside: every size and offset is checked against what the file or image
// holds, and a refused file leaves the slot as it was.
#include <cstring>

#include "game/arr/default_alloc.h"
#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/obj/release.h"
#include "game/snd/devices.h"
#include "game/snd/snd.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace snd::dev;

namespace {

constexpr uint32_t kFmtSizeAt = 16, kMinFmtSize = 16;
// Largest format chunk read from an image whose length is not known.
constexpr uint32_t kMaxUnboundedFmtSize = 0x10000;
constexpr uint32_t kFormatBytes = 18;

// What a refused load restores: the slot record and its format block.
struct Snapshot {
    uint8_t record[kSlotSize];
    uint8_t format[kFormatBytes];
    uint32_t format_at;
    explicit Snapshot(uint32_t slot) : format_at(ld32(slot + kSFormat)) {
        gread(record, slot, kSlotSize);
        if (format_at != 0) gread(format, format_at, kFormatBytes);
    }
    void restore(uint32_t slot) const {
        gwrite(slot, record, kSlotSize);
        if (format_at != 0) gwrite(format_at, format, kFormatBytes);
    }
};

// The header of a wave image at `header`, which holds `total` bytes (0 =
// not known): the slot's format and data size filled and the offset of the
// first sample byte returned, or 0 (nothing changed) when the format chunk
// is shorter than a format, or it or the data chunk lies past the end.
uint32_t parse_wave(uint32_t slot, uint32_t header, uint32_t total) {
    const uint32_t format = ld32(slot + kSFormat);
    if (format == 0) return 0;
    const uint32_t fmt_size = ld32(header + kFmtSizeAt);
    if (fmt_size < kMinFmtSize) return 0;
    const uint64_t offset = 28ull + fmt_size;
    if (total == 0 ? fmt_size > kMaxUnboundedFmtSize : offset > total) return 0;
    const uint32_t bytes = ld32(header + 24 + fmt_size);
    if (total != 0 && offset + bytes > total) return 0;
    const uint16_t tag = ld16(header + 20), channels = ld16(header + 22), bits = ld16(header + 34);
    st16(format, tag);
    st16(format + 2, channels);
    st32(format + 4, ld32(header + 24));
    st32(format + 8, ld32(header + 28));
    if (tag == kAdpcmTag) {
        st16(format + 12, static_cast<uint16_t>(channels * 36));
        st16(format + 16, 2);
    } else {
        st16(format + 12, static_cast<uint16_t>(sdiv32(channels * bits, 8)));
        st16(format + 16, 0);
    }
    st16(format + 14, bits);
    st32(slot + kSBytes, bytes);
    return static_cast<uint32_t>(offset);
}

// Stream calls with their results checked.
bool stream_read(uint32_t stream, uint32_t buffer, uint32_t bytes) {
    return vcall(stream, kStreamRead, buffer, bytes, 1u) == 1;
}
bool stream_seek(uint32_t stream, uint32_t offset, uint32_t origin) {
    return vcall(stream, kStreamSeek, offset, origin) == 0;
}
// The stream's length (its position moved back to the start), or -1.
int64_t stream_length(uint32_t stream) {
    if (!stream_seek(stream, 0, 2)) return -1;
    const int32_t end = static_cast<int32_t>(vcall(stream, kStreamTell));
    if (end < 0 || !stream_seek(stream, 0, 0)) return -1;
    return end;
}

// Reads and parses the header of the wave file on `stream` (`total` bytes
// long) and leaves the stream at the first sample byte; false when the file
// is refused or a read, seek or allocation fails.
bool read_wave_header(uint32_t slot, uint32_t stream, uint32_t total) {
    const uint32_t head = stack_alloc(40);
    const bool read = total >= 40 && stream_read(stream, head, 40);
    const uint32_t fmt_size = ld32(head + kFmtSizeAt);
    g_cpu.esp += 40;
    if (!read || fmt_size < kMinFmtSize || 28ull + fmt_size > total) return false;
    const uint32_t header_bytes = fmt_size + 28;
    const uint32_t block = ccall(&arr_default_alloc, header_bytes);
    if (block == 0) return false;
    uint32_t offset = 0;
    if (stream_seek(stream, 0, 0) && stream_read(stream, block, header_bytes)) {
        offset = parse_wave(slot, block, total);
    }
    ccall(&heap_operator_delete, block);
    return offset != 0 && stream_seek(stream, offset, 0);
}

// New data of a slot: the block the slot owned before is freed.
void drop_old_data(uint32_t device, const Snapshot& before) {
    uint32_t old_data;
    std::memcpy(&old_data, before.record + kSData, 4);
    if ((before.record[kSFlags] & kOwned) != 0 && old_data != 0) {
        thiscall(&heap_free_in_owner, device, old_data);
    }
}

}  // namespace

MIREL_FN(snd_dev_wave_parse_header, 0x002377D0) {
    g_cpu.eax = parse_wave(arg(1), arg(2), 0);
    ret(8);
}

MIREL_FN(snd_dev_wave_read_header, 0x00237850) {
    const uint32_t slot = arg(1), stream = arg(2);
    const Snapshot before(slot);
    const int64_t total = stream_length(stream);
    const bool ok = total > 0 && read_wave_header(slot, stream, static_cast<uint32_t>(total));
    if (!ok) before.restore(slot);
    g_cpu.eax = ok ? 1 : 0;
    ret(8);
}

MIREL_FN(snd_dev_sound_set_format, 0x00237F70) {
    const uint32_t slot = slot_at(g_cpu.ecx, arg(1)), desc = arg(2);
    const uint32_t format = slot == 0 ? 0 : ld32(slot + kSFormat);
    if (format != 0 && desc != 0) {
        const uint32_t channels = ld32(desc + 12) & 0xFFFF;
        const int32_t bits = lds32(desc + 16);
        const X87 rate = xf(desc + 8);
        const uint32_t kind = ld32(desc + 20);
        const int32_t frame_bytes = static_cast<int32_t>(channels) * sdiv32(bits, 8);
        st16(format + 2, static_cast<uint16_t>(channels));
        st32(format + 4, static_cast<uint32_t>(snd::to_int(rate)));
        st32(format + 8, static_cast<uint32_t>(snd::to_int(X87(frame_bytes) * rate)));
        st16(format + 14, static_cast<uint16_t>(bits));
        st16(format + 12, static_cast<uint16_t>(sdiv32(static_cast<int32_t>(channels) * bits, 8)));
        st16(format + 16, 0);
        if (kind == 7) {
            const uint32_t align = channels * 36;
            st16(format, kAdpcmTag);
            st16(format + 12, static_cast<uint16_t>(align));
            st32(format + 8, (ld32(format + 4) * (align & 0xFFFF)) >> 6);
            st16(format + 14, 4);
            st16(format + 16, 16);
        } else {
            st16(format, 1);
        }
        uint8_t flags = ld8(slot + kSFlags) & ~kRaw;
        if (kind == 2) flags |= kRaw;
        st8(slot + kSFlags, flags | kCreate);
    }
    ret(8);
}

MIREL_FN(snd_dev_sound_set_data, 0x00238050) {
    const uint32_t self = g_cpu.ecx, result = arg(1), data = arg(3), size = arg(5);
    const uint32_t slot = slot_at(self, arg(2));
    bool ok = false;
    if (slot != 0 && data != 0) {
        const Snapshot before(slot);
        if (ld8(slot + kSFlags) & kRaw) {
            st32(slot + kSBytes, size);
            st32(slot + kSData, data);
            ok = true;
        } else if (const uint32_t offset = parse_wave(slot, data, size)) {
            st32(slot + kSData, data + offset);
            ok = true;
        }
        if (ok) {
            drop_old_data(self, before);
            st8(slot + kSFlags, (ld8(slot + kSFlags) & ~kOwned) | kCreate);
        }
    }
    answer(result, ok);
    ret(20);
}

MIREL_FN(snd_dev_sound_load_file, 0x002380A0) {
    const uint32_t self = g_cpu.ecx, result = arg(1), index = arg(2), path = arg(3), desc = arg(4);
    const uint32_t slot = slot_at(self, index);
    bool ok = false;
    const uint32_t heap = thiscall(&core_object_owner_heap, self);
    const uint32_t stream = slot == 0 ? 0 : iccall(kStreamNew, heap);
    if (stream != 0 && vcall(stream, kStreamOpen, path, kStreamOpenMode) != 0) {
        const Snapshot before(slot);
        const int64_t total = stream_length(stream);
        bool header = false;
        if (total > 0 && desc != 0) {
            vcall(self, kDevSlotSetFormat, index, desc);
            st32(slot + kSBytes, static_cast<uint32_t>(total));
            header = true;
        } else if (total > 0) {
            header = read_wave_header(slot, stream, static_cast<uint32_t>(total));
        }
        const uint32_t bytes = ld32(slot + kSBytes);
        const uint32_t block = header && bytes != 0 ? thiscall(&heap_owner_alloc, self, bytes) : 0;
        if (block != 0 && stream_read(stream, block, bytes)) {
            vcall(stream, kStreamDone);
            drop_old_data(self, before);
            st32(slot + kSData, block);
            st8(slot + kSFlags, ld8(slot + kSFlags) | kOwned | kCreate);
            ok = true;
        } else {
            if (block != 0) thiscall(&heap_free_in_owner, self, block);
            before.restore(slot);
        }
    }
    obj::drop_ref(stream);
    answer(result, ok);
    ret(16);
}
