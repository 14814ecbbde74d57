// Operations of a compound member: a member whose value is a record of
// sub-members. Each per-value operation is applied to every sub-member in
// list order (the family rows of compound_members.mirel); two operations work
// through the record type instead (byte-swapping records in place, reading a
// record from text). Beside them, the read of a 32-bit field of any
// reflected object by member name.
//
// Methods with the compound (or the object) in ECX; each removes its stack
// arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

void heap_compound_swap_elements();       // (address, n), pops 8
void heap_compound_parse_text();          // (destination, text, context), pops 12 -> EAX
void heap_object_member_word_by_name();   // ECX = object, (name), pops 4 -> EAX

namespace heap {

// Compound member: the sub-member list (+8 signed count, +16 data).
inline constexpr uint32_t kCompoundSubMembers = 52;
inline constexpr uint32_t kSubListCount = 8, kSubListData = 16;
// The member descriptor whose +8 is the offset of a member's name.
inline constexpr uint32_t kMemberNameKind = 0x003B663C;
// Scan formats of the text reader: the opening (characters consumed) and the
// closing.
inline constexpr uint32_t kCompoundOpenFormat = 0x00318A38;
inline constexpr uint32_t kCompoundCloseFormat = 0x00318A34;

// How a forwarding operation combines the sub-members' answers.
enum class Fold {
    kEach,      // nothing
    kEachOnce,  // nothing; the count is read once and compared unsigned
    kSum,       // EAX = wrapping sum
    kSumMoved,  // as kSum; the first two arguments move by each sub-member's offset
    kMax,       // EAX = largest signed answer, at least 0
    kAny,       // EAX = 0xFFFFFFFF at the first non-zero answer, else 0
    kAll,       // AL = 1, or the first answer whose AL is 0, unchanged
};

// The sub-member list of a compound, read afresh.
inline uint32_t sub_list(uint32_t compound) { return ld32(compound + kCompoundSubMembers); }
inline int32_t sub_count(uint32_t compound) { return lds32(sub_list(compound) + kSubListCount); }
inline uint32_t sub_member(uint32_t compound, uint32_t i) {
    return ld32(ld32(sub_list(compound) + kSubListData) + 4 * i);
}

template <Fold F, uint32_t Slot, size_t... I>
void compound_forward(std::index_sequence<I...>) {
    constexpr uint32_t n = sizeof...(I);
    const uint32_t self = g_cpu.ecx;
    const uint32_t args[n > 0 ? n : 1] = {mirel::arg(I + 1)...};
    uint32_t result = 0;
    const int32_t first_count = sub_count(self);
    if (first_count > 0) {
        const int32_t base = lds32(self + core::kMemberOffset);
        for (uint32_t i = 0;; ++i) {
            const uint32_t sub = sub_member(self, i);
            uint32_t answer;
            if constexpr (F == Fold::kSumMoved) {
                const uint32_t delta =
                    static_cast<uint32_t>(lds32(sub + core::kMemberOffset) - base);
                answer = mirel::vcall(sub, Slot, args[0] + delta, args[1] + delta, args[2], args[3]);
            } else {
                answer = mirel::vcall(sub, Slot, args[I]...);
            }
            if constexpr (F == Fold::kSum || F == Fold::kSumMoved) result += answer;
            if constexpr (F == Fold::kMax) {
                if (static_cast<int32_t>(answer) > static_cast<int32_t>(result)) result = answer;
            }
            if constexpr (F == Fold::kAny) {
                if (answer != 0) {
                    result = 0xFFFFFFFFu;
                    break;
                }
            }
            if constexpr (F == Fold::kAll) {
                if ((answer & 0xFF) == 0) {
                    g_cpu.eax = answer;
                    mirel::ret(4 * n);
                    return;
                }
            }
            if constexpr (F == Fold::kEachOnce) {
                if (!(i + 1 < static_cast<uint32_t>(first_count))) break;
            } else {
                if (!(static_cast<int32_t>(i + 1) < sub_count(self))) break;
            }
        }
    }
    if constexpr (F == Fold::kAll) {
        g_cpu.set_al(1);
    } else if constexpr (F != Fold::kEach && F != Fold::kEachOnce) {
        g_cpu.eax = result;
    }
    mirel::ret(4 * n);
}

// Body of a family row: slot `Slot` of every sub-member with `N` arguments.
template <Fold F, uint32_t Slot, unsigned N>
void compound_fn() {
    static_assert(F != Fold::kSumMoved || N == 4, "moved sums take four arguments");
    compound_forward<F, Slot>(std::make_index_sequence<N>{});
}

}  // namespace heap

// Family shape of compound_members.mirel.
#define HEAP_COMPOUND(name, entry, fold, slot, nargs) \
    void name() { heap::compound_fn<heap::Fold::fold, slot, nargs>(); }
