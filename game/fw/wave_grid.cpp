// Wave grids: the component's state machine, its three sources of
// disturbance, and the damped wave step.
#include "game/fw/wave_grid.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>

#include "game/core/core.h"
#include "game/fw/binding.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace fwwave;

namespace {

uint32_t f2u(float v) { return std::bit_cast<uint32_t>(v); }

// FISTTP-style truncation toward zero; a value outside the 32-bit range
// (NaN included) gives the integer indefinite, as the guest's conversion.
int32_t truncate(X87 v) {
    if (!(v.v > -2147483649.0 && v.v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v.v);
}

int32_t count_of(uint32_t array) { return array != 0 ? obj::count_of(array) : 0; }
uint32_t data_of(uint32_t array) { return ld32(array + core::kArrayData); }
float fat(uint32_t array, int32_t i) { return ldf(data_of(array) + 4 * static_cast<uint32_t>(i)); }
int32_t iat(uint32_t array, int32_t i) { return lds32(data_of(array) + 4 * static_cast<uint32_t>(i)); }

int64_t owner_clock(uint32_t component) {
    return static_cast<int64_t>(ld64(ld32(component + fwbind::kOwner) + kOwnerClock));
}

// Whether y lies in the band (bottom, top] around the origin's height.
bool in_band(uint32_t e, float y, uint32_t top, uint32_t bottom) {
    const X87 oy = xf(e + kOriginY);
    return fl(oy + xf(e + bottom)) < y && y <= fl(oy + xf(e + top));
}

void clear_state_words(uint32_t e) {
    st32(e + kLocalC, 0);
    st32(e + kLocalB, 0);
    st32(e + kLocalA, 0);
}

void enter_running(uint32_t e, int64_t now) {
    if (const uint32_t s = ld32(e + kSchedule); s != 0) {
        st64(s + kSchedStart, static_cast<uint64_t>(now));
        st64(s + kSchedElapsed, 0);
        st32(s + kSchedCursor, 0);
    }
    st32(e + kState, 1);
    clear_state_words(e);
}

void enter_out_of_view(uint32_t e) {
    st32(e + kState, 2);
    clear_state_words(e);
}

// A cleared lock record for `stream` of the geometry object, locked.
uint32_t lock_stream(uint32_t geometry, uint32_t record, uint32_t stream) {
    ithiscall(kClearSevenWords, record);
    st32(record + kLockStream, stream);
    st32(record + kLockCount, ld32(geometry + kGeomVertexCount));
    vcall(geometry, kGeomLock, record, 0);
    return record;
}

bool box_visible(uint32_t component, uint32_t low, uint32_t high) {
    return (thiscall(&fw_wave_box_visible, component, low, high) & 0xFF) != 0;
}

bool point_inside(uint32_t e, uint32_t point) { return (stdcall(&fw_wave_point_inside, e, point) & 0xFF) != 0; }

void disturb(uint32_t e, uint32_t buffer, uint32_t point, float scale) {
    stdcall(&fw_wave_disturb_at, e, buffer, point, f2u(scale));
}

// Stores `value` in slot `i` of the RefArray with a reference, releasing the
// old one; skipped when the array has no such slot.
void store_ref(uint32_t array, int32_t i, uint32_t value) {
    if (array == 0 || count_of(array) <= i) return;
    obj::add_ref(value);
    const uint32_t old = obj::element(array, i);
    obj::set_element(array, i, value);
    obj::drop_ref(old);
}

void log_malformed(uint32_t e) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) std::fprintf(stderr, "[FW] wave grid %08X is malformed and is not stepped\n", e);
}

}  // namespace

