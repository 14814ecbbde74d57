// Element storage of the growable arrays: capacity changes, growth,
// insertion, appending and a stable in-place sort.
#include "game/arr/ref_array.h"

#include <algorithm>
#include <cstring>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/heap/front.h"
#include "game/heap/member_blocks.h"
#include "game/heap/refusal.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kMemberIndex = 18;  // MemberDescriptor: signed 16-bit index
constexpr int64_t kDoublingLimit = 1024;
constexpr int32_t kMinCapacity = 4;

int32_t count_of(uint32_t a) { return lds32(a + core::kArrayCount); }
int32_t capacity_of(uint32_t a) { return lds32(a + core::kArrayCapacity); }
uint32_t block_of(uint32_t a) { return ld32(a + core::kArrayData); }

// The array class's data member as found in the array's own class, or 0.
uint32_t data_member(uint32_t array) {
    const uint32_t base_member = ld32(arr::kArrayDataMemberPtr);
    const uint32_t cls = vcall(array, core::kObjectGetClass);
    if (base_member == 0 || cls == 0) return 0;
    const uint32_t members = ld32(cls + core::kClassMembers);
    const int32_t index = lds16(base_member + kMemberIndex);
    if (members == 0 || index < 0 || index >= lds32(members + core::kListCount)) return 0;
    return ld32(ld32(members + core::kListData) + 4 * static_cast<uint32_t>(index));
}

// Room for count + n elements, growing when the capacity is short;
// otherwise only the count moves. False when growth failed.
bool make_room(uint32_t array, int32_t n, uint32_t width) {
    const int32_t c = count_of(array);
    if (static_cast<int64_t>(c) + n > capacity_of(array)) return arr::reserve(array, c + n, width);
    st32(array + core::kArrayCount, static_cast<uint32_t>(c + n));
    return true;
}

void move_bytes(uint32_t to, uint32_t from, uint32_t n) { std::memmove(gptr(to), gptr(from), n); }

// Inserts n elements from `source` before `index` (nothing for an index
// outside 0..count or n <= 0).
void insert_range(uint32_t array, int32_t index, int32_t n, uint32_t source, uint32_t width) {
    const int32_t c = count_of(array);
    if (index < 0 || index > c || n <= 0) return;
    if (!make_room(array, n, width)) return;
    const uint32_t block = block_of(array);
    if (index != c) {
        move_bytes(block + static_cast<uint32_t>(index + n) * width,
                   block + static_cast<uint32_t>(index) * width,
                   static_cast<uint32_t>(c - index) * width);
    }
    gmemcpy(block + static_cast<uint32_t>(index) * width, source, static_cast<uint32_t>(n) * width);
}

}  // namespace

bool arr::set_capacity(uint32_t array, int32_t n, uint32_t width) {
    const uint32_t heap = heap::owner_heap(array);
    const uint32_t old = block_of(array);
    if (n == 0) {
        if (old != 0 && heap != 0) vcall(heap, core::kHeapFree, old);
        st32(array + core::kArrayCapacity, 0);
        st32(array + core::kArrayData, 0);
        return true;
    }
    const uint32_t member = data_member(array);
    const uint32_t element = member == 0 ? 0 : ld32(member + heap::kMemberType);
    const uint32_t size = element == 0 ? 0 : vcall(element, core::kMemberSizeSlot) & 0xFFFF;
    // A block size past 32 bits would wrap into a small block.
    if (n < 0 || heap == 0 || size == 0 || static_cast<uint64_t>(n) * width > UINT32_MAX) {
        heap::refuse("array 0x%08X keeps its block: no element storage for %d elements", array, n);
        return false;
    }
    const uint32_t k = static_cast<uint32_t>(n) * width / size;
    g_cpu.esp -= 4;
    const uint32_t result = g_cpu.esp;
    thiscall(&heap_alloc_element_block, member, result, array, k, heap);
    const bool made = ld32(result) == ld32(core::kStatusOkWord);
    g_cpu.esp += 4;
    if (!made) {
        heap::refuse("array 0x%08X keeps its block: no block for %u elements", array, k);
        return false;
    }
    const uint32_t block = ld32(array + ld32(member + core::kMemberOffset));
    st32(array + core::kArrayData, block);
    if (old != 0) {
        // Never more than the new block holds, whatever the width.
        const uint32_t kept = static_cast<uint32_t>(std::min(n, std::max(capacity_of(array), 0)));
        gmemcpy(block, old, std::min(kept * width, k * size));
        vcall(heap, core::kHeapFree, old);
    }
    st32(array + core::kArrayCapacity, static_cast<uint32_t>(n));
    return true;
}

bool arr::reserve(uint32_t array, int32_t n, uint32_t width) {
    int64_t c = capacity_of(array) >= 5 ? capacity_of(array) : kMinCapacity;
    while (c < n) c = c < kDoublingLimit ? c * 2 : c + kDoublingLimit;
    if (c > INT32_MAX || !set_capacity(array, static_cast<int32_t>(c), width)) return false;
    st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    return true;
}

MIREL_FN(arr_set_capacity, 0x000706E0) {
    arr::set_capacity(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2));
    ret(8);
}

MIREL_FN(arr_reserve, 0x000707F0) {
    arr::reserve(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2));
    ret(8);
}

MIREL_FN(arr_insert_range, 0x00070840) {
    insert_range(g_cpu.ecx, static_cast<int32_t>(arg(1)), static_cast<int32_t>(arg(2)), arg(3),
                 arg(4));
    ret(16);
}

MIREL_FN(arr_insert_at, 0x00070A70) {
    insert_range(g_cpu.ecx, static_cast<int32_t>(arg(1)), static_cast<int32_t>(arg(2)), arg(3), 4);
    ret(12);
}

MIREL_FN(arr_append_range, 0x000708D0) {
    const uint32_t array = g_cpu.ecx, source = arg(2), width = arg(3);
    const int32_t n = static_cast<int32_t>(arg(1));
    const int32_t c = count_of(array);
    if (n > 0 && make_room(array, n, width)) {
        gmemcpy(block_of(array) + static_cast<uint32_t>(c) * width, source,
                static_cast<uint32_t>(n) * width);
    }
    ret(12);
}

// Bubble passes that exchange neighbours the compare routine puts in the
// wrong order (result > 0), each pass restarting just before the first
// exchange of the previous one; equal elements keep their order.
MIREL_FN(arr_sort_by_compare, 0x00070930) {
    const uint32_t array = g_cpu.ecx, compare = arg(1), width = arg(2);
    const int32_t c = count_of(array);
    if (c >= 2) {
        const uint32_t heap = heap::owner_heap(array);
        const uint32_t temp = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, width);
        if (temp == 0) {
            heap::refuse("array 0x%08X left unsorted: no exchange block", array);
        } else {
            int32_t start = 1, flag;
            do {
                flag = 0;
                for (int32_t i = start; i < c; ++i) {
                    const uint32_t block = block_of(array);
                    const uint32_t a = block + static_cast<uint32_t>(i - 1) * width;
                    const uint32_t b = a + width;
                    if (static_cast<int32_t>(iccall(compare, a, b)) <= 0) continue;
                    move_bytes(temp, b, width);
                    move_bytes(b, a, width);
                    move_bytes(a, temp, width);
                    if (flag == 0) flag = i >= 2 ? i - 1 : 1;
                }
                start = flag;
            } while (flag > 0);
            vcall(heap, core::kHeapFree, temp);
        }
    }
    ret(8);
}
