// Trapped register accesses: instruction forms on synthetic signal contexts
// (moves, read-modify-write with flags, zero-extension, vector stores split
// into methods, absolute-address moves, undecodable forms), then real
// faults on the inaccessible window and on the AC97 write-trap page.
#include <gtest/gtest.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "apu_fixture.h"
#include "runtime/crash.h"
#include "runtime/layout.h"
#include "runtime/traps.h"

using namespace apu;

namespace {

constexpr uint32_t W = kWindowBase;

class ApuTrap : public ApuTest {
protected:
    ucontext_t uc{};
    std::vector<uint8_t> code;

    // Runs the handler on `bytes` as the faulting instruction at guest
    // address `guest`; returns its answer.
    int fault(std::vector<uint8_t> bytes, uint32_t guest) {
        code = std::move(bytes);
        code.resize(code.size() + 16, 0x90);
        uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.data());
        return apu_hook_handle_mmio_posix(&uc, nullptr, guest, 0) & 0xFF;
    }
    uint64_t rip_advance() {
        return static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]) -
               reinterpret_cast<uint64_t>(code.data());
    }
    greg_t& r(int n) { return uc.uc_mcontext.gregs[n]; }
};

TEST_F(ApuTrap, MovesReachTheRegisterFile) {
    r(REG_RAX) = static_cast<greg_t>(0xFFFFFFFF00001234ull);
    ASSERT_EQ(fault({0x89, 0x00}, W + SAMPLECOUNT), 1);  // mov [rax], eax
    EXPECT_EQ(rip_advance(), 2u);
    EXPECT_EQ(d->sample_counter.load(), 0x1234u);

    r(REG_RAX) = -1;
    ASSERT_EQ(fault({0x8B, 0x00}, W + SAMPLECOUNT), 1);  // mov eax, [rax]
    EXPECT_EQ(static_cast<uint64_t>(r(REG_RAX)), 0x1234u);

    set_reg(INTSTAT, 0x1234);
    r(REG_RAX) = -1;
    ASSERT_EQ(fault({0x0F, 0xB6, 0x00}, W + INTSTAT), 1);  // movzx eax, byte [rax]
    EXPECT_EQ(static_cast<uint64_t>(r(REG_RAX)), 0x34u);
    EXPECT_EQ(rip_advance(), 3u);

    // or dword [rax], 1 on INTENABLE: value and flags.
    set_reg(INTENABLE, 0x80000000u);
    r(REG_EFL) = 0x202 | 0x40;  // ZF set beforehand
    ASSERT_EQ(fault({0x83, 0x08, 0x01}, W + INTENABLE), 1);
    EXPECT_EQ(reg(INTENABLE), 0x80000001u);
    const uint64_t efl = static_cast<uint64_t>(r(REG_EFL));
    EXPECT_FALSE(efl & 0x40);  // ZF
    EXPECT_TRUE(efl & 0x80);   // SF
    EXPECT_FALSE(efl & 0x04);  // PF: one bit set in the low byte
    EXPECT_EQ(rip_advance(), 3u);
}

TEST_F(ApuTrap, WideStoresBecomeConsecutiveMethods) {
    method(0x2F8, 5);
    r(REG_RCX) = static_cast<greg_t>(0x2222222211111111ull);
    ASSERT_EQ(fault({0x48, 0x89, 0x08}, W + 0x20300), 1);  // mov [rax], rcx
    EXPECT_EQ(vw(5, 0), 0x11111111u);
    EXPECT_EQ(vw(5, 4), 0x22222222u);
    EXPECT_EQ(reg(FELASTMETHOD), 0x304u);

    uint8_t* x0 = mmio_x86_xmm(&uc, 0);
    const uint32_t words[4] = {0xA0, 0xA4, 0xA8, 0xAC};
    std::memcpy(x0, words, 16);
    ASSERT_EQ(fault({0x0F, 0x11, 0x00}, W + 0x20300), 1);  // movups [rax], xmm0
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vw(5, 4 * i), words[i]) << i;
    EXPECT_EQ(reg(FELASTMETHOD), 0x30Cu);
    EXPECT_EQ(reg(FELASTPARAM), 0xACu);
}

TEST_F(ApuTrap, AbsoluteAddressMoves) {
    const uint64_t host = g_xbox_mem_offset + W + SAMPLECOUNT;
    std::vector<uint8_t> store = {0xA3};  // mov [moffs64], eax
    for (int i = 0; i < 8; ++i) store.push_back(static_cast<uint8_t>(host >> (8 * i)));
    r(REG_RAX) = 77;
    ASSERT_EQ(fault(store, W + SAMPLECOUNT), 1);
    EXPECT_EQ(rip_advance(), 9u);
    EXPECT_EQ(d->sample_counter.load(), 77u);

    set_reg(0x1010, 0x11);
    set_reg(0x1014, 0x22);
    std::vector<uint8_t> load = {0x48, 0xA1};  // mov rax, [moffs64]: two 4-byte reads
    for (int i = 0; i < 8; ++i) load.push_back(0);
    ASSERT_EQ(fault(load, W + 0x1010), 1);
    EXPECT_EQ(static_cast<uint64_t>(r(REG_RAX)), 0x0000002200000011ull);
    EXPECT_EQ(rip_advance(), 10u);

    r(REG_RAX) = static_cast<greg_t>(0xFFFFFFFFFFFFFF00ull);
    ASSERT_EQ(fault({0x67, 0xA0, 0, 0, 0, 0}, W + 0x1010), 1);  // mov al, [moffs32]
    EXPECT_EQ(static_cast<uint64_t>(r(REG_RAX)), 0xFFFFFFFFFFFFFF11ull);
    EXPECT_EQ(rip_advance(), 6u);
}

