// Interlocked bridges: register-convention atomics, interlocked lists,
// 64-bit operations and the read-write lock stubs.
#include <thread>
#include <vector>

#include "kernel/rtl/rtl_bridges.h"
#include "rtl_fixture.h"

namespace {

constexpr uint32_t kWord = 0x00100000;
constexpr uint32_t kHead = 0x00100100;
constexpr uint32_t kE1 = 0x00100200;
constexpr uint32_t kE2 = 0x00100300;
constexpr uint32_t kE3 = 0x00100400;

using RtlInterlocked = RtlBridgeTest;

// Register-convention call: ECX, EDX (and EAX), no stack words read or removed.
uint32_t reg_call(void (*bridge)(), uint32_t ecx, uint32_t edx = 0, uint32_t eax = 0) {
    const uint32_t esp = g_cpu.esp;
    g_cpu.ecx = ecx;
    g_cpu.edx = edx;
    g_cpu.eax = eax;
    bridge();
    EXPECT_EQ(g_cpu.esp, esp);
    return g_cpu.eax;
}

TEST_F(RtlInterlocked, RegisterConventionAtomics) {
    st32(kWord, 5);
    EXPECT_EQ(reg_call(bridge_InterlockedCompareExchange, kWord, 9, 5), 5u);
    EXPECT_EQ(ld32(kWord), 9u);
    EXPECT_EQ(reg_call(bridge_InterlockedCompareExchange, kWord, 1, 4), 9u);
    EXPECT_EQ(ld32(kWord), 9u);

    EXPECT_EQ(reg_call(bridge_InterlockedIncrement, kWord), 10u);
    EXPECT_EQ(reg_call(bridge_InterlockedDecrement, kWord), 9u);
    st32(kWord, 0);
    EXPECT_EQ(reg_call(bridge_InterlockedDecrement, kWord), 0xFFFFFFFFu);
    EXPECT_EQ(reg_call(bridge_InterlockedExchange, kWord, 77), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kWord), 77u);
    EXPECT_EQ(reg_call(bridge_InterlockedExchangeAdd, kWord, 3), 77u);
    EXPECT_EQ(ld32(kWord), 80u);

    for (auto bridge : {bridge_InterlockedIncrement, bridge_InterlockedDecrement, bridge_InterlockedExchange,
                        bridge_InterlockedExchangeAdd, bridge_InterlockedCompareExchange}) {
        EXPECT_EQ(reg_call(bridge, 0, 1, 1), 0u);
    }
}

TEST_F(RtlInterlocked, IncrementIsAtomicAcrossThreads) {
    st32(kWord, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            g_cpu.esp = 0x00E00000;
            for (int i = 0; i < 20000; ++i) {
                g_cpu.ecx = kWord;
                bridge_InterlockedIncrement();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ld32(kWord), 80000u);
}

TEST_F(RtlInterlocked, SListStubsKeepNothing) {
    words(kHead, {0x1111, 0x2222});
    for (auto bridge : {bridge_InterlockedPushEntrySList, bridge_InterlockedPopEntrySList,
                        bridge_InterlockedFlushSList}) {
        EXPECT_EQ(reg_call(bridge, kHead, kE1, 0x99), 0u);
    }
    EXPECT_EQ(ld32(kHead), 0x1111u);
    EXPECT_EQ(ld32(kHead + 4), 0x2222u);
}

TEST_F(RtlInterlocked, ListInsertAndRemove) {
    words(kHead, {kHead, kHead});  // empty
    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {kHead}), 0u);
    EXPECT_EQ(ld32(kHead), kHead);

    EXPECT_EQ(call(bridge_ExfInterlockedInsertHeadList, {kE1, kHead}), kHead);
    EXPECT_EQ(ld32(kHead), kE1);
    EXPECT_EQ(ld32(kHead + 4), kE1);
    EXPECT_EQ(ld32(kE1), kHead);
    EXPECT_EQ(ld32(kE1 + 4), kHead);

    EXPECT_EQ(call(bridge_ExfInterlockedInsertTailList, {kE2, kHead}), kE1);
    EXPECT_EQ(call(bridge_ExfInterlockedInsertHeadList, {kE3, kHead}), kE1);
    // Order now: E3, E1, E2; walk both ways.
    EXPECT_EQ(ld32(kHead), kE3);
    EXPECT_EQ(ld32(kE3), kE1);
    EXPECT_EQ(ld32(kE1), kE2);
    EXPECT_EQ(ld32(kE2), kHead);
    EXPECT_EQ(ld32(kHead + 4), kE2);
    EXPECT_EQ(ld32(kE2 + 4), kE1);
    EXPECT_EQ(ld32(kE1 + 4), kE3);
    EXPECT_EQ(ld32(kE3 + 4), kHead);

    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {kHead}), kE3);
    EXPECT_EQ(ld32(kHead), kE1);
    EXPECT_EQ(ld32(kE1 + 4), kHead);
    EXPECT_EQ(ld32(kE3), kE1);  // the removed entry keeps its links
    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {kHead}), kE1);
    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {kHead}), kE2);
    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {kHead}), 0u);
    EXPECT_EQ(ld32(kHead), kHead);
    EXPECT_EQ(ld32(kHead + 4), kHead);

    EXPECT_EQ(call(bridge_ExfInterlockedInsertHeadList, {kE1, 0}), 0u);
    EXPECT_EQ(call(bridge_ExfInterlockedInsertTailList, {kE1, 0}), 0u);
    EXPECT_EQ(call(bridge_ExfInterlockedRemoveHeadList, {0}), 0u);
}

