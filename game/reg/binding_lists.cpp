// Binding lists after loading: bound objects of one class replaced by new
// objects of another, and the companion object wired to the list's anchor.
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/class_lookup.h"
#include "game/heap/class_slots.h"
#include "game/heap/delegating.h"
#include "game/heap/address_search.h"
#include "game/heap/front.h"
#include "game/obj/instances.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/ref_lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/replace_ref.h"
#include "game/refl/ref_members.h"
#include "game/reg/binding_elements.h"

using namespace mirel;

namespace {

uint32_t class_of(uint32_t object) { return vcall(object, core::kObjectGetClass); }

bool kind_of(uint32_t object, uint32_t cls_slot) {
    return obj::class_derives(class_of(object), ld32(cls_slot));
}

// The class of that name in the framework's class table, or 0.
uint32_t class_named(uint32_t name) { return ccall(&heap_find_class_by_name, name); }

uint32_t member_count(uint32_t cls) { return ld32(ld32(cls + core::kClassMembers) + core::kListCount); }
uint32_t member_at(uint32_t cls, uint32_t j) {
    return ld32(ld32(ld32(cls + core::kClassMembers) + core::kListData) + 4 * j);
}

// Moves the values of the members that both classes name alike and of the
// same kind from `from` to `to`; the members every class shares are left.
void copy_same_named(uint32_t from_cls, uint32_t from, uint32_t to_cls, uint32_t to) {
    const uint32_t shared = member_count(ld32(core::kObjectBaseClass));
    const uint32_t n = member_count(from_cls);
    for (uint32_t j = shared; j < n; ++j) {
        const uint32_t ma = member_at(from_cls, j);
        const uint32_t mb = thiscall(&core_list_find_by_name, ld32(to_cls + core::kClassMembers),
                                     ld32(core::kMemberNameField), ld32(ma + refl::kMName));
        if (mb == 0 || (thiscall(&heap_object_not_kind_of, mb, class_of(ma)) & 0xFF) != 0) continue;
        const uint32_t mode = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ld8(ma + reg::kMemberCopyMode))));
        thiscall(&core_member_copy_by_mode, ma, to + (ld32(mb + refl::kMOffset) - ld32(ma + refl::kMOffset)), from, mode);
    }
}

// The member of that name of the object, as an object-reference member, or 0.
uint32_t reference_member(uint32_t object, uint32_t name) {
    return ccall(&heap_object_cast_3b6f40, thiscall(&heap_object_find_member, object, name));
}

}  // namespace

MIREL_FN(reg_create_instance_default_heap, 0x00086D80) {
    const uint32_t cls = g_cpu.ecx;
    g_cpu.eax = thiscall(&obj_create_instance, cls, heap::subheap_for_id(reg::kDefaultHeapId));
    ret();
}

// Every bound object of class A becomes a new object of class B carrying the
// values of the members both name alike. An element whose new object cannot
// be had keeps its object.
MIREL_FN(reg_binding_list_substitute_class, 0x00087850) {
    const uint32_t list = arg(1), name_a = arg(2), name_b = arg(3);
    if (!heap::reflection_up() || list == 0) return ret();
    const uint32_t ka = class_named(name_a), kb = class_named(name_b);
    if (ka == 0) return ret();
    const int32_t n = lds32(list + reg::kListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(ld32(list + reg::kListData) + 4 * static_cast<uint32_t>(i));
        const uint32_t arguments = ld32(list + reg::kListArguments);
        if (arguments != 0 && e != 0 && i < lds32(arguments + reg::kListCount)) {
            vcall(e, reg::kElementArgument, ld32(ld32(arguments + reg::kListData) + 4 * static_cast<uint32_t>(i)));
            st32(e + reg::kElementIndex, static_cast<uint32_t>(i));
        }
        if (e == 0 || !kind_of(e, reg::kBindingElementClass)) continue;
        const uint32_t o = ld32(e + reg::kBindingObject);
        if (o == 0 || !obj::class_derives(class_of(o), ka)) continue;
        if (kb == 0) return ret();
        obj::add_ref(o);
        const uint32_t created = thiscall(&reg_create_instance_default_heap, kb);
        if (created != 0) {
            copy_same_named(ka, o, kb, created);
            obj::add_ref(o);
            obj::add_ref(created);
            thiscall(&obj_container_replace_ref, list, o, created);
            if (kind_of(created, reg::kCompanionKindClass)) thiscall(&obj_refarray_push_at28, list, created);
            obj::drop_ref(created);
        }
        obj::drop_ref(o);
    }
    ret();
}

// The list's companion: references the anchor (the object bound to the
// anchor element), holds it in its array member, has its other member
// cleared, and joins the list's companion array. Missing members are
// skipped.
MIREL_FN(reg_binding_list_attach_companion, 0x00087AB0) {
    const uint32_t list = arg(1);
    if (list == 0 || !heap::reflection_up()) return ret();
    const uint32_t anchor_cls = class_named(reg::kAnchorClassName);
    if (anchor_cls == 0) return ret();
    const uint32_t anchor = thiscall(&heap_list_find_named_value, list, reg::kAnchorElementName);
    if (anchor == 0 || (thiscall(&core_object_is_kind_of, anchor, anchor_cls) & 0xFF) == 0) return ret();
    const uint32_t kc = class_named(reg::kCompanionClassName);
    if (kc == 0) return ret();
    const uint32_t companion = thiscall(&reg_create_instance_default_heap, kc);
    if (companion == 0) return ret();
    const uint32_t m1 = reference_member(companion, reg::kCompanionAnchorMember);
    if (m1 != 0) thiscall(&refl_ref_store, m1, companion, anchor);
    const uint32_t m2 = reference_member(companion, reg::kCompanionClearedMember);
    const uint32_t m3 = reference_member(companion, reg::kCompanionArrayMember);
    if (m3 != 0) {
        const uint32_t array = ccall(&heap_object_cast_3b6f50, ld32(companion + ld32(m3 + refl::kMOffset)));
        if (array != 0) thiscall(&obj_refarray_add_unique, array, anchor);
    }
    if (m2 != 0) thiscall(&refl_ref_store, m2, companion, 0u);
    thiscall(&obj_refarray_push_at28, list, companion);
    obj::drop_ref(companion);
    ret();
}
