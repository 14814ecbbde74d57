// Named child lists: an owner keeps a NamedChildList at +40, made by the
// first lookup; children are found by their exact name.
#include <atomic>
#include <cstdio>

#include "game/core/core.h"
#include "game/fw/fw.h"
#include "game/obj/release.h"

using namespace mirel;

// Both look-ups go through their guest addresses, as the game calls them.
uint32_t fw::creation_heap(uint32_t owner, uint32_t heap_id_word) {
    const uint32_t own = ithiscall(0x0005A770u, owner);  // core_object_owner_heap
    if (ld8(kOwnerHeapByte) != 0) return own;
    return iccall(0x00059780u, ld32(heap_id_word));  // core_heap_for_id
}

namespace {

// The owner's list, made when it has none: the new list (count 1) is held
// in a temporary reference under the guest's unwind frame while +40 takes
// it; +40 then holds the only reference. A list that cannot be made leaves
// +40 at 0.
uint32_t child_list(uint32_t owner) {
    const uint32_t held = ld32(owner + fw::kChildList);
    if (held != 0) return held;
    const uint32_t list = iccall(fw::kNewNamedList, fw::creation_heap(owner));
    if (list == 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::fprintf(stderr, "[FW] owner %08X: no heap space for its named child list\n", owner);
        }
        return 0;
    }
    push(0xFFFFFFFFu);  // the frame's state word
    seh_enter(fw::kTemporaryRefHandler);
    const uint32_t state = g_cpu.esp + 8;
    obj::add_ref(list);
    st32(state, 0);
    obj::drop_ref(ld32(owner + fw::kChildList));
    st32(owner + fw::kChildList, list);
    st32(state, 0xFFFFFFFFu);
    obj::drop_ref(list);
    seh_leave();
    g_cpu.esp += 4;
    return list;
}

}  // namespace

// (name) -> EAX the first child whose name equals `name` byte for byte, or
// 0; 0 for a null name. Children without a name never match.
MIREL_FN(fw_child_find_by_name, 0x001B91B0) {
    const uint32_t owner = g_cpu.ecx, name = arg(1);
    const uint32_t list = child_list(owner);
    g_cpu.eax = list == 0 ? 0 : thiscall(&core_array_find_by_name, list, ld32(fw::kChildNameMember), name);
    ret(4);
}

// (address of a heap word): the holder's word = a new empty list made on
// that heap, holding its creation reference; the old word is not released.
MIREL_FN(fw_child_list_ref_create, 0x001B8C90) {
    const uint32_t holder = g_cpu.ecx;
    st32(holder, iccall(fw::kNewNamedList, ld32(arg(1))));
    g_cpu.eax = holder;
    ret(4);
}
