// Kernel events, semaphores, mutants and waits: NT time-outs, the
// dispatcher-object bridges with the shadow table and title events, the
// handle-based bridges, APC delivery and the object-manager entries.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "kernel/threads/handles.h"
#include "kernel/threads/obref.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "threads_fixture.h"

using namespace mirel;

namespace {

uint64_t now_filetime() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

class KeObj : public KernelLayoutTest {
protected:
    // A LARGE_INTEGER time-out in guest memory.
    uint32_t timeout(int64_t v) {
        const uint32_t p = scratch(8);
        st64(p, static_cast<uint64_t>(v));
        return p;
    }
};

class KeObjTitleEvents : public KeObj {
    void env() override { setenv("MIREL_TITLE_KEVENTS", "1", 1); }
};

}  // namespace

TEST(KeObjTimeout, NtTimeoutsBecomeMilliseconds) {
    struct Case {
        int64_t value;
        uint32_t ms;
    };
    for (const Case c : {Case{0, 0}, Case{-1, 1}, Case{-10000, 1}, Case{-19999, 1}, Case{-20000, 2},
                         Case{-10000000, 1000}, Case{1000, 0}, Case{INT64_MIN, INFINITE - 1}}) {
        EXPECT_EQ(nt_timeout_ms(&c.value), c.ms) << c.value;
    }
    EXPECT_EQ(nt_timeout_ms(nullptr), INFINITE);
    const int64_t in_five_seconds = static_cast<int64_t>(now_filetime() + 50000000);
    const uint32_t ms = nt_timeout_ms(&in_five_seconds);
    EXPECT_LE(ms, 5000u);
    EXPECT_GE(ms, 4900u);
    const int64_t just_passed = static_cast<int64_t>(now_filetime() - 1);
    EXPECT_EQ(nt_timeout_ms(&just_passed), 0u);
}

TEST_F(KeObj, InitializedEventWritesItsHeaderAndSignals) {
    const uint32_t ev = scratch(16);
    call_bridge(bridge_KeInitializeEvent, {ev, 1, 0});
    EXPECT_EQ(ld8(ev), 1u);
    EXPECT_EQ(ld8(ev + 1), 0u);
    EXPECT_EQ(ld8(ev + 2), 16u);
    EXPECT_EQ(ld8(ev + 3), 1u);
    EXPECT_EQ(ld32(ev + 4), 0u);
    const uint32_t poll = timeout(0);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), STATUS_TIMEOUT);
    // KeSetEvent answers the host operation's result, not the previous state.
    EXPECT_EQ(call_bridge(bridge_KeSetEvent, {ev, 0, 0}), 1u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), STATUS_TIMEOUT);  // auto reset
    EXPECT_EQ(call_bridge(bridge_KeSetEvent, {0, 0, 0}), 0u);

    // A notification event stays set until reset.
    const uint32_t n = scratch(16);
    call_bridge(bridge_KeInitializeEvent, {n, 0, 1});
    EXPECT_EQ(ld32(n + 4), 1u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {n, 0, 0, 0, poll}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {n, 0, 0, 0, poll}), 0u);
    call_bridge(bridge_KeResetEvent, {n});
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {n, 0, 0, 0, poll}), STATUS_TIMEOUT);
}

TEST_F(KeObj, SemaphoresAndMutantsThroughTheirRecords) {
    const uint32_t poll = timeout(0);
    const uint32_t sem = scratch(20);
    call_bridge(bridge_KeInitializeSemaphore, {sem, 1, 2});
    EXPECT_EQ(ld8(sem), 18u);
    EXPECT_EQ(ld32(sem + 4), 1u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {sem, 0, 0, 0, poll}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {sem, 0, 0, 0, poll}), STATUS_TIMEOUT);
    call_bridge(bridge_KeReleaseSemaphore, {sem, 0, 2, 0});
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {sem, 0, 0, 0, poll}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {sem, 0, 0, 0, poll}), 0u);

    const uint32_t mutant = scratch(32);
    call_bridge(bridge_KeInitializeMutant, {mutant, 1});
    EXPECT_EQ(ld8(mutant), 19u);
    EXPECT_EQ(ld32(mutant + 4), 1u);
    // Owned by this thread: a wait from another thread times out until the
    // release.
    HANDLE host = ke_shadow_lookup(mutant);
    ASSERT_NE(host, nullptr);
    auto other_wait = [](void* h) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(h), 0); };
    HANDLE t = CreateThread(nullptr, 0, other_wait, host, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, WAIT_TIMEOUT);
    call_bridge(bridge_KeReleaseMutant, {mutant, 0, 0, 0});
    t = CreateThread(nullptr, 0, other_wait, host, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 0u);

    // Queues are recorded, not modelled.
    const uint32_t q = scratch(32);
    gmemset(q, 0xEE, 32);
    EXPECT_EQ(call_bridge(bridge_KeInitializeQueue, {q, 3}), q);
    EXPECT_EQ(ld32(q + 12), 3u);
    EXPECT_EQ(ld8(q + 3), 1u);
    EXPECT_EQ(ld32(q + 28), 0u);
    EXPECT_EQ(call_bridge(bridge_KeInsertQueueApc, {0, 0, 0, 0}), 1u);
}

