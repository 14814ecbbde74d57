// The archive's class table (built for saving), and the name map and heap
// map read while loading.
//
// The name and heap tables come from the file: their sizes and counts must
// fit the load buffer or their block, every length must stay inside the
// table and every name must end with its NUL inside it; a table that fails
// is refused with the failure status before any map is touched. Blocks and
// arrays that cannot be allocated give the failure status.
#include <algorithm>
#include <vector>

#include "game/arr/ref_array.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/instances.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/archive.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

constexpr uint32_t kInt32ArrayRegistration = 0x0008EDF0, kInt32ArrayClass = 0x003B7118;
constexpr uint32_t kInt32ArrayReset = 0x0008F060;  // slot address: (address of the heap word)
constexpr uint32_t kRecordBytes = 24, kEntryBytes = 6;
constexpr uint32_t kRegistryNames = 0x2C, kRegistryValues = 0x30, kRegistryEntryName = 8;
constexpr uint32_t kContextHeapIndexOfName = 28;
constexpr int32_t kUnknownName = 16;
constexpr int32_t kHeapMapMinimum = 46;


// Length of a class's name without its NUL (a nameless class has "").
uint32_t name_length(uint32_t cls) {
    const uint32_t name = ld32(cls + kClassName);
    return name == 0 ? 0 : static_cast<uint32_t>(gstrlen(name));
}

uint32_t new_int32_array(uint32_t heap) {
    ccall(&obj_run_type_init, kInt32ArrayRegistration);
    return thiscall(&obj_create_instance, ld32(kInt32ArrayClass), heap);
}

// Appends one 32-bit value; false when the array cannot grow.
bool append(uint32_t array, uint32_t value) { return obj::append_word(array, value); }

// Reads `size` bytes from the archive's stream into `at`: true when read.
bool read_item(uint32_t a, uint32_t at, uint32_t size) {
    return vcall(ld32(a + kOaStream), kStreamRead, at, size, 1u) == 1;
}

// Length of the zero-terminated text at `p` that ends before `end`; -1 when
// no NUL lies in [p, end).
int64_t bounded_length(uint32_t p, uint32_t end) {
    for (uint32_t q = p; q < end; ++q) {
        if (ld8(q) == 0) return q - p;
    }
    return -1;
}

bool build_class_table(uint32_t a) {
    const uint32_t list = ld32(a + kOaClassList);
    const int32_t n = list == 0 ? 0 : std::max(obj::count_of(list), 0);
    st32(a + kOaClassCount, static_cast<uint32_t>(n));
    uint64_t size = uint64_t{kRecordBytes} * static_cast<uint32_t>(n);
    const int32_t k = class_member_count(ld32(core::kObjectBaseClass));
    std::vector<uint32_t> stored(static_cast<size_t>(n)), counted(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t cls = obj::element(list, i);
        for (int32_t j = k; j < class_member_count(cls); ++j) {
            const uint32_t m = class_member_at(cls, j);
            if (ld8(m + kMemberNeverStored) != 0) continue;
            ++counted[static_cast<size_t>(i)];
            if (ld8(m + kMemberStored) != 0) {
                ++stored[static_cast<size_t>(i)];
                size += kEntryBytes;
            }
        }
        size = ((size + name_length(cls)) & ~uint64_t{1}) + 2;
    }
    if (size > 0x7FFFFFFFu) {
        heap::refuse("archive class table of %llu bytes refused", static_cast<unsigned long long>(size));
        return false;
    }
    st32(a + kOaClassTableSize, static_cast<uint32_t>(size));
    const uint32_t table = vcall(ld32(a + kOaHeap), core::kHeapAllocAligned, static_cast<uint32_t>(size), 16u);
    st32(a + kOaClassTable, table);
    if (table == 0) {
        heap::refuse("archive class table of %u bytes: allocation failed", static_cast<uint32_t>(size));
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t cls = obj::element(list, i), r = table + kRecordBytes * static_cast<uint32_t>(i);
        const uint32_t length = name_length(cls);
        const int32_t parent = obj::index_of(list, ld32(cls + core::kClassParent));
        st32(r, (length & ~1u) + 2);
        st32(r + 4, ld32(cls + kClassWord16));
        st32(r + 8, ld32(cls + kClassWord20));
        st32(r + 12, stored[static_cast<size_t>(i)]);
        st32(r + 16, static_cast<uint32_t>(parent));
        st32(r + 20, counted[static_cast<size_t>(i)] + static_cast<uint32_t>(k));
    }
    const uint32_t swap16_instance = [] {
        if (ld32(kInt16MemberDefault) == 0) ccall(&obj_run_type_init, kInt16MemberRegistration);
        return ld32(kInt16MemberDefault);
    }();
    const bool swap = ld8(a + kOaSwap) != 0;
    uint32_t cursor = table + kRecordBytes * static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t cls = obj::element(list, i);
        const uint32_t name = ld32(cls + kClassName);
        if (name != 0) gmemcpy(cursor, name, name_length(cls) + 1);
        else st8(cursor, 0);
        cursor += ld32(table + kRecordBytes * static_cast<uint32_t>(i));
        const uint32_t start = cursor;
        for (int32_t j = k; j < class_member_count(cls); ++j) {
            const uint32_t m = class_member_at(cls, j);
            if (ld8(m + kMemberStored) == 0 || ld8(m + kMemberNeverStored) != 0) continue;
            if (ld16(m + 16) == 0xFFFF) {
                const uint32_t type = vcall(m, 21);
                st16(m + 16, type == 0 ? 0xFFFF : ld16(type + 18));
            }
            st16(cursor, ld16(m + 16));
            st16(cursor + 2, ld16(m + 18));
            st16(cursor + 4, ld16(m + 20));
            cursor += kEntryBytes;
        }
        if (swap) vcall(swap16_instance, kSlotSwap, start, stored[static_cast<size_t>(i)] * 3);
    }
    if (swap) swap32(table, 6 * static_cast<uint32_t>(n));
    return true;
}

