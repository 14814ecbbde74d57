// The GPU thread follows synthetic push buffers: method headers and runs,
// jumps, calls and returns, wrap-around, split runs, bad targets, and the
// DMA walk.
#include "nv2a_fixture.h"

using namespace nv2a_test;

namespace {

constexpr uint32_t kBase = 0x00100000;

std::vector<Executed> seq(std::initializer_list<Executed> e) { return e; }

// Parameters of colour-clear-value methods (0x1D90) in the log, in order.
std::vector<uint32_t> clear_values(const std::vector<Executed>& log) {
    std::vector<uint32_t> out;
    for (const auto& [s, m, p] : log) {
        if (s == 0 && m == 0x1D90) out.push_back(p);
    }
    return out;
}

PbWriter& mark(PbWriter& w, uint32_t v) { return w.method(0, 0x1D90, {v}); }

}  // namespace

// ---------------------------------------------------------------- segment scan

TEST_F(Nv2aGpu, PbHeadersRunsMirrorAndInventory) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    w.method(0, 0x0200, {0x11, 0x22, 0x33})
        .noninc(0, 0x1818, {1, 2, 3})
        .word(PbWriter::header(0, 0x0300, 0))  // count 0: only itself
        .method(3, 0x0180, {0xAB})
        .method(0, 0x0B80, {0x3F800000, 0x40000000})
        .word(0x00010001u & ~1u);  // bits 17:16 set: unrecognised, skipped
    ASSERT_TRUE(kick(w.at()));

    EXPECT_EQ(take_log(), seq({{0, 0x200, 0x11},
                               {0, 0x204, 0x22},
                               {0, 0x208, 0x33},
                               {0, 0x1818, 1},
                               {0, 0x1818, 2},
                               {0, 0x1818, 3},
                               {3, 0x180, 0xAB},
                               {0, 0xB80, 0x3F800000},
                               {0, 0xB84, 0x40000000}}));
    const uint32_t* mirror = nv2a_pb_exec_reg_mirror();
    EXPECT_EQ(mirror[0x200 / 4], 0x11u);
    EXPECT_EQ(mirror[0x204 / 4], 0x22u);
    EXPECT_EQ(mirror[0x208 / 4], 0x33u);
    EXPECT_EQ(mirror[0x1818 / 4], 3u);
    EXPECT_EQ(mirror[0x180 / 4], 0u);  // subchannel 3 is not mirrored
    EXPECT_EQ(mirror[0xB84 / 4], 0x40000000u);
    EXPECT_EQ(mirror[0x364 / 4], 0x207u);  // defaults of the first method
    EXPECT_EQ(reg(kGet), w.at());

    // Inventory in order of first sight; the subchannel-3 method is unhandled.
    ASSERT_EQ(nv2a_pb_seen_count(), 7);
    const Nv2aSeenMethod* seen = nv2a_pb_seen();
    EXPECT_EQ(seen[3].method, 0x1818u);
    EXPECT_EQ(seen[3].count, 3u);
    EXPECT_EQ(seen[4].subchannel, 3u);
    ASSERT_EQ(nv2a_unhandled_count(), 1);
    EXPECT_EQ(nv2a_unhandled()[0].method, 0x180u);
    EXPECT_EQ(nv2a_unhandled()[0].last, 0xABu);
    EXPECT_EQ(nv2a_pb_totals().unknown, 1u);
}

TEST_F(Nv2aGpu, PbCallsReturnsAndJumpsInsideACall) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    mark(w, 1).call(0x200000);
    mark(w, 2).ret();  // a return outside a call is ignored
    mark(w, 3);
    const uint32_t put = w.at();

    w.seek(0x200000);
    mark(w, 10).call(0x210000);  // calls do not nest: skipped
    mark(w, 11).jump(0x220000).word(0xFFFFFFFDu);
    w.seek(0x220000);
    mark(w, 12).ret();
    w.seek(0x210000);
    mark(w, 99).ret();

    ASSERT_TRUE(kick(put));
    EXPECT_EQ(clear_values(take_log()), (std::vector<uint32_t>{1, 10, 11, 12, 2, 3}));
    EXPECT_EQ(nv2a_pb_totals().calls, 1u);
    EXPECT_EQ(nv2a_pb_totals().jumps, 1u);
    EXPECT_EQ(nv2a_pb_scan_in_call(), 0);
}

TEST_F(Nv2aGpu, PbWrapFollowsTheJumpBackOrResumesAtTheLowestPut) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    mark(w, 1);
    ASSERT_TRUE(kick(w.at()));
    // The game wraps: a jump at the old end back to the start of its buffer.
    const uint32_t old_end = w.at();
    w.jump(0x0F0000);
    w.seek(0x0F0000);
    mark(w, 2);
    ASSERT_TRUE(kick(w.at()));
    EXPECT_EQ(clear_values(take_log()), (std::vector<uint32_t>{1, 2}));

    // Forward again past the old end, then back without a jump there.
    w.seek(old_end);
    mark(w, 3);  // overwrites the jump
    ASSERT_TRUE(kick(kBase + 0x100));
    take_log();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(kick(kBase + 8));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [PB] wrap without a usable JUMP (last_put 00100100 put 00100008 jump FFFFFFFF); "
                       "resuming at 000F0008\n"),
              std::string::npos)
        << err;
}

