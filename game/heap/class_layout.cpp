// Member layout of a class and the copy of its virtual table.
//
// Members kept in front of the object are placed downward from the object's
// address, each aligned to its own alignment; the bytes in front, rounded up
// to the class's own alignment, become the class's prefix. Members the class
// declares itself (not inherited at the same index) get their index among
// the members behind the object and the class as their declarer.
#include "game/heap/class_layout.h"

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"

using namespace mirel;

namespace {

// ClassDescriptor fields.
constexpr uint32_t kClassAbstract = 26;   // byte
constexpr uint32_t kClassPrefix = 32;     // signed bytes in front of the object
constexpr uint32_t kClassSize = 72;       // signed; -1 keeps the prefix
constexpr uint32_t kClassAlignment = 88;  // 16-bit
constexpr uint32_t kClassVtable = 92;
constexpr int32_t kKeepPrefix = -1;
// MemberDescriptor fields.
constexpr uint32_t kMemberIndex = 18;     // 16-bit
constexpr uint32_t kMemberDeclarer = 24;
constexpr uint32_t kMemberInFront = 37;   // byte
// FrameworkContext: the class listeners {data, count}.
constexpr uint32_t kFrameworkListeners = 44;
constexpr uint32_t kMinAlignment = 4;

uint32_t entry(uint32_t list, int32_t i) {
    return ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
}
int32_t count_of(uint32_t list) { return list == 0 ? 0 : lds32(list + core::kListCount); }

// The member at index i of the class is the parent's own member at i.
bool inherited(uint32_t cls, uint32_t member, int32_t i) {
    const uint32_t parent = ld32(cls + core::kClassParent);
    if (parent == 0) return false;
    const uint32_t parent_members = ld32(parent + core::kClassMembers);
    return i < count_of(parent_members) && entry(parent_members, i) == member;
}

}  // namespace

MIREL_FN(heap_class_members_setup, 0x000674C0) {
    const uint32_t cls = g_cpu.ecx;
    const uint32_t members = ld32(cls + core::kClassMembers);
    uint32_t largest = kMinAlignment, own = kMinAlignment;
    int32_t prefix = 0, front = 0;
    const int32_t count = count_of(members);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t member = entry(members, i);
        // An alignment of 0 is taken as 1, so a member never lands on offset 0.
        uint32_t a = vcall(member, core::kMemberAlignment) & 0xFFFF;
        if (a > largest) largest = a;
        if (a == 0) a = 1;
        if (ld8(member + kMemberInFront) != 0) {
            prefix = (prefix - static_cast<int32_t>(ld16(member + core::kMemberValueSize))) &
                     -static_cast<int32_t>(a);
            st32(member + core::kMemberOffset, static_cast<uint32_t>(prefix));
            ++front;
        } else {
            if (!inherited(cls, member, i)) {
                st16(member + kMemberIndex, static_cast<uint16_t>(i - front));
                st32(member + kMemberDeclarer, cls);
            }
            if (a > own) own = a;
        }
    }
    st16(cls + kClassAlignment, static_cast<uint16_t>(largest));
    if (lds32(cls + kClassSize) != kKeepPrefix) {
        st32(cls + kClassPrefix, static_cast<uint32_t>(-(prefix & -static_cast<int32_t>(own))));
    }
    st32(cls + core::kClassFlags, ld32(cls + core::kClassFlags) | core::kClassRegistered);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    if (framework != 0) {
        const uint32_t listeners = framework + kFrameworkListeners;
        for (int32_t i = 0; i < lds32(listeners + 4); ++i) {
            iccall(ld32(ld32(listeners) + 4 * static_cast<uint32_t>(i)), cls);
        }
    }
    ret();
}

// The copy holds the table's null terminator as well, so that copying a
// copied table counts the same entries.
MIREL_FN(heap_class_copy_vtable, 0x00067670) {
    const uint32_t cls = g_cpu.ecx, out = arg(1);
    const uint32_t table = ld32(cls + kClassVtable);
    uint32_t status = ld32(core::kStatusFailedWord);
    if (table != 0 && ld8(cls + kClassAbstract) == 0) {
        uint32_t heap = arg(2);
        if (heap == 0) heap = ccall(&heap_default_subheap);
        uint32_t n = 0;
        while (ld32(table + 4 * n) != 0) ++n;
        const uint32_t bytes = 4 * (n + 1);
        const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, bytes);
        if (block != 0) {
            gmemcpy(block, table, bytes);
            st32(cls + kClassVtable, block);
            status = ld32(core::kStatusOkWord);
        }
    }
    st32(out, status);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(heap_shared_member_list, 0x000672F0) {
    if (ld32(heap::kSharedMemberList) == 0) {
        const uint32_t heap = heap::subheap_for_id(ld32(heap::kClassHeapId));
        st32(heap::kSharedMemberList, iccall(heap::kReflMemberlistCreate, heap));
    }
    g_cpu.eax = ld32(heap::kSharedMemberList);
    ret();
}

MIREL_FN(heap_new_list_record, 0x00067930) {
    const uint32_t heap = heap::subheap_for_id(ld32(heap::kClassHeapId));
    const uint32_t record = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, 12u);
    if (record != 0) gmemset(record, 0, 12);
    g_cpu.eax = record;
    ret();
}
