// Debug, error and channel print: the gates, the log object, the console
// streams, the 4,096-byte line buffer, the message callback's answer, the log
// flushes and the hitch check.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kLog = StreamTest::kObj;
constexpr uint32_t kClock = StreamTest::kObj + 0x100;
constexpr uint32_t kLogWriteFn = StreamTest::kFake;
constexpr uint32_t kLogFlushFn = StreamTest::kFake + 0x10;
constexpr uint32_t kCallbackFn = StreamTest::kFake + 0x20;
constexpr uint32_t kClockFn = StreamTest::kFake + 0x30;
constexpr uint32_t kChannel5Print = 0x00067F20;
constexpr uint32_t kPrintOnce = 0x003B55C4;  // a caller's print-once byte

struct Written {
    std::string text;
    uint32_t length, flag;
};
std::vector<Written> g_log;
int g_flushes = 0;
std::vector<std::pair<uint32_t, std::string>> g_messages;
uint32_t g_answer = 0;
uint64_t g_now = 0;

void log_write() {  // (text, length, 1), pops 12
    g_log.push_back({gstr(arg(1)), arg(2), arg(3)});
    ret(12);
}
void log_flush() {
    ++g_flushes;
    ret();
}
void callback() {  // cdecl (channel, text)
    g_messages.emplace_back(arg(1), gstr(arg(2)));
    g_cpu.eax = g_answer;
    ret();
}
void clock_now() {
    g_cpu.set_edx_eax(g_now);
    ret();
}
// The channel-5 wrapper as the heap code has it: cdecl (format, ...).
void channel5_print() {
    g_cpu.eax = ccall(&core_channel_vprintf, 5u, arg(1), argp(2));
    ret();
}

class CorePrint : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        g_log.clear();
        g_messages.clear();
        g_flushes = 0;
        g_answer = 0;
        place(kLogWriteFn, log_write);
        place(kLogFlushFn, log_flush);
        place(kCallbackFn, callback);
        place(kClockFn, clock_now);
        place(kChannel5Print, channel5_print);
        std::vector<uint32_t> slots(32, 0);
        slots[kLogWrite] = kLogWriteFn;
        slots[kLogFlush] = kLogFlushFn;
        slots[24] = kClockFn;
        for (uint32_t i = 0; i < 32; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kLog, kVtbl);
        st32(kClock, kVtbl);
        cstr(kLineFormat, "%s");
        cstr(kText, "value %d of %s");
        cstr(kText + 0x100, "ten");
    }
    uint32_t args() { return va({7, kText + 0x100}); }
    void gates(uint8_t log, uint8_t console, uint8_t debugger, bool error = false) {
        const uint32_t base = error ? kErrorToLog : kDebugToLog;
        st8(base, log);
        st8(base + 1, console);
        st8(base + 2, debugger);
    }
};

TEST_F(CorePrint, DebugLineToLogAndConsole) {
    st32(kDebugLog, kLog);
    gates(1, 1, 0);
    plain(&core_debug_vprintf, kText, args());
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].text, "value 7 of ten");
    EXPECT_EQ(g_log[0].length, 14u);
    EXPECT_EQ(g_log[0].flag, 1u);
    EXPECT_EQ(streams_test::g_stdout, "value 7 of ten");
    EXPECT_EQ(streams_test::g_stderr, "");
}

TEST_F(CorePrint, DebuggerGateWritesTheDebuggerLine) {
    gates(0, 0, 1);
    testing::internal::CaptureStderr();
    plain(&core_debug_vprintf, kText, args());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GUEST] value 7 of ten\n"), std::string::npos) << err;
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CorePrint, LongLinesAreCutAndLoggedWithoutTheTerminator) {
    st32(kDebugLog, kLog);
    gates(1, 0, 0);
    for (uint32_t n : {4095u, 4096u, 6000u}) {
        g_log.clear();
        cstr(0x00680000, std::string(n, 'x'));
        cstr(kText + 0x200, "%s");
        plain(&core_debug_vprintf, kText + 0x200, va({0x00680000}));
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0].text.size(), 4095u) << n;
        EXPECT_EQ(g_log[0].length, 4095u) << n;
    }
}

