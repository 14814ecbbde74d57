// Heap context shutdown and the final memory report.
#include "game/obj/heap_shutdown.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "game/arr/trace_reader.h"
#include "game/heap/front.h"
#include "game/heap/keyed_lists.h"
#include "game/heap/print.h"
#include "game/obj/release.h"
#include "game/obj/trace_recorder.h"
#include "platform/crt.h"

using namespace mirel;
using namespace obj;

namespace {

uint32_t heap_of(uint32_t context, uint32_t id) { return ld32(context + kHeapRecords + kHeapRecordSize * id); }

// Clears the global, detaches the object (slot 24) and drops its reference.
void drop_aux() {
    const uint32_t old = ld32(kAuxObject);
    st32(kAuxObject, 0);
    vcall(old, 24);
    drop_ref(old);
}

// Formats one column text into `column` (256 bytes).
void column_of(uint32_t column, uint32_t format, uint32_t text, uint32_t args) {
    st32(args, text);
    crt_format_into(column, 256, format, args);
}

void tag_statistics(uint32_t recorder, uint32_t locals) {
    const uint32_t tags = ld32(recorder + trace::kTable2);
    const uint32_t n = thiscall(&heap_strblock_count, tags);
    if (ld32(kSystemAllocator) == 0) st32(kSystemAllocator, kDefaultAllocator);
    const uint32_t words = vcall(ld32(kSystemAllocator), 2, 4 * n);
    heap::report_line(kTagHeader);
    if (words == 0 && n != 0) return;
    gmemset(words, 0, 4 * n);
    int32_t o = 0;
    for (uint32_t k = 0; k < n && o != -1; ++k) {
        st32(words + 4 * k, trace::string_at(tags, o));
        o = static_cast<int32_t>(thiscall(&heap_strblock_next, tags, static_cast<uint32_t>(o)));
    }
    // In the string order of the texts; words that name no tag go first and
    // print nothing.
    std::vector<uint32_t> sorted(n);
    for (uint32_t k = 0; k < n; ++k) sorted[k] = ld32(words + 4 * k);
    std::stable_sort(sorted.begin(), sorted.end(), [](uint32_t a, uint32_t b) {
        if (a == 0 || b == 0) return a == 0 && b != 0;
        return std::strcmp(gstr(a), gstr(b)) < 0;
    });
    for (uint32_t k = 0; k < n; ++k) st32(words + 4 * k, sorted[k]);
    const uint32_t found = locals, column = locals + 0x20, args = locals + 0x120;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t t = ld32(words + 4 * k);
        if (t == 0) continue;
        gmemset(found, 0, 16);
        vcall(recorder, trace::kSlotFindNamed, 0u, 0xFFFFFFFFu, t, found, found + 4, found + 8, found + 12);
        column_of(column, kTagColumn, t, args);
        heap::report_line(kTagLine, column, ld32(found), ld32(found + 4), ld32(found + 8), ld32(found + 12));
    }
}

void type_statistics(uint32_t recorder, uint32_t locals) {
    const uint32_t w = locals, counts = locals + 0x40, column = locals + 0xC0, args = locals + 0x1C0,
                   empty = locals + 0x1D0;
    gmemset(w, 0, 0x40);
    st8(empty, 0);
    auto wk = [w](uint32_t k) { return w + 4 * (k - 1); };
    vcall(recorder, trace::kSlotSummarize, 0u, 0xFFFFFFFFu, wk(1), counts, wk(2), wk(3), wk(4), wk(5), wk(6),
          wk(7), wk(8), 1u, 1u, wk(9), 2u, 0xFFFFFFFFu);
    for (uint32_t t = 0; t < 32; ++t) {
        const uint32_t count = ld32(counts + 4 * t);
        if (count == 0) continue;
        const uint32_t name = trace::vocabulary_name(recorder, trace::kTypeNames, 32, t);
        column_of(column, kTypeColumn, name != 0 ? name : empty, args);
        heap::report_line(kTypeLine, column, count);
    }
    heap::report_line(kSummaryLine, ld32(wk(1)), ld32(wk(2)), ld32(wk(3)), ld32(wk(4)), ld32(wk(5)), ld32(wk(8)),
                      ld32(wk(9)), ld32(wk(6)), ld32(wk(7)));
}

}  // namespace

MIREL_FN(obj_global_aux_set, 0x00078580) {
    const uint32_t o = arg(1);
    if (ld32(kAuxObject) != o) {
        if (ld32(kAuxObject) != 0) drop_aux();
        st32(kAuxObject, o);
    }
    ret();
}

