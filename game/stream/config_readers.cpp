// Readers of the framework's own options and the settings-driven readers.
#include <cstring>

#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/ref_slots.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/stream/config_text.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream::startup;

namespace {

uint32_t ok_code() { return ld32(core::kStatusOkWord); }
uint32_t failed_code() { return ld32(core::kStatusFailedWord); }

}  // namespace

// ------------------------------------------------------------ option readers

MIREL_FN(stream_config_read_report_options, 0x000A19A0) {
    st8(kReportOptionsRead, 1);
    const uint32_t table = framework_settings();
    if (table != 0) {
        const uint32_t entry = ithiscall(kConfigLookup, table, 2u, kReportFlagName, 0u);
        const uint32_t value = entry == 0 ? 0 : ld32(entry + kEntryValue);
        if (value == 0 || (thiscall(&core_parse_bool, value, kReportFlag) & 0xFF) == 0) st8(kReportFlag, 1);
        const uint32_t heap = ld8(kHeapBypass) != 0 ? ccall(&core_heap_default)
                                                    : ccall(&core_heap_for_id, ld32(kOperatorNewHeapId));
        Frame f(4);
        const uint32_t slot = f.local(4);
        st32(slot, new_instance(kStringBufferReg, kStringBufferSlot, heap));
        if ((ithiscall(kGetObject, table, 2u, kReportLevelName, slot, kEmptyText, 0u) & 0xFF) != 0) {
            const uint32_t text = text_of(ld32(slot));
            for (const LevelName& n : kLevelNames) {
                if (std::strcmp(gstr(text), gstr(n.text)) == 0) {
                    st32(kReportLevel, static_cast<uint32_t>(n.level));
                    break;
                }
            }
        }
        obj::drop_ref(ld32(slot));
        f.leave();
    }
    ret();
}

MIREL_FN(stream_config_read_path_option, 0x000A2240) {
    const uint32_t table = framework_settings();
    if (table != 0) {
        Frame f(4);
        const uint32_t slot = f.local(4);
        st32(slot, new_instance(kStringBufferReg, kStringBufferSlot,
                                ccall(&core_heap_for_id, ld32(kOperatorNewHeapId))));
        ithiscall(kGetObject, table, 2u, kPathName, slot, ld32(kDefaultPathPtr), 0u);
        iccall(kSetSearchPath, text_of(ld32(slot)));
        obj::drop_ref(ld32(slot));
        f.leave();
    }
    ret();
}

MIREL_FN(stream_config_parser_setup, 0x000A1E70) {
    const uint32_t parser = g_cpu.ecx;
    const uint32_t table = framework_settings();
    if (table != 0) {
        Frame f(4);
        const uint32_t flag = f.local(4);
        ithiscall(kGetBool, table, 2u, kParserFlagName, flag, static_cast<uint32_t>(ld8(parser + kParserFlag)),
                  1u);
        st8(parser + kParserFlag, ld8(flag));
        f.leave();
    }
    for (uint32_t field : {kParserNames, kParserNameLists, kParserTranslations}) {
        const uint32_t array = ld32(parser + field);
        if (array != 0) thiscall(&obj_strarray_set_count, array, kParserKeywords);
    }
    const uint32_t names = ld32(parser + kParserNames);
    const uint32_t heap = heap::owner_heap(parser);
    for (int32_t i = 0; names != 0 && i < static_cast<int32_t>(kParserKeywords) && i < obj::count_of(names);
         ++i) {
        const uint32_t buffer = new_instance(kStringBufferReg, kStringBufferSlot, heap);
        const uint32_t old = obj::element(names, i);
        obj::set_element(names, i, buffer);
        obj::drop_ref(old);
    }
    ret();
}

// ------------------------------------------------------------ settings-driven readers

