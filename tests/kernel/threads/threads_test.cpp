// Guest threads: PsCreateSystemThreadEx (main thread inline, spawned workers
// with their own thread block, TLS and guest stack), thread objects, handle
// tokens, worker stacks and the thread services.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>

#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "threads_fixture.h"

using namespace mirel;

namespace {

constexpr uint32_t kRoutine = 0x00500000;
constexpr uint32_t kExitingRoutine = 0x00500010;

// What a test routine saw, written from the thread that ran it.
struct Seen {
    std::atomic<int> runs{0};
    std::atomic<long> tid{0};
    std::atomic<uint32_t> ctx1{0}, ctx2{0}, fs{0}, esp{0}, object{0}, tls{0}, tls_end{0};
};
Seen g_seen;

long host_tid() { return static_cast<long>(syscall(SYS_gettid)); }

// stdcall (context 1, context 2), as the kernel calls a thread routine.
void test_routine() {
    g_seen.ctx1 = arg(1);
    g_seen.ctx2 = arg(2);
    g_seen.tid = host_tid();
    g_seen.fs = g_cpu.fs_base;
    g_seen.esp = g_cpu.esp;
    g_seen.object = ld32(g_cpu.fs_base + 0x28);
    g_seen.tls_end = ld32(g_cpu.fs_base + 0x04);
    g_seen.tls = g_seen.object ? ld32(g_seen.object + 0x28) : 0;
    ++g_seen.runs;
    g_cpu.eax = 0x77;
    ret(8);
}

// Ends its thread through the kernel's termination with a status.
void exiting_routine() {
    ++g_seen.runs;
    xbox_guest_thread_exit(0x1234);
    ret(8);  // not reached on a spawned thread
}

class ThreadCreate : public KernelLayoutTest {
protected:
    void SetUp() override {
        KernelLayoutTest::SetUp();
        place_routines();
    }
    static void place_routines() {
        mirel_manual_register(kRoutine, test_routine);
        mirel_manual_register(kExitingRoutine, exiting_routine);
    }
    // PsCreateSystemThreadEx(handle address, 0, 0, tls size, 0, ctx1, ctx2, 0, 0, routine).
    uint32_t create(uint32_t handle_address, uint32_t tls, uint32_t ctx1, uint32_t ctx2, uint32_t routine) {
        return call_bridge(bridge_PsCreateSystemThreadEx,
                           {handle_address, 0, 0, tls, 0, ctx1, ctx2, 0, 0, routine});
    }
};

class ThreadCreateInline : public ThreadCreate {
    void env() override { setenv("MIREL_WORKERS", "inline", 1); }
};

}  // namespace

TEST_F(ThreadCreate, FirstCallRunsTheMainThreadInlineWithItsTls) {
    const uint32_t handle = scratch(16);
    const uint32_t esp = g_cpu.esp;
    const uint32_t record = ld32(g_cpu.fs_base + 0x28);
    testing::internal::CaptureStderr();
    const uint32_t status = create(handle, 0x40, 0x11, 0x22, kRoutine);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0u);
    EXPECT_EQ(g_seen.runs.load(), 1);  // returned only after the routine
    EXPECT_EQ(g_seen.tid.load(), host_tid());
    EXPECT_EQ(g_seen.ctx1.load(), 0x11u);
    EXPECT_EQ(g_seen.ctx2.load(), 0x22u);
    EXPECT_EQ(ld32(handle), 0xBEEF0001u);
    EXPECT_EQ(g_cpu.esp, esp);
    // The 64-byte TLS block lies in the heap; the thread record and fs:[4]
    // name it.
    const uint32_t tls = ld32(record + 0x28);
    EXPECT_EQ(ld32(g_cpu.fs_base + 4), tls + 0x40);
    EXPECT_EQ(xbox_HeapBlockSize(tls), 0x40u);
    EXPECT_NE(log.find("  [KERNEL] PsCreateSystemThreadEx #1: routine=0x00500000 ctx1=0x00000011 ctx2=0x00000022\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("-byte TLS at 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("  [KERNEL] PsCreateSystemThreadEx: main thread returned (g_eax=0x00000077)\n"),
              std::string::npos) << log;
}

