// Member descriptor base methods: the value operations on plain data (copy,
// compare, set from raw memory, byte-order swap, default value), the
// dispatchers that turn a copy or compare mode into a virtual call, the
// layout helpers, and the compares of object-reference members.
//
// All are methods: the descriptor in ECX, their own stack arguments removed.
// The member's value in an object o is the size (+20) bytes at o + (+8).
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t field_of(uint32_t member, uint32_t object) { return object + ld32(member + kMemberOffset); }
uint32_t value_size(uint32_t member) { return ld16(member + kMemberValueSize); }

// Compares two object references: equal words (both 0 included) are equal,
// two objects are compared by `walker`, a reference against none differs.
bool refs_equal(uint32_t x, uint32_t y, mirel_fn walker) {
    if (x == y) return true;
    if (x == 0 || y == 0) return false;
    return (thiscall(walker, x, y) & 0xFF) != 0;
}

// Single reference member of objects a and b.
void ref_compare(mirel_fn walker) {
    uint32_t self = g_cpu.ecx;
    uint32_t offset = ld32(self + kMemberOffset);
    bool equal = refs_equal(ld32(arg(1) + offset), ld32(arg(2) + offset), walker);
    g_cpu.set_al(equal ? 1 : 0);
    ret(8);
}

// Array of (+68) object references in objects a and b; the first element
// that differs ends the compare.
void refs_compare(mirel_fn walker) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = field_of(self, arg(1));
    uint32_t b = field_of(self, arg(2));
    bool equal = true;
    for (int32_t i = 0; equal && i < lds32(self + kMemberRefCount); ++i) {
        uint32_t at = 4 * static_cast<uint32_t>(i);
        equal = refs_equal(ld32(a + at), ld32(b + at), walker);
    }
    g_cpu.set_al(equal ? 1 : 0);
    ret(8);
}

// Copies the member's size bytes from `source` to `dest`; with `notify`, the
// descriptor's slot 50 (dest, 1). EAX = size.
void store_raw(uint32_t dest, uint32_t source, bool notify) {
    uint32_t self = g_cpu.ecx;
    uint32_t size = value_size(self);
    gmemcpy(dest, source, size);
    if (notify) vcall(self, kMemberChanged, dest, 1u);
    g_cpu.eax = size;
}

}  // namespace

// ------------------------------------------------------------ layout and sizes

// () : binds the descriptor to its type: the type index from the type record
// (slot 21; 0xFFFF without one), the value size from slot 23, then the
// default value reset (slot 33 with 0).
MIREL_FN(core_member_init_slot, 0x000599D0) {
    uint32_t self = g_cpu.ecx;
    uint32_t type = vcall(self, kMemberTypeRecord);
    st16(self + kMemberTypeIndex, type != 0 ? ld16(type + 18) : 0xFFFF);
    uint32_t size = vcall(self, kMemberSizeSlot);
    st16(self + kMemberValueSize, static_cast<uint16_t>(size));
    vcall(self, kMemberSetDefault, 0u);
    ret();
}

// (value) -> EAX = value rounded up to the alignment of slot 25 (a power of
// two).
MIREL_FN(core_member_round_up, 0x00059A10) {
    uint32_t self = g_cpu.ecx;
    uint32_t value = arg(1);
    uint32_t a = vcall(self, kMemberAlignment);
    g_cpu.eax = (value + a - 1) & (0 - a);
    ret(4);
}

// (ignored) -> EAX = the size rounded up to 4 when +38 is set and +37 clear,
// else 0.
MIREL_FN(core_member_padded_size, 0x00059AB0) {
    uint32_t self = g_cpu.ecx;
    bool stored = ld8(self + kMemberFlag38) != 0 && ld8(self + kMemberUnk_25) == 0;
    g_cpu.eax = stored ? (value_size(self) + 3) & ~3u : 0;
    ret(4);
}

// () -> EAX = slot 23's answer, zero-extended from 16 bits.
MIREL_FN(core_member_size16, 0x00059BD0) {
    g_cpu.eax = vcall(g_cpu.ecx, kMemberSizeSlot) & 0xFFFF;
    ret();
}

MIREL_FN(core_member_array_bytes80, 0x00059960) {
    g_cpu.eax = 4 * ld32(g_cpu.ecx + kMemberUnk_50);
    ret();
}

MIREL_FN(core_member_refs_bytes, 0x0005A940) {
    g_cpu.eax = 4 * ld32(g_cpu.ecx + kMemberRefCount);
    ret();
}

