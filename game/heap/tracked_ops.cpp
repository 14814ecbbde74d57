// Tracked heap operations, heap event accounting, the heap context's table
// maintenance and event broadcast, and the event log and slot table readers.
#include "game/heap/tracked_ops.h"

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "game/heap/status.h"
#include "game/obj/trace_recorder.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

using namespace heap;

// The six tracking words after `own` arguments of the operation.
struct Track {
    uint32_t p, tag1, tag2, tag3, tag4, depth;
};
Track tracking(unsigned own) {
    return Track{arg(own + 1), arg(own + 2), arg(own + 3), arg(own + 4), arg(own + 5), arg(own + 6)};
}

uint32_t default_alignment(uint32_t heap) { return vcall(heap, kSlotDefaultAlignment) & 0xFFFF; }

// The usable size of a block through the heap that holds it; 0 when no
// registered heap does.
uint32_t usable_size(uint32_t block) {
    const uint32_t owner = ccall(&core_heap_find_owner, block);
    return owner == 0 ? 0 : vcall(owner, kSlotUsableSize, block);
}

// Builds the record on the guest stack and hands it to the heap's slot 65.
void send(uint32_t heap, uint32_t kind, uint32_t block, uint32_t size, uint32_t alignment,
          const Track& t) {
    const uint32_t context = core::current_heap_context();
    const uint32_t context_value = context == 0 ? 0 : vcall(context, 24, heap);
    Frame f(trace::kRecordSize);
    const uint32_t r = g_cpu.esp;
    st32(r + 0x00, kind);
    st32(r + 0x08, block);
    st32(r + 0x0C, size);
    st32(r + 0x10, alignment & 0xFFFF);
    st32(r + 0x2C, t.tag1);
    st32(r + 0x38, t.tag2);
    st32(r + 0x40, context_value);
    st32(r + 0x44, t.tag3);
    st32(r + 0x48, t.tag4);
    vcall(heap, kSlotEvent, r, t.p, t.depth + 1);
    f.leave();
}

// An obtaining operation: `result` is the plain operation's answer.
void obtained(uint32_t heap, uint32_t result, uint32_t size, uint32_t alignment, const Track& t,
              unsigned pops) {
    if (result != 0) send(heap, kEventKindObtained, result, size, alignment, t);
    g_cpu.eax = result;
    ret(pops);
}

uint32_t string_size(uint32_t s) { return static_cast<uint32_t>(gstrlen(s)) + 1; }

}  // namespace

MIREL_FN(heap_tracked_alloc_slot51, 0x00065AA0) {
    const uint32_t self = g_cpu.ecx;
    const Track t = tracking(0);
    const uint32_t block = vcall(self, 51);
    if (block == 0) return obtained(self, 0, 0, 0, t, 24);
    obtained(self, block, usable_size(block), default_alignment(self), t, 24);
}

MIREL_FN(heap_tracked_alloc, 0x00065BB0) {
    const uint32_t self = g_cpu.ecx, size = arg(1);
    const Track t = tracking(1);
    const uint32_t block = vcall(self, 52, size);
    obtained(self, block, size, block ? default_alignment(self) : 0, t, 28);
}

MIREL_FN(heap_tracked_alloc_aligned, 0x00065CB0) {
    const uint32_t self = g_cpu.ecx, size = arg(1), alignment = arg(2);
    const Track t = tracking(2);
    obtained(self, vcall(self, 53, size, alignment), size, alignment, t, 32);
}

MIREL_FN(heap_tracked_alloc_array, 0x00065DB0) {
    const uint32_t self = g_cpu.ecx, count = arg(1), element = arg(2);
    const Track t = tracking(2);
    const uint32_t block = vcall(self, 54, count, element);
    obtained(self, block, count * element, block ? default_alignment(self) : 0, t, 32);
}

