// The bank list: loading every bank of the list into the driver's sixteen
// bank slots one after another, following the driver's loading, unloading
// the list, and the reset of presets and banks together. A list element
// at index 16 or more has no driver slot: it is never loaded, polled or
// unloaded through the slot tables.
#include <cstdio>

#include "game/fw/sound.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwsnd;

namespace {

bool is_bank(uint32_t r) { return r != 0 && class_of(r) == ld32(kSlotBank); }

bool load(uint32_t system, uint32_t bank) {
    return (thiscall(&fw_sound_bank_load, system, bank) & 0xFF) != 0;
}

}  // namespace

MIREL_FN(fw_sound_banks_load_all, 0x001BA880) {
    const uint32_t self = g_cpu.ecx;
    uint32_t result = 1;
    if (ld32(self + kBankMode) == 1) {
        const uint32_t list = ld32(self + kResources);
        for (int32_t i = 0; i < list_count(list); ++i) {
            const uint32_t r = obj::element(list, i);
            if (!is_bank(r)) {
                result = 0;
            } else if (i >= static_cast<int32_t>(kBankSlots)) {
                std::fprintf(stderr, "[SND] sound system %08X: bank %d has no driver slot\n", self, i);
                result = 0;
            } else {
                st32(r + kBankSlot, static_cast<uint32_t>(i));
                if (!load(self, r)) result = 0;
            }
        }
    }
    g_cpu.set_al(static_cast<uint8_t>(result));
    ret();
}

MIREL_FN(fw_sound_banks_poll, 0x001BAAA0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t list = ld32(self + kResources);
    uint32_t result = 1;
    for (int32_t i = 0; i < list_count(list) && i < static_cast<int32_t>(kBankSlots); ++i) {
        const uint32_t state = kSlotState + 4 * static_cast<uint32_t>(i);
        if (ld32(state) == 0 || ld32(state) == 2) continue;
        const uint32_t a = iccall(kDrvRequestStatus, static_cast<uint32_t>(i));
        st32(state, a);
        if (a == 1) {
            result = 0;
            break;
        }
        if (a != 2) {
            result = 0;
            continue;
        }
        const uint32_t r = obj::element(list, i);
        if (!is_bank(r)) continue;
        iccall(kHeapDelete, ld32(r + kBankData));
        st32(r + kBankData, 0);
        st8(r + kBankLoaded, 1);
        if (i < list_count(list) - 1 && i + 1 < static_cast<int32_t>(kBankSlots)) {
            const uint32_t next = obj::element(list, i + 1);
            if (is_bank(next) && ld8(next + kBankLoaded) == 0) load(self, next);
        }
    }
    g_cpu.set_al(static_cast<uint8_t>(result));
    ret();
}

MIREL_FN(fw_sound_banks_unload, 0x001BA990) {
    const uint32_t self = g_cpu.ecx;
    const int32_t lowest = (arg(1) & 0xFF) != 0 ? 0 : 1;
    const uint32_t list = ld32(self + kResources);
    for (int32_t i = list_count(list) - 1; i >= lowest; --i) {
        const uint32_t r = obj::element(list, i);
        if (i >= static_cast<int32_t>(kBankSlots) || r == 0 || class_of(r) == ld32(kSlotPlainResource)) continue;
        if (!is_bank(r) || ld8(r + kBankLoaded) == 0) continue;
        const uint32_t s = ld32(r + kBankSlot);
        if (s >= kBankSlots) continue;
        if (ld32(kSlotTableA + 4 * s) != 0 || ld32(kSlotTableB + 4 * s) != 0) {
            iccall(kDrvBankUnload, s);
            st32(kSlotTableA + 4 * s, 0);
            st32(kSlotTableB + 4 * s, 0);
            st32(kSlotState + 4 * s, 0);
        }
    }
    empty_list(list);
    g_cpu.set_al(1);
    ret(4);
}

MIREL_FN(fw_sound_reset_presets_and_banks, 0x001BAE40) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&fw_sound_preset_select, self, kDefaultPreset);
    empty_list(ld32(self + kPresets));
    thiscall(&fw_sound_banks_unload, self, 0u);
    ret();
}
