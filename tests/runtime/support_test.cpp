// Support routines of translated code: x87 numerics, guest setjmp/longjmp
// across translated frames, the debug service, tracing, the profile and the
// exit hook.
#include "runtime/support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/crt.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

using namespace mirel;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Number of significant bits of a finite non-zero double's mantissa.
int significant_bits(double x) {
    int e = 0;
    double m = std::fabs(std::frexp(x, &e));
    int bits = 0;
    while (m != 0) {
        m = m * 2;
        const double whole = std::floor(m);
        m -= whole;
        ++bits;
    }
    return bits;
}

// ---------------------------------------------------------------- round24

TEST(SupportRound24, RoundsToSingleInsideTheFloatRange) {
    struct Case {
        double in;
        double out;
    } cases[] = {
        {0.1, static_cast<double>(0.1f)},
        {-0.1, static_cast<double>(-0.1f)},
        {1.0, 1.0},
        {1.0 + std::ldexp(1.0, -24), 1.0},                                  // tie: even
        {1.0 + 3 * std::ldexp(1.0, -24), 1.0 + std::ldexp(1.0, -22)},       // tie: even up
        {1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40), 1.0 + std::ldexp(1.0, -23)},
        {static_cast<double>(FLT_MIN), static_cast<double>(FLT_MIN)},
        {static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirel_fp_round24(c.in), c.out) << c.in;
    }
}

TEST(SupportRound24, KeepsTheDoubleExponentOutsideTheFloatRange) {
    // Below the float normal range: 24 significant bits, still a normal double.
    const double tiny = mirel_fp_round24(1e-40);
    EXPECT_EQ(std::fpclassify(tiny), FP_NORMAL);
    EXPECT_NE(tiny, static_cast<double>(static_cast<float>(1e-40)));  // not a float denormal
    EXPECT_LE(significant_bits(tiny), 24);
    EXPECT_NEAR(tiny, 1e-40, 1e-40 * std::ldexp(1.0, -24));

    // Far below and far above: no flush to zero, no overflow to infinity.
    for (double x : {1e-300, -3.3e-200, 1e39, -7.7e300, static_cast<double>(FLT_MAX) * (1 + 1e-9)}) {
        const double r = mirel_fp_round24(x);
        EXPECT_TRUE(std::isfinite(r)) << x;
        EXPECT_NE(r, 0.0) << x;
        EXPECT_LE(significant_bits(r), 24) << x;
        EXPECT_NEAR(r, x, std::fabs(x) * std::ldexp(1.0, -24)) << x;
    }
    // Just above FLT_MAX the rounded mantissa is FLT_MAX's, not infinity.
    EXPECT_EQ(mirel_fp_round24(static_cast<double>(FLT_MAX) * (1 + 1e-12)),
              static_cast<double>(FLT_MAX));
}

