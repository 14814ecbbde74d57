// Setting a key/value pair in one group of a grouped string table.
#include "game/refl/grouped_strings.h"

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/obj/type_init.h"
#include "game/refl/list_ops.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// Entry i of a group array, taken with one reference; a missing entry is
// made (a new StringArray on the table's heap, stored through the array's
// set operation, which takes its own reference). 0 when none can be made.
uint32_t group_entry(uint32_t table, uint32_t groups, int32_t i) {
    uint32_t entry = obj::element(groups, i);
    if (entry != 0) {
        obj::add_ref(entry);
        return entry;
    }
    ccall(&obj_run_type_init, kStringArrayRegistration);
    entry = thiscall(&obj_create_instance, ld32(kStringArrayClass), heap::owner_heap(table));
    if (entry != 0) ithiscall(kObjectArraySet, groups, static_cast<uint32_t>(i), entry);
    return entry;
}

}  // namespace

MIREL_FN(refl_grouped_strings_set, 0x00090920) {
    const uint32_t table = g_cpu.ecx, key = arg(2), value = arg(3);
    const int32_t i = static_cast<int32_t>(arg(1));
    const uint32_t key_groups = ld32(table + kKeyGroups), value_groups = ld32(table + kValueGroups);
    // A group outside either array changes nothing.
    if (key_groups == 0 || value_groups == 0 || i < 0 || i >= obj::count_of(key_groups) ||
        i >= obj::count_of(value_groups)) {
        return ret(12);
    }
    const uint32_t keys = group_entry(table, key_groups, i);
    const uint32_t values = keys == 0 ? 0 : group_entry(table, value_groups, i);
    if (values != 0) {
        const uint32_t k = obj::intern(key);
        const int32_t j = obj::index_of(keys, k);
        const uint32_t v = obj::intern(value);
        if (j >= 0) {
            obj::string_drop_ref(k);
            if (j < obj::count_of(values)) {
                obj::string_slot_replace(ld32(values + core::kArrayData) + 4 * static_cast<uint32_t>(j), v);
            } else {
                obj::string_drop_ref(v);
            }
        } else if (!strarray_append(keys, k)) {
            obj::string_drop_ref(v);
        } else if (!strarray_append(values, v)) {
            // The two arrays stay parallel: a key whose value finds no room goes.
            obj::strarray_set_count(keys, obj::count_of(keys) - 1);
        }
    }
    obj::drop_ref(keys);
    obj::drop_ref(values);
    ret(12);
}
