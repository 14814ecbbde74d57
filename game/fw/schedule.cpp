// Scheduled entries and the owner's list of them.
#include "game/fw/schedule.h"

#include <cstdio>

#include "game/core/heap/heap.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::sched;

namespace {

// What the update argument leads to.
float step_time(uint32_t u) { return ldf(ld32(ld32(u + 16) + 16) + 40); }
uint32_t call_context(uint32_t u) { return ld32(ld32(u + 16) + 20); }

// The owner's list without element i: the entry's reference is dropped, the
// tail moves down and the vacated last slot is cleared.
void drop_at(uint32_t list, uint32_t i) {
    obj::drop_ref(ld32(ld32(list + 16) + 4 * i));
    thiscall(&core_array_remove_at, list, i);
    st32(ld32(list + 16) + 4 * ld32(list + 8), 0);
}

// A name field takes a fresh interned copy of `text`, releasing what it held.
void set_name(uint32_t field, uint32_t text) {
    obj::string_slot_replace(field, fw::intern_text(text));
}

}  // namespace

uint32_t fw::sched::record_kind(int32_t value) {
    const int32_t q = value / 10000;
    if (static_cast<uint32_t>(q) > 8) return 0;
    const uint32_t target = jt8(kKindByteTable, kKindJumpTable, static_cast<uint32_t>(q));
    if (target == ld32(kKindJumpTable)) return value >= 1000 ? 2 : 0;
    if (target == ld32(kKindJumpTable + 4)) return 1;
    if (target == ld32(kKindJumpTable + 8)) return 2;
    return 0;
}

// (u) -> AL: 1 while waiting; else the fire (first time) or after-fire step.
MIREL_FN(fw_sched_entry_update, 0x001B8C40) {
    const uint32_t e = g_cpu.ecx, u = arg(1);
    const float elapsed = fl(X87(ldf(e + kElapsed)) + X87(step_time(u)));
    stf(e + kElapsed, elapsed);
    if (ld8(e + kFired) != 0) {
        vcall(e, kSlotAfterFire, u);
    } else if (!(elapsed >= ldf(e + kDelay))) {  // also NaN: keep waiting
        g_cpu.set_al(1);
    } else {
        st8(e + kFired, 1);
        vcall(e, kSlotFire, u);
    }
    ret(4);
}

// (u): every entry updated once in order; those answering 0 leave the list.
MIREL_FN(fw_schedule_update, 0x001B8CB0) {
    const uint32_t owner = g_cpu.ecx, u = arg(1);
    const uint32_t list = ld32(owner + kOwnerList);
    uint32_t n = ld32(list + 8);
    for (uint32_t i = 0; i < n; ++i) {
        thiscall(&fw_sched_entry_update, ld32(ld32(list + 16) + 4 * i), u);
        if ((g_cpu.eax & 0xFF) == 0) {
            drop_at(list, i);
            --i;
            --n;
        }
    }
    ret(4);
}

// (u): every entry but an undelivered call entry is flushed; the list is
// then emptied and its slots cleared.
MIREL_FN(fw_schedule_flush_all, 0x001B8D20) {
    const uint32_t owner = g_cpu.ecx, u = arg(1);
    const uint32_t list = ld32(owner + kOwnerList);
    const uint32_t n = ld32(list + 8);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(ld32(list + 16) + 4 * i);
        const bool undelivered_call = vcall(e, kSlotClass) == ld32(kCallEntryClassSlot) && ld8(e + kCallDeliver) == 0;
        if (!undelivered_call) vcall(e, kSlotFlush, u);
    }
    const uint32_t count = ld32(list + 8);
    for (uint32_t i = 0; i < count; ++i) obj::drop_ref(ld32(ld32(list + 16) + 4 * i));
    for (uint32_t i = 0; i < count; ++i) st32(ld32(list + 16) + 4 * i, 0);
    st32(list + 8, 0);
    ret(4);
}

// (u, class): the entries of exactly that class are flushed and leave.
MIREL_FN(fw_schedule_flush_class, 0x001B8DD0) {
    const uint32_t owner = g_cpu.ecx, u = arg(1), cls = arg(2);
    const uint32_t list = ld32(owner + kOwnerList);
    uint32_t n = ld32(list + 8);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(ld32(list + 16) + 4 * i);
        if (vcall(e, kSlotClass) != cls) continue;
        vcall(e, kSlotFlush, u);
        drop_at(list, i);
        --i;
        --n;
    }
    ret(8);
}

// (name, delay): a named entry waiting `delay`.
MIREL_FN(fw_schedule_add_named_entry, 0x001B90E0) {
    const uint32_t owner = g_cpu.ecx, name = arg(1), delay = arg(2);
    fw::add_new_to_list(owner, ld32(owner + kOwnerList), kNewNamedEntry, [&](uint32_t e) {
        set_name(e + kNamedName, name);
        st32(e + kDelay, delay);
    });
    ret(8);
}

