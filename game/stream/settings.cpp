#include "game/stream/settings.h"

#include <locale.h>
#include <strings.h>

#include <cstring>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/obj/type_init.h"
#include "game/refl/list_ops.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {

// The run-time library's case-insensitive comparison lowers A-Z only: the
// host's comparison in the "C" locale does the same, whatever locale the
// process has set.
bool equal_ignoring_case(const char* a, const char* b) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale != locale_t{}) return strcasecmp_l(a, b, c_locale) == 0;
    for (;; ++a, ++b) {
        int x = static_cast<uint8_t>(*a), y = static_cast<uint8_t>(*b);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

uint32_t element_at(uint32_t array, int32_t i) {
    return ld32(ld32(array + kArrayData) + 4 * static_cast<uint32_t>(i));
}

// The name of the group of an entry of `table`: the fixed name of 0..10,
// the table's group-name text of 11 and up (the empty text when missing);
// 0 for a negative group.
uint32_t group_name(uint32_t table, int32_t group) {
    if (group < 0) return 0;
    if (group < kFixedGroups) return ld32(kFixedGroupNames + 4 * static_cast<uint32_t>(group));
    const uint32_t names = ld32(table + kTableGroupNames);
    const int32_t i = group - kFixedGroups;
    if (names == 0 || i >= lds32(names + kArrayCount)) return ld32(core::kEmptyNamePtr);
    return text_of(element_at(names, i));
}

// The getters' write-back: the entry of (group, name), created when
// missing; 0 when none can be made.
uint32_t write_back_entry(uint32_t table, int32_t group, uint32_t name) {
    return lookup(table, group, name, true);
}

uint32_t value_of(uint32_t entry) { return ld32(entry + kEntryValue); }

void answer(bool found, uint32_t arg_bytes) {
    g_cpu.set_al(found ? 1 : 0);
    ret(arg_bytes);
}

}  // namespace

uint32_t stream::text_of(uint32_t buffer) {
    const uint32_t data = buffer == 0 ? 0 : ld32(buffer + kTextData);
    return data != 0 ? data : ld32(core::kEmptyNamePtr);
}

uint32_t stream::create(uint32_t registration, uint32_t slot, uint32_t heap) {
    ccall(&obj_run_type_init, registration);
    const uint32_t cls = ld32(slot);
    const uint32_t object = cls == 0 ? 0 : thiscall(&obj_create_instance, cls, heap);
    if (object == 0) heap::refuse("class slot 0x%08X: no instance could be made", slot);
    return object;
}

uint32_t stream::new_string_buffer(uint32_t owner) {
    return create(kStringBufferRegistration, kStringBufferSlot, heap::owner_heap(owner));
}

void stream::assign(uint32_t buffer, uint32_t text) {
    if (buffer != 0) thiscall(&obj_string_assign_cstr, buffer, text);
}

uint32_t stream::lookup(uint32_t table, int32_t group, uint32_t name, bool add) {
    const uint32_t entries = ld32(table + kTableEntries);
    if (entries == 0) {
        heap::refuse("settings table 0x%08X has no entry array", table);
        return 0;
    }
    if (name == 0) name = ld32(core::kEmptyNamePtr);  // a missing name reads as the empty text
    if (name == 0) return 0;
    const bool exact = ld8(table + kTableCaseSensitive) != 0;
    const char* wanted = gstr(name);
    int32_t free = -1;
    for (int32_t i = 0; i < lds32(entries + kArrayCount); ++i) {
        const uint32_t e = element_at(entries, i);
        if (e == 0) {
            if (free < 0) free = i;
            continue;
        }
        if (lds32(e + kEntryGroup) != group) continue;
        const char* have = gstr(text_of(ld32(e + kEntryName)));
        if (exact ? std::strcmp(have, wanted) == 0 : equal_ignoring_case(have, wanted)) return e;
    }
    if (!add) return 0;
    int32_t at = free;
    if (at < 0) {
        at = lds32(entries + kArrayCount);
        thiscall(&obj_array_set_count, entries, static_cast<uint32_t>(at == 0 ? 1 : 2 * at));
        if (lds32(entries + kArrayCount) <= at) {
            heap::refuse("settings table 0x%08X: the entry array cannot grow", table);
            return 0;
        }
    }
    const uint32_t entry = create(kEntryRegistration, kEntrySlot, heap::owner_heap(table));
    if (entry == 0) return 0;
    const uint32_t slot = ld32(entries + kArrayData) + 4 * static_cast<uint32_t>(at);
    const uint32_t old = ld32(slot);
    st32(slot, entry);
    obj::drop_ref(old);
    st32(entry + kEntryGroup, static_cast<uint32_t>(group));
    assign(ld32(entry + kEntryName), name);
    return entry;
}

