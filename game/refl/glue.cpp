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

int32_t list_index_of(uint32_t list, uint32_t value) {
    const int32_t n = lds32(list + core::kListCount);
    const uint32_t data = ld32(list + core::kListData);
    for (int32_t i = 0; i < n; ++i) {
        if (ld32(data + 4 * static_cast<uint32_t>(i)) == value) return i;
    }
    return -1;
}

}  // namespace

MIREL_FN(refl_memberlist_override_member, 0x0007B600) {
    const uint32_t cls = ld32(kMemberListSlot);
    const uint32_t list = cls == 0 ? 0 : ld32(cls + core::kClassMembers);
    const uint32_t member = list == 0 ? 0
                                      : thiscall(&core_list_find_by_name, list,
                                                 ld32(core::kMemberNameField), kOverriddenName);
    const int32_t index = member == 0 ? -1 : list_index_of(list, member);
    if (index < 0) {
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