// (name1, name2, delay, six words, deliver byte, byte): a call entry whose
// index is not yet known (-1).
MIREL_FN(fw_schedule_add_call_entry, 0x001B8E50) {
    const uint32_t owner = g_cpu.ecx;
    uint32_t a[12];
    for (unsigned n = 1; n <= 11; ++n) a[n] = arg(n);
    fw::add_new_to_list(owner, ld32(owner + kOwnerList), kNewCallEntry, [&](uint32_t e) {
        set_name(e + kCallName1, a[1]);
        set_name(e + kCallName2, a[2]);
        st32(e + kCallIndex, 0xFFFFFFFFu);
        st32(e + kDelay, a[3]);
        for (unsigned w = 0; w < 6; ++w) st32(e + kCallWords + 4 * w, a[4 + w]);
        st8(e + kCallDeliver, static_cast<uint8_t>(a[10]));
        st8(e + kCallByte, static_cast<uint8_t>(a[11]));
    });
    ret(44);
}

// (record): an entry for a source record: its delay, end time, six words,
// value and the kind the value's range selects.
MIREL_FN(fw_schedule_add_record_entry, 0x001B8F90) {
    const uint32_t owner = g_cpu.ecx, r = arg(1);
    fw::add_new_to_list(owner, ld32(owner + kOwnerList), kNewRecordEntry, [&](uint32_t e) {
        st32(e + kDelay, ld32(r + 16));
        const float duration = ldf(r + 20);
        const float end = duration == ldf(kNoDuration) ? ldf(kEndlessTime) : fl(X87(ldf(r + 16)) + X87(duration));
        stf(e + kRecordEnd, end);
        for (uint32_t w = 0; w < 24; w += 4) st32(e + kRecordWords + w, ld32(r + 24 + w));
        const int32_t v = static_cast<int32_t>(ld32(r + 12));
        st32(e + kRecordKind, record_kind(v));
        st32(e + kRecordValue, static_cast<uint32_t>(v));
    });
    ret(4);
}

// (u) -> AL 0 once the end time is reached (AH the FPU status word), else
// the fire operation runs and AL = 1.
MIREL_FN(fw_entry_fire_until_end, 0x001B8B10) {
    const uint32_t e = g_cpu.ecx, u = arg(1);
    fld(ldf(e + kElapsed));
    fcom(ldf(e + kRecordEnd));
    fpop();
    const bool ended = ldf(e + kRecordEnd) <= ldf(e + kElapsed);
    if (ended) {
        fnstsw_ax();
        g_cpu.set_al(0);
    } else {
        vcall(e, kSlotFire, u);
        g_cpu.set_al(1);
    }
    ret(4);
}

// (u) -> EAX: AL 0 before the entry fired, -1 without an index, else the
// named call's answer.
MIREL_FN(fw_call_entry_invoke, 0x001B8B40) {
    const uint32_t e = g_cpu.ecx, u = arg(1);
    if (ld8(e + kFired) == 0) {
        g_cpu.set_al(0);
    } else if (ld32(e + kCallIndex) == 0xFFFFFFFFu) {
        g_cpu.eax = 0xFFFFFFFFu;
    } else {
        ithiscall(fw::kPlistCallMethod, call_context(u), kCallMethodName, ld32(e + kCallName1), ld32(e + kCallIndex),
                  kCallKey);
    }
    ret(4);
}

// (u) -> AL 1 when the service answered a usable handle (kept at +24/+28).
MIREL_FN(fw_named_entry_resolve, 0x001B8B70) {
    const uint32_t e = g_cpu.ecx, u = arg(1);
    const uint32_t cc = call_context(u);
    ithiscall(fw::kPlistFindMethodByName, cc, kNamedMethodName);
    ithiscall(fw::kPlistPushString, cc, ld32(e + kNamedName));
    ithiscall(fw::kPlistInvoke, cc, kResolveKey);
    ithiscall(fw::kPlistGetPair, cc, 0);
    const uint32_t lo = g_cpu.eax, hi = g_cpu.edx;
    bool resolved = false;
    if (!(lo == 0xFFFFFFFFu && hi == 0xFFFFFFFFu) && !(lo == 0 && hi == 0)) {
        if (ithiscall(fw::kPlistGetInt, cc, 0) == 4) {
            st32(e + kNamedHandleLo, lo);
            st32(e + kNamedHandleHi, hi);
            resolved = true;
        }
    }
    g_cpu.set_al(resolved ? 1 : 0);
    ret(4);
}

// (u) -> EAX: u when the entry holds no handle, else the release call's
// answer; the handle stays.
MIREL_FN(fw_named_entry_release, 0x001B8BF0) {
    const uint32_t e = g_cpu.ecx, u = arg(1);
    const uint32_t lo = ld32(e + kNamedHandleLo), hi = ld32(e + kNamedHandleHi);
    if (lo == 0 && hi == 0) {
        g_cpu.eax = u;
    } else {
        const uint32_t cc = call_context(u);
        ithiscall(fw::kPlistFindMethodByName, cc, kNamedMethodName);
        ithiscall(fw::kPlistPushString, cc, kReleaseText);
        ithiscall(fw::kPlistPushPair, cc, lo, hi);
        ithiscall(fw::kPlistInvoke, cc, kReleaseKey);
    }
    ret(4);
}
