// RtlUnwind over synthetic exception-registration chains, on the boot
// thread and on a second thread with its own guest stack, and the ANSI
// string bridges.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/core/kernel.h"
#include "kernel/hal/hal_bridges.h"
#include "runtime/dispatch.h"
#include "tests/kernel/hal/hal_fixture.h"

namespace {

constexpr uint32_t kHandlerA = 0x00050000;
constexpr uint32_t kHandlerB = 0x00050010;

// What each handler call saw, in call order.
struct HandlerCall {
    uint32_t handler;
    uint32_t record;
    uint32_t frame;
    uint32_t code;
    uint32_t flags;
    uint32_t context;
    uint32_t dispatcher;
    uint32_t fs0;
};
thread_local std::vector<HandlerCall> t_calls;

// A cdecl handler in the translated-code convention: the arguments above
// the return address, which the callee pops.
void record_call(uint32_t handler) {
    const uint32_t rec = ld32(g_cpu.esp + 4);
    t_calls.push_back({handler, rec, ld32(g_cpu.esp + 8), ld32(rec), ld32(rec + 4), ld32(g_cpu.esp + 12),
                       ld32(g_cpu.esp + 16), ld32(g_cpu.fs_base)});
    g_cpu.eax = 1;  // ExceptionContinueSearch
    g_cpu.esp += 4;
}
void handler_a() { record_call(kHandlerA); }
void handler_b() { record_call(kHandlerB); }

class UnwindTest : public BridgeTest {
protected:
    // A guest thread block at `fs` whose stack runs from `low` to `high`.
    static void thread_block(uint32_t fs, uint32_t low, uint32_t high) {
        st32(fs + 0, 0xFFFFFFFFu);
        st32(fs + 4, high);
        st32(fs + 8, low);
        g_cpu.fs_base = fs;
    }
    // Links registration records (innermost first) ending in -1 at FS:[0].
    static void chain(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
        for (size_t i = 0; i < records.size(); ++i) {
            st32(records[i].first, i + 1 < records.size() ? records[i + 1].first : 0xFFFFFFFFu);
            st32(records[i].first + 4, records[i].second);
        }
        st32(g_cpu.fs_base, records.empty() ? 0xFFFFFFFFu : records[0].first);
    }
    uint32_t unwind(uint32_t target, uint32_t record) {
        g_cpu.eax = 0x5555;
        return call(bridge_RtlUnwind, {target, 0x1234, record, 0});
    }

    void SetUp() override {
        BridgeTest::SetUp();
        place(kHandlerA, handler_a);
        place(kHandlerB, handler_b);
        t_calls.clear();
    }
};

// Three records above the target on the calling thread's stack: their
// handlers run innermost first with the unwinding flag, and FS:[0] ends at
// the target. `stack` is the thread's stack top; the arguments sit near it.
void unwind_three_records(uint32_t fs, uint32_t stack_low, uint32_t stack_high) {
    const uint32_t r1 = stack_high - 0x400, r2 = r1 + 0x40, r3 = r2 + 0x40, target = r3 + 0x40;
    std::vector<std::pair<uint32_t, uint32_t>> records = {
        {r1, kHandlerA}, {r2, kHandlerB}, {r3, kHandlerA}, {target, kHandlerB}};
    st32(fs + 0, 0xFFFFFFFFu);
    st32(fs + 4, stack_high);
    st32(fs + 8, stack_low);
    g_cpu.fs_base = fs;
    for (size_t i = 0; i < records.size(); ++i) {
        st32(records[i].first, i + 1 < records.size() ? records[i + 1].first : 0xFFFFFFFFu);
        st32(records[i].first + 4, records[i].second);
    }
    st32(fs, r1);

    const uint32_t args = stack_high - 0x1000;
    g_cpu.esp = args;
    st32(args, target);
    st32(args + 4, 0);
    st32(args + 8, 0);  // no exception record: the bridge builds one
    st32(args + 12, 0);
    g_cpu.eax = 0x5555;
    bridge_RtlUnwind();
    EXPECT_EQ(g_cpu.esp, args);
    EXPECT_EQ(g_cpu.eax, 1u) << "EAX is what the last handler left";
    EXPECT_EQ(ld32(fs), target);
    ASSERT_EQ(t_calls.size(), 3u);
    const uint32_t frames[3] = {r1, r2, r3};
    const uint32_t handlers[3] = {kHandlerA, kHandlerB, kHandlerA};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t_calls[i].frame, frames[i]);
        EXPECT_EQ(t_calls[i].handler, handlers[i]);
        EXPECT_EQ(t_calls[i].code, 0xC0000027u);
        EXPECT_EQ(t_calls[i].flags, 2u);
        EXPECT_EQ(t_calls[i].record, args - 80) << "the record lies on the guest stack below the arguments";
        EXPECT_EQ(t_calls[i].context, 0u);
        EXPECT_EQ(t_calls[i].dispatcher, 0u);
        EXPECT_EQ(t_calls[i].fs0, i < 2 ? frames[i + 1] : target) << "unlinked before the call";
    }
}

TEST_F(UnwindTest, HandlersAboveTheTargetRunInnermostFirst) {
    unwind_three_records(0x00004000, kStackBase, kHeapStart - 16);
}

TEST_F(UnwindTest, EachThreadUnwindsOnItsOwnStack) {
    unwind_three_records(0x00004000, kStackBase, kHeapStart - 16);
    std::thread other([] {
        g_cpu = GuestCpuState{};
        t_calls.clear();
        unwind_three_records(0x00005000, 0x01000000, 0x01080000);
    });
    other.join();

    // The boot thread's range does not accept records on the other
    // thread's stack: nothing runs, only FS:[0] moves to the target.
    t_calls.clear();
    thread_block(0x00004000, kStackBase, kHeapStart - 16);
    chain({{0x01070000, kHandlerA}});
    EXPECT_EQ(unwind(0x01070100, 0), 0x5555u);
    EXPECT_TRUE(t_calls.empty());
    EXPECT_EQ(ld32(0x00004000), 0x01070100u);
}

