// The sound device: its array of buffer slots, their DirectSound buffers
// and the playback settings applied at once or at the next update.
#include <bit>

#include "game/arr/default_alloc.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/snd/devices.h"
#include "game/snd/snd.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace snd::dev;

namespace snd::dev {

uint32_t slot_at(uint32_t device, uint32_t index) {
    const uint32_t array = ld32(device + kDevSlots);
    if (array == 0 || index >= ld32(array + 8)) return 0;
    return ld32(array + 16) + kSlotSize * index;
}

uint32_t answer(uint32_t result, bool ok) {
    st32(result, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = result;
    return result;
}

}  // namespace snd::dev

namespace {

// Hundredths of a decibel of a gain: silence at or below the zero gain.
int32_t gain_db(float g) {
    if (g <= ldf(kGainZero)) return -10000;
    return snd::to_int(snd::xlog10(X87(g)) * xf(kK1) * xf(kK2));
}

void set_mix_bins(uint32_t buffer, const uint32_t (&pairs)[8], uint32_t entry) {
    const uint32_t at = stack_alloc(40);
    for (uint32_t k = 0; k < 8; ++k) st32(at + 8 + 4 * k, pairs[k]);
    st32(at, 4);
    st32(at + 4, at + 8);
    snd::ds(entry, buffer, at);
    g_cpu.esp += 40;
}

void apply_pan(uint32_t slot) {
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (buffer == 0) return;
    const int32_t p = lds32(slot + kSPan);
    const uint32_t side = static_cast<uint32_t>(p <= 0 ? p : 0);
    const uint32_t other = static_cast<uint32_t>(p <= 0 ? 0 : -p);
    const uint32_t pairs[8] = {0, other, 1, side, 4, other, 5, side};
    set_mix_bins(buffer, pairs, snd::kDsSetMixBinVolumes);
}

void apply_frequency(uint32_t slot) {
    const uint32_t buffer = ld32(slot + kSBuffer), format = ld32(slot + kSFormat);
    if (buffer == 0 || format == 0) return;
    const int32_t rate = lds32(format + 4);
    X87 r = X87(rate);
    if (rate < 0) r = r + xf(kWrap);
    snd::ds(kDsSetFrequency, buffer, static_cast<uint32_t>(snd::to_int(r * xf(slot + kSRatio))));
}

void apply_volume(uint32_t slot) {
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (buffer != 0) snd::ds(snd::kDsSetVolume, buffer, ld32(slot + kSVolume));
}

void apply_position(uint32_t slot) {
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (buffer != 0) snd::ds(snd::kDsSetPosition, buffer, ld32(slot + kSPosition));
}

void stop_buffer(uint32_t slot) {
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (buffer != 0) snd::ds(snd::kDsStop, buffer);
}

// The setters' rule: at once when immediate, playing and no play or stop
// is pending; else recorded as pending.
void apply_or_defer(uint32_t device, uint32_t slot, uint8_t pending, void (*apply)(uint32_t)) {
    if (ld8(device + kDevImmediate) != 0 && (ld8(slot + kSFlags) & kPlaying) != 0 &&
        (ld8(slot + kSPending) & kPendPlay) == 0) {
        apply(slot);
    } else {
        st8(slot + kSPending, ld8(slot + kSPending) | pending);
    }
}

// A setter with a DeviceResult: (result, index, value), pops 12.
template <class Store>
void setter(uint8_t pending, void (*apply)(uint32_t), Store store) {
    const uint32_t device = g_cpu.ecx, result = arg(1), value = arg(3);
    const uint32_t slot = slot_at(device, arg(2));
    if (slot != 0) {
        store(slot, value);
        apply_or_defer(device, slot, pending, apply);
    }
    answer(result, slot != 0);
    ret(12);
}

}  // namespace

// ---------------------------------------------------------------- open, close

MIREL_FN(snd_dev_sound_open, 0x00237B10) {
    const uint32_t self = g_cpu.ecx, result = arg(1);
    const uint32_t array = ld32(self + kDevSlots);
    if (array == 0) {
        answer(result, false);
        ret(4);
        return;
    }
    if (ld32(array + 8) <= 4) thiscall(&arr_set_capacity, array, 4u, kSlotSize);
    if (ld32(array + 12) < 4) {
        thiscall(&arr_reserve, array, 4u, kSlotSize);
    } else {
        st32(array + 8, 4);
    }
    if (ld32(array + 16) != 0) gmemset(ld32(array + 16), 0, ld32(array + 8) * kSlotSize);
    const uint32_t out = stack_alloc(4);
    const int32_t r = static_cast<int32_t>(istdcall(kDsCreate, 0u, out, 0u));
    const uint32_t ds = ld32(out);
    g_cpu.esp += 4;
    if (r < 0) {
        vcall(self, kDevSlotClose);
        answer(result, false);
    } else {
        st32(self + kDevDs, ds);
        answer(result, true);
    }
    ret(4);
}

MIREL_FN(snd_dev_sound_close, 0x00237D10) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t local = stack_alloc(4);
    for (uint32_t i = 0;; ++i) {
        const uint32_t slot = slot_at(self, i);
        if (slot == 0) break;
        if (ld8(slot + kSFlags) & kInUse) vcall(self, kDevSlotRelease, local, i);
    }
    g_cpu.esp += 4;
    const uint32_t array = ld32(self + kDevSlots);
    if (array != 0) st32(array + 8, 0);
    const uint32_t ds = ld32(self + kDevDs);
    if (ds != 0) {
        istdcall(kDsRelease, ds);
        st32(self + kDevDs, 0);
    }
    ret();
}