MIREL_FN(obj_heapctx_shutdown, 0x000785D0) {
    const uint32_t self = g_cpu.ecx;
    vcall(self, 47);
    if (self == ld32(core::kBaseContext) && ld32(kAuxObject) != 0) drop_aux();
    vcall(self, 53);
    const uint32_t fw = ld32(core::kFrameworkContextPtr);
    if (fw != 0 && ld8(fw + kFwTypeStats) != 0) vcall(self, 63, 0u);
    for (uint32_t i = kHeapIds - 1; i >= 1; --i) {
        if (i >= 4 && i <= 6) continue;
        if (heap_of(self, i) != 0) vcall(self, 51, i);
    }
    ret();
}

MIREL_FN(obj_heapctx_release_heap, 0x00078690) {
    const uint32_t self = g_cpu.ecx, i = arg(1);
    const uint32_t record = self + kHeapRecords + kHeapRecordSize * i;
    const uint32_t h = i < kHeapIds ? ld32(record) : 0;
    if (h != 0) {
        st32(record, 0);
        Frame f(4);
        const uint32_t status = g_cpu.esp;
        if ((ld32(h + obj::kCountWord) & core::kObjectCountMask) == 1) {
            const uint32_t lo = vcall(h, 45);
            if (lo != 0 || g_cpu.edx != 0) vcall(h, 85, 0u);
            vcall(h, 30);
            const uint32_t flags = ld32(record + kHeapRegionFlags);
            if (flags & kRegionInHeapBlock) {
                st32(record + kHeapRegionFlags, flags & ~kRegionInHeapBlock);
                const uint32_t r = vcall(h, 24);
                if (r != 0) {
                    vcall(h, 22, status, 0u, 0u, 0u, 0u);
                    const uint32_t owner = ccall(&core_heap_find_owner, r);
                    if (owner != 0) {
                        drop_ref(owner);
                        ccall(&heap_operator_delete, r);
                    }
                }
            } else if (flags & kRegionFromSystem) {
                st32(record + kHeapRegionFlags, flags & ~(kRegionInHeapBlock | kRegionFromSystem));
                const uint32_t r = vcall(h, 24);
                if (r != 0) {
                    const uint32_t s = vcall(h, 34);
                    vcall(h, 22, status, 0u, 0u, 0u, 0u);
                    if (ld32(kSystemAllocator) == 0) st32(kSystemAllocator, kDefaultAllocator);
                    vcall(ld32(kSystemAllocator), 16, status, r, s);
                }
            }
        }
        f.leave();
        drop_ref(h);
        if (i == ld32(self + kHeapLastReleased) + 1) st32(self + kHeapLastReleased, i);
    }
    ret(4);
}

MIREL_FN(obj_heapctx_final_report, 0x000787E0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t fw = ld32(core::kFrameworkContextPtr);
    const uint32_t recorder = fw != 0 ? ld32(fw + kFwRecorder) : 0;
    Frame f(0x200);
    const uint32_t locals = g_cpu.esp;
    if (recorder != 0) {
        if (ld8(fw + kFwTagStats) != 0 && ld32(recorder + trace::kTable2) != 0) tag_statistics(recorder, locals);
        if (ld8(fw + kFwTypeStats) != 0) type_statistics(recorder, locals);
    }
    std::vector<uint32_t> pools;
    for (uint32_t i = 0; i < kHeapIds; ++i) {
        const uint32_t h = heap_of(self, i);
        if (h == 0) continue;
        const uint32_t p = vcall(h, 87);
        if (p == 0 || std::find(pools.begin(), pools.end(), p) != pools.end()) continue;
        pools.push_back(p);
        if (fw != 0 && ld8(fw + kFwPoolCalls) != 0 && static_cast<int32_t>(vcall(p, 33)) > 0) vcall(p, 41);
        vcall(p, 22);
    }
    if (fw != 0 && ld32(fw + kFwRecorder) != 0) {
        const uint32_t t = ld32(fw + kFwRecorder);
        st32(fw + kFwRecorder, 0);
        drop_ref(t);
    }
    for (uint32_t i = 0; i < kHeapIds; ++i) {
        const uint32_t h = heap_of(self, i);
        if (h != 0 && vcall(h, 87) != 0) vcall(h, 88, 0u);
    }
    f.leave();
    ret();
}