bool read_name_map(uint32_t a) {
    Frame f(12);
    const uint32_t header = f.local(12);
    const bool read = read_item(a, header, 12);
    if (read && ld8(a + kOaSwap) != 0) swap32(header, 3);
    const int32_t h0 = lds32(header), h2 = lds32(header + 8);
    f.leave();
    if (!read) return false;
    const int64_t block_size = static_cast<int64_t>(h0) - 12;
    const uint32_t buffer = ld32(a + kOaLoadBuffer);
    if (block_size < 0 || block_size > lds32(a + kOaLoadBufferSize) || buffer == 0 ||
        (h2 > 0 && static_cast<int64_t>(h2) * 4 > block_size)) {
        heap::refuse("archive name table: size %d with %d names refused", h0, h2);
        return false;
    }
    st32(a + kOaNameBlockSize, static_cast<uint32_t>(block_size));
    st32(a + kOaNameCount, static_cast<uint32_t>(h2));
    if (h2 <= 0) return true;
    st32(a + kOaNameBlock, buffer);
    if (!read_item(a, buffer, static_cast<uint32_t>(block_size))) return false;
    if (ld8(a + kOaSwap) != 0) swap32(buffer, static_cast<uint32_t>(h2));
    // Every name must end with its NUL inside its own length and the block.
    const uint32_t end = buffer + static_cast<uint32_t>(block_size);
    uint32_t p = buffer + 4 * static_cast<uint32_t>(h2);
    for (int32_t i = 0; i < h2; ++i) {
        const uint32_t length = ld32(buffer + 4 * static_cast<uint32_t>(i));
        const int64_t text = bounded_length(p, end);
        if (length == 0 || length > end - p || text < 0 || text >= length) {
            heap::refuse("archive name table: name %d of length %u refused", i, length);
            return false;
        }
        p += length;
    }
    const uint32_t registry = ld32(obj::kNamedRegistryPtr);
    const uint32_t names = registry == 0 ? 0 : ld32(registry + kRegistryNames);
    const uint32_t values = registry == 0 ? 0 : ld32(registry + kRegistryValues);
    obj::add_ref(names);
    obj::add_ref(values);
    const int32_t m = names == 0 ? 0 : obj::count_of(names);
    const int32_t known = values == 0 ? 0 : std::min(m, obj::count_of(values));
    const uint32_t map = new_int32_array(ld32(a + kOaHeap));
    bool ok = map != 0;
    if (!ok) heap::refuse("archive name map: no array");
    if (ok) {
        obj::add_ref(map);
        obj::drop_ref(ld32(a + kOaNameMap));
        st32(a + kOaNameMap, map);
        obj::drop_ref(map);
        ok = arr::set_capacity(map, h2, 4);
    }
    p = buffer + 4 * static_cast<uint32_t>(h2);
    for (int32_t i = 0; ok && i < h2; ++i) {
        int32_t v = kUnknownName;
        for (int32_t j = 0; j < m; ++j) {
            const uint32_t e = obj::element(names, j);
            uint32_t s = e == 0 ? 0 : ld32(e + kRegistryEntryName);
            if (s == 0) s = ld32(core::kEmptyNamePtr);
            if (s != 0 && core::guest_text_equal(s, p)) {
                v = j < known ? lds32(ld32(values + core::kArrayData) + 4 * static_cast<uint32_t>(j)) : kUnknownName;
                break;
            }
        }
        ok = append(map, static_cast<uint32_t>(v));
        p += ld32(buffer + 4 * static_cast<uint32_t>(i));
    }
    obj::drop_ref(values);
    obj::drop_ref(names);
    return ok;
}

