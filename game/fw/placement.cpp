// Placement: an element's scene node set at the transform a target answers
// by a named call, offset, turned and optionally spinning or following
// another node, with scene flags raised while it is placed.
#include "game/fw/arrange.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/math/math.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwarr;

namespace {


void hold_at(uint32_t word, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(word);
    st32(word, object);
    obj::drop_ref(old);
}
void drop_link(uint32_t element) {
    const uint32_t old = ld32(element + kLink);
    st32(element + kLink, 0);
    obj::drop_ref(old);
}
void clear_locals(uint32_t element) {
    for (uint32_t f : {fwbind::kElemLocalA, fwbind::kElemLocalB, fwbind::kElemLocalC}) st32(element + f, 0);
}
void set_phase(uint32_t element, uint32_t phase) {
    st32(element + fwbind::kElemState, phase);
    clear_locals(element);
}
void set_transform(uint32_t element, uint32_t matrix) {
    const uint32_t node = ld32(element + kNode);
    if (node != 0) vcall(node, 0x8C / 4, matrix);
}
void status_byte(uint32_t element, uint8_t v) {
    const uint32_t status = ld32(element + kStatus);
    if (status != 0) st8(status + 44, v);
}

// The element's node at the followed node's matrix, offset.
void follow(uint32_t element) {
    const uint32_t link = ld32(element + kLink);
    const uint32_t node = ld32(link + 8);
    if (node == 0) return;
    const uint32_t m = stack_alloc(64);
    gmemcpy(m, node + 32, 64);
    thiscall(&math_mat4_translate_local, m, link + 12);
    set_transform(element, m);
    g_cpu.esp += 64;
}

void place(uint32_t self, uint32_t element) {
    const uint32_t calls = ld32(self + fwbind::kCalls);
    const uint32_t m = stack_alloc(64);
    if (ithiscall(kCountStrings, calls) == 0) {
        thiscall(&math_mat4_set_identity, m);
        set_transform(element, m);
    } else {
        const uint32_t name = ithiscall(kGetString, calls, 0u);
        const uint32_t index = ithiscall(kGetInt, calls, 0u);
        const uint32_t offset = stack_alloc(12), angles = stack_alloc(12);
        ithiscall(kGetVec3, calls, offset, 0u);
        const bool follows = (ithiscall(kGetBool, calls, 0u) & 0xFF) != 0;
        const uint32_t object0 = follows ? ithiscall(kGetObject, calls, 0u) : 0;
        if (ithiscall(kCountVec3s, calls) == 2) {
            ithiscall(kGetVec3, calls, angles, 1u);
            if (ldf(angles + 4) > ldf(kSpinThreshold)) {
                const uint32_t rs = ld32(self + fwbind::kRunState);
                const uint32_t clock = rs != 0 ? ld32(rs + 48) : 0;
                const uint32_t t = clock != 0 ? vcall(clock, 0x58 / 4) : 0;
                stf(angles + 4, fl(X87(static_cast<double>(t % kSpinPeriod)) * xf(kSpinStep)));
            }
        } else {
            gmemcpy(angles, kDefaultAngles, 12);
        }
        ithiscall(kCallMethod, calls, kPlaceMethod, name, index, kPlaceKey);
        ithiscall(kGetMatrix, calls, m, 0u);
        if (follows) {
            const uint32_t link = iccall(kNewLink, fw::creation_heap(self));
            if (link == 0) {
                fw::report_no_object(self, kNewLink);
            } else {
                hold_at(link + 8, object0);
                gmemcpy(link + 12, offset, 12);
                hold_at(element + kLink, link);
                obj::drop_ref(link);
            }
        }
        thiscall(&math_mat4_translate_local, m, offset);
        for (uint32_t k = 0; k < 3; ++k) {
            if (ldf(angles + 4 * k) != ldf(kNoAngle)) {
                thiscall(&math_mat4_multiply_by_built, m, ld32(angles + 4 * k), kAxes + 12 * k);
            }
        }
        set_transform(element, m);
        g_cpu.esp += 24;
    }
    g_cpu.esp += 64;
    set_phase(element, 0);
    st8(element + kEnabled, 1);
}

}  // namespace

MIREL_FN(fw_place_hold_new_link, 0x001D4380) {
    const uint32_t holder = g_cpu.ecx;
    st32(holder, iccall(kNewLink, ld32(arg(1))));
    g_cpu.eax = holder;
    ret(4);
}

MIREL_FN(fw_set_ref_at8, 0x001D43A0) {
    hold_at(g_cpu.ecx + 8, arg(1));
    ret(4);
}

