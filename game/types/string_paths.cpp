// StringBuffer path operations and the directory listings.
#include "game/types/string_paths.h"

#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/refl/registration.h"
#include "game/types/text_records.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

// The find-data record's room on the guest stack.
constexpr uint32_t kFindRecordRoom = 320;
constexpr uint32_t kNoSearch = 0xFFFFFFFFu;

// A new StringBuffer on the heap that owns `self`.
uint32_t string_beside(uint32_t self) {
    const uint32_t made = new_string_buffer(heap::owner_heap(self));
    if (made == 0) heap::refuse("string 0x%08X: no string made", self);
    return made;
}

// Stores `object` in the result slot and answers the slot.
void give(uint32_t slot, uint32_t object, uint32_t pops) {
    st32(slot, object);
    g_cpu.eax = slot;
    ret(pops);
}

enum class Keep { files, dirs, all };

bool passes(Keep keep, uint32_t attributes) {
    const bool dir = (attributes & kFindDirectory) != 0;
    return keep == Keep::all || (keep == Keep::dirs) == dir;
}

// The entries of the directory named by `self` that pass `keep`, in search
// order, as a new StringArray; 0 when the search cannot start.
uint32_t list(uint32_t self, Keep keep) {
    const uint32_t pattern = string_beside(self);
    if (pattern == 0) return 0;
    ccall(&obj_string_printf, pattern, kListPatternFormat, ld32(self + heap::kStringData));
    Frame f(kFindRecordRoom);
    const uint32_t record = f.local(kFindRecordRoom);
    const uint32_t search = stdcall(&xdk_xapi_find_first_file, string_text(pattern), record);
    uint32_t names = 0;
    if (search != kNoSearch) {
        names = refl::create_registered(kStringArrayInit, kStringArraySlot, heap::owner_heap(self));
        if (names == 0) heap::refuse("directory listing: no array for the names");
        bool more = names != 0;
        while (more) {
            st8(record + kFindName + kFindNameRoom - 1, 0);  // the name ends inside its field
            if (passes(keep, ld32(record + kFindAttributes))) {
                const uint32_t name = obj::intern(record + kFindName);
                if (name != 0 && !obj::append_word(names, name)) {
                    heap::refuse("directory listing: the name array cannot grow");
                    obj::string_drop_ref(name);
                }
            }
            more = stdcall(&xdk_xapi_find_next_file, search, record) != 0;
        }
        stdcall(&xdk_xapi_close_handle, search);
    }
    f.leave();
    obj::drop_ref(pattern);
    return names;
}

void list_fn(Keep keep) {
    const uint32_t self = g_cpu.ecx, slot = arg(1);
    give(slot, list(self, keep), 4);
}

bool erase(uint32_t self, uint32_t start, uint32_t count) {
    const uint32_t len = ld32(self + heap::kStringLength);
    const uint64_t end = static_cast<uint64_t>(start) + count;
    const bool empty_case = len == 0 && start == 0 && count == 0;
    if (!empty_case && !(start < len && end <= len)) return false;
    const uint32_t temp = string_beside(self);
    if (temp == 0) return false;
    const uint32_t chars = ld32(self + heap::kStringData);
    thiscall(&obj_string_assign_cstr, temp, chars == 0 ? 0u : chars + start + count);
    thiscall(&heap_string_append, temp, chars, 0u, start);
    thiscall(&obj_string_assign_cstr, self, string_text(temp));
    obj::drop_ref(temp);
    return true;
}

}  // namespace

MIREL_FN(types_string_combine, 0x0009CE40) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), text = arg(2);
    const uint32_t made = string_beside(self);
    if (made != 0) ccall(&obj_string_printf, made, kCombineFormat, ld32(self + heap::kStringData), text);
    give(slot, made, 8);
}

MIREL_FN(types_string_join, 0x0009DA60) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), name = arg(2);
    const uint32_t made = string_beside(self);
    const uint32_t chars = ld32(self + heap::kStringData);
    if (made != 0 && chars != 0) {
        if (ld8(chars) == 0) {
            ccall(&obj_string_printf, made, kJoinNameFormat, name);
        } else {
            ccall(&obj_string_printf, made, kJoinFormat, chars, name);
        }
    }
    give(slot, made, 8);
}

MIREL_FN(types_string_erase, 0x0009D8A0) {
    g_cpu.set_al(erase(g_cpu.ecx, arg(1), arg(2)) ? 1 : 0);
    ret(8);
}

MIREL_FN(types_string_list_files, 0x0009DB10) { list_fn(Keep::files); }
MIREL_FN(types_string_list_dirs, 0x0009DD60) { list_fn(Keep::dirs); }
MIREL_FN(types_string_list_entries, 0x0009DFB0) { list_fn(Keep::all); }

MIREL_FN(types_path_resolve, 0x0009E220) {
    const uint32_t holder = g_cpu.ecx, name = arg(1);
    const uint32_t temp = string_beside(holder);
    if (temp != 0) {
        const uint8_t c = ld8(name);
        if (c == '/' || c == '\\' || iccall(cio::kRtlStrchr, name, static_cast<uint32_t>(':')) != 0) {
            thiscall(&obj_string_assign_cstr, temp, name);
        } else {
            thiscall(&obj_string_assign_cstr, temp, ld32(holder + kBaseDirectory));
            thiscall(&heap_string_append, temp, name, ld32(temp + heap::kStringLength),
                     static_cast<uint32_t>(gstrlen(name)));
        }
        const uint32_t chars = ld32(temp + heap::kStringData);
        const uint32_t len = ld32(temp + heap::kStringLength);
        for (uint32_t i = 0; chars != 0 && i < len; ++i) {
            if (ld8(chars + i) == '/') st8(chars + i, '\\');
        }
        obj::string_slot_replace(holder + kResolvedPath, obj::intern(string_text(temp)));
        obj::drop_ref(temp);
    }
    ret(4);
}
