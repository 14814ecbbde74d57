// The delegating heap's methods, list lookups and small entries.
#include "game/core/core.h"
#include "game/heap/cpu.h"
#include "game/heap/delegating.h"
#include "game/heap/front.h"
#include "game/heap/object_base.h"
#include "game/heap/status.h"

using namespace mirel;
using namespace heap::delegating;

namespace {

// Heap-id global of the allocation below and the byte that keeps the
// default heap.
constexpr uint32_t kHeapIdGlobal = 0x003949C8, kKeepDefaultHeap = 0x003B7240;
// Class of the entries whose value the named lookup answers, and the member
// descriptor that names an entry.
constexpr uint32_t kNamedValueClass = 0x003B6F54, kNameDescriptor = 0x003B6670;
constexpr uint32_t kNamedValue = 24;
// Owner lists (object arrays: +8 count, +16 data).
constexpr uint32_t kClassList = 16, kEnabledList = 28, kEnabledByte = 16, kSlotAgrees = 21;
// Use counter.
constexpr uint32_t kUseCount = 52, kUseSource = 68, kLockTake = 31, kLockGive = 29;
constexpr uint32_t kClassGetterField = 64;

uint32_t inner(uint32_t heap) { return ld32(heap + kInner); }

// Whether `cls` or one of its parents is `k`.
bool derives(uint32_t cls, uint32_t k) {
    for (; cls != 0; cls = ld32(cls + core::kClassParent))
        if (cls == k) return true;
    return false;
}

uint32_t element(uint32_t list, int32_t i) { return ld32(ld32(list + core::kArrayData) + 4 * i); }

}  // namespace

MIREL_FN(heap_delegate_inner, 0x000631E0) {
    g_cpu.eax = inner(g_cpu.ecx);
    ret();
}

// this = heap; (size), pops 4 -> EAX the inner heap's block; the change of
// the inner heap's reading goes to the own slot 48 when the report byte is set.
MIREL_FN(heap_delegate_alloc_measured, 0x000631F0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t size = arg(1);
    g_cpu.eax = 0;
    if (inner(heap) == 0) return ret(4);
    vcall(inner(heap), kSlotReading);
    const uint64_t before = g_cpu.edx_eax();
    const uint32_t block = vcall(inner(heap), kSlotAlloc, size);
    vcall(inner(heap), kSlotReading);
    const uint64_t change = g_cpu.edx_eax() - before;
    if (ld8(heap + kReport) != 0) vcall(heap, kSlotReport, size, static_cast<uint32_t>(change), 1u);
    g_cpu.eax = block;
    ret(4);
}

namespace {
void alloc_several(uint32_t slot, uint32_t nargs) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t out = arg(1);
    if (inner(heap) == 0) {
        heap::write_status(out, false);
    } else if (nargs == 4) {
        vcall(inner(heap), slot, out, arg(2), arg(3), arg(4));
    } else {
        vcall(inner(heap), slot, out, arg(2), arg(3), arg(4), arg(5));
    }
    g_cpu.eax = out;
    ret(4 * nargs);
}
}  // namespace

MIREL_FN(heap_delegate_alloc_several, 0x00063270) { alloc_several(kSlotAllocSeveral, 4); }
MIREL_FN(heap_delegate_alloc_several_ex, 0x000632B0) { alloc_several(kSlotAllocSeveralEx, 5); }

// this = heap; (count, blocks): the inner heap's slot 62 on the caller's stack.
MIREL_FN(heap_delegate_free_several, 0x00063300) {
    const uint32_t in = inner(g_cpu.ecx);
    if (in == 0) return ret(8);
    g_cpu.ecx = in;
    if (!ijump(vtarget(in, kSlotFreeSeveral))) g_cpu.esp += 8;
}

// this = heap; (block): the inner heap's slot 82 on the caller's stack; 0
// without an inner heap.
MIREL_FN(heap_delegate_usable_size, 0x00063320) {
    const uint32_t in = inner(g_cpu.ecx);
    if (in == 0) {
        g_cpu.eax = 0;
        return ret(4);
    }
    g_cpu.ecx = in;
    if (!ijump(vtarget(in, kSlotUsableSize))) g_cpu.esp += 4;
}

MIREL_FN(heap_delegate_word152, 0x00063330) {
    g_cpu.eax = ld32(g_cpu.ecx + kWord152);
    ret();
}

