// The USB gamepad, the gamepad set and the input listeners.
#include <bit>
#include <cmath>

#include "game/app/app.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/array_append.h"
#include "game/obj/instances.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/snd/devices.h"
#include "game/snd/snd.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace snd::dev;

namespace {

// Physical mask bit -> game bit.
constexpr uint8_t kRemap[16] = {4, 6, 7, 5, 3, 0, 1, 2, 14, 13, 15, 12, 9, 8, 10, 11};
// Game bit 8..15 -> analog index.
constexpr uint8_t kAnalogOf[8] = {5, 4, 6, 7, 3, 1, 0, 2};

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

// The id that the pad reports for game bit b.
uint32_t button_id(uint32_t pad, uint32_t b) {
    return ld8(pad + kPadUseRemap) != 0 ? ld32(ld32(pad + kPadRemapTable) + 4 * b) : b;
}

// An axis scaled to about -1 .. 1, 0 inside the dead zone.
float axis(int16_t raw) {
    const X87 v = (X87(raw) + xf(kStickAdd)) * xf(kStickMul);
    return std::fabs(v.v) < ldd(kDeadZone) ? 0.0f : fl(v);
}

// Element p of a RefArray-layout object, 0 when the array or the element is
// missing.
uint32_t element(uint32_t array, uint32_t p) {
    if (array == 0 || p >= ld32(array + 8)) return 0;
    return ld32(ld32(array + 16) + 4 * p);
}

// Clears what a pad reports: sticks, mask, analog bytes.
void clear_reports(uint32_t pad) {
    for (uint32_t off = kPadSticks; off < kPadSticks + 16; off += 4) st32(pad + off, 0);
    st32(pad + kPadMask, 0);
    st32(pad + kPadAnalog, 0);
    st32(pad + kPadAnalog + 4, 0);
}

}  // namespace

// ---------------------------------------------------------------- gamepad

MIREL_FN(snd_dev_pad_remap_buttons, 0x00236210) {
    const uint32_t physical = arg(1);
    uint32_t mask = 0;
    for (uint32_t b = 0; b < 16; ++b) {
        if (physical & (1u << b)) mask |= 1u << kRemap[b];
    }
    g_cpu.eax = mask;
    ret();
}

MIREL_FN(snd_dev_pad_analog_to_button, 0x00236280) {
    const uint32_t self = g_cpu.ecx, i = arg(1);
    const uint32_t b = i < 7 ? kRemap[8 + i] : 11;
    g_cpu.eax = button_id(self, b);
    ret(4);
}

MIREL_FN(snd_dev_pad_button_to_analog, 0x00236300) {
    const uint32_t self = g_cpu.ecx, id = arg(1);
    int32_t b = static_cast<int32_t>(id);
    if (ld8(self + kPadUseRemap) != 0) {
        b = -1;
        const uint32_t table = ld32(self + kPadRemapTable);
        for (int32_t k = 0; k < 32; ++k) {
            if (ld32(table + 4 * k) == id) {
                b = k;
                break;
            }
        }
    }
    const uint32_t u = static_cast<uint32_t>(b) - 8;
    g_cpu.eax = u < 8 ? kAnalogOf[u] : 0xFFFFFFFFu;
    ret(4);
}

MIREL_FN(snd_dev_pad_update, 0x00236830) {
    const uint32_t self = g_cpu.ecx, listener = arg(1);
    const uint32_t handle = ld32(self + kPadHandle);
    if (handle == 0) {
        ret(4);
        return;
    }
    stdcall(&xdk_usb_input_get_state, handle, self + kPadState);
    float v[4];
    for (uint32_t k = 0; k < 4; ++k) v[k] = axis(lds16(self + kPadAxes + 2 * k));
    uint32_t physical = ld16(self + kPadButtons);
    for (uint32_t i = 0; i < 8; ++i) {
        if (ld8(self + kPadStateAnalog + i) != 0) physical |= 0x100u << i;
    }
    const uint32_t mask = ccall(&snd_dev_pad_remap_buttons, physical);
    const uint32_t window = ld32(self + kPadWindow);
    for (uint32_t stick = 0; stick < 2; ++stick) {
        const float x = v[2 * stick], y = v[2 * stick + 1];
        const uint32_t fx = self + kPadSticks + 4 * stick, fy = fx + 8;
        if (x == ldf(fx) && y == ldf(fy)) continue;
        stf(fx, x);
        stf(fy, y);
        if (listener != 0) vcall(listener, kEvStick, window, self, stick, fbits(x), fbits(y));
    }
    uint32_t changed = ld32(self + kPadMask) ^ mask;
    if (listener != 0) {
        for (uint32_t b = 0; changed != 0; ++b, changed >>= 1) {
            if ((changed & 1) == 0) continue;
            const uint32_t id = button_id(self, b);
            vcall(listener, (mask >> b) & 1 ? kEvDown : kEvUp, window, self, id);
        }
    }
    st32(self + kPadMask, mask);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t now = ld8(self + kPadStateAnalog + i);
        if (now == ld8(self + kPadAnalog + i)) continue;
        st8(self + kPadAnalog + i, now);
        if (listener != 0) {
            const uint32_t id = thiscall(&snd_dev_pad_analog_to_button, self, i);
            const float value = fl(X87(now) * xf(kByteScale));
            vcall(listener, kEvAnalog, window, self, id, fbits(value));
        }
    }
    ret(4);
}