MIREL_FN(stream_name_pairs_load, 0x000A3450) {
    const uint32_t pairs = g_cpu.ecx;
    const uint32_t table = framework_settings();
    const int32_t group =
        table == 0 ? -1 : static_cast<int32_t>(ithiscall(kGroupNumber, table, kPairsGroupName, 1u));
    if (group >= 0) {
        const uint32_t entries = ld32(table + kTableEntries);
        int32_t n = 0;
        for (int32_t i = 0; entries != 0 && i < obj::count_of(entries); ++i) {
            const uint32_t e = obj::element(entries, i);
            if (e != 0 && lds32(e + kEntryGroup) == group) ++n;
        }
        Frame f(4);
        const uint32_t slot = f.local(4);
        for (int32_t i = 0; i < n; ++i) {
            st32(slot, 0);
            if ((thiscall(&obj_find_keyed_entry, table, static_cast<uint32_t>(group), static_cast<uint32_t>(i),
                          slot) & 0xFF) == 0)
                continue;
            const uint32_t name = ld32(slot);
            const uint32_t list = new_instance(kStringArrayReg, kStringArraySlot, heap::owner_heap(name));
            if (list != 0 &&
                (ithiscall(kGetList, table, static_cast<uint32_t>(group), text_of(name), list, 0u) & 0xFF) != 0) {
                for (int32_t j = 0; j < obj::count_of(list); ++j) {
                    const uint32_t item = obj::element(list, j);
                    obj::string_add_ref(item);
                    ithiscall(kNamePairAdd, pairs, text_of(name), item);
                    obj::string_drop_ref(item);
                }
            }
            obj::drop_ref(list);
            obj::drop_ref(name);
        }
        f.leave();
    }
    ret();
}

MIREL_FN(stream_configure_from_settings, 0x000A3060) {
    const uint32_t self = g_cpu.ecx, out = arg(1), group_name = arg(3);
    const uint32_t table = arg(2) != 0 ? arg(2) : framework_settings();
    Frame f(8);
    const uint32_t slot = f.local(4), result = f.local(8);
    bool ok = false;
    [&] {
        if (table == 0) return;
        int32_t group = -1;
        if (group_name != 0 && ld8(group_name) != 0) {
            group = static_cast<int32_t>(ithiscall(kGroupNumber, table, group_name, 0u));
            if (group == -1) return;
        } else {
            const int32_t d =
                static_cast<int32_t>(ithiscall(kGroupNumber, table, ld32(kDefaultGroupNamePtr), 0u));
            if (d == -1) return;
            const uint32_t own = ld32(self + 8) != 0 ? ld32(self + 8) : kEmptyText;
            if ((ithiscall(kGetObject, table, static_cast<uint32_t>(d), own, slot, kEmptyText, 0u) & 0xFF) == 0)
                return;
            const uint32_t value = text_of(ld32(slot));
            if (ld8(value) != 0) {
                group = static_cast<int32_t>(ithiscall(kGroupNumber, table, value, 0u));
                if (group == -1) return;
            }
        }
        vcall(self, kObjectConfigure, result, table, static_cast<uint32_t>(group));
        ok = ld32(result) == ok_code();
    }();
    st32(out, ok ? ok_code() : failed_code());
    obj::drop_ref(ld32(slot));
    f.leave();
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(stream_settings_record_configure, 0x000A31B0) {
    const uint32_t record = g_cpu.ecx, out = arg(1), group = arg(3);
    const uint32_t table = arg(2) != 0 ? arg(2) : framework_settings();
    if (table == 0) {
        st32(out, failed_code());
    } else {
        for (uint32_t k = 0; k < 17; ++k) {
            const uint32_t name = ld32(kRecordNamePtrs + 4 * k);
            const uint32_t field = record + kRecordFields[k].offset;
            if (!kRecordFields[k].number) {
                ithiscall(kGetString, table, group, name, field, ld32(field), 0u);
                continue;
            }
            const uint32_t entry = ithiscall(kConfigLookup, table, group, name, 0u);
            if (entry != 0) iccall(kRtlSscanf, text_of(ld32(entry + kEntryValue)), kNumberFormat, field);
        }
        st32(out, ok_code());
    }
    g_cpu.eax = out;
    ret(12);
}

// Entered with the value object in EAX and the switch's address pushed: the
// parse, the switch cleared when it fails, the function's return.
MIREL_FN(stream_read_class_build_switch_a3a22, 0x000A3A22) {
    g_cpu.ecx = g_cpu.eax;
    call(&core_parse_bool);
    if ((g_cpu.eax & 0xFF) == 0) st8(kClassBuildSwitch, 0);
    ret();
}

MIREL_FN(stream_read_class_build_switch, 0x000A3A00) {
    const uint32_t table = framework_settings();
    const uint32_t entry = table == 0 ? 0 : ithiscall(kConfigLookup, table, 2u, kClassBuildSwitchName, 0u);
    if (entry == 0 || ld32(entry + kEntryValue) == 0) {
        st8(kClassBuildSwitch, 0);
        ret();
        return;
    }
    g_cpu.eax = ld32(entry + kEntryValue);
    push(kClassBuildSwitch);
    jump(&stream_read_class_build_switch_a3a22);
}
