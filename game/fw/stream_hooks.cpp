// Attach saves the stream class's substitute getter only when it is not the
// middleware's already, so a detach after two attaches restores the
// original; detach restores only while the middleware's getter is in place.
// Without a stream class neither changes a getter.
#include "game/fw/stream_hooks.h"

using namespace mirel;
using namespace fwstream;

MIREL_FN(fw_stream_component_attach, 0x001B9F70) {
    const uint32_t self = g_cpu.ecx;
    if (const uint32_t owner = ld32(self + kOwner)) ithiscall(kAddUnique, owner, self);
    iccall(kStartUp, 1u);
    if (const uint32_t cls = ld32(kSlotStreamObject)) {
        const uint32_t current = ld32(cls + kSubstituteGetter);
        if (current != kMiddlewareClassGetter) {
            st32(kSavedGetter, current);
            st32(cls + kSubstituteGetter, kMiddlewareClassGetter);
        }
    }
    ret();
}

MIREL_FN(fw_stream_component_detach, 0x001B9FA0) {
    const uint32_t self = g_cpu.ecx;
    if (const uint32_t cls = ld32(kSlotStreamObject)) {
        if (ld32(cls + kSubstituteGetter) == kMiddlewareClassGetter) {
            st32(cls + kSubstituteGetter, ld32(kSavedGetter));
        }
    }
    if (const uint32_t owner = ld32(self + kOwner)) ithiscall(kRemoveIfHeld, owner, self);
    ret();
}

MIREL_FN(fw_stream_slots_setup, 0x001B9FC0) {
    iccall(kSlotsSetUp, arg(1));
    iccall(kSetListener, arg(2));
    ret(8);
}

MIREL_FN(fw_stream_slot_play, 0x001B9FE0) {
    const int32_t slot = static_cast<int32_t>(arg(1));
    if (slot >= 0 && slot < lds32(kSlotCount)) iccall(kSlotPlay, arg(1), arg(2), 0u, arg(3));
    ret(12);
}

MIREL_FN(fw_stream_stop_all, 0x001BA010) {
    iccall(kSlotOpen, 0xFFFFFFFFu, 0u);
    ret();
}
