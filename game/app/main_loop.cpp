// The main-loop object through which the game runs: its constructor makes
// the display device, the scene root and the list of wanted names; the
// normal frame loop follows the game-flow node from stage to stage and
// rebuilds the manager objects at each stage change; the timed loop runs a
// fixed number of frames and reports the frame rate.
//
// All routines are methods with the MainLoop in ECX.
#include <algorithm>
#include <cstring>

#include "game/app/app.h"
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace app;

namespace {

void run_frame(uint32_t loop) { ithiscall(kModLoopFrame, loop); }
bool loop_continues(uint32_t loop) { return (ithiscall(kModLoopContinue, loop) & 0xFF) != 0; }

// Stores `object` (already holding the reference the field takes) in the
// field, dropping what the field held.
void replace_ref(uint32_t field, uint32_t object) {
    object_addref(object);
    object_release(ld32(field));
    st32(field, object);
}

}  // namespace

MIREL_FN(app_mainloop_construct, 0x00011920) {
    uint32_t self = g_cpu.ecx;
    uint32_t device_slot = stack_alloc(4);
    iccall(kModCreateDisplayDevice, device_slot, 0);
    ithiscall(kModLoopBaseConstruct, self, ld32(device_slot));
    object_release(ld32(device_slot));
    g_cpu.esp += 4;

    for (uint32_t off : {28u, 32u, 36u, 40u, 48u}) st32(self + off, 0);
    st8(self + kLoopQuit, 0);
    st32(self + kLoopListing, iccall(kStreamNewListing, 0));
    st32(self + kLoopAux, iccall(kModNewLoopAux, 0));

    // The listing looks where the framework context's interned text says.
    uint32_t listing = ld32(self + kLoopListing);
    if (listing == 0) {
        report_missing("name listing", kStreamNewListing);
    } else {
        uint32_t place = thiscall(&core_object_field924_get, ld32(kFrameworkContext));
        string_addref(place);
        string_release(ld32(listing + 8));
        st32(listing + 8, place);
    }
    thiscall(&app_mainloop_collect_names, self);
    ret();
}

MIREL_FN(app_mainloop_destruct, 0x000111A0) {
    uint32_t self = g_cpu.ecx;
    for (uint32_t off : {56u, 52u, 48u, 40u, 36u, 32u, 28u}) object_release(ld32(self + off));
    ithiscall(kModAttachedObjectDestroy, self);
    ret();
}

// (object for +40, object for +36), pops 8.
MIREL_FN(app_mainloop_set_refs, 0x00011620) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = arg(1);
    uint32_t b = arg(2);
    replace_ref(self + 40, a);
    replace_ref(self + 36, b);
    ret(8);
}

// Fetches the listing's names into +48 and keeps those with the wanted
// extension, in their listing order.
MIREL_FN(app_mainloop_collect_names, 0x00011680) {
    uint32_t self = g_cpu.ecx;
    uint32_t listing = ld32(self + kLoopListing);
    if (listing == 0) return ret();

    uint32_t local = stack_alloc(8);  // +0 the array slot, +4 a name copy
    vcall(listing, 22, local);
    replace_ref(self + kLoopNames, ld32(local));
    object_release(ld32(local));

    uint32_t names = ld32(self + kLoopNames);
    if (names != 0) {
        for (int32_t i = lds32(names + core::kArrayCount) - 1; i >= 0; --i) {
            uint32_t copy = local + 4;
            thiscall(&app_strarray_get, names, copy, static_cast<uint32_t>(i));
            if ((iccall(kCoreHasExtension, ld32(copy), kNameExtension) & 0xFF) == 0) {
                thiscall(&app_strarray_remove_at, names, static_cast<uint32_t>(i));
            }
            string_release(ld32(copy));
        }
    }
    g_cpu.esp += 8;
    ret();
}

MIREL_FN(app_mainloop_rebuild_managers, 0x00011780) {
    uint32_t self = g_cpu.ecx;
    ithiscall(kModLoopFlushRoot, self);
    uint32_t root = ld32(self + kLoopRoot);

    uint32_t cls = ld32(kManagerNodeClass);
    uint32_t node = ithiscall(kModNodeFindChildByClass, root, cls);
    if (node != 0 && (thiscall(&core_object_is_kind_of, node, cls) & 0xFF) == 0) node = 0;
    uint32_t owner = node != 0 ? ld32(node + 24) : 0;
    uint32_t target = owner != 0 ? ld32(owner + 80) : 0;
    if (target != 0) {
        vcall(target, 29);
    } else {
        report_missing("manager node of the scene root", cls);
    }

    uint32_t view = ld32(root + 24);
    if (view != 0) vcall(view, 33);

    recreate_managers();

    uint32_t heap = heap_choice(kRebuildHeapId);
    if (heap != 0) vcall(heap, core::kHeapAsk, 0);
    ret();
}
MIREL_KEY(app_mainloop_rebuild_managers, 0x00011781);

