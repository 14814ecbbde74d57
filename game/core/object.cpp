// Object base and class queries: the plain `ObjectBase` constructor, the
// owner-heap decoding, the two run-time type tests, the small methods that
// stand in `ObjectBase`'s virtual table, and the read-only queries on a
// ClassDescriptor that the reflection code calls.
//
// Methods take the object (or the class) in ECX and remove their own stack
// arguments; verdicts are in AL only.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

// The class of an object, asked through its GetClass slot.
uint32_t class_of(uint32_t object) { return vcall(object, kObjectGetClass); }

// Walks the parent chain from `c`; true when `wanted` is met.
bool chain_holds(uint32_t c, uint32_t wanted) {
    for (; c != 0; c = ld32(c + kClassParent)) {
        if (c == wanted) return true;
    }
    return false;
}

}  // namespace

// () -> EAX = this. Header {ObjectBase table, count 1}: the owner-heap byte
// and bit 23 are cleared.
MIREL_FN(core_object_construct, 0x0005A0C0) {
    uint32_t self = g_cpu.ecx;
    st32(self + 4, (ld32(self + 4) & 0xFF000000u) | 1);
    st32(self, kObjectBaseVtable);
    st8(self + 7, 0);
    g_cpu.eax = self;
    ret();
}

// GetClass of ObjectBase itself.
MIREL_FN(core_object_get_class, 0x0005A0E0) {
    g_cpu.eax = ld32(kObjectBaseClass);
    ret();
}

// A ready-made empty slot: nothing changes, EAX included.
MIREL_FN(core_method_empty, 0x0005A0F0) { ret(); }

// A ready-made slot that answers its argument.
MIREL_FN(core_method_return_arg, 0x00059FF0) {
    g_cpu.eax = arg(1);
    ret(4);
}

// () -> EAX = the virtual-table word of a throw-away ObjectBase built on the
// stack, read at the offset the framework context gives for that word.
MIREL_FN(core_object_vtable_getter, 0x0005A100) {
    uint32_t local = stack_alloc(8);
    st32(local, kObjectBaseVtable);
    st32(local + 4, 1);
    uint32_t offset = ld32(ld32(kFrameworkContextPtr) + kFrameworkVtableOffset);
    g_cpu.eax = ld32(local + offset);
    g_cpu.esp += 8;
    ret();
}

// (class) -> AL = 1 when the object's class is `class` or derives from it.
MIREL_FN(core_object_is_kind_of, 0x0005A740) {
    uint32_t wanted = arg(1);
    uint32_t c = class_of(g_cpu.ecx);
    bool yes = chain_holds(c, wanted);
    g_cpu.eax = c;
    g_cpu.set_al(yes ? 1 : 0);
    ret(4);
}

// () -> EAX = the heap named by the owner-heap byte: bit 0 picks the list,
// bits 1-7 the entry. The entry is the caller's to trust.
MIREL_FN(core_object_owner_heap, 0x0005A770) {
    uint32_t b = ld8(g_cpu.ecx + 7);
    uint32_t list = ld32((b & 1) ? kHeapListOdd : kHeapListEven);
    g_cpu.eax = ld32(ld32(list) + 4 * (b >> 1));
    ret();
}

// (class) -> AL = 1 when `class` is this class or one of its ancestors; 0
// for a null this.
MIREL_FN(core_class_derives_from, 0x0005A030) {
    uint32_t wanted = arg(1);
    bool yes = chain_holds(g_cpu.ecx, wanted);
    g_cpu.eax = g_cpu.ecx;
    g_cpu.set_al(yes ? 1 : 0);
    ret(4);
}

MIREL_FN(core_class_member_count, 0x0005A0B0) {
    g_cpu.eax = ld32(ld32(g_cpu.ecx + kClassMembers) + kListCount);
    ret();
}

// (index) -> EAX = member descriptor `index`; the index is the caller's.
MIREL_FN(core_class_member_at, 0x0005A000) {
    uint32_t i = arg(1);
    g_cpu.eax = ld32(ld32(ld32(g_cpu.ecx + kClassMembers) + kListData) + 4 * i);
    ret(4);
}

// (name) -> EAX = the member descriptor of that exact name, or 0.
MIREL_FN(core_class_find_member, 0x0005A010) {
    uint32_t name = arg(1);
    thiscall(&core_list_find_by_name, ld32(g_cpu.ecx + kClassMembers), ld32(kMemberNameField),
             name);
    ret(4);
}

MIREL_FN(core_class_child_count, 0x0005A050) {
    uint32_t list = ld32(g_cpu.ecx + kClassChildren);
    g_cpu.eax = list != 0 ? ld32(list + kListCount) : 0;
    ret();
}

MIREL_FN(core_class_child_at, 0x0005A060) {
    uint32_t i = arg(1);
    g_cpu.eax = ld32(ld32(ld32(g_cpu.ecx + kClassChildren) + kListData) + 4 * i);
    ret(4);
}

// (flag8) -> EAX = live instances of the class, plus those of its whole
// subtree when the flag is set. The child list is re-read on every step.
MIREL_FN(core_class_count_instances, 0x00059FA0) {
    uint32_t self = g_cpu.ecx;
    bool deep = (arg(1) & 0xFF) != 0;
    uint32_t total = ld32(self + kClassInstances);
    if (deep) {
        for (int32_t i = 0;; ++i) {
            uint32_t list = ld32(self + kClassChildren);
            if (list == 0 || i >= lds32(list + kListCount)) break;
            uint32_t child = ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
            total += thiscall(&core_class_count_instances, child, 1);
        }
    }
    g_cpu.eax = total;
    ret(4);
}

// () -> EAX = 1 + the number of classes below this one.
MIREL_FN(core_class_count_subclasses, 0x0005A070) {
    uint32_t self = g_cpu.ecx;
    uint32_t total = 1;
    for (int32_t i = 0;; ++i) {
        uint32_t list = ld32(self + kClassChildren);
        if (list == 0 || i >= lds32(list + kListCount)) break;
        uint32_t child = ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
        total += thiscall(&core_class_count_subclasses, child);
    }
    g_cpu.eax = total;
    ret();
}
