// Guest critical sections in their three modes, the try-enter, and sections
// beyond the shadow table.
#include <atomic>
#include <string>

#include "kernel/threads/critsec.h"
#include "threads_fixture.h"

namespace {

class CritSec : public KernelLayoutTest {
protected:
    void SetUp() override {
        KernelLayoutTest::SetUp();
        xbox_cs_reset_for_tests();
    }
    static void* host(uint32_t guest) { return gptr(guest); }
};

class CritSecSingle : public CritSec {
    void env() override { setenv("MIREL_CS_MODE", "single", 1); }
};

class CritSecGuest : public CritSec {
    void env() override { setenv("MIREL_CS_MODE", "guest", 1); }
};

struct TryArgs {
    void* section;
    uint64_t offset;
    uint32_t fs;
};

// Another host thread's try-enter (through the bridge when `bridge`), with
// its own guest memory view and FS base.
DWORD try_enter_body(void* p) {
    auto* a = static_cast<TryArgs*>(p);
    g_xbox_mem_offset = a->offset;
    g_cpu.fs_base = a->fs;
    const int got = xbox_RtlTryEnterCriticalSectionHost(a->section);
    if (got) xbox_RtlLeaveCriticalSection(a->section);
    return static_cast<DWORD>(got);
}

DWORD try_from_other_thread(void* section, uint32_t fs = 0x00005000) {
    TryArgs a{section, g_xbox_mem_offset, fs};
    HANDLE t = CreateThread(nullptr, 0, try_enter_body, &a, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
}

struct EnterArgs {
    void* section;
    uint64_t offset;
    uint32_t fs;
    std::atomic<int> entered{0};
};

DWORD enter_body(void* p) {
    auto* a = static_cast<EnterArgs*>(p);
    g_xbox_mem_offset = a->offset;
    g_cpu.fs_base = a->fs;
    xbox_RtlEnterCriticalSection(a->section);
    a->entered = 1;
    xbox_RtlLeaveCriticalSection(a->section);
    return 0;
}

}  // namespace

TEST_F(CritSec, DefaultModeIsARecursiveLockPerSection) {
    const uint32_t cs = scratch(32);
    xbox_RtlInitializeCriticalSection(host(cs));
    for (int i = 0; i < 3; ++i) xbox_RtlEnterCriticalSection(host(cs));
    EXPECT_EQ(try_from_other_thread(host(cs)), 0u);
    for (int i = 0; i < 3; ++i) xbox_RtlLeaveCriticalSection(host(cs));
    EXPECT_EQ(try_from_other_thread(host(cs)), 1u);
    EXPECT_EQ(xbox_cs_enters(), 3 + 1);
    EXPECT_EQ(xbox_cs_leaves(), 3 + 1);
    // The guest structure itself is not touched in this mode.
    EXPECT_EQ(ld32(cs), 0u);
    // Two sections are independent.
    const uint32_t other = scratch(32);
    xbox_RtlEnterCriticalSection(host(cs));
    EXPECT_EQ(try_from_other_thread(host(other)), 1u);
    xbox_RtlLeaveCriticalSection(host(cs));
}

// The try-enter export takes the same lock as the enter export.
TEST_F(CritSec, TryEnterExportRespectsAnEnteredSection) {
    const uint32_t cs = scratch(32);
    const uint32_t saved = g_cpu.esp;
    mirel::push(cs);
    bridge_RtlEnterCriticalSection();
    g_cpu.esp = saved;
    struct Args {
        uint32_t cs;
        uint64_t offset;
    } a{cs, g_xbox_mem_offset};
    auto body = [](void* p) -> DWORD {
        auto* args = static_cast<Args*>(p);
        g_xbox_mem_offset = args->offset;
        g_cpu.esp = 0x00300000;
        mirel::push(args->cs);
        bridge_RtlTryEnterCriticalSection();
        return g_cpu.eax;
    };
    HANDLE t = CreateThread(nullptr, 0, body, &a, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 0u);
    mirel::push(cs);
    bridge_RtlTryEnterCriticalSection();  // the owner may re-enter
    EXPECT_EQ(g_cpu.eax, 1u);
    bridge_RtlLeaveCriticalSection();
    bridge_RtlLeaveCriticalSection();
    g_cpu.esp = saved;
    EXPECT_EQ(try_from_other_thread(host(cs)), 1u);
}

TEST_F(CritSec, ContentionIsReportedAndTheWaiterGetsTheLock) {
    const uint32_t cs = scratch(32);
    xbox_RtlEnterCriticalSection(host(cs));
    EnterArgs a;
    a.section = host(cs);
    a.offset = g_xbox_mem_offset;
    a.fs = 0x00005000;
    testing::internal::CaptureStderr();
    HANDLE t = CreateThread(nullptr, 0, enter_body, &a, 0, nullptr);
    Sleep(50);
    EXPECT_EQ(a.entered.load(), 0);
    xbox_RtlLeaveCriticalSection(host(cs));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.entered.load(), 1);
    char line[128];
    std::snprintf(line, sizeof line, " waiting on guest lock 0x%08X (held by thread ", cs);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    std::snprintf(line, sizeof line, " acquired 0x%08X\n", cs);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("  [CS] enters="), std::string::npos) << log;
}