MIREL_FN(heap_tracked_alloc_array_aligned, 0x00065EC0) {
    const uint32_t self = g_cpu.ecx, count = arg(1), element = arg(2), alignment = arg(3);
    const Track t = tracking(3);
    obtained(self, vcall(self, 55, count, element, alignment), count * element, alignment, t, 36);
}

MIREL_FN(heap_tracked_realloc, 0x00065FC0) {
    const uint32_t self = g_cpu.ecx, old = arg(1), size = arg(2);
    const Track t = tracking(2);
    if (old != 0) send(self, kEventKindReleased, old, usable_size(old), default_alignment(self), t);
    const uint32_t block = vcall(self, 56, old, size);
    obtained(self, block, size, block ? default_alignment(self) : 0, t, 32);
}

MIREL_FN(heap_tracked_realloc_aligned, 0x000661A0) {
    const uint32_t self = g_cpu.ecx, old = arg(1), size = arg(2), alignment = arg(3);
    const Track t = tracking(3);
    if (old != 0) send(self, kEventKindReleased, old, usable_size(old), 0, t);
    obtained(self, vcall(self, 57, old, size, alignment), size, alignment, t, 36);
}

MIREL_FN(heap_tracked_strdup, 0x00066370) {
    const uint32_t self = g_cpu.ecx, s = arg(1);
    const Track t = tracking(1);
    const uint32_t copy = vcall(self, 58, s);
    if (copy == 0) return obtained(self, 0, 0, 0, t, 28);
    obtained(self, copy, string_size(s), default_alignment(self), t, 28);
}

MIREL_FN(heap_tracked_strdup_aligned, 0x00066480) {
    const uint32_t self = g_cpu.ecx, s = arg(1), alignment = arg(2);
    const Track t = tracking(2);
    const uint32_t copy = vcall(self, 59, s, alignment);
    if (copy == 0) return obtained(self, 0, 0, 0, t, 32);
    obtained(self, copy, string_size(s), alignment, t, 32);
}

namespace {

// The multi-block allocations: the plain operation reports through a local
// ResultCode that is copied to the caller's afterwards.
void alloc_several(bool ex) {
    const uint32_t self = g_cpu.ecx, out = arg(1), count = arg(2) & 0xFFFF, sizes = arg(3),
                   blocks = arg(4), extra = ex ? arg(5) : 0;
    const Track t = tracking(ex ? 5 : 4);
    Frame f(4);
    const uint32_t local = g_cpu.esp;
    if (ex) vcall(self, 61, local, count, sizes, blocks, extra);
    else vcall(self, 60, local, count, sizes, blocks);
    if (count != 0 && sizes != 0 && blocks != 0 && is_ok(local)) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) sum += ld32(sizes + 4 * i);
        send(self, kEventKindObtained, ld32(blocks), sum, ex ? 0 : default_alignment(self), t);
    }
    st32(out, ld32(local));
    f.leave();
    g_cpu.eax = out;
    ret(ex ? 44 : 40);
}

}  // namespace

MIREL_FN(heap_tracked_alloc_several, 0x00066590) { alloc_several(false); }
MIREL_FN(heap_tracked_alloc_several_ex, 0x000666E0) { alloc_several(true); }

MIREL_FN(heap_tracked_free_several, 0x00066830) {
    const uint32_t self = g_cpu.ecx, count = arg(1) & 0xFFFF, blocks = arg(2);
    const Track t = tracking(2);
    if (count != 0 && blocks != 0) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t b = ld32(blocks + 4 * i);
            if (b != 0) sum += usable_size(b);
        }
        send(self, kEventKindReleased, ld32(blocks), sum, 0, t);
    }
    vcall(self, 62, count, blocks);
    ret(32);
}

MIREL_FN(heap_tracked_alloc_slot63, 0x00066960) {
    const uint32_t self = g_cpu.ecx, size = arg(1);
    const Track t = tracking(1);
    const uint32_t block = vcall(self, 63, size);
    obtained(self, block, size, block ? default_alignment(self) : 0, t, 28);
}

