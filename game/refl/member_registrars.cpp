// The body of the member registrars (GLUE_MEMBERS rows): the class's own
// members added, adjusted item by item, inherited ones replaced, all bound,
// then the class-level writes. See game/refl/glue.h for the order.
#include "game/core/core.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/glue.h"
#include "game/refl/instance.h"
#include "game/refl/pointer_members.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

#include <algorithm>
#include <array>

using namespace mirel;
using namespace refl;

namespace {

// Member descriptor fields the items write beyond the base record.
constexpr uint32_t kMReferredClass = 56, kMElement = 60;
// ClassDescriptor +64: the own getter of the abstract class it implements.
constexpr uint32_t kCImplements = 64;
// Member virtual slot that takes the address of a value.
constexpr uint32_t kSlotSetValue = 33;
// The math library's forwarder to that slot: ECX = member, (address).
constexpr uint32_t kMathCallVirtual84 = 0x000AD300;

// The default instance of the kind in `slot` (the word after the slot),
// the kind registered first when there is none.
uint32_t default_instance(uint32_t slot, uint32_t reg) {
    uint32_t instance = ld32(slot + 4);
    if (instance == 0) {
        ccall(&obj_run_type_init, reg);
        instance = ld32(slot + 4);
    }
    return instance;
}

// Slot 33 with the address of a value of `bytes` bytes (1, 4, 8, 12 or 16)
// in a guest local; the local's other bytes are 0. `forwarder` (a guest
// address, 0 = none) is called in place of the slot itself, with the same
// ECX and argument.
void set_value(uint32_t m, uint32_t bytes, std::array<uint32_t, 4> w, uint32_t forwarder = 0) {
    const uint32_t frame = bytes > 12 ? 16 : bytes > 8 ? 12 : 8;
    g_cpu.esp -= frame;
    const uint32_t local = g_cpu.esp;
    for (uint32_t i = 0; i < frame; i += 4) st32(local + i, 0);
    if (bytes == 1) {
        st8(local, static_cast<uint8_t>(w[0]));
    } else {
        for (uint32_t i = 0; i < bytes / 4; ++i) st32(local + 4 * i, w[i]);
    }
    if (forwarder != 0) {
        ithiscall(forwarder, m, local);
    } else {
        vcall(m, kSlotSetValue, local);
    }
    g_cpu.esp += frame;
}

// The member's value buffer, reported when there is none yet.
uint32_t value_buffer(uint32_t m) {
    const uint32_t buffer = ld32(m + kMValueBuffer);
    if (buffer == 0) heap::refuse("member 0x%08X has no value buffer: its value is not set", m);
    return buffer;
}

void apply_member(uint32_t m, const MemberItem& it) {
    switch (it.op) {
        case MemberOp::f8: st8(m + it.a, static_cast<uint8_t>(it.b)); break;
        case MemberOp::f16: st16(m + it.a, static_cast<uint16_t>(it.b)); break;
        case MemberOp::f32: st32(m + it.a, it.b); break;
        case MemberOp::f32_global: st32(m + it.a, ld32(it.b)); break;
        case MemberOp::class_of: st32(m + kMReferredClass, heap::class_slot(it.a)); break;
        case MemberOp::default_of: st32(m + kMElement, default_instance(it.a, it.b)); break;
        case MemberOp::string:
            if (const uint32_t buffer = value_buffer(m)) {
                obj::string_slot_replace(buffer, obj::intern(it.a));
            }
            break;
        case MemberOp::ref_default:
            if (const uint32_t buffer = value_buffer(m)) {
                const uint32_t object = default_instance(it.a, it.b);
                obj::add_ref(object);
                const uint32_t old = ld32(buffer);
                st32(buffer, object);
                obj::drop_ref(old);
            }
            break;
        case MemberOp::ref_clear:
            if (const uint32_t buffer = value_buffer(m)) {
                const uint32_t old = ld32(buffer);
                st32(buffer, 0);
                obj::drop_ref(old);
            }
            break;
        case MemberOp::value: set_value(m, 4, {it.a}); break;
        case MemberOp::value_byte: set_value(m, 1, {it.a}); break;
        case MemberOp::value_global: set_value(m, 4, {ld32(it.a)}); break;
        case MemberOp::value64: set_value(m, 8, {it.a, it.b}); break;
        case MemberOp::value96: set_value(m, 12, {it.a, it.b, it.c}); break;
        case MemberOp::value84: set_value(m, 16, {it.a, it.b, it.c, it.d}, kMathCallVirtual84); break;
        case MemberOp::f32_call: st32(m + it.a, iccall(it.b)); break;
        default: break;
    }
}

void apply_class(uint32_t cls, const MemberItem& it) {
    switch (it.op) {
        case MemberOp::class_byte: st8(cls + it.a, static_cast<uint8_t>(it.b)); break;
        case MemberOp::heap_name:
            obj::string_slot_replace(cls + kCHeapName, obj::intern(it.a));
            break;
        case MemberOp::substitute: st32(cls + obj::kClassSubstitute, it.a); break;
        case MemberOp::implements: st32(cls + kCImplements, it.a); break;
        case MemberOp::exit_routine: append_exit(it.a); break;
        default: break;
    }
}

// An inherited member being replaced: the new descriptor (holding its
// creation reference), the index it goes to and its publishing global.
struct Replacement {
    uint32_t member = 0;
    int32_t index = -1;
    uint32_t publish = 0;
};

// Begins a replacement; an empty one when the member is not inherited or
// no replacement could be made (reported).
Replacement begin_replacement(uint32_t cls, const MemberItem& it) {
    Replacement r;
    const uint32_t inherited = find_inherited(cls, it.a, &r.index);
    if (inherited == 0) {
        heap::refuse("class 0x%08X: no inherited member \"%.40s\" to replace", cls, gstr(it.a));
        return {};
    }
    if (it.op == MemberOp::replace_copy) {
        r.member = vcall(inherited, kSlotClone, 1u);
        r.publish = it.b;
    } else {
        r.member = iccall(it.b, reflection_heap());
        if (r.member != 0) thiscall(&refl_member_bind_one, r.member, it.a, it.c, it.d, cls);
        r.publish = it.c;
    }
    if (r.member == 0) {
        heap::refuse("class 0x%08X: no replacement made for member \"%.40s\"", cls, gstr(it.a));
        return {};
    }
    return r;
}

void finish_replacement(uint32_t cls, Replacement& r) {
    if (r.member == 0) return;
    st32(r.member + kMSlotPointer, r.publish);
    thiscall(&refl_member_set_at, cls, static_cast<uint32_t>(r.index), r.member);
    obj::drop_ref(r.member);
    r = {};
}

// Entry first + k of the class's members; 0 (reported) past the end.
uint32_t own_member(uint32_t cls, int32_t first, int32_t k) {
    const uint32_t list = ld32(cls + kCMembers);
    const int32_t index = first + k;
    if (list == 0 || index >= lds32(list + core::kListCount)) {
        heap::refuse("class 0x%08X: no member %d (%d + %d) to adjust", cls, index, first, k);
        return 0;
    }
    return ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(index));
}

