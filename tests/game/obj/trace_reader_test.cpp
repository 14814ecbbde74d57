// Reading a trace: the key index, summaries, the named search, the
// stack-text filter and record printing.
#include <string>

#include "game/obj/trace_test_support.h"

namespace {

using namespace trace_test;

// Slot 48: a new index of n slots; the old entries are entered again.
void rebuild_index() {
    const uint32_t self = g_cpu.ecx, n = arg(1);
    const uint32_t old = ld32(self + kKeyIndex), old_n = ld32(old + 8);
    const uint32_t fresh = 0x03028000;
    const uint32_t block = fresh + 0x40;
    for (uint32_t k = 0; k < 5; ++k) st32(fresh + 4 * k, std::vector<uint32_t>{ld32(old), 1, n, n, block}[k]);
    for (uint32_t i = 0; i < n; ++i) st32(block + 4 * i, 0xFFFFFFFFu);
    st32(self + kKeyIndex, fresh);
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < old_n; ++i) entries.push_back(ld32(ld32(old + 16) + 4 * i));
    for (uint32_t offset : entries) {
        if (offset == 0xFFFFFFFFu) continue;
        const uint32_t key_word = 0x03029000, status = 0x03029004;
        vcall(self, kSlotReadKey, status, offset, key_word);
        thiscall(&arr_trace_index_put, self, ld32(key_word), offset);
    }
    ret(4);
}
// Slot 38: resolves code address a to the text "mod!f<a>", or the stop
// prefix for address 0xDEAD.
void resolve() {
    const uint32_t address = arg(2), out = arg(3);
    const std::string s = address == 0xDEAD ? "STOP!" : "mod!f" + std::to_string(address);
    gwrite(out, s.c_str(), s.size() + 1);
    ret(32);
}
void context_on() {
    g_cpu.eax = 0x12345601;
    ret();
}
uint32_t g_format_length = 0;
void format_letters() {  // (record, buffer, size), pops 12
    std::string s(g_format_length, 'x');
    if (!s.empty()) s.back() = 'y';
    gwrite(arg(2), s.c_str(), s.size() + 1);
    g_cpu.eax = arg(2);
    ret(12);
}

class TraceReader : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        rec_slot(kSlotRebuildIndex, &rebuild_index);
        rec_slot(kSlotResolve, &resolve);
        rec_slot(kSlotFormat, &format_letters);
        place(kFns + 0x1100, &context_on);
        words(0x03027000, {0x03027100});
        st32(0x03027100 + 4 * 23, kFns + 0x1100);
        st32(kRec + kContextSource, 0x03027000);
        cstr(kStopPrefix, "STOP!");
    }
    int32_t block(uint32_t type, uint32_t object, uint32_t value, std::vector<std::pair<uint32_t, uint32_t>> more = {}) {
        more.push_back({kRObject, object});
        more.push_back({kRValue, value});
        return write(record_at(kRecord, type, more));
    }
    std::vector<uint32_t> summary(int32_t first, int32_t last, uint32_t sub_a, int32_t occ_a, uint32_t sub_b,
                                  int32_t occ_b, bool histogram = true) {
        const uint32_t out = 0x03070000, hist = 0x03070100;
        gmemset(out, 0xEE, 0x40);
        gmemset(hist, 0xEE, 0x80);
        thiscall(&arr_trace_summarize, kRec, static_cast<uint32_t>(first), static_cast<uint32_t>(last), out,
                 histogram ? hist : 0u, out + 4, out + 8, out + 12, out + 16, out + 20, out + 24, out + 28, sub_a,
                 static_cast<uint32_t>(occ_a), out + 32, sub_b, static_cast<uint32_t>(occ_b));
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < 9; ++k) v.push_back(ld32(out + 4 * k));
        return v;
    }
};

