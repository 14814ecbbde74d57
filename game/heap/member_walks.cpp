// Walks into the objects a member holds, and the print of a 32-bit member.
#include "game/heap/member_walks.h"

#include "game/core/members/members.h"

#include "game/heap/print.h"

using namespace mirel;
using namespace heap;

namespace {

uint32_t field(uint32_t member, uint32_t object) {
    return object + ld32(member + core::kMemberOffset);
}

// The walk into one held object: the plain member walk, or the slot-40 walk
// with the caller's two words.
template <bool Slot40>
void walk_into(uint32_t element, uint32_t a, uint32_t b) {
    if (element == 0) return;
    if constexpr (Slot40) {
        thiscall(&core_object_walk, element, a, b);
    } else {
        thiscall(&core_object_visit_members, element);
    }
}

// Every element of the fixed array (the count read again after each one).
template <bool Slot40>
void walk_array(uint32_t a, uint32_t b) {
    const uint32_t member = g_cpu.ecx, first = field(member, arg(1));
    for (int32_t i = 0; i < lds32(member + kMemberArrayCount); ++i) {
        walk_into<Slot40>(ld32(first + 4 * static_cast<uint32_t>(i)), a, b);
    }
}

template <bool Slot40>
void walk_object(uint32_t a, uint32_t b) {
    walk_into<Slot40>(ld32(field(g_cpu.ecx, arg(1))), a, b);
}

}  // namespace

MIREL_FN(heap_member_walk_array, 0x00067C50) {
    walk_array<false>(0, 0);
    ret(4);
}

MIREL_FN(heap_member_walk_array2, 0x00067C90) {
    walk_array<false>(0, 0);
    ret(8);
}

MIREL_FN(heap_member_walk_array_slot40, 0x00067CD0) {
    walk_array<true>(arg(2), arg(3));
    ret(12);
}

MIREL_FN(heap_member_walk_object, 0x00067D10) {
    walk_object<false>(0, 0);
    ret(4);
}

MIREL_FN(heap_member_walk_object2, 0x00067D30) {
    walk_object<false>(0, 0);
    ret(8);
}

MIREL_FN(heap_member_walk_object_slot40, 0x00067D50) {
    walk_object<true>(arg(2), arg(3));
    ret(12);
}

// (object, unused, prefix): one line with the prefix, the member's name and
// its value, then the log flush.
MIREL_FN(heap_member_print_word, 0x00067E20) {
    const uint32_t member = g_cpu.ecx;
    const uint32_t value = ld32(field(member, arg(1)));
    report_line(kMemberLineFormat, arg(3), ld32(member + kMemberName), value);
    ret(12);
}