TEST_F(RtlInterlocked, SixtyFourBitOperations) {
    const uint32_t aligned = kWord + 0x40, unaligned = kWord + 0x84 + 1;
    for (uint32_t target : {aligned, unaligned}) {
        st64(target, 0x00000001FFFFFFFFull);
        call(bridge_ExInterlockedAddLargeInteger, {target, 1, 0});
        EXPECT_EQ(g_cpu.edx_eax(), 0x00000001FFFFFFFFull);
        EXPECT_EQ(ld64(target), 0x0000000200000000ull);

        EXPECT_EQ(call(bridge_ExInterlockedAddLargeStatistic, {target, 0xFFFFFFFF}), 0u);
        EXPECT_EQ(ld64(target), 0x00000001FFFFFFFFull);
        call(bridge_ExInterlockedAddLargeStatistic, {target, 0x10});
        EXPECT_EQ(ld64(target), 0x000000020000000Full);
    }
    call(bridge_ExInterlockedAddLargeInteger, {0, 1, 0});
    EXPECT_EQ(g_cpu.edx_eax(), 0u);

    // The comparand is a 32-bit value with a zero high half.
    st64(aligned, 0x0000000000000005ull);
    call(bridge_ExInterlockedCompareExchange64, {aligned, 0x11111111, 0x22222222, 5});
    EXPECT_EQ(g_cpu.edx_eax(), 5u);
    EXPECT_EQ(ld64(aligned), 0x2222222211111111ull);
    st64(aligned, 0x0000000100000005ull);
    call(bridge_ExInterlockedCompareExchange64, {aligned, 0x11111111, 0x22222222, 5});
    EXPECT_EQ(g_cpu.edx_eax(), 0x0000000100000005ull);
    EXPECT_EQ(ld64(aligned), 0x0000000100000005ull);
    g_cpu.edx = 7;
    call(bridge_ExInterlockedCompareExchange64, {0, 1, 2, 3});
    EXPECT_EQ(g_cpu.edx_eax(), 0u);
}

TEST_F(RtlInterlocked, ReadWriteLocks) {
    gmemset(kWord, 0xCC, 32);
    EXPECT_EQ(call(bridge_ExInitializeReadWriteLock, {kWord}), 0u);
    EXPECT_EQ(ld32(kWord + 20), 0u);
    EXPECT_EQ(ld8(kWord + 24), 0xCC);
    for (auto bridge : {bridge_ExAcquireReadWriteLockExclusive, bridge_ExAcquireReadWriteLockShared,
                        bridge_ExReleaseReadWriteLock}) {
        g_cpu.eax = 5;
        EXPECT_EQ(call(bridge, {kWord}), 0u);
    }
    EXPECT_EQ(ld32(kWord), 0u);
}

}  // namespace