MIREL_FN(snd_dev_sound_attach, 0x00237790) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&core_method_empty, self);
    st8(kDsLibraryByte, 1);
    st32(self + kDevWord16, 0);
    ret();
}

MIREL_FN(snd_dev_sound_detach, 0x002377B0) {
    const uint32_t self = g_cpu.ecx;
    vcall(self, kDevSlotClose);
    thiscall(&core_method_empty, self);
    ret();
}

MIREL_FN(snd_dev_sound_update_thunk, 0x002377C0) {
    ijump(vtarget(g_cpu.ecx, kDevSlotUpdate));
}

MIREL_FN(snd_dev_sound_set_immediate, 0x00237760) {
    const uint32_t self = g_cpu.ecx, on = arg(1);
    if (ld8(self + kDevImmediate) == 0 && on == 1) vcall(self, kDevSlotUpdate);
    st8(self + kDevImmediate, on == 1 ? 1 : 0);
    ret(4);
}

// ---------------------------------------------------------------- slots

MIREL_FN(snd_dev_sound_alloc, 0x00237D80) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t array = ld32(self + kDevSlots);
    if (array == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        ret();
        return;
    }
    const uint32_t count = ld32(array + 8);
    uint32_t index = 0;
    while (index < count && (ld8(slot_at(self, index) + kSFlags) & kInUse)) ++index;
    if (index == count) {
        thiscall(&arr_set_capacity, array, count + 4, kSlotSize);
        if (ld32(array + 12) < count + 4) {
            thiscall(&arr_reserve, array, count + 4, kSlotSize);
        } else {
            st32(array + 8, count + 4);
        }
        if (ld32(array + 8) < count + 4 || ld32(array + 16) == 0) {
            g_cpu.eax = 0xFFFFFFFFu;  // the storage could not grow
            ret();
            return;
        }
        gmemset(ld32(array + 16) + kSlotSize * count, 0, 4 * kSlotSize);
    }
    const uint32_t slot = slot_at(self, index);
    st8(slot + kSFlags, ld8(slot + kSFlags) | kInUse);
    st32(slot + kSVolume, 0);
    stf(slot + kSRatio, 1.0f);
    st32(slot + kSFormat, ccall(&arr_default_call_slot54, 18u, 1u));
    g_cpu.eax = index;
    ret();
}

MIREL_FN(snd_dev_sound_release, 0x00237E20) {
    const uint32_t self = g_cpu.ecx, result = arg(1);
    const uint32_t slot = slot_at(self, arg(2));
    if (slot != 0) {
        const uint32_t buffer = ld32(slot + kSBuffer);
        if (buffer != 0) {
            snd::ds(snd::kDsStop, buffer);
            snd::ds(kDsBufferRelease, buffer);
        }
        ccall(&heap_operator_delete, ld32(slot + kSFormat));
        if (ld8(slot + kSFlags) & kOwned) thiscall(&heap_free_in_owner, self, ld32(slot + kSData));
        gmemset(slot, 0, kSlotSize);
    }
    answer(result, slot != 0);
    ret(8);
}

MIREL_FN(snd_dev_sound_trim, 0x00237C30) {
    const uint32_t array = g_cpu.ecx;
    const uint32_t count = ld32(array + 8);
    if (ld32(array + 12) > count) thiscall(&arr_set_capacity, array, count, kSlotSize);
    ret();
}