// this = owner; (class), pops 4 -> EAX the first element of its class list
// whose class is the class or derives from it, or 0.
MIREL_FN(heap_list_find_of_class, 0x00063C00) {
    const uint32_t list = ld32(g_cpu.ecx + kClassList);
    const uint32_t k = arg(1);
    uint32_t found = 0;
    for (int32_t i = 0; found == 0 && list != 0 && i < lds32(list + core::kArrayCount); ++i) {
        const uint32_t e = element(list, i);
        if (derives(vcall(e, core::kObjectGetClass), k)) found = e;
    }
    g_cpu.eax = found;
    ret(4);
}

// this = owner; (a, b), pops 8 -> AL 1 when an enabled element (byte +16 = 1)
// answers exactly 1 from its slot 21.
MIREL_FN(heap_list_any_enabled_s21, 0x00063C60) {
    const uint32_t list = ld32(g_cpu.ecx + kEnabledList);
    const uint32_t a = arg(1), b = arg(2);
    bool any = false;
    for (int32_t i = 0; !any && list != 0 && i < lds32(list + core::kArrayCount); ++i) {
        const uint32_t e = element(list, i);
        if (ld8(e + kEnabledByte) == 1) any = (vcall(e, kSlotAgrees, a, b) & 0xFF) == 1;
    }
    g_cpu.set_al(any ? 1 : 0);
    ret(8);
}

// this = list; (name), pops 4 -> EAX the named entry's value when the entry
// is of the value class, else 0.
MIREL_FN(heap_list_find_named_value, 0x00063CC0) {
    const uint32_t list = g_cpu.ecx;
    const uint32_t name = arg(1);
    const uint32_t entry = thiscall(&core_array_find_by_name, list, ld32(kNameDescriptor), name);
    const bool valued =
        entry != 0 && derives(vcall(entry, core::kObjectGetClass), ld32(kNamedValueClass));
    g_cpu.eax = valued ? ld32(entry + kNamedValue) : 0;
    ret(4);
}

// this = object -> EAX its use count after one more use; with a source, only
// while the source's lock is taken.
MIREL_FN(heap_use_acquire, 0x00063D10) {
    const uint32_t object = g_cpu.ecx;
    const uint32_t source = ld32(object + kUseSource);
    if (source == 0) {
        g_cpu.eax = gatomic_add32(object + kUseCount, 1);
        return ret();
    }
    const uint32_t word = stack_alloc(4);
    vcall(source, kLockTake, word, 1u);
    if (heap::is_ok(word)) {
        gatomic_add32(object + kUseCount, 1);
        vcall(source, kLockGive, word);
    }
    g_cpu.esp += 4;
    g_cpu.eax = ld32(object + kUseCount);
    ret();
}

// cdecl (size) -> EAX a block of the sub-heap of heap id [0x3949C8] (the
// default heap while byte 0x3B7240 is set), or 0 without a heap.
MIREL_FN(heap_alloc_in_id_3949c8, 0x000641A0) {
    const uint32_t size = arg(1);
    uint32_t heap = ccall(&core_heap_default);
    if (ld8(kKeepDefaultHeap) == 0) heap = heap::subheap_for_id(ld32(kHeapIdGlobal));
    g_cpu.eax = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, size);
    ret();
}

// Member registrars: the class's descriptor records its parent's getter.
#define HEAP_LINK_CLASS(name, address, slot, parent_getter)                      \
    MIREL_FN(name, address) {                                                    \
        const uint32_t descriptor = ld32(slot);                                  \
        if (descriptor != 0) st32(descriptor + kClassGetterField, parent_getter); \
        g_cpu.eax = descriptor;                                                  \
        ret();                                                                   \
    }
HEAP_LINK_CLASS(heap_link_class_3b71d0, 0x00063150, 0x003B71D0, 0x00062530u)
HEAP_LINK_CLASS(heap_link_class_3b71d4, 0x00063160, 0x003B71D4, 0x00061C80u)
HEAP_LINK_CLASS(heap_link_class_3b71fc, 0x00063180, 0x003B71FC, 0x00062BC0u)
#undef HEAP_LINK_CLASS

MIREL_FN(heap_get_class_3b6ff8, 0x000649F0) {
    g_cpu.eax = ld32(0x003B6FF8);
    ret();
}

MIREL_FN(heap_get_class_3b6ff4, 0x00064A30) {
    g_cpu.eax = ld32(0x003B6FF4);
    ret();
}

// this = object: frees its +8 block in the heap that holds the object (the
// word keeps its value).
MIREL_FN(heap_free_owned_block_at8, 0x00064A00) {
    const uint32_t object = g_cpu.ecx;
    if (const uint32_t block = ld32(object + 8); block != 0) {
        if (const uint32_t heap = heap::owner_heap(object); heap != 0) vcall(heap, core::kHeapFree, block);
    }
    ret();
}

MIREL_FN(heap_timer_init_alias, 0x00063170) { return jump(&heap_timer_init); }
