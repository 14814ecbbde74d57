// The framework's release: the first one tells the event recorder that
// shutdown has started; the one that brings the use count to 0 tears the
// FrameworkContext down in two phases and frees it.
#include "game/app/app.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/lists.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/ref_slots.h"
#include "game/obj/release.h"
#include "game/refl/teardown.h"
#include "game/types/lifetime.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;
using refl::release_field;

namespace {

// Drops one reference of an object that is normally there; a 0 is passed
// over.
void release(uint32_t object) { obj::drop_ref(object); }

// Drops one reference of the interned string in a slot and clears it.
void release_string(uint32_t slot) {
    if (const uint32_t p = ld32(slot)) thiscall(&app_string_release_ref, p - 8);
    st32(slot, 0);
}

// Every heap of a heap list: locking off, and the lock of the heap's
// attached object closed and dropped.
void heaps_unlocked(uint32_t list_global, uint32_t status) {
    const uint32_t list = ld32(list_global);
    if (list == 0) return;
    const int32_t count = lds32(list + 4);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t now = ld32(list_global);
        const uint32_t data = now == 0 ? 0 : ld32(now);
        const uint32_t heap = data == 0 ? 0 : ld32(data + 4 * static_cast<uint32_t>(i));
        if (heap == 0) continue;
        vcall(heap, kHeapSetLocking, status, 0u);
        const uint32_t attached = vcall(heap, kHeapAttached);
        if (attached != 0 && ld32(attached + kRecorderLock) != 0) {
            lock_off(attached + kRecorderLock, false, false);
        }
    }
}

// The exit callbacks, the last appended first; the list is read again for
// each call. Then the list and its entries go back to their heaps.
void run_exit_callbacks(uint32_t k) {
    st8(k + refl::kFwCallbacksRunning, 1);
    const uint32_t at_start = ld32(k + refl::kFwExitCallbacks);
    const int32_t last = at_start == 0 ? -1 : lds32(at_start + kCallbackCount) - 1;
    for (int32_t j = last; j >= 0; --j) {
        const uint32_t list = ld32(k + refl::kFwExitCallbacks);
        if (list == 0 || j >= lds32(list + kCallbackCount)) continue;
        iccall(ld32(ld32(list + kCallbackData) + 4 * static_cast<uint32_t>(j)));
    }
    if (const uint32_t list = ld32(k + refl::kFwExitCallbacks)) {
        refl::free_in_holder(ld32(list + kCallbackData));
        refl::free_in_holder(list);
    }
    st32(k + refl::kFwExitCallbacks, 0);
}

// Releases every element of R's object array and empties it.
void empty_root_array(uint32_t root) {
    const uint32_t a = ld32(root + kRootArray);
    if (a == 0) return;
    const int32_t count = lds32(a + core::kArrayCount);
    const uint32_t data = ld32(a + core::kArrayData);
    if (data != 0) {
        for (int32_t i = 0; i < count; ++i) release(ld32(data + 4 * static_cast<uint32_t>(i)));
        for (int32_t i = 0; i < count; ++i) st32(data + 4 * static_cast<uint32_t>(i), 0);
    }
    st32(a + core::kArrayCount, 0);
}

}  // namespace