TEST_F(Nv2aGpu, PbSplitRunResumesOnTheNextKick) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    w.method(0, 0x0A60, {0xA0, 0xA1, 0xA2, 0xA3});
    ASSERT_TRUE(kick(kBase + 12));  // header and two of its four words
    EXPECT_EQ(take_log(), seq({{0, 0xA60, 0xA0}, {0, 0xA64, 0xA1}}));
    EXPECT_EQ(nv2a_pb_scan_segment_splits(), 0u);
    ASSERT_TRUE(kick(w.at()));
    EXPECT_EQ(take_log(), seq({{0, 0xA68, 0xA2}, {0, 0xA6C, 0xA3}}));
    EXPECT_EQ(nv2a_pb_scan_segment_splits(), 1u);
    EXPECT_EQ(nv2a_state().rc_factor0[3], 0xA3u);
}

TEST_F(Nv2aGpu, PbTargetsOutsideTheWindowAreReportedAndSkipped) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    mark(w, 1).call(0x0C000000);  // beyond the 64 MiB window
    mark(w, 2).call(0x200000);
    mark(w, 3);
    const uint32_t put = w.at();
    w.seek(0x200000);
    mark(w, 10).jump(0x0FFFF000);  // inside a call: the call ends here
    mark(w, 99);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(kick(put));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(clear_values(take_log()), (std::vector<uint32_t>{1, 2, 10, 3}));
    EXPECT_NE(err.find("  [PB] bad target #1 0x0C000000 from word 0x0C000002 at 0x80100008"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  [PB] bad target #2 0x0FFFF000"), std::string::npos) << err;
}

// Both the executor and the scan off: nothing is walked, but the get
// register still follows put so the game never blocks.
class Nv2aGpuIdle : public Nv2aGpu {
    void env() override {}
};

TEST_F(Nv2aGpuIdle, PbPutIsCopiedToGetWithoutWalking) {
    ASSERT_TRUE(kick(kBase));
    PbWriter w(kBase);
    mark(w, 1);
    ASSERT_TRUE(kick(w.at()));
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(nv2a_pb_totals().words, 0u);
}

// ---------------------------------------------------------------- DMA walk

class Nv2aGpuDma : public Nv2aGpu {
    void env() override {
        setenv("MIREL_PB_EXEC", "1", 1);
        setenv("MIREL_PB_WALK", "dma", 1);
    }
};

TEST_F(Nv2aGpuDma, PbDmaWalkFollowsJumpsCallsAndResyncs) {
    ASSERT_TRUE(kick(kBase));
    take_log();
    PbWriter w(kBase);
    mark(w, 1).call(0x200000);
    mark(w, 2).jump(0x180000);
    w.seek(0x180000);
    w.method(0, 0x0A60, {0xA0, 0xA1});
    const uint32_t put = w.at();
    w.seek(0x200000);
    mark(w, 10).ret();
    ASSERT_TRUE(kick(put));
    std::vector<Executed> log = take_log();
    EXPECT_EQ(clear_values(log), (std::vector<uint32_t>{1, 10, 2}));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 1], Executed(0, 0xA64, 0xA1));
    EXPECT_EQ(nv2a_pb_dma_walk(), 1);

    // A jump at or beyond 64 MiB resynchronises to put; nothing after it runs.
    w.seek(put);
    mark(w, 3).jump(0x05000000);
    mark(w, 99);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(kick(w.at()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(clear_values(take_log()), (std::vector<uint32_t>{3}));
    EXPECT_NE(err.find("  [PB] bad target #1 0x05000000 from word 0x05000001"), std::string::npos) << err;
}

// ---------------------------------------------------------------- direct walker calls

class PbScanOnly : public Nv2aMemory {
protected:
    void SetUp() override {
        unsetenv("MIREL_PB_EXEC");
        setenv("MIREL_PB_SCAN", "1", 1);
        Nv2aMemory::SetUp();
    }
};

TEST_F(PbScanOnly, PendingRunIsDroppedWhenTheNextSegmentStartsElsewhere) {
    PbWriter w(kBase);
    // Data words that, read as commands, are unrecognised and skipped.
    w.method(0, 0x0A60, {0x10000, 0x10004, 0x10008, 0x1000C});
    nv2a_pb_scan_segment(kBase, kBase + 8);
    PbWriter other(0x300000);
    mark(other, 7);
    nv2a_pb_scan_segment(0x300000, other.at());
    nv2a_pb_scan_segment(kBase + 8, w.at());  // not a continuation any more
    EXPECT_EQ(nv2a_pb_scan_segment_splits(), 0u);
    const std::vector<Executed> log = take_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], Executed(0, 0xA60, 0x10000));
    EXPECT_EQ(nv2a_pb_totals().unknown, 3u);
    EXPECT_EQ(log[1], Executed(0, 0x1D90, 7));
}

TEST_F(PbScanOnly, InventoryTruncatesAtItsLimitOnce) {
    PbWriter w(kBase);
    for (uint32_t i = 0; i < 4097; ++i) w.method(i / 2048, (i % 2048) * 4, {i});
    testing::internal::CaptureStderr();
    nv2a_pb_scan_segment(kBase, w.at());
    const uint32_t mid = w.at();
    w.method(7, 0x100, {1});
    nv2a_pb_scan_segment(mid, w.at());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nv2a_pb_seen_count(), 4096);
    const std::string msg = "[PB] method table full at 4096 -- inventory is truncated\n";
    ASSERT_NE(err.find(msg), std::string::npos) << err;
    EXPECT_EQ(err.find(msg, err.find(msg) + 1), std::string::npos) << err;
    // Nothing was executed: the mirror is untouched.
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0x10 / 4], 0u);
}

TEST_F(PbScanOnly, SegmentsAreCutAtFourMegabytes) {
    nv2a_pb_scan_segment(0, 0x1000000);
    EXPECT_EQ(nv2a_pb_totals().words, 0x400000u / 4);
}
