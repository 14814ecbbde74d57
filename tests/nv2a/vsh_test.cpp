// Vertex-program unit: uploads, every operation, write-back order, the
// decoded cache, and agreement of the two interpreters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "geom_fixture.h"
#include "nv2a/stages.h"
#include "nv2a/vsh.h"

namespace {

using geom_test::fbits;

constexpr uint8_t kConst = 0, kTemp = 1, kInput = 2;
constexpr uint8_t kXyzw = 0x1B;

struct Src {
    uint8_t src = kConst;
    uint8_t temp = 0;
    uint8_t neg = 0;
    uint8_t swz = kXyzw;
};

// One instruction in its fields; words() packs it as the NV2A stores it.
struct Insn {
    uint32_t mac = 0, ilu = 0, cidx = 0, vidx = 0;
    Src a, b, c;
    uint32_t mac_mask = 0, temp_dst = 15, ilu_mask = 0, out_mask = 0;
    uint32_t out_reg = 1, out_addr = 0, out_ilu = 0, rel = 0, final_ = 0;

    void words(uint32_t* w) const {
        w[0] = 0;
        w[1] = (ilu << 25) | (mac << 21) | (cidx << 13) | (vidx << 9) | (uint32_t{a.neg} << 8) | a.swz;
        w[2] = (uint32_t{a.temp} << 28) | (uint32_t{a.src} << 26) | (uint32_t{b.neg} << 25) |
               (uint32_t{b.swz} << 17) | (uint32_t{b.temp} << 13) | (uint32_t{b.src} << 11) |
               (uint32_t{c.neg} << 10) | (uint32_t{c.swz} << 2) | (uint32_t{c.temp} >> 2);
        w[3] = ((uint32_t{c.temp} & 3) << 30) | (uint32_t{c.src} << 28) | (mac_mask << 24) | (temp_dst << 20) |
               (ilu_mask << 16) | (out_mask << 12) | (out_reg << 11) | (out_addr << 3) | (out_ilu << 2) |
               (rel << 1) | final_;
    }
};

void load(uint32_t slot, const Insn& i) {
    uint32_t w[4];
    i.words(w);
    nv2a_vsh_set_instruction(slot, w);
}

void set_c(uint32_t i, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    nv2a_vsh_set_constant(i, v);
}

struct Out {
    float v[8][4];
};

class Nv2aVsh : public ::testing::Test {
protected:
    void SetUp() override {
        nv2a_vsh_reset_for_test();
        std::memset(in, 0, sizeof in);
    }
    // Runs with both interpreters, expects them to agree, returns the record.
    Out run(int expect = 1) {
        Out a, b;
        std::memset(&a, 0xCD, sizeof a);
        std::memset(&b, 0xCD, sizeof b);
        const int ra = vsh_run_fields(in, &a.v[0][0]);
        const int rb = vsh_run_decoded(in, &b.v[0][0]);
        EXPECT_EQ(ra, expect);
        EXPECT_EQ(rb, expect);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        return a;
    }
    float in[16][4];
};

// out position = MAC(op) of v0, v1, v2 (A = v0, B = v1, C = v2).
Insn mac_to_pos(uint32_t op) {
    Insn i;
    i.mac = op;
    i.vidx = 0;
    i.a.src = kInput;
    i.b.src = kInput;
    i.c.src = kInput;
    i.out_mask = 0xF;
    i.out_addr = 0;
    i.final_ = 1;
    return i;
}

TEST_F(Nv2aVsh, ProgramUploadCursorStopsAtLastSlot) {
    nv2a_vsh_set_load_slot(135);
    for (uint32_t k = 0; k < 4; ++k) nv2a_vsh_program_word(0x100 + k);
    const uint32_t rev = nv2a_vsh_revision();
    for (uint32_t k = 0; k < 8; ++k) nv2a_vsh_program_word(0xDEAD0000 + k);  // slots 136, 137: dropped
    EXPECT_EQ(nv2a_vsh_revision(), rev);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(nv2a_vsh_slot(135)[k], 0x100 + k);
    EXPECT_EQ(nv2a_vsh_slot(136), nullptr);
    for (uint32_t s = 0; s < 135; ++s) EXPECT_EQ(nv2a_vsh_slot(s)[0], 0u) << s;
}

TEST_F(Nv2aVsh, ConstantUploadDropsPastLastRegister) {
    nv2a_vsh_set_constant_load(191);
    for (int k = 0; k < 8; ++k) nv2a_vsh_constant_word(fbits(static_cast<float>(k + 1)));
    const float* c = nv2a_vsh_constant(191);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[3], 4.0f);
    EXPECT_EQ(nv2a_vsh_constant(0)[0], 0.0f);  // nothing wrapped round
    EXPECT_EQ(nv2a_vsh_constant(192), nv2a_vsh_constant(0));
    EXPECT_EQ(nv2a_vsh_constant(-1), nv2a_vsh_constant(0));
    nv2a_vsh_constant_component(191, 2, fbits(9.0f));
    nv2a_vsh_constant_component(192, 0, fbits(9.0f));
    nv2a_vsh_constant_component(5, 4, fbits(9.0f));
    EXPECT_EQ(c[2], 9.0f);
}