TEST_F(ThreadCreate, UnknownRoutineOrNoRoutineRunsNothing) {
    const uint32_t handle = scratch(16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(handle, 0, 0, 0, 0x00600000), 0u);
    EXPECT_EQ(create(0, 0, 0, 0, 0), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("start routine 0x00600000 not found in dispatch!"), std::string::npos) << log;
    EXPECT_EQ(ld32(handle), 0xBEEF0001u);
    EXPECT_EQ(g_seen.runs.load(), 0);
}

TEST_F(ThreadCreate, LaterCallsSpawnAThreadWithItsOwnBlockTlsAndStack) {
    testing::internal::CaptureStderr();
    create(0, 0, 0, 0, kRoutine);  // the main thread
    g_seen.runs = 0;
    const uint32_t handle = scratch(16);
    const uint32_t status = create(handle, 0x40, 0xAA, 0xBB, kRoutine);
    const uint32_t token = ld32(handle);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(token, kHandleTokenFirst);
    // Waiting on the token returns once the thread has ended.
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {token, 0, 0}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_seen.runs.load(), 1);
    EXPECT_NE(g_seen.tid.load(), host_tid());
    EXPECT_EQ(g_seen.ctx1.load(), 0xAAu);
    EXPECT_EQ(g_seen.ctx2.load(), 0xBBu);
    // Its own thread block, its own object, the TLS block at the top of its
    // own stack and the stack below it.
    EXPECT_NE(g_seen.fs.load(), g_cpu.fs_base);
    const uint32_t object = g_seen.object.load();
    EXPECT_EQ(kernel_handle_thread_object(token), object);
    EXPECT_EQ(ld8(object), 6u);
    EXPECT_EQ(ld8(object + 2), 0x80u);
    const uint32_t tls = g_seen.tls.load();
    EXPECT_EQ(g_seen.tls_end.load(), tls + 0x40);
    EXPECT_LT(g_seen.esp.load(), tls);
    EXPECT_GE(g_seen.esp.load() + 0x80000, tls);
    EXPECT_TRUE(g_seen.esp.load() < g_xbox_stack_base || g_seen.esp.load() >= g_xbox_stack_base + g_xbox_stack_size);
    // Ended: signalled with exit status 0.
    EXPECT_EQ(ld32(object + 4), 1u);
    EXPECT_EQ(ld32(object + 0x120), 0u);
    EXPECT_NE(log.find("  [KERNEL] PsCreateSystemThreadEx: spawned worker 0x00500000 (ctx=0x000000AA, stack top 0x"),
              std::string::npos) << log;
    EXPECT_NE(log.find("  [KERNEL] worker thread returned (eax=0x00000077)\n"), std::string::npos) << log;
}

TEST_F(ThreadCreate, TerminatedWorkerLeavesItsStatusInTheObject) {
    testing::internal::CaptureStderr();
    create(0, 0, 0, 0, kRoutine);
    const uint32_t handle = scratch(16);
    ASSERT_EQ(create(handle, 0, 0, 0, kExitingRoutine), 0u);
    const uint32_t token = ld32(handle);
    const uint32_t object = kernel_handle_thread_object(token);
    ASSERT_NE(object, 0u);
    // A wait on the guest thread object waits for the host thread.
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {object, 0, 0, 0, 0}), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(object + 0x120), 0x1234u);
    EXPECT_EQ(ld32(object + 4), 1u);
    // The token still holds its reference; closing it frees the object.
    EXPECT_EQ(thobj_refs(object), 1);
    CloseHandle(kernel_handle_release(token));
    EXPECT_EQ(thobj_refs(object), 0);
    EXPECT_EQ(ke_shadow_lookup(object), nullptr);
}

TEST_F(ThreadCreateInline, WorkersRunOnTheCallerWhenAskedTo) {
    testing::internal::CaptureStderr();
    create(0, 0, 0, 0, kRoutine);
    g_seen.tid = 0;
    EXPECT_EQ(create(0, 0, 5, 6, kRoutine), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_seen.tid.load(), host_tid());
    EXPECT_EQ(g_seen.runs.load(), 2);
    EXPECT_NE(log.find("  [KERNEL] MIREL_WORKERS=inline: running worker 0x00500000 on this thread\n"),
              std::string::npos) << log;
}