bool read_heap_map(uint32_t a) {
    Frame f(8);
    const uint32_t header = f.local(8);
    const bool read = read_item(a, header, 8);
    if (read && ld8(a + kOaSwap) != 0) swap32(header, 2);
    const int32_t s = lds32(header), n = lds32(header + 4);
    f.leave();
    if (!read) return false;
    if (s < 8 || (n > 0 && n > s - 8)) {
        heap::refuse("archive heap table: size %d with %d names refused", s, n);
        return false;
    }
    const uint32_t heap = ld32(a + kOaHeap);
    const uint32_t block = vcall(heap, core::kHeapAlloc, static_cast<uint32_t>(s));
    if (block == 0) {
        heap::refuse("archive heap table of %d bytes: allocation failed", s);
        return false;
    }
    const uint32_t end = block + static_cast<uint32_t>(s - 8);
    bool ok = s == 8 || read_item(a, block, static_cast<uint32_t>(s - 8));
    for (uint32_t p = block, i = 0; ok && n > 0 && i < static_cast<uint32_t>(n); ++i) {
        const int64_t length = bounded_length(p, end);
        if (length < 0) {
            heap::refuse("archive heap table: heap name %u has no end", i);
            ok = false;
        }
        p += static_cast<uint32_t>(length) + 1;
    }
    if (ok) {
        uint32_t map = ld32(a + kOaHeapMap);
        if (map != 0) {
            st32(map + core::kArrayCount, 0);
        } else {
            Frame g(4);
            st32(g.local(4), heap);
            ithiscall(kInt32ArrayReset, a + kOaHeapMap, g.local(4));
            g.leave();
            map = ld32(a + kOaHeapMap);
        }
        if (map == 0) {
            heap::refuse("archive heap map: no array");
            ok = false;
        }
        const uint32_t context = core::current_heap_context();
        uint32_t p = block;
        int32_t added = 0;
        for (; ok && added < n; ++added) {
            const uint32_t h = context == 0 ? 0xFFFFFFFFu : vcall(context, kContextHeapIndexOfName, p);
            ok = append(map, h);
            p += static_cast<uint32_t>(gstrlen(p)) + 1;
        }
        for (; ok && added < kHeapMapMinimum; ++added) ok = append(map, 0xFFFFFFFFu);
    }
    vcall(heap, core::kHeapFree, block);
    return ok;
}

}  // namespace

MIREL_FN(refl_archive_build_class_table, 0x0008F460) { heap::answer_status(4, build_class_table(g_cpu.ecx)); }
MIREL_FN(refl_archive_read_name_map, 0x0008F8C0) { heap::answer_status(4, read_name_map(g_cpu.ecx)); }
MIREL_FN(refl_archive_read_heap_map, 0x0008FB90) { heap::answer_status(4, read_heap_map(g_cpu.ecx)); }
