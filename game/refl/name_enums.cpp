// Each creation makes a new enumeration: the same tables passed twice give
// two enumerations with equal contents. A negative count makes empty arrays.
#include "game/refl/name_enums.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// A new instance of the class in `slot` on the reflection heap (looked up
// anew for every creation), after the class's registration.
uint32_t create_on_reflection_heap(uint32_t registration, uint32_t slot) {
    return create_registered(registration, slot, heap::subheap_for_id(ld32(heap::kClassHeapId)));
}

// The array field at `field` of the enumeration replaced by a new array of
// the class in `slot`; answers the new array (0 when none could be made).
uint32_t new_array_field(uint32_t e, uint32_t field, uint32_t registration, uint32_t slot) {
    obj::drop_ref(ld32(e + field));
    const uint32_t array = create_on_reflection_heap(registration, slot);
    st32(e + field, array);
    return array;
}

uint32_t enum_create(uint32_t name, uint32_t names, uint32_t values, int32_t n) {
    if (n < 0) n = 0;
    const uint32_t e = create_on_reflection_heap(kNameEnumRegistration, kNameEnumSlot);
    if (e == 0) {
        heap::refuse("enumeration \"%.40s\": no NameEnum could be created", gstr(name));
        return 0;
    }
    obj::string_slot_replace(e + kEnumName, obj::intern(name));
    const uint32_t strings =
        new_array_field(e, kEnumValueNames, kStringArrayRegistration, kStringArraySlot);
    if (strings != 0) obj::strarray_set_count(strings, n);
    const uint32_t ints = new_array_field(e, kEnumValues, kInt32ArrayRegistration, kInt32ArraySlot);
    if (ints != 0) {
        if (n > lds32(ints + core::kArrayCapacity)) {
            arr::reserve(ints, n, 4);
        } else {
            st32(ints + core::kArrayCount, static_cast<uint32_t>(n));
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t text = ld32(names + 4 * static_cast<uint32_t>(i));
        const uint32_t s = obj::intern(text);
        if (strings != 0 && i < obj::count_of(strings)) {
            obj::string_slot_replace(ld32(strings + core::kArrayData) + 4 * static_cast<uint32_t>(i), s);
        } else {
            obj::string_drop_ref(s);
        }
        if (ints != 0 && i < obj::count_of(ints)) {
            obj::set_element(ints, i, ld32(values + 4 * static_cast<uint32_t>(i)));
        }
    }
    // The list takes the enumeration over; without a list that takes it, the
    // creation reference keeps it alive for the caller.
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t list = framework == 0 ? 0 : ld32(framework + kFrameworkEnumList);
    if (list != 0 && static_cast<int32_t>(thiscall(&obj_list_add_ref, list, e)) >= 0) {
        obj::drop_ref(e);
    } else {
        heap::refuse("enumeration \"%.40s\" is in no enumeration list", gstr(name));
    }
    return e;
}

}  // namespace

MIREL_FN(refl_enum_create, 0x00090B30) {
    g_cpu.eax = enum_create(arg(1), arg(2), arg(3), static_cast<int32_t>(arg(4)));
    ret();
}

void refl::enum_getter_body(uint32_t cache, uint32_t name_text, uint32_t names, uint32_t values,
                            uint32_t count) {
    // Through the entry's address, as the guest called it.
    if (ld32(cache) == 0) st32(cache, iccall(kEnumCreate, name_text, names, values, count));
    g_cpu.eax = ld32(cache);
    ret();
}
