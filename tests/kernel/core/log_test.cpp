// The kernel log, kernel start and shutdown, the dispatcher's trace,
// summary and watch, and the system time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/kernel.h"
#include "kernel_fixture.h"
#include "support/temp_dir.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// Runs the test in a temporary working directory (the log lands there).
class KernelLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(t_.path().empty());
        ASSERT_EQ(chdir(t_.path().c_str()), 0);
        unsetenv("XBOX_LOG_LEVEL");
    }
    std::string log() const { return slurp(t_ / "xbox_kernel.log"); }
    TempDir t_{"qsg_kernel_log"};
};

const std::regex kLine(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] (ERROR|WARN |INFO |DEBUG|TRACE|\?\?\?\?\?) \[.{6,}\] .*$)");

TEST_F(KernelLog, StartWritesItsLinesAndEveryLevelHasItsName) {
    setenv("XBOX_LOG_LEVEL", "4", 1);
    xbox_kernel_init();
    EXPECT_EQ(xbox_log_level(), 4);
    xbox_log(XBOX_LOG_ERROR, "T0", "error %d", 0);
    xbox_log(XBOX_LOG_WARN, "T1", "warn %s", "one");
    xbox_log(XBOX_LOG_INFO, "T2", "info");
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "debug");
    xbox_log(XBOX_LOG_TRACE, "LONGTAG", "trace");
    xbox_log(-3, "ODD", "negative level");
    xbox_kernel_shutdown();

    const std::vector<std::string> lines = lines_of(log());
    ASSERT_GE(lines.size(), 10u) << log();
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLine)) << line;

    const std::string text = log();
    EXPECT_TRUE(has(lines.front(), "] INFO  [THUNK ] === Xbox Kernel Replacement Layer initializing ===")) << text;
    EXPECT_TRUE(has(text, "] INFO  [THUNK ] Kernel version: 1.0.5849.1 (emulated)\n")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] INFO  \[THUNK \] Thunk table: \d+/378 resolved, \d+ unresolved\n)")))
        << text;
    EXPECT_TRUE(has(text, "] ERROR [THUNK ] Unresolved kernel ordinal 1\n")) << text;
    EXPECT_TRUE(has(text, "] WARN  [THUNK ] WARNING: ")) << text;
    EXPECT_TRUE(has(text, "] INFO  [THUNK ] === Xbox Kernel Replacement Layer ready ===\n")) << text;
    EXPECT_TRUE(has(text, "] ERROR [T0    ] error 0\n")) << text;
    EXPECT_TRUE(has(text, "] WARN  [T1    ] warn one\n")) << text;
    EXPECT_TRUE(has(text, "] INFO  [T2    ] info\n")) << text;
    EXPECT_TRUE(has(text, "] DEBUG [SYNC  ] debug\n")) << text;
    EXPECT_TRUE(has(text, "] TRACE [LONGTAG] trace\n")) << text;
    EXPECT_TRUE(has(text, "] ????? [ODD   ] negative level\n")) << text;
    EXPECT_TRUE(has(lines.back(), "] INFO  [THUNK ] === Xbox Kernel Replacement Layer shutting down ===")) << text;

    // After shutdown lines go to standard error.
    testing::internal::CaptureStderr();
    xbox_log(XBOX_LOG_WARN, "FILE", "after %u", 7u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] WARN  \[FILE  \] after 7\n)"))) << err;
    EXPECT_EQ(log(), text);
    // The host thunk table is cleared.
    for (void* entry : xbox_kernel_thunk_table) EXPECT_EQ(entry, nullptr);
}

