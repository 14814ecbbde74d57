// The controller input component: attach, detach and the per-frame poll.
#include "game/plist/pad_input.h"

#include "game/obj/array_append.h"
#include "game/obj/field_ops.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"
#include "game/plist/stage_loader.h"
#include "game/plist/target_finder.h"
#include "game/plist/value_store.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

// Without the key holder component the key bindings are left alone.
MIREL_FN(plist_pad_attach, 0x001BF060) {
    const uint32_t self = g_cpu.ecx, owner = ld32(self + kOwner);
    push(0xFFFFFFFFu);
    seh_enter(kPadAttachHandler);
    const uint32_t state = g_cpu.esp + 8;
    obj::assign_ref(self, kPadLoader, ithiscall(kFindChildByClass, owner, ld32(kStageLoaderClassPtr)));
    const uint32_t states = ld32(self + kPadStates);
    for (int32_t i = 0; i < kPadStateCount; ++i) {
        const uint32_t p = iccall(kNewPadState, heap_for(self, kDefaultHeapId));
        st32(state, 0);
        if (states != 0) thiscall(&obj_refarray_push, states, p);
        st32(state, 0xFFFFFFFFu);
        obj::drop_ref(p);
    }
    const uint32_t lists = ld32(owner + kOwnerLists), item = ld32(self + kPadItem);
    ithiscall(kAddPair, lists, item, ld32(owner + kOwnerPairValue));
    ithiscall(kListAdd, lists, item);
    if (const uint32_t holder = ithiscall(kFindChildByClass, owner, ld32(kSceneHolderClassPtr))) {
        const uint32_t keys = ld32(holder + kKeyHolderKeys);
        for (const uint32_t key : kReleasedKeys) ithiscall(kKeyListRemove, keys, key);
        ithiscall(kComponentRefresh, holder);
    }
    seh_leave();
    g_cpu.esp += 4;
    ret();
}

MIREL_FN(plist_pad_detach, 0x001BEE00) {
    const uint32_t self = g_cpu.ecx, owner = ld32(self + kOwner);
    const uint32_t lists = ld32(owner + kOwnerLists), item = ld32(self + kPadItem);
    ithiscall(kRemovePair, lists, item, ld32(owner + kOwnerPairValue));
    ithiscall(kListRemove, lists, item);
    ret();
}

// Input is frozen while the stage loader's byte +46 is set. A device whose
// port has no PadState pair in the array is skipped.
MIREL_FN(plist_pad_poll, 0x001BEE30) {
    const uint32_t self = g_cpu.ecx, owner = ld32(self + kOwner);
    const uint32_t loader = ld32(self + kPadLoader);
    if (loader != 0 && ld8(loader + kStageFrozen) != 0) {
        ret();
        return;
    }
    const uint32_t lists = ld32(owner + kOwnerLists);
    const uint32_t holder = lists == 0 ? 0 : ld32(lists + kListsDevices);
    const uint32_t devices = holder == 0 ? 0 : ld32(holder + kDeviceArray);
    const uint32_t states = ld32(self + kPadStates);
    if (devices == 0 || states == 0) {
        ret();
        return;
    }
    Frame f(8);
    const uint32_t x = f.local(8), y = f.local(4);
    for (int32_t i = 0; i < obj::count_of(devices); ++i) {
        const uint32_t d = obj::element(devices, i);
        const uint32_t port = vcall(d, kDevicePort);
        const uint8_t connected = static_cast<uint8_t>(vcall(d, kDeviceConnected));
        if ((port & 0xFFFCu) != 0) continue;
        const int32_t k = static_cast<int32_t>(port & 3);
        if (obj::count_of(states) <= k + kPadBankB) continue;
        const uint32_t a = obj::element(states, k), b = obj::element(states, k + kPadBankB);
        st8(a + kPadConnected, connected);
        st8(b + kPadConnected, connected);
        if (connected != 0) {
            vcall(d, kDeviceStick, 0u, x, y);
            ithiscall(kSetStickA, a, ld32(x), ld32(y));
            vcall(d, kDeviceStick, 1u, x, y);
            ithiscall(kSetStickB, a, ld32(x), ld32(y));
            ithiscall(kSetButtons, a, vcall(d, kDeviceButtons));
        } else {
            ithiscall(kSetStickA, a, 0u, 0u);
            ithiscall(kSetStickB, a, 0u, 0u);
            ithiscall(kSetButtons, a, 0u);
        }
    }
    f.leave();
    ret();
}