TEST_F(KeObjTitleEvents, EventsTheGameBuiltItselfAreAdopted) {
    const uint32_t poll = timeout(0);
    const uint32_t ev = 0x00300000;
    st8(ev, 1);   // synchronization
    st8(ev + 2, 4);
    st32(ev + 4, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(ev + 4), 0u);  // consumed
    EXPECT_EQ(log, "  [KERNEL] event 0x00300000 built by the title: host event created (synchronization)\n");
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), STATUS_TIMEOUT);
    // The game sets the guest word itself: the next wait sees it.
    st32(ev + 4, 1);
    EXPECT_EQ(call_bridge(bridge_KeWaitForSingleObject, {ev, 0, 0, 0, poll}), 0u);
    // KeSetEvent on a title event answers the previous state.
    EXPECT_EQ(call_bridge(bridge_KeSetEvent, {ev, 0, 0}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeSetEvent, {ev, 0, 0}), 1u);
    EXPECT_EQ(xbox_KeSetGuestEvent(ev), 1);

    // Size 16 (made by KeInitializeEvent) is never adopted; nor is an
    // address outside RAM and the contiguous window.
    const uint32_t other = 0x00300100;
    st8(other, 0);
    st8(other + 2, 16);
    uint32_t type = 9;
    EXPECT_EQ(ke_guest_event(other, &type), nullptr);
    EXPECT_EQ(ke_guest_event(0x04300000, &type), nullptr);
    EXPECT_EQ(xbox_KeSetGuestEvent(other), 0);

    // Only the first 16 adoptions are reported.
    testing::internal::CaptureStderr();
    for (uint32_t i = 1; i <= 17; ++i) {
        const uint32_t e = 0x00310000 + 16 * i;
        st8(e + 2, 4);
        ASSERT_NE(ke_guest_event(e, &type), nullptr);
    }
    const std::string more = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 15);  // 1 + 15 = 16 announced
}

