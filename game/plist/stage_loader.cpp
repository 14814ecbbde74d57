// The stage loader: reset, built-in resource, overlay transition and the
// per-frame update.
#include "game/plist/stage_loader.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <unordered_map>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/array_append.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/ref_slots.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/deferred.h"
#include "game/plist/lookups.h"
#include "game/plist/value_store.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

namespace {

ReportBudget g_missing_budget{16};

void report(const char* what, uint32_t loader) {
    if (g_missing_budget.take()) std::fprintf(stderr, "[PLIST] stage loader %08X: %s\n", loader, what);
}

uint32_t find_child(uint32_t node, uint32_t class_ptr) {
    return node == 0 ? 0 : ithiscall(kFindChildByClass, node, ld32(class_ptr));
}

// The guest exception record of a method: state word (-1), handler, link.
uint32_t record_open(uint32_t handler) {
    push(0xFFFFFFFFu);
    seh_enter(handler);
    return g_cpu.esp + 8;
}
void record_close() {
    seh_leave();
    g_cpu.esp += 4;
}

// Children of a group node (its list at +28; 0 = none).
int32_t group_count(uint32_t group) {
    const uint32_t list = group == 0 ? 0 : ld32(group + kGroupChildren);
    return list == 0 ? 0 : obj::count_of(list);
}
uint32_t group_child(uint32_t group, int32_t i) { return obj::element(ld32(group + kGroupChildren), i); }

// Removes child 0 of `group` and drops the reference handed back; false
// when the group did not give it up (the caller stops then).
bool drop_first_child(uint32_t group) {
    const int32_t before = group_count(group);
    push(0);
    const uint32_t out = g_cpu.esp;
    ithiscall(kTakeChildAt, group, out, 0u);
    obj::drop_ref(ld32(out));
    g_cpu.esp += 4;
    return group_count(group) < before;
}

// Moves every child of `from` to the end of `to`, one at a time, running
// `after` for each moved child; nothing moves without a destination.
template <class After>
void move_children(uint32_t from, uint32_t to, uint32_t loader, After after) {
    if (to == 0) {
        if (group_count(from) > 0) report("no scene group to move the nodes to", loader);
        return;
    }
    while (group_count(from) > 0) {
        ithiscall(kAppendChild, to, group_child(from, 0));
        if (!drop_first_child(from)) {
            report("a scene group kept its first child", loader);
            return;
        }
        after();
    }
}

// Sets the enable byte of the owner's owner's children of the suspendable
// kinds.
void enable_suspendables(uint32_t owner, uint8_t on) {
    const uint32_t parent = ld32(owner + kOwner);
    const uint32_t list = parent == 0 ? 0 : ld32(parent + kNodeChildren);
    const uint32_t array = list == 0 ? 0 : ld32(list + kNodeChildren);
    if (array == 0) return;
    for (int32_t i = 0; i < obj::count_of(array); ++i) {
        const uint32_t child = obj::element(array, i);
        for (const uint32_t cls : kSuspendableClassPtrs) {
            if ((thiscall(&core_object_is_kind_of, child, ld32(cls)) & 0xFF) != 0) {
                st8(child + kEnableByte, on);
                break;
            }
        }
    }
}

uint32_t scene_group(uint32_t holder) {
    const uint32_t scene = holder == 0 ? 0 : ld32(holder + kHolderScene);
    return scene == 0 ? 0 : ld32(scene + kSceneGroup);
}

void overlay_call(uint32_t calls, uint32_t text) {
    thiscall(&plist_find_method_by_name, calls, kOverlayMethod);
    thiscall(&plist_push_string, calls, text);
}

int32_t code_index(uint32_t code) {
    for (uint32_t k = 0; k < 4; ++k) {
        if (ld32(kPadCodeTable + 4 * k) == code) return static_cast<int32_t>(k);
    }
    return -1;
}

// The start step: the first code of the table whose pad slot is free.
void overlay_start(uint32_t self, uint32_t owner) {
    const uint32_t pads = find_child(owner, kPadInputClassPtr);
    if (pads == 0) return;
    for (uint32_t c = 0; c < 4; ++c) {
        if (code_index(c) < 0) continue;
        const uint32_t state = thiscall(&plist_slot_for_code, pads, c);
        if (state == 0 || ld8(state + kPadConnected) != 0) continue;
        st32(self + kStageOverlay, 1);
        st32(self + kStageCode, c);
        if (const uint32_t calls = find_child(owner, kCallComponentClassPtr)) {
            overlay_call(calls, kOverlayText);
            thiscall(&plist_push_bool, calls, 0u);
            thiscall(&plist_invoke, calls, kOverlayTag);
            if ((thiscall(&plist_get_bool, calls, 0u) & 0xFF) == 0) {
                overlay_call(calls, kOverlaySecondText);
                thiscall(&plist_invoke, calls, kOverlayTag);
                st8(self + kStageSecondCall, 1);
            }
        }
        return;
    }
}

// State 1: suspend the scene and park its nodes in the holding group.
void overlay_suspend(uint32_t self, uint32_t owner) {
    const uint32_t group = scene_group(find_child(owner, kSceneHolderClassPtr));
    const uint32_t calls = find_child(owner, kCallComponentClassPtr);
    ithiscall(kSetRate, owner, std::bit_cast<uint32_t>(0.0f));
    if (calls != 0 && (ld32(calls + kPauseLow) | ld32(calls + kPauseHigh)) != 0) {
        st8(self + kStageSuspended, 0);
    } else {
        st8(self + kStageSuspended, 1);
        enable_suspendables(owner, 0);
        if (calls != 0) thiscall(&plist_mark_time, calls, 1u);
    }
    if (calls != 0) {
        thiscall(&plist_call_method_by_name, calls, kSuspendMethod, kSuspendTag);
        thiscall(&plist_call_method_by_name, calls, kPauseMethod, kSuspendTag);
    }
    move_children(group, ld32(self + kStageHolding), self, [] {});
    if (const uint32_t list = ld32(self + kStageObjects)) {
        for (int32_t i = 0; i < obj::count_of(list); ++i) ithiscall(kOfferObject, owner, obj::element(list, i));
    }
    st32(self + kStageOverlay, 2);
}

// State 2: the selected slot's bit in the scene's slot node. Without that
// node nothing is marked.
void overlay_mark(uint32_t self, uint32_t owner) {
    const uint32_t group = scene_group(find_child(owner, kSceneHolderClassPtr));
    uint32_t n1 = group_count(group) > 0 ? group_child(group, 0) : 0;
    if (n1 != 0 && (thiscall(&core_object_is_kind_of, n1, ld32(kSlotNodeClassPtr)) & 0xFF) == 0) n1 = 0;
    uint32_t n2 = group_count(n1) > 0 ? group_child(n1, 0) : 0;
    if (n2 != 0 && (thiscall(&core_object_is_kind_of, n2, ld32(kSlotFlagsClassPtr)) & 0xFF) == 0) n2 = 0;
    if (n2 != 0) {
        ithiscall(kFlagsClearAll, n2);
        ithiscall(kFlagsSetBit, n2, static_cast<uint32_t>(code_index(ld32(self + kStageCode))));
    }
    st32(self + kStageOverlay, 3);
}

// State 3: wait until the selected slot's pad is connected and has just
// pressed the button of bit 3.
void overlay_wait(uint32_t self, uint32_t owner) {
    const uint32_t pads = find_child(owner, kPadInputClassPtr);
    if (pads == 0) return;
    const uint8_t bank = ld8(pads + kPadBankByte);
    if (bank == 1) st8(pads + kPadBankByte, 0);
    const uint32_t state = thiscall(&plist_slot_for_code, pads, ld32(self + kStageCode));
    if (bank == 1) st8(pads + kPadBankByte, 1);
    if (state != 0 && ld8(state + kPadConnected) != 0 && (ld8(state + kPadPressed) & kPressedBit) != 0) {
        st32(self + kStageOverlay, 4);
    }
}

// State 4: everything put back.
void overlay_restore(uint32_t self, uint32_t owner) {
    const uint32_t holder = find_child(owner, kSceneHolderClassPtr);
    const uint32_t group = scene_group(holder);
    const uint32_t rebuilt = holder == 0 ? 0 : ld32(holder + kHolderRebuilt);
    const uint32_t calls = find_child(owner, kCallComponentClassPtr);
    while (group_count(group) > 0) {
        if (!drop_first_child(group)) {
            report("a scene group kept its first child", self);
            break;
        }
    }
    ithiscall(kSetRate, owner, std::bit_cast<uint32_t>(1.0f));
    if (ld8(self + kStageSuspended) != 0) {
        enable_suspendables(owner, 1);
        if (calls != 0) {
            thiscall(&plist_mark_time, calls, 0u);
            thiscall(&plist_call_method_by_name, calls, kPauseMethod, kResumeTag);
        }
    }
    if (calls != 0) thiscall(&plist_call_method_by_name, calls, kSuspendMethod, kResumeTag);
    move_children(ld32(self + kStageHolding), group, self, [rebuilt] { ithiscall(kHolderRebuild, rebuilt); });
    if (ld8(self + kStageSecondCall) != 0 && calls != 0) {
        overlay_call(calls, kOverlayCloseText);
        thiscall(&plist_invoke, calls, kOverlayTag);
    }
    st8(self + kStageSecondCall, 0);
    st32(self + kStageOverlay, 0);
}

// The slow-load report's clock and what it watches: per loader, the stage
// object polled and since when.
struct Poll {
    uint32_t object;
    std::chrono::steady_clock::time_point since;
    bool told;
};
std::mutex g_polls_lock;
std::unordered_map<uint32_t, Poll> g_polls;
std::atomic<uint32_t> g_slow_reports{0};
std::atomic<PollClock> g_poll_clock{nullptr};

std::chrono::steady_clock::time_point poll_now() {
    const PollClock clock = g_poll_clock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

void note_poll(uint32_t loader, uint32_t object) {
    const auto now = poll_now();
    std::lock_guard<std::mutex> hold(g_polls_lock);
    Poll& p = g_polls[loader];
    if (p.object != object) p = Poll{object, now, false};
    if (!p.told && now - p.since >= kSlowLoadReport) {
        p.told = true;
        g_slow_reports.fetch_add(1);
        std::fprintf(stderr, "[PLIST] stage loader %08X: stage object %08X still loading after %lld s\n", loader,
                     object, static_cast<long long>(kSlowLoadReport.count()));
    }
}
void forget_poll(uint32_t loader) {
    std::lock_guard<std::mutex> hold(g_polls_lock);
    g_polls.erase(loader);
}

}  // namespace

namespace plist {

void set_stage_poll_clock(PollClock clock) { g_poll_clock.store(clock); }
uint32_t slow_load_reports() { return g_slow_reports.load(); }

}  // namespace plist

MIREL_FN(plist_stage_is_running, 0x001BE2F0) {
    const uint32_t self = g_cpu.ecx;
    g_cpu.eax = (ld8(self + kStageFinished) == 0 ? 1u : 0u) & ld8(self + kStageRunning);
    ret();
}

MIREL_FN(plist_stage_mark_finished, 0x001BE2E0) {
    st8(g_cpu.ecx + kStageFinished, 1);
    ret();
}

MIREL_FN(plist_set_name_at56, 0x001BE310) {
    const uint32_t self = g_cpu.ecx;
    obj::string_slot_replace(self + kStageName, obj::intern(arg(1)));
    ret(4);
}

MIREL_FN(plist_stage_free_objects, 0x001BE350) {
    if (const uint32_t list = ld32(g_cpu.ecx + kStageObjects)) {
        obj::clear_refs(list, false);
        arr::set_capacity(list, 0, 4);
    }
    ret();
}

MIREL_FN(plist_code_index, 0x001BE2B0) {
    g_cpu.eax = static_cast<uint32_t>(code_index(arg(1)));
    ret(4);
}

MIREL_FN(plist_memstream_class, 0x001BE2A0) {
    g_cpu.eax = ld32(kMemoryStreamClassPtr);
    ret();
}

MIREL_FN(plist_get_class_suspendable, 0x001BE2D0) {
    g_cpu.eax = ld32(kSuspendableClassPtr);
    ret();
}

// Without a resource manager the manager's steps are left out (one line
// reported).
MIREL_FN(plist_stage_reset, 0x001BE4F0) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kStageFinished, 0);
    st8(self + kStageRunning, 1);
    obj::string_slot_replace(self + kStagePending, obj::intern(kDefaultStageName));
    obj::assign_ref(self, kStageLoading, 0);
    const uint32_t manager = ld32(kResourceManager);
    st32(kReaderLimit, kReaderLimitValue);
    if (manager == 0) {
        report("no resource manager to reset", self);
    } else {
        st8(manager + kManagerByte, 0);
        obj::assign_ref(manager, kManagerHeapC, heap_for(self, kDefaultHeapId));
        obj::assign_ref(manager, kManagerHeapB, heap_for(self, kDefaultHeapId));
        obj::assign_ref(manager, kManagerHeapA, heap_for(self, kManagerHeapIdA));
    }
    thiscall(&plist_stage_load_builtin, self);
    ret();
}

