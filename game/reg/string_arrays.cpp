// Interned-string array searches, run splits, name tables and flag text.
#include "game/reg/string_arrays.h"

#include <cstring>

#include "game/app/app.h"
#include "game/core/heap/heap.h"
#include "game/heap/refusal.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using obj::count_of;
using obj::element;

namespace {

// Element i of the array, 0 for a null array or an index outside the count.
uint32_t element_or_0(uint32_t array, int32_t i) {
    return array != 0 && i >= 0 && i < count_of(array) ? element(array, i) : 0;
}

// Appends `text` to the NUL-terminated text at `buffer`, keeping it within
// `limit` characters.
void append_within(uint32_t buffer, uint32_t limit, uint32_t text) {
    if (text == 0) return;
    const uint32_t used = static_cast<uint32_t>(std::strlen(gstr(buffer)));
    if (used >= limit) return;
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::strlen(gstr(text))), limit - used);
    gmemcpy(buffer + used, text, n);
    st8(buffer + used + n, 0);
}

}  // namespace

MIREL_FN(reg_strarray_find, 0x00082700) {
    const uint32_t s = arg(1);
    g_cpu.eax = static_cast<uint32_t>(obj::index_of(g_cpu.ecx, s, static_cast<int32_t>(arg(2))));
    obj::string_drop_ref(s);
    ret(8);
}

MIREL_FN(reg_strarray_find_with, 0x00082740) {
    const uint32_t s = arg(1);
    const uint32_t found = thiscall(&core_array_find_from, g_cpu.ecx, argp(1), arg(2), arg(3));
    obj::string_drop_ref(s);
    g_cpu.eax = found;
    ret(12);
}

// The run at `index` becomes a free run b, a taken run a and a free run of
// the rest, free runs of length 0 left out. An index outside the table, or
// lengths beyond the run, are refused with nothing changed.
MIREL_FN(reg_span_split, 0x00082190) {
    const uint32_t owner = g_cpu.ecx;
    const uint32_t table = ld32(owner + reg::kRunTable);
    int32_t index = static_cast<int32_t>(arg(1));
    const uint32_t a = arg(2) & ~reg::kRunTaken, b = arg(3) & ~reg::kRunTaken;
    if (table == 0 || index < 0 || index >= count_of(table)) {
        heap::refuse("run table of %08X: no run %d to split", owner, index);
    } else if (uint64_t{a} + b > (element(table, index) & ~reg::kRunTaken)) {
        heap::refuse("run table of %08X: run %d is shorter than %u + %u", owner, index, b, a);
    } else {
        const uint32_t rest = (element(table, index) & ~reg::kRunTaken) - a - b;
        bool ok = true;
        if (b != 0) {
            ok = obj::insert_at(table, index, b);
            ++index;
        }
        if (ok) obj::set_element(table, index, a | reg::kRunTaken);
        if (ok && rest != 0) ok = obj::insert_at(table, index + 1, rest);
        if (!ok) heap::refuse("run table of %08X: cannot grow to split run %d", owner, index);
    }
    ret(12);
}

// The answer carries no reference: it stays valid while table k holds it.
// A value index beyond the value array answers 0.
MIREL_FN(reg_name_table_lookup, 0x00085880) {
    const uint32_t table = g_cpu.ecx, name = arg(2);
    const int32_t k = static_cast<int32_t>(arg(1));
    const uint32_t keys = element_or_0(ld32(table + reg::kNameTableKeys), k);
    uint32_t answer = 0;
    if (keys != 0) {
        obj::add_ref(keys);
        const uint32_t values = element_or_0(ld32(table + reg::kNameTableValues), k);
        obj::add_ref(values);
        const uint32_t s = name != 0 ? obj::intern(name) : 0;
        const int32_t i = obj::index_of(keys, s, 0);
        obj::string_drop_ref(s);
        answer = i >= 0 ? element_or_0(values, i) : 0;
        obj::drop_ref(values);
        obj::drop_ref(keys);
    }
    g_cpu.eax = answer;
    ret(8);
}

MIREL_FN(reg_strarray_set_at, 0x000890F0) {
    const uint32_t array = g_cpu.ecx, source = arg(2);
    const int32_t i = static_cast<int32_t>(arg(1));
    if (i >= 0 && i < count_of(array)) {
        thiscall(&app_string_copy_assign, ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(i), source);
    }
    ret(8);
}

// The array is ordered by block address (a null element counts as the block
// 0xFFFFFFF8); each element looked at is held while it is compared.
MIREL_FN(reg_strarray_sorted_find, 0x00089120) {
    const uint32_t array = g_cpu.ecx, key = ld32(arg(1));
    const int32_t count = count_of(array);
    uint32_t held = 0;
    auto look = [&](int32_t i) {
        const uint32_t e = element(array, i);
        obj::string_add_ref(e);
        obj::string_drop_ref(held);
        held = e;
        return e;
    };
    int32_t lo = 0, hi = count - 1, found = -1;
    while (lo < hi && found < 0) {
        const int32_t mid = (lo + hi) >> 1;
        const uint32_t e = look(mid) - 8, k = key - 8;
        if (e < k) lo = mid + 1;
        else if (e == k) found = mid;
        else hi = mid - 1;
    }
    if (found < 0 && count > 0 && look(lo) == key) found = lo;
    obj::string_drop_ref(held);
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(4);
}

// The names of the values that share a bit with the mask, joined by the
// separator and cut at size - 1 characters. A size below 1 writes nothing;
// a null name adds nothing.
MIREL_FN(reg_enum_flags_text, 0x000880B0) {
    const uint32_t buffer = arg(1), size = arg(2), mask = arg(3), e = arg(4);
    if (static_cast<int32_t>(size) >= 1) {
        const uint32_t names = ld32(e + reg::kEnumNames), values = ld32(e + reg::kEnumValues);
        const int32_t n = names != 0 ? count_of(names) : 0;
        st8(buffer, 0);
        int written = 0;
        for (int32_t i = 0; i < n; ++i) {
            if ((element_or_0(values, i) & mask) == 0) continue;
            if (written > 0) append_within(buffer, size - 1, reg::kFlagSeparator);
            const uint32_t name = element_or_0(names, i);
            obj::string_add_ref(name);
            append_within(buffer, size - 1, name);
            obj::string_drop_ref(name);
            ++written;
        }
        st8(buffer + size - 1, 0);
    }
    g_cpu.eax = buffer;
    ret();
}
