// The named record table's rename and describe operations.
#include "game/refl/named_records.h"

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/obj/interning.h"
#include "game/reg/bounded_format.h"
#include "game/reg/string_setters.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

uint32_t record_at(uint32_t table, uint32_t i) {
    return table + core::kContextSlots + core::kContextSlotSize * i;
}

uint64_t edx_eax() { return (uint64_t{g_cpu.edx} << 32) | g_cpu.eax; }

// Refreshes the description's value word from the record's object.
void refresh_value(uint32_t object, uint32_t description) {
    const bool ranged =
        (thiscall(&core_object_is_kind_of, object, ld32(kRangedValueClass)) & 0xFF) != 0;
    if (ranged) {
        if (vcall(object, kSlotHasRange) != 0) {
            const uint32_t a = vcall(object, kSlotHasRange);
            vcall(object, kSlotRangeEnd);
            if (edx_eax() > a) {
                vcall(object, kSlotRangeEnd);
                st32(description + kDescValue, g_cpu.eax);
            }
        } else if ((vcall(object, kSlotActive) & 0xFF) != 0) {
            st32(description + kDescValue, vcall(object, kSlotValue));
        }
        return;
    }
    vcall(object, kSlotValue);
    if (edx_eax() != 0) st32(description + kDescValue, vcall(object, kSlotValue));
}

// Copies the ten strings +40 to +76 through their setters.
template <uint32_t... Offsets>
void copy_strings(uint32_t to, uint32_t from) {
    (thiscall(&reg::string_setter_fn<Offsets>, to, ld32(from + Offsets)), ...);
}

}  // namespace

MIREL_FN(refl_record_rename, 0x0008A860) {
    const uint32_t table = g_cpu.ecx, i = arg(1), text = arg(2);
    if (i <= kLastRecord) {
        const uint32_t record = record_at(table, i);
        iccall(core::kRtlStrncpy, record + kRecordName, text, kRecordNameSize - 1);
        st8(record + kRecordName + kRecordNameSize - 1, 0);
        if (const uint32_t description = ld32(record + kRecordDescription))
            thiscall(&reg::string_setter_fn<kDescName>, description, text);
    }
    ret(8);
}

MIREL_FN(refl_record_describe, 0x0008A8B0) {
    const uint32_t table = g_cpu.ecx, status = arg(1), i = arg(2), out = arg(3);
    if (i > kLastRecord) {
        g_cpu.eax = heaps::put_status(status, false);
        return ret(12);
    }
    const uint32_t record = record_at(table, i);
    obj::string_slot_replace(out + kDescName, obj::intern(record + kRecordName));
    if (const uint32_t source = ld32(record + kRecordDescription)) {
        thiscall(&reg::string_setter_fn<kDescString>, out, ld32(source + kDescString));
        if (const uint32_t object = ld32(record + kRecordObject)) refresh_value(object, source);
        for (uint32_t w : kDescWords) st32(out + w, ld32(source + w));
        copy_strings<40, 44, 48, 52, 56, 60, 64, 68, 72, 76>(out, source);
        st32(out + kDescWordLast, ld32(source + kDescWordLast));
    }
    const uint32_t label = stack_alloc(kLabelSize);
    reg::format_into(label, kLabelSize, kRecordLabelFormat, {ld32(kRecordDefaultNames + 4 * i)});
    obj::string_slot_replace(out + kDescLabel, obj::intern(label));
    g_cpu.esp += kLabelSize;
    g_cpu.eax = heaps::put_status(status, true);
    ret(12);
}
