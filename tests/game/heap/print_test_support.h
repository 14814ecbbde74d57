// The two debug streams as the report tests see them: a test log object on
// each stream records the lines written (slot 27) and its flushes (slot 30);
// the run-time library's vsnprintf formats for real and its fflush records
// the stream it was given. Every event goes into one ordered journal, so a
// test can check that each line is followed by its flushes.
#pragma once

#include <string>
#include <vector>

#include "game/core/stream/stream.h"
#include "game/heap/front_test_support.h"
#include "platform/crt.h"

namespace print_test {

using mirel::arg;
using mirel::ret;

// Journal entries: "1:<line>" / "2:<line>" for a line on the first / second
// stream, "flush1" / "flush2" for a log object's flush, "fflush1" /
// "fflush2" for the run-time stream flushes.
inline std::vector<std::string> g_journal;
inline uint32_t g_callback_answer = 0;
inline std::vector<std::pair<uint32_t, std::string>> g_messages;

inline int stream_of(uint32_t log) { return log == ld32(cio::kErrorLog) ? 2 : 1; }

inline void log_write() {  // (text, length, 1), pops 12
    g_journal.push_back(std::to_string(stream_of(g_cpu.ecx)) + ":" +
                        std::string(gstr(arg(1)), arg(2)));
    ret(12);
}
inline void log_flush() {
    g_journal.push_back("flush" + std::to_string(stream_of(g_cpu.ecx)));
    ret();
}
inline void rtl_vsnprintf() {
    g_cpu.eax = static_cast<uint32_t>(crt_vsnprintf(arg(1), arg(2), arg(3), arg(4)));
    ret();
}
inline void rtl_fflush() {
    g_journal.push_back(arg(1) == kCrtStderr ? "fflush2" : arg(1) == kCrtStdout ? "fflush1" : "fflush?");
    g_cpu.eax = 0;
    ret();
}
inline void message_callback() {  // cdecl (channel, text)
    g_messages.emplace_back(arg(1), gstr(arg(2)));
    g_cpu.eax = g_callback_answer;
    ret();
}

// The two test log objects at `logs` (table at `vt`) with their slots placed
// from `fn`, the run-time library's vsnprintf and fflush: the journal starts
// empty.
inline void install_logs(uint32_t logs, uint32_t vt, uint32_t fn) {
    g_journal.clear();
    mirel_manual_register(fn, &log_write);
    mirel_manual_register(fn + 0x10, &log_flush);
    st32(vt + 4 * cio::kLogWrite, fn);
    st32(vt + 4 * cio::kLogFlush, fn + 0x10);
    st32(logs, vt);
    st32(logs + 0x10, vt);
    st32(cio::kDebugLog, logs);
    st32(cio::kErrorLog, logs + 0x10);
    st8(cio::kDebugToLog, 1);
    st8(cio::kErrorToLog, 1);
    mirel_manual_register(cio::kRtlVsnprintf, &rtl_vsnprintf);
    mirel_manual_register(cio::kRtlFflush, &rtl_fflush);
}

// The lines written on the first stream, in order, without their flushes.
inline std::vector<std::string> first_stream_lines() {
    std::vector<std::string> v;
    for (const std::string& e : g_journal) {
        if (e.rfind("1:", 0) == 0) v.push_back(e.substr(2));
    }
    return v;
}

class PrintTest : public front_test::FrontTest {
public:
    static constexpr uint32_t kLogs = 0x00A80000;  // the two log objects
    static constexpr uint32_t kLogVt = 0x00A81000;
    static constexpr uint32_t kCallback = 0x00A82000;

protected:
    void SetUp() override {
        FrontTest::SetUp();
        g_messages.clear();
        g_callback_answer = 0;
        install_logs(kLogs, kLogVt, kFn + 0x2000);
        place(kCallback, &message_callback);
    }
    void install_callback() { st32(cio::kMessageCallback, kCallback); }
    // A line of the first stream followed by its two flushes.
    static std::vector<std::string> line1(const std::string& text) {
        return {"1:" + text, "flush1", "fflush1"};
    }
    static std::vector<std::string> line2(const std::string& text) {
        return {"2:" + text, "flush2", "fflush2"};
    }
    static std::vector<std::string> lines1(std::initializer_list<std::string> texts) {
        std::vector<std::string> v;
        for (const std::string& t : texts) {
            for (std::string& e : line1(t)) v.push_back(std::move(e));
        }
        return v;
    }
};

}  // namespace print_test