TEST_F(KeObj, ShadowTableFullClosesTheNewHandle) {
    for (uint32_t i = 0; i < kShadowEntries; ++i) {
        ke_shadow_insert(0x00400000 + 4 * i, reinterpret_cast<HANDLE>(uintptr_t{0x100} + i));
    }
    HANDLE e = CreateEventW(nullptr, 1, 0, nullptr);
    testing::internal::CaptureStderr();
    ke_shadow_insert(0x00500000, e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [KERNEL] Ke shadow table full; dropping VA 0x00500000\n");
    EXPECT_EQ(obj_from_handle(e), nullptr);  // closed
    EXPECT_EQ(ke_shadow_lookup(0x00500000), nullptr);
    // Replacing an address keeps one entry.
    HANDLE a = CreateEventW(nullptr, 1, 0, nullptr);
    ke_shadow_insert(0x00400000, a);
    EXPECT_EQ(ke_shadow_lookup(0x00400000), a);
    ke_shadow_reset_for_tests();
}

TEST_F(KeObj, HandleObjectsThroughTokens) {
    const uint32_t out = scratch(16);
    const uint32_t poll = timeout(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_NtCreateEvent, {out, 0, 1, 0}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    const uint32_t ev = ld32(out);
    EXPECT_EQ(ev, kHandleTokenFirst);
    EXPECT_NE(log.find("  [BRIDGE] NtCreateEvent: handle_ptr=0x"), std::string::npos) << log;
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {ev, 0, poll}), STATUS_TIMEOUT);
    EXPECT_EQ(call_bridge(bridge_NtSetEvent, {ev, out + 4}), 0u);
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {ev, 0, poll}), 0u);

    EXPECT_EQ(call_bridge(bridge_NtCreateSemaphore, {out + 8, 0, 0, 5}), 0u);
    const uint32_t sem = ld32(out + 8);
    EXPECT_EQ(sem, kHandleTokenFirst + 1);
    EXPECT_EQ(call_bridge(bridge_NtReleaseSemaphore, {sem, 2, out + 12}), 0u);
    EXPECT_EQ(ld32(out + 12), 0u);
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {sem, 0, poll}), 0u);

    // A mutant released by a thread that does not own it.
    EXPECT_EQ(call_bridge(bridge_NtCreateMutant, {out + 4, 0, 1}), 0u);
    HANDLE mutant = kernel_handle_host(ld32(out + 4));
    auto release = [](void* h) -> DWORD { return xbox_NtReleaseMutant(static_cast<HANDLE>(h), nullptr); };
    HANDLE t = CreateThread(nullptr, 0, release, mutant, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    testing::internal::CaptureStderr();
    EXPECT_EQ(code, STATUS_MUTANT_NOT_OWNED);
    EXPECT_EQ(xbox_NtReleaseMutant(mutant, nullptr), 0u);
    testing::internal::GetCapturedStderr();

    // Bad arguments.
    EXPECT_EQ(xbox_NtCreateEvent(nullptr, nullptr, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(call_bridge(bridge_NtSetEvent, {0x48000100u, 0}), STATUS_INVALID_HANDLE);
}

TEST_F(KeObj, WaitsWithTimeOutsAndForSeveralObjects) {
    const uint32_t out = scratch(16);
    call_bridge(bridge_NtCreateEvent, {out, 0, 0, 0});
    call_bridge(bridge_NtCreateEvent, {out + 4, 0, 0, 0});
    const uint32_t two_ms = timeout(-20000);
    const uint64_t start = xbox_HostNowNs();
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObjectEx, {ld32(out), 0, 0, two_ms}), STATUS_TIMEOUT);
    EXPECT_GE(xbox_HostNowNs() - start, 2000000u);

    // Wait-any gives the index of the signalled object; wait-all needs both.
    call_bridge(bridge_NtSetEvent, {ld32(out + 4), 0});
    EXPECT_EQ(call_bridge(bridge_NtWaitForMultipleObjectsEx, {2, out, 1, 0, 0, two_ms}), 1u);
    EXPECT_EQ(call_bridge(bridge_NtWaitForMultipleObjectsEx, {2, out, 0, 0, 0, two_ms}), STATUS_TIMEOUT);
    call_bridge(bridge_NtSetEvent, {ld32(out), 0});
    EXPECT_EQ(call_bridge(bridge_NtWaitForMultipleObjectsEx, {2, out, 0, 0, 0, two_ms}), 0u);
    for (uint32_t count : {0u, 65u}) {
        EXPECT_EQ(call_bridge(bridge_NtWaitForMultipleObjectsEx, {count, out, 0, 0, 0, 0}), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(call_bridge(bridge_NtWaitForMultipleObjectsEx, {1, 0, 0, 0, 0, 0}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(call_bridge(bridge_KeWaitForMultipleObjects, {0, out, 0, 0, 0, 0, 0, 0}), STATUS_INVALID_PARAMETER);

    // A title synchronization event among several objects is consumed only
    // when the wait-any picked it.
    setenv("MIREL_TITLE_KEVENTS", "1", 1);
    ke_shadow_reset_for_tests();
    const uint32_t objects = scratch(8);
    const uint32_t a = scratch(16), b = scratch(16);
    for (uint32_t e : {a, b}) {
        st8(e, 1);
        st8(e + 2, 4);
    }
    st32(b + 4, 1);
    st32(objects, a);
    st32(objects + 4, b);
    EXPECT_EQ(call_bridge(bridge_KeWaitForMultipleObjects, {2, objects, 1, 0, 0, 0, two_ms, 0}), 1u);
    EXPECT_EQ(ld32(b + 4), 0u);
    EXPECT_EQ(ld32(a + 4), 0u);
}

namespace {

std::atomic<int> g_apc_calls{0};
uint32_t g_apc_args[2][3];

// A completion routine (stdcall: context, status block, reserved).
void completion_routine() {
    const int n = g_apc_calls++;
    if (n < 2) {
        for (int i = 0; i < 3; ++i) g_apc_args[n][i] = arg(static_cast<unsigned>(i) + 1);
    }
    g_cpu.ebx = 0xDEAD;  // a callee may change anything
    ret(12);
}

}  // namespace

TEST_F(KeObj, AlertableWaitsDeliverPendingCompletionRoutines) {
    mirel_manual_register(0x00500100, completion_routine);
    const uint32_t out = scratch(8);
    call_bridge(bridge_NtCreateEvent, {out, 0, 0, 0});
    ASSERT_EQ(xbox_io_apc_queue(0x00500100, 0x11, 0x22), 1);
    ASSERT_EQ(xbox_io_apc_queue(0x00500100, 0x33, 0x44), 1);
    g_cpu.ebx = 0x1234;
    // Not alertable in user mode: the wait happens and the queue stays.
    const uint32_t poll = timeout(0);
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObjectEx, {ld32(out), 0, 1, poll}), STATUS_TIMEOUT);
    EXPECT_EQ(xbox_io_apc_count(), 2u);
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObjectEx, {ld32(out), 1, 1, 0}), STATUS_USER_APC);
    EXPECT_EQ(g_apc_calls.load(), 2);
    EXPECT_EQ(xbox_io_apc_count(), 0u);
    EXPECT_EQ(g_apc_args[0][0], 0x11u);
    EXPECT_EQ(g_apc_args[0][1], 0x22u);
    EXPECT_EQ(g_apc_args[0][2], 0u);
    EXPECT_EQ(g_apc_args[1][0], 0x33u);
    EXPECT_EQ(g_cpu.ebx, 0x1234u);  // registers restored around each routine
    for (uint32_t i = 0; i < kIoApcMax; ++i) xbox_io_apc_queue(0x00500100, i, 0);
    EXPECT_EQ(xbox_io_apc_queue(0x00500100, 99, 0), 0);
    EXPECT_EQ(call_bridge(bridge_KeDelayExecutionThread, {1, 1, poll}), STATUS_USER_APC);
    EXPECT_EQ(g_apc_calls.load(), 2 + static_cast<int>(kIoApcMax));
}

