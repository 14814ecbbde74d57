// A world for the collision-probe tests: a bump heap, pooled objects made by
// stand-in creators, reference arrays that grow, an interning pool keyed by
// text, a ProbeQuery with the real add operations in its virtual table and
// a traversal whose shape walk reports scripted hits through the callback.
#pragma once

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/fw/probe.h"
#include "game/math/math.h"
#include "runtime/toolkit.h"
#include "tests/support/guest_fixture.h"

namespace probe_world {

using namespace mirel;
using namespace fwprobe;

inline constexpr uint32_t kHeap = 0x01000000, kQueryVt = 0x01000100, kTravVt = 0x01000200;
inline constexpr uint32_t kHitVt = 0x01000300, kSegVt = 0x01000400, kPlainVt = 0x01000500;
inline constexpr uint32_t kVisit = 0x00500000;

struct Visit {
    std::string name;
    int32_t shape;
    uint32_t object;
};

struct World {
    uint32_t next = 0x02000000;
    int hits_made = 0, segments_made = 0;
    bool fail_creation = false;
    std::map<std::string, uint32_t> interned;
    std::vector<Visit> visits;
    // Scripted hits: for a visited shape, records to report (72 bytes each).
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> hits_of;
    int stack_resets = 0;
};
inline World* g = nullptr;

inline uint32_t alloc(uint32_t size) {
    const uint32_t block = g->next;
    g->next += (size + 15) & ~15u;
    gmemset(block, 0, size);
    return block;
}

inline uint32_t put_text(uint32_t at, const std::string& s) {
    std::memcpy(gptr(at), s.data(), s.size());
    st8(at + static_cast<uint32_t>(s.size()), 0);
    return at;
}

inline uint32_t new_object(uint32_t size, uint32_t vtable) {
    const uint32_t o = alloc(size);
    st32(o, vtable);
    st32(o + 4, 1);
    return o;
}

class ProbeWorld : public GuestMemoryTest {
protected:
    World world;
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g = &world;
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
        st8(0x003B7240, 1);
        place(0x0005A770, [] { g_cpu.eax = kHeap; ret(); });
        place(0x00059780, [] { g_cpu.eax = kHeap; ret(); });
        place(kNewProbeHit, [] {
            g_cpu.eax = g->fail_creation ? 0 : new_object(0x58, kHitVt);
            if (g_cpu.eax != 0) ++g->hits_made;
            ret();
        });
        place(kNewSegment, [] {
            g_cpu.eax = g->fail_creation ? 0 : new_object(0x30, kSegVt);
            if (g_cpu.eax != 0) ++g->segments_made;
            ret();
        });
        place(0x00076420, [] {  // obj_refarray_push
            push_into(g_cpu.ecx, arg(1));
            if (arg(1) != 0) st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            ret(4);
        });
        place(0x00079590, [] { st32(g_cpu.ecx + 8, arg(1)); ret(4); });  // obj_array_set_count
        place(0x000707F0, [] { reserve(g_cpu.ecx, arg(1), arg(2)); ret(8); });
        place(0x00011020, [] { g_cpu.eax = 0x7777; ret(); });
        place(0x0007D8B0, [] {  // obj_intern_cstr: one block per text
            if (arg(1) == 0) {
                g_cpu.eax = 0;
                return ret(4);
            }
            const std::string s = gstr(arg(1));
            auto it = g->interned.find(s);
            if (it == g->interned.end()) {
                const uint32_t b = alloc(static_cast<uint32_t>(s.size()) + 9);
                st32(b + 4, 1000);
                put_text(b + 8, s);
                it = g->interned.emplace(s, b + 8).first;
            }
            st32(it->second - 4, ld32(it->second - 4) + 1);
            g_cpu.eax = it->second;
            ret(4);
        });
        place(kMatrixStackReset, [] { ++g->stack_resets; ret(); });
        place(kVisit, [] {  // ProbeTraversal slot +0x5C
            const uint32_t ctx = g_cpu.ecx, shape = arg(1);
            const uint32_t query = ld32(ctx + kTravQuery);
            g->visits.push_back({gstr(ld32(query + kQueryName)), lds32(query + kQueryShape), shape});
            for (const auto& r : g->hits_of[shape]) {
                const uint32_t rec = alloc(kRecordSize);
                for (uint32_t k = 0; k < r.size(); ++k) st32(rec + 4 * k, r[k]);
                iccall(ld32(ctx + kTravCallback), ctx, 0u, rec);
            }
            ret(4);
        });
        st32(kQueryVt + 0x54, 0x001C62C0);
        st32(kQueryVt + 0x58, 0x001C61A0);
        st32(kTravVt + 0x5C, kVisit);
        cstr(kEmptyName, "");
    }
    void TearDown() override {
        g = nullptr;
        GuestMemoryTest::TearDown();
    }

