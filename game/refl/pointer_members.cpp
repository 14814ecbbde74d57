// Element members appended to lists of sub-member descriptors, and the
// reference words that receive a new typed array.
#include "game/refl/pointer_members.h"

#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/instance.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// The pair's names (image strings) at offsets 0 and 4.
constexpr uint32_t kPairFirstName = 0x00322EB4, kPairSecondName = 0x00322EAC;

// Int32Array and StringArray: registration and class slot.
constexpr uint32_t kInt32ArrayRegistration = 0x0008EDF0, kInt32ArraySlot = 0x003B7118;
constexpr uint32_t kStringArrayRegistration = 0x00090700, kStringArraySlot = 0x003B6EBC;

// Steps shared by the typed-array reference words: the class registered,
// a new instance of it on the heap in `heap_word` (0 for none: the default
// heap) stored in the word, which keeps the creation reference.
void create_into(uint32_t word, uint32_t reg, uint32_t slot, uint32_t heap_word) {
    ccall(&obj_run_type_init, reg);
    const uint32_t cls = ld32(slot);
    const uint32_t heap = heap_word == 0 ? 0 : ld32(heap_word);
    if (cls == 0) heap::refuse("class slot 0x%08X is empty: no array for word 0x%08X", slot, word);
    st32(word, cls == 0 ? 0 : thiscall(&obj_create_instance, cls, heap));
    g_cpu.eax = word;
    ret(4);
}

}  // namespace

uint32_t refl::own_members(uint32_t receiver) {
    const uint32_t list = ld32(receiver + kOwnMembersList);
    if (list == 0) heap::refuse("member 0x%08X has no list of sub-members", receiver);
    return list;
}

uint32_t refl::reflection_heap() { return heap::subheap_for_id(ld32(heap::kClassHeapId)); }

void refl::append_element_member(uint32_t list, uint32_t creator, uint32_t name, uint32_t offset) {
    const uint32_t m = iccall(creator, reflection_heap());
    if (m == 0) {
        heap::refuse("list 0x%08X: creator 0x%08X made no member", list, creator);
        return;
    }
    obj::string_slot_replace(m + kMName, obj::intern(name));
    st32(m + kMOffset, offset);
    member_init(m);
    if (!obj::push_ref(list, m))
        heap::refuse("list 0x%08X cannot grow: member 0x%08X dropped", list, m);
    obj::drop_ref(m);
}

MIREL_FN(refl_add_pointer_pair_members, 0x0008F250) {
    const uint32_t list = arg(1);
    if (list == 0) {
        heap::refuse("no list to add the pointer pair to");
    } else {
        append_element_member(list, kNewPointerMember, kPairFirstName, 0);
        append_element_member(list, kNewPointerMember, kPairSecondName, 4);
    }
    ret();
}

MIREL_FN(refl_own_members_append_pointer_pair, 0x00090670) {
    if (const uint32_t list = own_members(g_cpu.ecx)) ccall(&refl_add_pointer_pair_members, list);
    ret();
}

// The word's previous array loses its reference first.
MIREL_FN(refl_ref_reset_Int32Array, 0x0008F060) {
    const uint32_t word = g_cpu.ecx;
    const uint32_t old = ld32(word);
    st32(word, 0);
    obj::drop_ref(old);
    create_into(word, kInt32ArrayRegistration, kInt32ArraySlot, arg(1));
}

// The word's previous content is not looked at.
MIREL_FN(refl_ref_init_StringArray, 0x000908F0) {
    create_into(g_cpu.ecx, kStringArrayRegistration, kStringArraySlot, arg(1));
}