TEST_F(UnwindTest, TargetAtTheHeadCallsNothing) {
    thread_block(0x00004000, kStackBase, kHeapStart - 16);
    chain({{0x007F0000, kHandlerA}, {0x007F0100, kHandlerB}});
    EXPECT_EQ(unwind(0x007F0000, 0), 0x5555u);
    EXPECT_TRUE(t_calls.empty());
    EXPECT_EQ(ld32(0x00004000), 0x007F0000u);
}

TEST_F(UnwindTest, ExitUnwindWithCallerRecordRunsTheWholeChain) {
    thread_block(0x00004000, kStackBase, kHeapStart - 16);
    chain({{0x007F0000, kHandlerA}, {0x007F0100, 0 /* no handler */}, {0x007F0200, 0x00066666 /* unknown */},
           {0x007F0300, kHandlerB}});
    constexpr uint32_t kRecord = 0x00920000;
    words(kRecord, {0xE06D7363, 0x1});
    unwind(0, kRecord);
    ASSERT_EQ(t_calls.size(), 2u);
    EXPECT_EQ(t_calls[0].frame, 0x007F0000u);
    EXPECT_EQ(t_calls[1].frame, 0x007F0300u);
    EXPECT_EQ(t_calls[1].record, kRecord);
    EXPECT_EQ(t_calls[1].code, 0xE06D7363u);
    EXPECT_EQ(ld32(kRecord + 4), 0x7u) << "unwinding and exit-unwind flags added";
    EXPECT_EQ(ld32(0x00004000), 0xFFFFFFFFu);
}

TEST_F(UnwindTest, DamagedChainEndsTheWalk) {
    struct Case {
        const char* what;
        uint32_t second;
    } cases[] = {
        {"misaligned", 0x007F0102},
        {"below the previous record", 0x007EFF00},
        {"outside the stack", 0x00900000},
    };
    for (const Case& c : cases) {
        t_calls.clear();
        thread_block(0x00004000, kStackBase, kHeapStart - 16);
        chain({{0x007F0000, kHandlerA}});
        st32(0x007F0000, c.second);
        st32(c.second & ~3u, 0xFFFFFFFFu);
        st32((c.second & ~3u) + 4, kHandlerB);
        unwind(0x007F0800, 0);
        EXPECT_EQ(t_calls.size(), 1u) << c.what;
        EXPECT_EQ(ld32(0x00004000), 0x007F0800u) << c.what;
    }
}

uint32_t s_thunk_calls = 0;
void thunk_bridge() {
    ++s_thunk_calls;
    g_cpu.eax = 0x77;
}

TEST_F(UnwindTest, KernelThunkHandlerRunsThroughTheDispatcher) {
    constexpr uint32_t kSlot = 5;
    g_slot_ordinals[kSlot] = 312;
    g_slot_bridges[kSlot] = thunk_bridge;
    g_slot_arg_bytes[kSlot] = 0;
    thread_block(0x00004000, kStackBase, kHeapStart - 16);
    chain({{0x007F0000, kKernelSyntheticBase + 4 * kSlot}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(unwind(0x007F0400, 0), 0x77u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_thunk_calls, 1u);
    g_slot_bridges[kSlot] = nullptr;
}

// ---------------------------------------------------------------- ANSI strings

TEST_F(UnwindTest, AnsiStringInitAndCompare) {
    constexpr uint32_t kDest = 0x00900000, kText = 0x00A00000;
    cstr(kText, "abc");
    EXPECT_EQ(call(bridge_RtlInitAnsiString, {kDest, kText}), 0u);
    EXPECT_EQ(ld16(kDest), 3u);
    EXPECT_EQ(ld16(kDest + 2), 4u);
    EXPECT_EQ(ld32(kDest + 4), kText);

    cstr(kText + 0x100, std::string(70000, 'x'));
    call(bridge_RtlInitAnsiString, {kDest, kText + 0x100});
    EXPECT_EQ(ld16(kDest), 0xFFFEu);
    EXPECT_EQ(ld16(kDest + 2), 0xFFFFu);
    words(kDest, {0x12345678, 0x9});
    call(bridge_RtlInitAnsiString, {kDest, 0});
    EXPECT_EQ(ld32(kDest), 0u);
    EXPECT_EQ(ld32(kDest + 4), 0u);
    EXPECT_EQ(call(bridge_RtlInitAnsiString, {0, kText}), 0u);

    // STRING records: "abc", "ABC", "abcd" and one without a buffer.
    constexpr uint32_t kA = 0x00910000, kB = 0x00910010, kC = 0x00910020, kNull = 0x00910030;
    cstr(0x00920000, "abc");
    cstr(0x00920010, "ABC");
    cstr(0x00920020, "abcd");
    words(kA, {0x00040003, 0x00920000});
    words(kB, {0x00040003, 0x00920010});
    words(kC, {0x00050004, 0x00920020});
    words(kNull, {0, 0});
    struct Case {
        uint32_t a, b, fold, equal;
    } cases[] = {
        {kA, kB, 1, 1}, {kA, kB, 0, 0}, {kA, kB, 0x100, 0} /* only the low byte counts */,
        {kA, kA, 0, 1}, {kA, kC, 1, 0}, {kA, 0, 1, 0}, {kNull, kNull, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(bridge_RtlEqualString, {c.a, c.b, c.fold}), c.equal) << c.a << " " << c.b << " " << c.fold;
    }
}

}  // namespace
