// Member value methods of the core reflection classes: the value parsers
// that read a member's value from a settings or script text, the compares of
// a value with a constant by comparison mode, the element-block accessors of
// array members and the type-category query. They stand in the descriptors'
// virtual tables; nothing calls them directly.
//
// All are methods (the descriptor in ECX) that remove their own stack
// arguments; verdicts in AL only.
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

// Comparison modes of the compare methods.
constexpr uint32_t kModeEqual = 0, kModeAtLeast = 1, kModeNotEqual = 2;

}  // namespace

// ------------------------------------------------------------ value parsers

// (destination byte, text, unused) -> EAX = characters consumed: a number
// (non-zero is true) or, ignoring case, the true or the false keyword. When
// nothing matches, the destination is left as it was.
MIREL_FN(core_member_parse_bool, 0x00056F20) {
    uint32_t dest = arg(1), text = arg(2);
    Frame f(8);
    uint32_t value = f.local(8), count = f.local(4);
    iccall(kRtlSscanf, text, kScanFormatB0, value, count);
    int32_t n = lds32(count);
    if (n > 0) {
        st8(dest, ld32(value) != 0 ? 1 : 0);
        g_cpu.eax = static_cast<uint32_t>(n);
    } else if (guest_text_nicmp(text, kTrueKeyword, 4) == 0) {
        st8(dest, 1);
        g_cpu.eax = 4;
    } else if (guest_text_nicmp(text, kFalseKeyword, 5) == 0) {
        st8(dest, 0);
        g_cpu.eax = 5;
    } else {
        g_cpu.eax = 0;
    }
    f.leave();
    ret(12);
}

// (destination byte, text, unused) -> EAX = characters consumed: the low byte
// of the scanned number (0 when none) is stored.
MIREL_FN(core_member_parse_byte_b0, 0x000575C0) {
    uint32_t dest = arg(1), text = arg(2);
    Frame f(4);
    uint32_t value = f.local(4);
    uint32_t n = core::member_scan_counted(text, kScanFormatB0, value);
    st8(dest, ld8(value));
    f.leave();
    g_cpu.eax = n;
    ret(12);
}

MIREL_FN(core_member_parse_scan_dc, 0x00057900) { core::member_parse_counted(kScanFormatDC); }
MIREL_FN(core_member_parse_scan_ec, 0x000582C0) { core::member_parse_counted(kScanFormatEC); }
MIREL_FN(core_member_parse_scan_b0, 0x000583E0) { core::member_parse_counted(kScanFormatB0); }

// ------------------------------------------------------------ compares by mode
// (value a, mode, value b) -> AL. Modes: 0 equal, 1 a >= b, 2 not equal;
// any other mode gives 0.

// Texts, ignoring case; mode 1 asks whether a begins with b.
MIREL_FN(core_member_compare_text, 0x00057C10) {
    uint32_t a = arg(1), mode = arg(2), b = arg(3);
    switch (mode) {
        case kModeEqual: {
            uint32_t r = iccall(kRtlStricmp, a, b);
            g_cpu.set_al(r == 0 ? 1 : 0);
            break;
        }
        case kModeAtLeast: {
            uint32_t n = static_cast<uint32_t>(gstrlen(b));
            g_cpu.set_al(guest_text_nicmp(a, b, n) == 0 ? 1 : 0);
            break;
        }
        case kModeNotEqual: {
            uint32_t r = iccall(kRtlStricmp, a, b);
            g_cpu.set_al(static_cast<uint8_t>(r));
            break;
        }
        default: g_cpu.set_al(0); break;
    }
    ret(12);
}

// Signed 32-bit values.
MIREL_FN(core_member_compare_int, 0x00057C90) {
    int32_t a = static_cast<int32_t>(arg(1)), b = static_cast<int32_t>(arg(3));
    bool v = false;
    switch (arg(2)) {
        case kModeEqual: v = a == b; break;
        case kModeAtLeast: v = a >= b; break;
        case kModeNotEqual: v = a != b; break;
        default: break;
    }
    g_cpu.set_al(v ? 1 : 0);
    ret(12);
}

// Single-precision values, compared as the x87 unit does: a NaN is unordered,
// so only "not equal" holds for it.
MIREL_FN(core_member_compare_float, 0x00057CE0) {
    float a = argf(1), b = argf(3);
    bool v = false;
    switch (arg(2)) {
        case kModeEqual: v = a == b; break;
        case kModeAtLeast: v = a >= b; break;
        case kModeNotEqual: v = !(a == b); break;
        default: break;
    }
    g_cpu.set_al(v ? 1 : 0);
    ret(12);
}

// Bytes (the low byte of each argument); mode 1 always gives 0.
MIREL_FN(core_member_compare_byte, 0x00057D40) {
    uint8_t a = static_cast<uint8_t>(arg(1)), b = static_cast<uint8_t>(arg(3));
    bool v = false;
    switch (arg(2)) {
        case kModeEqual: v = a == b; break;
        case kModeNotEqual: v = a != b; break;
        default: break;
    }
    g_cpu.set_al(v ? 1 : 0);
    ret(12);
}

// ------------------------------------------------------------ element blocks

// (index, byte), pops 8: resets the default value (slot 33 with 0), then
// stores the byte at element `index` of the default value block.
MIREL_FN(core_member_set_byte_at, 0x000575A0) {
    uint32_t self = g_cpu.ecx;
    uint32_t index = arg(1);
    uint8_t value = static_cast<uint8_t>(arg(2));
    vcall(self, kMemberSetDefault, 0u);
    st8(ld32(self + kMemberDefault) + index, value);
    ret(8);
}

MIREL_FN(core_member_bytes64, 0x000578F0) {
    g_cpu.eax = 8 * ld32(g_cpu.ecx + kMemberWord52);
    ret();
}

MIREL_FN(core_member_bytes32, 0x000582B0) {
    g_cpu.eax = 4 * ld32(g_cpu.ecx + kMemberWord52);
    ret();
}

MIREL_FN(core_member_bytes32_at56, 0x00057D80) {
    g_cpu.eax = 4 * ld32(g_cpu.ecx + kMemberWord56);
    ret();
}

MIREL_FN(core_member_size_field, 0x00057600) {
    g_cpu.eax = ld16(g_cpu.ecx + kMemberValueSize);
    ret();
}

// (unused), pops 4 -> EAX = this.
MIREL_FN(core_member_self, 0x000578E0) {
    g_cpu.eax = g_cpu.ecx;
    ret(4);
}

// (code), pops 4 -> AL = the category of a type code: codes 8 to 12 through
// the image's case table, every other code 0.
MIREL_FN(core_member_type_category, 0x00057BC0) {
    uint32_t code = arg(1);
    uint8_t category = 0;
    if (code - 8 <= 4) {
        switch (jt32(kTypeCategoryTable, code - 8)) {
            case 0x00057BD3: category = 1; break;
            case 0x00057BDB: category = 2; break;
            case 0x00057BE3: category = 3; break;
            case 0x00057BEB: category = 0; break;
            default: category = 0; break;
        }
    }
    g_cpu.set_al(category);
    ret(4);
}

uint32_t core::member_scan_counted(uint32_t text, uint32_t format, uint32_t out) {
    Frame f(4);
    uint32_t count = f.local(4);
    iccall(kRtlSscanf, text, format, out, count);
    uint32_t n = ld32(count);
    f.leave();
    return n;
}

void core::member_parse_counted(uint32_t format) {
    uint32_t dest = arg(1), text = arg(2);
    g_cpu.eax = member_scan_counted(text, format, dest);
    ret(12);
}