// ---------------------------------------------------------------- buffers

MIREL_FN(snd_dev_sound_create_buffer, 0x00237980) {
    const uint32_t self = g_cpu.ecx, slot = arg(1);
    g_cpu.eax = snd::dev::create_buffer(self, slot) ? 1 : 0;
    ret(4);
}

bool snd::dev::create_buffer(uint32_t device, uint32_t slot) {
    const uint32_t format = ld32(slot + kSFormat);
    const uint32_t ds = ld32(device + kDevDs);
    if (format == 0 || ds == 0) return false;
    // Description (24 bytes), the ADPCM format copy (20 bytes), the lock's
    // pointers and sizes (16 bytes).
    const uint32_t frame = stack_alloc(60);
    const uint32_t desc = frame, adpcm = frame + 24, lock = frame + 44;
    uint32_t used = format;
    if (ld16(format) == kAdpcmTag) {
        gmemcpy(adpcm, format, 18);
        st16(adpcm + 18, 64);
        used = adpcm;
    }
    const uint32_t bytes = ld32(slot + kSBytes);
    st32(desc, 24);
    st32(desc + 4, 0xA0);
    st32(desc + 8, bytes);
    st32(desc + 12, used);
    st32(slot + kSBuffer, 0);
    const int32_t r = static_cast<int32_t>(istdcall(snd::kDsCreateBuffer, ds, desc, slot + kSBuffer, 0u));
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (r < 0 || buffer == 0) {
        if (buffer != 0) snd::ds(kDsBufferRelease, buffer);
        st32(slot + kSBuffer, 0);
        g_cpu.esp += 60;
        return false;
    }
    istdcall(kDsLock, buffer, 0u, bytes, lock, lock + 4, lock + 8, lock + 12, 2u);
    const uint32_t to = ld32(lock), room = ld32(lock + 4), from = ld32(slot + kSData);
    if (to != 0 && from != 0) gmemcpy(to, from, room < bytes ? room : bytes);
    istdcall(kDsUnlock, buffer, to, room, ld32(lock + 8), ld32(lock + 12));
    snd::ds(snd::kDsSetFormat, buffer, used);
    const uint32_t pairs[8] = {0, 0, 1, 0, 4, 0, 5, 0};
    set_mix_bins(buffer, pairs, snd::kDsSetMixBins);
    st8(slot + kSFlags, ld8(slot + kSFlags) & ~kCreate);
    g_cpu.esp += 60;
    return true;
}

MIREL_FN(snd_dev_sound_start, 0x00237BB0) {
    const uint32_t self = g_cpu.ecx, slot = arg(1);
    snd::dev::start(self, slot);
    ret(4);
}

void snd::dev::start(uint32_t device, uint32_t slot) {
    if (ld8(slot + kSFlags) & kCreate) create_buffer(device, slot);
    const uint32_t buffer = ld32(slot + kSBuffer);
    if (buffer == 0) return;
    apply_volume(slot);
    apply_pan(slot);
    apply_frequency(slot);
    apply_position(slot);
    snd::ds(snd::kDsPlay, buffer, 0u, 0u, (ld8(slot + kSFlags) >> 2) & 1u);
}

MIREL_FN(snd_dev_sound_apply_pan, 0x002378D0) {
    apply_pan(arg(1));
    ret(4);
}

MIREL_FN(snd_dev_sound_apply_frequency, 0x00237950) {
    apply_frequency(arg(1));
    ret(4);
}

// ---------------------------------------------------------------- setters

MIREL_FN(snd_dev_sound_set_volume, 0x00238270) {
    setter(kPendVolume, &apply_volume, [](uint32_t slot, uint32_t gain) {
        st32(slot + kSVolume, static_cast<uint32_t>(gain_db(std::bit_cast<float>(gain))));
    });
}

MIREL_FN(snd_dev_sound_set_pan, 0x00238300) {
    setter(kPendPan, &apply_pan, [](uint32_t slot, uint32_t bits) {
        const float pan = std::bit_cast<float>(bits);
        const int32_t v = pan < 0 ? gain_db(fl(X87(1.0) + X87(pan))) : -gain_db(fl(X87(1.0) - X87(pan)));
        st32(slot + kSPan, static_cast<uint32_t>(v));
    });
}

MIREL_FN(snd_dev_sound_set_frequency_ratio, 0x002383F0) {
    setter(kPendFrequency, &apply_frequency, [](uint32_t slot, uint32_t ratio) { st32(slot + kSRatio, ratio); });
}

