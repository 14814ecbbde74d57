// Print wrappers, the default message sink and the print-once reporting step.
#include "game/heap/print.h"

#include "game/heap/print_test_support.h"

namespace {

using namespace print_test;
using front_test::Call;
using front_test::g_calls;
using namespace mirel;

class HeapPrint : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        cstr(0x00318B28, "[%s] %s");
        cstr(0x00318AFC, "severe");
        cstr(0x00318B64, "other");
        const uint32_t names[7] = {0x00318B54, 0x00318B4C, 0x00318B44, 0x00318B38,
                                   0x00318B30, 0x00318B20, 0x00318B18};
        const uint32_t cases[7] = {0x00067F9F, 0x00067FA6, 0x00067FAD, 0x00067FB4,
                                   0x00067FBB, 0x00067FF3, 0x00067FFA};
        for (uint32_t i = 0; i < 7; ++i) {
            cstr(names[i], "ch" + std::to_string(i));
            st32(0x0006805C + 4 * i, cases[i]);
        }
        cstr(kText, "message");
    }
    static constexpr uint32_t kText = 0x00A90000;
};

TEST_F(HeapPrint, SinkRoutesByThresholdChannelAndFlag) {
    struct Case {
        int32_t threshold, channel;
        uint8_t flag;
        std::vector<std::string> journal;
        uint32_t al;
    } cases[] = {
        {5, 6, 1, {}, 0},
        {5, 5, 1, line1("[ch5] message"), 0},
        {5, 4, 1, line1("[ch4] message"), 0},
        {10, 9, 1, line1("[other] message"), 0},
        {5, 3, 1, line2("[ch3] message"), 0},
        {5, 2, 1, line2("[ch2] message"), 0},
        {5, 1, 0, line2("[ch1] message"), 0},
        {5, 0, 1, {"2:[ch0] message", "flush2", "fflush2", "2:severe", "flush2", "fflush2"}, 1},
        {5, -1, 1, {"2:[other] message", "flush2", "fflush2", "2:severe", "flush2", "fflush2"}, 1},
        {-2, -1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        g_journal.clear();
        st32(heap::kMessageThreshold, static_cast<uint32_t>(c.threshold));
        st8(heap::kSevereLineFlag, c.flag);
        g_cpu.eax = 0xFFFFFFFF;
        EXPECT_EQ(plain(&heap_channel_message_sink, static_cast<uint32_t>(c.channel), kText),
                  c.al);
        EXPECT_EQ(g_journal, c.journal) << "channel " << c.channel;
    }
}

TEST_F(HeapPrint, SinkWithoutLogObjectsFlushesTheStreams) {
    st32(cio::kDebugLog, 0);
    st32(cio::kErrorLog, 0);
    st32(heap::kMessageThreshold, 6);
    plain(&heap_channel_message_sink, 6u, kText);
    plain(&heap_channel_message_sink, 2u, kText);
    EXPECT_EQ(g_journal, (std::vector<std::string>{"fflush1", "fflush2"}));
}

TEST_F(HeapPrint, WrappersForwardFormatAndValues) {
    install_callback();
    g_callback_answer = 2;
    const uint32_t format = cstr(0x00A91000, "%d-%s");
    const uint32_t word = cstr(0x00A92000, "w");
    struct Case {
        mirel_fn f;
        uint32_t channel;
    } cases[] = {{&heap_channel1_print, 1}, {&heap_channel2_print, 2}, {&heap_channel4_print, 4},
                 {&heap_channel5_print, 5}, {&heap_channel6_print, 6}};
    for (const Case& c : cases) {
        g_messages.clear();
        EXPECT_EQ(plain(c.f, format, 7u, word), 2u);
        EXPECT_EQ(g_messages, (std::vector<std::pair<uint32_t, std::string>>{{c.channel, "7-w"}}));
    }
    st32(cio::kMessageCallback, 0);
    g_messages.clear();
    EXPECT_EQ(plain(&heap_channel4_print, format, 7u, word), 0u) << "no callback";
    EXPECT_TRUE(g_messages.empty());

    plain(&heap_debug_print, format, 1u, word);
    plain(&heap_debug2_print, format, 2u, word);
    EXPECT_EQ(g_journal, (std::vector<std::string>{"1:1-w", "2:2-w"}));
}

// The reporting step: the level gate, the base context's notice with a null
// block and the heap, the print, and the print-once byte set on answer 2.
TEST_F(HeapPrint, ReportOnce) {
    install_callback();
    const uint32_t base = context(0, {});
    st32(kCtxVt + 4 * 64, kFn + 0x800 + 16 * 64);
    place(kFn + 0x800 + 16 * 64, &front_test::marked<64, 2>);
    base_context(base);
    const uint32_t heap_obj = heap(1), once = 0x003B72F8;
    const uint32_t format = cstr(0x00A91000, "bad block %x");

    heap::report_once(false, heap_obj, once, &heap_channel4_print, format, 0x10u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(g_messages.empty());

    g_callback_answer = 1;
    heap::report_once(true, heap_obj, once, &heap_channel4_print, format, 0x10u);
    EXPECT_EQ(ld8(once), 0u);
    g_callback_answer = 2;
    heap::report_once(true, heap_obj, once, &heap_channel4_print, format, 0x20u);
    EXPECT_EQ(ld8(once), 1u);
    heap::report_once(true, heap_obj, once, &heap_channel4_print, format, 0x30u);
    EXPECT_EQ(g_messages, (std::vector<std::pair<uint32_t, std::string>>{{4, "bad block 10"},
                                                                          {4, "bad block 20"}}));
    EXPECT_EQ(g_calls, (std::vector<Call>(3, Call{base, 64, {0, heap_obj}})))
        << "the notice comes with every due report, printed or not";

    // A report without a print-once byte prints every time.
    g_messages.clear();
    heap::report_once(true, heap_obj, 0u, &heap_channel1_print, format, 1u);
    heap::report_once(true, heap_obj, 0u, &heap_channel1_print, format, 2u);
    EXPECT_EQ(g_messages.size(), 2u);
}

}  // namespace