bool fwwave::grid_well_formed(uint32_t e, uint32_t current, uint32_t previous) {
    const int32_t width = lds32(e + kWidth), height = lds32(e + kHeight);
    const uint32_t mask = ld32(e + kMask), slots = ld32(e + kSlots), geometry = ld32(e + kGeometry);
    if (width < 0 || height < 0 || mask == 0 || slots == 0 || geometry == 0 || current == 0 || previous == 0) {
        return false;
    }
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (count_of(mask) < cells || count_of(slots) < cells) return false;
    const int64_t limit = std::min<int64_t>({count_of(current), count_of(previous),
                                             static_cast<int64_t>(lds32(geometry + kGeomVertexCount))});
    const float k0 = ldf(kK0);
    for (int32_t i = 0; i < cells; ++i) {
        if (fat(mask, i) == k0) continue;
        const int32_t slot = iat(slots, i);
        if (slot < 0 || slot >= limit) return false;
    }
    return true;
}

MIREL_FN(fw_get_class_wave_grid_definition, 0x001D0700) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_wave_subscribe_element, 0x001D0710) {
    thiscall(&plist_bind_entry, ld32(g_cpu.ecx + fwbind::kCalls), arg(1), kSubscribeName, 0, 0xFFFFFFFFu);
    ret(4);
}

MIREL_FN(fw_drop_schedule_next, 0x001D0730) {
    const uint32_t s = g_cpu.ecx;
    const int64_t now = static_cast<int64_t>(ld64(argp(1)));
    int64_t elapsed = now - static_cast<int64_t>(ld64(s + kSchedStart));
    st64(s + kSchedElapsed, static_cast<uint64_t>(elapsed));
    const int64_t period = static_cast<int64_t>(ld64(s + kSchedPeriod));
    if (elapsed >= period) {
        st64(s + kSchedStart, static_cast<uint64_t>(now));
        elapsed -= period;
        st64(s + kSchedElapsed, static_cast<uint64_t>(elapsed));
        st32(s + kSchedCursor, 0);
    }
    const uint32_t events = ld32(s + kSchedEvents);
    const int32_t cursor = lds32(s + kSchedCursor);
    g_cpu.eax = 0;
    if (cursor < count_of(events)) {
        const uint32_t event = obj::element(events, cursor);
        if (event != 0 && static_cast<int64_t>(ld64(event + kEventDue)) <= elapsed) {
            st32(s + kSchedCursor, static_cast<uint32_t>(cursor + 1));
            g_cpu.eax = event;
        }
    }
    ret(8);
}

MIREL_FN(fw_wave_box_visible, 0x001D07C0) {
    const uint32_t self = g_cpu.ecx, low = arg(1), high = arg(2);
    Frame f(64);
    const uint32_t m = f.local(64);
    const uint32_t child = ithiscall(fwbind::kFindChildByClass, ld32(self + fwbind::kOwner), ld32(kViewClassSlot));
    uint8_t visible = 0;
    if (child == 0 || ld32(child + kViewOfChild) == 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) std::fprintf(stderr, "[FW] wave grid %08X: the owner has no view\n", self);
    } else {
        const uint32_t view = ld32(child + kViewOfChild);
        thiscall(&math_mat4_set_identity, m);
        ccall(&math_mat4_copy, m, view + kViewMatrixA);
        thiscall(&math_mat4_multiply_assign, m, view + kViewMatrixB);
        const uint32_t code = iccall(kBoxClassify, low, high, m);
        visible = (code == 1 || code == 3 || code == 4 || code == 5) ? 1 : 0;
    }
    f.leave();
    g_cpu.set_al(visible);
    ret(8);
}

MIREL_FN(fw_wave_point_inside, 0x001D0620) {
    const uint32_t e = arg(1), p = arg(2);
    const float x = ldf(p), y = ldf(p + 4), z = ldf(p + 8);
    uint8_t inside = 0;
    if (in_band(e, y, kBand1Top, kBand1Bottom) || in_band(e, y, kBand2Top, kBand2Bottom)) {
        const X87 ox = xf(e + kOriginX), oz = xf(e + kOriginZ), s = xf(e + kCellSize);
        const float x1 = fl((ox + xf(e + kLowX)) + s), x2 = fl(ox + (xf(e + kHighX) - s));
        const float z1 = fl((oz + xf(e + kLowZ)) + s), z2 = fl(oz + (xf(e + kHighZ) - s));
        inside = (x1 <= x && x <= x2 && z1 <= z && z <= z2) ? 1 : 0;
    }
    g_cpu.set_al(inside);
    ret(8);
}