MIREL_FN(snd_dev_sound_set_position, 0x00238190) {
    setter(kPendPosition, &apply_position, [](uint32_t slot, uint32_t bytes) { st32(slot + kSPosition, bytes); });
}

MIREL_FN(snd_dev_sound_get_position, 0x002381F0) {
    const uint32_t slot = slot_at(g_cpu.ecx, arg(1));
    const uint32_t buffer = slot == 0 ? 0 : ld32(slot + kSBuffer);
    uint32_t cursor = 0;
    if (buffer != 0) {
        const uint32_t out = stack_alloc(4);
        istdcall(kDsGetPosition, buffer, out, 0u);
        cursor = ld32(out);
        g_cpu.esp += 4;
    }
    g_cpu.eax = cursor;
    ret(4);
}

MIREL_FN(snd_dev_sound_get_status, 0x00238230) {
    const uint32_t slot = slot_at(g_cpu.ecx, arg(1));
    const uint32_t buffer = slot == 0 ? 0 : ld32(slot + kSBuffer);
    uint32_t status = 0;
    if (buffer != 0) {
        const uint32_t out = stack_alloc(4);
        istdcall(snd::kDsGetStatus, buffer, out);
        status = ld32(out);
        g_cpu.esp += 4;
    }
    g_cpu.eax = status;
    ret(4);
}

// ---------------------------------------------------------------- playback

MIREL_FN(snd_dev_sound_play, 0x00238480) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t slot = slot_at(self, arg(1));
    if (slot != 0) {
        st8(slot + kSFlags, ld8(slot + kSFlags) | kPlaying);
        if (ld8(self + kDevImmediate) != 0) {
            snd::dev::start(self, slot);
        } else {
            st8(slot + kSPending, ld8(slot + kSPending) | kPendPlay);
        }
    }
    ret(4);
}

MIREL_FN(snd_dev_sound_stop, 0x002384E0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t slot = slot_at(self, arg(1));
    if (slot != 0) {
        st8(slot + kSFlags, ld8(slot + kSFlags) & ~kPlaying);
        if (ld8(self + kDevImmediate) != 0) {
            stop_buffer(slot);
        } else {
            st8(slot + kSPending, ld8(slot + kSPending) | kPendPlay);
        }
    }
    ret(4);
}

MIREL_FN(snd_dev_sound_prepare, 0x002384B0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t slot = slot_at(self, arg(1));
    if (slot != 0) {
        if (ld8(self + kDevImmediate) != 0) {
            snd::dev::create_buffer(self, slot);
        } else {
            st8(slot + kSPending, ld8(slot + kSPending) | kPendCreate);
        }
    }
    ret(4);
}

MIREL_FN(snd_dev_sound_set_looping, 0x00238450) {
    const uint32_t slot = slot_at(g_cpu.ecx, arg(1));
    if (slot != 0) {
        const uint8_t f = ld8(slot + kSFlags) & ~kLooping;
        st8(slot + kSFlags, arg(2) != 0 ? f | kLooping : f);
    }
    ret(8);
}

MIREL_FN(snd_dev_sound_update, 0x00237EA0) {
    const uint32_t self = g_cpu.ecx;
    if (ld8(self + kDevImmediate) == 0) {
        for (uint32_t i = 0;; ++i) {
            const uint32_t slot = slot_at(self, i);
            if (slot == 0) break;
            const uint8_t flags = ld8(slot + kSFlags), pending = ld8(slot + kSPending);
            if ((flags & kInUse) == 0 || pending == 0) continue;
            if (pending & kPendPlay) {
                if (flags & kPlaying) {
                    snd::dev::start(self, slot);
                } else {
                    stop_buffer(slot);
                }
                st8(slot + kSPending, 0);
            } else if (flags & kPlaying) {
                if (pending & kPendFrequency) apply_frequency(slot);
                if (pending & kPendVolume) apply_volume(slot);
                if (pending & kPendPan) apply_pan(slot);
                if (pending & kPendPosition) apply_position(slot);
                st8(slot + kSPending, 0);
            } else if (pending & kPendCreate) {
                snd::dev::create_buffer(self, slot);
                st8(slot + kSPending, ld8(slot + kSPending) & ~kPendCreate);
            }
        }
    }
    ret();
}

MIREL_FN(snd_dev_sound_const_4, 0x00237AF0) {
    g_cpu.set_ax(4);
    ret();
}

MIREL_FN(snd_dev_sound_const_36, 0x00237B00) {
    g_cpu.eax = 36;
    ret();
}