    static void reserve(uint32_t list, uint32_t n, uint32_t width) {
        if (n <= ld32(list + 12)) return;
        const uint32_t data = alloc(n * width + 4);
        gmemcpy(data, ld32(list + 16), ld32(list + 8) * width);
        st32(list + 12, n);
        st32(list + 16, data);
    }
    static void push_into(uint32_t list, uint32_t item) {
        const uint32_t count = ld32(list + 8);
        if (count >= ld32(list + 12)) reserve(list, count * 2 + 4, 4);
        st32(ld32(list + 16) + 4 * count, item);
        st32(list + 8, count + 1);
    }
    // An array object (+8 count, +12 capacity, +16 data) holding `items`.
    static uint32_t list(std::vector<uint32_t> items) {
        const uint32_t l = new_object(20, kPlainVt);
        reserve(l, static_cast<uint32_t>(items.size()) + 1, 4);
        for (uint32_t i : items) push_into(l, i);
        return l;
    }
    static uint32_t text(const std::string& s) {
        const uint32_t at = alloc(static_cast<uint32_t>(s.size()) + 1);
        return put_text(at, s);
    }
    static uint32_t vec(float x, float y, float z) {
        const uint32_t v = alloc(12);
        stf(v, x);
        stf(v + 4, y);
        stf(v + 8, z);
        return v;
    }
    static std::vector<float> read3(uint32_t at) { return {ldf(at), ldf(at + 4), ldf(at + 8)}; }

    uint32_t new_query() {
        const uint32_t q = new_object(0x40, kQueryVt);
        st32(q + kQuerySegmentPool, list({}));
        st32(q + kQueryHitPool, list({}));
        return q;
    }
    // A hit record with its matrix, distance, height and local normal.
    static std::vector<uint32_t> record(uint32_t matrix, float t, float h, float nx, float ny, float nz) {
        std::vector<uint32_t> r(18, 0);
        r[0] = 0xA0A0A0A0;
        r[3] = matrix;
        r[5] = std::bit_cast<uint32_t>(t);
        r[7] = std::bit_cast<uint32_t>(h);
        r[12] = std::bit_cast<uint32_t>(nx);
        r[13] = std::bit_cast<uint32_t>(ny);
        r[14] = std::bit_cast<uint32_t>(nz);
        r[17] = 0xB0B0B0B0;
        return r;
    }
    static uint32_t identity() {
        const uint32_t m = alloc(64);
        thiscall(&math_mat4_set_identity, m);
        return m;
    }
};

}  // namespace probe_world

namespace probe_world {

// A box object: lower corner at +8, upper at +0x14.
inline uint32_t box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const uint32_t b = alloc(0x20);
    stf(b + 8, x0);
    stf(b + 12, y0);
    stf(b + 16, z0);
    stf(b + 20, x1);
    stf(b + 24, y1);
    stf(b + 28, z1);
    return b;
}

// A still shape (box at +0xC, 0 for none).
inline uint32_t still_shape(uint32_t b) {
    const uint32_t s = alloc(0x70);
    st32(s + 0x0C, b);
    return s;
}

class ProbeScene : public ProbeWorld {
protected:
    uint32_t probe = 0, query = 0, traversal = 0, rays = 0, targets = 0;
    void SetUp() override {
        ProbeWorld::SetUp();
        probe = new_object(0x70, kPlainVt);
        query = new_query();
        traversal = new_object(0x48, kTravVt);
        rays = new_object(0x14, kPlainVt);
        st32(rays + 0x0C, list({}));
        st32(rays + 0x10, list({}));
        targets = list({});
        st32(probe + kProbeTargets, targets);
        st32(probe + kProbeQuery, query);
        st32(probe + kProbeTraversal, traversal);
        st32(probe + kProbeRays, rays);
    }
    // A ProbeTarget named `name` (0 for none) with these flags, shapes and
    // enable bits; appended to the probe's list.
    uint32_t target(const char* name, uint32_t flags, std::vector<uint32_t> shapes, uint32_t enabled = ~0u) {
        const uint32_t t = new_object(0x2C, kPlainVt);
        st32(t + kTargetName, name != nullptr ? text(name) : 0);
        st32(t + kTargetFlags, flags);
        const uint32_t set = alloc(0x24);
        st32(set + 0x1C, list(shapes));
        const uint32_t bits = list({enabled});
        st32(set + 0x20, bits);
        st32(t + kTargetShapes, set);
        push_into(targets, t);
        return t;
    }
    // Query box and one segment so that a pass runs.
    void query_box(float x0, float z0, float x1, float z1, uint32_t flags) {
        stf(query + kQueryLower, x0);
        stf(query + kQueryLower + 8, z0);
        stf(query + kQueryUpper, x1);
        stf(query + kQueryUpper + 8, z1);
        st32(query + kQueryFlags, flags);
    }
    void one_segment() { thiscall(&fw_probe_query_add_segment, query, vec(0, 0, 0), vec(1, 0, 0)); }
    std::vector<std::string> visited() {
        std::vector<std::string> out;
        for (const auto& v : world.visits) out.push_back(v.name + ":" + std::to_string(v.shape));
        return out;
    }
};

}  // namespace probe_world