TEST_F(ThreadCreate, WithoutAGuestStackTheWorkerRunsInline) {
    testing::internal::CaptureStderr();
    create(0, 0, 0, 0, kRoutine);
    std::vector<uint32_t> stacks;
    while (const uint32_t top = xbox_AllocThreadStack()) stacks.push_back(top);
    g_seen.tid = 0;
    EXPECT_EQ(create(0, 0, 0, 0, kRoutine), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_seen.tid.load(), host_tid());
    EXPECT_NE(log.find("out of thread stacks, running worker 0x00500000 inline"), std::string::npos) << log;
    for (uint32_t top : stacks) xbox_FreeThreadStack(top);
}

// A full handle table fails the creation: no handle, an error status, and
// the routine never runs.
TEST_F(ThreadCreate, FullHandleTableFailsTheCreation) {
    testing::internal::CaptureStderr();
    create(0, 0, 0, 0, kRoutine);
    g_seen.runs = 0;
    for (uint32_t n = 1; n < kHandleSlots; ++n) {
        ASSERT_NE(bridge_handle_token_ex(reinterpret_cast<HANDLE>(uintptr_t{0x10000} + n), 1), 0u);
    }
    const uint32_t handle = scratch(16);
    EXPECT_EQ(create(handle, 0, 0, 0, kRoutine), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ld32(handle), 0u);
    // The abandoned thread cleans up without running the routine.
    usleep(100000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_seen.runs.load(), 0);
    EXPECT_NE(log.find("  [BRIDGE] handle table full\n"), std::string::npos) << log;
}

TEST_F(ThreadCreate, TlsLayoutRefusesOddOrHugeSizes) {
    const uint32_t object = thobj_alloc();
    const uint32_t block = scratch(0x100);
    const uint32_t fs4 = ld32(g_cpu.fs_base + 4);
    for (uint32_t size : {0u, 6u, 65540u}) {
        EXPECT_EQ(bridge_layout_tls(object, block + 0x100, size), 0u) << size;
    }
    EXPECT_EQ(ld32(g_cpu.fs_base + 4), fs4);
    gmemset(block, 0xEE, 0x100);
    EXPECT_EQ(bridge_layout_tls(object, block + 0x100, 0x24), block + 0xD0 + 0x24);
    EXPECT_EQ(ld32(object + 0x28), block + 0xD0);  // rounded down to 16
    EXPECT_EQ(ld32(g_cpu.fs_base + 4), block + 0xD0 + 0x24);
    EXPECT_EQ(ld8(block + 0xD0), 0u);
    EXPECT_EQ(ld8(block + 0xCF), 0xEEu);
}

// ---------------------------------------------------------------- handle tokens

TEST(ThreadHandles, TokensFromTheLowestFreeSlot) {
    kernel_handles_reset_for_tests();
    HANDLE a = reinterpret_cast<HANDLE>(0x5A000004), b = reinterpret_cast<HANDLE>(0x5A000008);
    EXPECT_EQ(bridge_handle_token_ex(nullptr, 0), 0u);
    EXPECT_EQ(bridge_handle_token_ex(INVALID_HANDLE_VALUE, 0), 0u);
    EXPECT_EQ(bridge_handle_token(a), 0x48000001u);
    EXPECT_EQ(bridge_handle_token(a), 0x48000001u);           // same host handle, same token
    EXPECT_EQ(bridge_handle_token_ex(a, 1), 0x48000002u);     // unless a new one is asked for
    EXPECT_EQ(bridge_handle_token(b), 0x48000003u);
    EXPECT_EQ(kernel_handle_release(0x48000001u), a);
    EXPECT_EQ(bridge_handle_token(b), 0x48000003u);
    EXPECT_EQ(bridge_handle_token_ex(b, 1), 0x48000001u);     // the freed slot is the lowest
    EXPECT_EQ(kernel_handle_host(0x48000003u), b);
    EXPECT_EQ(kernel_handle_count(), 3u);
}

