// The probe operations: movement, sweep and ground passes on the probe's
// query, reading their arguments from the CallComponent's value store and
// leaving their results there.
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/fw/probe.h"
#include "game/math/math.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwprobe;

namespace {

constexpr uint32_t kCount = 8, kData = 16;

struct V3 {
    float x, y, z;
};

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// v × s, each product rounded to a float.
V3 scaled(V3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }

V3 load3(uint32_t at) { return {ldf(at), ldf(at + 4), ldf(at + 8)}; }
void store3(uint32_t at, V3 v) {
    stf(at, v.x);
    stf(at + 4, v.y);
    stf(at + 8, v.z);
}

// The value store of the probe's CallComponent and its typed stacks.
struct Store {
    uint32_t calls, store;
    explicit Store(uint32_t probe) : calls(ld32(probe + kProbeCalls)), store(ld32(calls + kCallsStore)) {}
    uint32_t stack(uint32_t which) const { return ld32(store + which); }
    uint32_t count(uint32_t which) const { return ld32(stack(which) + kCount); }
    void clear(uint32_t which) const { st32(stack(which) + kCount, 0); }
    uint32_t item(uint32_t which, uint32_t i, uint32_t width) const { return ld32(stack(which) + kData) + i * width; }
    V3 vec(uint32_t i) const { return load3(item(kStoreVectors, i, 12)); }
    float flt(uint32_t i) const { return ldf(item(kStoreFloats, i, 4)); }
    uint32_t word(uint32_t i) const { return ld32(item(kStoreInts, i, 4)); }
    // A call is answered only when no bool result is present and each
    // stack holds what the operation reads (fewer values leave no result).
    bool ready(uint32_t vectors, uint32_t floats, uint32_t ints) const {
        return count(kStoreBools) == 0 && count(kStoreVectors) >= vectors && count(kStoreFloats) >= floats &&
               count(kStoreInts) >= ints;
    }
    void push_hit(uint32_t hit) const {
        ithiscall(fw::kPlistPushInt, calls, ld32(hit + kHitShape));
        ithiscall(fw::kPlistPushString, calls, ld32(hit + kHitName));
    }
    void push_vec(V3 v) const {
        ithiscall(fw::kPlistPushVec3, calls, std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y),
                  std::bit_cast<uint32_t>(v.z));
    }
    void push_bool(bool b) const { ithiscall(fw::kPlistPushBool, calls, b ? 1u : 0u); }
};

// The bound clamp: mode 0 keeps the larger value, mode 1 the smaller;
// unordered comparisons keep the value.
void clamp(float& value, float limit, int mode) {
    if (value < limit) {
        if (mode == 0) value = limit;
    } else if (value > limit && mode == 1) {
        value = limit;
    }
}

// Sets the query box over the corners, both corners at height y.
void set_box(uint32_t query, const std::vector<V3>& corners, float y) {
    for (int mode = 0; mode < 2; ++mode) {
        float x = corners[0].x, z = corners[0].z;
        for (size_t i = 1; i < corners.size(); ++i) clamp(x, corners[i].x, mode);
        for (size_t i = 1; i < corners.size(); ++i) clamp(z, corners[i].z, mode);
        store3(query + (mode == 0 ? kQueryUpper : kQueryLower), {x, y, z});
    }
}

uint32_t hit_at(uint32_t query, uint32_t i) { return ld32(ld32(ld32(query + kQueryHitPool) + kData) + 4 * i); }
float hit_distance(uint32_t hit) { return ldf(hit + kHitRecord + kRecordDistance); }

// The nearest hit: hit 0, replaced only by a strictly smaller distance.
uint32_t nearest_hit(uint32_t query) {
    const int32_t n = lds32(query + kQueryHits);
    uint32_t best = hit_at(query, 0);
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t hit = hit_at(query, static_cast<uint32_t>(i));
        if (hit_distance(hit) < hit_distance(best)) best = hit;
    }
    return best;
}

void reset_query(uint32_t query, uint32_t flags) {
    st32(query + kQueryFlags, 0);
    st32(query + kQuerySegments, 0);
    st32(query + kQueryHits, 0);
    st32(query + kQueryFlags, flags);
}