MIREL_FN(stream_config_lookup, 0x0009F870) {
    g_cpu.eax = lookup(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2), (arg(3) & 0xFF) != 0);
    ret(12);
}

// Entries of a negative group (lines before any group line) have no group
// name: they are merged under the same group.
MIREL_FN(stream_config_merge, 0x000A0FB0) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    const bool overwrite = (arg(2) & 0xFF) != 0;
    const uint32_t entries = source == 0 ? 0 : ld32(source + kTableEntries);
    for (int32_t i = 0; entries != 0 && i < lds32(entries + kArrayCount); ++i) {
        const uint32_t e = element_at(entries, i);
        if (e == 0) continue;
        const int32_t group = lds32(e + kEntryGroup);
        int32_t target = group;
        if (group >= 0) {
            target = static_cast<int32_t>(ithiscall(kGroupOfName, self, group_name(source, group), 1u));
            if (target < 0) {
                heap::refuse("settings merge: group %d of 0x%08X has no place in 0x%08X", group,
                             source, self);
                continue;
            }
        }
        const uint32_t name = text_of(ld32(e + kEntryName));
        if (!overwrite && lookup(self, target, name, false) != 0) continue;
        const uint32_t to = lookup(self, target, name, true);
        if (to != 0) assign(value_of(to), text_of(value_of(e)));
    }
    answer(true, 8);
}

// Locals: the line, a word (also the value of a setting line), a name, the
// line counter and the separator character.
MIREL_FN(stream_config_read_file, 0x000A17E0) {
    const uint32_t self = g_cpu.ecx;
    Frame f(3 * kLineBuffer + 8);
    const uint32_t source = f.arg(1), overwrite = f.arg(2) & 0xFF;
    const uint32_t line = f.local(kLineBuffer), word = f.local(2 * kLineBuffer),
                   name = f.local(3 * kLineBuffer), counter = f.local(3 * kLineBuffer + 4),
                   separator = f.local(3 * kLineBuffer + 8);
    int32_t group = -1;
    while ((stdcall(&core_stream_read_line, source, line, counter) & 0xFF) != 0) {
        if (static_cast<int32_t>(iccall(kRtlSscanf, line, kScanWord, word)) < 1) continue;
        if (ld8(word) == '#') {
            ithiscall(kConfigInclude, self, source, line, counter, overwrite);
            continue;
        }
        if (static_cast<int32_t>(iccall(kRtlSscanf, line, kScanGroup, word)) == 1) {
            group = static_cast<int32_t>(ithiscall(kGroupOfName, self, word, 1u));
            continue;
        }
        const int32_t n = static_cast<int32_t>(iccall(kRtlSscanf, line, kScanSetting, name, separator, word));
        if (n < 2 || ld8(separator) != '=') continue;
        if (n == 2) st8(word, 0);
        if (overwrite == 0 && lookup(self, group, name, false) != 0) continue;
        const uint32_t e = lookup(self, group, name, true);
        if (e != 0) assign(value_of(e), word);
    }
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t settings = framework == 0 ? 0 : ld32(framework + kFrameworkSettings);
    const uint32_t flag = settings == 0 ? 0 : lookup(settings, 2, kReadFlagName, false);
    if (flag != 0 && value_of(flag) != 0) thiscall(&core_parse_bool, value_of(flag), self + kTableReadFlag);
    f.leave();
    ret(8);
}

MIREL_FN(stream_config_get_number, 0x000A10F0) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), out = arg(3), fallback = arg(4);
    const bool write = (arg(5) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0 && iccall(kRtlSscanf, text_of(value_of(e)), kScanInt, out) == 1) return answer(true, 20);
    st32(out, fallback);
    const uint32_t to = write ? write_back_entry(self, static_cast<int32_t>(group), name) : 0;
    if (to != 0 && value_of(to) != 0) ccall(&obj_string_printf, value_of(to), kPrintInt, fallback);
    answer(false, 20);
}

