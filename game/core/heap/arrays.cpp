// Shared routines over the growable arrays embedded in objects: removal of
// elements, binary searches with a guest comparison routine, a predicate
// search from a start index and walks that call every element of an object
// array. None of them allocates or frees.
//
// this (ECX) is the array record: +8 signed element count, +16 address of
// the element storage. Comparisons and predicates are guest cdecl routines
// called by address with (address of an element, key or context); a
// comparison answers < 0 when the element orders before the key, 0 on a
// match, > 0 after it.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

constexpr uint32_t kCount = 8, kStorage = 16;

int32_t count_of(uint32_t array) { return lds32(array + kCount); }
uint32_t storage_of(uint32_t array) { return ld32(array + kStorage); }

// Removes element `index` of `size` bytes when it exists (the index compared
// unsigned, so a negative one is out of range).
void remove_at(uint32_t array, uint32_t index, uint32_t size) {
    int32_t count = count_of(array);
    if (count <= 0 || index >= static_cast<uint32_t>(count)) return;
    uint32_t last = static_cast<uint32_t>(count) - 1;
    if (index != last) {
        uint32_t at = storage_of(array) + index * size;
        gmemmove(at, at + size, (last - index) * size);
    }
    st32(array + kCount, last);
}

int32_t compare(uint32_t fn, uint32_t element, uint32_t key) {
    return static_cast<int32_t>(iccall(fn, element, key));
}

// The shared binary search. Returns the index of the first match the loop
// meets; otherwise `miss(lo, last comparison)`; an empty array gives
// `empty`.
template <class Miss>
int32_t search(uint32_t array, uint32_t key, uint32_t fn, uint32_t size, int32_t empty, Miss miss) {
    int32_t lo = 0;
    int32_t hi = count_of(array) - 1;
    while (lo < hi) {
        int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1;
        int32_t r = compare(fn, storage_of(array) + static_cast<uint32_t>(mid) * size, key);
        if (r < 0) {
            lo = mid + 1;
        } else if (r > 0) {
            hi = mid - 1;
        } else {
            return mid;
        }
    }
    if (count_of(array) <= 0) return empty;
    return miss(lo, compare(fn, storage_of(array) + static_cast<uint32_t>(lo) * size, key));
}

int32_t exact(int32_t lo, int32_t r) { return r == 0 ? lo : -1; }

}  // namespace

// (index, element size), pops 8.
MIREL_FN(core_array_remove_at_sized, 0x00057610) {
    remove_at(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}

// (index), pops 4: elements of 4 bytes.
MIREL_FN(core_array_remove_at, 0x00057790) {
    remove_at(g_cpu.ecx, arg(1), 4);
    ret(4);
}

// (first, n), pops 8: removes elements first .. first + n - 1 when that
// whole range exists and is not empty; else nothing changes.
MIREL_FN(core_array_remove_range, 0x00057730) {
    uint32_t array = g_cpu.ecx;
    uint32_t first = arg(1);
    int32_t n = static_cast<int32_t>(arg(2));
    int32_t count = count_of(array);
    if (count > 0 && first < static_cast<uint32_t>(count) && n > 0 &&
        static_cast<int64_t>(static_cast<int32_t>(first)) + n <= count) {
        int32_t after = count - static_cast<int32_t>(first) - n;
        if (after > 0) {
            uint32_t at = storage_of(array) + 4 * first;
            gmemmove(at, at + 4 * static_cast<uint32_t>(n), 4 * static_cast<uint32_t>(after));
        }
        st32(array + kCount, static_cast<uint32_t>(count - n));
    }
    ret(8);
}
// Alignment filler after core_array_remove_range.
MIREL_NOP(core_array_remove_range_pad, 0x00057787)

// (key, compare, element size), pops 12 -> EAX = index of a match or -1.
MIREL_FN(core_bsearch_records, 0x00057660) {
    g_cpu.eax = static_cast<uint32_t>(search(g_cpu.ecx, arg(1), arg(2), arg(3), -1, exact));
    ret(12);
}

// (key, compare), pops 8 -> EAX = index of a match or -1; 4-byte elements.
MIREL_FN(core_bsearch_array32, 0x000577E0) {
    g_cpu.eax = static_cast<uint32_t>(search(g_cpu.ecx, arg(1), arg(2), 4, -1, exact));
    ret(8);
}

// (key, compare), pops 8 -> EAX = index of a match, else where the key would
// be inserted.
MIREL_FN(core_sorted_find_index, 0x00057860) {
    g_cpu.eax = static_cast<uint32_t>(
        search(g_cpu.ecx, arg(1), arg(2), 4, 0, [](int32_t lo, int32_t r) { return r >= 0 ? lo : lo + 1; }));
    ret(8);
}

// (context, predicate, start), pops 12 -> EAX = the first index from start
// whose element the predicate answers with 0, or -1.
MIREL_FN(core_array_find_from, 0x000576E0) {
    uint32_t array = g_cpu.ecx;
    uint32_t context = arg(1);
    uint32_t predicate = arg(2);
    int32_t found = -1;
    for (int32_t i = static_cast<int32_t>(arg(3)); i < count_of(array); ++i) {
        if (iccall(predicate, storage_of(array) + 4 * static_cast<uint32_t>(i), context) == 0) {
            found = i;
            break;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(12);
}

// (result), pops 4: element i gets i at +12 and its slot 36 is called with
// this; the count is read again after every call. The success word goes to
// the result address.
MIREL_FN(core_objarray_renumber, 0x000582F0) {
    uint32_t array = g_cpu.ecx;
    uint32_t result = arg(1);
    for (int32_t i = 0; i < count_of(array); ++i) {
        uint32_t element = ld32(storage_of(array) + 4 * static_cast<uint32_t>(i));
        st32(element + 12, static_cast<uint32_t>(i));
        vcall(element, 36, array);
    }
    g_cpu.eax = put_status(result, true);
    ret(4);
}

// (result), pops 4: clears the owner's words +144 .. +156, calls every
// element's slot 37 with this and writes the success word.
MIREL_FN(core_objarray_reset_all, 0x00058350) {
    uint32_t array = g_cpu.ecx;
    uint32_t result = arg(1);
    for (uint32_t off = 144; off <= 156; off += 4) st32(array + off, 0);
    for (int32_t i = 0; i < count_of(array); ++i) {
        vcall(ld32(storage_of(array) + 4 * static_cast<uint32_t>(i)), 37, array);
    }
    g_cpu.eax = put_status(result, true);
    ret(4);
}

// (value), pops 4: a member descriptor of an array of 32-bit values: its own
// slot 33 with 0, then every element of its default block (+32, count at
// +52, read again after each store) becomes the value.
MIREL_FN(core_array_reset_fill, 0x000583B0) {
    uint32_t descriptor = g_cpu.ecx;
    uint32_t value = arg(1);
    vcall(descriptor, 33, 0u);
    for (int32_t i = 0; i < lds32(descriptor + 52); ++i) {
        st32(ld32(descriptor + 32) + 4 * static_cast<uint32_t>(i), value);
    }
    ret(4);
}