// Adds a segment through the query's own operation; the points go to the
// guest stack frame at `scratch` (24 bytes).
void add_segment(uint32_t query, uint32_t scratch, V3 p0, V3 p1) {
    store3(scratch, p0);
    store3(scratch + 12, p1);
    vcall(query, kQueryAddSegmentSlot, scratch, scratch + 12);
}

// Runs the gathering pass; true when the pass has hits.
bool gather(uint32_t probe, uint32_t query) {
    thiscall(&fw_probe_gather, probe, query);
    return lds32(query + kQueryHits) > 0;
}

// d × s as the math library forms it: a zeroed vector plus d scaled by s.
V3 add_scaled(uint32_t scratch, V3 d, float s) {
    store3(scratch, {0.0f, 0.0f, 0.0f});
    store3(scratch + 12, d);
    thiscall(&math_vec3_add_scaled, scratch, std::bit_cast<uint32_t>(s), scratch + 12);
    return load3(scratch);
}

// v turned by the upper 3 × 3 of `matrix` and normalised.
V3 turn(uint32_t scratch, V3 v, uint32_t matrix) {
    store3(scratch + 12, v);
    thiscall(&math_vec3_transform_normal, scratch, scratch + 12, matrix);
    ithiscall(kVec3Normalize, scratch);
    return load3(scratch);
}

void finish(const Store& s, V3 pos, bool found) {
    s.clear(kStoreBools);
    s.clear(kStoreVectors);
    s.push_vec(pos);
    s.push_bool(found);
}

}  // namespace

MIREL_FN(fw_probe_move, 0x001C67D0) {
    const uint32_t self = g_cpu.ecx, query = ld32(self + kProbeQuery);
    const Store s(self);
    if (!s.ready(2, 3, 2)) return ret();
    Frame f(24);
    const uint32_t scratch = f.local(24);
    const V3 p0 = s.vec(0), v = s.vec(1);
    const float size = s.flt(0), h = s.flt(2);
    const uint32_t flags = s.word(0) & ~1u;
    const uint32_t mode = s.word(1);
    s.clear(kStoreInts);

    const float r = size * ldf(kMoveSize);
    const V3 q{p0.x, p0.y + h, p0.z};
    const V3 d = turn(scratch, v, self + kProbeTurn);
    const V3 p1 = q + scaled(v, r), p2 = q - scaled(v, r);
    const V3 t = add_scaled(scratch, d, r);
    const V3 u = add_scaled(scratch, d, r * ldf(kMoveWidth));
    const float ahead = r * ldf(kMoveAhead);
    V3 pos = p0;
    bool found = false;

    // Three parallel segments along V, spread by `w` across it.
    const auto strip_pass = [&](V3 w) {
        reset_query(query, flags);
        add_segment(query, scratch, p2, p1);
        add_segment(query, scratch, p2 + w, p1 + w);
        add_segment(query, scratch, p2 - w, p1 - w);
        set_box(query, {p2 + w, p2 - w, p1 + w, p1 - w}, pos.y);
        return gather(self, query);
    };
    if (mode != 0 || strip_pass(t)) {
        if (strip_pass(u)) {
            const uint32_t hit = nearest_hit(query);
            pos = pos + scaled(v, hit_distance(hit) - (r + r));
            s.push_hit(hit);
            found = true;
        }
        const V3 x = V3{pos.x, pos.y + h, pos.z} + scaled(v, ahead);
        const V3 y1 = x + scaled(d, r), y2 = x - scaled(d, r);
        reset_query(query, flags);
        add_segment(query, scratch, x, y1);
        add_segment(query, scratch, x, y2);
        set_box(query, {y1, y2}, pos.y);
        if (gather(self, query)) {
            const uint32_t hit = nearest_hit(query);
            pos = pos + scaled(load3(hit + kHitRecord + kRecordNormal), r - hit_distance(hit));
            s.push_hit(hit);
            found = true;
        }
    }
    finish(s, pos, found);
    f.leave();
    ret();
}