TEST_F(KeObj, UnresolvedApcRoutineChangesNothing) {
    g_cpu.eax = 1, g_cpu.ecx = 2, g_cpu.edx = 3, g_cpu.ebx = 4, g_cpu.esi = 5, g_cpu.edi = 6;
    const GuestCpuState before = g_cpu;
    testing::internal::CaptureStderr();
    deliver_one_apc(0x00600000, 1, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  [KERNEL] file I/O APC 0x00600000 unresolved (kernel ordinal 0)\n");
    EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0);
}

TEST_F(KeObj, DuplicatesGetTheirOwnTokens) {
    const uint32_t out = scratch(16);
    call_bridge(bridge_NtCreateEvent, {out, 0, 0, 0});
    const uint32_t source = ld32(out);
    EXPECT_EQ(call_bridge(bridge_NtDuplicateObject, {source, out + 4, 2}), 0u);
    EXPECT_EQ(call_bridge(bridge_NtDuplicateObject, {source, out + 8, 2}), 0u);
    EXPECT_NE(ld32(out + 4), ld32(out + 8));
    EXPECT_NE(ld32(out + 4), source);
    EXPECT_EQ(call_bridge(bridge_NtDuplicateObject, {source, 0, 2}), STATUS_INVALID_PARAMETER);
    // Closing the source empties its slot; the duplicate still names the event.
    EXPECT_EQ(call_bridge(bridge_NtDuplicateObject, {source, out + 12, 3}), 0u);
    EXPECT_EQ(kernel_handle_host(source), nullptr);
    call_bridge(bridge_NtSetEvent, {ld32(out + 12), 0});
    const uint32_t poll = timeout(0);
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {ld32(out + 4), 0, poll}), 0u);
}

