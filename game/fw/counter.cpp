// Rolling counters: digits shown through the texture coordinates of their
// quads, rolled one step per frame towards the target.
#include "game/fw/counter.h"

#include "game/fw/fw.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwcount;

void fwcount::hold(uint32_t word, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(word);
    st32(word, object);
    obj::drop_ref(old);
}

namespace {

uint32_t count_of(uint32_t list) { return list != 0 ? ld32(list + 8) : 0; }
uint32_t item(uint32_t list, uint32_t i) { return ld32(ld32(list + 16) + 4 * i); }

// The element's CounterState, made on the framework heap when missing.
uint32_t ensure_state(uint32_t component, uint32_t el) {
    if (ld32(el + kCounter) == 0) {
        const uint32_t state = iccall(kNewCounterState, fw::creation_heap(component));
        if (state == 0) return 0;
        thiscall(&fw_element_set_state, el, state);
        obj::drop_ref(state);
    }
    return ld32(el + kCounter);
}

}  // namespace

MIREL_FN(fw_get_class_counter_definition, 0x001D4A00) {
    g_cpu.eax = ld32(0x003BC3B4);
    ret();
}

// (distance): 0 for none, else 1 + distance / 128 up to 99 in its sign,
// skipping the multiples of ten.
MIREL_FN(fw_counter_step_for, 0x001D4A10) {
    const int32_t d = static_cast<int32_t>(arg(1));
    int32_t n = 0;
    if (d > 0) {
        const int32_t q = d / 128 < 98 ? d / 128 : 98;
        n = (q + 1) % 10 == 0 ? q + 2 : q + 1;
    } else if (d < 0) {
        const int32_t q = d / 128 > -98 ? d / 128 : -98;
        n = (q - 1) % 10 == 0 ? q - 2 : q - 1;
    }
    g_cpu.eax = static_cast<uint32_t>(n);
    ret(4);
}

MIREL_FN(fw_counter_subscribe_element, 0x001D4A80) {
    const uint32_t self = g_cpu.ecx, el = arg(1);
    const uint32_t def = ld32(el + kDefinition);
    const uint32_t name = def != 0 && ld32(def + 8) != 0 ? ld32(def + 8) : 0x0030AC04;
    ithiscall(kBindEntry, ld32(self + kCalls), el, 0x0036E788u, name, ld32(el + kIndex));
    ret(4);
}

// (element, value, ignored): each digit position's number (-1 hidden) and
// the texture coordinates of its six corners.
MIREL_FN(fw_counter_show, 0x001D4AB0) {
    const uint32_t el = arg(1);
    int32_t value = static_cast<int32_t>(arg(2));
    const uint32_t digits = ld32(el + kDigits);
    const int32_t blank = ld32(el + kBlank) != 0 ? -1 : 0;
    for (uint32_t i = 0; i < count_of(digits); ++i) {
        const uint32_t d = item(digits, i);
        int32_t g = blank;
        if (value >= 0) {
            if (i == 0 || value != 0) g = value % 10;
            value /= 10;
        }
        if (d != 0) st32(d + 8, static_cast<uint32_t>(g));
    }
    const uint32_t mesh = ld32(el + kMesh);
    const uint32_t parts = mesh != 0 ? ld32(mesh + 32) : 0;
    const uint32_t buffer = count_of(parts) != 0 && item(parts, 0) != 0 ? ld32(item(parts, 0) + 12) : 0;
    if (buffer == 0) return ret(12);
    g_cpu.esp -= 28;
    const uint32_t rec = g_cpu.esp;
    ithiscall(kClear7Words, rec);
    st32(rec + 4, 3);
    st32(rec + 12, ld32(buffer + 12));
    vcall(buffer, 0x64 / 4, rec, 0u);
    const uint32_t data = ld32(rec + 16), stride = ld32(rec + 20);
    const X87 w = xf(el + kDigitWidth);
    for (uint32_t i = 0; data != 0 && i < count_of(digits); ++i) {
        const uint32_t d = item(digits, i);
        const uint32_t corners = d != 0 ? ld32(d + 12) : 0;
        const int32_t g = d != 0 ? static_cast<int32_t>(ld32(d + 8)) : -1;
        for (uint32_t k = 0; k < 6 && k < count_of(corners); ++k) {
            const uint32_t corner = item(corners, k);
            const uint32_t p = data + ld32(corner + 8) * stride;
            if (g < 0) {
                stf(p, 0.0f);
                stf(p + 4, 0.0f);
                continue;
            }
            const uint32_t code = ld32(corner + 12);
            if (code > 3) continue;
            const X87 at = X87(g) * w;
            float u = 0.0f, v = 0.0f;
            switch (jt32(kCornerTable, code)) {
                case 0x001D4BDC: u = fl(at); break;
                case 0x001D4BE7: u = fl(w + at); break;
                case 0x001D4BF5: u = fl(at), v = 1.0f; break;
                case 0x001D4C07: u = fl(w + at), v = 1.0f; break;
                default: continue;
            }
            stf(p, u);
            stf(p + 4, v);
        }
    }
    vcall(buffer, 0x68 / 4, rec, 0u);
    g_cpu.esp += 28;
    ret(12);
}

