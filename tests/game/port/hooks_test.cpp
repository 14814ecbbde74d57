// Hooks on translated code: the culling scale and hook, the kick gate, the
// CRI idle gate and vblank trace, and the Direct3D fence glue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "game/port/hooks.h"
#include "kernel/threads/critsec.h"
#include "nv2a/nv2a.h"
#include "runtime/layout.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kBox = 0x00100000;
constexpr uint32_t kDev = 0x00200000;

class HooksTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = g_layout;
        g_layout.ram_size = 0x4000000;
        g_layout.nv2a_block = gptr(0xFD000000u);
    }
    void TearDown() override {
        g_layout = saved_;
        GuestMemoryTest::TearDown();
    }
    GuestMemoryLayout saved_{};
};

// ---------------------------------------------------------------- culling

struct CullCase {
    const char* name;
    const char* aspect;
    const char* renderer;
    const char* cull_scale;
    float recip;
};
void PrintTo(const CullCase& c, std::ostream* os) { *os << c.name; }

class HooksCull : public HooksTest, public ::testing::WithParamInterface<CullCase> {};

TEST_P(HooksCull, ScaleComesFromAspectRendererAndOverride) {
    const CullCase& c = GetParam();
    for (const char* v : {"QSG_ASPECT", "QSG_RENDERER", "QSG_SW_RENDER", "QSG_CULL_SCALE"}) unsetenv(v);
    if (c.aspect) setenv("QSG_ASPECT", c.aspect, 1);
    if (c.renderer) setenv("QSG_RENDERER", c.renderer, 1);
    if (c.cull_scale) setenv("QSG_CULL_SCALE", c.cull_scale, 1);

    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t k = 0; k < 4; ++k) stf(kBox + 16 * i + 4 * k, 1.0f + static_cast<float>(i));
    }
    g_cpu.ecx = kBox;
    testing::internal::CaptureStderr();
    qsg_cull_widen_hook();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(qsg_cull_x_scale(), c.recip, 1e-4);
    for (uint32_t i = 0; i < 8; ++i) {
        const float v = 1.0f + static_cast<float>(i);
        EXPECT_FLOAT_EQ(ldf(kBox + 16 * i), v * qsg_cull_x_scale()) << i;
        for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(ldf(kBox + 16 * i + 4 * k), v);  // y, z, w untouched
    }
    if (c.recip != 1.0f) {
        char line[128];
        std::snprintf(line, sizeof line, "[WS] descarte de objetos do jogo alargado x%.3f em x (sub_000BC050)\n",
                      1.0f / c.recip);
        EXPECT_EQ(err, line);
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HooksCull,
    ::testing::Values(CullCase{"Default", nullptr, nullptr, nullptr, 1.0f},
                      CullCase{"Wide169", "16:9", nullptr, nullptr, 1.0f / 1.4f},
                      CullCase{"CpuRendererKeepsOne", "16:9", "cpu", nullptr, 1.0f},
                      CullCase{"OverrideTwo", nullptr, nullptr, "2", 0.5f},
                      CullCase{"OverrideNineIgnored", nullptr, nullptr, "9", 1.0f},
                      CullCase{"AspectOutOfRange", "5:1", nullptr, nullptr, 1.0f}),
    [](const ::testing::TestParamInfo<CullCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- kick gate

int g_body_runs = 0;
void body() { ++g_body_runs; }

TEST_F(HooksTest, KickGateWrapsTheKickByDefault) {
    unsetenv("QSG_KICK_GATE");
    testing::internal::CaptureStderr();
    xbox_Nv2aAckStart();
    testing::internal::GetCapturedStderr();
    g_body_runs = 0;
    qsg_kick_gate_wrap(body);
    qsg_kick_gate_wrap(body);  // waits until the GPU thread took the first kick
    xbox_Nv2aAckStop();
    uint64_t calls = 0;
    xbox_Nv2aKickStats(&calls, nullptr, nullptr);
    EXPECT_EQ(g_body_runs, 2);
    EXPECT_EQ(calls, 0u + 2u);
}

TEST_F(HooksTest, KickGateOffRunsTheKickAlone) {
    setenv("QSG_KICK_GATE", "0", 1);
    testing::internal::CaptureStderr();
    xbox_Nv2aAckStart();
    xbox_Nv2aAckStop();  // a gate would now wait for ever
    testing::internal::GetCapturedStderr();
    g_body_runs = 0;
    qsg_kick_gate_wrap(body);
    qsg_kick_gate_wrap(body);  // would wait forever with the gate on
    uint64_t calls = 9;
    xbox_Nv2aKickStats(&calls, nullptr, nullptr);
    EXPECT_EQ(g_body_runs, 2);
    EXPECT_EQ(calls, 0u);
}

// ---------------------------------------------------------------- CRI

TEST_F(HooksTest, CriIdleGateReturnsAtOnceWhileTheLockIsHeld) {
    unsetenv("QSG_CRI_IDLE_GATE");
    g_body_runs = 0;
    const uint32_t esp0 = g_cpu.esp;
    st32(esp0, 0x00012345);  // return address
    g_cpu.eax = 7;
    qsg_cri_idle_gate_wrap(body);  // lock free: the routine runs
    EXPECT_EQ(g_body_runs, 1);
    EXPECT_EQ(g_cpu.esp, esp0);

    std::promise<void> held, release;
    std::thread holder([&] {
        xbox_RtlEnterCriticalSection(gptr(kCriLockVa));
        held.set_value();
        release.get_future().wait();
        xbox_RtlLeaveCriticalSection(gptr(kCriLockVa));
    });
    held.get_future().wait();
    qsg_cri_idle_gate_wrap(body);
    EXPECT_EQ(g_body_runs, 1);
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.esp, esp0 + 4);
    release.set_value();
    holder.join();

    g_cpu.esp = esp0;
    qsg_cri_idle_gate_wrap(body);  // free again, and left free by the last run
    EXPECT_EQ(g_body_runs, 2);
}

TEST_F(HooksTest, CriVblankTraceReportsLongGaps) {
    setenv("QSG_CRI_TRACE", "1", 1);
    st32(g_cpu.esp, 0x0024D7A0);
    testing::internal::CaptureStderr();
    qsg_cri_vblank_trace_hook();
    qsg_cri_vblank_trace_hook();  // within 60 ms: nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    qsg_cri_vblank_trace_hook();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[CRI] espera de vblank: ", 0), 0u) << err;
    EXPECT_NE(err.find(" ms desde a anterior (ret guest 0x0024D7A0, flip 0)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[CRI]", 1), std::string::npos) << err;
}

// ---------------------------------------------------------------- fence glue

class HooksFence : public HooksTest {
protected:
    void SetUp() override {
        setenv("MIREL_TITLE_KEVENTS", "1", 1);
        HooksTest::SetUp();
        st32(kD3dDevicePtrVa, kDev);
        // The device's fence event: a synchronization KEVENT, not signalled.
        st8(kDev + kD3dDeviceFenceEvent, 1);
        st8(kDev + kD3dDeviceFenceEvent + 2, 4);
    }
    uint32_t signalled() { return ld32(kDev + kD3dDeviceFenceSignal); }
};

TEST_F(HooksFence, SoftwareMethodFiveSetsTheFenceEvent) {
    on_software_method(4);
    EXPECT_EQ(signalled(), 0u);
    testing::internal::CaptureStderr();
    on_software_method(5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(signalled(), 1u);
}

TEST_F(HooksFence, WatchFindsTheSemaphoreAndSetsTheEventWhenIdle) {
    EXPECT_EQ(fence_watch_poll(), 1u);  // no semaphore yet
    st32(kDev + kD3dDeviceSemaphore, 0x80001000);
    *xbox_Nv2aRegPtr(0x800040) = 0x1000;
    *xbox_Nv2aRegPtr(0x800044) = 0x1000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fence_watch_poll(), 50u);  // found; first sight of this put
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[D3D] semaforo da GPU em 0x80001000 (device 0x00200000)\n");
    // The executor now writes semaphore releases there.
    g_layout.contig_view = gptr(0x80000000u);
    nv2a_pb_exec_method(0, 0x1D70, 0x99);
    EXPECT_EQ(ld32(0x80001000), 0x99u);

    fence_watch_poll();  // first idle poll
    EXPECT_EQ(signalled(), 0u);
    testing::internal::CaptureStderr();
    fence_watch_poll();  // second: set
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(signalled(), 1u);
    st32(kDev + kD3dDeviceFenceSignal, 1);
    fence_watch_poll();
    fence_watch_poll();
    fence_watch_poll();  // still signalled: nothing more
    st32(kDev + kD3dDeviceFenceSignal, 0);  // the game consumed it: set again at the next poll
    fence_watch_poll();
    EXPECT_EQ(signalled(), 1u);

    // The GPU busy: no idle polls.
    st32(kDev + kD3dDeviceFenceSignal, 0);
    *xbox_Nv2aRegPtr(0x800040) = 0x2000;
    fence_watch_poll();
    fence_watch_poll();
    fence_watch_poll();
    EXPECT_EQ(signalled(), 0u);
}

}  // namespace
