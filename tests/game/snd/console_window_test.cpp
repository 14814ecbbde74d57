// The console window's opens over its graphics context, the context setter
// and queries, the script-binding module and the pair store.
#include "devices_test_support.h"

namespace {

using namespace devt;
using namespace snd::dev;

constexpr uint32_t kWin = 0x02500000, kContextA = 0x02510000, kContextVt = 0x02510100, kContextB = 0x02520000;
constexpr uint32_t kOut = 0x02530000;

struct GfxCall {
    uint32_t slot;
    V record;
    bool operator==(const GfxCall&) const = default;
};
std::vector<GfxCall> s_gfx;
uint32_t s_current_mode = 0xFFFFFFFF, s_created_on = 0, s_contexts = 0;
void new_context() {
    s_created_on = arg(1);
    ++s_contexts;
    g_cpu.eax = kContextA;
    ret();
}
void current_mode() {
    s_gfx.push_back({48, {}});
    g_cpu.eax = s_current_mode;
    ret();
}
void mode_request() {
    V r;
    for (uint32_t k = 0; k < 8; ++k) r.push_back(ld32(arg(1) + 4 * k));
    s_gfx.push_back({44, r});
    g_cpu.eax = 3;
    ret(4);
}
void area() {
    s_gfx.push_back({30, {ld32(arg(1)), ld32(arg(1) + 4)}});
    ret(4);
}
uint32_t s_install = 0, s_remove = 0;
void bind_install() {
    ++s_install;
    ret();
}
void bind_remove() {
    ++s_remove;
    ret();
}

class ConsoleWindow : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gmemset(kWin, 0, 28);
        words(kWin, {0x02540000, 1});
        st32(kWin + kWinMode, 0xFFFFFFFF);
        words(kContextA, {kContextVt, 1});
        words(kContextB, {kContextVt, 1});
        st32(kContextVt + 4 * kGfxSlotCurrentMode, kFn + 0x3900);
        st32(kContextVt + 4 * kGfxSlotModeRequest, kFn + 0x3910);
        st32(kContextVt + 4 * kGfxSlotArea, kFn + 0x3920);
        place(kFn + 0x3900, &current_mode);
        place(kFn + 0x3910, &mode_request);
        place(kFn + 0x3920, &area);
        place(kGfxNewContext, &new_context);
        place(kBindInstall, &bind_install);
        place(kBindRemove, &bind_remove);
        s_gfx.clear();
        s_current_mode = 0xFFFFFFFF;
        s_contexts = 0;
        s_install = s_remove = 0;
    }
};

const uint32_t kOneF = fb(1.0f);

TEST_F(ConsoleWindow, TheFirstOpenCreatesTheContextAndRequestsTheMode) {
    EXPECT_EQ(method(&snd_dev_window_open, kWin, 320u, 240u), 1u);
    EXPECT_EQ(s_contexts, 1u);
    EXPECT_EQ(s_created_on, method(&core_object_owner_heap, kWin));
    EXPECT_EQ(ld32(kWin + kWinContext), kContextA);
    EXPECT_EQ(ld32(kContextA + 4), 1u) << "the window's reference only";
    EXPECT_EQ(s_gfx, (std::vector<GfxCall>{{44, {1, 320, 240, 24, 8, 16, 0, kOneF}}, {30, {320, 240}}}));
    EXPECT_EQ(ld32(kWin + kWinMode), 3u);
    EXPECT_EQ(method(&snd_dev_window_is_open, kWin), 1u);
}

TEST_F(ConsoleWindow, AValidModeIsKeptOnASecondOpen) {
    method(&snd_dev_window_open_default, kWin);
    s_gfx.clear();
    s_current_mode = 7;
    method(&snd_dev_window_clear_open, kWin);
    EXPECT_EQ(method(&snd_dev_window_is_open, kWin), 0u);
    EXPECT_EQ(method(&snd_dev_window_open_default, kWin), 1u);
    EXPECT_EQ(s_contexts, 1u);
    EXPECT_EQ(s_gfx, (std::vector<GfxCall>{{48, {}}, {30, {640, 480}}}));
    EXPECT_EQ(ld32(kWin + kWinMode), 7u);
    EXPECT_EQ(method(&snd_dev_window_is_open, kWin), 1u);
}

TEST_F(ConsoleWindow, WithoutAModeTheSecondOpenFallsBackToFreeFields) {
    method(&snd_dev_window_open, kWin, 640u, 480u);
    s_gfx.clear();
    method(&snd_dev_window_open, kWin, 800u, 600u);
    const uint32_t free_field = 0xFFFFFFFF;
    EXPECT_EQ(s_gfx, (std::vector<GfxCall>{{48, {}},
                                          {44, {1, 800, 600, free_field, free_field, free_field, free_field, kOneF}},
                                          {30, {800, 600}}}));
}

TEST_F(ConsoleWindow, ANullContextIsRefusedAndANewOneReplacesTheOld) {
    EXPECT_EQ(method(&snd_dev_window_set_context, kWin, kContextA), 1u);
    EXPECT_EQ(ld32(kContextA + 4), 2u);
    EXPECT_EQ(method(&snd_dev_window_set_context, kWin, 0u), 0u);
    EXPECT_EQ(ld32(kWin + kWinContext), kContextA);
    EXPECT_EQ(method(&snd_dev_window_set_context, kWin, kContextB), 1u);
    EXPECT_EQ(ld32(kContextA + 4), 1u);
    EXPECT_EQ(ld32(kContextB + 4), 2u);
    EXPECT_EQ(ld32(kWin + kWinContext), kContextB);
}

TEST_F(ConsoleWindow, QueriesAndTheSmallClasses) {
    method(&snd_dev_window_get_size, kWin, kOut, kOut + 4);
    EXPECT_EQ(ld32(kOut), 640u);
    EXPECT_EQ(ld32(kOut + 4), 480u);
    method(&snd_dev_window_get_origin, kWin, kOut, kOut + 4);
    EXPECT_EQ(ld64(kOut), 0u);
    EXPECT_EQ(method(&snd_dev_window_accept_mode, kWin, 1u, 2u, 3u, 4u), 1u);
    method(&snd_dev_script_install, kWin, 0u);
    method(&snd_dev_script_remove, kWin);
    EXPECT_EQ(s_install, 1u);
    EXPECT_EQ(s_remove, 1u);
    EXPECT_EQ(plain(&snd_dev_pair_set, 11u, 22u), 11u);
    EXPECT_EQ(g_cpu.ecx, 22u);
    EXPECT_EQ(plain(&snd_dev_pair_get, 0u), 11u);
    st32(kOut, 0);
    EXPECT_EQ(plain(&snd_dev_pair_get, kOut), 11u);
    EXPECT_EQ(ld32(kOut), 22u);
}

}  // namespace