TEST_F(KeObj, TimersAndSmallHandleBridges) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_NtCreateTimer, {16, 0, 0}), STATUS_ACCESS_VIOLATION);
    const uint32_t out = scratch(16);
    EXPECT_EQ(call_bridge(bridge_NtCreateTimer, {out, 0, 1}), 0u);
    const uint32_t timer = ld32(out);
    const uint32_t due = timeout(-10000);
    EXPECT_EQ(call_bridge(bridge_NtSetTimerEx, {timer, due, 0x00500200, 0, 0, 0, 0, out + 4}), 0u);
    EXPECT_EQ(call_bridge(bridge_NtSetTimerEx, {timer, due, 0x00500200, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(call_bridge(bridge_NtSetTimerEx, {0x48000200u, due, 0, 0, 0, 0, 0, 0}), STATUS_INVALID_HANDLE);
    EXPECT_EQ(call_bridge(bridge_NtSetTimerEx, {timer, 8, 0, 0, 0, 0, 0, 0}), STATUS_ACCESS_VIOLATION);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(call_bridge(bridge_NtWaitForSingleObject, {timer, 0, 0}), 0u);
    std::string apc = "  [KERNEL] NtSetTimerEx: timer APC 0x00500200 not delivered\n";
    EXPECT_EQ(log.find(apc), log.rfind(apc)) << log;
    EXPECT_NE(log.find(apc), std::string::npos) << log;

    // Symbolic links read as the DVD drive.
    const uint32_t link = scratch(8), buffer = scratch(32), length = scratch(4);
    st16(link, 0);
    st16(link + 2, 14);
    st32(link + 4, buffer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_NtQuerySymbolicLinkObject, {0, link, length}), STATUS_BUFFER_TOO_SMALL);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(length), 14u);
    st16(link + 2, 16);
    EXPECT_EQ(call_bridge(bridge_NtQuerySymbolicLinkObject, {0, link, 0}), 0u);
    EXPECT_EQ(std::string(gstr(buffer)), "\\Device\\CdRom0");
    EXPECT_EQ(ld16(link), 14u);

    call_bridge(bridge_NtCreateDirectoryObject, {out + 8, 0});
    EXPECT_EQ(ld32(out + 8), 0xBEEF0010u);
    gmemset(out, 0x77, 16);
    EXPECT_EQ(call_bridge(bridge_ObjectStub, {out, out, out, out, out}), 0u);
    EXPECT_EQ(ld32(out), 0x77777777u);
}

TEST_F(KeObj, ObjectReferencesAnswerForThreadsOnly) {
    const uint32_t out = scratch(16);
    call_bridge(bridge_NtCreateEvent, {out, 0, 0, 0});
    st32(out + 4, 0xFFFFFFFFu);
    EXPECT_EQ(call_bridge(bridge_ObReferenceObjectByHandle, {ld32(out), 0, out + 4}), 0u);
    EXPECT_EQ(ld32(out + 4), 0u);  // an event has no thread object
    EXPECT_EQ(call_bridge(bridge_ObReferenceObjectByHandle, {0xFFFFFFFEu, 0, out + 8}), 0u);
    const uint32_t self = ld32(out + 8);
    ASSERT_NE(self, 0u);
    EXPECT_EQ(ld8(self), 6u);
    EXPECT_EQ(thobj_refs(self), 2);
    g_cpu.ecx = self;
    bridge_ObfDereferenceObject();
    EXPECT_EQ(thobj_refs(self), 1);
    g_cpu.ecx = self;
    bridge_ObfReferenceObject();
    EXPECT_EQ(thobj_refs(self), 2);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(xbox_ObReferenceObjectByHandle(reinterpret_cast<void*>(uintptr_t{0x48000001}), nullptr, &object), 0u);
    EXPECT_EQ(object, reinterpret_cast<void*>(uintptr_t{0x48000001}));
    EXPECT_EQ(xbox_ObReferenceObjectByHandle(INVALID_HANDLE_VALUE, nullptr, &object), STATUS_INVALID_HANDLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(xbox_ObReferenceObjectByHandle(nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);

    const uint32_t name = scratch(8), text = scratch(16);
    gstrcpy(text, "\\Device\\Foo");
    st16(name, 11);
    st16(name + 2, 12);
    st32(name + 4, text);
    st32(out + 12, 0x1234);
    EXPECT_EQ(call_bridge(bridge_ObReferenceObjectByName, {name, 0, 0, 0, out + 12}), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ld32(out + 12), 0u);
    EXPECT_EQ(call_bridge(bridge_ObReferenceObjectByName, {0, 0, 0, 0, out + 12}), STATUS_INVALID_PARAMETER);
}