TEST_F(Nv2aVsh, FinalOnlyInstructionGivesDefaultRecord) {
    Insn i;
    i.final_ = 1;
    load(0, i);
    const Out o = run();
    const float want[8][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0},
                              {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    EXPECT_EQ(std::memcmp(o.v, want, sizeof want), 0);
}

TEST_F(Nv2aVsh, ProgramWithoutFinalFailsAndLeavesRecord) {
    load(0, mac_to_pos(1));  // final set
    Insn none = mac_to_pos(1);
    none.final_ = 0;
    for (uint32_t s = 0; s < kVshSlots; ++s) load(s, none);
    // The record is not written: it keeps the fill run() put there.
    auto untouched = [](const Out& o) {
        const auto* p = reinterpret_cast<const unsigned char*>(&o);
        for (size_t i = 0; i < sizeof o; ++i)
            if (p[i] != 0xCD) return false;
        return true;
    };
    EXPECT_TRUE(untouched(run(0))) << "past slot 135 without a final flag";
    nv2a_vsh_set_start_slot(136);
    EXPECT_TRUE(untouched(run(0))) << "start slot above 135";
}

struct MacCase {
    const char* name;
    uint32_t op;
    float a[4], b[4], c[4];
    float want[4];
};

TEST_F(Nv2aVsh, EveryMacOperation) {
    const float nan = std::nanf("");
    const MacCase cases[] = {
        {"nop", 0, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {0, 0, 0, 0}},
        {"mov", 1, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 2, 3, 4}},
        {"mul", 2, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {5, 12, 21, 32}},
        {"add", 3, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {10, 12, 14, 16}},
        {"mad", 4, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {14, 22, 32, 44}},
        {"dp3", 5, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {38, 38, 38, 38}},
        {"dph", 6, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {46, 46, 46, 46}},
        {"dp4", 7, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {70, 70, 70, 70}},
        {"dst", 8, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 12, 3, 8}},
        {"min", 9, {1, 7, nan, 4}, {5, 6, 7, nan}, {0, 0, 0, 0}, {1, 6, 7, nan}},
        {"max", 10, {1, 7, nan, 4}, {5, 6, 7, nan}, {0, 0, 0, 0}, {5, 7, 7, nan}},
        {"slt", 11, {1, 7, 3, -1}, {5, 6, 3, 0}, {0, 0, 0, 0}, {1, 0, 0, 1}},
        {"sge", 12, {1, 7, 3, -1}, {5, 6, 3, 0}, {0, 0, 0, 0}, {0, 1, 1, 0}},
        {"arl", 13, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 2, 3, 4}},
        {"mac14", 14, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 2, 3, 4}},
        {"mac15", 15, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 2, 3, 4}},
    };
    for (const MacCase& t : cases) {
        SCOPED_TRACE(t.name);
        nv2a_vsh_reset_for_test();
        // All operands of one instruction share the input index, so A, B
        // and C are first moved into R0..R2.
        std::memcpy(in[0], t.a, 16);
        std::memcpy(in[1], t.b, 16);
        std::memcpy(in[2], t.c, 16);
        for (uint32_t r = 0; r < 3; ++r) {
            Insn m;
            m.mac = 1;
            m.vidx = r;
            m.a.src = kInput;
            m.mac_mask = 0xF;
            m.temp_dst = r;
            load(r, m);
        }
        Insn op;
        op.mac = t.op;
        op.a.src = kTemp;
        op.a.temp = 0;
        op.b.src = kTemp;
        op.b.temp = 1;
        op.c.src = kTemp;
        op.c.temp = 2;
        op.out_mask = 0xF;
        op.final_ = 1;
        load(3, op);
        const Out o = run();
        for (int k = 0; k < 4; ++k) {
            if (std::isnan(t.want[k])) EXPECT_TRUE(std::isnan(o.v[0][k])) << k;
            else EXPECT_EQ(o.v[0][k], t.want[k]) << k;
        }
    }
}

