// Unique append, named index, item callbacks and reference lists from text.
#include "game/obj/ref_lists.h"

#include "game/arr/named_collection.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

// Work record: +0 callback (cdecl (&status, item) -> address of a status
// word), +4 the object handing out items through its slot 25
// (&status, &item, 1).
constexpr uint32_t kWorkCallback = 0, kWorkSource = 4;
constexpr uint32_t kSourceNextItem = 25;
// Reference table: +44 the second array (keys) or 0.
constexpr uint32_t kTableKeys = 44;

// Moves p to just past the next `wanted` byte; false (p on the NUL or 0xFF
// that ended the search) when there is none.
bool skip_past(uint32_t& p, uint8_t wanted) {
    for (;; ++p) {
        const uint8_t c = ld8(p);
        if (c == 0 || c == 0xFF) return false;
        if (c == wanted) {
            ++p;
            return true;
        }
    }
}

}  // namespace

int32_t obj::add_unique(uint32_t array, uint32_t object) {
    const int32_t found = index_of(array, object);
    if (found >= 0) return found;
    const int32_t c = count_of(array);
    return push_ref(array, object) ? c : -1;
}

int32_t obj::named_index_of(uint32_t holder, uint32_t name) {
    const uint32_t array = ld32(holder + 8);
    const uint32_t e = thiscall(&core_array_find_by_name, array, ld32(arr::kNameMemberPtr), name);
    return e == 0 ? -1 : index_of(array, e);
}

MIREL_FN(obj_refarray_add_unique, 0x00074000) {
    g_cpu.eax = static_cast<uint32_t>(obj::add_unique(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_named_index_of, 0x00074070) {
    g_cpu.eax = static_cast<uint32_t>(obj::named_index_of(g_cpu.ecx, arg(1)));
    ret(4);
}

// The record is given back first; the callback runs after every item until
// the status word it answers is no longer the success word.
MIREL_FN(obj_run_item_callback, 0x000740C0) {
    const uint32_t record = arg(1);
    const uint32_t callback = ld32(record + kWorkCallback), source = ld32(record + kWorkSource);
    const uint32_t heap = ccall(&core_heap_find_owner, record);
    if (heap != 0) vcall(heap, core::kHeapFree, record);
    g_cpu.esp -= 8;
    const uint32_t status = g_cpu.esp, item = g_cpu.esp + 4;
    gmemset(status, 0, 8);
    for (;;) {
        vcall(source, kSourceNextItem, status, item, 1u);
        const uint32_t answer = iccall(callback, status, ld32(item));
        if (answer == 0 || !heap::is_ok(answer)) break;
    }
    g_cpu.esp += 8;
    g_cpu.eax = 0;
    ret();
}

// Never reads past the text's NUL: a group missing from the text gives a 0
// entry, and an index the scanner cannot read is -1 (a 0 entry).
MIREL_FN(obj_parse_ref_list, 0x00074150) {
    const uint32_t text = arg(1), out = arg(2), table = arg(4);
    const int32_t n = static_cast<int32_t>(arg(3));
    const uint32_t self = g_cpu.ecx;
    g_cpu.esp -= 4;
    const uint32_t index_word = g_cpu.esp;
    uint32_t p = text;
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t slot = out + 4 * static_cast<uint32_t>(k);
        st32(slot, 0);
        if (!skip_past(p, '{') || table == 0 || !skip_past(p, '[')) continue;
        st32(index_word, 0xFFFFFFFFu);
        const int32_t fields =
            static_cast<int32_t>(iccall(core::kRtlSscanf, p, obj::kRefIndexFormat, index_word));
        const int32_t index = fields == 1 ? lds32(index_word) : -1;
        if (index < 0 || index >= obj::count_of(table)) continue;
        const uint32_t e = obj::element(table, index);
        const uint32_t keys = ld32(table + kTableKeys);
        if (keys != 0 && e != 0) {
            vcall(e, arr::kEntrySetKey, obj::element(keys, index));
            st32(e + arr::kEntryIndex, static_cast<uint32_t>(index));
        }
        st32(slot, e == 0 ? 0 : ld32(e + arr::kEntryValue));
    }
    g_cpu.esp += 4;
    g_cpu.ecx = self;
    g_cpu.eax = p - text;
    ret();
}
