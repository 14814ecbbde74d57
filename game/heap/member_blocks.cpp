// Members whose value is the address of a heap block of object addresses (or
// of plain data): allocation, visits, reference passes and comparisons.
#include "game/heap/member_blocks.h"

#include <cstring>

#include "game/heap/object_base.h"

using namespace mirel;
using namespace heap;

namespace {

// Member slot that compares the member's values in two instances -> AL.
constexpr uint32_t kSlotCompareValues = 45;

uint32_t member_type(uint32_t member) { return ld32(member + kMemberType); }

uint32_t value_address(uint32_t member, uint32_t instance) {
    return instance + ld32(member + core::kMemberOffset);
}

// The member's type is of object kind: its class is, or derives from, the
// class in the object-kind class slot (read at the time of the test).
bool is_object_kind(uint32_t member) {
    const uint32_t type = member_type(member);
    return type != 0 &&
           class_is_or_derives(vcall(type, core::kObjectGetClass), ld32(kObjectKindClassSlot));
}

// Slot 16 of each non-null element, then its member walk with the visit's
// callback and context.
void visit_block(uint32_t block, uint32_t callback, uint32_t context) {
    if (block == 0) return;
    const uint32_t n = usable_size(block) / 4;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t element = ld32(block + 4 * j);
        if (element == 0) continue;
        vcall(element, core::kObjectPrepare);
        thiscall(&core_object_walk, element, callback, context);
    }
}

// The common part of the two comparisons: 1 or 0 when the block addresses
// or their sizes decide, else -1 with the common usable size in `size`.
int blocks_decided(uint32_t a, uint32_t b, uint32_t& size) {
    if (a == b) return 1;
    if (a == 0 || b == 0) return 0;
    size = usable_size(a);
    return size == usable_size(b) ? -1 : 0;
}

}  // namespace

MIREL_FN(heap_alloc_element_block, 0x000670F0) {
    const uint32_t member = g_cpu.ecx, out = arg(1), instance = arg(2), count = arg(3),
                   heap = arg(4);
    const uint32_t type = member_type(member);
    uint32_t block = 0, length = 0;
    if (type != 0 && heap != 0) {
        length = (vcall(type, core::kMemberSizeSlot) & 0xFFFF) * count;
        const uint32_t alignment = vcall(type, core::kMemberAlignment);
        block = vcall(heap, core::kHeapAllocAligned, length, alignment);
    }
    if (block == 0) {
        st32(out, ld32(core::kStatusFailedWord));
    } else {
        if (class_is_or_derives(vcall(type, core::kObjectGetClass), ld32(kZeroFillClassSlot))) {
            gmemset(block, 0, length);
        }
        st32(value_address(member, instance), block);
        st32(out, ld32(core::kStatusOkWord));
    }
    g_cpu.eax = out;
    ret(16);
}

MIREL_FN(heap_member_visit_block, 0x00067060) {
    const uint32_t member = g_cpu.ecx;
    if (is_object_kind(member)) visit_block(ld32(value_address(member, arg(1))), arg(2), arg(3));
    ret(12);
}

MIREL_FN(heap_member_visit_block_array, 0x00066F20) {
    const uint32_t member = g_cpu.ecx;
    if (is_object_kind(member)) {
        const uint32_t first = value_address(member, arg(1));
        const int32_t count = lds32(member + kMemberFixedCount);
        for (int32_t i = 0; i < count; ++i) {
            visit_block(ld32(first + 4 * static_cast<uint32_t>(i)), arg(2), arg(3));
        }
    }
    ret(12);
}

// Adds one reference to every non-null object of the block, each in one
// indivisible step.
MIREL_FN(heap_member_addref_block, 0x00066FE0) {
    const uint32_t member = g_cpu.ecx;
    if (ld8(member + kMemberHoldsRefs) != 0 && is_object_kind(member)) {
        const uint32_t block = ld32(value_address(member, arg(1)));
        const uint32_t n = usable_size(block) / 4;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t element = ld32(block + 4 * j);
            if (element != 0) gatomic_add32(element + 4, 1);
        }
    }
    ret(4);
}

// Element pairs: two nulls are equal, a null and an object are not, two
// objects compare member by member.
MIREL_FN(heap_member_equal_object_blocks, 0x00067190) {
    const uint32_t member = g_cpu.ecx, a_obj = arg(1), b_obj = arg(2);
    uint32_t verdict;
    if (!is_object_kind(member)) {
        verdict = vcall(member, kSlotCompareValues, a_obj, b_obj) & 0xFF;
    } else {
        const uint32_t a = ld32(value_address(member, a_obj));
        const uint32_t b = ld32(value_address(member, b_obj));
        uint32_t size = 0;
        const int decided = blocks_decided(a, b, size);
        verdict = decided >= 0 ? static_cast<uint32_t>(decided) : 1;
        for (uint32_t i = 0; decided < 0 && i < size / 4; ++i) {
            const uint32_t ea = ld32(a + 4 * i), eb = ld32(b + 4 * i);
            if (ea == 0 && eb == 0) continue;
            if (ea == 0 || eb == 0 ||
                (thiscall(&core_object_compare_members_m43, ea, eb) & 0xFF) == 0) {
                verdict = 0;
                break;
            }
        }
    }
    g_cpu.set_al(static_cast<uint8_t>(verdict));
    ret(8);
}

MIREL_FN(heap_member_equal_raw_blocks, 0x00067260) {
    const uint32_t member = g_cpu.ecx;
    const uint32_t a = ld32(value_address(member, arg(1)));
    const uint32_t b = ld32(value_address(member, arg(2)));
    uint32_t size = 0;
    const int decided = blocks_decided(a, b, size);
    const bool equal = decided >= 0 ? decided == 1 : std::memcmp(gptr(a), gptr(b), size) == 0;
    g_cpu.set_al(equal ? 1 : 0);
    ret(8);
}