namespace probe_world {

// One scripted hit: the shape index the traversal reports it under and its
// record.
struct Scripted {
    int32_t shape;
    std::vector<uint32_t> record;
};

struct Pass {
    uint32_t flags;
    int32_t segments;
    std::vector<float> upper, lower;
    std::vector<std::vector<float>> origins;  // segment origins
};

struct CallWorld {
    std::vector<std::vector<Scripted>> script;  // one entry per pass, in order
    std::vector<Pass> passes;
    std::vector<std::string> strings;  // pushed strings
    std::map<std::string, int32_t> names;
    std::vector<std::vector<uint32_t>> bit_calls;  // {address, set, bit}
};
inline CallWorld* c = nullptr;

// A probe whose CallComponent holds a value store in guest memory, and a
// traversal that reports the next scripted pass's hits for the first shape
// it visits.
class ProbeCalls : public ProbeScene {
protected:
    CallWorld calls_world;
    uint32_t calls = 0, store = 0, shape = 0;
    void SetUp() override {
        ProbeScene::SetUp();
        c = &calls_world;
        calls = new_object(0x20, kPlainVt);
        store = alloc(0x30);
        st32(calls + kCallsStore, store);
        for (uint32_t at : {kStoreBools, kStoreInts, kStoreFloats, kStoreVectors}) {
            const uint32_t l = new_object(20, kPlainVt);
            reserve(l, 16, 12);
            st32(store + at, l);
        }
        st32(probe + kProbeCalls, calls);
        shape = still_shape(0);
        target("wall", 0x1FF, {shape});
        place(0x001C4FD0, [] { push_value(kStoreBools, 1, {arg(1) & 0xFF}); ret(4); });
        place(0x001C5060, [] { push_value(kStoreInts, 4, {arg(1)}); ret(4); });
        place(0x001C51C0, [] { push_value(kStoreVectors, 12, {arg(1), arg(2), arg(3)}); ret(12); });
        place(0x001C4460, [] { c->strings.push_back(arg(1) != 0 ? gstr(arg(1)) : "(null)"); ret(4); });
        place(kVec3Normalize, [] {
            const uint32_t v = g_cpu.ecx;
            const float x = ldf(v), y = ldf(v + 4), z = ldf(v + 8);
            const float k = 1.0f / std::sqrt(x * x + y * y + z * z);
            stf(v, x * k);
            stf(v + 4, y * k);
            stf(v + 8, z * k);
            ret();
        });
        place(kVisit, [] {
            const uint32_t ctx = g_cpu.ecx;
            const uint32_t q = ld32(ctx + kTravQuery);
            Pass p{ld32(q + kQueryFlags), lds32(q + kQuerySegments), read3(q + kQueryUpper),
                   read3(q + kQueryLower), {}};
            const uint32_t pool = ld32(q + kQuerySegmentPool);
            for (int32_t i = 0; i < p.segments; ++i) p.origins.push_back(read3(ld32(ld32(pool + 16) + 4 * i) + 8));
            const size_t k = c->passes.size();
            c->passes.push_back(p);
            if (k < c->script.size()) {
                for (const auto& s : c->script[k]) {
                    st32(q + kQueryShape, static_cast<uint32_t>(s.shape));
                    const uint32_t rec = alloc(kRecordSize);
                    for (uint32_t w = 0; w < s.record.size(); ++w) st32(rec + 4 * w, s.record[w]);
                    iccall(ld32(ctx + kTravCallback), ctx, 0u, rec);
                }
            }
            ret(4);
        });
    }
    void TearDown() override {
        c = nullptr;
        ProbeScene::TearDown();
    }
    static void push_value(uint32_t which, uint32_t width, std::vector<uint32_t> words) {
        const uint32_t l = ld32(ld32(g_cpu.ecx + kCallsStore) + which);
        const uint32_t count = ld32(l + 8);
        if (count >= ld32(l + 12)) reserve(l, count * 2 + 4, width);
        const uint32_t at = ld32(l + 16) + count * width;
        for (uint32_t w = 0; w < words.size(); ++w) {
            if (width == 1) st8(at, static_cast<uint8_t>(words[w]));
            else st32(at + 4 * w, words[w]);
        }
        st32(l + 8, count + 1);
    }
    // Values on a typed stack of the store.
    void put(uint32_t which, uint32_t width, std::vector<uint32_t> words) {
        g_cpu.ecx = calls;
        push_value(which, width, std::move(words));
    }
    void put_vec(float x, float y, float z) {
        put(kStoreVectors, 12, {std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z)});
    }
    void put_float(float v) { put(kStoreFloats, 4, {std::bit_cast<uint32_t>(v)}); }
    void put_int(uint32_t v) { put(kStoreInts, 4, {v}); }
    uint32_t count(uint32_t which) const { return ld32(ld32(store + which) + 8); }
    std::vector<float> vec_result(uint32_t i) const { return read3(ld32(ld32(store + kStoreVectors) + 16) + 12 * i); }
    std::vector<uint32_t> bools() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count(kStoreBools); ++i) out.push_back(ld8(ld32(ld32(store + kStoreBools) + 16) + i));
        return out;
    }
    std::vector<uint32_t> ints() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count(kStoreInts); ++i) out.push_back(ld32(ld32(ld32(store + kStoreInts) + 16) + 4 * i));
        return out;
    }
};

}  // namespace probe_world