// The stream class's substitute getter is swapped under the stream-class
// lock, so that no other thread creates a stream meanwhile. Without the
// stream class or the resource manager nothing is loaded (one line).
MIREL_FN(plist_stage_load_builtin, 0x001BE3A0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t manager = ld32(kResourceManager), stream_class = ld32(kStreamClassPtr);
    if (manager == 0 || stream_class == 0) {
        report("no resource manager or stream class for the built-in resource", self);
        ret();
        return;
    }
    const uint32_t state = record_open(kBuiltinHandler);
    {
        std::lock_guard<std::recursive_mutex> hold(stream::stream_class_lock());
        const uint32_t saved = ld32(stream_class + kSubstituteGetter);
        st32(stream_class + kSubstituteGetter, 0x001BE2A0);
        const uint32_t stream = iccall(kNewMemoryStream, heap_for(self, kDefaultHeapId));
        st32(state, 0);
        iccall(kRegisterMemoryFile, kBuiltinName, kBuiltinData, kBuiltinSize);
        const uint32_t loaded = ithiscall(kPackageAcquire, manager, kBuiltinName);
        if (loaded != 0) {
            const uint32_t list = ld32(loaded + kObjectList), objects = ld32(self + kStageObjects);
            if (list != 0 && objects != 0) {
                for (int32_t i = 0; i < obj::count_of(list); ++i) {
                    thiscall(&obj_refarray_push, objects, obj::element(list, i));
                }
            }
            ithiscall(kPackageRelease, manager, ld32(loaded + kObjectPath));
        } else {
            report("the built-in resource did not load", self);
        }
        st32(state, 0xFFFFFFFFu);
        obj::drop_ref(stream);
        st32(stream_class + kSubstituteGetter, saved);
    }
    record_close();
    ret();
}

