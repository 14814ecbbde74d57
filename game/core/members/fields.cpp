// Member-descriptor field methods: the kind-specific methods of the member
// descriptors (32-bit integer, 16-bit value, byte, 64-bit value, text, object
// reference and array kinds) that clear, construct, destruct, reset, compare,
// measure and parse a member's field inside an object, and three methods of
// keyed containers that sit among them.
//
// All are methods (the object in ECX) that remove their own stack arguments.
// The field of object x is the address x + (+8).
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t field_of(uint32_t member, uint32_t object) { return object + ld32(member + kMemberOffset); }

// Slots of the keyed containers: index of a key (-1 when absent), address of
// an entry, add an entry.
constexpr uint32_t kKeyedIndexOf = 25, kKeyedEntryAt = 23, kKeyedAdd = 27;


// Byte-order comparison of two texts: -1, 0 or 1. A null text sorts before
// any text; two nulls are equal.
int32_t text_order(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return a == b ? 0 : (a == 0 ? -1 : 1);
    for (;; ++a, ++b) {
        uint8_t ca = ld8(a), cb = ld8(b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

}  // namespace

// (object): zero bytes over the field, as many as slot 23's 16-bit size.
MIREL_FN(core_member_clear, 0x0005AD90) {
    uint32_t self = g_cpu.ecx;
    uint32_t field = field_of(self, arg(1));
    uint32_t size = vcall(self, kMemberSizeSlot) & 0xFFFF;
    gmemset(field, 0, size);
    ret(4);
}

// (a, b) -> EAX = a's 32-bit field minus b's.
MIREL_FN(core_member_int_diff, 0x0005ADC0) {
    uint32_t self = g_cpu.ecx;
    g_cpu.eax = ld32(field_of(self, arg(1))) - ld32(field_of(self, arg(2)));
    ret(8);
}

MIREL_FN(core_member_byte52, 0x0005ADE0) {
    g_cpu.set_al(ld8(g_cpu.ecx + kMemberWord52));
    ret();
}

MIREL_FN(core_member_count60_bytes, 0x0005B150) {
    g_cpu.eax = 4 * ld32(g_cpu.ecx + kMemberDestructFn);
    ret();
}

// (object) -> EAX = bytes the text field takes when stored: a length word
// plus the text and its terminator rounded up to 4; 4 for a null text; 0
// for a kind that does not store its text (+38 clear).
MIREL_FN(core_member_text_stored_size, 0x0005B160) {
    uint32_t self = g_cpu.ecx;
    uint32_t text = ld32(field_of(self, arg(1)));
    uint32_t size = 0;
    if (ld8(self + kMemberFlag38) != 0) {
        size = text == 0 ? 4 : (static_cast<uint32_t>(gstrlen(text)) & ~3u) + 8;
    }
    g_cpu.eax = size;
    ret(4);
}

// (a, b) -> EAX = -1, 0 or 1: byte-order comparison of the two text fields.
MIREL_FN(core_member_text_compare, 0x0005B1A0) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = ld32(field_of(self, arg(1))), b = ld32(field_of(self, arg(2)));
    g_cpu.eax = static_cast<uint32_t>(text_order(a, b));
    ret(8);
}

// (a, b) -> AL = 1 when both fields hold the same pointer or equal texts.
MIREL_FN(core_member_text_equal, 0x0005B210) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = ld32(field_of(self, arg(1))), b = ld32(field_of(self, arg(2)));
    bool equal = a == b || (a != 0 && b != 0 && guest_text_equal(a, b));
    g_cpu.set_al(equal ? 1 : 0);
    ret(8);
}

MIREL_FN(core_member_size, 0x0005B790) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kMemberValueSize));
    ret();
}

MIREL_FN(core_member_word52, 0x0005B7A0) {
    g_cpu.eax = ld32(g_cpu.ecx + kMemberWord52);
    ret();
}

// (object): the construct routine (+56, cdecl (field)) when one is set.
MIREL_FN(core_member_construct_field, 0x0005B7B0) {
    uint32_t self = g_cpu.ecx;
    uint32_t object = arg(1);
    uint32_t routine = ld32(self + kMemberConstructFn);
    if (routine != 0) iccall(routine, field_of(self, object));
    ret(4);
}

// (object): the destruct routine (+60, cdecl (field)) when one is set.
MIREL_FN(core_member_destruct_field, 0x0005B7D0) {
    uint32_t self = g_cpu.ecx;
    uint32_t object = arg(1);
    uint32_t routine = ld32(self + kMemberDestructFn);
    if (routine != 0) iccall(routine, field_of(self, object));
    ret(4);
}

// (object): a kind with a construct routine destructs (when it has a
// destruct routine) and constructs the field again; any other kind copies its default value (+20 bytes from the
// address at +32) over the field.
MIREL_FN(core_member_reset_field, 0x0005B7F0) {
    uint32_t self = g_cpu.ecx;
    uint32_t field = field_of(self, arg(1));
    uint32_t construct = ld32(self + kMemberConstructFn);
    if (construct != 0) {
        // A kind may have a constructor without a destructor: nothing to
        // undo then, rather than a call through a null address.
        uint32_t destruct = ld32(self + kMemberDestructFn);
        if (destruct != 0) iccall(destruct, field);
        iccall(ld32(self + kMemberConstructFn), field);
    } else {
        gmemcpy(field, ld32(self + kMemberDefault), ld16(self + kMemberValueSize));
    }
    ret(4);
}

