#include "game/refl/registration.h"

#include <iterator>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/gfx/heap.h"
#include "game/heap/class_layout.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/class_table.h"
#include "game/refl/descriptors.h"
#include "game/refl/instance.h"
#include "runtime/toolkit.h"

using namespace mirel;


namespace {

using namespace refl;

// The class-name setter (a string-setter row): (text) on the class.
constexpr uint32_t kSetClassName = 0x00086EF0;
// The name index's look-up: (text) -> EAX value or -1.
constexpr uint32_t kNameIndexFind = 0x00074540;

// A new empty TypeInitList from the class descriptors' heap; 0 (reported)
// when there is no heap or no block.
uint32_t new_init_list() {
    const uint32_t heap = thiscall(&gfx_heap_for_word, heap::kClassHeapId);
    const uint32_t list = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kInitListSize);
    if (list == 0) {
        heap::refuse("no TypeInitList for a class registration: its initialisers are dropped");
        return 0;
    }
    for (uint32_t w = 0; w < kInitListSize; w += 4) st32(list + w, 0);
    return list;
}

void append(uint32_t list, uint32_t fn) {
    if (list != 0) obj::ptrlist_append(list, fn);
}

// Step 15: the private virtual-table copy of a class the name index names.
void private_vtable(uint32_t cls, uint32_t name_text) {
    const uint32_t fw = ld32(core::kFrameworkContextPtr);
    if (fw == 0) return;
    const uint32_t heap = ld32(fw + kFrameworkCopyHeap), names = ld32(fw + kFrameworkCopyNames);
    if (ld32(fw + kFrameworkCopySwitch) == 0 || heap == 0 || names == 0) return;
    if (static_cast<int32_t>(ithiscall(kNameIndexFind, names, name_text)) == -1) return;
    g_cpu.esp -= 4;
    const uint32_t scratch = g_cpu.esp;
    thiscall(&heap_class_copy_vtable, cls, scratch, heap);
    g_cpu.esp += 4;
}

uint32_t class_register(uint32_t abstract, uint32_t slot, uint32_t parent_reg,
                        uint32_t parent_get, uint32_t own_get, uint32_t name_text, uint32_t size,
                        uint32_t vtable_get, uint32_t members, uint32_t extra, uint32_t inits) {
    const uint32_t heap = heap::subheap_for_id(ld32(heap::kClassHeapId));
    uint32_t d = ld32(slot);
    if (d == 0) {
        d = ccall(&refl_descriptor_create, heap);
        if (d == 0) {
            heap::refuse("class \"%.40s\": no descriptor could be created", gstr(name_text));
            return 0;
        }
        st32(slot, d);
    }
    const uint32_t flags = ld32(d + kCFlags);
    if (flags & kRegistering) return 0;
    st32(d + kCFlags, flags | kRegistering);
    if (flags & kLayoutDone) {
        st32(d + kCFlags, ld32(d + kCFlags) & ~kRegistering);
        return 0;
    }
    bool first = false;
    uint32_t list = 0;
    if (!(flags & kMembersRegistered)) {
        first = true;
        if (!(ld32(d + kCFlags) & kParentLinked)) {
            list = iccall(parent_reg);
            const uint32_t parent = iccall(parent_get);
            set_parent(d, parent);
            st32(d + kCFlags, ld32(d + kCFlags) | kParentLinked);
        }
        ithiscall(kSetClassName, d, name_text);
        st32(d + kCOwnGetter, own_get);
        st32(d + kCSize, size);
        st8(d + kCAbstract, abstract & 0xFF);
        if ((abstract & 0xFF) == 0) st32(d + kCVtable, iccall(vtable_get));
        if (members != 0) iccall(members);
        st32(d + kCFlags, ld32(d + kCFlags) | kMembersRegistered);
        thiscall(&refl_class_publish, d);
        obj::drop_ref(d);
        private_vtable(d, name_text);
    }
    thiscall(&heap_class_members_setup, d);
    const uint32_t hook = ld32(d + kCLayoutHook);
    if (hook != 0) iccall(hook, d);
    if (list == 0) list = new_init_list();
    if (inits != 0) {
        for (uint32_t at = inits; ld32(at) != 0; at += 4) append(list, ld32(at));
    }
    if (first && extra != 0) append(list, extra);
    st32(d + kCFlags, (ld32(d + kCFlags) | kLayoutDone) & ~kRegistering);
    return list;
}

}  // namespace

