// Deferred named calls and their clock.
#include "game/plist/deferred.h"

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"
#include "platform/crt.h"

using namespace mirel;

namespace plist {

namespace {

int64_t clock_of(uint32_t component) { return static_cast<int64_t>(ld64(ld32(component + kOwner) + kClock)); }
int64_t due_of(uint32_t record) { return static_cast<int64_t>(ld64(record + kCallDue)); }
bool pending(uint32_t record) { return ld8(record + kCallPending) != 0; }
uint32_t queue_of(uint32_t component) { return ld32(component + kDeferred); }

// Exchanges the component's current store with the record's; the
// references move with the pointers.
void swap_stores(uint32_t component, uint32_t record) {
    const uint32_t current = store_of(component);
    st32(component + kStore, ld32(record + kCallStore));
    st32(record + kCallStore, current);
}

void enter_method(uint32_t component, uint32_t name, uint32_t qualifier, int32_t index) {
    select_or_init(component);
    const uint32_t queue = queue_of(component);
    const int32_t n = obj::count_of(queue);
    uint32_t record = n > 0 ? obj::element(queue, n - 1) : 0;
    if (record == 0 || pending(record)) {
        record = create(component, kNewDeferredCall);
        if (record == 0) return;
        const bool kept = obj::push_ref(queue, record);
        obj::drop_ref(record);  // the queue holds the record
        if (!kept) return;
    }
    obj::string_slot_replace(record + kCallName, obj::intern(name));
    obj::string_slot_replace(record + kCallQualifier, obj::intern(qualifier));
    st32(record + kCallIndex, static_cast<uint32_t>(index));
}

// Posts the prepared record: its due time is the clock plus the delay in
// units, it takes the current store's arguments, and it moves in front of
// the first record that is free or due strictly later.
void push_frame(uint32_t component, uint32_t tag, uint32_t delay_low, uint32_t delay_high) {
    const uint32_t queue = queue_of(component);
    const int32_t last = obj::count_of(queue) - 1;
    const uint32_t record = last >= 0 ? obj::element(queue, last) : 0;
    if (record == 0 || pending(record)) {
        heap::refuse("call component %08X: a deferred call posted without one prepared", component);
        return;
    }
    const uint32_t unit = static_cast<uint32_t>(kTicksPerDelayUnit);
    stdcall(&rtl_int64_mul, delay_low, delay_high, unit, 0u);
    const uint64_t offset = uint64_t{g_cpu.edx} << 32 | g_cpu.eax;
    const int64_t due = static_cast<int64_t>(static_cast<uint64_t>(clock_of(component)) + offset);
    st64(record + kCallDue, static_cast<uint64_t>(due));
    swap_stores(component, record);
    obj::string_slot_replace(record + kCallTag, obj::intern(tag));
    st8(record + kCallPending, 1);
    int32_t p = 0;
    while (p < last) {
        const uint32_t r = obj::element(queue, p);
        if (!pending(r) || due_of(r) > due) break;
        ++p;
    }
    move_element(queue, last, p);
}

void deferred_reset(uint32_t record) {
    st8(record + kCallPending, 0);
    st64(record + kCallDue, 0);
    obj::string_slot_replace(record + kCallName, 0);
    obj::string_slot_replace(record + kCallQualifier, 0);
    obj::string_slot_replace(record + kCallTag, 0);
    st32(record + kCallIndex, 0);
    if (const uint32_t store = ld32(record + kCallStore)) store_clear(store);
}

void run_deferred(uint32_t component) {
    if (ld8(component + kInitialised) == 0) return;
    const uint32_t queue = queue_of(component);
    const int32_t n = obj::count_of(queue);
    if (n == 0) return;
    const int64_t now = clock_of(component);
    const uint64_t mark = ld64(component + kPauseLow);
    if (mark != 0) {
        const uint64_t passed = static_cast<uint64_t>(now) - mark;
        for (int32_t i = 0; i < obj::count_of(queue); ++i) {
            const uint32_t r = obj::element(queue, i);
            if (!pending(r)) break;
            st64(r + kCallDue, ld64(r + kCallDue) + passed);
        }
        st64(component + kPauseLow, static_cast<uint64_t>(now));
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t r = obj::element(queue, 0);
            if (!pending(r) || due_of(r) > now) break;
            obj::add_ref(r);
            find_method(component, ld32(r + kCallName), ld32(r + kCallQualifier), lds32(r + kCallIndex));
            swap_stores(component, r);
            invoke(component, ld32(r + kCallTag));
            deferred_reset(r);
            // Calls posted while it ran may have moved it.
            const int32_t at = obj::index_of(queue, r);
            if (at >= 0) move_element(queue, at, obj::count_of(queue) - 1);
            obj::drop_ref(r);
        }
    }
    store_clear(store_of(component));
}

}  // namespace

}  // namespace plist

using namespace plist;

MIREL_FN(plist_enter_method, 0x001C4D70) { select_entry<&enter_method>(); }

MIREL_FN(plist_enter_method_by_name, 0x001C4EC0) { select_by_name_entry<&enter_method>(); }

MIREL_FN(plist_push_frame, 0x001C5790) {
    push_frame(g_cpu.ecx, arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(plist_push_frame_named, 0x001C5970) {
    const uint32_t c = g_cpu.ecx, tag = arg(4), low = arg(5), high = arg(6);
    enter_method(c, arg(1), arg(2), static_cast<int32_t>(arg(3)));
    push_frame(c, tag, low, high);
    ret(24);
}

MIREL_FN(plist_push_frame_by_name, 0x001C59B0) {
    const uint32_t c = g_cpu.ecx, tag = arg(2), low = arg(3), high = arg(4);
    enter_method(c, arg(1), 0, kAnyIndex);
    push_frame(c, tag, low, high);
    ret(16);
}

MIREL_FN(plist_mark_time, 0x001C4020) {
    const uint32_t c = g_cpu.ecx;
    st64(c + kPauseLow, (arg(1) & 0xFF) != 0 ? static_cast<uint64_t>(clock_of(c)) : 0);
    ret(4);
}

MIREL_FN(plist_run_deferred, 0x001C5AE0) {
    run_deferred(g_cpu.ecx);
    ret();
}

MIREL_FN(plist_deferred_reset, 0x001C4250) {
    deferred_reset(g_cpu.ecx);
    ret();
}
