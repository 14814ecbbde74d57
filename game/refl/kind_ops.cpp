// Operations of the enumerated member kind and the virtual-table getter of
// the class built by an out-of-line constructor.
#include "game/core/globals.h"
#include "game/refl/glue.h"
#include "runtime/toolkit.h"

using namespace mirel;

void rtl_sscanf();

namespace {

// EnumMember: +52 the guest routine () -> its NameEnum.
constexpr uint32_t kEnumGetter = 52;
// The scan format of a numeric value (image data).
constexpr uint32_t kNumberFormat = 0x003185B0;
// NameEnum look-ups: by name (status out, text, value out) and by value
// (string slot, value), both methods.
constexpr uint32_t kEnumLookupName = 0x00086590, kEnumNameOf = 0x000866A0;

// The class of slot 0x3B7014: its constructor and destructor.
constexpr uint32_t kTempSize = 308, kTempConstruct = 0x00089B80, kTempDestruct = 0x00089C10;

}  // namespace

// A number in the scan format answers the characters the scan took; else a
// value name of the member's enumeration answers the text's length. A null
// text answers 0 without a scan.
MIREL_FN(refl_enum_member_parse, 0x0008A240) {
    const uint32_t self = g_cpu.ecx, out = arg(1), text = arg(2);
    uint32_t taken = 0;
    if (text != 0) {
        g_cpu.esp -= 8;
        const uint32_t n = g_cpu.esp, status = g_cpu.esp + 4;
        st32(n, 0);
        const int32_t c = static_cast<int32_t>(ccall(&rtl_sscanf, text, kNumberFormat, out, n));
        taken = ld32(n);
        if (c == 0 || c == -1) {
            const uint32_t names = iccall(ld32(self + kEnumGetter));
            if (names != 0) {
                st32(status, ld32(core::kStatusFailedWord));
                ithiscall(kEnumLookupName, names, status, text, out);
                if (ld32(status) == ld32(core::kStatusOkWord)) taken = static_cast<uint32_t>(gstrlen(text));
            }
        }
        g_cpu.esp += 8;
    }
    g_cpu.eax = taken;
    ret(8);
}

// The slot receives the value's name with one reference, or 0.
MIREL_FN(refl_enum_member_name, 0x0008A2C0) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), value = arg(2);
    const uint32_t names = iccall(ld32(self + kEnumGetter));
    if (names == 0) {
        st32(slot, 0);
    } else {
        ithiscall(kEnumNameOf, names, slot, ld32(value));
    }
    g_cpu.eax = slot;
    ret(12);
}

MIREL_FN(refl_vtable_3b7014, 0x0008BCA0) {
    g_cpu.esp -= kTempSize;
    const uint32_t temp = g_cpu.esp;
    ithiscall(kTempConstruct, temp);
    const uint32_t word = refl::vtable_word(temp);
    ithiscall(kTempDestruct, temp);
    g_cpu.esp += kTempSize;
    g_cpu.eax = word;
    ret();
}
