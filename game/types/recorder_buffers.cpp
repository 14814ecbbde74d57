// An event recorder's storage: sized and set up for its channels, given
// back, and the framework recorder's shutdown that sends its kept records.
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/release.h"
#include "game/obj/row_table.h"
#include "game/obj/string_table.h"
#include "game/obj/value_runs.h"
#include "game/refl/teardown.h"
#include "game/types/lifetime.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

struct PoolSetup {
    uint32_t field, size, count, width, build_slot;
};
// The pool at +0x44 is set up twice: the second sizes stay.
constexpr PoolSetup kPools[] = {
    {kRecNameIndex, 256, 32, 1, kPoolBuild},   {kRecPool38, 4096, 256, 1, kPoolBuild},
    {kRecPool44, 512, 32, 1, kPoolBuild},      {kRecPool40, 65536, 4096, 1, kPoolBuild},
    {kRecPool44, 8192, 256, 1, kPoolBuild},    {kRecPool48, 65536, 4096, 4, kPoolBuild4},
};

// Whether the recorder's table at +0x4C is in use (the answer of slot 23 of
// the object at +0x5C; no object, no table).
bool table_used(uint32_t recorder) {
    const uint32_t asked = ld32(recorder + kRecTableUse);
    return asked != 0 && (vcall(asked, kRecTableUseSlot) & 0xFF) != 0;
}

}  // namespace

MIREL_FN(types_recorder_setup_buffers, 0x00096EA0) {
    const uint32_t t = g_cpu.ecx;
    for (const PoolSetup& p : kPools) {
        const uint32_t pool = ld32(t + p.field);
        if (pool == 0) continue;
        st32(pool + kPoolSize, p.size);
        st32(pool + kPoolCount, p.count);
        const uint32_t data = ld32(pool + kPoolData);
        if (data != 0 && static_cast<int32_t>(p.size) >= lds32(data + core::kArrayCount)) {
            thiscall(&arr_set_capacity, data, p.size, p.width);
        }
        vcall(pool, p.build_slot, ld32(pool + kPoolCount));
    }
    if (table_used(t)) {
        const uint32_t table = ld32(t + kRecTable);
        if (table != 0) {
            st32(table + obj::kRowsWanted, kRecTableRows);
            st32(table + obj::kRowsNotice, kRecTableRows);
            thiscall(&obj_rowtable_size, table);
        }
    }
    const uint32_t channels = ld32(t + kRecChannels);
    const uint32_t bytes = ld32(t + kRecChannelBytes);
    const int32_t n = static_cast<int32_t>(kRecBytesPerChannel * channels);
    if (bytes != 0 && n >= lds32(bytes + core::kArrayCount)) {
        thiscall(&arr_set_capacity, bytes, static_cast<uint32_t>(n), 1u);
    }
    vcall(t, kRecSlotChannels, 2 * channels);
    st32(t + kRecCallback, kRecEmptyCallback);
    thiscall(&types_recorder_set_locking, t, 1u);
    ret();
}

MIREL_FN(types_recorder_free_buffers, 0x00097050) {
    const uint32_t t = g_cpu.ecx;
    const uint32_t state = ld32(t + kRecState);
    if ((state & kRecBusy) != 0) return ret();
    st32(t + kRecState, state | kRecBusy);
    for (const uint32_t field : {kRecNameIndex, kRecPool38, kRecPool44, kRecPool40, kRecPool44}) {
        if (const uint32_t pool = ld32(t + field)) thiscall(&obj_strtable_clear, pool);
    }
    if (const uint32_t pool = ld32(t + kRecPool48)) thiscall(&obj_runs_clear_all, pool);
    if (table_used(t)) {
        if (const uint32_t table = ld32(t + kRecTable)) thiscall(&obj_rowtable_clear, table);
    }
    obj::empty_array(ld32(t + kRecChannelBytes));
    lock_off(t + kRecorderLock, false, false);
    st32(t + kRecState, ld32(t + kRecState) & ~kRecBusy);
    ret();
}

MIREL_FN(types_framework_recorder_shutdown, 0x00097160) {
    const uint32_t t = g_cpu.ecx;
    thiscall(&types_recorder_free_buffers, t);
    st8(t + kFrActive, 0);
    if (const uint32_t framework = ld32(core::kFrameworkContextPtr)) {
        st32(framework + refl::kFwFrameworkRecorder, 0);
    }
    Frame f(kMsgSize);
    const uint32_t m = f.local(kMsgSize);
    const uint32_t block = ld32(t + kFrRecords);
    for (uint32_t i = 0; block != 0 && i < ld32(t + kFrRecordCount); ++i) {
        const uint32_t rec = block + kFrRecordSize * i;
        gmemset(m, 0, kMsgSize);
        if (ld32(rec) == 0 && ld32(rec + 4) == 0) break;
        st32(m + kMsgKind, kMsgKindRecord);
        const uint32_t channel = ld32(rec + 4);
        st32(m + kMsgChannel, channel > kMsgTopChannel ? kMsgTopChannel : channel);
        thiscall(&core_slots_set3_unsigned, m, 0u, rec);
        ithiscall(kWriteRecord, t, m, 0xFFFFFFFFu);
    }
    f.leave();
    if (block != 0) {
        refl::free_in_holder(block);
        st32(t + kFrRecords, 0);
    }
    ret();
}
