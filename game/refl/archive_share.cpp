// Shared archive entries: while an archive binds its entries, an entry
// equal to one of its class met before is replaced by that earlier one.
// Per class the archive keeps the list of the distinct entries seen so far
// in `shared_entries`, indexed by the class's index.
#include "game/heap/class_slots.h"
#include "game/heap/refusal.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/refl/archive.h"
#include "game/reg/resets.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

constexpr uint32_t kEmptyImageText = 0x0030AC04;
constexpr uint32_t kSlotShare = 24;

uint32_t name_of(uint32_t entry) {
    const uint32_t name = ld32(entry + 8);
    return name == 0 ? kEmptyImageText : name;
}

bool equal_by_fields(uint32_t e, uint32_t o) {
    return ld32(e + 0x28) == ld32(o + 0x28) && ld32(e + 0x1C) == ld32(o + 0x1C) &&
           ld8(e + 0x34) == ld8(o + 0x34) && ld32(e + 0x30) == ld32(o + 0x30) &&
           ld32(e + 0x2C) == ld32(o + 0x2C);
}
bool equal_by_name(uint32_t e, uint32_t o) {
    return ld32(e + 0x1C) == ld32(o + 0x1C) && name_of(e) == name_of(o) && ld32(e + 0x2C) == ld32(o + 0x2C);
}

// Stores `value` at index i of an object array with a reference of its own,
// releasing what stood there.
void array_set(uint32_t array, int32_t i, uint32_t value) {
    obj::add_ref(value);
    if (i < 0 || i >= obj::count_of(array)) {
        obj::drop_ref(value);
        return;
    }
    const uint32_t old = obj::element(array, i);
    obj::set_element(array, i, value);
    obj::drop_ref(old);
}

template <class Equal>
void share(Equal equal) {
    const uint32_t o = g_cpu.ecx, a = arg(1);
    const uint32_t t = ld32(a + kOaSharedEntries);
    if (t == 0) {
        g_cpu.eax = o;
        ret(4);
        return;
    }
    obj::add_ref(t);
    const int32_t c = lds32(vcall(o, core::kObjectGetClass) + kClassIndex);
    uint32_t result = o;
    // An object whose class has no class-table index stays unshared.
    if (c >= 0) {
        if (obj::count_of(t) <= c) {
            thiscall(&obj_array_set_count, t, static_cast<uint32_t>(c + 1));
            if (c < obj::count_of(t)) {
                const uint32_t old = obj::element(t, c);
                obj::set_element(t, c, 0);
                obj::drop_ref(old);
            }
        }
        uint32_t list = c < obj::count_of(t) ? ccall(&heap_object_cast_3b6f50, obj::element(t, c)) : 0;
        if (list != 0) {
            obj::add_ref(list);
        } else {
            Frame f(8);
            const uint32_t slot = f.local(4), heap_word = f.local(8);
            st32(heap_word, ld32(a + kOaHeap));
            thiscall(&reg_object_array_renew, slot, heap_word);
            list = ld32(slot);
            f.leave();
            if (list != 0) array_set(t, c, list);
        }
        st32(o + kEntryIndex, 0xFFFFFFFFu);
        if (list == 0) {
            heap::refuse("shared archive entry 0x%08X: no list for class %d", o, c);
        } else {
            const int32_t n = obj::count_of(list);
            bool found = false;
            for (int32_t i = 0; i < n && !found; ++i) {
                const uint32_t e = obj::element(list, i);
                if (e != 0 && equal(e, o)) {
                    result = e;
                    found = true;
                }
            }
            if (!found && !obj::push_ref(list, o)) heap::refuse("shared archive entry 0x%08X: list full", o);
            obj::drop_ref(list);
        }
    }
    obj::drop_ref(t);
    g_cpu.eax = result;
    ret(4);
}

}  // namespace

MIREL_FN(refl_entry_share_by_fields, 0x0008A6B0) { share(equal_by_fields); }
MIREL_FN(refl_entry_share_by_name, 0x0008AE40) { share(equal_by_name); }