struct IluCase {
    const char* name;
    uint32_t op;
    float c[4];
    float want[4];
};

TEST_F(Nv2aVsh, EveryIluOperation) {
    const float inf = INFINITY;
    const float rcc_lo = 5.421009893075242e-20f, rcc_hi = 1.884467052594122e19f;
    const IluCase cases[] = {
        {"nop", 0, {2, 3, 4, 5}, {0, 0, 0, 0}},
        {"mov", 1, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {"rcp", 2, {4, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"rcp -0", 2, {-0.0f, 0, 0, 0}, {inf, inf, inf, inf}},
        {"rcc big", 3, {1e30f, 0, 0, 0}, {rcc_lo, rcc_lo, rcc_lo, rcc_lo}},
        {"rcc tiny neg", 3, {-1e-30f, 0, 0, 0}, {-rcc_hi, -rcc_hi, -rcc_hi, -rcc_hi}},
        {"rcc plain", 3, {2, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rsq", 4, {-16, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"exp", 5, {2.5f, 0, 0, 0}, {4, 0.5f, std::exp2(2.5f), 1}},
        {"log", 6, {-10, 0, 0, 0}, {3, 1.25f, std::log2(10.0f), 1}},
        {"log 0", 6, {0, 0, 0, 0}, {-inf, 1, -inf, 1}},
        {"lit", 7, {0.5f, 2, 0, 3}, {1, 0.5f, 8, 1}},
        {"lit off", 7, {-0.5f, 2, 0, 3}, {1, 0, 0, 1}},
        {"lit clamp", 7, {1, 1.0f, 0, 500}, {1, 1, 1, 1}},
    };
    for (const IluCase& t : cases) {
        SCOPED_TRACE(t.name);
        nv2a_vsh_reset_for_test();
        std::memcpy(in[4], t.c, 16);
        Insn i;
        i.ilu = t.op;
        i.vidx = 4;
        i.c.src = kInput;
        i.out_mask = 0xF;
        i.out_ilu = 1;
        i.final_ = 1;
        load(0, i);
        const Out o = run();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(o.v[0][k], t.want[k]) << k;
    }
}

TEST_F(Nv2aVsh, SwizzleNegateMaskAndOutputs) {
    in[1][0] = 1;
    in[1][1] = 2;
    in[1][2] = 3;
    in[1][3] = 4;
    Insn i;
    i.mac = 1;
    i.vidx = 1;
    i.a.src = kInput;
    i.a.neg = 1;
    i.a.swz = (3 << 6) | (2 << 4) | (1 << 2) | 0;  // wzyx
    i.out_mask = 0xA;                              // x and z
    i.out_addr = 9;                                // texture coordinate 0
    load(0, i);
    Insn d = i;  // diffuse gets 2.0 and -1 values: clamped
    d.a.neg = 0;
    d.a.swz = kXyzw;
    d.out_mask = 0xF;
    d.out_addr = 3;
    load(1, d);
    Insn s = d;
    s.a.neg = 1;
    s.out_addr = 4;
    s.final_ = 1;
    load(2, s);
    in[1][0] = 1;
    const Out o = run();
    EXPECT_EQ(o.v[4][0], -4.0f);
    EXPECT_EQ(o.v[4][1], 0.0f);
    EXPECT_EQ(o.v[4][2], -2.0f);
    EXPECT_EQ(o.v[4][3], 1.0f);
    const float diffuse[4] = {1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(o.v[1], diffuse, 16), 0);
    const float spec[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(o.v[2], spec, 16), 0);
}

TEST_F(Nv2aVsh, ArlBiasAndRelativeFallback) {
    set_c(0, 100, 0, 0, 0);
    set_c(10, 7, 0, 0, 0);
    set_c(13, 13, 0, 0, 0);
    struct Case {
        float ax;
        uint32_t cidx;
        float want;
    } cases[] = {{2.9995f, 10, 13}, {-0.5f, 0, 100}, {-0.5f, 11, 7}, {1e30f, 10, 100}, {NAN, 10, 100}};
    for (const Case& t : cases) {
        nv2a_vsh_reset_for_test();
        set_c(0, 100, 0, 0, 0);
        set_c(10, 7, 0, 0, 0);
        set_c(13, 13, 0, 0, 0);
        in[0][0] = t.ax;
        Insn arl;
        arl.mac = 13;
        arl.a.src = kInput;
        load(0, arl);
        Insn mov;
        mov.mac = 1;
        mov.cidx = t.cidx;
        mov.rel = 1;
        mov.out_mask = 0xF;
        mov.final_ = 1;
        load(1, mov);
        EXPECT_EQ(run().v[0][0], t.want) << t.ax << " " << t.cidx;
    }
}

TEST_F(Nv2aVsh, MacAndIluWriteOrder) {
    // MAC writes R5; ILU writes R1 (MAC active), after the MAC.
    in[0][0] = 4;
    Insn both;
    both.mac = 1;
    both.ilu = 2;  // rcp
    both.a.src = kInput;
    both.c.src = kInput;
    both.mac_mask = 0xF;
    both.ilu_mask = 0xF;
    both.temp_dst = 5;
    load(0, both);
    Insn r1 = both;  // MAC and ILU both into R1: the ILU lands last
    r1.temp_dst = 1;
    load(1, r1);
    Insn out5;
    out5.mac = 1;
    out5.a.src = kTemp;
    out5.a.temp = 5;
    out5.out_mask = 0xF;
    out5.out_addr = 9;
    load(2, out5);
    Insn out1 = out5;
    out1.a.temp = 1;
    out1.out_addr = 10;
    out1.final_ = 1;
    load(3, out1);
    const Out o = run();
    EXPECT_EQ(o.v[4][0], 4.0f);
    EXPECT_EQ(o.v[5][0], 0.25f);
}

TEST_F(Nv2aVsh, TemporaryAliases) {
    in[0][0] = 3;
    Insn pos;  // oPos = v0
    pos.mac = 1;
    pos.a.src = kInput;
    pos.out_mask = 0xF;
    load(0, pos);
    Insn r0;  // R0 = 5 (from c[1])
    r0.mac = 1;
    r0.cidx = 1;
    r0.mac_mask = 0xF;
    r0.temp_dst = 0;
    load(1, r0);
    Insn read12;  // o9 = R12 (the position), o10 = temp 14 (R0)
    read12.mac = 1;
    read12.a.src = kTemp;
    read12.a.temp = 12;
    read12.out_mask = 0xF;
    read12.out_addr = 9;
    load(2, read12);
    Insn read14 = read12;
    read14.a.temp = 14;
    read14.out_addr = 10;
    read14.final_ = 1;
    load(3, read14);
    set_c(1, 5, 5, 5, 5);
    const Out o = run();
    EXPECT_EQ(o.v[4][0], 3.0f);
    EXPECT_EQ(o.v[5][0], 5.0f);
}

TEST_F(Nv2aVsh, ContextWriteReachesConstantsOnlyWhenAllowed) {
    in[0][0] = 42;
    Insn w;
    w.mac = 1;
    w.a.src = kInput;
    w.out_mask = 0xF;
    w.out_reg = 0;
    w.out_addr = 150;
    w.final_ = 1;
    load(0, w);
    Out o;
    nv2a_vsh_run(in, &o.v[0][0]);
    EXPECT_EQ(nv2a_vsh_constant(150)[0], 0.0f);
    nv2a_vsh_set_cxt_write(1);
    EXPECT_EQ(nv2a_vsh_run(in, &o.v[0][0]), 1);
    EXPECT_EQ(nv2a_vsh_constant(150)[0], 42.0f);
    w.out_addr = 200;  // beyond constant memory: nowhere
    load(0, w);
    EXPECT_EQ(nv2a_vsh_run(in, &o.v[0][0]), 1);
}

TEST_F(Nv2aVsh, DecodedCacheReuseAndInvalidation) {
    Insn i = mac_to_pos(1);
    i.a.src = kConst;
    i.cidx = 3;
    load(0, i);
    set_c(3, 1, 2, 3, 4);
    Out o;
    ASSERT_EQ(vsh_run_decoded(in, &o.v[0][0]), 1);
    EXPECT_EQ(nv2a_vsh_decode_builds(), 1u);
    EXPECT_EQ(nv2a_vsh_decoded_count(), 1u);
    set_c(3, 9, 9, 9, 9);  // constants: no rebuild, the new value is read
    ASSERT_EQ(vsh_run_decoded(in, &o.v[0][0]), 1);
    EXPECT_EQ(o.v[0][0], 9.0f);
    nv2a_vsh_set_start_slot(0);  // same start slot: no rebuild
    vsh_run_decoded(in, &o.v[0][0]);
    EXPECT_EQ(nv2a_vsh_decode_builds(), 1u);
    i.cidx = 4;  // a program word: rebuild
    load(0, i);
    set_c(4, 7, 7, 7, 7);
    vsh_run_decoded(in, &o.v[0][0]);
    EXPECT_EQ(nv2a_vsh_decode_builds(), 2u);
    EXPECT_EQ(o.v[0][0], 7.0f);
    load(5, i);
    nv2a_vsh_set_start_slot(5);  // a new start slot: rebuild
    vsh_run_decoded(in, &o.v[0][0]);
    EXPECT_EQ(nv2a_vsh_decode_builds(), 3u);
}

TEST_F(Nv2aVsh, InterpretersAgreeOnRandomPrograms) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> val(-4.0f, 4.0f);
    for (int prog = 0; prog < 300; ++prog) {
        nv2a_vsh_reset_for_test();
        for (auto& r : in)
            for (float& f : r) f = val(rng);
        for (uint32_t c = 0; c < kVshConsts; ++c) set_c(c, val(rng), val(rng), val(rng), val(rng));
        if (prog & 1) nv2a_vsh_set_cxt_write(1);
        const uint32_t len = 1 + rng() % 12;
        const uint32_t start = rng() % 4;
        for (uint32_t s = 0; s < len; ++s) {
            uint32_t w[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng()) & ~1u};
            if (s + 1 == len) w[3] |= 1;
            nv2a_vsh_set_instruction(start + s, w);
        }
        nv2a_vsh_set_start_slot(start);
        // Both interpreters may write constants: run each on the same start.
        float saved[kVshConsts][4];
        std::memcpy(saved, nv2a_vsh_constant(0), sizeof saved);
        Out a, b;
        std::memset(&a, 0, sizeof a);
        std::memset(&b, 0, sizeof b);
        const int ra = vsh_run_fields(in, &a.v[0][0]);
        float after_fields[kVshConsts][4];
        std::memcpy(after_fields, nv2a_vsh_constant(0), sizeof after_fields);
        for (uint32_t c = 0; c < kVshConsts; ++c) nv2a_vsh_set_constant(c, saved[c]);
        const int rb = vsh_run_decoded(in, &b.v[0][0]);
        ASSERT_EQ(ra, rb) << prog;
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << prog;
        ASSERT_EQ(std::memcmp(after_fields, nv2a_vsh_constant(0), sizeof after_fields), 0) << prog;
    }
}

TEST_F(Nv2aVsh, UploadsThroughTheExecutor) {
    // Program and constants sent as methods, then one run.
    Insn i;
    i.mac = 7;  // dp4 o9.x = v0 . c[100]
    i.a.src = kInput;
    i.b.src = kConst;
    i.cidx = 100;
    i.out_mask = 0x8;
    i.out_addr = 9;
    i.final_ = 1;
    uint32_t w[4];
    i.words(w);
    nv2a_pb_exec_method(0, 0x1E9C, 7);
    for (int k = 0; k < 4; ++k) nv2a_pb_exec_method(0, 0x0B00 + 4 * k, w[k]);
    nv2a_pb_exec_method(0, 0x1EA0, 7);
    nv2a_pb_exec_method(0, 0x1EA4, 100);
    const float c[4] = {1, 2, 3, 4};
    for (int k = 0; k < 4; ++k) nv2a_pb_exec_method(0, 0x0B80 + 4 * k, fbits(c[k]));
    for (int k = 0; k < 4; ++k) nv2a_pb_exec_method(0, 0x0A20 + 4 * k, fbits(10.0f + k));  // c[59]
    in[0][0] = 1;
    in[0][1] = 1;
    in[0][2] = 1;
    in[0][3] = 1;
    Out o;
    ASSERT_EQ(nv2a_vsh_run(in, &o.v[0][0]), 1);
    EXPECT_EQ(o.v[4][0], 10.0f);
    EXPECT_EQ(nv2a_vsh_constant(59)[2], 12.0f);
    EXPECT_EQ(nv2a_vsh_start_slot(), 7u);
}

TEST_F(Nv2aVsh, CheckModeAgreesSilently) {
    setenv("MIREL_VSH_CHECK", "1", 1);
    nv2a_vsh_reset_for_test();
    load(0, mac_to_pos(4));
    in[0][0] = 2;  // mad of v0 with itself: 2 x 2 + 2
    testing::internal::CaptureStderr();
    Out o;
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(nv2a_vsh_run(in, &o.v[0][0]), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.v[0][0], 6.0f);
    EXPECT_EQ(err, "[VSH-CHECK] 1024 runs identical\n");
    unsetenv("MIREL_VSH_CHECK");
}

TEST_F(Nv2aVsh, DumpListsEachProgramOnce) {
    setenv("MIREL_VSH_DUMP", "1", 1);
    nv2a_vsh_reset_for_test();
    Insn i = mac_to_pos(2);
    i.a.neg = 1;
    i.b.src = kConst;
    i.b.swz = 0;  // xxxx
    i.cidx = 5;
    i.rel = 1;
    load(0, i);
    char buf[40];
    dis_src(0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "-v0.xyzw");
    dis_src(0, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "c[a0.x+5].xxxx");
    testing::internal::CaptureStderr();
    Out o;
    nv2a_vsh_run(in, &o.v[0][0]);
    nv2a_vsh_run(in, &o.v[0][0]);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("program at slot 0"), err.rfind("program at slot 0"));
    EXPECT_NE(err.find("mul"), std::string::npos);
    unsetenv("MIREL_VSH_DUMP");
}

}  // namespace
