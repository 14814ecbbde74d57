#include "game/refl/descriptors.h"

#include "game/arr/object_list.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Class tables have the reference-array layout.
constexpr uint32_t kTableCount = 8, kTableCapacity = 12, kTableData = 16;

// A count word of 1 with heap byte 0, whatever the word held.
void fresh_count(uint32_t record) { st32(record + obj::kCountWord, 1); }

int32_t index_in(uint32_t table, uint32_t cls) {
    const int32_t n = lds32(table + kTableCount);
    const uint32_t data = ld32(table + kTableData);
    for (int32_t i = 0; i < n; ++i) {
        if (ld32(data + 4 * static_cast<uint32_t>(i)) == cls) return i;
    }
    return -1;
}

}  // namespace

void refl::member_construct(uint32_t m) {
    fresh_count(m);
    st32(m, kMemberVtable);
    st32(m + kMName, 0);
    st32(m + kMOffset, 0);
    st8(m + 37, 0);
    st16(m + kMTypeIndex, 0xFFFF);
    st16(m + kMSharedIndex, 0);
    st16(m + kMValueSize, 0);
    st32(m + kMValueBuffer, 0);
    st32(m + kMSlotPointer, 0);
    obj::string_pool();
    st32(m + kMOwner, 0);
    st32(m + kMWord48, 0);
    for (uint32_t b : {36u, 39u, 40u, 41u, 42u}) st8(m + b, 0);
    st8(m + 43, 1);
    st8(m + 44, 2);
    st8(m + 38, 1);
}

MIREL_FN(refl_member_construct, 0x00086700) {
    const uint32_t self = g_cpu.ecx;
    refl::member_construct(self);
    g_cpu.eax = self;
    ret();
}

// The copy's value buffer comes from its own heap; without that heap or a
// block it stays 0 (reported) instead of copying into nowhere.
MIREL_FN(refl_member_construct_copy, 0x00086790) {
    using namespace refl;
    const uint32_t self = g_cpu.ecx, source = arg(1);
    thiscall(&heap_object_construct_copy, self, source);
    st32(self, kMemberVtable);
    st32(self + kMName, 0);
    st32(self + kMOffset, ld32(source + kMOffset));
    st8(self + 37, ld8(source + 37));
    st16(self + kMTypeIndex, ld16(source + kMTypeIndex));
    st16(self + kMValueSize, ld16(source + kMValueSize));
    st16(self + kMSharedIndex, ld16(source + kMSharedIndex));
    st32(self + kMSlotPointer, ld32(source + kMSlotPointer));
    const uint32_t name = ld32(source + kMName);
    obj::string_add_ref(name);
    obj::string_slot_replace(self + kMName, name);
    st32(self + kMOwner, ld32(source + kMOwner));
    st32(self + kMWord48, ld32(source + kMWord48));
    for (uint32_t b = 36; b <= 44; ++b) {
        if (b != 37) st8(self + b, ld8(source + b));
    }
    const uint32_t size = ld16(self + kMValueSize);
    const uint32_t heap = heap::owner_heap(self);
    const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, size);
    st32(self + kMValueBuffer, block);
    if (block == 0) {
        heap::refuse("member 0x%08X: no value buffer of %u bytes for its copy 0x%08X", source, size,
                     self);
    } else if (ld32(source + kMValueBuffer) != 0) {
        gmemcpy(block, ld32(source + kMValueBuffer), size);
    }
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(refl_member_set_name, 0x00086880) {
    const uint32_t self = g_cpu.ecx, name = arg(1);
    obj::string_add_ref(name);
    obj::string_slot_replace(self + refl::kMName, name);
    obj::string_drop_ref(name);
    ret(4);
}

MIREL_FN(reg_member_name_text, 0x00086BE0) {
    const uint32_t self = g_cpu.ecx, out = arg(1);
    const uint32_t name = ld32(self + refl::kMName);
    st32(out, name == 0 ? 0 : obj::intern(name));
    g_cpu.eax = out;
    ret(12);
}