TEST(ThreadHandles, TranslationOfHandleWords) {
    kernel_handles_reset_for_tests();
    HANDLE a = reinterpret_cast<HANDLE>(0x5A000004);
    ASSERT_EQ(bridge_handle_token(a), 0x48000001u);
    struct Case {
        uint32_t word;
        HANDLE host;
    };
    for (const Case& c : {Case{0x48000001u, a}, Case{0x48000000u, nullptr}, Case{0x48000002u, nullptr},
                          Case{0x48004000u, nullptr}, Case{0x48FFFFFFu, nullptr},
                          Case{0xFFFFFFFEu, reinterpret_cast<HANDLE>(intptr_t{-2})},
                          Case{0xFFFFFFFFu, reinterpret_cast<HANDLE>(intptr_t{-1})},
                          // Not a token: never a host object, even one whose value it spells.
                          Case{0x00000000u, nullptr}, Case{0x00001234u, kernel_invalid_handle()},
                          Case{0x5A000004u, kernel_invalid_handle()}}) {
        EXPECT_EQ(bridge_translate_handle(c.word), c.host) << std::hex << c.word;
    }
    // The answer for a word that is no token names no object of the layer.
    EXPECT_EQ(obj_from_handle(kernel_invalid_handle()), nullptr);
    EXPECT_EQ(WaitForSingleObject(kernel_invalid_handle(), 0), WAIT_FAILED);
    EXPECT_EQ(kernel_handle_is_token(0x48003FFFu), 1);
    EXPECT_EQ(kernel_handle_is_token(0x48004000u), 0);
}

