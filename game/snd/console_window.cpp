// The console window, the script-binding module and the pair store.
#include <bit>

#include "game/core/core.h"
#include "game/obj/release.h"
#include "game/snd/devices.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace snd::dev;

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// The display-mode record on the guest stack: the first open's values, or
// the fallback's free fields (-1).
uint32_t mode_record(uint32_t width, uint32_t height, bool fallback) {
    const uint32_t r = stack_alloc(32);
    const uint32_t free_field = 0xFFFFFFFFu;
    st32(r, 1);
    st32(r + 4, width);
    st32(r + 8, height);
    st32(r + 12, fallback ? free_field : 24);
    st32(r + 16, fallback ? free_field : 8);
    st32(r + 20, fallback ? free_field : 16);
    st32(r + 24, fallback ? free_field : 0);
    stf(r + 28, 1.0f);
    return r;
}

// The open shared by both forms; `area` is the two-word area handed to the
// context's slot 30.
void open_window(uint32_t self, uint32_t width, uint32_t height, uint32_t area) {
    uint32_t context = ld32(self + kWinContext);
    if (context != 0) {
        st32(self + kWinMode, vcall(context, kGfxSlotCurrentMode));
        if (ld32(self + kWinMode) == 0xFFFFFFFFu) {
            const uint32_t r = mode_record(width, height, true);
            st32(self + kWinMode, vcall(context, kGfxSlotModeRequest, r));
            g_cpu.esp += 32;
        }
    } else {
        const uint32_t heap = thiscall(&core_object_owner_heap, self);
        context = iccall(kGfxNewContext, heap);
        obj::add_ref(context);
        obj::drop_ref(ld32(self + kWinContext));
        st32(self + kWinContext, context);
        obj::drop_ref(context);
        context = ld32(self + kWinContext);
        if (context != 0) {
            const uint32_t r = mode_record(width, height, false);
            st32(self + kWinMode, vcall(context, kGfxSlotModeRequest, r));
            g_cpu.esp += 32;
        }
    }
    if (context != 0) vcall(context, kGfxSlotArea, area);
    st8(self + kWinOpen, 1);
    g_cpu.eax = 1;
}

}  // namespace

MIREL_FN(snd_dev_window_open, 0x00236F40) {
    open_window(g_cpu.ecx, arg(1), arg(2), argp(1));
    ret(8);
}

MIREL_FN(snd_dev_window_open_default, 0x00237070) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t area = stack_alloc(8);
    st32(area, kWidth);
    st32(area + 4, kHeight);
    open_window(self, kWidth, kHeight, area);
    g_cpu.esp += 8;
    ret();
}

MIREL_FN(snd_dev_window_set_context, 0x00237170) {
    const uint32_t self = g_cpu.ecx, context = arg(1);
    if (context == 0) {
        g_cpu.eax = 0;
    } else {
        obj::add_ref(context);
        obj::drop_ref(ld32(self + kWinContext));
        st32(self + kWinContext, context);
        g_cpu.eax = 1;
    }
    ret(4);
}

MIREL_FN(snd_dev_window_get_size, 0x002365F0) {
    st32(arg(1), kWidth);
    st32(arg(2), kHeight);
    ret(8);
}

MIREL_FN(snd_dev_window_get_origin, 0x002365B0) {
    st32(arg(1), 0);
    st32(arg(2), 0);
    ret(8);
}

MIREL_FN(snd_dev_window_accept_mode, 0x002365D0) {
    g_cpu.eax = 1;
    ret(16);
}

MIREL_FN(snd_dev_window_clear_open, 0x002365E0) {
    st8(g_cpu.ecx + kWinOpen, 0);
    ret();
}

MIREL_FN(snd_dev_window_is_open, 0x00236610) {
    g_cpu.eax = ld8(g_cpu.ecx + kWinOpen);
    ret();
}

MIREL_FN(snd_dev_script_install, 0x00238810) {
    iccall(kBindInstall);
    ret(4);
}

MIREL_FN(snd_dev_script_remove, 0x00238820) {
    ijump(kBindRemove);
}

MIREL_FN(snd_dev_pair_set, 0x002389A0) {
    const uint32_t first = arg(1), second = arg(2);
    st32(kPairFirst, first);
    st32(kPairSecond, second);
    g_cpu.eax = first;
    g_cpu.ecx = second;
    ret();
}

MIREL_FN(snd_dev_pair_get, 0x002389C0) {
    if (arg(1) != 0) st32(arg(1), ld32(kPairSecond));
    g_cpu.eax = ld32(kPairFirst);
    ret();
}