TEST_F(ApuTrap, UndecodableFormsAreDeclinedAndReported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fault({0xF7, 0x30}, W + 0x1000), 0);  // div dword [rax]
    EXPECT_EQ(rip_advance(), 0u);
    EXPECT_EQ(fault({0xF7, 0x30}, W + 0x1000), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t mmio = 0, at = 0;
    while ((at = err.find("[MMIO] x86-64 undecodable opcode at RIP=", at)) != std::string::npos) ++mmio, ++at;
    size_t apu_lines = 0;
    at = 0;
    while ((at = err.find("[APU] MMIO decode fail at PC=", at)) != std::string::npos) ++apu_lines, ++at;
    EXPECT_EQ(mmio, 1u) << err;
    EXPECT_EQ(apu_lines, 2u) << err;
    EXPECT_NE(err.find("insn=909030F7 offset=0x1000\n"), std::string::npos) << err;

    // Outside the window, or without a device: declined silently.
    EXPECT_EQ(fault({0x89, 0x00}, W + kWindowSpan), 0);
    g_apu_state = nullptr;
    EXPECT_EQ(fault({0x89, 0x00}, W), 0);
    g_apu_state = d;
}

// ---------------------------------------------------------------- real faults

class ApuTrapLive : public ApuTest {
protected:
    void SetUp() override {
        ApuTest::SetUp();
        ASSERT_EQ(mprotect(gptr(W), 0x30000, PROT_NONE), 0);
        qsg_os_install_crash_handlers();
    }
};

TEST_F(ApuTrapLive, GuestAccessesResumeAfterTheDeviceDidThem) {
    st32(W + SAMPLECOUNT, 4321);
    asm volatile("" ::: "memory");
    EXPECT_EQ(d->sample_counter.load(), 4321u);
    EXPECT_EQ(ld32(W + SAMPLECOUNT), 4321u);

    // The flags of a trapped OR equal the processor's own on plain memory.
    set_reg(INTENABLE, 0x7F000000);
    uint32_t plain = 0x7F000000;
    uint64_t f_trap = 0, f_plain = 0;
    asm volatile("orl $0x80, (%[p])\n\tpushfq\n\tpopq %[f]" : [f] "=r"(f_trap) : [p] "r"(gptr(W + INTENABLE)) : "cc", "memory");
    asm volatile("orl $0x80, (%[p])\n\tpushfq\n\tpopq %[f]" : [f] "=r"(f_plain) : [p] "r"(&plain) : "cc", "memory");
    EXPECT_EQ(reg(INTENABLE), plain);
    EXPECT_EQ(f_trap & 0x8D5, f_plain & 0x8D5);

    set_reg(INTSTAT, 0xABCD);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld8(W + INTSTAT), 0xCDu);

    method(0x2F8, 9);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gptr(W + 0x20300)), _mm_set_epi32(4, 3, 2, 1));
    asm volatile("" ::: "memory");
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(vw(9, 4 * i), i + 1);
}

class ApuAc97 : public ApuTest {
protected:
    static constexpr uint32_t kAc97 = 0xFEC00000u;
    void SetUp() override {
        ApuTest::SetUp();
        st32(kAc97 + 0x130, 0x100);
        saved_mcpx_ = g_layout.mcpx_block;
        saved_base_ = g_layout.base;
        g_layout.base = gptr(0);
        g_layout.mcpx_block = gptr(0xFE800000u);
        ac97_arm_write_trap();
        ASSERT_EQ(g_layout.ac97_page, gptr(kAc97));
        qsg_os_install_crash_handlers();
    }
    void TearDown() override {
        ac97_disarm_write_trap();
        g_layout.mcpx_block = saved_mcpx_;
        g_layout.base = saved_base_;
        ApuTest::TearDown();
    }
    void* saved_mcpx_ = nullptr;
    uint8_t* saved_base_ = nullptr;
};

TEST_F(ApuAc97, ChannelResetsCompleteOnWrite) {
    st8(kAc97 + 0x11B, 0x02);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld8(kAc97 + 0x11B), 0x00u);
    st8(kAc97 + 0x17B, 0x03);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld8(kAc97 + 0x17B), 0x01u);
    st32(kAc97 + 0x2C, 0xDEADBEEF);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld32(kAc97 + 0x2C), 0xDEADBEEFu);
    st64(kAc97 + 0x100, 0x0200000000000000ull);  // an 8-byte write in one piece
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld64(kAc97 + 0x100), 0x0200000000000000ull);  // byte 0x107: not a control byte
    EXPECT_EQ(ld32(kAc97 + 0x130), 0x100u);
}

// The trap never opens the page: every thread's write traps, so each channel
// reset that eight threads set at once has cleared when its writer reads it
// back.
TEST_F(ApuAc97, WritesFromManyThreadsAllTrap) {
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (uint32_t ch = 0; ch < 8; ++ch) {
        threads.emplace_back([ch, &missed] {
            const uint32_t ctl = kAc97 + 0x10B + ch * 0x10;
            for (int i = 0; i < 2000; ++i) {
                st8(ctl, 0x02);
                asm volatile("" ::: "memory");
                if (ld8(ctl) != 0) missed.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(ld32(kAc97 + 0x130), 0x100u);
}

TEST_F(ApuAc97, FaultsOutsideThePageAreNotTaken) {
    ucontext_t uc{};
    EXPECT_EQ(xbox_Ac97PosixFault(&uc, gptr(kAc97 + 4096)), 0);
    EXPECT_EQ(xbox_Ac97PosixFault(&uc, gptr(kAc97 - 1)), 0);
    g_layout.ac97_page = nullptr;
    EXPECT_EQ(xbox_Ac97PosixFault(&uc, gptr(kAc97)), 0);
    g_layout.ac97_page = gptr(kAc97);
}

}  // namespace
