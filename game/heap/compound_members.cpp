// The compound operations that work through the record type, and the read of
// an object's 32-bit field by member name. The forwarding family is in
// compound_members.mirel.
#include "game/heap/compound_members.h"

using namespace mirel;
using namespace heap;

namespace {

// Member slots of the record operations.
constexpr uint32_t kSlotSwapValues = 50;  // (address, count)
constexpr uint32_t kSlotReadText = 54;    // (destination, text, context)

// The sub-member list of the compound's record type.
uint32_t record_members(uint32_t compound) {
    return ld32(vcall(compound, core::kMemberTypeRecord) + kCompoundSubMembers);
}

}  // namespace

// (address p, n): each sub-member of the record type byte-swaps its one value
// in each of the n records, which lie the compound's size apart.
MIREL_FN(heap_compound_swap_elements, 0x00063AC0) {
    const uint32_t self = g_cpu.ecx;
    uint32_t p = arg(1);
    const int32_t n = lds32(argp(2));
    const uint32_t list = record_members(self);
    if (n > 0) {
        int32_t count = lds32(list + kSubListCount);
        for (int32_t left = n; left > 0; --left) {
            for (int32_t j = 0; j < count; ++j) {
                const uint32_t sub = ld32(ld32(list + kSubListData) + 4 * static_cast<uint32_t>(j));
                vcall(sub, kSlotSwapValues, p + ld32(sub + core::kMemberOffset), 1u);
                count = lds32(list + kSubListCount);
            }
            p += ld16(self + core::kMemberValueSize);
        }
    }
    ret(8);
}

// (destination d, text t, context c) -> EAX = the characters the opening scan
// counted plus the word the closing scan leaves in the text argument's stack
// word. Every sub-member reads from the same position after the opening.
MIREL_FN(heap_compound_parse_text, 0x00063B70) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t d = arg(1), t = arg(2), c = arg(3), text_word = argp(2);
    Frame f(4);
    const uint32_t consumed = f.local(4);
    iccall(core::kRtlSscanf, t, kCompoundOpenFormat, consumed);
    const uint32_t list = record_members(self);
    for (int32_t j = 0; j < lds32(list + kSubListCount); ++j) {
        const uint32_t sub = ld32(ld32(list + kSubListData) + 4 * static_cast<uint32_t>(j));
        vcall(sub, kSlotReadText, d + ld32(sub + core::kMemberOffset), t + ld32(consumed), c);
    }
    iccall(core::kRtlSscanf, t, kCompoundCloseFormat, text_word);
    const uint32_t result = ld32(consumed) + ld32(text_word);
    f.leave();
    g_cpu.eax = result;
    ret(12);
}

// (name) -> EAX = the word at object + the named member's offset; 0 for a
// null name or a name that no member of the object's class has.
MIREL_FN(heap_object_member_word_by_name, 0x000649B0) {
    const uint32_t self = g_cpu.ecx, name = arg(1);
    uint32_t value = 0;
    if (name != 0) {
        const uint32_t cls = vcall(self, core::kObjectGetClass);
        const uint32_t member = thiscall(&core_list_find_by_name, ld32(cls + core::kClassMembers),
                                         ld32(kMemberNameKind), name);
        if (member != 0) value = ld32(self + ld32(member + core::kMemberOffset));
    }
    g_cpu.eax = value;
    ret(4);
}
