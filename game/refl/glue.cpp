// The member registrar of the MemberList class: its inherited member of the
// fixed name is replaced by a copy whose elements hold references.
#include "game/refl/glue.h"

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/refl/instance.h"

using namespace mirel;

namespace {

constexpr uint32_t kMemberListSlot = 0x003B6FF4;
constexpr uint32_t kOverriddenName = 0x0030FE88;
constexpr uint32_t kCopySlot = 19;
constexpr uint32_t kMemberHoldsRefs = 0x42, kMemberGlobal = 0x1C;
constexpr uint32_t kOverrideGlobal = 0x003B63B0;

}  // namespace

MIREL_FN(refl_memberlist_override_member, 0x0007B600) {
    const uint32_t cls = ld32(kMemberListSlot);
    int32_t index = -1;
    const uint32_t member = refl::find_inherited(cls, kOverriddenName, &index);
    if (member == 0) {
        heap::refuse("member list class 0x%08X: no inherited member to override", cls);
        ret();
        return;
    }
    const uint32_t copy = vcall(member, kCopySlot, 1u);
    if (copy == 0) {
        heap::refuse("member list class 0x%08X: member 0x%08X gave no copy", cls, member);
        ret();
        return;
    }
    st8(copy + kMemberHoldsRefs, 1);
    st32(copy + kMemberGlobal, kOverrideGlobal);
    thiscall(&refl_member_set_at, cls, static_cast<uint32_t>(index), copy);
    obj::drop_ref(copy);
    ret();
}
