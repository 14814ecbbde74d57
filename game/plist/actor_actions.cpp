// Action command handlers: motion commands start the actor's channels or
// attach it, value-pair commands set its float pairs, property commands set
// a named property.
#include "game/app/app.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/interning.h"
#include "game/fw/fw.h"
#include "game/heap/refusal.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"

using namespace mirel;
using namespace plist;

void plist::take_facing(uint32_t s, uint32_t m) {
    const uint32_t v = stack_alloc(12);
    thiscall(&math_vec3_transform_normal, v, kFacingReference, m);
    const float facing = fl(xatan2(xf(v), xf(v + 8)));
    g_cpu.esp += 12;
    stf(s + kStAngles + 4, facing);
    stf(s + kStTarget + 4, facing);
}

bool plist::bytes_equal(uint32_t a, uint32_t b, uint32_t n) {
    if (a == 0) return false;
    for (uint32_t k = 0; k < n; ++k) {
        if (ld8(a + k) != ld8(b + k)) return false;
    }
    return true;
}

void plist::ensure_delay_timer(uint32_t node) {
    if ((ithiscall(kFwChildExists, node, kTimerName) & 0xFF) == 0) ithiscall(kFwTimerStart, node, kTimerName, 0u, 0u);
}

namespace {


void start(uint32_t channel, uint32_t mode, uint32_t limit, uint32_t duration, uint32_t wait) {
    ithiscall(kTrackStart, channel, mode, limit, duration, wait);
}

// The channels of the actor, the four made on first use.
uint32_t channels_of(uint32_t dir, uint32_t s) {
    const uint32_t channels = ld32(s + kStChannels);
    if (channels == 0) {
        heap::refuse("motion command: actor state %08X has no channel array", s);
        return 0;
    }
    if (obj::count_of(channels) == 0) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t ch = iccall(kNewMotionChannel, fw::creation_heap(dir));
            if (ch == 0) continue;
            obj::push_ref(channels, ch);
            obj::drop_ref(ch);
        }
    }
    return obj::count_of(channels) >= 4 ? channels : 0;
}

void simple_motion(uint32_t channels, uint32_t m) {
    static constexpr struct {
        uint32_t text;
        int32_t channel;
        uint32_t mode;
    } kRows[6] = {{0x0036E184, 2, 2}, {0x0036E17C, 2, 0}, {0x0036E174, 2, 4},
                  {0x0036E16C, 2, 5}, {0x0036E164, 1, 4}, {0x0036E15C, 1, 1}};
    const uint32_t name = text_of(m);
    for (const auto& row : kRows) {
        if (!bytes_equal(name, row.text, 5)) continue;
        start(obj::element(channels, row.channel), row.mode, ld32(m + 12), ld32(m + 16), 0);
        return;
    }
}

void coded_motion(uint32_t channels, uint32_t m) {
    const uint32_t name = text_of(m);
    int32_t index = static_cast<int8_t>(ld8(name + 1)) - 'X';
    if (ld8(name) != 'T') index += 2;
    if (index < 0 || index > 3) {
        heap::refuse("motion command %08X: \"%s\" names no channel", m, gstr(name));
        return;
    }
    uint32_t mode;
    switch (ld8(name + 3)) {
    case 'A': mode = 0; break;
    case 'D': mode = 2; break;
    case 'T': mode = 4; break;
    default: mode = ld8(m + 24); break;
    }
    if (ld8(name + 2) == 'M') mode += 1;
    const uint32_t ch = obj::element(channels, index);
    start(ch, mode, ld32(m + 12), ld32(m + 16), ld32(m + 20));
    st8(ch + 32, ld8(m + 24));
    st32(ch + 36, ld32(m + 28));
    st32(ch + 40, ld32(m + 32));
}

void attach_motion(uint32_t dir, uint32_t n, uint32_t s, uint32_t m) {
    if (bytes_equal(text_of(m), kAttachByCall, 6)) {
        const uint32_t comp = ld32(dir + kDirCalls);
        ithiscall(kCallMethod, comp, kContactMethod, ld32(m + 12), ld32(n + kNodeWord), kAttachCallArgument);
        if (ithiscall(kCountObjects, comp) == 1) {
            st8(s + kStAttached, 1);
            ithiscall(kSetObject176, s, ithiscall(kGetObject, comp, 0u));
        }
    } else {
        ithiscall(kSetName180, s, ld32(m + 12));
        ithiscall(kSetName184, s, ld32(m + 16));
        st8(s + kStAttached, 1);
    }
}

}  // namespace