// The member items from `begin` to `end` on the class's entries first + k;
// the item of own member `from_k` (when one is given) takes `from_member`
// as it stands.
void run_member_items(uint32_t cls, int32_t first, const MemberItem* begin, const MemberItem* end,
                      int32_t from_k = INT32_MIN, uint32_t from_member = 0) {
    Replacement pending;  // empty while none is being made: its items are skipped
    for (const MemberItem* p = begin; p != end; ++p) {
        const MemberItem& it = *p;
        if (phase_of(it.op) != MemberPhase::members) continue;
        if (it.op == MemberOp::replace_copy || it.op == MemberOp::replace_new) {
            finish_replacement(cls, pending);
            pending = begin_replacement(cls, it);
        } else if (it.k == member_items::R) {
            if (pending.member != 0) apply_member(pending.member, it);
        } else {
            finish_replacement(cls, pending);
            const uint32_t m = it.k == from_k ? from_member : own_member(cls, first, it.k);
            if (m != 0) apply_member(m, it);
        }
    }
    finish_replacement(cls, pending);
}

// Binding from `first` (when the class has own members), then the items
// written after binding.
void bind_and_finish(uint32_t cls, int32_t first, uint32_t count, uint32_t names, uint32_t slots,
                     uint32_t offsets, std::initializer_list<MemberItem> items) {
    if (count != 0) {
        thiscall(&refl_bind_members, cls, names, slots, offsets, static_cast<uint32_t>(first));
    }
    for (const MemberItem& it : items) {
        if (phase_of(it.op) == MemberPhase::after) apply_class(cls, it);
    }
}

}  // namespace

void refl::members_run(uint32_t cls, uint32_t creators, uint32_t count, uint32_t names,
                       uint32_t slots, uint32_t offsets, std::initializer_list<MemberItem> items) {
    for (const MemberItem& it : items) {
        if (phase_of(it.op) == MemberPhase::before) apply_class(cls, it);
    }
    const uint32_t list = ld32(cls + kCMembers);
    const int32_t first = list == 0 ? 0 : lds32(list + core::kListCount);
    if (count != 0) thiscall(&refl_add_members, cls, creators, count);
    run_member_items(cls, first, items.begin(), items.end());
    bind_and_finish(cls, first, count, names, slots, offsets, items);
}

void refl::members_resume(uint32_t cls, int32_t first, int32_t from_k, uint32_t from_member,
                          uint32_t count, uint32_t names, uint32_t slots, uint32_t offsets,
                          std::initializer_list<MemberItem> items) {
    const MemberItem* from = std::find_if(items.begin(), items.end(),
                                          [&](const MemberItem& it) { return it.k == from_k; });
    run_member_items(cls, first, from, items.end(), from_k, from_member);
    bind_and_finish(cls, first, count, names, slots, offsets, items);
}

void refl::members_body(uint32_t slot, uint32_t creators, uint32_t count, uint32_t names,
                        uint32_t slots, uint32_t offsets, std::initializer_list<MemberItem> items) {
    const uint32_t cls = ld32(slot);
    if (cls == 0) {
        heap::refuse("class slot 0x%08X is empty: no members registered", slot);
        g_cpu.eax = 0;
        ret();
        return;
    }
    members_run(cls, creators, count, names, slots, offsets, items);
    g_cpu.eax = cls;
    ret();
}
