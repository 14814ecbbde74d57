// The heap statistics line and the heap key check.
#include "game/arr/heap_report.h"

#include "game/heap/front.h"
#include "game/heap/print.h"

using namespace mirel;

namespace {

// Heap fields and slots read by the report and the key check.
constexpr uint32_t kResolveByObject = 0x71;  // byte
constexpr uint32_t kResolvedValue = 0x78;
constexpr uint32_t kStat88 = 0x88, kStat8C = 0x8C, kStatA8 = 0xA8;
constexpr uint32_t kResolver = 0xB4;
constexpr uint32_t kResolverLookup = 93;   // resolver (key) -> EAX value
constexpr uint32_t kSlotNameKey = 97;      // () -> EAX a value naming the heap, or 0
constexpr uint32_t kStatSlots[] = {89, 40, 100, 99, 46, 45};  // in call order

// Image data: the statistics line's format and the stand-in for a missing
// name.
constexpr uint32_t kStatsFormat = 0x0031B1B0;
constexpr uint32_t kNoName = 0x0031B3A0;

// The name the current heap context gives the heap; the stand-in text when
// the heap names nothing, there is no context, or the context has no name.
uint32_t heap_name(uint32_t heap) {
    if (vcall(heap, kSlotNameKey) == 0) return kNoName;
    const uint32_t key = vcall(heap, kSlotNameKey);
    const uint32_t context = core::current_heap_context();
    const uint32_t name = context == 0 ? 0 : vcall(context, core::kContextHeapName, key);
    return name == 0 ? kNoName : name;
}

}  // namespace

// method (title or 0), pops 4: the title line when given, then the
// statistics line: (name, slots 45, 46, 99, 100, +0x88, +0x8C, +0x88 - +0x8C,
// +0xA8, slots 40, 89). Every line is followed by the log flush.
MIREL_FN(arr_heap_report, 0x000703C0) {
    const uint32_t self = g_cpu.ecx, title = arg(1);
    const uint32_t s88 = ld32(self + kStat88), s8C = ld32(self + kStat8C);
    const uint32_t sA8 = ld32(self + kStatA8);
    heap::report_title(title);
    const uint32_t name = heap_name(self);
    uint32_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = vcall(self, kStatSlots[i]);
    heap::report_line(kStatsFormat, name, v[5], v[4], v[3], v[2], s88, s8C, s88 - s8C, sA8, v[1],
                      v[0]);
    ret(4);
}

// The report's flush tail entered on its own: log flush, then the report's
// return.
MIREL_FN(arr_heap_report_flush_tail, 0x00070500) {
    ccall(&core_log_flush);
    ret(4);
}

// method (key), pops 4 -> AL = 1 when this heap is the one known under the
// key: through the heap's own resolver when byte +0x71 is set, else through
// the block-owner table.
MIREL_FN(arr_heap_matches_key, 0x00070360) {
    const uint32_t self = g_cpu.ecx, key = arg(1), key_word = argp(1);
    bool match = false;
    if (ld8(self + kResolveByObject) != 0) {
        if (const uint32_t resolver = ld32(self + kResolver)) {
            match = vcall(resolver, kResolverLookup, key) == ld32(self + kResolvedValue);
        }
    } else {
        // The lookup writes the heap it finds over the key's stack word.
        const uint32_t status = stack_alloc(4);
        ccall(&heap_lookup_block_owner, status, key, key_word);
        match = ld32(status) == ld32(core::kStatusOkWord) && ld32(key_word) == self;
        g_cpu.esp += 4;
    }
    g_cpu.set_al(match ? 1 : 0);
    ret(4);
}

MIREL_FN(arr_heap_matches_key_return, 0x00070387) { ret(4); }