TEST(SupportRound24, ZeroInfinityAndNaNPassThrough) {
    EXPECT_EQ(mirel_fp_round24(0.0), 0.0);
    EXPECT_TRUE(std::signbit(mirel_fp_round24(-0.0)));
    EXPECT_EQ(mirel_fp_round24(INFINITY), INFINITY);
    EXPECT_EQ(mirel_fp_round24(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(mirel_fp_round24(NAN)));
}

// ---------------------------------------------------------------- cosine

TEST(SupportX87Cos, SmallAnglesAreThePlainCosine) {
    for (double a : {0.0, 0.5, -0.5, 0.7853981633974483, -0.7853981633974483}) {
        EXPECT_EQ(mirel_x87_cos(a), std::cos(a)) << a;
    }
    EXPECT_TRUE(std::isnan(mirel_x87_cos(INFINITY)));
    EXPECT_TRUE(std::isnan(mirel_x87_cos(NAN)));
}

TEST(SupportX87Cos, LargeAnglesCarryTheReductionError) {
    constexpr double kErr = 1.2874146789751208e-21;
    // 1e6: the reduction term is small, first order.
    const double a = 1e6;
    const double expected = std::cos(a) - std::sin(a) * (kErr * a);
    EXPECT_EQ(mirel_x87_cos(a), expected);
    EXPECT_NE(mirel_x87_cos(a), std::cos(a));
    // Just above pi/4 the term is far below one unit: same as cos.
    EXPECT_NEAR(mirel_x87_cos(1.0), std::cos(1.0), 1e-16);

    // 1e20: the term is ~0.13 rad, the result is cos(angle + d).
    const double b = 1e20;
    const double d = kErr * b;
    const double want = std::cos(b) * std::cos(d) - std::sin(b) * std::sin(d);
    EXPECT_NEAR(mirel_x87_cos(b), want, 1e-15);
    EXPECT_GT(std::fabs(mirel_x87_cos(b) - std::cos(b)), 1e-3);
    // Odd in the angle's sign for sin, even for cos: cos(-x) == cos(x).
    EXPECT_EQ(mirel_x87_cos(-b), mirel_x87_cos(b));
}

// ---------------------------------------------------------------- 80-bit load

TEST(SupportF80Load, DecodesExtendedValues) {
    struct Case {
        uint64_t mantissa;
        uint16_t se;
        double out;
    } cases[] = {
        {0x8000000000000000ull, 0x3FFF, 1.0},
        {0x8000000000000000ull, 0xBFFE, -0.5},
        {0xC000000000000000ull, 0x4000, 3.0},
        {0xC90FDAA22168C235ull, 0x4000, M_PI},          // pi, rounded to 53 bits
        {0xFFFFFFFFFFFFFFFFull, 0x3FFE, 1.0},           // rounds up to 1.0
        {0, 0, 0.0},
        {0x8000000000000000ull, 0x7FFF, INFINITY},
        {0x8000000000000000ull, 0xFFFF, -INFINITY},
        {0x0000000000000000ull, 0xFFFF, -INFINITY},     // integer bit ignored
        {0x8000000000000000ull, 0x43FE, std::ldexp(1.0, 1023)},
        {0x8000000000000000ull, 0x3C01, std::ldexp(1.0, -1022)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirel_f80_load(c.mantissa, c.se), c.out) << std::hex << c.mantissa << " " << c.se;
    }
    EXPECT_TRUE(std::signbit(mirel_f80_load(0, 0x8000)));
    EXPECT_TRUE(std::isnan(mirel_f80_load(0xC000000000000000ull, 0x7FFF)));
    EXPECT_TRUE(std::isnan(mirel_f80_load(0x0000000000000001ull, 0xFFFF)));
    // Out of the double's range: infinity and zero, no trap.
    EXPECT_EQ(mirel_f80_load(0x8000000000000000ull, 0x7FFE), INFINITY);
    EXPECT_EQ(mirel_f80_load(0x8000000000000000ull, 0x0001), 0.0);
}

// ---------------------------------------------------------------- setjmp slots

// Sets `depth` nested recovery points (guest buffers 0x1000 + 64 k), then
// runs `inner` inside the innermost; returns how many blocks ran.
int nest_points(int depth, const std::function<void()>& inner, int* refused_at = nullptr) {
    int ran = 0;
    std::function<void(int)> level = [&](int k) {
        if (k == depth) {
            inner();
            return;
        }
        const bool set = MIREL_SETJMP(0x1000u + 64u * static_cast<uint32_t>(k), v) {
            (void)v;
            ++ran;
            level(k + 1);
        };
        if (!set && refused_at) *refused_at = k;
    };
    level(0);
    return ran;
}

TEST(SupportSetjmp, ThirtyTwoPointsNestAndTheThirtyThirdIsRefused) {
    int refused_at = -1, live_inside = -1;
    CaptureStderr();
    const int ran = nest_points(
        33, [&] { live_inside = mirel_setjmp_live(); }, &refused_at);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(ran, 32);
    EXPECT_EQ(refused_at, 32);
    EXPECT_EQ(live_inside, -1);  // the refused block's inner work never ran
    EXPECT_NE(log.find("refused"), std::string::npos);
    EXPECT_EQ(mirel_setjmp_live(), 0);
    // Thirty-two are accepted again once the frames returned.
    EXPECT_EQ(nest_points(32, [&] { live_inside = mirel_setjmp_live(); }), 32);
    EXPECT_EQ(live_inside, 32);
}

TEST(SupportSetjmp, APointIsGivenBackWhenItsFrameReturnsEitherWay) {
    EXPECT_TRUE(MIREL_SETJMP(0x2000, v) { EXPECT_EQ(mirel_setjmp_live(), 1); });
    EXPECT_EQ(mirel_setjmp_live(), 0);
    // A host exception passing through the block gives the point back too.
    EXPECT_THROW((void)(MIREL_SETJMP(0x2000, v) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(mirel_setjmp_live(), 0);
    // Points given back leave room: 100 sequential points never run out.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(MIREL_SETJMP(0x3000 + 64 * i, v) {});
    }
}

// Counts constructions and destructions of a host object held by a
// translated frame.
struct Held {
    static inline int made = 0, gone = 0;
    std::string text;
    Held() : text(64, 'h') { ++made; }
    ~Held() { ++gone; }
};

void frame_with_host_objects(uint32_t buffer, int value) {
    Held held;
    std::string name = "a host string longer than the short-string buffer";
    mirel_guest_longjmp(buffer, value);
}

class SupportSetjmpJump : public GuestMemoryTest {};

TEST_F(SupportSetjmpJump, ALongjmpReleasesHostObjectsOfTheFramesItCrosses) {
    Held::made = Held::gone = 0;
    int direct = 0, jumped = 0, seen = 0;
    const bool set = MIREL_SETJMP(0x4000, v) {
        if (v == 0) {
            ++direct;
            frame_with_host_objects(0x4000, 9);
            ADD_FAILURE() << "the longjmp returned";
        } else {
            ++jumped;
            seen = v;
        }
    };
    EXPECT_TRUE(set);
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(jumped, 1);
    EXPECT_EQ(seen, 9);
    EXPECT_EQ(Held::made, 1);
    EXPECT_EQ(Held::gone, 1);
    EXPECT_EQ(mirel_setjmp_live(), 0);
}

// A longjmp that cannot land: on a thread of its own, which it ends.
struct EndedThread {
    bool after_call = false;  // the longjmp returned
    bool reached_end = false;
    int held_gone = 0;
};

void* jump_to(uint32_t buffer, EndedThread* out) {
    Held::gone = 0;
    {
        Held held;
        mirel_guest_longjmp(buffer, 1);
        out->after_call = true;
    }
    out->reached_end = true;
    return nullptr;
}

TEST(SupportSetjmp, ALongjmpToAnUnknownOrReleasedBufferIsReportedAndEndsTheThread) {
    for (uint32_t buffer : {0x5000u, 0x6000u}) {
        EndedThread seen;
        CaptureStderr();
        pthread_t t;
        struct Args {
            uint32_t buffer;
            EndedThread* out;
        } args{buffer, &seen};
        ASSERT_EQ(pthread_create(
                      &t, nullptr,
                      [](void* p) -> void* {
                          auto* a = static_cast<Args*>(p);
                          // 0x6000 was set and released before the jump.
                          if (a->buffer == 0x6000) (void)(MIREL_SETJMP(0x6000, v) {});
                          return jump_to(a->buffer, a->out);
                      },
                      &args),
                  0);
        pthread_join(t, nullptr);
        const std::string log = GetCapturedStderr();
        EXPECT_FALSE(seen.after_call) << std::hex << buffer;
        EXPECT_FALSE(seen.reached_end);
        EXPECT_EQ(Held::gone, 1);  // the ended thread's host objects were released
        EXPECT_NE(log.find("which no running frame holds"), std::string::npos);
    }
}

TEST(SupportSetjmp, PointsArePerThread) {
    int live_there = -1;
    (void)(MIREL_SETJMP(0x7000, v) {
        std::thread t([&] { live_there = mirel_setjmp_live(); });
        t.join();
        EXPECT_EQ(mirel_setjmp_live(), 1);
    });
    EXPECT_EQ(live_there, 0);
}

// A guest caller that calls the run-time library's setjmp and then a callee
// that longjmps back, written as the translator writes them.
constexpr uint32_t kJmpBuf = 0x00200000;       // guest jump buffer (a global)
constexpr uint32_t kInnerJmpBuf = 0x00200040;  // the callee's own buffer
constexpr uint32_t kCallerRet = 0x00401234;

struct Seen {
    int direct_returns = 0;
    int longjmp_returns = 0;
    uint32_t eax, ebx, esi, edi, ebp, esp, seh;
    // Registers right after the direct return of setjmp.
    uint32_t direct_ebp, direct_esp;
    int live_after = -1;
};
Seen g_seen;

// callee(value): clobbers the callee-saved registers, sets up a jump buffer
// of its own, then longjmps to the caller's buffer with `value`.
void test_callee() {
    Frame f(24);
    const uint32_t value = f.arg(1);
    g_cpu.ebx = 0xDEAD0001;
    g_cpu.esi = 0xDEAD0002;
    g_cpu.edi = 0xDEAD0003;
    g_cpu.seh_frame = 0xDEAD0004;
    push(kInnerJmpBuf);
    (void)(MIREL_SETJMP(kInnerJmpBuf, v) {
        if (v == 0) {
            push(0x00405555);
            rtl_setjmp();
        }
        g_cpu.esp += 4;
        mirel_guest_longjmp(kJmpBuf, static_cast<int>(value));
    });
    ADD_FAILURE() << "the callee continued after its longjmp";
}

// caller(value) -> EAX: the value the setjmp site saw through the longjmp.
void test_caller() {
    Frame f(32);
    g_cpu.ebx = 0x11111111;
    g_cpu.esi = 0x22222222;
    g_cpu.edi = 0x33333333;
    push(kJmpBuf);
    (void)(MIREL_SETJMP(kJmpBuf, r) {
        if (r == 0) {
            push(kCallerRet);
            rtl_setjmp();
        } else {
            g_cpu.eax = static_cast<uint32_t>(r);
        }
        g_cpu.esp += 4;  // cdecl: the caller removes setjmp's argument
        if (g_cpu.eax == 0) {
            ++g_seen.direct_returns;
            g_seen.direct_ebp = g_cpu.ebp;
            g_seen.direct_esp = g_cpu.esp;
            push(f.arg(1));
            call(test_callee, 0x00401240);
            g_cpu.esp += 4;
            g_cpu.eax = 0x0BADBAD0;  // the callee returned: it must not
        } else {
            ++g_seen.longjmp_returns;
            g_seen.eax = g_cpu.eax;
            g_seen.ebx = g_cpu.ebx;
            g_seen.esi = g_cpu.esi;
            g_seen.edi = g_cpu.edi;
            g_seen.ebp = g_cpu.ebp;
            g_seen.esp = g_cpu.esp;
            g_seen.seh = g_cpu.seh_frame;
            // The callee's point was given back on the way.
            g_seen.live_after = mirel_setjmp_live();
        }
    });
    f.leave();
    ret();
}

class SupportLongjmp : public GuestMemoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(SupportLongjmp, RestoresTheCallersRegistersAcrossTranslatedFrames) {
    const int value = GetParam();
    g_seen = Seen{};
    // On a thread of its own: fresh jump slots and registers, as a guest
    // thread starts.
    uint32_t esp0 = 0, esp_after = 0, ebp_after = 0, result = 0;
    std::thread guest([&] {
        g_cpu.esp = kStackTop - 16;
        g_cpu.ebp = 0x00EFFF00;
        esp0 = g_cpu.esp;
        result = ccall(test_caller, static_cast<uint32_t>(value));
        esp_after = g_cpu.esp;
        ebp_after = g_cpu.ebp;
    });
    guest.join();

    EXPECT_EQ(g_seen.direct_returns, 1);
    EXPECT_EQ(g_seen.longjmp_returns, 1);
    EXPECT_EQ(g_seen.eax, value == 0 ? 1u : static_cast<uint32_t>(value));
    EXPECT_EQ(result, g_seen.eax);
    EXPECT_EQ(g_seen.ebx, 0x11111111u);
    EXPECT_EQ(g_seen.esi, 0x22222222u);
    EXPECT_EQ(g_seen.edi, 0x33333333u);
    // EBP is the caller's frame; ESP is the saved +16 plus 4, i.e. exactly
    // where the direct return of setjmp left it.
    EXPECT_EQ(g_seen.ebp, g_seen.direct_ebp);
    EXPECT_EQ(g_seen.seh, g_seen.direct_ebp);
    EXPECT_EQ(g_seen.esp, g_seen.direct_esp);
    // (+16 plus 4, then the caller removed setjmp's argument.)
    EXPECT_EQ(g_seen.esp, ld32(kJmpBuf + 16) + 4 + 4);
    EXPECT_EQ(g_seen.live_after, 1);
    // The caller's frame unwinds normally afterwards.
    EXPECT_EQ(esp_after, esp0);
    EXPECT_EQ(ebp_after, 0x00EFFF00u);
}

INSTANTIATE_TEST_SUITE_P(Support, SupportLongjmp, ::testing::Values(7, 0, -1));

// ---------------------------------------------------------------- debug service

class SupportDebugService : public GuestMemoryTest {
protected:
    std::string print(uint16_t length, const std::string& text) {
        const uint32_t s = 0x00300000;
        st16(s, length);
        st32(s + 4, text.empty() ? 0 : cstr(0x00300100, text));
        CaptureStderr();
        mirel_debug_service(1, s);
        return GetCapturedStderr();
    }
};

TEST_F(SupportDebugService, PrintsTheGuestCountedString) {
    EXPECT_EQ(print(5, "hello"), "[GUEST] hello\n");
    EXPECT_EQ(print(5, "line\n"), "[GUEST] line\n");
    EXPECT_EQ(print(3, "abcdef"), "[GUEST] abc\n");  // the length rules, not the terminator
    EXPECT_EQ(print(0, "abc"), "");
    EXPECT_EQ(print(3, ""), "");  // text address 0
    CaptureStderr();
    mirel_debug_service(1, 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(SupportDebugService, OtherServicesAreReportedAndIgnored) {
    CaptureStderr();
    mirel_debug_service(2, 0x1234);
    mirel_debug_service(0, 0xFFFFFFFF);
    EXPECT_EQ(GetCapturedStderr(),
              "[GUEST] DebugService 2 (arg 0x00001234), ignored\n"
              "[GUEST] DebugService 0 (arg 0xFFFFFFFF), ignored\n");
}

// ---------------------------------------------------------------- tracing

// Every test case runs in its own process, so the switches (read once) can
// be set at the start of each.
class SupportTrace : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        unsetenv("MIREL_TRACE_PROFILE");
        unsetenv("MIREL_TRACE_ARGS");
        unsetenv("MIREL_TRACE_DEREF");
        unsetenv("MIREL_TRACE_BUDGET");
        g_cpu.esp = 0x00E00000;
        g_cpu.eax = 0xA;
        g_cpu.ecx = 0xC;
        g_cpu.esi = 0x51;
        g_cpu.edi = 0xD1;
        g_cpu.ebx = 0xB;
        words(g_cpu.esp, {0x00012345, 0x00020000, 5, 0x7});
    }
};

TEST_F(SupportTrace, WritesEntryExitAndEspLinesWithinTheBudget) {
    setenv("MIREL_TRACE_BUDGET", "2", 1);
    CaptureStderr();
    mirel_trace_enter("obj_make", 0x00012000);
    mirel_trace_exit("obj_make", 0x00012000);
    mirel_trace_esp("obj_make", "loop");  // budget spent
    mirel_trace_enter("obj_make", 0x00012000);
    EXPECT_EQ(GetCapturedStderr(),
              "[TRACE] -> obj_make (0x00012000)  from=00012345 esp=00E00000 eax=0000000A "
              "ecx=0000000C esi=00000051 edi=000000D1 ebx=0000000B\n"
              "[TRACE] <- obj_make (0x00012000)  esp=00E00000 eax=0000000A ecx=0000000C "
              "esi=00000051 edi=000000D1 ebx=0000000B\n");
}

TEST_F(SupportTrace, EspLineFormat) {
    CaptureStderr();
    mirel_trace_esp("gfx_draw", "after");
    EXPECT_EQ(GetCapturedStderr(), "[ESP] gfx_draw @after  esp=00E00000 esi=00000051 edi=000000D1\n");
}

TEST_F(SupportTrace, ZeroOrNegativeBudgetTracesNothing) {
    setenv("MIREL_TRACE_BUDGET", "-5", 1);
    CaptureStderr();
    mirel_trace_enter("a", 1);
    mirel_trace_exit("a", 1);
    mirel_trace_esp("a", "b");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(SupportTrace, ArgumentsAndDereferencedWords) {
    setenv("MIREL_TRACE_ARGS", "3", 1);
    setenv("MIREL_TRACE_DEREF", "1", 1);
    for (uint32_t i = 0; i < 12; ++i) st32(0x00020000 + 4 * i, 0x100 + i);
    g_cpu.eax = 0x00030000;
    for (uint32_t i = 0; i < 24; ++i) st32(0x00030000 + 4 * i, 0x200 + i);
    CaptureStderr();
    mirel_trace_enter("f", 0x1000);
    const std::string out = GetCapturedStderr();
    std::istringstream lines(out);
    std::string l1, l2, l3, l4, rest;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    std::getline(lines, rest);
    EXPECT_EQ(l1.rfind("[TRACE] -> f (0x00001000)  from=00012345 esp=00E00000 eax=00030000", 0), 0u);
    EXPECT_EQ(l2, "         args: 1=00020000 2=00000005 3=00000007");
    // Argument 1 points into guest data; 5 and 7 do not.
    EXPECT_EQ(l3,
              "         arg1 -> [00020000]: 00000100 00000101 00000102 00000103 00000104 "
              "00000105 00000106 00000107 00000108 00000109 0000010A 0000010B");
    std::string eax_line = "         [eax=00030000]:";
    for (uint32_t i = 0; i < 24; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, " %08X", 0x200 + i);
        eax_line += w;
    }
    EXPECT_EQ(l4, eax_line);
    EXPECT_EQ(rest, "");
}

TEST_F(SupportTrace, ArgumentCountOutOfRangeMeansEight) {
    setenv("MIREL_TRACE_ARGS", "99", 1);
    CaptureStderr();
    mirel_trace_enter("f", 0x1000);
    const std::string out = GetCapturedStderr();
    EXPECT_NE(out.find(" 8="), std::string::npos);
    EXPECT_EQ(out.find(" 9="), std::string::npos);
    EXPECT_EQ(out.find("arg1 ->"), std::string::npos);  // no dereference without the switch
}

// ---------------------------------------------------------------- profile

TEST_F(SupportTrace, ProfileCountsEntriesAndReportsHottestFirst) {
    setenv("MIREL_TRACE_PROFILE", "3", 1);
    CaptureStderr();
    prof_report();  // nothing counted yet: nothing written
    EXPECT_EQ(GetCapturedStderr(), "");

    CaptureStderr();
    mirel_trace_enter("alpha", 1);
    mirel_trace_enter("alpha", 1);
    mirel_trace_exit("alpha", 1);     // nothing while profiling
    mirel_trace_esp("alpha", "here");
    mirel_trace_enter("beta", 2);     // third call: the report comes first
    EXPECT_EQ(GetCapturedStderr(),
              "\n[PROFILE] 1 functions entered, hottest first:\n"
              "               2  alpha (0x00000001)\n");

    // Address 8193 hashes to address 1's slot and probes to the next one.
    mirel_trace_enter(nullptr, 8193);
    mirel_trace_enter("alpha", 1);
    CaptureStderr();
    prof_report();
    // Ties keep slot order: address 2 (slot 4962) before 8193 (slot 6578).
    EXPECT_EQ(GetCapturedStderr(),
              "\n[PROFILE] 3 functions entered, hottest first:\n"
              "               3  alpha (0x00000001)\n"
              "               1  beta (0x00000002)\n"
              "               1  ? (0x00002001)\n");
}

TEST_F(SupportTrace, ProfileTableFullDropsAndReportsForty) {
    setenv("MIREL_TRACE_PROFILE", "0x7FFFFFFF", 1);
    for (uint32_t a = 1; a <= 8192 + 5; ++a) mirel_trace_enter("f", a);
    mirel_trace_enter("f", 77);  // still counted: it holds a slot
    CaptureStderr();
    prof_report();
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(out.rfind("\n[PROFILE] 8192 functions entered (table full, some dropped), "
                        "hottest first:\n               2  f (0x0000004D)\n",
                        0),
              0u);
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 40u);
}

TEST(SupportProfileExit, ReportIsWrittenAtProcessExit) {
    EXPECT_EXIT(
        {
            setenv("MIREL_TRACE_PROFILE", "1", 1);
            mirel_trace_enter("gamma", 0x4242);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[PROFILE\\] 1 functions entered.*gamma \\(0x00004242\\)");
}

// ---------------------------------------------------------------- exit hook

std::string g_hook_log;
void hook_a(const char* occasion) { g_hook_log += std::string("a:") + occasion + ";"; }
void hook_b(const char* occasion) { g_hook_log += std::string("b:") + occasion + ";"; }

TEST(SupportExitHook, RunsTheLastStoredHook) {
    g_hook_log.clear();
    mirel_exit_hook_run("none yet");  // no hook: nothing
    mirel_exit_hook_set(hook_a);
    mirel_exit_hook_run("quit");
    mirel_exit_hook_set(hook_b);
    mirel_exit_hook_run("shutdown");
    EXPECT_EQ(g_hook_log, "a:quit;b:shutdown;");
}

// ---------------------------------------------------------------- process exit

int g_flushes = 0;
void flush_a() { ++g_flushes; std::fputs("flush a\n", stderr); }
void flush_b() { g_flushes += 10; std::fputs("flush b\n", stderr); }
void hook_exit(const char* occasion) { std::fprintf(stderr, "hook %s flushes %d\n", occasion, g_flushes); }
void stop_exit(int status, const char* occasion) {
    std::fprintf(stderr, "stop %d %s\n", status, occasion);
    mirel_exit_flush_run();
}

TEST(SupportExit, WithoutAStopTheClosersRunOnceThenTheHookThenTheProcessEnds) {
    EXPECT_EXIT(
        {
            mirel_exit_flush_add(flush_a);
            mirel_exit_flush_add(flush_b);
            mirel_exit_flush_add(flush_a);  // added once
            mirel_exit_hook_set(hook_exit);
            mirel_exit(5, "quit");
        },
        ::testing::ExitedWithCode(5), "flush a\nflush b\nhook quit flushes 11\n");
}

TEST(SupportExit, TheRegisteredStopRunsInsteadAndClosersStillRunOnce) {
    EXPECT_EXIT(
        {
            mirel_exit_flush_add(flush_a);
            mirel_exit_hook_set(hook_exit);
            mirel_stop_set(stop_exit);
            mirel_exit_flush_run();  // an earlier run: the stop's run does nothing
            mirel_exit(3, "watchdog");
        },
        ::testing::ExitedWithCode(3), "^flush a\nstop 3 watchdog\n$");
}

TEST(SupportExit, ASecondExitWaitsForTheFirst) {
    EXPECT_EXIT(
        {
            mirel_stop_set([](int, const char*) {
                // Another thread asks to exit while this one stops.
                std::thread([] { mirel_exit(9, "late"); }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::fputs("first stop done\n", stderr);
            });
            mirel_exit(4, "first");
        },
        ::testing::ExitedWithCode(4), "^first stop done\n$");
}

}  // namespace