MIREL_FN(plist_stage_step_overlay, 0x001BE660) {
    const uint32_t self = g_cpu.ecx, owner = ld32(self + kOwner);
    if (ld8(self + kStageStartRequest) != 0 && ld32(self + kStageOverlay) == 0) overlay_start(self, owner);
    switch (ld32(self + kStageOverlay)) {
    case 0:
        g_cpu.set_al(1);
        ret();
        return;
    case 1: overlay_suspend(self, owner); break;
    case 2: overlay_mark(self, owner); break;
    case 3: overlay_wait(self, owner); break;
    case 4: overlay_restore(self, owner); break;
    default: break;
    }
    g_cpu.set_al(0);
    ret();
}

// A load that never completes keeps the game thread in its 16 ms sleep once
// per frame; it is reported once after ten seconds.
MIREL_FN(plist_stage_update, 0x001BEBB0) {
    const uint32_t self = g_cpu.ecx, owner = ld32(self + kOwner);
    const uint64_t now = ld64(owner + kClock);
    const uint64_t elapsed = now - ld64(self + kStageClock);
    st64(self + kStageElapsed, elapsed);
    st64(self + kStageClock, now);
    const X87 count(static_cast<double>(static_cast<int64_t>(elapsed)));
    stf(self + kStageFrameTime, fl(count * xf(kFrameTimeScale)));
    const uint32_t manager = ld32(kResourceManager);
    const uint32_t pending = ld32(self + kStagePending);
    if (pending != 0) {
        if (manager == 0) {
            report("no resource manager to load a stage", self);
        } else {
            const uint32_t holder =
                core::guest_bytes_equal(pending, kDefaultStageName, kDefaultStageNameBytes) ? kDefaultHeapId
                                                                                           : kStageHeapId;
            obj::assign_ref(manager, kManagerHeapC, heap_for(self, holder));
            obj::assign_ref(manager, kManagerHeapB, heap_for(self, holder));
            ithiscall(kOpenLoadBatch, manager);
            const uint32_t stage = ithiscall(kPackageAcquire, manager, pending);
            obj::assign_ref(self, kStageLoading, stage);
        }
        obj::string_slot_replace(self + kStagePending, obj::intern(0));
    } else if (const uint32_t stage = ld32(self + kStageLoading)) {
        if (istdcall(kFlag48IsClear, stage) == 0) {
            note_poll(self, stage);
            istdcall(kSleep, kPollSleepMs);
        } else {
            forget_poll(self);
            if (const uint32_t list = ld32(stage + kObjectList)) {
                for (int32_t i = 0; i < obj::count_of(list); ++i) {
                    ithiscall(kOfferObject, owner, obj::element(list, i));
                }
            }
            if (manager != 0) ithiscall(kPackageRelease, manager, ld32(stage + kObjectPath));
            obj::assign_ref(self, kStageLoading, 0);
            if (manager != 0) ithiscall(kCloseLoadBatch, manager);
        }
    }
    const bool idle = (thiscall(&plist_stage_step_overlay, self) & 0xFF) != 0;
    if (idle && ld8(self + kStageRunning) != 0 && ld8(self + kStageFinished) != 0) st8(self + kStageFinished, 0);
    ret();
}