MIREL_FN(heap_tracked_free, 0x00066A60) {
    const uint32_t self = g_cpu.ecx, block = arg(1);
    const Track t = tracking(1);
    if (block != 0) send(self, kEventKindReleased, block, 0, 0, t);
    g_cpu.eax = vcall(self, 64, block);
    ret(28);
}

MIREL_FN(heap_account_event, 0x00066BB0) {
    const uint32_t self = g_cpu.ecx, amount = arg(1), second = arg(2), flag = arg(3) & 0xFF;
    vcall(self, kSlotOwnAccounting, amount, second, flag);
    if (ld8(self + 0x69) != 0) ccall(&core_heap_stats_update_global, amount, second, flag);
    ret(12);
}

// ------------------------------------------------------------ heap context table

MIREL_FN(heap_context_reset_table, 0x00066BF0) {
    const uint32_t self = g_cpu.ecx;
    gmemset(self + kContextTable, 0, kContextIds * kContextEntrySize);
    g_cpu.eax = vcall(self, 43);
    ret(4);
}

MIREL_FN(heap_context_clear_all_ids, 0x00066C10) {
    const uint32_t self = g_cpu.ecx;
    for (int32_t id = kContextIds - 1; id >= 0; --id) vcall(self, 51, static_cast<uint32_t>(id));
    gmemset(self + kContextTable, 0, kContextIds * kContextEntrySize);
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(heap_context_broadcast_event, 0x00066C40) {
    const uint32_t self = g_cpu.ecx, channel = arg(1), value1 = arg(2), value2 = arg(3);
    uint32_t served[kContextIds];
    uint32_t n = 0;
    for (uint32_t i = 0; i < kContextIds; ++i) {
        const uint32_t heap = ld32(self + kContextTable + kContextEntrySize * i);
        if (heap == 0) continue;
        const uint32_t sink = vcall(heap, kSlotEventSink);
        if (sink == 0) continue;
        bool seen = false;
        for (uint32_t k = 0; k < n && !seen; ++k) seen = served[k] == sink;
        if (seen) continue;
        served[n++] = sink;
        if ((ld32(sink + kSinkFlags) & kSinkTakesBroadcasts) == 0) continue;
        if (((ld32(sink + kSinkChannels) >> (channel & 31)) & 1) == 0) continue;
        Frame f(trace::kRecordSize);
        const uint32_t r = g_cpu.esp;
        st32(r + 0x00, kEventKindBroadcast);
        st32(r + 0x14, channel);
        st32(r + 0x18, value1);
        st32(r + 0x1C, value2);
        vcall(sink, 24, r, 0xFFFFFFFFu);
        f.leave();
    }
    ret(12);
}

// ------------------------------------------------------------ event log readers
// An entry: kind (LEB128, below 32), a signed length byte L (not above the
// limit word), L bytes of payload starting with the presence flags; bit 0
// of the flags: the block address (least significant byte first, as the
// recorder writes it) and the size
// (LEB128) follow. Reads stay inside the log's block.

namespace {

using Entry = trace::StreamReader;

// A reader over the log's block from `offset`; not ok for an offset outside it.
Entry entry_at(uint32_t log, uint32_t offset) {
    const uint32_t block = ld32(log + trace::kOutput);
    if (block == 0) return Entry{0, 0, false};
    const int32_t size = lds32(block + 8);
    const uint32_t data = ld32(block + 16);
    return Entry{data + offset, data + static_cast<uint32_t>(size > 0 ? size : 0),
                 data != 0 && static_cast<int32_t>(offset) >= 0 && static_cast<int32_t>(offset) < size};
}

// Reads the header through the presence flags; the position is then at the
// block address. False when a rule is broken.
bool entry_header(Entry& e) {
    uint32_t kind;
    if (!e.header(&kind)) return false;
    const uint32_t flags = e.uleb();
    return e.ok && (flags & 1) != 0;
}

}  // namespace

MIREL_FN(heap_event_entry_kind, 0x00063D70) {
    const uint32_t out = arg(1), offset = arg(2), value = arg(3);
    Entry e = entry_at(g_cpu.ecx, offset);
    const uint32_t kind = e.ok ? e.uleb() : 0xFFFFFFFFu;
    if (e.ok) st32(value, kind);
    write_status(out, e.ok && static_cast<int32_t>(kind) < 32);
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(heap_event_entry_block, 0x00063DB0) {
    const uint32_t out = arg(1), offset = arg(2), value = arg(3);
    Entry e = entry_at(g_cpu.ecx, offset);
    bool ok = e.ok && entry_header(e);
    if (ok) {
        const uint32_t block = e.le32();
        ok = e.ok;
        if (ok) st32(value, block);
    }
    write_status(out, ok);
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(heap_event_entry_size, 0x00063E20) {
    const uint32_t out = arg(1), offset = arg(2), value = arg(3);
    Entry e = entry_at(g_cpu.ecx, offset);
    bool ok = e.ok && entry_header(e);
    if (ok) {
        e.le32();
        const uint32_t size = e.uleb();
        ok = e.ok;
        if (ok) st32(value, size);
    }
    write_status(out, ok);
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(heap_event_entry_next, 0x00063EB0) {
    const int32_t o = static_cast<int32_t>(arg(1));
    uint32_t next = 0xFFFFFFFFu;
    const uint32_t block = ld32(g_cpu.ecx + trace::kOutput);
    if (block != 0 && o >= 0) {
        const int32_t size = lds32(block + 8);
        const uint32_t data = ld32(block + 16);
        if (data != 0 && o + 1 < size && ld8(data + o) <= 31) {
            const int8_t length = static_cast<int8_t>(ld8(data + o + 1));
            const int64_t n = static_cast<int64_t>(o) + length + 2;
            if (length >= 0 && length <= lds32(trace::kLengthLimit) && n < size)
                next = static_cast<uint32_t>(n);
        }
    }
    g_cpu.eax = next;
    ret(4);
}

MIREL_FN(heap_event_bucket_index, 0x00063EF0) {
    const uint32_t h = arg(1), buckets = ld32(g_cpu.ecx + trace::kKeyIndex);
    const uint32_t c = buckets == 0 ? 0 : ld32(buckets + 8);
    g_cpu.eax = c == 0 ? 0 : h % c;
    ret(4);
}

// ------------------------------------------------------------ slot table

MIREL_FN(heap_slots_count_empty, 0x00063340) {
    const uint32_t list = ld32(g_cpu.ecx + 16);
    uint32_t n = 0;
    if (list != 0) {
        const int32_t count = lds32(list + 8);
        const uint32_t slots = ld32(list + 16);
        for (int32_t i = 0; slots != 0 && i < count; ++i) n += ld32(slots + 4 * i) == 0;
    }
    g_cpu.eax = n;
    ret();
}

MIREL_FN(heap_slots_run_start, 0x00063360) {
    const int32_t i = static_cast<int32_t>(arg(1));
    const uint32_t list = ld32(g_cpu.ecx + 16);
    uint32_t result = 0;
    if (list != 0 && i >= 0 && i < lds32(list + 8) && ld32(list + 16) != 0) {
        const uint32_t slots = ld32(list + 16);
        if (i == 0 || ld32(slots + 4 * (i - 1)) == 0) result = slots + 4 * i;
    }
    g_cpu.eax = result;
    ret(4);
}

MIREL_FN(heap_slots_key_bucket, 0x00063390) {
    const uint32_t key = arg(1), buckets = ld32(g_cpu.ecx + 20);
    const uint32_t c = buckets == 0 ? 0 : ld32(buckets + 8);
    uint32_t result = 0;
    if (key != 0 && c != 0) {
        uint32_t sum = 0;
        for (uint32_t p = key; ld32(p) != 0; p += 4) sum += ld32(p);
        result = sum % c;
    }
    g_cpu.eax = result;
    ret(4);
}