MIREL_FN(fw_probe_sweep, 0x001C74F0) {
    const uint32_t self = g_cpu.ecx, query = ld32(self + kProbeQuery);
    const Store s(self);
    if (!s.ready(1, 3, 2)) return ret();
    Frame f(24 + 64);
    const uint32_t scratch = f.local(24), turn_matrix = f.local(24 + 64);
    const V3 p = s.vec(0);
    const float size = s.flt(0), h = s.flt(2);
    const uint32_t flags = s.word(0) & ~1u;
    s.clear(kStoreInts);
    const float r1 = size * ldf(kSweepNear), r2 = size * ldf(kSweepFar);
    const V3 o{p.x, p.y + h, p.z};
    V3 pos = p;
    bool found = false;

    // Eight segments fanned out from O, each turned 45 degrees from the last.
    const auto fan_pass = [&](float r, uint32_t f_flags) {
        reset_query(query, f_flags);
        V3 d{1.0f, 0.0f, 0.0f};
        thiscall(&math_mat4_set_identity, turn_matrix);
        thiscall(&math_mat4_from_angles, turn_matrix, 0u, 0x3F490FDBu, 0u);
        float ux = o.x, uz = o.z, lx = o.x, lz = o.z;
        for (int k = 0; k < 8; ++k) {
            const V3 qk = scaled(d, r) + o;
            add_segment(query, scratch, o, qk);
            clamp(ux, qk.x, 0);
            clamp(uz, qk.z, 0);
            clamp(lx, qk.x, 1);
            clamp(lz, qk.z, 1);
            if (k < 7) d = turn(scratch, d, turn_matrix);
        }
        store3(query + kQueryUpper, {ux, p.y, uz});
        store3(query + kQueryLower, {lx, p.y, lz});
        if (!gather(self, query)) return false;
        const uint32_t hit = nearest_hit(query);
        pos = pos + scaled(load3(hit + kHitRecord + kRecordNormal), r - hit_distance(hit));
        s.push_hit(hit);
        found = true;
        return true;
    };
    if (!fan_pass(r1, flags | kFilterOnly)) fan_pass(r2, flags);
    finish(s, pos, found);
    f.leave();
    ret();
}

MIREL_FN(fw_probe_ground, 0x001C7CD0) {
    const uint32_t self = g_cpu.ecx, query = ld32(self + kProbeQuery);
    const Store s(self);
    if (!s.ready(1, 3, 0)) return ret();
    Frame f(24);
    const uint32_t scratch = f.local(24);
    const V3 p = s.vec(0);
    const float r = s.flt(0), a = s.flt(1), b = s.flt(2);
    bool in_window = false, near = false, found = false;
    reset_query(query, 0);
    const float top = 1000.0f, bottom = -100.0f;
    const float xp = r + p.x, xm = p.x - r, zp = r + p.z, zm = p.z - r;
    for (const auto& [x, z] : {std::pair{xp, zp}, {xm, zp}, {xp, zm}, {xm, zm}})
        add_segment(query, scratch, {x, top, z}, {x, bottom, z});
    store3(query + kQueryUpper, {xp, top, zp});
    store3(query + kQueryLower, {xm, bottom, zm});
    st32(query + kQueryFlags, 1);
    thiscall(&fw_probe_gather, self, query);
    const int32_t n = lds32(query + kQueryHits);
    float y = -1.0f;
    if (n > 0) {
        const auto height = [&](int32_t i) { return ldf(hit_at(query, static_cast<uint32_t>(i)) + kHitRecord + kRecordHeight); };
        int32_t chosen = -1;
        float best = 0.0f;
        for (int32_t i = 0; i < n; ++i) {  // inside the window: the highest
            const float hi = height(i);
            if (hi + a > p.y && hi - b < p.y) {
                const float d = hi - p.y;
                if (chosen < 0 || d > best) chosen = i, best = d;
            }
        }
        if (chosen < 0) {  // below the position: the highest
            for (int32_t i = 0; i < n; ++i) {
                const float hi = height(i);
                if (hi < p.y) {
                    const float d = p.y - hi;
                    if (chosen < 0 || d < best) chosen = i, best = d;
                }
            }
        }
        if (chosen < 0) {  // the lowest of all, the last among equals
            chosen = 0;
            for (int32_t i = 1; i < n; ++i)
                if (height(i) <= height(chosen)) chosen = i;
        }
        const float ys = height(chosen);
        in_window = ys + a > p.y && ys - b < p.y;
        near = p.y - ys <= ldf(kGroundNear);
        y = ys;
        s.clear(kStoreInts);
        s.push_hit(hit_at(query, static_cast<uint32_t>(chosen)));
        found = true;
    }
    s.clear(kStoreBools);
    s.clear(kStoreVectors);
    s.push_bool(in_window);
    s.push_bool(near);
    s.push_bool(found);
    s.push_vec({p.x, y, p.z});
    f.leave();
    ret();
}

