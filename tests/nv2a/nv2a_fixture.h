// Fixtures and a push-buffer encoder for the NV2A front end's tests.
//
// Nv2aMemory: synthetic guest memory with the RAM, the contiguous window and
// the NV2A block in place, no GPU thread; tests call the walkers and the
// executor themselves. Nv2aGpu: the real guest memory layout of a small
// synthetic game, whose build starts the GPU thread; tests write push
// buffers, move the put register and wait for the thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nv2a/nv2a.h"
#include "nv2a/state.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/guest_fixture.h"
#include "support/xbe_writer.h"

namespace nv2a_test {

constexpr uint32_t kWindow = 0x80000000u;
constexpr uint32_t kPut = 0x800040;
constexpr uint32_t kGet = 0x800044;

// Register words are shared with the GPU thread: single-copy atomic access.
inline uint32_t reg(uint32_t off) { return __atomic_load_n(xbox_Nv2aRegPtr(off), __ATOMIC_ACQUIRE); }
inline void set_reg(uint32_t off, uint32_t v) { __atomic_store_n(xbox_Nv2aRegPtr(off), v, __ATOMIC_RELEASE); }

inline bool wait_until(const std::function<bool()>& ready, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Writes push-buffer words at a physical address (seen at 0x80000000 + it).
class PbWriter {
public:
    explicit PbWriter(uint32_t at) : at_(at) {}

    uint32_t at() const { return at_; }
    PbWriter& seek(uint32_t at) {
        at_ = at;
        return *this;
    }
    PbWriter& word(uint32_t w) {
        st32(kWindow + at_, w);
        at_ += 4;
        return *this;
    }
    static uint32_t header(uint32_t subch, uint32_t method, uint32_t count, bool noninc = false) {
        return (noninc ? 0x40000000u : 0u) | (count << 18) | (subch << 13) | (method & 0x1FFC);
    }
    PbWriter& method(uint32_t subch, uint32_t method, std::initializer_list<uint32_t> params) {
        word(header(subch, method, static_cast<uint32_t>(params.size())));
        for (uint32_t p : params) word(p);
        return *this;
    }
    PbWriter& noninc(uint32_t subch, uint32_t method, std::initializer_list<uint32_t> params) {
        word(header(subch, method, static_cast<uint32_t>(params.size()), true));
        for (uint32_t p : params) word(p);
        return *this;
    }
    PbWriter& jump(uint32_t target) { return word(target | 1); }
    PbWriter& old_jump(uint32_t target) { return word(0x20000000u | target); }
    PbWriter& call(uint32_t target) { return word(target | 2); }
    PbWriter& ret() { return word(0x00020000u); }

private:
    uint32_t at_;
};

// Every data word the walkers hand on, in order.
using Executed = std::tuple<uint32_t, uint32_t, uint32_t>;  // subchannel, method, parameter

inline std::mutex& log_lock() {
    static std::mutex m;
    return m;
}
inline std::vector<Executed>& log() {
    static std::vector<Executed> v;
    return v;
}
inline void observe(uint32_t s, uint32_t m, uint32_t p) {
    std::lock_guard<std::mutex> g(log_lock());
    log().emplace_back(s, m, p);
}
inline std::vector<Executed> take_log() {
    std::lock_guard<std::mutex> g(log_lock());
    std::vector<Executed> out;
    out.swap(log());
    return out;
}

// A vertical-blank count the tests drive.
inline std::atomic<uint32_t>& vblank() {
    static std::atomic<uint32_t> v{0};
    return v;
}
inline uint32_t vblank_count() { return vblank().load(); }

class Nv2aMemory : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = g_layout;
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(kWindow);
        g_layout.nv2a_block = gptr(0xFD000000u);
        nv2a_pb_set_observer(observe);
        take_log();
    }
    void TearDown() override {
        nv2a_pb_set_observer(nullptr);
        g_layout = saved_;
        GuestMemoryTest::TearDown();
    }

private:
    GuestMemoryLayout saved_{};
};

class Nv2aGpu : public ::testing::Test {
protected:
    // Switches of the test, set before the layout starts the thread.
    virtual void env() { setenv("MIREL_PB_EXEC", "1", 1); }

    void SetUp() override {
        for (const char* v : {"MIREL_AC97_READY", "MIREL_PB_EXEC", "MIREL_PB_SCAN", "MIREL_PB_WALK",
                              "MIREL_NV2A_TRACE", "MIREL_FLIP_PACING", "MIREL_KICK_AHEAD"}) {
            unsetenv(v);
        }
        env();
        nv2a_vblank_source_set(vblank_count, nullptr);
        nv2a_pb_set_observer(observe);
        take_log();
        image_ = xbe::StandardGame::image();
        testing::internal::CaptureStderr();
        const int ok = xbox_MemoryLayoutInit(image_.data(), image_.size());
        boot_log_ = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, 1) << boot_log_;
        g_xbox_mem_offset = xbox_GetMemoryOffset();
        // The GPU thread starts on the register block, as at the machine's
        // start-up.
        nv2a_trace_flags_set(std::getenv("MIREL_NV2A_TRACE") != nullptr,
                             std::getenv("MIREL_NV2A_TRACE") || std::getenv("MIREL_PB_SCAN") ||
                                 std::getenv("MIREL_PB_EXEC"));
        xbox_Nv2aAckStart();
        // The thread has answered the first (zero) put once it wrote get.
        ASSERT_TRUE(wait_until([] { return reg(0x2400) & 0x10; }));
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        xbox_Nv2aAckStop();
        xbox_MemoryLayoutShutdown();
        testing::internal::GetCapturedStderr();
        nv2a_pb_set_observer(nullptr);
        nv2a_vblank_source_set(nullptr, nullptr);
    }

    // Moves the put register and waits until the GPU thread has taken it.
    bool kick(uint32_t put) {
        set_reg(kPut, put);
        xbox_Nv2aAckWake();
        return wait_until([put] { return reg(kGet) == put; });
    }

    std::vector<uint8_t> image_;
    std::string boot_log_;
};

}  // namespace nv2a_test