void refl::class_descriptor_construct(uint32_t d) {
    fresh_count(d);
    st32(d, kClassVtable);
    for (uint32_t w : {kCName, kCHeapName, 48u, kCChildren, kCParent, 60u, 64u, 68u}) st32(d + w, 0);
    st8(d + 24, 0);
    st8(d + kCArchivable, 1);
    st8(d + kCAbstract, 0);
    st32(d + 16, 1);
    for (uint32_t w : {20u, kCIndex, 8u, kCMembers, kCPrefix, 44u, kCFlags}) st32(d + w, 0);
    st32(d + kCSize, 0xFFFFFFFFu);
    for (uint32_t w : {kCLayoutHook, 80u, kCOwnGetter}) st32(d + w, 0);
    st16(d + kCAlignment, 4);
    st32(d + kCVtable, 0);
    obj::string_pool();
}

MIREL_FN(reg_class_descriptor_construct, 0x00086CF0) {
    const uint32_t self = g_cpu.ecx;
    refl::class_descriptor_construct(self);
    g_cpu.eax = self;
    ret();
}

// The parent's children list holds no reference of the class. A children
// list or a member entry that cannot be had is reported and left out.
void refl::set_parent(uint32_t cls, uint32_t parent) {
    if (parent == 0) return;
    uint32_t children = ld32(parent + kCChildren);
    if (children == 0) {
        const uint32_t heap = heap::subheap_for_id(ld32(heap::kClassHeapId));
        children = iccall(kObjectListNew, heap);
        st32(parent + kCChildren, children);
    }
    if (children == 0) {
        heap::refuse("class 0x%08X: no children list to enter 0x%08X in", parent, cls);
    } else {
        obj::list_add(children, cls);
    }
    st32(cls + kCParent, parent);
    st32(cls + kCVtable, ld32(parent + kCVtable));
    st16(cls + kCAlignment, ld16(parent + kCAlignment));
    st32(cls + kCPrefix, ld32(parent + kCPrefix));
    st32(cls + kCSize, ld32(parent + kCSize));
    const uint32_t inherited = ld32(parent + kCMembers);
    const uint32_t own = ld32(cls + kCMembers);
    if (inherited == 0) return;
    const int32_t n = lds32(inherited + core::kListCount);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(ld32(inherited + core::kListData) + 4 * static_cast<uint32_t>(i));
        const int32_t count = own == 0 ? -1 : lds32(own + core::kListCount);
        if (own == 0 || !arr::list_reserve(own, count)) {
            heap::refuse("class 0x%08X: inherited member %d of 0x%08X left out", cls, i, parent);
            continue;
        }
        obj::add_ref(e);
        st32(ld32(own + core::kListData) + 4 * static_cast<uint32_t>(count), e);
        st32(own + core::kListCount, static_cast<uint32_t>(count + 1));
    }
}

MIREL_FN(refl_set_parent, 0x00086DD0) {
    refl::set_parent(g_cpu.ecx, arg(1));
    ret(4);
}

// Inserts the class and its missing ancestors at the old end, topmost
// ancestor first; each entry holds one reference. A table that cannot grow
// keeps what it had (reported) and the answer is the class's index or -1.
MIREL_FN(reg_class_table_add_with_ancestors, 0x00086F20) {
    const uint32_t table = arg(1);
    uint32_t cls = arg(2);
    int32_t found = index_in(table, cls);
    if (found < 0) {
        const int32_t start = lds32(table + kTableCount);
        while (cls != 0) {
            const int32_t count = lds32(table + kTableCount);
            if (count + 1 > lds32(table + kTableCapacity)) {
                if (!arr::reserve(table, count + 1, 4)) {
                    heap::refuse("class table 0x%08X: no room for class 0x%08X", table, cls);
                    break;
                }
            } else {
                st32(table + kTableCount, static_cast<uint32_t>(count + 1));
            }
            obj::add_ref(cls);
            const uint32_t data = ld32(table + kTableData);
            const uint32_t at = data + 4 * static_cast<uint32_t>(start);
            for (uint32_t k = static_cast<uint32_t>(count - start); k > 0; --k) {
                st32(at + 4 * k, ld32(at + 4 * (k - 1)));
            }
            st32(at, cls);
            cls = ld32(cls + refl::kCParent);
            if (cls != 0 && index_in(table, cls) >= 0) break;
        }
        found = index_in(table, arg(2));
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret();
}
