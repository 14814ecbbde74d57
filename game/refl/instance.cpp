// Instances are born with count 1, the heap byte of the heap that holds
// their block, their members initialised and their construction slots run;
// then their class counts and tracks them.
//
// Binding a member takes its link word and size from its own slots, sets
// its default, publishes it where it asks to be published, and stores it in
// the class's member list with one reference held by the list.
#include "game/refl/instance.h"

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/heap/class_layout.h"
#include "game/heap/class_lookup.h"
#include "game/heap/class_slots.h"
#include "game/heap/refusal.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// ClassDescriptor fields.
constexpr uint32_t kClassPrefix = 0x20;
constexpr uint32_t kClassTracker = 0x30;
constexpr uint32_t kClassChildren = 0x34;
constexpr uint32_t kClassVtable = 0x5C;
// Instance slots of construction and completion.
constexpr uint32_t kSlotMembersBuilt = 1, kSlotConstructed = 7, kSlotCreated = 9,
                   kSlotVisited = 11, kSlotFilledFrom = 18;
// Completion: the source's word that asks for the filled-from slot; the
// holder's instance and source.
constexpr uint32_t kSourceFilled = 0x3C;
constexpr uint32_t kHolderInstance = 0x18, kHolderSource = 0x1C;
// MemberDescriptor fields.
constexpr uint32_t kMemberLink = 0x10;       // 16-bit
constexpr uint32_t kMemberStorage = 0x14;    // 16-bit
constexpr uint32_t kMemberOwner = 0x18;
constexpr uint32_t kMemberPublishAt = 0x1C;  // guest word that receives the member, or 0
constexpr uint32_t kMemberAddedLate = 0x25;  // byte
constexpr uint32_t kTypeRecordLink = 0x12;   // 16-bit of the type record
constexpr uint16_t kNoLink = 0xFFFF;

uint32_t members_of(uint32_t cls) { return ld32(cls + core::kClassMembers); }

// Live count +1 and the tracker entry (no reference taken).
void count_and_track(uint32_t instance) {
    const uint32_t cls = vcall(instance, core::kObjectGetClass);
    if (cls == 0) return;
    gatomic_add32(cls + core::kClassInstances, 1);
    const uint32_t tracker = ld32(cls + kClassTracker);
    if (tracker != 0) obj::list_add(tracker, instance);
}

void complete(uint32_t instance, uint32_t source, bool filled) {
    if (filled && source != 0 && ld32(source + kSourceFilled) != 0) {
        vcall(instance, kSlotFilledFrom, source);
    }
    vcall(instance, kSlotMembersBuilt, 0u);
    vcall(instance, kSlotVisited, 0u);
    vcall(instance, kSlotConstructed, 1u);
    count_and_track(instance);
}

int32_t subtree_size(uint32_t cls) {
    return static_cast<int32_t>(thiscall(&core_class_count_subclasses, cls));
}
uint32_t subtree_at(uint32_t cls, int32_t i) {
    return thiscall(&heap_class_tree_walk, cls, static_cast<uint32_t>(i));
}
void mark_layout_stale(uint32_t cls) {
    st32(cls + core::kClassFlags, ld32(cls + core::kClassFlags) & ~core::kClassRegistered);
}

}  // namespace

// The binding steps of a member: link word, storage size, default, publish.
void refl::member_init(uint32_t member) {
    const uint32_t record = vcall(member, core::kMemberTypeRecord);
    st16(member + kMemberLink, record == 0 ? kNoLink : ld16(record + kTypeRecordLink));
    st16(member + kMemberStorage, static_cast<uint16_t>(vcall(member, core::kMemberSizeSlot)));
    vcall(member, core::kMemberSetDefault, 0u);
    const uint32_t publish = ld32(member + kMemberPublishAt);
    if (publish != 0) st32(publish, member);
}

MIREL_FN(refl_construct_instance, 0x00079390) {
    const uint32_t self = g_cpu.ecx, cls = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t offset = framework == 0 ? 0 : ld32(framework + core::kFrameworkVtableOffset);
    st32(self + offset, ld32(cls + kClassVtable));
    st32(self + obj::kCountWord, 1);
    const uint32_t own = vcall(self, core::kObjectGetClass);
    const uint32_t heap =
        own == 0 ? 0 : ccall(&core_heap_find_owner, self - ld32(own + kClassPrefix));
    st8(self + 7, heap == 0 ? 0 : static_cast<uint8_t>(vcall(heap, core::kHeapOwnerByte)));
    thiscall(&core_object_init_members, self);
    thiscall(&core_object_construct_members, self);
    thiscall(&core_object_visit_members_unless, self);
    vcall(self, kSlotCreated);
    vcall(self, kSlotConstructed, 0u);
    count_and_track(self);
    ret(4);
}