// Continues in the descriptor's own slot 26 with the caller's stack.
MIREL_FN(core_member_forward_slot26, 0x0005B840) { ijump(vtarget(g_cpu.ecx, kMemberVisitKind0)); }

MIREL_FN(core_member_has_constructor, 0x0005B850) {
    g_cpu.eax = ld32(g_cpu.ecx + kMemberConstructFn) != 0 ? 1 : 0;
    ret();
}

// (out, key, c, d, e, f, g, h, out2), pops 36: *out2 = 0; the key's index
// from slot 25; no index (-1): *out = the word of the lookup-failed global;
// otherwise *out = the word at the address slot 23 answers for (address of
// the key, index, c .. h).
MIREL_FN(core_member_lookup_a, 0x0005B860) {
    uint32_t self = g_cpu.ecx;
    uint32_t out = arg(1), key = arg(2), out2 = arg(9);
    uint32_t key_addr = argp(2);
    uint32_t c = arg(3), d = arg(4), e = arg(5), f = arg(6), g = arg(7), h = arg(8);
    st32(out2, 0);
    uint32_t r = vcall(self, kKeyedIndexOf, key);
    if (r == 0xFFFFFFFFu) {
        st32(out, ld32(kLookupFailedValue));
    } else {
        uint32_t at = vcall(self, kKeyedEntryAt, key_addr, r, c, d, e, f, g, h);
        st32(out, ld32(at));
    }
    ret(36);
}

// (a, key, c, d), pops 16: the key's index from slot 25; when there is none
// (-1), slot 27 (a, key, c, d) adds it.
MIREL_FN(core_member_lookup_or_add, 0x0005B8D0) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = arg(1), key = arg(2), c = arg(3), d = arg(4);
    uint32_t r = vcall(self, kKeyedIndexOf, key);
    if (r == 0xFFFFFFFFu) vcall(self, kKeyedAdd, a, key, c, d);
    ret(16);
}

// (address) -> EAX = the column of a cell: ((address - base +16) / stride
// +24) modulo columns +12, unsigned; 0 when the stride or the columns are 0.
MIREL_FN(core_member_cell_column, 0x0005B900) {
    uint32_t self = g_cpu.ecx;
    uint32_t address = arg(1);
    uint32_t columns = ld32(self + 12), stride = ld32(self + 24);
    uint32_t column = 0;
    if (columns != 0 && stride != 0) column = ((address - ld32(self + 16)) / stride) % columns;
    g_cpu.eax = column;
    ret(4);
}

MIREL_FN(core_member_half52, 0x0005B930) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kMemberWord52));
    ret();
}

// (out byte, text, unused) -> EAX = characters consumed; the low byte of the
// scanned value (0 when none) is stored.
MIREL_FN(core_member_parse_byte, 0x0005B940) {
    uint32_t out = arg(1), text = arg(2);
    Frame fr(4);
    uint32_t first = fr.local(4);
    uint32_t n = core::member_scan_counted(text, kScanFormatA4, first);
    st8(out, ld8(first));
    fr.leave();
    g_cpu.eax = n;
    ret(12);
}

MIREL_FN(core_member_size1, 0x0005B980) {
    g_cpu.set_ax(1);
    ret();
}

MIREL_FN(core_member_parse_a4, 0x0005B990) { core::member_parse_counted(kScanFormatA4); }
MIREL_FN(core_member_parse_f4, 0x0005B9C0) { core::member_parse_counted(kScanFormatF4); }

MIREL_FN(core_member_size8_16, 0x0005B9F0) {
    g_cpu.set_ax(8);
    ret();
}

MIREL_FN(core_member_size8, 0x0005BA00) {
    g_cpu.eax = 8;
    ret();
}

MIREL_FN(core_member_count52_x2, 0x0005BA10) {
    g_cpu.eax = 2 * ld32(g_cpu.ecx + kMemberWord52);
    ret();
}

MIREL_FN(core_member_parse_8c, 0x0005BA20) { core::member_parse_counted(kScanFormat8C); }

MIREL_FN(core_member_size2_16, 0x0005BA50) {
    g_cpu.set_ax(2);
    ret();
}

MIREL_FN(core_member_size2, 0x0005BA60) {
    g_cpu.eax = 2;
    ret();
}

MIREL_FN(core_member_parse_ac, 0x0005BA70) { core::member_parse_counted(kScanFormatAC); }

// (x), pops 4: when x is not 0, slot 22 (x, the word at byte offset x of the
// framework context's word +916 (0x394, the offset of the virtual-table word
// inside an object), that is x's virtual-table word, plus the word +32).
MIREL_FN(core_member_table_call, 0x0005BAA0) {
    uint32_t self = g_cpu.ecx;
    uint32_t x = arg(1);
    if (x != 0) {
        uint32_t offset = ld32(ld32(kFrameworkContextPtr) + kFrameworkVtableOffset);
        uint32_t value = ld32(offset + x) + ld32(self + kMemberDefault);
        vcall(self, kMemberCallAt, x, value);
    }
    ret(4);
}