TEST_F(CorePrint, ConsoleAloneFormatsWithoutTheBuffer) {
    gates(0, 1, 0);
    cstr(0x00680000, std::string(6000, 'y'));
    cstr(kText + 0x200, "<%s>");
    plain(&core_debug_vprintf, kText + 0x200, va({0x00680000}));
    EXPECT_EQ(streams_test::g_stdout.size(), 6002u);  // no 4,096-character limit

    // The error print does the same on standard error.
    gates(0, 1, 0, true);
    plain(&core_error_vprintf, kText, args());
    EXPECT_EQ(streams_test::g_stderr, "value 7 of ten");
}

TEST_F(CorePrint, ErrorLineToItsOwnLog) {
    st32(kErrorLog, kLog);
    st32(kDebugLog, 0);
    gates(1, 1, 0, true);
    plain(&core_error_vprintf, kText, args());
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].text, "value 7 of ten");
    EXPECT_EQ(streams_test::g_stderr, "value 7 of ten");
    EXPECT_EQ(streams_test::g_stdout, "");
}

TEST_F(CorePrint, ClosedGatesPrintNothing) {
    st32(kDebugLog, kLog);
    st32(kErrorLog, kLog);
    gates(0, 0, 0);
    gates(0, 0, 0, true);
    plain(&core_debug_vprintf, kText, args());
    plain(&core_error_vprintf, kText, args());
    // A gate without its log object does nothing either.
    st32(kDebugLog, 0);
    gates(1, 0, 0);
    plain(&core_debug_vprintf, kText, args());
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(streams_test::g_stdout + streams_test::g_stderr, "");
}

TEST_F(CorePrint, FlushesReachTheLogAndTheConsole) {
    plain(&core_log_flush);  // no log object: still flushes standard output
    plain(&core_error_log_flush);
    EXPECT_EQ(g_flushes, 0);
    st32(kDebugLog, kLog);
    plain(&core_log_flush);
    EXPECT_EQ(g_flushes, 1);
    st32(kErrorLog, kLog);
    plain(&core_error_log_flush);
    EXPECT_EQ(g_flushes, 2);
}

TEST_F(CorePrint, ChannelCallbackAnsweringTwoSetsThePrintOnceByte) {
    cstr(kText + 0x200, "rate %d");
    // A caller's pattern: print unless its byte says the message was refused.
    auto report = [&](uint32_t value) {
        if (ld8(kPrintOnce) != 0) return;
        if (iccall(kChannel5Print, kText + 0x200, value) == 2) st8(kPrintOnce, 1);
    };
    // No callback installed: nothing is formatted, the answer is 0.
    report(1);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(ld8(kPrintOnce), 0);

    st32(kMessageCallback, kCallbackFn);
    g_answer = 0;
    report(2);
    g_answer = 2;
    report(3);
    report(4);  // not printed again
    using Message = std::pair<uint32_t, std::string>;
    EXPECT_EQ(g_messages, (std::vector<Message>{{5, "rate 2"}, {5, "rate 3"}}));
    EXPECT_EQ(ld8(kPrintOnce), 1);

    // A long message reaches the callback cut to 4,095 characters.
    g_messages.clear();
    cstr(0x00680000, std::string(5000, 'm'));
    cstr(kText + 0x300, "%s");
    EXPECT_EQ(plain(&core_channel_vprintf, 1u, kText + 0x300, va({0x00680000})), 2u);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].second.size(), 4095u);
}

TEST_F(CorePrint, HitchCheck) {
    st32(kClockObject, kClock);
    struct Step {
        uint64_t now;
        uint8_t late;
    } steps[] = {
        {1000, 0},  // older time taken
        {1100, 0},  // last time taken: interval 100
        {1300, 0},  // 200 after: not more than twice
        {1800, 1},  // 500 after 1300 with interval 200: late, nothing moves
        {1650, 0},  // measured against 1300 again: 350 <= 400
        {2000, 0},
    };
    for (const Step& s : steps) {
        g_now = s.now;
        EXPECT_EQ(plain(&core_time_hitch_check) & 0xFF, s.late) << s.now;
    }
    EXPECT_EQ(ld64(kHitchLast), 2000u);
    EXPECT_EQ(ld64(kHitchOlder), 1650u);
    // Without a clock no call is late.
    st32(kClockObject, 0);
    EXPECT_EQ(plain(&core_time_hitch_check) & 0xFF, 0u);
}

}  // namespace
