// Reference members and inline reference arrays.
#include "game/refl/ref_members.h"

#include "game/core/core.h"
#include "game/heap/member_walks.h"
#include "game/heap/print.h"
#include "game/obj/dump.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace refl;

namespace {

uint32_t field(uint32_t member, uint32_t object) {
    return object + ld32(member + core::kMemberOffset);
}
bool flag(uint32_t member, uint32_t offset) { return ld8(member + offset) != 0; }

// The descriptor's storage size (slot 23, 16 bits) zeroed from the field on.
void zero_storage(uint32_t member, uint32_t object) {
    const uint32_t size = vcall(member, core::kMemberSizeSlot) & 0xFFFF;
    gmemset(field(member, object), 0, size);
}

// The default word of a reference member; 0 without one.
uint32_t default_object(uint32_t member) {
    const uint32_t at = ld32(member + kRefDefault);
    return at == 0 ? 0 : ld32(at);
}

// The copy services of the two deep-copy modes.
struct DeepMode {
    mirel_fn copy_members;
    uint32_t clone_flag;
    bool prepare;  // the source's slot 16 before it is copied or cloned
};
constexpr DeepMode kRefMode1{&core_object_copy_members, 1, true};
constexpr DeepMode kRefMode0{&core_object_copy_members_m39, 0, false};
constexpr DeepMode kArrayMode1{&core_object_copy_members, 1, false};
constexpr DeepMode kArrayMode0{&core_object_copy_members_m39, 1, false};

void ref_copy_deep(const DeepMode& mode) {
    const uint32_t member = g_cpu.ecx, dst = arg(1), src = arg(2);
    const uint32_t d = ld32(field(member, dst)), s = ld32(field(member, src));
    if (s != 0 && mode.prepare) vcall(s, core::kObjectPrepare);
    if (d != 0 && s != 0) {
        thiscall(mode.copy_members, d, s);
    } else if (d != 0) {
        ref_store(member, dst, 0);
    } else if (s != 0) {
        const uint32_t clone = vcall(s, kObjectClone, mode.clone_flag);
        ref_store(member, dst, clone);
        // The field keeps exactly the store's reference; a store that took
        // none leaves the field the creation reference.
        if (flag(member, kRefCounted) && !flag(member, kRefOwning)) obj::drop_ref(clone);
    }
    ret(8);
}

// Inline arrays: N elements from the field on (none when N <= 0).
int32_t array_count(uint32_t member) { return lds32(member + kRefArrayCount); }
uint32_t element_at(uint32_t member, uint32_t object, int32_t i) {
    return field(member, object) + 4 * static_cast<uint32_t>(i);
}

// The arrays' counted store: references change only when the member counts.
void counted_store(uint32_t member, uint32_t slot, uint32_t value) {
    if (flag(member, kRefCounted)) {
        obj::add_ref(value);
        obj::drop_ref(ld32(slot));
    }
    st32(slot, value);
}

void drop_elements(uint32_t member, uint32_t object) {
    for (int32_t i = 0; i < array_count(member); ++i) obj::drop_ref(ld32(element_at(member, object, i)));
}

void refarray_copy_deep(const DeepMode& mode) {
    const uint32_t member = g_cpu.ecx, dst = arg(1), src = arg(2);
    for (int32_t i = 0; i < array_count(member); ++i) {
        const uint32_t slot = element_at(member, dst, i);
        const uint32_t d = ld32(slot), s = ld32(element_at(member, src, i));
        if (d != 0 && s != 0) {
            thiscall(mode.copy_members, d, s);
        } else if (d != 0) {
            // The array gives up the one reference it held for the element.
            if (flag(member, kRefCounted) || flag(member, kRefOwning)) obj::drop_ref(d);
            st32(slot, 0);
        } else if (s != 0) {
            const uint32_t clone = vcall(s, kObjectClone, mode.clone_flag);
            counted_store(member, slot, clone);
            if (flag(member, kRefCounted) && !flag(member, kRefOwning)) obj::drop_ref(clone);
        }
    }
    ret(8);
}

}  // namespace

