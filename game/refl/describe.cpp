// The two debug description printers.
#include "game/refl/describe.h"

#include "game/core/core.h"
#include "game/heap/print.h"
#include "game/obj/heap_reports.h"
#include "game/obj/interning.h"
#include "game/refl/teardown.h"
#include "game/reg/name_enum.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// Whether the FrameworkContext keeps its enumeration list.
bool enumerations_kept() {
    const uint32_t k = ld32(core::kFrameworkContextPtr);
    return k != 0 && ld32(k + kFwEnumerations) != 0;
}

// Copies the name of `value` in enumeration `e` (at most 63 characters)
// into `buffer`; a value the enumeration does not hold gives "".
uint32_t value_name(uint32_t e, uint32_t value, uint32_t buffer, uint32_t slot) {
    st32(slot, 0);
    if (e != 0) thiscall(&reg_enum_name_of_value, e, slot, value);
    const uint32_t name = ld32(slot);
    uint32_t i = 0;
    for (; name != 0 && i < kNameText - 1 && ld8(name + i) != 0; ++i) st8(buffer + i, ld8(name + i));
    st8(buffer + i, 0);
    obj::string_drop_ref(name);
    return buffer;
}

// Locals of the printers.
constexpr uint32_t kLocalSlot = 4, kLocalName1 = kLocalSlot + kNameText,
                   kLocalName2 = kLocalName1 + kNameText, kLocalFlags = kLocalName2 + kFlagsText,
                   kLocals = kLocalFlags;

}  // namespace

MIREL_FN(refl_debug_describe_kind, 0x00091650) {
    const uint32_t self = g_cpu.ecx, title = arg(1);
    heap::report_title(title);
    Frame f(kLocals);
    uint32_t text = core::kEmptyText;
    if (enumerations_kept()) {
        text = value_name(iccall(kKindEnumGetter), ld32(self + kKindValue), f.local(kLocalName1),
                          f.local(kLocalSlot));
    }
    uint32_t w[12];
    for (uint32_t i = 0; i < 12; ++i) w[i] = ld32(self + kKindStats + 8 * i);
    const uint32_t s34 = vcall(self, 34);
    heap::report_line(kKindFormat, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10],
                      w[11], s34, text);
    f.leave();
    ret(4);
}

MIREL_FN(refl_debug_describe_modes, 0x00091470) {
    const uint32_t self = g_cpu.ecx, title = arg(1);
    thiscall(&obj_heap_print_stats, self, title);
    Frame f(kLocals);
    uint32_t text1 = core::kEmptyText, text2 = core::kEmptyText, text3 = core::kEmptyText;
    if (enumerations_kept()) {
        text1 = value_name(iccall(kModeEnumGetterA), ld32(self + kModeA), f.local(kLocalName1),
                           f.local(kLocalSlot));
        text2 = value_name(iccall(kModeEnumGetterB), ld32(self + kModeB), f.local(kLocalName2),
                           f.local(kLocalSlot));
        if (ld32(kFlagsEnum) == 0) {
            st32(kFlagsEnum, iccall(kEnumCreate, kFlagsEnumName, kFlagsEnumNames, kFlagsEnumValues,
                                    kFlagsEnumCount));
        }
        text3 = f.local(kLocalFlags);
        if (ld32(kFlagsEnum) != 0) {
            iccall(kEnumFlagsText, text3, kFlagsText, ld32(self + kModeFlags), ld32(kFlagsEnum));
        }
    }
    const uint32_t s89 = vcall(self, 89), s108 = vcall(self, 108), s107 = vcall(self, 107);
    const uint32_t s24 = vcall(self, 24), s34 = vcall(self, 34), s42 = vcall(self, 42);
    const uint32_t record = ld32(self + kModeRecord);
    const uint32_t halved =
        record == 0 ? 0 : static_cast<uint32_t>(lds32(record + kModeRecordHalved) / 2);
    const uint32_t word = record == 0 ? 0 : ld32(record + kModeRecordWord);
    heap::report_line(kModesFormat, s42, s34, s24, s107, s108, halved, word, s89, text3, text2, text1);
    f.leave();
    ret(4);
}