// A cell outside the slot map (negative included) is ignored.
MIREL_FN(fw_wave_disturb_at, 0x001D0CC0) {
    const uint32_t e = arg(1), buffer = arg(2), p = arg(3);
    const X87 scale(argf(4));
    const X87 s = xf(e + kCellSize);
    const int32_t row = truncate(((xf(p + 8) - xf(e + kLowZ)) - xf(e + kOriginZ)) / s);
    const int32_t column = truncate(((xf(p) - xf(e + kLowX)) - xf(e + kOriginX)) / s);
    const int64_t cell = static_cast<int64_t>(row) * lds32(e + kWidth) + column;
    const uint32_t slots = ld32(e + kSlots);
    if (cell >= 0 && cell < count_of(slots) && iat(slots, static_cast<int32_t>(cell)) != -1) {
        const float y = ldf(p + 4);
        X87 level = xf(kNoBandLevel);
        if (in_band(e, y, kBand1Top, kBand1Bottom)) {
            level = xf(e + kBand1Level);
        } else if (in_band(e, y, kBand2Top, kBand2Bottom)) {
            level = xf(e + kBand2Level);
        }
        stdcall(&fw_wave_set_cell_value, e, buffer, ld32(e + kWidth), static_cast<uint32_t>(cell),
                f2u(fl(scale * level)));
    }
    ret(16);
}

MIREL_FN(fw_wave_set_cell_value, 0x001D0C80) {
    const uint32_t e = arg(1), buffer = arg(2);
    const int32_t cell = lds32(argp(4));
    const uint32_t slots = ld32(e + kSlots);
    if (cell >= 0 && cell < count_of(slots)) {
        const int32_t slot = iat(slots, cell);
        if (slot != -1 && buffer != 0 && slot >= 0 && slot < count_of(buffer)) {
            st32(data_of(buffer) + 4 * static_cast<uint32_t>(slot), arg(5));
        }
    }
    ret(20);
}