uint32_t refl::create_registered(uint32_t reg, uint32_t slot, uint32_t heap) {
    ccall(&obj_run_type_init, reg);
    const uint32_t cls = ld32(slot);
    return cls == 0 ? 0 : thiscall(&obj_create_instance, cls, heap);
}

MIREL_FN(refl_class_register, 0x000936F0) {
    g_cpu.eax = class_register(arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8),
                               arg(9), arg(10), arg(11));
    ret();
}

uint8_t refl::framework_base_step() {
    const uint8_t done = ld8(kFrameworkBaseDone);
    if (done != 0) return done;
    st8(kFrameworkBaseDone, 1);
    for (uint32_t registration : kFrameworkBaseRuns) {
        push(registration);
        call(&obj_run_type_init);
    }
    g_cpu.esp += 4 * static_cast<uint32_t>(std::size(kFrameworkBaseRuns));
    return 0;
}

void refl::register_body(char form, uint32_t abstract, uint32_t slot,
                         uint32_t parent_reg, uint32_t parent_get, uint32_t own_get,
                         uint32_t name_text, uint32_t size, uint32_t vtable_get, uint32_t members,
                         uint32_t extra, uint32_t inits) {
    if (form == 'B') iccall(kFrameworkBaseRegistration);
    if (form == 'F') iccall(kFrameworkOnceTestAndSet);
    if (form == 'I') framework_base_step();
    g_cpu.eax = iccall(kClassRegister, abstract, slot, parent_reg, parent_get, own_get,
                      name_text, size, vtable_get, members, extra, inits);
    ret();
}

MIREL_FN(refl_descriptor_create, 0x00092620) {
    const uint32_t heap = arg(1);
    if (heap::reflection_up()) {
        g_cpu.eax = create_registered(kClassDescriptorRegistration, kClassDescriptorSlot, heap);
        ret();
        return;
    }
    const uint32_t block = ccall(&heap_alloc_with_header, kClassRecordSize, 0u, heap);
    if (block != 0) {
        thiscall(&heap_object_construct_tracked, block, 1u);
        st32(block, kClassVtable);
        st32(block + kCName, 0);
        st32(block + kCHeapName, 0);
        class_descriptor_construct(block);
        st32(block + kCMembers, iccall(heap::kReflMemberlistCreate, 0u));
        vcall(block, kSlotCreated);
        vcall(block, kSlotConstructed, 0u);
    }
    g_cpu.eax = block;
    ret();
}

void refl::creator_body(uint32_t slot, uint32_t reg, uint32_t size, uint32_t ctor,
                        uint32_t vtable) {
    const uint32_t heap = arg(1);
    if (heap::reflection_up()) {
        g_cpu.eax = create_registered(reg, slot, heap);
        ret();
        return;
    }
    const uint32_t block = ccall(&heap_alloc_with_header, size, 0u, heap);
    uint32_t object = block;
    if (block != 0 && ctor != 0) {
        object = ithiscall(ctor, block, 1u);
        if (object == 0) heap::refuse("class slot 0x%08X: constructor 0x%08X made nothing", slot, ctor);
    } else if (block != 0) {
        thiscall(&heap_object_construct_tracked, block, 1u);
        member_construct(block);
        st32(block, vtable);
    }
    if (object != 0) {
        vcall(object, kSlotCreated);
        vcall(object, kSlotConstructed, 0u);
    }
    g_cpu.eax = object;
    ret();
}