MIREL_FN(app_frame_loop, 0x00011A60) {
    uint32_t self = g_cpu.ecx;
    if (ld32(self + kLoopDevice) == 0) return ret();
    st32(kRunningLoop, self);

    if (uint32_t app = ccall(&app_application_acquire)) {
        for (uint32_t off : {180u, 213u, 5u}) st8(app + off, 0);
        for (uint32_t off : {148u, 152u, 156u}) stf(app + off, 0.1f);
        stf(app + 160, 1.0f);
        st8(app + 92, 0);
        st8(app + 94, 1);
        st8(app + 168, 1);
        application_drop_use();
    }

    iccall(kGfxRegisterBoundsClasses);
    iccall(kMovieRegisterModuleClass);
    iccall(kMovieRegisterClasses);
    iccall(kFwregRegisterAll);
    iccall(kFwNop);
    iccall(kGregRegisterAll);
    ithiscall(kModLoopStart, self);
    iccall(kFwNop);
    ithiscall(kModLoopPrepareMember4, self);

    uint32_t node = ithiscall(kModNodeFindChildByClass, ld32(self + kLoopRoot),
                              ld32(kFlowNodeClass));
    if (node != 0) thiscall(&app_string_assign_at60, node, kFirstStageName);

    // Clear colour of the display: opaque black.
    uint32_t target = vcall(ld32(self + kLoopDevice), 36);
    if (target != 0) {
        uint32_t colour = stack_alloc(16);
        stf(colour + 12, 1.0f);
        vcall(target, 179, colour);
        g_cpu.esp += 16;
    }

    if (node == 0) {
        // Nothing says which stage to run: no frame runs, the loop ends.
        report_missing("game-flow node of the scene root", ld32(kFlowNodeClass));
    } else {
        while (ld8(self + kLoopQuit) == 0) {
            if (ld8(node + kFlowStop) != 0) break;
            while (ld8(self + kLoopQuit) == 0 && ld8(node + kFlowRunning) != 0) {
                if (!loop_continues(self)) break;
                run_frame(self);
            }
            if (ld32(node + kFlowStage) == 0) break;
            thiscall(&app_mainloop_rebuild_managers, self);
            st8(node + kFlowRunning, 1);
        }
    }

    thiscall(&app_mainloop_rebuild_managers, self);
    ithiscall(kModLoopStop, self);
    st32(kRunningLoop, 0);
    ret();
}

MIREL_FN(app_timed_frame_loop, 0x00011C00) {
    uint32_t self = g_cpu.ecx;
    if (ld32(self + kLoopDevice) == 0) return ret();

    iccall(kGfxRegisterBoundsClasses);
    iccall(kMovieRegisterModuleClass);
    ithiscall(kModLoopStart, self);
    iccall(kFwNop);
    ithiscall(kModLoopPrepareMember4, self);

    uint32_t member = ld32(self + kLoopMember4);
    uint32_t receiver = member != 0 ? ld32(member + 20) : 0;
    if (receiver == 0) report_missing("message node of the timed loop", self);
    uint32_t message = stack_alloc(12);  // {2, sender 0, code}
    auto broadcast = [&](uint32_t flag_offset, uint8_t flag, uint32_t code_global) {
        if (receiver == 0) return;
        st8(receiver + flag_offset, flag);
        st32(message, 2);
        st32(message + 4, 0);
        st32(message + 8, ld32(code_global));
        ithiscall(kModBroadcastMessage, receiver, message);
    };
    broadcast(208, 0, kTimedMessageCodes[0]);
    broadcast(209, 0, kTimedMessageCodes[1]);
    broadcast(210, 0, kTimedMessageCodes[2]);

    int32_t warm = 0, timed = 0;
    if (uint32_t app = ccall(&app_application_acquire)) {
        warm = std::max(0, lds32(app + kAppWarmFrames));
        timed = std::max(0, lds32(app + kAppTimedFrames));
        application_drop_use();
    }

    loop_continues(self);
    for (int32_t i = 0; i < warm; ++i) run_frame(self);
    loop_continues(self);

    uint32_t timer = iccall(kStreamNewTimer, 0);
    if (timer == 0) {
        report_missing("frame timer", kStreamNewTimer);
    } else {
        vcall(timer, 29);
    }
    for (int32_t i = 1; i < timed; ++i) run_frame(self);
    broadcast(211, 1, kTimedMessageCodes[3]);
    run_frame(self);

    if (timer != 0) {
        vcall(timer, 26);
        // scaled = timed x scale, kept as a float; rate = scaled / elapsed at
        // the precision the x87 control word selects.
        fld(static_cast<double>(timed));
        fmul(ldf(kRateScale));
        float scaled = static_cast<float>(fpop());
        vcall(timer, 24);
        int64_t elapsed = static_cast<int64_t>(g_cpu.edx_eax());
        fld(static_cast<double>(scaled));
        fld(static_cast<double>(elapsed));
        fdivp();
        double rate = fpop();
        if (ld8(kRatePrintDone) == 0) {
            uint64_t bits;
            std::memcpy(&bits, &rate, 8);
            uint32_t answer = iccall(kHeapChannel5Print, kRateFormat, static_cast<uint32_t>(timed),
                                     static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
            if (answer == 2) st8(kRatePrintDone, 1);
        }
    }
    g_cpu.esp += 12;

    ithiscall(kModLoopStop, self);
    object_release(timer);
    ret();
}
