// The one-shot and relay components.
#include "game/fw/one_shot.h"

#include "game/fw/behaviour.h"
#include "game/obj/ref_release.h"

using namespace mirel;
using namespace fw::behaviour;
using namespace fw::one_shot;

namespace {

// The call context of the runner that a state is bound to.
uint32_t state_calls(uint32_t state) { return calls_of(ld32(state + kHolder)); }

}  // namespace

MIREL_FN(fw_one_shot_get_class, 0x001D97E0) {
    g_cpu.eax = ld32(kSlotOneShot);
    ret();
}

void fw_one_shot_bind() {
    const uint32_t state = arg(1);
    ithiscall(kBindEntry, state_calls(state), state, g_data.one_shot_entry_name, 0u, 0xFFFFFFFFu);
    ret(4);
}

// Hands the first element over once; an empty (or missing) array hands
// nothing and leaves the one-shot armed.
void fw_one_shot_fire() {
    const uint32_t self = g_cpu.ecx;
    if (ld8(self + kFired) == 0) {
        const uint32_t list = ld32(self + kRunnerObject);
        if (list != 0 && obj::count_of(list) > 0) {
            const uint32_t e = ld32(ld32(list + core::kArrayData));
            const uint32_t world = ld32(ld32(self + kRunnerOwner) + kOwnerWorld);
            vcall(vcall(world, kWorldReceiver), kReceiverTake, e + kElementWord7);
            st8(self + kFired, 1);
        }
    }
    ret(8);
}

void fw_one_shot_reset() {
    st8(g_cpu.ecx + kFired, 0);
    ret();
}

MIREL_FN(fw_relay_get_class, 0x001D8240) {
    g_cpu.eax = ld32(kSlotRelay);
    ret();
}

void fw_relay_bind() {
    const uint32_t state = arg(1);
    ithiscall(kBindEntryByName, state_calls(state), state, g_data.relay_entry_name);
    ret(4);
}

void fw_relay_detach() {
    const uint32_t self = g_cpu.ecx;
    ithiscall(fwbind::kRemoveIfHeld, ld32(self + kRunnerOwner), self);
    ret(4);
}

// Position 0 hands back the relay's value (null included).
MIREL_FN(fw_relay_handle_call, 0x001D8280) {
    const uint32_t self = g_cpu.ecx, state = arg(1), record = arg(2);
    const bool handled = call_position(g_data.relay_names_getter, record, 1) == 0;
    if (handled) ithiscall(kPushObject, calls_of(self), ld32(ld32(state + kItem) + kRelayValue));
    answer_call(handled);
}