MIREL_FN(fw_wave_step, 0x001D0840) {
    const uint32_t e = arg(1), current = arg(2), previous = arg(3);
    if (!grid_well_formed(e, current, previous)) {
        log_malformed(e);
        return ret(12);
    }
    Frame f(2 * kLockSize + 24);
    const uint32_t geometry = ld32(e + kGeometry);
    const uint32_t pos = lock_stream(geometry, f.local(2 * kLockSize), 0);
    const uint32_t nrm = lock_stream(geometry, f.local(kLockSize), 1);
    const uint32_t u = f.local(2 * kLockSize + 24), w = f.local(2 * kLockSize + 12);
    const int32_t width = lds32(e + kWidth), height = lds32(e + kHeight);
    const uint32_t mask = data_of(ld32(e + kMask)), slots = ld32(e + kSlots);
    const int32_t slot_count = count_of(slots);
    const uint32_t slot_data = data_of(slots);
    const uint32_t cur = data_of(current), prev = data_of(previous);
    const int32_t prev_count = count_of(previous);
    const float k0 = ldf(kK0), outside = ldf(e + kOutside), highest = ldf(e + kHighest), lowest = ldf(e + kLowest);
    const X87 a = xf(e + kA), b = xf(e + kB), s = xf(e + kCellSize), k1 = xf(kK1);
    const uint32_t pos_data = ld32(pos + kLockData), pos_stride = ld32(pos + kLockStride);
    const uint32_t nrm_data = ld32(nrm + kLockData), nrm_stride = ld32(nrm + kLockStride);
    auto neighbour = [&](int32_t n) {
        if (n < 0 || n >= slot_count || ldf(mask + 4 * static_cast<uint32_t>(n)) == k0) return outside;
        return ldf(cur + 4 * static_cast<uint32_t>(lds32(slot_data + 4 * static_cast<uint32_t>(n))));
    };
    if (height >= 3) {
        for (int32_t r = 1; r <= height - 2; ++r) {
            for (int32_t c = 1; width >= 3 && c <= width - 2; ++c) {
                const int32_t i = r * width + c;
                const float m = ldf(mask + 4 * static_cast<uint32_t>(i));
                if (m == k0) continue;
                const float left = neighbour(i - 1), right = neighbour(i + 1);
                const float below = neighbour(i + width), above = neighbour(i - width);
                const float sum = fl(((X87(above) + X87(below)) + X87(right)) + X87(left));
                const uint32_t slot = ld32(slot_data + 4 * static_cast<uint32_t>(i));
                float v = fl(((b * xf(cur + 4 * slot)) + (a * X87(sum))) - xf(prev + 4 * slot));
                v = fl(X87(v) * X87(m));
                if (v > highest) v = highest;
                if (v < lowest) v = lowest;
                if (prev_count > 0 && static_cast<int32_t>(slot) < prev_count) stf(prev + 4 * slot, v);
                stf(pos_data + slot * pos_stride + 4, v);
                const X87 fc(static_cast<float>(c)), fr(static_cast<float>(r));
                const X87 fc1(static_cast<float>(c + 1)), fcm(static_cast<float>(c - 1));
                const X87 fr1(static_cast<float>(r + 1)), frm(static_cast<float>(r - 1));
                stf(u, fl((fc1 * s) - (fcm * s)));
                stf(u + 4, fl(X87(right) - X87(left)));
                stf(u + 8, fl((fr * s) - (fr * s)));
                stf(w, fl((fc * s) - (fc * s)));
                stf(w + 4, fl(X87(above) - X87(below)));
                stf(w + 8, fl((frm * s) - (fr1 * s)));
                thiscall(&math_vec3_cross_assign, u, w);
                const X87 nx = xf(u), ny = xf(u + 4), nz = xf(u + 8);
                const X87 q(fl(k1 / xsqrt(((nx * nx) + (ny * ny)) + (nz * nz))));
                const uint32_t out = nrm_data + slot * nrm_stride;
                stf(out, fl(nx * q));
                stf(out + 4, fl(ny * q));
                stf(out + 8, fl(nz * q));
            }
        }
    }
    vcall(geometry, kGeomUnlock, pos, 0);
    vcall(geometry, kGeomUnlock, nrm, 0);
    f.leave();
    ret(12);
}

MIREL_FN(fw_wave_simulate, 0x001D0D90) {
    const uint32_t self = g_cpu.ecx, e = arg(1);
    const uint32_t buffers = ld32(e + kBuffers);
    const uint32_t cur = obj::element(buffers, 0), prev = obj::element(buffers, 1);
    obj::add_ref(cur);
    obj::add_ref(prev);
    Frame f(12 + 64);
    const uint32_t point = f.local(12), matrix = f.local(12 + 64);
    const uint32_t calls = ld32(self + fwbind::kCalls);
    for (const uint32_t name : {kPointCallA, kPointCallB}) {
        if (calls == 0) break;  // no call component: no positions to read
        thiscall(&plist_call_method_by_name, calls, name, kInvocationWord);
        const int32_t n = static_cast<int32_t>(thiscall(&plist_count_matrices, calls));
        for (int32_t i = 0; i < n; ++i) {
            thiscall(&plist_get_matrix, calls, matrix, static_cast<uint32_t>(i));
            thiscall(&math_mat4_get_translation, matrix, point);
            if (point_inside(e, point)) disturb(e, cur, point, 1.0f);
        }
    }
    if (const uint32_t schedule = ld32(e + kSchedule); schedule != 0) {
        const uint64_t now = static_cast<uint64_t>(owner_clock(self));
        const uint32_t event = thiscall(&fw_drop_schedule_next, schedule, static_cast<uint32_t>(now),
                                        static_cast<uint32_t>(now >> 32));
        if (event != 0) {
            const uint32_t offsets = ld32(event + kEventOffsets);
            const int32_t n = count_of(offsets);
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t v = data_of(offsets) + 12 * static_cast<uint32_t>(k);
                stf(point, fl(xf(e + kOriginX) + xf(v)));
                stf(point + 4, fl(xf(e + kOriginY) + xf(v + 4)));
                stf(point + 8, fl(xf(e + kOriginZ) + xf(v + 8)));
                if (point_inside(e, point)) disturb(e, cur, point, ldf(event + kEventWeight));
            }
        }
    }
    thiscall(&fw_wave_step, self, e, cur, prev);
    store_ref(buffers, 0, prev);
    store_ref(buffers, 1, cur);
    obj::drop_ref(cur);
    obj::drop_ref(prev);
    f.leave();
    ret(4);
}

