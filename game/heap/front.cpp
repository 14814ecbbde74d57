// The heap front end: every allocation of the game's code enters here.
//
// Operator new takes its blocks from the sub-heap of one heap id of the
// current heap context; operator delete asks the registered heaps which one
// holds a block and frees it there. The owner-heap forwarders use the heap
// that an object's heap byte names, so that an object's companion blocks
// live in the object's own heap.
//
// Nothing here calls through a missing heap: a missing context, sub-heap or
// owner gives 0 (or does nothing) and the caller decides. No lock is taken;
// the context stack and the heap lists are read afresh on every call.
#include "game/heap/front.h"

using namespace mirel;
using namespace heap;

namespace {

// The sub-heap getters: the context's slot 22 for a fixed id, no fallback.
void subheap_getter(uint32_t id) {
    g_cpu.eax = subheap_for_id(id);
    ret();
}

// The open heap that holds `block`, or 0.
uint32_t find_owner(uint32_t block) { return ccall(&core_heap_find_owner, block); }

// Allocates n + h bytes from `heap` (or, for heap 0, from `malloc`) and
// answers the block + h; 0 when n + h does not fit 32 bits or nothing could
// be had.
uint32_t alloc_with_header(uint32_t n, uint32_t h, uint32_t heap) {
    const uint32_t total = n + h;
    if (total < n) return 0;
    const uint32_t block =
        heap != 0 ? vcall(heap, core::kHeapAlloc, total) : iccall(kRtlMalloc, total);
    return block == 0 ? 0 : block + h;
}

// The forwarders: the owner heap's slot runs on the caller's stack, with the
// caller's arguments and return address, and removes the arguments itself.
// Without an owner the answer is 0 and the arguments are removed here.
void forward_to_owner(uint32_t slot, uint32_t arg_bytes) {
    const uint32_t owner = owner_heap(g_cpu.ecx);
    if (owner == 0) {
        g_cpu.eax = 0;
        return ret(arg_bytes);
    }
    g_cpu.ecx = owner;
    ijump(vtarget(owner, slot));
}

}  // namespace

// ============================================================ sub-heaps and owners

MIREL_FN(heap_subheap_1, 0x000657B0) { subheap_getter(1); }
MIREL_FN(heap_default_subheap, 0x000657F0) { subheap_getter(core::kDefaultHeapId); }
MIREL_FN(heap_subheap_3, 0x00065830) { subheap_getter(3); }