// (element): set up on the first call, then one step towards the target.
MIREL_FN(fw_counter_update_element, 0x001D4C70) {
    const uint32_t self = g_cpu.ecx, el = arg(1);
    const uint32_t state = ld32(el + kState);
    if (state == 2 || state == 3) return ret(4);
    if (state != 1) {
        ensure_state(self, el);
        st32(el + kState, state + 1);
        st32(el + 36, 0);
        st32(el + 32, 0);
        st32(el + 28, 0);
    }
    const uint32_t s = ld32(el + kCounter);
    if (s == 0) return ret(4);
    const int32_t shown = lds32(s + kShown), target = lds32(s + kTarget), step = lds32(s + kStep);
    if (shown != target) {
        int32_t n = static_cast<int32_t>(static_cast<uint32_t>(shown) + static_cast<uint32_t>(step));
        if ((step > 0 && n > target) || step == 0 || (step < 0 && n < target)) n = target;
        thiscall(&fw_counter_show, self, el, static_cast<uint32_t>(n), 0u);
        st32(s + kShown, static_cast<uint32_t>(n));
    }
    ret(4);
}

// (element, message): read (0), set (1) and add (3).
MIREL_FN(fw_counter_on_message, 0x001D4D60) {
    const uint32_t self = g_cpu.ecx, el = arg(1), message = arg(2);
    const uint32_t calls = ld32(self + kCalls);
    const int32_t v = static_cast<int32_t>(istdcall(kFindName, iccall(kCounterNames), ld32(message + 20)));
    const int32_t maximum = lds32(el + kMaximum);
    uint8_t handled = 1;
    if (v == 0) {
        const uint32_t s = ld32(el + kCounter);
        if (s != 0) ithiscall(kPushInt, calls, ld32(s + kTarget));
    } else if (v == 1) {
        const uint32_t s = ensure_state(self, el);
        if (s != 0 && ithiscall(kCountInts, calls) != 0) {
            int32_t x = static_cast<int32_t>(ithiscall(kGetInt, calls, 0u));
            if (x < 0) x = 0;
            if (x > maximum) x = maximum;
            thiscall(&fw_counter_show, self, el, static_cast<uint32_t>(x), 0u);
            st32(s + kShown, static_cast<uint32_t>(x));
            st32(s + kTarget, static_cast<uint32_t>(x));
            st32(s + kStep, 0);
        }
    } else if (v == 3) {
        const uint32_t s = ensure_state(self, el);
        if (s != 0 && ithiscall(kCountInts, calls) != 0) {
            int64_t t = int64_t{lds32(s + kTarget)} + static_cast<int32_t>(ithiscall(kGetInt, calls, 0u));
            if (t < 0) t = 0;
            if (t > maximum) t = maximum;
            st32(s + kTarget, static_cast<uint32_t>(t));
            const uint32_t distance = static_cast<uint32_t>(t) - ld32(s + kShown);
            st32(s + kStep, thiscall(&fw_counter_step_for, self, distance));
        }
    } else {
        handled = 0;
    }
    g_cpu.set_al(handled);
    ret(8);
}

MIREL_FN(fw_counter_subscribe, 0x001D4F50) {
    ithiscall(kBindEntry, ld32(g_cpu.ecx + kCalls), arg(1), 0x0036E8E4u, 0u, 0xFFFFFFFFu);
    ret(4);
}

MIREL_FN(fw_element_set_state, 0x001D5480) {
    hold(g_cpu.ecx + kCounter, arg(1));
    ret(4);
}