TEST_F(TraceReader, SummaryKeepsTotalsDifferencePeakAndLargest) {
    block(1, 0x100, 10);
    block(1, 0x200, 30);
    block(3, 0x100, 25);
    // count, live, total-1, total-3, difference, peak, largest, snapshot A, B
    EXPECT_EQ(summary(0, -1, 0, -1, 0, -1), (std::vector<uint32_t>{3, 1, 40, 25, 15, 40, 30, 0, 0}));
    EXPECT_EQ(ld32(0x03070100 + 4 * 1), 2u);
    EXPECT_EQ(ld32(0x03070100 + 4 * 3), 1u);
    EXPECT_EQ(ld32(0x03070100 + 4 * 2), 0u);
    EXPECT_EQ(summary(2, 2, 0, -1, 0, -1)[0], 1u) << "only position 2";
    EXPECT_EQ(summary(2, 2, 0, -1, 0, -1)[1], 0u) << "the record in range is not visible";
    summary(0, -1, 0, -1, 0, -1, false);
    EXPECT_EQ(ld32(0x03070100), 0xEEEEEEEEu) << "no histogram given: untouched";
}

TEST_F(TraceReader, SnapshotsTakeTheChosenOccurrence) {
    block(1, 0x100, 10);
    write(record_at(kRecord, 13, {{kRSub13, 1}}));
    block(1, 0x200, 5);
    write(record_at(kRecord, 13, {{kRSub13, 1}}));
    write(record_at(kRecord, 13, {{kRSub13, 2}}));
    block(1, 0x300, 1);
    auto s = summary(0, -1, 1, 0, 1, -1);
    EXPECT_EQ(s[7], 10u) << "occurrence 0: the first";
    EXPECT_EQ(s[8], 15u) << "occurrence -1: the last";
    s = summary(0, -1, 1, 1, 2, 5);
    EXPECT_EQ(s[7], 15u);
    EXPECT_EQ(s[8], 0u) << "no sixth occurrence";
}