namespace refl {

void ref_store(uint32_t member, uint32_t object, uint32_t value) {
    const uint32_t at = field(member, object);
    if (flag(member, kRefCounted) || flag(member, kRefOwning)) {
        obj::add_ref(value);
        obj::drop_ref(ld32(at));
    }
    st32(at, value);
}

}  // namespace refl

// ============================================================ reference member

MIREL_FN(refl_ref_store, 0x00079B80) {
    ref_store(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}

MIREL_FN(refl_ref_store_indirect, 0x00079C00) {
    ref_store(g_cpu.ecx, arg(1), ld32(arg(2)));
    ret(8);
}

// (object): an owning field gives up its object; the field keeps its value.
MIREL_FN(refl_ref_release, 0x00079C10) {
    const uint32_t member = g_cpu.ecx;
    if (flag(member, kRefOwning)) obj::drop_ref(ld32(field(member, arg(1))));
    ret(4);
}

MIREL_FN(refl_ref_clear, 0x00079C40) {
    const uint32_t member = g_cpu.ecx, object = arg(1);
    if (flag(member, kRefCounted)) obj::drop_ref(ld32(field(member, object)));
    zero_storage(member, object);
    ret(4);
}

MIREL_FN(refl_ref_reset, 0x00079CA0) {
    ref_store(g_cpu.ecx, arg(1), default_object(g_cpu.ecx));
    ret(4);
}

MIREL_FN(refl_ref_copy, 0x00079CC0) {
    const uint32_t member = g_cpu.ecx;
    ref_store(member, arg(1), ld32(field(member, arg(2))));
    ret(8);
}

MIREL_FN(refl_ref_copy_deep, 0x00079CE0) { ref_copy_deep(kRefMode1); }
MIREL_FN(refl_ref_copy_deep_mode0, 0x00079D70) { ref_copy_deep(kRefMode0); }

// (object, depth, prefix): the member's line; with depth left, the dump of
// the object it holds.
MIREL_FN(refl_ref_dump, 0x00079DF0) {
    const uint32_t member = g_cpu.ecx, object = arg(1), depth = arg(2), prefix = arg(3);
    const uint32_t value = ld32(field(member, object));
    heap::report_line(heap::kMemberLineFormat, prefix, ld32(member + heap::kMemberName), value);
    if (depth != 0 && value != 0) thiscall(&obj_dump, value, depth, prefix);
    ret(12);
}

// ============================================================ inline reference array

MIREL_FN(refl_refarray_release, 0x000797E0) {
    const uint32_t member = g_cpu.ecx;
    if (flag(member, kRefOwning)) drop_elements(member, arg(1));
    ret(4);
}

MIREL_FN(refl_refarray_clear, 0x00079830) {
    const uint32_t member = g_cpu.ecx, object = arg(1);
    if (flag(member, kRefClearEnabled) && array_count(member) > 0) {
        if (flag(member, kRefCounted)) drop_elements(member, object);
        zero_storage(member, object);
    }
    ret(4);
}

MIREL_FN(refl_refarray_reset, 0x000798A0) {
    const uint32_t member = g_cpu.ecx, object = arg(1);
    const uint32_t defaults = ld32(member + kRefDefault);
    for (int32_t i = 0; i < array_count(member); ++i) {
        const uint32_t value = defaults == 0 ? 0 : ld32(defaults + 4 * static_cast<uint32_t>(i));
        counted_store(member, element_at(member, object, i), value);
    }
    ret(4);
}

MIREL_FN(refl_refarray_copy, 0x00079910) {
    const uint32_t member = g_cpu.ecx, dst = arg(1), src = arg(2);
    for (int32_t i = 0; i < array_count(member); ++i) {
        counted_store(member, element_at(member, dst, i), ld32(element_at(member, src, i)));
    }
    ret(8);
}

MIREL_FN(refl_refarray_copy_deep, 0x00079980) { refarray_copy_deep(kArrayMode1); }
MIREL_FN(refl_refarray_copy_deep_mode0, 0x00079A80) { refarray_copy_deep(kArrayMode0); }