TEST_F(KernelLog, LevelFromTheEnvironmentIsClampedAndFilters) {
    // Before the kernel starts, lines go to standard error at the default level.
    testing::internal::CaptureStderr();
    xbox_log(XBOX_LOG_INFO, "THUNK", "early");
    xbox_log(XBOX_LOG_DEBUG, "THUNK", "hidden");
    const std::string early = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(early, "] INFO  [THUNK ] early\n")) << early;
    EXPECT_FALSE(has(early, "hidden"));

    struct Case {
        const char* value;  // null: unset
        int level;
    };
    for (const Case c : {Case{nullptr, 2}, Case{"9", 4}, Case{"-1", 0}, Case{"3", 3}, Case{"0", 0}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) setenv("XBOX_LOG_LEVEL", c.value, 1);
        xbox_kernel_init();
        EXPECT_EQ(xbox_log_level(), c.level);
        for (int level = XBOX_LOG_ERROR; level <= XBOX_LOG_TRACE; ++level) {
            xbox_log(level, "LVL", "line at %d", level);
        }
        xbox_kernel_shutdown();
        const std::string text = log();
        for (int level = XBOX_LOG_ERROR; level <= XBOX_LOG_TRACE; ++level) {
            EXPECT_EQ(has(text, "line at " + std::to_string(level) + "\n"), level <= c.level) << level;
        }
        // A fresh start truncates the previous log.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
        EXPECT_FALSE(has(text, "early"));
    }
}

// A symbolic link in the log's place is not followed: it is reported and the
// log goes to standard error; the link's target is untouched.
TEST_F(KernelLog, SymbolicLinkInTheLogsPlaceIsNotFollowed) {
    {
        std::ofstream(t_ / "target.txt") << "keep";
    }
    ASSERT_EQ(symlink((t_ / "target.txt").c_str(), (t_ / "xbox_kernel.log").c_str()), 0);
    testing::internal::CaptureStderr();
    xbox_kernel_init();
    xbox_log(XBOX_LOG_ERROR, "T0", "where %d", 1);
    xbox_kernel_shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "[LOG] xbox_kernel.log is a symbolic link; not followed, the log goes to standard error\n"))
        << err;
    EXPECT_TRUE(has(err, "] ERROR [T0    ] where 1\n")) << err;
    EXPECT_EQ(slurp(t_ / "target.txt"), "keep");
}

// A readable import table drives the host thunk table.
TEST_F(KernelLog, HostThunkTableFollowsTheDefaultImportList) {
    xbox_kernel_init();
    // Ordinal 95 (KeBugCheck) is slot 29 of the default list; 1 (no host
    // implementation yet) gets the unresolved filler.
    EXPECT_EQ(g_thunk_ordinals[29], 95u);
    EXPECT_EQ(xbox_kernel_thunk_table[29], xbox_resolve_ordinal(95));
    EXPECT_EQ(xbox_kernel_thunk_table[0], reinterpret_cast<void*>(&xbox_unresolved_thunk));
    EXPECT_EQ(g_thunk_ordinals[146], 359u);
    EXPECT_EQ(g_thunk_ordinals[147], 0u);
    EXPECT_EQ(xbox_kernel_thunk_table[147], nullptr);
    // Data exports resolve to their host copies.
    const uint16_t* version = static_cast<const uint16_t*>(xbox_resolve_ordinal(324));
    EXPECT_EQ(version[2], 5849);
    EXPECT_EQ(*static_cast<const uint32_t*>(xbox_resolve_ordinal(40)), 3u);
    xbox_unresolved_thunk();
    xbox_kernel_shutdown();
    EXPECT_TRUE(has(log(), "] ERROR [THUNK ] Call to unresolved kernel thunk! Return address is on the stack.\n"));
}

// ---------------------------------------------------------------- dispatcher diagnostics

using KernelDispatchTrace = KernelTest;