MIREL_FN(snd_dev_pad_is_button_down, 0x00236720) {
    g_cpu.eax = (ld32(g_cpu.ecx + kPadMask) >> (arg(1) & 31)) & 1;
    ret(4);
}

MIREL_FN(snd_dev_pad_button_value, 0x00236750) {
    const uint32_t self = g_cpu.ecx, id = arg(1);
    const int32_t a = static_cast<int32_t>(thiscall(&snd_dev_pad_button_to_analog, self, id));
    if (a >= 0) {
        fld((X87(ld8(self + kPadAnalog + a)) * xf(kByteScale)).v);
    } else {
        fld(ldf(vcall(self, kSlotIsDown, id) != 0 ? kOn : kOff));
    }
    ret(4);
}

MIREL_FN(snd_dev_pad_get_stick, 0x002361F0) {
    const uint32_t self = g_cpu.ecx, stick = arg(1) & 0xFFFF;
    st32(arg(2), ld32(self + kPadSticks + 4 * stick));
    st32(arg(3), ld32(self + kPadSticks + 8 + 4 * stick));
    ret(12);
}

MIREL_FN(snd_dev_pad_is_connected, 0x00236740) {
    g_cpu.eax = ld32(g_cpu.ecx + kPadHandle) != 0 ? 1 : 0;
    ret();
}

MIREL_FN(snd_dev_pad_set_motor, 0x002363A0) {
    const uint32_t self = g_cpu.ecx, motor = arg(1), speed = arg(2);
    const uint32_t handle = ld32(self + kPadHandle);
    if (handle != 0) {
        if (motor < 2) st32(self + kPadMotors + 4 * motor, speed);
        st32(self + kPadRumbleEvent, 0);
        if (ld32(self + kPadRumble) != kRumblePending) {
            for (uint32_t m = 0; m < 2; ++m) {
                const X87 scaled = xf(self + kPadMotors + 4 * m) * xf(kMotorScale);
                st16(self + kPadMotorWords + 2 * m, static_cast<uint16_t>(snd::to_int(scaled)));
            }
            stdcall(&xdk_usb_input_set_state, handle, self + kPadRumble);
        }
    }
    ret(8);
}

MIREL_FN(snd_dev_pad_reset, 0x002361A0) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&core_method_empty, self);
    clear_reports(self);
    st32(self + kPadHandle, 0);
    ret();
}

MIREL_FN(snd_dev_pad_close, 0x002361D0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t handle = ld32(self + kPadHandle);
    if (handle != 0) stdcall(&xdk_usb_input_close, handle);
    thiscall(&core_method_empty, self);
    ret();
}

MIREL_FN(snd_dev_pad_init_usb, 0x00236420) {
    thiscall(&core_method_empty, g_cpu.ecx);
    if (ld8(kUsbInitialised) == 0) {
        const uint32_t table = stack_alloc(16);
        st32(table, kGamepadType);
        st32(table + 4, 4);
        st32(table + 8, kMemoryUnitType);
        st32(table + 12, 2);
        stdcall(&xdk_usb_init_devices, 2u, table);
        g_cpu.esp += 16;
        st8(kUsbInitialised, 1);
    }
    ret();
}

MIREL_FN(snd_dev_pad_get_window, 0x002367A0) {
    g_cpu.eax = ld32(g_cpu.ecx + kPadWindow);
    ret();
}

MIREL_FN(snd_dev_pad_set_window, 0x00236D00) {
    const uint32_t self = g_cpu.ecx, window = arg(1);
    obj::add_ref(window);
    ccall(&app_ref_release, ld32(self + kPadWindow));
    st32(self + kPadWindow, window);
    ret(4);
}

MIREL_FN(snd_dev_pad_set_setting_a, 0x002366D0) {
    st32(g_cpu.ecx + kPadSettingA, arg(1));
    ret(4);
}
MIREL_FN(snd_dev_pad_get_setting_b, 0x002366E0) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kPadSettingB));
    ret();
}
MIREL_FN(snd_dev_pad_set_setting_b, 0x002366F0) {
    st16(g_cpu.ecx + kPadSettingB, static_cast<uint16_t>(arg(1)));
    ret(4);
}
MIREL_FN(snd_dev_pad_get_setting_c, 0x00236700) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kPadSettingC));
    ret();
}
MIREL_FN(snd_dev_pad_set_setting_c, 0x00236710) {
    st16(g_cpu.ecx + kPadSettingC, static_cast<uint16_t>(arg(1)));
    ret(4);
}