MIREL_FN(types_framework_context_teardown, 0x000976E0) {
    const uint32_t k = g_cpu.ecx;
    auto root = [k] { return ld32(k + refl::kFwRoot); };
    Frame f(4);
    const uint32_t status = f.local(4);
    if (root() != 0) {
        thiscall(&obj_refarray_remove_kind, root());
        if (ld8(root() + kRootAttached) != 0) thiscall(&obj_detach_and_release, root());
        for (const uint32_t field : {kRootObject38, kRootObject40, kRootObject3C}) {
            if (root() != 0) release_field(root() + field);
        }
    }
    if (const uint32_t lock = ld32(kStringPoolLock)) {
        st32(kStringPoolLock, 0);
        release(lock);
    }
    heaps_unlocked(core::kHeapListOdd, status);
    heaps_unlocked(core::kHeapListEven, status);
    if (const uint32_t context = ld32(core::kBaseContext)) vcall(context, kContextTeardown47);
    if (ld32(k + refl::kFwRecorder) != 0) {
        vcall(ld32(k + refl::kFwRecorder), kRecorderTeardown);
        ithiscall(kSetScopeName, ld32(k + refl::kFwRecorder), kTeardownName);
    }
    if (ld8(k + refl::kFwHeapSlot54) != 0) {
        if (const uint32_t context = ld32(core::kBaseContext)) vcall(context, kContextTeardown54);
    }
    run_exit_callbacks(k);
    if (root() != 0) {
        empty_root_array(root());
        release_field(root() + kRootObject0C);
    }
    release(ld32(k + refl::kFwObject3C));
    release(ld32(kClockObject));
    st32(kClockObject, 0);
    if (const uint32_t shared = ld32(refl::kSharedMemberListPtr)) {
        thiscall(&obj_list_set_count, shared, ld32(k + refl::kFwMembersAtStart));
    }
    if (const uint32_t table = ld32(k + refl::kFwClassTable)) {
        refl::release_class_entries(table, lds32(table + core::kListCount),
                                    lds32(k + refl::kFwClassesAtStart));
    }
    release(ld32(k + refl::kFwObject4C));
    st32(k + refl::kFwObject4C, 0);
    if (const uint32_t x = ld32(k + refl::kFwObject44)) {
        vcall(x, kObject44Stop);
        if (const uint32_t block = vcall(x, kObject44Block)) {
            vcall(x, kObject44Close, status, 0u, 0u, 0u, 0u);
            refl::free_in_holder(block);
        }
        if (root() != 0) release_field(root() + kRootObject38);
        release(x);
        st32(k + refl::kFwObject44, 0);
    }
    release_field(k + refl::kFwObject68);
    release_field(k + refl::kFwObject50);
    release(ld32(k + refl::kFwObject38));
    release(ld32(k + refl::kFwRoot));
    // Logs and the channel print's default callback and level.
    const uint32_t log = ld32(kDebugLog);
    st8(kFrameworkStarted, 0);
    st32(kMessageCallback, kDefaultMessageCallback);
    st32(kMessageLevel, kDefaultMessageLevel);
    release(log);
    const uint32_t errors = ld32(kErrorLog);
    st32(kDebugLog, 0);
    release(errors);
    st32(kErrorLog, 0);
    ccall(&app_string_pool);
    release_string(k + refl::kFwString398);
    ccall(&app_string_pool);
    release_string(k + refl::kFwString39C);
    f.leave();
    ret();
}

MIREL_FN(types_framework_release, 0x00097E80) {
    const uint32_t k = ld32(core::kFrameworkContextPtr);
    const uint64_t uses =
        (static_cast<uint64_t>(ld32(kUseCountHigh)) << 32) | ld32(kUseCountLow);
    if (k == 0 || uses == 0) {
        heap::refuse("framework release without a framework in use (context %08X, %llu uses)", k,
                     static_cast<unsigned long long>(uses));
        return ret();
    }
    if (ld8(k + refl::kFwShutdownStarted) == 0) {
        st8(k + refl::kFwShutdownStarted, 1);
        if (const uint32_t recorder = ld32(k + refl::kFwRecorder)) {
            vcall(recorder, kRecorderFirstRelease);
            ithiscall(kSetScopeName, ld32(k + refl::kFwRecorder), kFirstReleaseName);
        }
    }
    const uint64_t left = uses - 1;
    st32(kUseCountLow, static_cast<uint32_t>(left));
    st32(kUseCountHigh, static_cast<uint32_t>(left >> 32));
    if (left != 0) return ret();
    thiscall(&types_framework_context_teardown, k);
    if (const uint32_t now = ld32(core::kFrameworkContextPtr)) thiscall(&refl_framework_teardown, now);
    if (const uint32_t now = ld32(core::kFrameworkContextPtr)) {
        release_string(now + refl::kFwString39C);
        release_string(now + refl::kFwString398);
        iccall(kRtlFree, now);
    }
    st32(core::kFrameworkContextPtr, 0);
    ret();
}
