// The root class's member registrar and the unsigned 32-bit element member.
#include "game/types/core_members.h"

#include "game/core/globals.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/refl/descriptors.h"
#include "game/refl/instance.h"
#include "game/refl/pointer_members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// The root's two members: both UInt32Member at the count word (+4), each
// published in its guest word and named by an image string.
struct RootMember {
    uint32_t publish, name;
};
constexpr RootMember kRootMembers[] = {{0x003B6D48, 0x00324BB4}, {0x003B6574, 0x00324BA4}};
constexpr uint32_t kRootCountWord = 4;
constexpr uint32_t kMOpVariant = 36, kMStored = 38;

// The element member's name.
constexpr uint32_t kElementName = 0x00324A48;

}  // namespace

MIREL_FN(types_members_ObjectBase, 0x000963B0) {
    const uint32_t root = ld32(core::kObjectBaseClass);
    if (root == 0) {
        heap::refuse("ObjectBase has no descriptor: its members are not added");
        ret();
        return;
    }
    for (const RootMember& r : kRootMembers) {
        const uint32_t m = iccall(kNewUInt32Member, reflection_heap());
        if (m == 0) {
            heap::refuse("ObjectBase: no member descriptor for the count word");
            continue;
        }
        st32(m + kMOffset, kRootCountWord);
        st32(m + kMSlotPointer, r.publish);
        obj::string_slot_replace(m + kMName, obj::intern(r.name));
        st8(m + kMStored, 0);
        st8(m + kMOpVariant, 3);
        thiscall(&refl_member_bind, root, m);
        obj::drop_ref(m);
    }
    ret();
}

MIREL_FN(types_add_uint32_element_member, 0x00095F60) {
    const uint32_t list = arg(1);
    if (list == 0) {
        heap::refuse("no list to add the element member to");
    } else {
        append_element_member(list, kNewUInt32Member, kElementName, 0);
    }
    ret();
}

MIREL_FN(types_own_members_append_uint32, 0x000965E0) {
    if (const uint32_t list = own_members(g_cpu.ecx)) ccall(&types_add_uint32_element_member, list);
    ret();
}

MIREL_FN(types_method_empty, 0x0009614F) { ret(); }