// (ignored, text, ignored) -> EAX = length of the text.
MIREL_FN(core_member_text_length, 0x00059C70) {
    g_cpu.eax = static_cast<uint32_t>(gstrlen(arg(2)));
    ret(12);
}

// (ignored, ignored) -> EAX = -1 when +38 is 0, else 0.
MIREL_FN(core_member_flag38_result, 0x00059C90) {
    g_cpu.eax = ld8(g_cpu.ecx + kMemberFlag38) == 0 ? 0xFFFFFFFFu : 0;
    ret(8);
}

// ------------------------------------------------------------ values

// (object): the default value (+32) into the object's member.
MIREL_FN(core_member_init_default, 0x000599A0) {
    uint32_t self = g_cpu.ecx;
    gmemcpy(field_of(self, arg(1)), ld32(self + kMemberDefault), value_size(self));
    ret(4);
}

// (destination object, source object): the member's bytes from source.
MIREL_FN(core_member_copy_bytes, 0x00059B60) {
    uint32_t self = g_cpu.ecx;
    gmemcpy(field_of(self, arg(1)), field_of(self, arg(2)), value_size(self));
    ret(8);
}

// (object, source address): the member's bytes from raw memory.
MIREL_FN(core_member_set_from_raw, 0x00059D90) {
    uint32_t self = g_cpu.ecx;
    gmemcpy(field_of(self, arg(1)), arg(2), value_size(self));
    ret(8);
}

// (destination, source, ignored, notify8) -> EAX = size.
MIREL_FN(core_member_store_raw, 0x00059A30) {
    uint32_t dest = arg(1), source = arg(2);
    bool notify = (arg(4) & 0xFF) != 0;
    store_raw(dest, source, notify);
    ret(16);
}

// (source, destination, ignored, notify8) -> EAX = size: the store with the
// first two arguments in the other order.
MIREL_FN(core_member_load_raw, 0x00059A70) {
    uint32_t source = arg(1), dest = arg(2);
    bool notify = (arg(4) & 0xFF) != 0;
    store_raw(dest, source, notify);
    ret(16);
}

// (data, count): reverses the byte order of count consecutive values of the
// member's size, in place.
MIREL_FN(core_member_swap_bytes, 0x00059DE0) {
    uint32_t self = g_cpu.ecx;
    uint32_t data = arg(1);
    int32_t count = static_cast<int32_t>(arg(2));
    uint32_t n = value_size(self);
    for (int32_t k = 0; k < count; ++k, data += n) {
        if (n <= 1) continue;
        for (uint32_t lo = data, hi = data + n - 1; lo < hi; ++lo, --hi) {
            uint8_t t = ld8(lo);
            st8(lo, ld8(hi));
            st8(hi, t);
        }
    }
    ret(8);
}

// (object): the descriptor's slot 50 (member address, 1).
MIREL_FN(core_member_notify, 0x00059E40) {
    uint32_t self = g_cpu.ecx;
    vcall(self, kMemberChanged, field_of(self, arg(1)), 1u);
    ret(4);
}

// () : the descriptor's slot 33 (0).
MIREL_FN(core_member_reset_default, 0x0005AA70) {
    vcall(g_cpu.ecx, kMemberSetDefault, 0u);
    ret();
}

// (object, output, extra) -> EAX = bytes written by slot 54, or 0 when the
// member's address is 0.
MIREL_FN(core_member_write_field, 0x00059C40) {
    uint32_t self = g_cpu.ecx;
    uint32_t field = field_of(self, arg(1));
    uint32_t output = arg(2), extra = arg(3);
    if (field == 0) {
        g_cpu.eax = 0;
    } else {
        vcall(self, kMemberWriteElement, field, output, extra);
    }
    ret(12);
}

// (output, elements, count, extra) -> EAX = bytes written: slot 54 for each
// element (stride from slot 24); a 0 answer ends with 0.
MIREL_FN(core_member_write_elements, 0x00059BE0) {
    uint32_t self = g_cpu.ecx;
    uint32_t output = arg(1), e = arg(2), extra = arg(4);
    int32_t count = static_cast<int32_t>(arg(3));
    uint32_t o = output;
    uint32_t result = 0;
    bool failed = false;
    for (int32_t k = 0; k < count; ++k) {
        uint32_t r = vcall(self, kMemberWriteElement, e, o, extra);
        if (r == 0) {
            failed = true;
            break;
        }
        o += r;
        e += vcall(self, kMemberStride);
    }
    if (!failed) result = o - output;
    g_cpu.eax = result;
    ret(16);
}