MIREL_FN(fw_set_ref_at52, 0x001D43E0) {
    hold_at(g_cpu.ecx + 52, arg(1));
    ret(4);
}

MIREL_FN(fw_place_reset, 0x001D4420) {
    const uint32_t definitions = ld32(g_cpu.ecx + fwbind::kDefinitions);
    for (uint32_t i = 0; i < count_of(definitions); ++i) {
        const uint32_t d = item(definitions, i);
        for (uint32_t f : {kGroupFlags, kElementFlags}) {
            if (ld32(d + f) != 0) ithiscall(kFlagsClearAll, ld32(d + f));
        }
        const uint32_t elements = ld32(d + fwbind::kDefElements);
        for (uint32_t k = 0; k < count_of(elements); ++k) {
            const uint32_t e = item(elements, k);
            st8(e + kEnabled, 0);
            drop_link(e);
            status_byte(e, 0);
        }
    }
    ret();
}

MIREL_FN(fw_place_update_element, 0x001D44D0) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    if (ld8(element + kEnabled) == 0) return ret(4);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    const uint32_t index = ld32(element + fwbind::kElemIndex);
    const uint32_t status = ld32(element + kStatus);
    if (ld32(element + kLink) != 0) follow(element);
    uint32_t phase = ld32(element + fwbind::kElemState);
    if (phase == 0) {
        ithiscall(kFlagsSetBit, ld32(d + kGroupFlags), 0u);
        ithiscall(kFlagsSetBit, ld32(d + kElementFlags), index);
        if (status != 0) {
            st64(status + 56, ~0ull);
            st8(status + 44, 1);
            const uint32_t marks = ld32(status + 32);
            if (count_of(marks) > 0 && item(marks, 0) != 0) st8(item(marks, 0) + 12, 1);
        }
        set_phase(element, 1);
    } else if (phase == 1) {
        const int64_t now = static_cast<int64_t>(ld64(ld32(self + fwbind::kOwner) + 80));
        const int64_t start = status != 0 ? static_cast<int64_t>(ld64(status + 48)) : now;
        if (now - start >= static_cast<int64_t>(ld64(d + kDuration))) {
            set_phase(element, 2);
            phase = 2;
        }
    }
    if (phase == 2) {
        status_byte(element, 0);
        ithiscall(kFlagsClearBit, ld32(d + kElementFlags), index);
        st8(element + kEnabled, 0);
        drop_link(element);
        const uint32_t holder = ld32(d + kElementFlags);
        const uint32_t bits = holder != 0 ? ld32(holder + 32) : 0;
        const uint32_t sized = holder != 0 ? ld32(holder + 28) : 0;
        const uint32_t n = count_of(sized);
        bool any = false;
        for (uint32_t b = 0; bits != 0 && b < n && !any; ++b) {
            any = (ithiscall(kBitsetTest, bits, b) & 0xFF) != 0;
        }
        if (!any) ithiscall(kFlagsClearBit, ld32(d + kGroupFlags), 0u);
    }
    ret(4);
}

MIREL_FN(fw_place_bind_element, 0x001D4660) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    const uint32_t name = d != 0 && ld32(d + 8) != 0 ? ld32(d + 8) : kEmpty;
    ithiscall(kBindEntry, ld32(self + fwbind::kCalls), element, kPlaceMethod, name,
              ld32(element + fwbind::kElemIndex));
    st8(element + kEnabled, 0);
    drop_link(element);
    ret(4);
}

MIREL_FN(fw_place_on_call, 0x001D46C0) {
    const uint32_t self = g_cpu.ecx, element = arg(1), record = arg(2);
    const uint32_t calls = ld32(self + fwbind::kCalls);
    const fwbind::CallCases cases{kPlaceNames, kPlaceTable, 0, 8};
    const uint32_t target = fwbind::call_case(cases, ld32(record + fwbind::kCallName));
    uint8_t answer = 1;  // every name is claimed
    switch (target) {
        case 0: break;
        case 0x001D4704: place(self, element); break;
        case 0x001D493C: set_phase(element, 2); break;
        case 0x001D4957: ithiscall(kPushBoolValue, calls, static_cast<uint32_t>(ld8(element + kEnabled))); break;
        case 0x001D496E:
            if (ld8(element + kEnabled) != 0) status_byte(element, 0);
            break;
        case 0x001D4985:
            if (ld8(element + kEnabled) != 0) status_byte(element, 1);
            break;
        case 0x001D499C:
            for (uint32_t s : kListedStrings) ithiscall(kPushString, calls, s);
            break;
        case 0x001D49C3: break;
        default: answer = static_cast<uint8_t>(ithiscall(target, self, element, record)); break;
    }
    g_cpu.set_al(answer);
    ret(8);
}