MIREL_FN(stream_config_get_float, 0x000A1180) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), out = arg(3), fallback = arg(4);
    const bool write = (arg(5) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0 && iccall(kRtlSscanf, text_of(value_of(e)), kScanFloat, out) == 1) return answer(true, 20);
    st32(out, fallback);
    const uint32_t to = write ? write_back_entry(self, static_cast<int32_t>(group), name) : 0;
    if (to != 0 && value_of(to) != 0) {
        float single;
        std::memcpy(&single, &fallback, 4);
        const double wide = single;
        uint64_t bits;
        std::memcpy(&bits, &wide, 8);
        push(static_cast<uint32_t>(bits >> 32));
        push(static_cast<uint32_t>(bits));
        push(kPrintFloat);
        push(value_of(to));
        call(&obj_string_printf);
        g_cpu.esp += 16;
    }
    answer(false, 20);
}

MIREL_FN(stream_config_get_bool, 0x000A1760) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), out = arg(3);
    const uint8_t fallback = static_cast<uint8_t>(arg(4));
    const bool write = (arg(5) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0 && value_of(e) != 0 && (thiscall(&core_parse_bool, value_of(e), out) & 0xFF) != 0) {
        return answer(true, 20);
    }
    st8(out, fallback);
    const uint32_t to = write ? write_back_entry(self, static_cast<int32_t>(group), name) : 0;
    if (to != 0) assign(value_of(to), fallback != 0 ? kTrueText : kFalseText);
    answer(false, 20);
}

MIREL_FN(stream_config_get_string, 0x000A1340) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), out = arg(3), fallback = arg(4);
    const bool write = (arg(5) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0) {
        obj::string_slot_replace(out, obj::intern(text_of(value_of(e))));
        return answer(true, 20);
    }
    obj::string_slot_replace(out, obj::intern(fallback));
    const uint32_t to = write ? write_back_entry(self, static_cast<int32_t>(group), name) : 0;
    if (to != 0) assign(value_of(to), fallback);
    answer(false, 20);
}

// The output slot shares the entry's own value object when the setting
// exists; otherwise it receives a new buffer holding the default.
MIREL_FN(stream_config_get_object, 0x000A1220) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), out = arg(3), fallback = arg(4);
    const bool write = (arg(5) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0) {
        const uint32_t value = value_of(e);
        obj::add_ref(value);
        const uint32_t old = ld32(out);
        obj::drop_ref(old);
        st32(out, value);
        return answer(true, 20);
    }
    const uint32_t buffer = new_string_buffer(self);
    if (buffer != 0) {
        assign(buffer, fallback);
        const uint32_t old = ld32(out);
        obj::drop_ref(old);
        st32(out, buffer);
    }
    const uint32_t to = write ? write_back_entry(self, static_cast<int32_t>(group), name) : 0;
    if (to != 0) assign(value_of(to), fallback);
    answer(false, 20);
}

MIREL_FN(stream_config_get_list, 0x000A1410) {
    const uint32_t self = g_cpu.ecx, group = arg(1), name = arg(2), list = arg(3);
    const bool write = (arg(4) & 0xFF) != 0;
    const uint32_t e = lookup(self, static_cast<int32_t>(group), name, false);
    if (e != 0) {
        if (value_of(e) != 0) thiscall(&refl_string_split, value_of(e), static_cast<uint32_t>(','), list);
        const uint32_t scratch = new_string_buffer(self);
        for (int32_t i = 0; scratch != 0 && i < lds32(list + kArrayCount); ++i) {
            const uint32_t slot = ld32(list + kArrayData) + 4 * static_cast<uint32_t>(i);
            assign(scratch, ld32(slot));
            thiscall(&obj_string_trim, scratch);
            obj::string_slot_replace(slot, obj::intern(text_of(scratch)));
        }
        obj::drop_ref(scratch);
        return answer(true, 16);
    }
    if (!write) return answer(false, 16);
    const uint32_t scratch = new_string_buffer(self);
    if (scratch != 0) {
        for (int32_t i = 0; i < lds32(list + kArrayCount); ++i) {
            uint32_t item = ld32(ld32(list + kArrayData) + 4 * static_cast<uint32_t>(i));
            if (item == 0) item = ld32(core::kEmptyNamePtr);
            if (i == 0) {
                assign(scratch, item);
                continue;
            }
            thiscall(&heap_string_append, scratch, kListJoin, ld32(scratch + kTextLength), 1u);
            const uint32_t n = static_cast<uint32_t>(std::strlen(gstr(item)));
            thiscall(&heap_string_append, scratch, item, ld32(scratch + kTextLength), n);
        }
        const uint32_t to = write_back_entry(self, static_cast<int32_t>(group), name);
        if (to != 0) assign(value_of(to), text_of(scratch));
        obj::drop_ref(scratch);
    }
    answer(false, 16);
}
