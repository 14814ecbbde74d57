// Shared helpers of the math library tests.
//
// Every case runs under the two precision controls the game uses (24-bit,
// 0x007F, and 53-bit, 0x027F). Expected results are exact bit patterns;
// each table value is also recomputed on the host processor's own x87 unit,
// one instruction at a time under the same control word (`H` below), from
// the formula as the guest evaluates it, so a table and the reference agree
// before the routine is compared with either.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "game/math/math.h"
#include "support/guest_fixture.h"

namespace mt {

constexpr uint16_t kCw24 = 0x007F;
constexpr uint16_t kCw53 = 0x027F;

inline uint32_t bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline float flt(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The control word under which H runs its instructions.
inline uint16_t g_host_cw = kCw53;

enum class HostOp { kAdd, kSub, kMul, kDiv };

// One x87 instruction on the host: ST0 = a, ST1 = b, then FADD/FSUB/FMUL/
// FDIV ST0, ST1 under control word `cw` (the register forms whose
// destination is ST0 mean the same in every assembler syntax).
inline long double host_x87(HostOp op, long double a, long double b, uint16_t cw) {
    uint16_t saved;
    long double r;
    asm volatile("fnstcw %0" : "=m"(saved));
    switch (op) {
    case HostOp::kAdd:
        asm volatile("fldcw %3\n\tfadd %%st(1), %%st\n\tfldcw %4"
                     : "=t"(r) : "0"(a), "u"(b), "m"(cw), "m"(saved));
        break;
    case HostOp::kSub:
        asm volatile("fldcw %3\n\tfsub %%st(1), %%st\n\tfldcw %4"
                     : "=t"(r) : "0"(a), "u"(b), "m"(cw), "m"(saved));
        break;
    case HostOp::kMul:
        asm volatile("fldcw %3\n\tfmul %%st(1), %%st\n\tfldcw %4"
                     : "=t"(r) : "0"(a), "u"(b), "m"(cw), "m"(saved));
        break;
    case HostOp::kDiv:
        asm volatile("fldcw %3\n\tfdiv %%st(1), %%st\n\tfldcw %4"
                     : "=t"(r) : "0"(a), "u"(b), "m"(cw), "m"(saved));
        break;
    }
    return r;
}

// A value in a host x87 register (80 bits, so intermediate results are kept
// exactly as the register holds them).
struct H {
    long double v;
    H(long double x = 0) : v(x) {}
    H(double x) : v(x) {}
    H(float x) : v(x) {}
};
inline H operator+(H a, H b) { return host_x87(HostOp::kAdd, a.v, b.v, g_host_cw); }
inline H operator-(H a, H b) { return host_x87(HostOp::kSub, a.v, b.v, g_host_cw); }
inline H operator*(H a, H b) { return host_x87(HostOp::kMul, a.v, b.v, g_host_cw); }
inline H operator/(H a, H b) { return host_x87(HostOp::kDiv, a.v, b.v, g_host_cw); }
inline H operator-(H a) { return H(-a.v); }
// FST m32 on the host.
inline float hfl(H a) {
    float f;
    asm volatile("fsts %0" : "=m"(f) : "t"(a.v));
    return f;
}
inline uint32_t hbits(H a) { return bits(hfl(a)); }

// The guest's FSIN, FCOS, FPTAN and FPATAN on a formula value: the host
// functions with the x87's reduction, not rounded.
inline H hsin(H a) { return H(mirel_x87_sin(static_cast<double>(a.v))); }
inline H hcos(H a) { return H(mirel_x87_cos(static_cast<double>(a.v))); }
inline H htan(H a) { return H(mirel_x87_tan(static_cast<double>(a.v))); }
inline H hatan2(H y, H x) { return H(std::atan2(static_cast<double>(y.v), static_cast<double>(x.v))); }
// FSQRT on the host, under the control word.
inline H hsqrt(H a) {
    uint16_t saved;
    long double r;
    asm volatile("fnstcw %0" : "=m"(saved));
    asm volatile("fldcw %2\n\tfsqrt\n\tfldcw %3" : "=t"(r) : "0"(a.v), "m"(g_host_cw), "m"(saved));
    return r;
}

// Guest addresses used by the cases.
constexpr uint32_t kA = 0x00100000;  // matrices and vectors
constexpr uint32_t kB = 0x00100100;
constexpr uint32_t kC = 0x00100200;
constexpr uint32_t kD = 0x00100300;
constexpr uint32_t kSlot = 0x00100400;  // result slot
constexpr uint32_t kArray = 0x00101000;

// The constants of the game's data as the cases place them.
constexpr float kEps = 1.0f / 1024;  // 0x30AD1C
constexpr uint32_t kOkWord = 0xA0A0A0A0u;        // word at 0x3B72D0
constexpr uint32_t kSingularWord = 0x5B5B5B5Bu;  // word at 0x394A5C

// Matrices whose sums round differently under the two precisions and
// under different groupings.
constexpr float kAwkward[16] = {1.1f,     -2.3f,  1e8f,   0.3f,  3.7e-3f, 1.0f / 3, 7.77f, -0.2f,
                                -5.5f,    2.0f / 3, 1e-3f, 0.7f, 123.456f, -9.87f, 4.2e7f, 1.3f};
constexpr float kAwkward2[16] = {0.9f,  1e-4f, -3.3f,  2.5f,  -1e8f, 0.45f, 6.1f, 1.7f,
                                 2.2f,  -0.6f, 9.9e5f, -1.1f, 0.31f, 77.7f, -0.05f, 0.8f};

// Floats of random sign, exponent (2^-12 to 2^12) and mantissa from a fixed
// seed: sums of their products round differently under almost every
// grouping, so a sweep over many of them pins each formula's order.
struct Sweep {
    uint32_t state = 0x2545F491u;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint32_t exponent = 115 + (state >> 8) % 25;
        return flt((state & 0x80000000u) | exponent << 23 | (state * 2654435761u) >> 9);
    }
    void fill(float* out, unsigned n) {
        for (unsigned i = 0; i < n; ++i) out[i] = next();
    }
};
constexpr unsigned kSweepCases = 200;

// Fixture: guest memory with the constants, the control word of the
// parameter, and calls that check the guest's calling contract.
class MathTest : public GuestMemoryTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_cpu.fp_control_word = GetParam();
        g_host_cw = GetParam();
        stf(math::kOne, 1.0f);
        stf(math::kZero, 0.0f);
        stf(math::kEpsilon, kEps);
        stf(math::kDetEpsilon, 1e-6f);
        stf(math::kMinusOne, -1.0f);
        stf(math::kHalf, 0.5f);
        stf(math::kDepthFactor, -2.0f);
        st32(math::kStatusInverted, kOkWord);
        st32(math::kStatusSingular, kSingularWord);
    }
    bool cw24() const { return GetParam() == kCw24; }

    // Calls `fn` as a guest caller does: the arguments pushed last first,
    // ECX = self, a call. Checks that the callee removed its return address
    // and `pops` bytes of arguments, moved the x87 top by `pushed` values
    // and kept EBX, ESI, EDI and EBP; then removes what the callee left.
    uint32_t guest(mirel_fn fn, uint32_t self, std::initializer_list<uint32_t> args, uint32_t pops,
                   int pushed = 0) {
        return guest(fn, self, std::vector<uint32_t>(args), pops, pushed);
    }
    uint32_t guest(mirel_fn fn, uint32_t self, const std::vector<uint32_t>& args, uint32_t pops,
                   int pushed = 0) {
        const uint32_t kept[4] = {0x0B0B0B0Bu, 0x05050505u, 0x0D0D0D0Du, g_cpu.ebp};
        g_cpu.ebx = kept[0];
        g_cpu.esi = kept[1];
        g_cpu.edi = kept[2];
        const std::vector<uint32_t>& a = args;
        for (auto it = a.rbegin(); it != a.rend(); ++it) mirel::push(*it);
        const uint32_t esp = g_cpu.esp;
        const uint32_t top = g_cpu.fp_top;
        g_cpu.ecx = self;
        mirel::call(fn, 0x00DEAD00u);
        EXPECT_EQ(g_cpu.esp, esp + pops) << "return address and arguments removed";
        EXPECT_EQ(g_cpu.fp_top, (top - static_cast<uint32_t>(pushed)) & 7) << "x87 depth";
        EXPECT_EQ(g_cpu.ebx, kept[0]);
        EXPECT_EQ(g_cpu.esi, kept[1]);
        EXPECT_EQ(g_cpu.edi, kept[2]);
        EXPECT_EQ(g_cpu.ebp, kept[3]);
        g_cpu.esp = esp + 4 * static_cast<uint32_t>(a.size());
        return g_cpu.eax;
    }

    void put(uint32_t at, std::initializer_list<float> fs) {
        for (float f : fs) {
            stf(at, f);
            at += 4;
        }
    }
    void put_matrix(uint32_t at, const float (&m)[16]) {
        for (unsigned k = 0; k < 16; ++k) stf(at + 4 * k, m[k]);
    }
    void put_words(uint32_t at, const uint32_t* w, unsigned n) {
        for (unsigned i = 0; i < n; ++i) st32(at + 4 * i, w[i]);
    }
    std::vector<uint32_t> read_words(uint32_t at, unsigned n) {
        std::vector<uint32_t> w(n);
        for (unsigned i = 0; i < n; ++i) w[i] = ld32(at + 4 * i);
        return w;
    }
    // Element k of a guest matrix as a host x87 value.
    static H e(uint32_t m, unsigned k) { return H(ldf(m + 4 * k)); }
};

inline std::string cw_name(const ::testing::TestParamInfo<uint16_t>& p) {
    return p.param == kCw24 ? "Precision24" : "Precision53";
}

#define MATH_TEST_P(suite) \
    INSTANTIATE_TEST_SUITE_P(ControlWords, suite, ::testing::Values(mt::kCw24, mt::kCw53), mt::cw_name)

}  // namespace mt