MIREL_FN(fw_wave_reset, 0x001D1010) {
    const uint32_t e = arg(1);
    const uint32_t buffers = ld32(e + kBuffers), outside = ld32(e + kOutside);
    for (int32_t k = 0; k < 2 && k < count_of(buffers); ++k) {
        const uint32_t buffer = obj::element(buffers, k);
        const int32_t n = count_of(buffer);
        for (int32_t i = 0; i < n; ++i) st32(data_of(buffer) + 4 * static_cast<uint32_t>(i), outside);
    }
    Frame f(kLockSize);
    const uint32_t geometry = ld32(e + kGeometry);
    if (geometry != 0) {
        const uint32_t rec = lock_stream(geometry, f.local(kLockSize), 0);
        const uint32_t n = ld32(geometry + kGeomVertexCount), data = ld32(rec + kLockData),
                       stride = ld32(rec + kLockStride);
        for (uint32_t v = 0; v < n; ++v) stf(data + v * stride + 4, 0.0f);
        vcall(geometry, kGeomUnlock, rec, 0);
    }
    f.leave();
    ret(4);
}

MIREL_FN(fw_wave_update_element, 0x001D10D0) {
    const uint32_t self = g_cpu.ecx, e = arg(1);
    const int64_t now = owner_clock(self);
    Frame f(24);
    const uint32_t low = f.local(24), high = f.local(12);
    const X87 ox = xf(e + kOriginX), oy = xf(e + kOriginY), oz = xf(e + kOriginZ), k1 = xf(kK1);
    stf(low, fl(ox + xf(e + kLowX)));
    stf(low + 4, fl(oy - k1));
    stf(low + 8, fl(oz + xf(e + kLowZ)));
    stf(high, fl(ox + xf(e + kHighX)));
    stf(high + 4, fl(k1 + oy));
    stf(high + 8, fl(oz + xf(e + kHighZ)));
    switch (ld32(e + kState)) {
    case 0:
        stdcall(&fw_wave_reset, e);
        st64(e + kLastStep, static_cast<uint64_t>(now));
        if (box_visible(self, low, high)) {
            enter_running(e, now);
        } else {
            enter_out_of_view(e);
        }
        break;
    case 1:
        if (now - static_cast<int64_t>(ld64(e + kLastStep)) > kFramePeriod) {
            st64(e + kLastStep, static_cast<uint64_t>(now));
            if (box_visible(self, low, high)) {
                thiscall(&fw_wave_simulate, self, e);
            } else {
                stdcall(&fw_wave_reset, e);
                enter_out_of_view(e);
            }
        }
        break;
    case 2:
        if (box_visible(self, low, high)) enter_running(e, now);
        break;
    default:
        break;
    }
    f.leave();
    ret(4);
}

MIREL_FN(fw_wave_on_message, 0x001D1250) {
    const uint32_t self = g_cpu.ecx, e = arg(1), call = arg(2);
    const uint32_t calls = ld32(self + fwbind::kCalls);
    const uint32_t index = stdcall(&plist_find_name_index_cached, iccall(kCallNames), ld32(call + fwbind::kCallName));
    if (index != 0) {
        g_cpu.set_al(0);
        return ret(8);
    }
    if (lds32(e + kState) == 1 && static_cast<int32_t>(thiscall(&plist_count_vec3s, calls)) >= 1) {
        Frame f(12);
        const uint32_t point = f.local(12);
        thiscall(&plist_get_vec3, calls, point, 0);
        if (point_inside(e, point)) disturb(e, obj::element(ld32(e + kBuffers), 0), point, 1.0f);
        f.leave();
    }
    g_cpu.set_al(1);
    ret(8);
}
