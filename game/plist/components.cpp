// Short virtual methods of the framework components.
#include "game/plist/components.h"

#include "game/core/core.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

namespace {

void bind_by_name(uint32_t calls, uint32_t object, uint32_t name) {
    thiscall(&plist_bind_entry_by_name, calls, object, name);
}

// A cache slot filled from the owner's child of the class held in
// `class_slot`; a filled slot is never looked up again.
void cache_child(uint32_t self, uint32_t field, uint32_t class_slot) {
    if (ld32(self + field) != 0) return;
    st32(self + field, ithiscall(kFindChildByClass, ld32(self + kOwner), ld32(class_slot)));
}

}  // namespace

MIREL_FN(plist_bind_call_entries, 0x001BFAB0) {
    const uint32_t self = g_cpu.ecx, object = arg(1), calls = ld32(self + kBinderCalls);
    bind_by_name(calls, object, kDefaultMethod);
    const uint32_t entry = thiscall(&core_array_find_by_name, ld32(ld32(object + kTargetOwner) + kOwnerList),
                                    ld32(kMethodNameMemberPtr), kFlagEntryName);
    if (entry != 0) {
        for (int i = 0; i < 3; ++i) {
            if (ld8(entry + kFlagBytesAt[i]) != 0) bind_by_name(calls, object, kFlagMethods[i]);
        }
    }
    vcall(self, kBoundNotify, object);
    ret(4);
}

MIREL_FN(plist_cache_siblings, 0x001BF210) {
    const uint32_t self = g_cpu.ecx;
    cache_child(self, kSiblingA, kSiblingClassA);
    cache_child(self, kSiblingB, kSiblingClassB);
    ret();
}

MIREL_FN(plist_class_of_slot_3bc418, 0x001BF250) {
    g_cpu.eax = ld32(kClassSlot3bc418);
    ret();
}

// Only an answer of exactly 1 from the check accepts.
MIREL_FN(plist_accept_message, 0x001BF260) {
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t accepted = vcall(self, kAcceptedClass);
    const uint32_t cls = vcall(message, kClassGetter);
    bool yes = false;
    if (accepted == cls && (vcall(self, kAcceptCheck, ld32(message + kMessageWord)) & 0xFF) == 1) {
        ithiscall(kAcceptBase, self, message);
        yes = true;
    }
    g_cpu.set_al(yes ? 1 : 0);
    ret(4);
}

MIREL_FN(plist_entry_matches, 0x001BF3F0) {
    const uint32_t self = g_cpu.ecx, name = arg(1), value = arg(2);
    const bool yes = core::guest_text_equal(ld32(self + kEntryText), name) && ld32(self + kEntryValue) == value;
    g_cpu.set_al(yes ? 1 : 0);
    ret(8);
}

MIREL_FN(plist_nop_6, 0x001BF200) { ret(24); }

MIREL_FN(plist_true_3, 0x001BF640) {
    g_cpu.set_al(1);
    ret(12);
}