// ------------------------------------------------------------ gamepad set

MIREL_FN(snd_dev_padset_create_pads, 0x00237660) {
    const uint32_t self = g_cpu.ecx, window = arg(1);
    const uint32_t mask = stdcall(&xdk_usb_get_devices, kGamepadType);
    for (uint32_t p = 0; p < 4; ++p) {
        ccall(&obj_run_type_init, kRegisterUsbGamepad);
        const uint32_t heap = thiscall(&core_object_owner_heap, self);
        const uint32_t pad = thiscall(&obj_create_instance, ld32(kSlotUsbGamepad), heap);
        if (pad == 0) continue;
        vcall(pad, kSlotPadPort, p);
        st32(pad + kPadPort, p);
        vcall(pad, kSlotPadWindow, window);
        if (mask & (1u << p)) st32(pad + kPadHandle, stdcall(&xdk_usb_input_open, kGamepadType, p, 0u, 0u));
        const uint32_t array = ld32(self + kSetPads);
        if (array != 0) thiscall(&obj_refarray_push, array, pad);
        obj::drop_ref(pad);
    }
    ret(4);
}

MIREL_FN(snd_dev_padset_poll, 0x00236B00) {
    const uint32_t self = g_cpu.ecx, listener = arg(1);
    const uint32_t changes = stack_alloc(8);  // insertions, removals
    if (stdcall(&xdk_usb_get_device_changes, kGamepadType, changes, changes + 4) != 0) {
        const uint32_t insertions = ld32(changes), removals = ld32(changes + 4);
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t pad = element(ld32(self + kSetPads), p);
            if (pad == 0) continue;
            if (removals & (1u << p)) {
                stdcall(&xdk_usb_input_close, ld32(pad + kPadHandle));
                clear_reports(pad);
                st32(pad + kPadHandle, 0);
                if (listener != 0) vcall(listener, kEvPulled, ld32(pad + kPadWindow), pad);
            }
            if (insertions & (1u << p)) {
                st32(pad + kPadHandle,
                     stdcall(&xdk_usb_input_open, kGamepadType, ld32(pad + kPadPort), 0u, 0u));
                if (listener != 0) vcall(listener, kEvPlugged, ld32(pad + kPadWindow), pad);
            }
        }
    }
    g_cpu.esp += 8;
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t pad = element(ld32(self + kSetPads), p);
        if (pad != 0) vcall(pad, kSlotUpdate, listener);
    }
    ret(4);
}

MIREL_FN(snd_dev_padset_port_count, 0x00236EF0) {
    g_cpu.eax = 4;
    ret(4);
}

// ---------------------------------------------------------------- listeners

MIREL_FN(snd_dev_listener_clear_devices, 0x002367B0) {
    const uint32_t array = ld32(g_cpu.ecx + kListenerDevices);
    if (array != 0) {
        const uint32_t count = ld32(array + 8);
        ithiscall(kRefArrayRelease, array, 0u, count);
        for (uint32_t i = 0; i < count; ++i) st32(ld32(array + 16) + 4 * i, 0);
        st32(array + 8, 0);
        thiscall(&arr_set_capacity, array, 0u, 4u);
    }
    ret();
}

MIREL_FN(snd_dev_listener_update_devices, 0x00236800) {
    const uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0;; ++i) {
        const uint32_t array = ld32(self + kListenerDevices);
        if (array == 0 || i >= ld32(array + 8)) break;
        const uint32_t device = ld32(ld32(array + 16) + 4 * i);
        if (device != 0) vcall(device, kSlotUpdate, self);
    }
    ret();
}

void snd::dev::forward_body(uint32_t field, uint32_t words) {
    const uint32_t callback = ld32(g_cpu.ecx + field);
    if (callback == 0) {
        g_cpu.eax = 0;
        ret(4 * words);
        return;
    }
    uint32_t a[8] = {};
    for (uint32_t n = 1; n <= words; ++n) a[n - 1] = arg(n);
    for (uint32_t n = words; n >= 1; --n) push(a[n - 1]);
    icall(callback, 0);
    g_cpu.esp += 4 * words;
    ret(4 * words);
}

void snd::dev::forward_or_slot24_body(uint32_t field) {
    const uint32_t callback = ld32(g_cpu.ecx + field), object = arg(1);
    if (callback != 0) {
        const uint32_t r = iccall(callback, object);
        if ((r & 0xFF) == 0) {
            g_cpu.eax = r;
            ret(4);
            return;
        }
    }
    g_cpu.eax = object != 0 ? vcall(object, 24) : 0;
    ret(4);
}