TEST(ThreadHandles, FullTableAnswersZero) {
    kernel_handles_reset_for_tests();
    for (uint32_t n = 1; n < kHandleSlots; ++n) {
        ASSERT_EQ(bridge_handle_token_ex(reinterpret_cast<HANDLE>(uintptr_t{0x10000} + n), 1),
                  kHandleTokenBase | n);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(bridge_handle_token_ex(reinterpret_cast<HANDLE>(uintptr_t{0x9}), 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [BRIDGE] handle table full\n");
}

// ---------------------------------------------------------------- thread objects and stacks

TEST_F(ThreadCreate, ThreadObjectPoolHoldsTwoHundredFiftySix) {
    std::set<uint32_t> seen;
    uint32_t first = 0;
    for (uint32_t i = 0; i < kThreadObjectPool; ++i) {
        const uint32_t o = thobj_alloc();
        ASSERT_NE(o, 0u);
        if (!first) first = o;
        EXPECT_GE(o, 0x80000000u);  // contiguous memory
        EXPECT_EQ(ld32(o + 8), o + 8);
        EXPECT_EQ(ld32(o + 0x120), kThreadStillActive);
        seen.insert(o);
    }
    EXPECT_EQ(seen.size(), kThreadObjectPool);
    testing::internal::CaptureStderr();
    EXPECT_EQ(thobj_alloc(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [KERNEL] no guest thread object (pool of 256 full)\n");
    // References: a second one keeps the object; the last frees it for reuse.
    EXPECT_EQ(thobj_ref(first), 2);
    thobj_unref(first);
    EXPECT_EQ(thobj_refs(first), 1);
    thobj_unref(first);
    EXPECT_EQ(thobj_ref(first), 0);  // free objects take no reference
    EXPECT_EQ(thobj_ref(0x1000), 0);
    EXPECT_EQ(thobj_alloc(), first);
}

TEST_F(ThreadCreate, WorkerStacksLieOutsideEveryLiveStack) {
    std::set<int> slots;
    for (uint32_t i = 0; i < kWorkerStackCount; ++i) {
        const int s = xbox_worker_stack_alloc();
        ASSERT_GE(s, 0);
        slots.insert(s);
        const uint32_t top = xbox_worker_stack_top(s);
        const uint32_t bottom = top + 16 - kWorkerStackSize;
        // Not inside the boot stack, and a heap block of its own.
        EXPECT_TRUE(top < g_xbox_stack_base || bottom >= g_xbox_stack_base + g_xbox_stack_size) << s;
        EXPECT_GE(xbox_HeapBlockSize(bottom), kWorkerStackSize);
    }
    EXPECT_EQ(slots.size(), kWorkerStackCount);
    EXPECT_EQ(xbox_worker_stack_alloc(), -1);
    xbox_worker_stack_free(3);
    EXPECT_EQ(xbox_worker_stack_alloc(), 3);
    EXPECT_EQ(xbox_worker_stack_top(16), 0u);
    EXPECT_EQ(xbox_worker_stack_top(1) - xbox_worker_stack_top(0), kWorkerStackSize);
}

// ---------------------------------------------------------------- thread services

TEST(ThreadServices, PriorityTable) {
    struct Case {
        int32_t increment;
        int priority;
        int32_t reads_back;
    };
    for (const Case c : {Case{-20, -15, -15}, Case{-15, -15, -15}, Case{-7, -2, -2}, Case{-2, -2, -2},
                         Case{-1, -1, -1}, Case{0, 0, 0}, Case{2, 2, 2}, Case{3, 15, 15}, Case{5, 15, 15}}) {
        EXPECT_EQ(xbox_priority_from_increment(c.increment), c.priority) << c.increment;
        EXPECT_EQ(xbox_increment_from_priority(c.priority), c.reads_back) << c.increment;
    }
    EXPECT_EQ(xbox_increment_from_priority(7), 0);
    EXPECT_EQ(xbox_increment_from_priority(-5), 0);
}

namespace {

struct ThreadResult {
    uint32_t values[4] = {};
};

DWORD alert_body(void* p) {
    auto* r = static_cast<ThreadResult*>(p);
    HANDLE self = GetCurrentThread();
    // A queued alert ends the next alertable delay at once.
    xbox_KeAlertThread(self);
    const int64_t long_delay = -50000000;  // 5 s
    r->values[0] = xbox_KeDelayExecutionThread(1, 1, &long_delay);
    // And an alertable wait.
    HANDLE e = CreateEventW(nullptr, 1, 0, nullptr);
    xbox_KeAlertThread(self);
    r->values[1] = xbox_NtWaitForSingleObject(e, 1, &long_delay);
    CloseHandle(e);
    // Priorities are recorded and read back through the table.
    xbox_KeSetBasePriorityThread(self, 5);
    r->values[2] = static_cast<uint32_t>(xbox_KeQueryBasePriorityThread(self));
    const int32_t previous = xbox_KeSetBasePriorityThread(self, -7);
    r->values[3] = static_cast<uint32_t>(previous * 100 + xbox_KeQueryBasePriorityThread(self));
    return 0;
}

}  // namespace

TEST(ThreadServices, AlertsEndAlertableDelaysAndWaits) {
    ThreadResult r;
    HANDLE t = CreateThread(nullptr, 0, alert_body, &r, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), 0u);
    CloseHandle(t);
    EXPECT_EQ(r.values[0], STATUS_ALERTED);
    EXPECT_EQ(r.values[1], STATUS_ALERTED);
    EXPECT_EQ(r.values[2], 15u);
    EXPECT_EQ(static_cast<int32_t>(r.values[3]), 15 * 100 - 2);
}

TEST(ThreadServices, DelaysAndTheirArguments) {
    EXPECT_EQ(xbox_KeDelayExecutionThread(0, 0, nullptr), STATUS_INVALID_PARAMETER);
    const int64_t zero = 0, past = 1000, two_ms = -20000;
    EXPECT_EQ(xbox_KeDelayExecutionThread(0, 0, &zero), 0u);
    EXPECT_EQ(xbox_KeDelayExecutionThread(0, 0, &past), 0u);  // an absolute time long gone
    const uint64_t start = xbox_HostNowNs();
    EXPECT_EQ(xbox_KeDelayExecutionThread(0, 0, &two_ms), 0u);
    EXPECT_GE(xbox_HostNowNs() - start, 2000000u);
    EXPECT_EQ(xbox_NtYieldExecution(), 0u);
}

TEST(ThreadServices, SuspendAndResumeReportCounts) {
    HANDLE t = CreateThread(nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    uint32_t previous = 99;
    EXPECT_EQ(xbox_NtSuspendThread(t, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(xbox_NtResumeThread(t, &previous), 0u);
    EXPECT_EQ(previous, 2u);
    EXPECT_EQ(xbox_NtResumeThread(t, nullptr), 0u);
    EXPECT_EQ(WaitForSingleObject(t, 10000), 0u);
    CloseHandle(t);
    EXPECT_EQ(xbox_NtSuspendThread(reinterpret_cast<HANDLE>(uintptr_t{0x1234}), nullptr), STATUS_UNSUCCESSFUL);
}