TEST_F(CritSecSingle, EverySectionSharesOneLock) {
    const uint32_t a = scratch(32), b = scratch(32);
    testing::internal::CaptureStderr();
    xbox_RtlEnterCriticalSection(host(a));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  [CS] MIREL_CS_MODE=single: every guest lock shares one recursive lock\n");
    EXPECT_EQ(try_from_other_thread(host(b)), 0u);
    xbox_RtlLeaveCriticalSection(host(a));
    EXPECT_EQ(try_from_other_thread(host(b)), 1u);
}

TEST_F(CritSecGuest, ZeroFilledSectionIsInitialisedByTheFirstEnter) {
    const uint32_t cs = scratch(32);
    g_cpu.fs_base = 0x00004000;
    xbox_RtlEnterCriticalSection(host(cs));
    EXPECT_EQ(ld32(cs), kCsHeader);
    EXPECT_EQ(static_cast<int32_t>(ld32(cs + 0x10)), 0);
    EXPECT_EQ(ld32(cs + 0x14), 1u);
    EXPECT_EQ(ld32(cs + 0x18), 0x00004000u);
    xbox_RtlEnterCriticalSection(host(cs));  // recursion
    EXPECT_EQ(ld32(cs + 0x14), 2u);
    EXPECT_EQ(static_cast<int32_t>(ld32(cs + 0x10)), 1);

    // Another thread blocks until the owner has left both levels.
    EnterArgs a;
    a.section = host(cs);
    a.offset = g_xbox_mem_offset;
    a.fs = 0x00005000;
    HANDLE t = CreateThread(nullptr, 0, enter_body, &a, 0, nullptr);
    Sleep(50);
    EXPECT_EQ(a.entered.load(), 0);
    // A leave by a thread that does not own it changes nothing.
    EXPECT_EQ(try_from_other_thread(host(cs), 0x00006000), 0u);
    struct LeaveArgs {
        void* section;
        uint64_t offset;
    } la{host(cs), g_xbox_mem_offset};
    HANDLE l = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* x = static_cast<LeaveArgs*>(p);
            g_xbox_mem_offset = x->offset;
            g_cpu.fs_base = 0x00007000;
            xbox_RtlLeaveCriticalSection(x->section);
            return 0;
        },
        &la, 0, nullptr);
    WaitForSingleObject(l, INFINITE);
    CloseHandle(l);
    EXPECT_EQ(ld32(cs + 0x18), 0x00004000u);
    EXPECT_EQ(ld32(cs + 0x14), 2u);

    xbox_RtlLeaveCriticalSection(host(cs));
    Sleep(20);
    EXPECT_EQ(a.entered.load(), 0);
    xbox_RtlLeaveCriticalSection(host(cs));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(a.entered.load(), 1);
    EXPECT_EQ(static_cast<int32_t>(ld32(cs + 0x10)), -1);  // free again
    EXPECT_EQ(ld32(cs + 0x18), 0u);
}

TEST_F(CritSecGuest, InitializeWritesTheHeader) {
    const uint32_t cs = scratch(32);
    st32(cs + 0x14, 7);
    xbox_RtlInitializeCriticalSection(host(cs));
    EXPECT_EQ(ld32(cs), kCsHeader);
    EXPECT_EQ(ld32(cs + 8), cs + 8);
    EXPECT_EQ(ld32(cs + 12), cs + 8);
    EXPECT_EQ(static_cast<int32_t>(ld32(cs + 0x10)), -1);
    EXPECT_EQ(ld32(cs + 0x14), 7u);  // left as it was
    EXPECT_EQ(xbox_RtlTryEnterCriticalSectionHost(host(cs)), 1);
    EXPECT_EQ(ld32(cs + 0x14), 1u);
    EXPECT_EQ(try_from_other_thread(host(cs)), 0u);
    xbox_RtlLeaveCriticalSection(host(cs));
    EXPECT_EQ(try_from_other_thread(host(cs)), 1u);
}

// Sections beyond the shadow table share one lock: they still exclude.
TEST_F(CritSec, SectionsBeyondTheTableStillExclude) {
    const uint32_t base = scratch(32 * (kCsTableEntries + 2));
    for (uint32_t i = 0; i < kCsTableEntries; ++i) xbox_RtlInitializeCriticalSection(host(base + 32 * i));
    const uint32_t late1 = base + 32 * kCsTableEntries, late2 = late1 + 32;
    testing::internal::CaptureStderr();
    xbox_RtlEnterCriticalSection(host(late1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("critical-section table full at 4096 entries"), std::string::npos) << log;
    EXPECT_EQ(try_from_other_thread(host(late1)), 0u);
    EXPECT_EQ(try_from_other_thread(host(late2)), 0u);
    xbox_RtlLeaveCriticalSection(host(late1));
    EXPECT_EQ(try_from_other_thread(host(late2)), 1u);
    // Sections with entries keep their own locks.
    xbox_RtlEnterCriticalSection(host(base));
    EXPECT_EQ(try_from_other_thread(host(base + 32)), 1u);
    xbox_RtlLeaveCriticalSection(host(base));
}