namespace {

// The probe's named calls: the operation enumeration (five names), the
// image's jump table and its cases.
constexpr fwbind::CallCases kOperationCalls{0x0019D970, 0x001C8994, 0, 5};
constexpr uint32_t kNewQuery = 0x001A6C70, kNewTraversal = 0x001A6BE0, kNewRayList = 0x000EAE60;
constexpr uint32_t kFlagsSetBit = 0x000DDA60, kFlagsClearBit = 0x000DDAA0;
// The two classes of a target's named list and their default names.
constexpr uint32_t kNamedListClassA = 0x003B6EC4, kNamedListDefaultA = 0x003946FC;
constexpr uint32_t kNamedListClassB = 0x003B6F60;

// Makes the working object at `field` from `new_instance` when it is
// missing; false when none could be made.
bool ensure(uint32_t self, uint32_t field, uint32_t new_instance) {
    if (ld32(self + field) != 0) return true;
    const uint32_t object = iccall(new_instance, fw::creation_heap(self));
    if (object == 0) {
        fw::report_no_object(self, new_instance);
        return false;
    }
    const uint32_t old = ld32(self + field);
    st32(self + field, object);
    obj::drop_ref(old);
    return true;
}

void answer_false(const Store& s) {
    s.clear(kStoreBools);
    s.push_bool(false);
}

// Switches the shape that the qualifier names on or off: the first entry of
// the target's named list with that name gives the enable bit.
void switch_shape(uint32_t element, uint32_t record, bool on) {
    const uint32_t target = ld32(element + fwbind::kElemDefinition);
    const uint32_t names = ld32(target + 0x1C), qualifier = ld32(record + 12);
    if (names == 0 || qualifier == 0) return;
    const uint32_t cls = vcall(names, fwbind::kGetClass);
    uint32_t fallback;
    if (cls == ld32(kNamedListClassA)) fallback = ld32(kNamedListDefaultA);
    else if (cls == ld32(kNamedListClassB)) fallback = kEmptyName;
    else return;
    const std::string wanted = gstr(qualifier);
    const uint32_t count = ld32(names + kCount);
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t entry = ld32(ld32(names + kData) + 4 * j);
        const uint32_t name = ld32(entry + 8) != 0 ? ld32(entry + 8) : fallback;
        if (name != 0 && wanted == gstr(name)) {
            ithiscall(on ? kFlagsSetBit : kFlagsClearBit, ld32(target + kTargetShapes), j);
            return;
        }
    }
}

}  // namespace

MIREL_FN(fw_probe_handle_call, 0x001C8550) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kProbeQuery) == 0) {
        const uint32_t targets = ld32(self + kProbeTargets);
        const uint32_t count = targets != 0 ? ld32(targets + kCount) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t names = ld32(ld32(ld32(targets + kData) + 4 * i) + 0x1C);
            if (names != 0) vcall(names, fwbind::kGetClass);
        }
        ensure(self, kProbeQuery, kNewQuery);
    }
    const bool made_traversal = ensure(self, kProbeTraversal, kNewTraversal);
    const bool made_rays = ensure(self, kProbeRays, kNewRayList);
    const bool ready = made_traversal && made_rays && ld32(self + kProbeQuery) != 0;
    const Store s(self);
    if (fwbind::call_case(kOperationCalls, ld32(arg(2) + fwbind::kCallName)) == 0) {
        answer_false(s);
        g_cpu.set_al(0);
        return ret(8);
    }
    fwbind::handle_call(kOperationCalls, [&](uint32_t target, uint32_t, uint32_t element, uint32_t record) -> std::optional<bool> {
        switch (target) {
        case kCaseMove:
        case kCaseSweep:
            if (ld8(self + kProbeEnabled) == 0 || !ready) answer_false(s);
            else thiscall(target == kCaseMove ? &fw_probe_move : &fw_probe_sweep, self);
            return true;
        case kCaseGround:
            if (!ready) answer_false(s);
            else thiscall(&fw_probe_ground, self);
            return true;
        case kCaseShapeOn:
        case kCaseShapeOff:
            switch_shape(element, record, target == kCaseShapeOn);
            return true;
        default:
            return std::nullopt;
        }
    });
}