MIREL_FN(plist_run_motion_command, 0x001C0A40) {
    const uint32_t dir = g_cpu.ecx, n = arg(1), s = arg(2), m = arg(3);
    ensure_delay_timer(n);
    if (ld8(s + kStAttached) != 0) {
        st8(s + kStAttached, 0);
        take_facing(s, ld32(actor_body(n) + kBodyTransform) + kXformMatrix);
    }
    const uint32_t channels = channels_of(dir, s);
    const uint32_t cls = vcall(m, kClassSlotOf);
    if (cls == ld32(kClsMotionA)) {
        if (channels != 0) simple_motion(channels, m);
    } else if (cls == ld32(kClsMotionB)) {
        if (channels != 0) coded_motion(channels, m);
    } else {
        attach_motion(dir, n, s, m);
    }
    g_cpu.set_al(1);
    ret(12);
}

MIREL_FN(plist_run_value_pair_command, 0x001C0EE0) {
    const uint32_t m = arg(3), s = arg(2);
    const int32_t k = bytes_equal(text_of(m), kPairSecond, 5) ? 2 : 0;
    const uint32_t pairs = ld32(s + kStPairs);
    if (pairs == 0) {
        heap::refuse("value-pair command: actor state %08X has no float pairs", s);
    } else {
        if (obj::count_of(pairs) == 0) {
            for (int i = 0; i < 4; ++i) obj::append_word(pairs, 0);
        }
        const int32_t count = obj::count_of(pairs);
        if (k < count) obj::set_element(pairs, k, ld32(m + 12));
        if (k + 1 < count) obj::set_element(pairs, k + 1, ld32(m + 16));
    }
    g_cpu.set_al(1);
    ret(12);
}

MIREL_FN(plist_run_property_command, 0x001C1300) {
    ithiscall(kSetNamedProperty, g_cpu.ecx, arg(1), arg(2), ld32(arg(3) + 12), text_of(arg(3)));
    g_cpu.set_al(1);
    ret(12);
}

namespace {


void replace_array(uint32_t s, uint32_t offset, uint32_t made) {
    const uint32_t old = ld32(s + offset);
    st32(s + offset, made);
    obj::drop_ref(old);
}

}  // namespace

MIREL_FN(plist_set_named_property, 0x001C0FA0) {
    const uint32_t owner = g_cpu.ecx, s = arg(2), key_text = arg(3), value_text = arg(4);
    if (ld32(s + kStKeys) == 0) {
        const uint32_t heap = fw::creation_heap(owner);
        replace_array(s, kStKeys, iccall(kNewStringArray, heap));
        replace_array(s, kStValues, iccall(kNewStringArray, fw::creation_heap(owner)));
        replace_array(s, kStMarks, iccall(kNewIntArray32, fw::creation_heap(owner)));
    }
    const uint32_t keys = ld32(s + kStKeys), values = ld32(s + kStValues), marks = ld32(s + kStMarks);
    if (keys == 0 || values == 0 || marks == 0) {
        heap::refuse("property table of %08X could not be made", s);
        ret(16);
        return;
    }
    const uint32_t key = obj::intern(key_text);
    const int32_t i = obj::index_of(keys, key);
    if (i < 0) {
        thiscall(&app_strarray_append, keys, key);
        thiscall(&app_strarray_append, values, obj::intern(value_text));
        obj::append_word(marks, 0xFFFFFFFFu);
    } else {
        obj::string_drop_ref(key);  // the key in the table is this very string
        const uint32_t value = obj::intern(value_text);
        if (i < obj::count_of(values)) {
            const uint32_t slot = ld32(values + core::kArrayData) + 4 * static_cast<uint32_t>(i);
            obj::string_slot_replace(slot, value);
        } else {
            obj::string_drop_ref(value);
        }
        if (i < obj::count_of(marks)) obj::set_element(marks, i, 0xFFFFFFFFu);
    }
    ret(16);
}