TEST_F(TraceReader, FindNamedTakesTheLastMatchOfEachType) {
    st32(kRec + kFields, kFName2);
    block(6, 0x100, 1, {{kRName2, text("pool")}});
    block(6, 0x200, 2, {{kRName2, text("pool")}});
    block(8, 0x300, 3, {{kRName2, text("pool")}});
    block(6, 0x400, 4, {{kRName2, text("other")}});
    const uint32_t out = 0x03070000;
    thiscall(&arr_trace_find_named, kRec, 0u, 0xFFFFFFFFu, text("pool"), out, out + 4, out + 8, out + 12);
    EXPECT_EQ((std::vector<uint32_t>{ld32(out), ld32(out + 4), ld32(out + 8), ld32(out + 12)}),
              (std::vector<uint32_t>{1, 1, 2, 3}));
    thiscall(&arr_trace_find_named, kRec, 0u, 0xFFFFFFFFu, text("none"), out, out + 4, out + 8, out + 12);
    EXPECT_EQ((std::vector<uint32_t>{ld32(out), ld32(out + 4), ld32(out + 8), ld32(out + 12)}),
              (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(TraceReader, KeyIndexFindsGrowsAndListsVisibleRecords) {
    std::vector<int32_t> at;
    for (uint32_t k = 0; k < 12; ++k) at.push_back(block(k % 4 == 3 ? 3 : 1, 0x1000 + 16 * k, k));
    EXPECT_GT(ld32(ld32(kRec + kKeyIndex) + 8), 16u) << "probe runs of half the slots doubled the index";
    for (uint32_t k = 0; k < 12; ++k)
        EXPECT_EQ(static_cast<int32_t>(thiscall(&arr_trace_find_key, kRec, 0x1000 + 16 * k)), at[k]) << k;
    EXPECT_EQ(thiscall(&arr_trace_find_key, kRec, 0x9999u), 0xFFFFFFFFu);
    EXPECT_EQ(thiscall(&arr_trace_count_visible, kRec), 9u) << "type 3 records are not visible";
    const uint32_t position = 0x03070000;
    st32(position, 0);
    uint32_t seen = 0;
    while (thiscall(&arr_trace_next_visible, kRec, position) != 0xFFFFFFFFu) ++seen;
    EXPECT_EQ(seen, 9u);
    EXPECT_EQ(ld32(position), ld32(ld32(kRec + kKeyIndex) + 8));
}

TEST_F(TraceReader, ForgetMatchingRewritesUnderItsOwnLock) {
    use_lock();
    const uint32_t stacks = 0x03071000;
    words(stacks, {0x10, 0x22, 0});          // "mod!f34" matches "f34"
    words(stacks + 0x20, {0xDEAD, 0x22, 0}); // stopped before the match
    const uint32_t ctx_index = 0x03072000;
    words(ctx_index, {0x03072100});
    place(kFns + 0x1200, +[] {
        g_cpu.eax = arg(1) == 0 ? 0x03071000 : 0x03071020;
        ret(4);
    });
    place(kFns + 0x1210, +[] {
        g_cpu.eax = ld32(0x03072040);
        ret(4);
    });
    st32(0x03072100 + 4 * 23, kFns + 0x1200);
    st32(0x03072100 + 4 * 25, kFns + 0x1210);
    st32(kRec + kContextIndex, ctx_index);
    st32(kRec + kFields, kFContext);
    place(kFns + 0x1220, +[] {
        g_cpu.eax = 0x77;
        ret(8);
    });
    st32(0x03027100 + 4 * 22, kFns + 0x1220);
    st32(0x03072040, 0);
    write(record_at(kRecord, 1, {{kRObject, 0x100}, {kRValue, 7}}), 0);
    st32(0x03072040, 1);
    write(record_at(kRecord, 1, {{kRObject, 0x200}, {kRValue, 8}}), 0);
    const uint32_t before = ld32(kRec + kSequence);
    thiscall(&arr_trace_forget_matching, kRec, text("f34"));
    EXPECT_EQ(ld32(kSyncBlocked), 0u) << "the holder takes the lock again";
    EXPECT_EQ(ld32(kSyncCount), 1u);
    EXPECT_EQ(ld32(kRec + kSequence), before + 1) << "one record rewritten";
    EXPECT_EQ(thiscall(&arr_trace_count_visible, kRec), 1u);
    const int32_t rewritten = static_cast<int32_t>(thiscall(&arr_trace_find_key, kRec, 0x100u));
    ASSERT_TRUE(decode_at(rewritten, kRecord2));
    EXPECT_EQ(ld32(kRecord2 + kRType), 3u);
    EXPECT_EQ(ld32(kRecord2 + kRValue), 7u);
    thiscall(&arr_trace_forget_matching, kRec, text("nowhere"));
    EXPECT_EQ(ld32(kRec + kSequence), before + 1) << "no text holds the pattern";
}

TEST_F(TraceReader, PrintsRecordsInPiecesOf128) {
    block(1, 0x100, 1);
    for (uint32_t n : {0u, 128u, 129u, 300u}) {
        print_test::g_journal.clear();
        g_format_length = n;
        thiscall(&arr_trace_print_record, kRec, 0u);
        std::string joined;
        for (const std::string& l : lines()) joined += l;
        const size_t pieces = n == 0 ? 0 : (n - 1) / 128 + 1;
        EXPECT_EQ(lines().size(), pieces) << n;
        EXPECT_EQ(joined.size(), n) << n;
        if (n > 0) {
            EXPECT_EQ(lines().back().back(), 'y') << n;
        }
    }
    g_format_length = 5;
    print_test::g_journal.clear();
    thiscall(&arr_trace_print_record, kRec, 999u);
    EXPECT_TRUE(lines().empty()) << "a record that does not decode prints nothing";
    block(3, 0x200, 1);
    block(1, 0x300, 1);
    thiscall(&arr_trace_print_visible, kRec);
    EXPECT_EQ(lines().size(), 2u) << "the two type-1 records";
}

}  // namespace
