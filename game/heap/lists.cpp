// The heap lists: every live heap is entered in list A or list B (its slot 27
// chooses), and its index there is what an object's heap byte names. Lists
// never shrink: a removed heap leaves a 0 entry, which registration reuses
// only once the list holds 31 entries or more. No lock is taken.
#include "game/heap/lists.h"

#include <cstdio>
#include <cstdlib>

#include "game/core/heap/heap.h"
#include "game/heap/front.h"

using namespace mirel;
using namespace heap;

namespace {

constexpr uint32_t kListData = 0, kListCount = 4;
constexpr uint32_t kListRecordSize = 12;
constexpr uint32_t kFrameworkHeap = 0x30;  // FrameworkContext: heap of the lists

uint32_t list_global(bool list_b) { return list_b ? core::kHeapListOdd : core::kHeapListEven; }
char list_name(bool list_b) { return list_b ? 'B' : 'A'; }

// The heap's list choice (slot 27) as a list bit.
bool in_list_b(uint32_t heap) { return (vcall(heap, kSlotListChoice) & 0xFF) != 0; }

// Index of the first entry of `list` equal to `value`, or -1.
int32_t index_of(uint32_t list, uint32_t value) {
    if (list == 0) return -1;
    const uint32_t data = ld32(list + kListData);
    const int32_t count = lds32(list + kListCount);
    for (int32_t i = 0; data != 0 && i < count; ++i) {
        if (ld32(data + 4 * static_cast<uint32_t>(i)) == value) return i;
    }
    return -1;
}

// Appends `heap` to `list` (growing it through the framework heap); false
// when the list could not take it.
bool append(uint32_t list, uint32_t heap) {
    const int32_t count = lds32(list + kListCount);
    thiscall(&core_ptrstack_push, list, heap);
    return lds32(list + kListCount) == count + 1;
}

// A new list record from the framework heap, built with 64 empty entries;
// 0 when the record or its entries could not be had.
uint32_t new_list() {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t from = framework == 0 ? 0 : ld32(framework + kFrameworkHeap);
    if (from == 0) return 0;
    const uint32_t list = vcall(from, core::kHeapAlloc, kListRecordSize);
    if (list == 0) return 0;
    thiscall(&core_ptrstack_init, list);
    return ld32(list + kListData) == 0 ? 0 : list;
}

[[noreturn]] void stop(char which) {
    std::fprintf(stderr, "[HEAP] heap list %c cannot be created: no memory; stopping\n", which);
    std::fflush(nullptr);
    std::exit(1);
}

void refuse(uint32_t heap, bool list_b, const char* why) {
    std::fprintf(stderr, "[HEAP] heap 0x%08X not registered in list %c: %s\n", heap,
                 list_name(list_b), why);
}

}  // namespace

// (first heap) -> EAX = list B. Creates list A with the heap at index 0
// (heap byte 0) and an empty list B; the program cannot run without them
// and stops with a message when they cannot be had.
MIREL_FN(heap_lists_init, 0x00066B40) {
    const uint32_t first = arg(1);
    const uint32_t a = new_list();
    st32(core::kHeapListEven, a);
    if (a == 0 || !append(a, first)) stop('A');
    st8(first + 7, 0);
    const uint32_t b = new_list();
    st32(core::kHeapListOdd, b);
    if (b == 0) stop('B');
    g_cpu.eax = b;
    ret();
}

// (heap) -> EAX = the heap's slot 90 answer after it got its heap byte. The
// heap is appended while its list holds 30 entries or fewer, else it takes
// the first emptied entry (or is appended when there is none). A heap whose
// index would pass 127 is refused with one line: no heap byte could name it.
MIREL_FN(heap_list_register, 0x000658F0) {
    const uint32_t heap = arg(1);
    const bool list_b = in_list_b(heap);
    const uint32_t list = ld32(list_global(list_b));
    if (list == 0 || ld32(list + kListData) == 0) {
        refuse(heap, list_b, "the list does not exist");
        g_cpu.eax = 0;
        return ret();
    }
    const int32_t count = lds32(list + kListCount);
    int32_t index = count >= kReuseFromCount ? index_of(list, 0) : -1;
    if (index >= 0) {
        st32(ld32(list + kListData) + 4 * static_cast<uint32_t>(index), heap);
    } else {
        index = count;
        if (index > kMaxHeapIndex) {
            refuse(heap, list_b, "the list is full (a heap byte names indices 0 to 127)");
            g_cpu.eax = 0;
            return ret();
        }
        if (!append(list, heap)) {
            refuse(heap, list_b, "the list cannot grow");
            g_cpu.eax = 0;
            return ret();
        }
    }
    vcall(heap, kSlotSetHeapByte, static_cast<uint32_t>(index) * 2 + (list_b ? 1 : 0));
    ret();
}

// (heap): empties the heap's first entry in its list; the count and the
// heap's own heap byte stay.
MIREL_FN(heap_list_unregister, 0x000659B0) {
    const uint32_t heap = arg(1);
    const uint32_t list = ld32(list_global(in_list_b(heap)));
    const int32_t index = index_of(list, heap);
    if (index >= 0) st32(ld32(list + kListData) + 4 * static_cast<uint32_t>(index), 0);
    ret();
}

// (heap) -> AL = heap byte, EAX = index x 2 + list bit as a signed number: 0
// before reflection is up (and for a null heap), 0xFE / 0xFF (-2 / -1) for a
// heap in neither list.
MIREL_FN(heap_byte_of, 0x00065A20) {
    const uint32_t heap = arg(1);
    int32_t value = 0;
    if (heap != 0 && reflection_up()) {
        if (!in_list_b(heap)) {
            value = index_of(ld32(core::kHeapListEven), heap) * 2;
        } else if (reflection_up()) {
            value = index_of(ld32(core::kHeapListOdd), heap) * 2 + 1;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(value);
    ret();
}