MIREL_FN(refl_complete_instance, 0x00079430) {
    complete(g_cpu.ecx, arg(1), true);
    ret(4);
}

MIREL_FN(refl_complete_held_instance, 0x000794A0) {
    const uint32_t holder = g_cpu.ecx;
    const uint32_t instance = ld32(holder + kHolderInstance);
    if (instance != 0) complete(instance, ld32(holder + kHolderSource), (arg(1) & 0xFF) != 0);
    ret(4);
}

MIREL_FN(refl_member_bind, 0x00079070) {
    const uint32_t cls = g_cpu.ecx, member = arg(1);
    refl::member_init(member);
    obj::add_ref(member);
    const int32_t index = obj::list_add(members_of(cls), member);
    if (index < 0) obj::drop_ref(member);
    g_cpu.eax = static_cast<uint32_t>(index);
    ret(4);
}

// Replaces an existing entry; an index outside the entries changes nothing.
MIREL_FN(refl_member_set_at, 0x000790D0) {
    const uint32_t cls = g_cpu.ecx, member = arg(2);
    const int32_t index = static_cast<int32_t>(arg(1));
    const uint32_t list = members_of(cls);
    const int32_t count = lds32(list + core::kListCount);
    if (index < 0 || index >= count) {
        heap::refuse("class 0x%08X: no member %d of %d to replace", cls, index, count);
    } else {
        refl::member_init(member);
        obj::add_ref(member);
        obj::drop_ref(ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(index)));
        obj::list_set_at(list, index, member);
    }
    ret(8);
}

// Each creator makes a descriptor on the class descriptors' heap; the list
// keeps it and the creation reference is dropped. Binding is the caller's.
MIREL_FN(refl_add_members, 0x00079150) {
    const uint32_t cls = g_cpu.ecx, table = arg(1);
    const int32_t n = static_cast<int32_t>(arg(2));
    const uint32_t context = core::current_heap_context();
    if (n > 0 && context == 0) {
        heap::refuse("class 0x%08X: %d members not added: no current heap context", cls, n);
    }
    for (int32_t i = 0; context != 0 && i < n; ++i) {
        const uint32_t heap = vcall(context, core::kContextHeapForId, ld32(heap::kClassHeapId));
        const uint32_t member = iccall(ld32(table + 4 * static_cast<uint32_t>(i)), heap);
        obj::add_ref(member);
        const bool kept = obj::list_add(members_of(cls), member) >= 0;
        obj::drop_ref(member);
        if (!kept) {
            obj::drop_ref(member);
            break;
        }
    }
    ret(8);
}

MIREL_FN(refl_member_add_to_tree, 0x00079240) {
    const uint32_t cls = g_cpu.ecx, member = arg(1);
    mark_layout_stale(cls);
    st8(member + kMemberAddedLate, 1);
    st32(member + kMemberOwner, cls);
    refl::member_init(member);
    obj::add_ref(member);
    const int32_t k = obj::list_add(members_of(cls), member);
    if (k < 0) {
        obj::drop_ref(member);
    } else {
        const int32_t n = subtree_size(cls);
        for (int32_t i = 1; i < n; ++i) {
            const uint32_t sub = subtree_at(cls, i);
            if (sub == 0) continue;
            mark_layout_stale(sub);
            obj::add_ref(member);
            if (!obj::list_insert_at(members_of(sub), k, member)) obj::drop_ref(member);
        }
    }
    ret(4);
}

MIREL_FN(refl_member_add_and_setup, 0x000792F0) {
    const uint32_t cls = g_cpu.ecx;
    thiscall(&refl_member_add_to_tree, cls, arg(1));
    const int32_t n = subtree_size(cls);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t sub = subtree_at(cls, i);
        if (sub != 0) thiscall(&heap_class_members_setup, sub);
    }
    ret(4);
}

MIREL_FN(refl_class_release_lists, 0x00079030) {
    const uint32_t cls = g_cpu.ecx;
    obj::drop_ref(ld32(cls + core::kClassMembers));
    obj::drop_ref(ld32(cls + kClassChildren));
    ret();
}