// cdecl (result out, key, heap out) -> EAX = result out. Success with the heap
// that the block-owner table records for the key; failure with heap 0 when
// the table is absent, does not know the key, or names an empty entry.
MIREL_FN(heap_lookup_block_owner, 0x00065870) {
    const uint32_t result = arg(1), key = arg(2), heap_out = arg(3);
    uint32_t found = 0;
    if (const uint32_t table = ld32(kBlockOwnerTable)) {
        Frame f(8);
        // A lookup that answers nothing leaves the failure word in place.
        const uint32_t status = f.local(4), value = f.local(8);
        st32(status, ld32(core::kStatusFailedWord));
        vcall(table, kOwnerTableLookup, status, key, value);
        if (ld32(status) == ld32(core::kStatusOkWord)) {
            const int32_t byte = lds32(value);
            found = heap_list_entry((byte & 1) != 0, byte >> 1);
        }
        f.leave();
    }
    st32(heap_out, found);
    st32(result, ld32(found != 0 ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = result;
    ret();
}

// ============================================================ operator new and delete

// cdecl (size) -> EAX = a block of the operator-new sub-heap, or 0. The size
// goes to the sub-heap unchanged.
MIREL_FN(heap_operator_new, 0x00064A40) {
    const uint32_t size = arg(1);
    const uint32_t sub = subheap_for_id(ld32(kOperatorNewHeapId));
    g_cpu.eax = sub == 0 ? 0 : vcall(sub, core::kHeapAlloc, size);
    ret();
}

// cdecl (block): returns the block to the operator-new sub-heap, a null block
// included (the heap decides what that means).
MIREL_FN(heap_operator_delete_in_new_heap, 0x00064A90) {
    const uint32_t block = arg(1);
    if (const uint32_t sub = subheap_for_id(ld32(kOperatorNewHeapId))) {
        vcall(sub, core::kHeapFree, block);
    }
    ret();
}

// ECX = block -> EAX = its usable size in the heap that holds it, or 0.
MIREL_FN(heap_block_size, 0x00064E00) {
    const uint32_t block = g_cpu.ecx;
    const uint32_t owner = find_owner(block);
    g_cpu.eax = owner == 0 ? 0 : vcall(owner, kSlotUsableSize, block);
    ret();
}

// ECX = block -> EAX = the heap that holds it, or 0.
MIREL_FN(heap_find_owner_of, 0x00064E20) {
    g_cpu.eax = find_owner(g_cpu.ecx);
    ret();
}

// ECX = block -> EAX = a copy in the same heap, or 0; ECX = 0. The owner is
// asked three times, as the guest does: for the size, for the allocation and
// for the length to copy. The copy never exceeds the size allocated.
MIREL_FN(heap_block_clone, 0x00064E30) {
    const uint32_t block = g_cpu.ecx;
    uint32_t copy = 0;
    if (const uint32_t owner = find_owner(block)) {
        const uint32_t n = vcall(owner, kSlotUsableSize, block);
        if (const uint32_t again = find_owner(block)) copy = vcall(again, core::kHeapAlloc, n);
        if (copy != 0) {
            const uint32_t third = find_owner(block);
            uint32_t length = third == 0 ? 0 : vcall(third, kSlotUsableSize, block);
            if (length > n) length = n;
            gmemcpy(copy, block, length);
        }
    }
    g_cpu.eax = copy;
    g_cpu.ecx = 0;
    ret();
}

// cdecl (block): frees the block in the heap that holds it; a null block, or
// one that no heap holds, is ignored.
MIREL_FN(heap_operator_delete, 0x00064E90) {
    const uint32_t block = arg(1);
    if (block != 0) {
        if (const uint32_t owner = find_owner(block)) vcall(owner, core::kHeapFree, block);
    }
    ret();
}

// ============================================================ header allocation

// cdecl (n, h, heap or 0) -> EAX = payload (block + h) or 0. Heap 0 takes the
// header sub-heap of the current context, else `malloc`.
MIREL_FN(heap_alloc_with_header, 0x00067990) {
    const uint32_t n = arg(1), h = arg(2);
    uint32_t heap = arg(3);
    if (heap == 0) heap = subheap_for_id(ld32(kHeaderHeapId));
    g_cpu.eax = alloc_with_header(n, h, heap);
    ret();
}

// cdecl (n, h) -> EAX = payload or 0, always through the header sub-heap (or
// `malloc` when the context has none).
MIREL_FN(heap_alloc_with_header_default, 0x00067A00) {
    const uint32_t n = arg(1), h = arg(2);
    g_cpu.eax = alloc_with_header(n, h, subheap_for_id(ld32(kHeaderHeapId)));
    ret();
}

// ============================================================ owner heap

MIREL_FN(heap_owner_alloc, 0x00067A60) { forward_to_owner(core::kHeapAlloc, 4); }
MIREL_FN(heap_owner_alloc_aligned, 0x00067A90) { forward_to_owner(core::kHeapAllocAligned, 8); }
MIREL_FN(heap_owner_call_slot54, 0x00067AC0) { forward_to_owner(kSlotAllocArray, 8); }
MIREL_FN(heap_owner_call_slot56, 0x00067AF0) { forward_to_owner(kSlotRealloc, 8); }
MIREL_FN(heap_owner_call_slot57, 0x00067B20) { forward_to_owner(kSlotReallocAligned, 12); }

// method (block), pops 4: frees the block in the object's heap; a null block
// or a missing owner does nothing.
MIREL_FN(heap_free_in_owner, 0x00067B50) {
    const uint32_t block = arg(1);
    if (block != 0) {
        if (const uint32_t owner = owner_heap(g_cpu.ecx)) vcall(owner, core::kHeapFree, block);
    }
    ret(4);
}

// method (text), pops 4 -> EAX = a copy of the text with its terminator in the
// object's heap; 0 when the heap has no room, there is no owner or no text.
MIREL_FN(heap_strdup_in_owner, 0x00067B90) {
    const uint32_t text = arg(1);
    uint32_t copy = 0;
    if (text != 0) {
        if (const uint32_t owner = owner_heap(g_cpu.ecx)) {
            const uint32_t length = static_cast<uint32_t>(gstrlen(text)) + 1;
            copy = vcall(owner, core::kHeapAlloc, length);
            if (copy != 0) gmemcpy(copy, text, length);
        }
    }
    g_cpu.eax = copy;
    ret(4);
}
