// Collision probes: the pooled query, the probe's small methods and the
// gathering pass (the broad phase of every probe pass).
#include "game/fw/probe.h"

#include <cstdio>

#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/math/math.h"
#include "game/math/shapes.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwprobe;

namespace {

constexpr uint32_t kArrayCount = 8, kArrayCapacity = 12, kArrayData = 16;
constexpr uint32_t kObjArraySetCount = 0x00079590;  // method on the array (n)
constexpr uint32_t kArrReserve = 0x000707F0;        // method on the array (n, width)
constexpr uint32_t kPlistBindEntry = 0x001C4980;    // method on the CallComponent (object, name, qualifier, index)

// Makes sure the pool at `pool` holds an entry at `index`: a new object
// from `new_instance` is appended when the pool ends there. False (reported)
// when no entry can be had, so that nothing is written past the pool.
bool pool_entry(uint32_t query, uint32_t pool, uint32_t index, uint32_t new_instance) {
    if (pool == 0 || static_cast<int32_t>(index) < 0) {
        fw::report_no_object(query, new_instance);
        return false;
    }
    if (static_cast<int32_t>(index) < static_cast<int32_t>(ld32(pool + kArrayCount))) return true;
    if (fw::add_new_to_list(query, pool, new_instance, [](uint32_t) {}) == 0) return false;
    return static_cast<int32_t>(index) < static_cast<int32_t>(ld32(pool + kArrayCount));
}

uint32_t pool_at(uint32_t pool, uint32_t index) { return ld32(ld32(pool + kArrayData) + 4 * index); }

// Stores `object` in the counted field at `field`: a reference is taken on
// the new object first, then the old one is released.
void store_counted(uint32_t field, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(field);
    st32(field, object);
    obj::drop_ref(old);
}

bool overlap_xz(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return ldf(a) >= ldf(d) && ldf(c) <= ldf(b) && ldf(a + 8) >= ldf(d + 8) && ldf(c + 8) <= ldf(b + 8);
}

}  // namespace

