// Start-up: the configuration's checks, the set-up, the buffers and the
// timer; and the driver under the real timer while the game thread storms
// it.
#include <atomic>
#include <chrono>
#include <thread>

#include "driver_test_support.h"
#include "game/snd/start.h"
#include "game/snd/tick.h"
#include "platform/xapi.h"

using namespace mirel;
using namespace sndt;

namespace {

struct Alloc {
    uint32_t address, size, type, protection;
};
std::vector<Alloc> g_allocs;
void alloc_fake() {
    g_allocs.push_back({arg(1), arg(2), arg(3), arg(4)});
    g_cpu.eax = kSampleMemory;
    ret(16);
}

std::vector<uint32_t> g_create_flags;
uint32_t g_fail_every = 0;  // every n-th creation fails (0: none)
uint32_t g_created = 0;
void create_fake() {
    g_create_flags.push_back(ld32(arg(2) + 4));
    ++g_created;
    if (g_fail_every != 0 && g_created % g_fail_every == 0) {
        g_cpu.eax = 0x88780078u;
    } else {
        st32(arg(3), 0x00680000 + 0x40 * g_created);
        g_cpu.eax = 0;
    }
    ret(16);
}

std::atomic<uint32_t> g_status_calls{0};
void playing_status() {
    g_status_calls.fetch_add(1);
    st32(arg(2), 1);
    g_cpu.eax = 0;
    ret(8);
}

constexpr uint32_t kConfig = 0x00500000;

class SndStart : public SndDriverTest {
protected:
    void SetUp() override {
        SndDriverTest::SetUp();
        place(0x0029D857, &alloc_fake);
        place(kDsCreateBuffer, &create_fake);
        place(kDsGetStatus, &playing_status);
        g_allocs.clear();
        g_create_flags.clear();
        g_fail_every = 0;
        g_created = 0;
        st32(kInitialised, 0);
        st32(kStatePtr, 0);
    }
    void TearDown() override {
        xapi_time_events_stop();
        SndDriverTest::TearDown();
    }
    static int32_t init(uint32_t ds, uint32_t size, uint32_t base, uint8_t flag) {
        words(kConfig, {ds, size, base, flag});
        return static_cast<int32_t>(ccall(&snd_init, kConfig));
    }
    static void words(uint32_t at, std::initializer_list<uint32_t> w) {
        for (uint32_t v : w) st32(at, v), at += 4;
    }
    static int32_t start() {
        const int32_t r = static_cast<int32_t>(ccall(&snd_start));
        xapi_time_events_stop();
        return r;
    }
};

TEST_F(SndStart, InitChecks) {
    struct Case {
        uint32_t ds, size;
        int32_t result;
    };
    const Case cases[] = {{0x9000, 0, -1}, {0x9000, 0x801, -2}, {0, 0x800000, -3}, {0x9000, 0x800000, 0}};
    for (const Case& c : cases) {
        st32(kInitialised, 0);
        st32(kStatePtr, 0);
        st32(kDriverWord, 5);
        EXPECT_EQ(init(c.ds, c.size, 0, 0), c.result) << c.size;
        EXPECT_EQ(ld32(kStatePtr), kStateAddr);
        EXPECT_EQ(ld32(kDriverWord), 0u);
        EXPECT_EQ(ld32(kInitialised), c.result == 0 ? 1u : 0u);
    }
    EXPECT_EQ(ld32(kStateAddr + kDirectSound), 0x9000u);
    EXPECT_EQ(ld8(kStateAddr + kAllocate), 1);
    EXPECT_EQ(ld32(kStateAddr + kMemSize), 0x800000u);
}

TEST_F(SndStart, StartBeforeInitTouchesNothing) {
    st32(kStatePtr, kStateAddr);
    st8(kStateAddr + kGate, 0x55);
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(ld8(kStateAddr + kGate), 0x55);
    EXPECT_TRUE(g_allocs.empty());
    EXPECT_TRUE(g_create_flags.empty());
}

TEST_F(SndStart, AllocatesEightMebibytesAndSetsUp) {
    ASSERT_EQ(init(0x9000, 0x800000, 0, 0), 0);
    st8(kStateAddr + kGate, 0);
    EXPECT_EQ(start(), 0);
    ASSERT_EQ(g_allocs.size(), 1u);
    EXPECT_EQ(g_allocs[0].address, 0u);
    EXPECT_EQ(g_allocs[0].size, 0x800000u);
    EXPECT_EQ(g_allocs[0].type, 0x1000u);
    EXPECT_EQ(g_allocs[0].protection, 4u);
    const uint32_t s = kStateAddr;
    EXPECT_EQ(ld32(s + kMemBase), kSampleMemory);
    EXPECT_EQ(ld32(s + kAreaStart), kSampleMemory);
    EXPECT_EQ(ld8(s + kGate), 1);
    EXPECT_EQ(ld8(s + kPerTick), 64);
    EXPECT_EQ(ld64(s + kCounterRate), 733333333ull);
    EXPECT_NE(ld32(s + kTimerId), 0u);
    EXPECT_EQ(ld32(kInitialised), 2u);
    // 96 voices, 32 streams, 16 mix-ins (flag byte 0: 0x2010).
    ASSERT_EQ(g_create_flags.size(), 144u);
    for (uint32_t k = 0; k < 144; ++k) EXPECT_EQ(g_create_flags[k], k < 96 ? 0u : k < 128 ? 0x10u : 0x2010u) << k;
    EXPECT_EQ(ld8(s + kFreeList), 96);
    EXPECT_EQ(ld8(s + kStreamFree), 32);
    EXPECT_EQ(ld32(voice_rec(95) + kVBuffer), 0x00680000u + 0x40 * 96);
    // Noise: 100 values of the run-time's generator.
    EXPECT_NE(ld16(kNoiseBase), 0);
    // A second start changes nothing.
    const uint32_t id = ld32(s + kTimerId);
    st8(s + kPerTick, 9);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(ld32(s + kTimerId), id);
    EXPECT_EQ(ld8(s + kPerTick), 9);
    EXPECT_EQ(g_create_flags.size(), 144u);
    EXPECT_EQ(g_allocs.size(), 1u);
}

TEST_F(SndStart, GivenBaseMisalignedAndMixinFlag) {
    ASSERT_EQ(init(0x9000, 0x800000, kSampleMemory + 4, 1), 0);
    EXPECT_EQ(start(), 0);
    EXPECT_TRUE(g_allocs.empty());
    EXPECT_EQ(ld32(kStateAddr + kMemBase), kSampleMemory + 4);
    EXPECT_EQ(ld32(kStateAddr + kAreaStart), kSampleMemory + 32);
    EXPECT_EQ(ld32(kStateAddr + kMemSize), 0x800000u);
    EXPECT_EQ(g_create_flags.back(), 0x2000u);
}

TEST_F(SndStart, NoSampleMemory) {
    ASSERT_EQ(init(0x9000, 0x800000, 0, 0), 0);
    place(0x0029D857, [] { g_cpu.eax = 0; ret(16); });
    EXPECT_EQ(start(), -2);
    EXPECT_TRUE(g_create_flags.empty());
    EXPECT_EQ(ld32(kInitialised), 1u);
}

TEST_F(SndStart, FailedBuffersStayOutOfTheFreeLists) {
    ASSERT_EQ(init(0x9000, 0x800000, 0, 0), 0);
    g_fail_every = 10;  // voices 9, 19, ... 89; streams 3, 13, 23
    EXPECT_EQ(start(), 0);
    const uint32_t s = kStateAddr;
    EXPECT_EQ(ld8(s + kFreeList), 87);
    std::vector<uint32_t> chain;
    for (uint32_t v = ld8(s + kFreeList + 1); v != 0xFF && chain.size() < 100; v = ld8(voice_rec(v) + kVNext)) {
        chain.push_back(v);
    }
    ASSERT_EQ(chain.size(), 87u);
    for (uint32_t v : chain) EXPECT_NE(v % 10, 9u) << v;
    EXPECT_EQ(ld8(s + kFreeList + 2), 95);
    EXPECT_EQ(ld8(s + kStreamFree), 29);
    EXPECT_EQ(ld32(voice_rec(9) + kVBuffer), 0u);
}

TEST_F(SndStart, TimerRunsTheTick) {
    ASSERT_EQ(init(0x9000, 0x800000, 0, 0), 0);
    ASSERT_EQ(static_cast<int32_t>(ccall(&snd_start)), 0);
    EXPECT_EQ(enqueue(__builtin_bswap32(0xB0375509u)), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> hold(driver_lock());
            if (ld8(kStateAddr + kMessageCount) == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xapi_time_events_stop();
    EXPECT_EQ(ld8(kStateAddr + kMessageCount), 0);
    EXPECT_EQ(ld8(sound_slot(9) + 1), 0x55);
}

// The real timer ticks while the game thread enqueues, sends slot commands
// and loads and unloads a bank: every message arrives once, in order.
std::atomic<uint32_t> g_seen{0};
std::atomic<uint32_t> g_out_of_order{0};
void counting_handler() {
    const uint32_t w = arg(1);
    const uint32_t n = ((w >> 8) & 0x7F) | (w & 0xFF) << 7;
    if (n != g_seen.load() % (1u << 15)) g_out_of_order.fetch_add(1);
    g_seen.fetch_add(1);
    ret();
}

TEST_F(SndStart, StormUnderTheTimer) {
    ASSERT_EQ(init(0x9000, 0x800000, kSampleMemory, 0), 0);
    place(0x00330000, &counting_handler);
    st32(kControllerCases + 4 * 15, 0x00330000);
    st8(kControllerBytes + 0x50, 15);
    g_seen = 0;
    g_out_of_order = 0;
    ASSERT_EQ(static_cast<int32_t>(ccall(&snd_start)), 0);
    // The start set every field up: the areas and the bank again.
    ASSERT_EQ(lay_out_areas(), 0);
    build_image();
    ASSERT_EQ(static_cast<int32_t>(ccall(&snd_bank_load, 0u, kImage)), 0);
    {
        std::lock_guard<std::mutex> hold(driver_lock());
        ASSERT_EQ(ld32(bank_slot(0) + 8), bank);
        st32(bank + 0xA4, 0x2000);
        sequence(0xA513, {0x80, 0x90, 0x3C, 0x64, 3, 0x80, 0x3C, 0x00, 2, 0xFF});
    }
    uint32_t sent = 0;
    const uint32_t total = 3000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint32_t round = 0; sent < total && std::chrono::steady_clock::now() < until; ++round) {
        const uint32_t w = 0xB0500000u | ((sent & 0x7F) << 8) | ((sent >> 7) & 0xFF);
        const int32_t r = enqueue(__builtin_bswap32(w));
        if (r == 0) ++sent;
        else ASSERT_EQ(r, -1);
        if (round % 7 == 0) {
            ccall(&snd_sound_command, 1u, 0x20u, 0x000013A5u);
            ccall(&snd_sound_command, 2u, 0x20u, 0u);
            ccall(&snd_sound_command, 7u, 0x20u, 0u);
        }
        if (round % 50 == 0) {
            ccall(&snd_bank_unload, 1u);
            ccall(&snd_bank_load, 1u, kImage);
        }
        if (r != 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    while (std::chrono::steady_clock::now() < until) {
        if (g_seen.load() >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xapi_time_events_stop();
    EXPECT_EQ(sent, total);
    EXPECT_EQ(g_seen.load(), total);
    EXPECT_EQ(g_out_of_order.load(), 0u);
    // The slot's sequence started and played its notes meanwhile.
    EXPECT_FALSE(calls_to(kDsPlay).empty());
}

}  // namespace
