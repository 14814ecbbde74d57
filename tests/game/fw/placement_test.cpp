// Placement: the place call's transform (identity, offset, fixed and
// spinning angles, skipped zero angles), the flags raised while placed, the
// end of the placement and a followed node.
#include "game/core/globals.h"
#include "game/fw/arrange.h"
#include "game/math/math.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/load_world.h"

namespace {

using namespace load_world;
using namespace fwarr;

struct Ctx {
    std::vector<uint32_t> strings, ints, objects, vec3s;  // vec3s: address of three floats each
    std::vector<uint8_t> bools;
    uint32_t answer = 0;  // the target's matrix
    uint32_t ticks = 0;
    std::vector<std::vector<float>> transforms;
    std::vector<uint32_t> pushed;
};
Ctx* x = nullptr;

constexpr uint32_t kNodeSlot = 0x01E00000, kTicks = 0x01E00010;

class Placement : public LoadWorld {
protected:
    Ctx cx;
    uint32_t self = 0, owner = 0, calls = 0, def = 0, rs = 0;
    uint32_t el[2] = {0, 0};
    void SetUp() override {
        LoadWorld::SetUp();
        x = &cx;
        cstr(kEmpty, "");
        place(kPlaceNames, [] { g_cpu.eax = 0x00700000; ret(); });
        world.call_names = {{"place", 0}, {"stop", 1}, {"enabled", 2}, {"off", 3}, {"on", 4}, {"list", 5}, {"none", 6},
                    {"eighth", 7}, {"ninth", 8}};
        words(kPlaceTable, {0x001D4704, 0x001D493C, 0x001D4957, 0x001D496E, 0x001D4985, 0x001D499C, 0x001D49C3,
                            0x001D49C3});
        place(kCountStrings, [] { g_cpu.eax = static_cast<uint32_t>(x->strings.size()); ret(); });
        place(kGetString, [] { g_cpu.eax = arg(1) < x->strings.size() ? x->strings[arg(1)] : 0; ret(4); });
        place(kGetInt, [] { g_cpu.eax = arg(1) < x->ints.size() ? x->ints[arg(1)] : 0; ret(4); });
        place(kGetObject, [] { g_cpu.eax = arg(1) < x->objects.size() ? x->objects[arg(1)] : 0; ret(4); });
        place(kGetBool, [] { g_cpu.eax = arg(1) < x->bools.size() ? x->bools[arg(1)] : 0; ret(4); });
        place(kCountVec3s, [] { g_cpu.eax = static_cast<uint32_t>(x->vec3s.size()); ret(); });
        place(kGetVec3, [] {
            gmemset(arg(1), 0, 12);
            if (arg(2) < x->vec3s.size()) gmemcpy(arg(1), x->vec3s[arg(2)], 12);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(kGetMatrix, [] { gmemcpy(arg(1), x->answer, 64); g_cpu.eax = arg(1); ret(8); });
        place(kCallMethod, [] { note(kCallMethod, {arg(1), arg(2), arg(3), arg(4)}); ret(16); });
        place(kPushBoolValue, [] { x->pushed.push_back(arg(1)); ret(4); });
        place(kPushString, [] { x->pushed.push_back(arg(1)); ret(4); });
        place(kBindEntry, [] { note(kBindEntry, {arg(1), arg(2), arg(3), arg(4)}); ret(16); });
        place(kNewLink, [] {
            const uint32_t l = alloc(24);
            gmemset(l, 0, 24);
            st32(l + 4, 1);
            g_cpu.eax = l;
            ret();
        });
        place(kNodeSlot, [] {
            std::vector<float> m(16);
            for (uint32_t k = 0; k < 16; ++k) m[k] = ldf(arg(1) + 4 * k);
            x->transforms.push_back(m);
            ret(4);
        });
        place(kTicks, [] { g_cpu.eax = x->ticks; ret(); });
        // Bit sets: the holder's +32 object keeps its bits in the word at +16.
        place(kFlagsSetBit, [] { st32(ld32(g_cpu.ecx + 32) + 16, ld32(ld32(g_cpu.ecx + 32) + 16) | (1u << arg(1))); ret(4); });
        place(kFlagsClearBit, [] { st32(ld32(g_cpu.ecx + 32) + 16, ld32(ld32(g_cpu.ecx + 32) + 16) & ~(1u << arg(1))); ret(4); });
        place(kFlagsClearAll, [] { st32(ld32(g_cpu.ecx + 32) + 16, 0); ret(); });
        place(kBitsetTest, [] { g_cpu.eax = (ld32(g_cpu.ecx + 16) >> arg(1)) & 1; ret(4); });

        stf(kSpinThreshold, 1000.0f);
        stf(kSpinStep, 0.0010226538f);
        stf(kNoAngle, 0.0f);
        words(kDefaultAngles, {0, 0, 0});
        const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (uint32_t k = 0; k < 9; ++k) stf(kAxes + 4 * k, axes[k]);

        self = object(0x01D00000, 32);
        owner = object(0x01D00100, 96);
        calls = object(0x01D00200);
        rs = object(0x01D00300, 104);
        const uint32_t clock = object(0x01D00400), cvt = alloc(256);
        st32(cvt + 0x58, kTicks);
        st32(clock, cvt);
        st32(rs + 48, clock);
        words(self + 12, {owner, rs, calls});
        def = object(0x01D00500, 48);
        st32(def + kGroupFlags, holder(0));
        st32(def + kElementFlags, holder(2));
        st64(def + kDuration, 100);
        for (uint32_t i = 0; i < 2; ++i) {
            el[i] = object(0x01D00600, 56);
            st32(el[i] + 8, i);
            st32(el[i] + 12, def);
            const uint32_t node = object(0x01D00700), nvt = alloc(256);
            st32(nvt + 0x8C, kNodeSlot);
            st32(node, nvt);
            st32(el[i] + kNode, node);
            const uint32_t status = object(0x01D00800, 64);
            const uint32_t mark = object(0x01D00900, 16);
            st32(status + 32, list({mark}));
            st32(el[i] + kStatus, status);
        }
        st32(def + 24, list({el[0], el[1]}));
        st32(self + 24, list({def}));
        cx.answer = alloc(64);
        for (uint32_t k = 0; k < 16; ++k) stf(cx.answer + 4 * k, static_cast<float>(k) * 0.25f + 1.0f);
    }
    void TearDown() override {
        x = nullptr;
        LoadWorld::TearDown();
    }
    uint32_t holder(uint32_t n) {
        const uint32_t h = object(0x01D00A00, 40), bits = object(0x01D00B00, 20);
        st32(h + 32, bits);
        std::vector<uint32_t> items(n, 1);
        st32(h + 28, list(items));
        return h;
    }
    uint32_t vec(float a, float b, float c) {
        const uint32_t v = alloc(12);
        stf(v, a), stf(v + 4, b), stf(v + 8, c);
        return v;
    }
    uint8_t call(uint32_t e, const char* name) {
        const uint32_t m = alloc(24);
        gmemset(m, 0, 24);
        st32(m + 20, intern(name));
        const uint32_t esp0 = g_cpu.esp;
        const uint8_t al = static_cast<uint8_t>(thiscall(&fw_place_on_call, self, e, m) & 0xFF);
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    void update(uint32_t e) {
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&fw_place_update_element, self, e);
        EXPECT_EQ(g_cpu.esp, esp0);
    }
    // The expected transform: the answer, translated, then turned about
    // each axis whose angle is not zero.
    std::vector<float> model(uint32_t offset, std::vector<float> angles) {
        const uint32_t m = alloc(64);
        gmemcpy(m, cx.answer, 64);
        thiscall(&math_mat4_translate_local, m, offset);
        for (uint32_t k = 0; k < 3; ++k) {
            if (angles[k] != 0.0f) {
                uint32_t bits;
                std::memcpy(&bits, &angles[k], 4);
                thiscall(&math_mat4_multiply_by_built, m, bits, kAxes + 12 * k);
            }
        }
        std::vector<float> out(16);
        for (uint32_t k = 0; k < 16; ++k) out[k] = ldf(m + 4 * k);
        return out;
    }
    uint32_t group_bits() { return ld32(ld32(ld32(def + kGroupFlags) + 32) + 16); }
    uint32_t element_bits() { return ld32(ld32(ld32(def + kElementFlags) + 32) + 16); }
};

TEST_F(Placement, PlaceWithoutANameGivesIdentity) {
    EXPECT_EQ(call(el[0], "place"), 1);
    ASSERT_EQ(cx.transforms.size(), 1u);
    std::vector<float> id(16, 0.0f);
    id[0] = id[5] = id[10] = id[15] = 1.0f;
    EXPECT_EQ(cx.transforms[0], id);
    EXPECT_EQ(ld8(el[0] + kEnabled), 1);
    EXPECT_EQ(ld32(el[0] + 24), 0u);
    EXPECT_TRUE(calls_to(kCallMethod).empty());
}

TEST_F(Placement, OffsetAndAngles) {
    cx.strings = {intern("target")};
    cx.ints = {3};
    const uint32_t offset = vec(1.5f, -2.0f, 0.25f);
    const struct {
        std::vector<uint32_t> vec3s;
        uint32_t ticks;
        std::vector<float> angles;
    } cases[] = {
        {{offset}, 0, {0.0f, 0.0f, 0.0f}},
        {{offset, vec(0.5f, 0.0f, -0.75f)}, 0, {0.5f, 0.0f, -0.75f}},       // a zero angle skipped
        {{offset, vec(0.0f, 2.0f, 0.0f)}, 12345, {0.0f, 2.0f, 0.0f}},       // at or below the threshold
        {{offset, vec(0.0f, 1001.0f, 0.0f)}, 100, {0.0f, fl(X87(100.0) * xf(kSpinStep)), 0.0f}},
        {{offset, vec(0.3f, 1001.0f, 0.0f)}, 6144 * 3 + 100, {0.3f, fl(X87(100.0) * xf(kSpinStep)), 0.0f}},
        {{offset, vec(0.0f, 1001.0f, 0.0f)}, 6143, {0.0f, fl(X87(6143.0) * xf(kSpinStep)), 0.0f}},
    };
    for (const auto& c : cases) {
        cx.vec3s = c.vec3s;
        cx.ticks = c.ticks;
        cx.transforms.clear();
        EXPECT_EQ(call(el[0], "place"), 1);
        ASSERT_EQ(cx.transforms.size(), 1u);
        EXPECT_EQ(cx.transforms[0], model(offset, c.angles)) << c.ticks << " " << c.angles[1];
    }
    EXPECT_EQ(calls_to(kCallMethod).back(), (std::vector<uint32_t>{calls, kPlaceMethod, intern("target"), 3, kPlaceKey}));
}

TEST_F(Placement, TheGroupBitClearsWhenTheLastEnds) {
    st64(owner + 80, 1000);
    for (uint32_t e : el) {
        st64(ld32(e + kStatus) + 48, 1000);
        call(e, "place");
        update(e);
    }
    EXPECT_EQ(group_bits(), 1u);
    EXPECT_EQ(element_bits(), 3u);
    EXPECT_EQ(ld8(ld32(el[0] + kStatus) + 44), 1);
    EXPECT_EQ(ld64(ld32(el[0] + kStatus) + 56), ~0ull);
    EXPECT_EQ(ld8(item(ld32(ld32(el[0] + kStatus) + 32), 0) + 12), 1);
    EXPECT_EQ(ld32(el[0] + 24), 1u);
    st64(owner + 80, 1099);
    update(el[0]);
    EXPECT_EQ(ld8(el[0] + kEnabled), 1);
    EXPECT_EQ(call(el[0], "stop"), 1);
    update(el[0]);
    EXPECT_EQ(ld8(el[0] + kEnabled), 0);
    EXPECT_EQ(element_bits(), 2u);
    EXPECT_EQ(group_bits(), 1u);  // the second stays placed
    st64(owner + 80, 1100);       // its time is up
    update(el[1]);
    EXPECT_EQ(ld8(el[1] + kEnabled), 0);
    EXPECT_EQ(ld8(ld32(el[1] + kStatus) + 44), 0);
    EXPECT_EQ(element_bits(), 0u);
    EXPECT_EQ(group_bits(), 0u);
}

TEST_F(Placement, AFollowedNodeIsTrackedEachUpdate) {
    const uint32_t followed = object(0x01D00C00, 96);
    for (uint32_t k = 0; k < 16; ++k) stf(followed + 32 + 4 * k, k == 0 || k == 5 || k == 10 || k == 15 ? 1.0f : 0.0f);
    cx.strings = {intern("target")};
    const uint32_t offset = vec(1.0f, 2.0f, 3.0f);
    cx.vec3s = {offset};
    cx.bools = {1};
    cx.objects = {followed};
    call(el[0], "place");
    const uint32_t link = ld32(el[0] + kLink);
    ASSERT_NE(link, 0u);
    EXPECT_EQ(ld32(link + 4), 1u);
    EXPECT_EQ(ld32(link + 8), followed);
    EXPECT_EQ(ldf(link + 16), 2.0f);
    stf(followed + 32 + 48, 10.0f);  // the followed node moves
    cx.transforms.clear();
    update(el[0]);
    ASSERT_EQ(cx.transforms.size(), 1u);
    EXPECT_EQ(cx.transforms[0][12], 11.0f);
    EXPECT_EQ(cx.transforms[0][13], 2.0f);
    st64(owner + 80, 1000);
    call(el[0], "stop");
    update(el[0]);
    EXPECT_EQ(ld32(el[0] + kLink), 0u);
}

TEST_F(Placement, SmallCallsBindAndReset) {
    EXPECT_EQ(call(el[0], "enabled"), 1);
    EXPECT_EQ(call(el[0], "on"), 1);  // not enabled: no change
    EXPECT_EQ(ld8(ld32(el[0] + kStatus) + 44), 0);
    call(el[0], "place");
    EXPECT_EQ(call(el[0], "on"), 1);
    EXPECT_EQ(ld8(ld32(el[0] + kStatus) + 44), 1);
    EXPECT_EQ(call(el[0], "enabled"), 1);
    EXPECT_EQ(call(el[0], "list"), 1);
    EXPECT_EQ(cx.pushed, (std::vector<uint32_t>{0, 1, kListedStrings[0], kListedStrings[1], kListedStrings[2]}));
    EXPECT_EQ(call(el[0], "ninth"), 1);
    EXPECT_EQ(call(el[0], "unknown"), 1);
    thiscall(&fw_place_reset, self);
    EXPECT_EQ(ld8(el[0] + kEnabled), 0);
    EXPECT_EQ(ld8(ld32(el[0] + kStatus) + 44), 0);
    st8(el[1] + kEnabled, 1);
    thiscall(&fw_place_bind_element, self, el[1]);
    EXPECT_EQ(ld8(el[1] + kEnabled), 0);
    EXPECT_EQ(calls_to(kBindEntry), (std::vector<std::vector<uint32_t>>{{calls, el[1], kPlaceMethod, kEmpty, 1}}));
}

}  // namespace
