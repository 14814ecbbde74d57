// Keyed search, list accessors, packed string blocks and the string bucket
// index. Indexed accessors answer 0 for an index outside their list.
#include "game/heap/keyed_lists.h"

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kNamedList = 8, kValueList = 12, kSecondList = 16, kBuckets = 20;
constexpr uint32_t kEntryName = 8;

int32_t count_of(uint32_t list) { return list == 0 ? 0 : lds32(list + core::kArrayCount); }
// Element i of the list whose address is at object + field; 0 outside it.
uint32_t item(uint32_t object, uint32_t field, int32_t i) {
    const uint32_t list = ld32(object + field);
    if (i < 0 || i >= count_of(list)) return 0;
    return ld32(ld32(list + core::kArrayData) + 4 * static_cast<uint32_t>(i));
}

uint32_t count_nuls(uint32_t data, int32_t length) {
    uint32_t n = 0;
    for (int32_t i = 0; i < length; ++i) n += ld8(data + static_cast<uint32_t>(i)) == 0;
    return n;
}

// The packed string block at +16: its data (0 without one) and length.
struct Block {
    uint32_t data;
    int32_t length;
};
Block block_of(uint32_t object) {
    const uint32_t bytes = ld32(object + kSecondList);
    if (bytes == 0) return {0, 0};
    return {ld32(bytes + core::kArrayData), lds32(bytes + core::kArrayCount)};
}

}  // namespace

uint32_t heap::refarray_find_by_key(uint32_t array, uint32_t member, uint32_t key) {
    if (member == 0) return 0;
    const int32_t i =
        static_cast<int32_t>(thiscall(&core_array_sorted_index_by_field, array, member, key));
    if (i < 0 || i >= lds32(array + core::kArrayCount)) return 0;
    const uint32_t e = ld32(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(i));
    return e != 0 && ld32(e + ld32(member + core::kFieldOffset)) == key ? e : 0;
}

MIREL_FN(heap_refarray_find_by_key, 0x00067C00) {
    g_cpu.eax = heap::refarray_find_by_key(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}

MIREL_FN(heap_list12_value_at, 0x00067D70) {
    g_cpu.eax = item(g_cpu.ecx, kValueList, static_cast<int32_t>(arg(1)));
    ret(4);
}

// An entry without a name answers the empty text, a missing entry 0.
MIREL_FN(heap_list8_name_at, 0x00067D80) {
    const uint32_t e = item(g_cpu.ecx, kNamedList, static_cast<int32_t>(arg(1)));
    const uint32_t name = e == 0 ? 0 : ld32(e + kEntryName);
    g_cpu.eax = e == 0 ? 0 : name != 0 ? name : core::kEmptyText;
    ret(4);
}

MIREL_FN(heap_array_count_value, 0x00067E60) {
    const uint32_t v = arg(1);
    const int32_t n = count_of(ld32(g_cpu.ecx + kNamedList));
    uint32_t found = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = item(g_cpu.ecx, kNamedList, i);
        found += e != 0 && ld32(e + kEntryName) == v;
    }
    g_cpu.eax = found;
    ret(4);
}

MIREL_FN(heap_list8_entry_at, 0x00067E90) {
    g_cpu.eax = item(g_cpu.ecx, kNamedList, static_cast<int32_t>(arg(1)));
    ret(4);
}

MIREL_FN(heap_field8_get, 0x00067EA0) {
    g_cpu.eax = static_cast<uint32_t>(count_of(ld32(g_cpu.ecx + kNamedList)));
    ret();
}

// Names 0..10 are built in; name i >= 11 is that of entry i - 11 of the list
// at +16, or the shared name of entries without one.
MIREL_FN(heap_value_name_at, 0x00067EB0) {
    const int32_t i = static_cast<int32_t>(arg(1));
    if (i < 0) {
        g_cpu.eax = 0;
    } else if (i < heap::kBuiltinValueNameCount) {
        g_cpu.eax = ld32(heap::kBuiltinValueNames + 4 * static_cast<uint32_t>(i));
    } else {
        const int32_t k = i - heap::kBuiltinValueNameCount;
        const uint32_t list = ld32(g_cpu.ecx + kSecondList);
        if (k >= count_of(list)) {
            g_cpu.eax = 0;
        } else {
            const uint32_t e = item(g_cpu.ecx, kSecondList, k);
            const uint32_t name = e == 0 ? 0 : ld32(e + kEntryName);
            g_cpu.eax = name != 0 ? name : ld32(core::kEmptyNamePtr);
        }
    }
    ret(4);
}

MIREL_FN(heap_pair_copy_members, 0x00067DB0) {
    const uint32_t self = g_cpu.ecx, other = arg(1);
    thiscall(&core_object_copy_members, ld32(self + kNamedList), ld32(other + kNamedList));
    thiscall(&core_object_copy_members, ld32(self + kValueList), ld32(other + kValueList));
    ret(4);
}

MIREL_FN(heap_strblock_count, 0x00068580) {
    const Block b = block_of(g_cpu.ecx);
    g_cpu.eax = b.data == 0 ? 0 : count_nuls(b.data, b.length);
    ret();
}

MIREL_FN(heap_strblock_count_loop, 0x0006858B) {
    g_cpu.eax = count_nuls(g_cpu.ecx, static_cast<int32_t>(g_cpu.eax));
    ret();
}

// The string that starts at `offset`; 0 for an offset outside the block or
// inside a string.
MIREL_FN(heap_strblock_at, 0x000685B0) {
    const int32_t offset = static_cast<int32_t>(arg(1));
    const Block b = block_of(g_cpu.ecx);
    const uint32_t at = b.data + static_cast<uint32_t>(offset);
    const bool starts = b.data != 0 && offset >= 0 && offset < b.length &&
                        (offset == 0 || ld8(at - 1) == 0);
    g_cpu.eax = starts ? at : 0;
    ret(4);
}

// The offset just past the NUL of the string at `offset`; -1 when that
// string is the last, lacks its NUL inside the block, or the offset is
// outside the block.
MIREL_FN(heap_strblock_next, 0x000685E0) {
    const int32_t offset = static_cast<int32_t>(arg(1));
    const Block b = block_of(g_cpu.ecx);
    int32_t next = -1;
    if (b.data != 0 && offset >= 0 && offset < b.length) {
        int32_t i = offset;
        while (i < b.length && ld8(b.data + static_cast<uint32_t>(i)) != 0) ++i;
        if (i < b.length && i + 1 < b.length) next = i + 1;
    }
    g_cpu.eax = static_cast<uint32_t>(next);
    ret(4);
}

// h = h ^ ((h << 5) + (h >> 2) + c) over the text's signed characters,
// modulo the bucket count.
MIREL_FN(heap_string_bucket_index, 0x00068630) {
    const uint32_t text = arg(1);
    const uint32_t buckets = ld32(g_cpu.ecx + kBuckets);
    const uint32_t n = buckets == 0 ? 0 : ld32(buckets + core::kArrayCount);
    uint32_t index = 0;
    if (n != 0 && text != 0 && ld8(text) != 0) {
        uint32_t h = 0;
        for (uint32_t p = text; ld8(p) != 0; ++p) {
            h ^= (h << 5) + (h >> 2) + static_cast<uint32_t>(static_cast<int32_t>(lds8(p)));
        }
        index = h % n;
    }
    g_cpu.eax = index;
    ret(4);
}