MIREL_FN(fw_probe_hit_record_copy, 0x001C6020) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    for (uint32_t k = 0; k < kRecordSize; k += 4) st32(self + k, ld32(source + k));
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(fw_probe_query_reset, 0x001C6170) {
    const uint32_t self = g_cpu.ecx;
    st32(self + kQueryFlags, 0);
    st32(self + kQuerySegments, 0);
    st32(self + kQueryHits, 0);
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(fw_probe_hit_callback, 0x001C6180) {
    vcall(ld32(arg(1) + kTravQuery), kQueryAddHitSlot, arg(3));
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(fw_probe_query_add_hit, 0x001C61A0) {
    const uint32_t self = g_cpu.ecx, record = arg(1);
    const uint32_t index = ld32(self + kQueryHits);
    if (pool_entry(self, ld32(self + kQueryHitPool), index, kNewProbeHit)) {
        const uint32_t normal = record + kRecordNormal;
        thiscall(&math_vec3_transform_normal, normal, normal, ld32(record + kRecordMatrix));
        const uint32_t hit = pool_at(ld32(self + kQueryHitPool), index);
        thiscall(&fw_probe_hit_record_copy, hit + kHitRecord, record);
        obj::string_slot_replace(hit + kHitName, fw::intern_text(ld32(self + kQueryName)));
        st32(hit + kHitShape, ld32(self + kQueryShape));
        st32(self + kQueryHits, index + 1);
    }
    ret(4);
}

MIREL_FN(fw_probe_query_add_segment, 0x001C62C0) {
    const uint32_t self = g_cpu.ecx, p0 = arg(1), p1 = arg(2);
    const uint32_t index = ld32(self + kQuerySegments);
    if (pool_entry(self, ld32(self + kQuerySegmentPool), index, kNewSegment)) {
        thiscall(&math_segment_set_from_points, pool_at(ld32(self + kQuerySegmentPool), index), p0, p1);
        st32(self + kQuerySegments, index + 1);
    }
    ret(8);
}

MIREL_FN(fw_probe_accepted_class, 0x001C60A0) {
    g_cpu.eax = ld32(kProbeTargetClass);
    ret();
}

MIREL_FN(fw_probe_bind_entry, 0x001C60B0) {
    ithiscall(kPlistBindEntry, ld32(g_cpu.ecx + kProbeCalls), arg(1), kBindName, 0u, 0xFFFFFFFFu);
    ret(4);
}

MIREL_FN(fw_probe_bind_entry_alt, 0x001C89C0) {
    ithiscall(kPlistBindEntry, ld32(g_cpu.ecx + kProbeCalls), arg(1), kBindNameAlt, 0u, 0xFFFFFFFFu);
    ret(4);
}

MIREL_FN(fw_probe_setup, 0x001C89B0) { return jump(&fw_binding_setup); }

MIREL_FN(fw_probe_reset, 0x001C6380) {
    const uint32_t self = g_cpu.ecx;
    for (uint32_t field : {kProbeQuery, kProbeTraversal, kProbeRays}) {
        const uint32_t object = ld32(self + field);
        if (object != 0) {
            obj::drop_ref(object);
            st32(self + field, 0);
        }
    }
    st8(self + kProbeEnabled, 1);
    thiscall(&math_mat4_from_angles, self + kProbeTurn, 0u, 0x3FC90FDBu, 0u);
    ret();
}

MIREL_FN(fw_probe_clamp_float, 0x001C60D0) {
    const uint32_t value = arg(1), limit = arg(2), mode = arg(3);
    const float v = ldf(value), l = ldf(limit);
    if (v < l) {
        if (mode == 0) st32(value, ld32(limit));
    } else if (v > l && mode == 1) {
        st32(value, ld32(limit));
    }
    ret(12);
}

MIREL_FN(fw_probe_boxes_overlap_xz, 0x001C6110) {
    g_cpu.set_al(overlap_xz(arg(1), arg(2), arg(3), arg(4)) ? 1 : 0);
    ret(16);
}

MIREL_FN(fw_probe_gather, 0x001C6420) {
    const uint32_t self = g_cpu.ecx, query = arg(1);
    const int32_t n = lds32(query + kQuerySegments);
    if (n <= 0) return ret(4);
    const uint32_t rays = ld32(self + kProbeRays);
    const uint32_t traversal = ld32(self + kProbeTraversal);
    const uint32_t ray_refs = rays != 0 ? ld32(rays + 0x0C) : 0, ray_ints = rays != 0 ? ld32(rays + 0x10) : 0;
    if (rays != 0) {
        ithiscall(kObjArraySetCount, ray_refs, 0u);
        st32(ray_ints + kArrayCount, 0);
    }
    const uint32_t pool = ld32(query + kQuerySegmentPool);
    for (int32_t i = 0; rays != 0 && i < n; ++i) {
        ithiscall(fw::kRefArrayPush, ray_refs, pool_at(pool, static_cast<uint32_t>(i)));
        const uint32_t count = ld32(ray_ints + kArrayCount);
        if (count >= ld32(ray_ints + kArrayCapacity)) ithiscall(kArrReserve, ray_ints, count + 1, 4u);
        if (count < ld32(ray_ints + kArrayCapacity)) {
            st32(ld32(ray_ints + kArrayData) + 4 * count, 0);
            st32(ray_ints + kArrayCount, count + 1);
        }
    }
    ithiscall(kMatrixStackReset, traversal);
    st32(traversal + kTravFlags, 0);
    store_counted(traversal + kTravQuery, query);
    store_counted(traversal + kTravRays, rays);
    st32(traversal + kTravCallback, kHitCallback);
    st32(traversal + kTravFlags, ld32(traversal + kTravFlags) | 4);

    const uint32_t upper = query + kQueryUpper, lower = query + kQueryLower;
    const uint32_t flags = ld32(query + kQueryFlags), mask = flags & 0x1FF;
    const uint32_t targets = ld32(self + kProbeTargets);
    const uint32_t target_count = targets != 0 ? ld32(targets + kArrayCount) : 0;
    Frame f(24);  // the moving shape's corners
    const uint32_t lo = f.local(24), hi = f.local(12);
    for (uint32_t t = 0; t < target_count; ++t) {
        const uint32_t target = pool_at(targets, t);
        const uint32_t name = ld32(target + kTargetName);
        obj::string_slot_replace(query + kQueryName, fw::intern_text(name != 0 ? name : kEmptyName));
        const uint32_t tflags = ld32(target + kTargetFlags);
        if ((tflags & mask) == 0) continue;
        if ((tflags & kFilterSkip) != 0 && (flags & kFilterSkip) != 0) continue;
        if ((tflags & kFilterOnly) == 0 && (flags & kFilterOnly) != 0) continue;
        const uint32_t set = ld32(target + kTargetShapes);
        const uint32_t shapes = set != 0 ? ld32(set + 0x1C) : 0;
        const uint32_t shape_count = shapes != 0 && ld32(set + 0x20) != 0 ? ld32(shapes + kArrayCount) : 0;
        const uint32_t bits = ld32(ld32(set + 0x20) + kArrayData);
        for (uint32_t i = 0; i < shape_count; ++i) {
            if ((ld32(bits + 4 * (i / 32)) & (1u << (i % 32))) == 0) continue;
            st32(query + kQueryShape, i);
            const uint32_t shape = pool_at(shapes, i);
            bool visit;
            if ((tflags & kFollowsOwner) == 0) {
                const uint32_t box = ld32(shape + 0x0C);
                visit = box == 0 || overlap_xz(box + 0x14, upper, box + 8, lower);
            } else {
                const uint32_t matrix = shape + 0x20;
                ccall(&math_mat4_copy, matrix, ld32(shape + 0x6C) + 0x20);
                thiscall(&math_mat4_get_translation, matrix, hi);
                const uint32_t box = ld32(pool_at(ld32(shape + 0x1C), 0) + 0x0C);
                for (uint32_t k = 0; k < 12; k += 4) {
                    const float p = ldf(hi + k);
                    stf(lo + k, p + ldf(box + 8 + k));
                    stf(hi + k, p + ldf(box + 0x14 + k));
                }
                visit = overlap_xz(hi, upper, lo, lower);
            }
            if (visit) vcall(ld32(self + kProbeTraversal), kTravVisitSlot, shape);
        }
    }
    f.leave();
    ret(4);
}