namespace {

// The clone family's first step: with reflection up the class registered
// and the copy made through the registry (answered: true); otherwise a
// block of `size` bytes for the bootstrap copy (0 when none).
bool clone_through_registry(uint32_t reg, uint32_t size, uint32_t* block) {
    const uint32_t source = g_cpu.ecx, mode = arg(1);
    if (heap::reflection_up()) {
        ccall(&obj_run_type_init, reg);
        g_cpu.eax = thiscall(&obj_clone, source, mode);
        ret(4);
        return true;
    }
    *block = ccall(&heap_alloc_with_header_default, size, 0u);
    return false;
}

}  // namespace

void refl::clone_body(uint32_t reg, uint32_t size, uint32_t copy_ctor, uint32_t vtable,
                      uint32_t clear_a, uint32_t clear_b) {
    const uint32_t source = g_cpu.ecx;
    uint32_t block = 0;
    if (clone_through_registry(reg, size, &block)) return;
    if (block != 0) {
        ithiscall(copy_ctor, block, source);
        if (vtable != 0) st32(block, vtable);
        if (clear_a != 0) st32(block + clear_a, 0);
        if (clear_b != 0) st32(block + clear_b, 0);
    }
    g_cpu.eax = block;
    ret(4);
}

void refl::clone_pointer_body(uint32_t reg, uint32_t size, uint32_t vtable,
                              std::initializer_list<uint32_t> bytes) {
    const uint32_t source = g_cpu.ecx;
    uint32_t block = 0;
    if (clone_through_registry(reg, size, &block)) return;
    if (block != 0) {
        thiscall(&refl_member_construct_copy, block, source);
        st32(block, kPointerMemberBaseVtable);
        st8(block + kPointerCreate, ld8(source + kPointerCreate));
        st8(block + kPointerCounted, ld8(source + kPointerCounted));
        st32(block, vtable);
        for (uint32_t b : bytes) st8(block + b, ld8(source + b));
    }
    g_cpu.eax = block;
    ret(4);
}

uint32_t refl::find_inherited(uint32_t cls, uint32_t name, int32_t* index) {
    *index = -1;
    const uint32_t list = cls == 0 ? 0 : ld32(cls + kCMembers);
    if (list == 0) return 0;
    const uint32_t m = thiscall(&core_list_find_by_name, list, ld32(core::kMemberNameField), name);
    if (m == 0) return 0;
    const int32_t n = lds32(list + core::kListCount);
    for (int32_t i = 0; i < n; ++i) {
        if (ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i)) == m) {
            *index = i;
            return m;
        }
    }
    return 0;
}

namespace {

// Replaces the array class's inherited element member by a copy whose
// element descriptor is the kind's default instance; a class without that
// member keeps its list (reported).
void replace_element_member(uint32_t array_slot, uint32_t element_word, uint32_t element_reg,
                            uint32_t publish, bool plain) {
    const uint32_t cls = ld32(array_slot);
    int32_t index = -1;
    const uint32_t m = find_inherited(cls, kElementMemberName, &index);
    if (m == 0) {
        heap::refuse("array class 0x%08X: no inherited element member to replace", cls);
        return;
    }
    const uint32_t copy = vcall(m, kSlotClone, 1u);
    if (copy == 0) {
        heap::refuse("array class 0x%08X: member 0x%08X gave no copy", cls, m);
        return;
    }
    if (ld32(element_word) == 0) ccall(&obj_run_type_init, element_reg);
    st32(copy + 60, ld32(element_word));
    st32(copy + 56, 0);
    if (plain) st8(copy + 66, 0);
    st32(copy + kMSlotPointer, publish);
    thiscall(&refl_member_set_at, cls, static_cast<uint32_t>(index), copy);
    obj::drop_ref(copy);
}

}  // namespace

void refl::array_members_body(uint32_t array_slot, uint32_t element_word, uint32_t element_reg,
                              uint32_t publish) {
    replace_element_member(array_slot, element_word, element_reg, publish, false);
    ret();
}

MIREL_FN(refl_override_plain_array_member, 0x000922F0) {
    replace_element_member(0x003B6F58, 0x003B6F44, 0x00092170, 0x003B6478, true);
    ret();
}
