// Replacing one object by another throughout a container.
#include "game/obj/replace_ref.h"

#include "game/core/core.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/refl/ref_members.h"

using namespace mirel;
using namespace obj;

namespace {

uint32_t class_of(uint32_t object) { return vcall(object, core::kObjectGetClass); }

uint32_t member_list(uint32_t object) { return ld32(class_of(object) + core::kClassMembers); }

// The reference members of sub-object `s` that hold `old` receive `new_value`;
// answers how many did.
uint32_t replace_in_sub_object(uint32_t s, uint32_t old, uint32_t new_value) {
    uint32_t replaced = 0;
    add_ref(s);
    const int32_t n = lds32(member_list(s) + core::kListCount);
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t m = ld32(ld32(member_list(s) + core::kListData) + 4 * static_cast<uint32_t>(j));
        if (m == 0 || !class_derives(class_of(m), ld32(refl::kRefMemberClassSlot))) continue;
        if (ld32(s + ld32(m + core::kMemberOffset)) != old) continue;
        thiscall(&refl_ref_store, m, s, new_value);
        ++replaced;
    }
    drop_ref(s);
    return replaced;
}

}  // namespace

// (old, new) -> EAX = the number of replacements. The caller hands both
// objects over with one reference each, which are dropped at the end. A
// parallel value outside the value array's count is not there: it matches
// nothing and sets no element.
MIREL_FN(obj_container_replace_ref, 0x0007BF30) {
    const uint32_t self = g_cpu.ecx, old = arg(1), new_value = arg(2);
    const uint32_t values = ld32(self + kContainerValues);
    uint32_t replaced = 0;
    for (int32_t i = 0; i < count_of(self); ++i) {
        const uint32_t e = element(self, i);
        const bool has_value = values != 0 ? i < count_of(values) : e != 0;
        const uint32_t v = !has_value ? 0 : values != 0 ? element(values, i) : ld32(e + kElementValue);
        if (has_value && v == old) {
            if (values != 0) {
                // The new reference is taken first: with old = new the count
                // never passes through 0.
                add_ref(new_value);
                drop_ref(old);
                set_element(values, i, new_value);
            } else {
                vcall(e, kElementSetValue, new_value);
            }
            ++replaced;
        }
        if (values != 0 && e != 0) {
            if (has_value) vcall(e, kElementSetValue, element(values, i));
            st32(e + kElementIndex, static_cast<uint32_t>(i));
        }
        if (e != 0 && class_derives(class_of(e), ld32(kValueHolderClassSlot))) {
            if (const uint32_t s = ld32(e + kElementValue)) replaced += replace_in_sub_object(s, old, new_value);
        }
    }
    drop_ref(old);
    drop_ref(new_value);
    g_cpu.eax = replaced;
    ret(8);
}