TEST_F(KernelDispatchTrace, TracesCallsWithinTheBudget) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0x2", 1);
    bind({0x80000000u | 127, 0x80000000u | 367});
    testing::internal::CaptureStderr();
    g_cpu.esp = 0x00E00000;
    call_slot(0);
    call_slot(1, {5});
    call_slot(1, {5});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "  [KERNEL] #1: ordinal 127 (slot 0) esp=0x00DFFFFC ret=0x00123456\n"
              "  [KERNEL] → returned 0x3B9ACA00\n"
              "  [KERNEL] #2: ordinal 367 (slot 1) esp=0x00DFFFF8 ret=0x00123456\n"
              "  [KERNEL] WARNING: no bridge for ordinal 367 (slot 1), returning 0\n"
              "  [KERNEL]   ordinal 367 has no entry in stdcall_args_for_ordinal(). If it takes "
              "arguments, this call is corrupting the caller's stack -- add its argument size there "
              "before anything else.\n"
              "  [KERNEL] → returned 0x00000000\n");
    EXPECT_EQ(kernel_log_budget(), 2);
}

TEST_F(KernelDispatchTrace, SummaryEveryTwoSecondsOnceTwoHundredCallsWereMade) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);
    bind({0x80000000u | 127, 0x80000000u | 126, 0x80000000u | 142, 0x80000000u | 139});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 120; ++i) call_slot(1);
    for (int i = 0; i < 80; ++i) call_slot(0);
    for (int i = 0; i < 3; ++i) call_slot(2, {0});
    for (int i = 0; i < 3; ++i) call_slot(3, {0});
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    call_slot(0);
    call_slot(0);  // within two seconds of the summary: none
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "  [KERNEL] summary: 207 total calls, latest ordinal 127 (slot 0) esp=0x00EFFFEC\n"
              "  [KERNEL]   ordinal 126 x120\n"
              "  [KERNEL]   ordinal 127 x81\n"
              "  [KERNEL]   ordinal 139 x3\n"
              "  [KERNEL]   ordinal 142 x3\n");
}

TEST_F(KernelDispatchTrace, WatchReportsAWordThatAKernelCallChanges) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);
    setenv("MIREL_KERNEL_WATCH", "0x00300000", 1);
    setenv("MIREL_KERNEL_WATCH_ALL", "0", 1);
    bind({0x80000000u | 128, 0x80000000u | 127});
    st32(0x00300000, 0x11111111);
    testing::internal::CaptureStderr();
    call_slot(1);
    call_slot(0, {0x00300000});
    const std::string err = testing::internal::GetCapturedStderr();
    char expect[160];
    std::snprintf(expect, sizeof expect,
                  "  [KWATCH] 0x00300000 = 11111111 before ordinal 127 (call #1)\n"
                  "  [KWATCH] ordinal 128 changed Xbox VA 0x00300000: 11111111 -> %08X\n",
                  ld32(0x00300000));
    EXPECT_EQ(err, expect);
}

// ---------------------------------------------------------------- time

TEST(KernelTime, SystemTimeAdvancesWithTheMonotonicClock) {
    EXPECT_EQ(xbox_KeQueryPerformanceFrequency(), 1000000000ull);
    uint64_t a = 0, b = 0;
    xbox_KeQuerySystemTime(&a);
    const uint64_t c0 = xbox_KeQueryPerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xbox_KeQuerySystemTime(&b);
    const uint64_t elapsed_100ns = (xbox_KeQueryPerformanceCounter() - c0) / 100;
    EXPECT_GE(b - a, 2000000u);
    EXPECT_LE(b - a, elapsed_100ns + 10000);
    // 100-ns units since 1601: the host's wall clock in Windows form.
    const uint64_t unix_100ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()) /
        100;
    const uint64_t now = unix_100ns + 116444736000000000ull;
    EXPECT_LE(now > b ? now - b : b - now, 10000000u);  // within a second
    xbox_KeQuerySystemTime(nullptr);

    const uint64_t s0 = xbox_KeQueryPerformanceCounter();
    xbox_KeStallExecutionProcessor(0);
    xbox_KeStallExecutionProcessor(1500);
    EXPECT_GE(xbox_KeQueryPerformanceCounter() - s0, 1500000u);
    EXPECT_EQ(xbox_KeSaveFloatingPointState(nullptr), 0u);
    EXPECT_EQ(xbox_KeRestoreFloatingPointState(nullptr), 0u);
}

}  // namespace