// ------------------------------------------------------------ dispatch

// (destination, source, mode): slot 34 + mode for modes 0..4.
MIREL_FN(core_member_copy_by_mode, 0x00059AD0) {
    uint32_t self = g_cpu.ecx;
    uint32_t dest = arg(1), source = arg(2), mode = arg(3);
    if (mode <= 4) vcall(self, kMemberCopy0 + mode, dest, source);
    ret(12);
}

// (object, other, mode) -> AL of slot 43 + mode for modes 0..3, else 0.
MIREL_FN(core_member_compare_by_mode, 0x00059CA0) {
    uint32_t self = g_cpu.ecx;
    uint32_t object = arg(1), other = arg(2), mode = arg(3);
    if (mode <= 3) {
        vcall(self, kMemberCompare0 + mode, object, other);
    } else {
        g_cpu.set_al(0);
    }
    ret(12);
}

// (object, other) -> AL = 1 when the compare by the mode at +42 answers 0.
MIREL_FN(core_member_differs, 0x00059D70) {
    uint32_t self = g_cpu.ecx;
    uint32_t object = arg(1), other = arg(2);
    uint32_t mode = static_cast<uint32_t>(static_cast<int32_t>(lds8(self + kMemberCompareModes)));
    uint32_t verdict = thiscall(&core_member_compare_by_mode, self, object, other, mode) & 0xFF;
    g_cpu.set_al(verdict == 0 ? 1 : 0);
    ret(8);
}

// (object, ignored): slot 26, 28 or 27 for kind 0, 2 or 3.
MIREL_FN(core_member_visit_by_kind, 0x00059B90) {
    uint32_t self = g_cpu.ecx;
    uint32_t object = arg(1);
    switch (ld8(self + kMemberKind)) {
        case 0: vcall(self, kMemberVisitKind0, object); break;
        case 2: vcall(self, kMemberVisitKind2, object); break;
        case 3: vcall(self, kMemberVisitKind3, object); break;
        default: break;
    }
    ret(8);
}

// (a, other descriptor, object) -> EAX of slot 22 (a, object + the other
// descriptor's offset).
MIREL_FN(core_member_call_at_offset, 0x00059DC0) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = arg(1), other = arg(2), object = arg(3);
    vcall(self, kMemberCallAt, a, object + ld32(other + kMemberOffset));
    ret(12);
}

// ------------------------------------------------------------ comparisons

// (a, b) -> EAX = 1 when the 32-bit words of the member are equal, else 0.
MIREL_FN(core_member_word_equal, 0x00059970) {
    uint32_t self = g_cpu.ecx;
    g_cpu.eax = ld32(field_of(self, arg(1))) == ld32(field_of(self, arg(2))) ? 1 : 0;
    ret(8);
}

// (a, b) -> AL = 1 when all size bytes of the member are equal.
MIREL_FN(core_member_bytes_equal, 0x00059D20) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = field_of(self, arg(1)), b = field_of(self, arg(2));
    uint32_t n = value_size(self);
    bool equal = n == 0 || std::memcmp(gptr(a), gptr(b), n) == 0;
    g_cpu.set_al(equal ? 1 : 0);
    ret(8);
}

MIREL_FN(core_member_ref_compare_m42, 0x0005AA80) { ref_compare(&core_object_compare_members_m42); }
MIREL_FN(core_member_ref_compare_m43, 0x0005AAD0) { ref_compare(&core_object_compare_members_m43); }
MIREL_FN(core_member_ref_compare_m44, 0x0005AB20) { ref_compare(&core_object_compare_members); }
MIREL_FN(core_member_refs_compare_m42, 0x0005A950) { refs_compare(&core_object_compare_members_m42); }
MIREL_FN(core_member_refs_compare_m43, 0x0005A9B0) { refs_compare(&core_object_compare_members_m43); }
MIREL_FN(core_member_refs_compare_m44, 0x0005AA10) { refs_compare(&core_object_compare_members); }

// ------------------------------------------------------------ ready-made slots

// Passes the call on to the descriptor's own slot 43 with the caller's stack.
MIREL_FN(core_forward_slot43, 0x00059D60) { ijump(vtarget(g_cpu.ecx, kMemberCompare0)); }

// Ignores three stack arguments.
MIREL_FN(core_method_nop3, 0x00059C80) { ret(12); }

// () -> AX = 0.
MIREL_FN(core_method_false16, 0x00059990) {
    g_cpu.set_ax(0);
    ret();
}
