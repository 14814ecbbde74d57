// The call sequence component: posting rules, the per-frame run with its
// repeated, switched, delayed and target steps, and resets deferred while
// the run works.
#include <string>
#include <vector>

#include "game/fw/script_world.h"

namespace {

using namespace script_test;
namespace cs = fw::callseq;
using S = std::vector<std::string>;

constexpr uint32_t kVt = 0x02E00000, kResetFn = 0x02E00800, kRunning = 0x02E01000, kFinder = 0x02E02000;
constexpr uint32_t kSeqs = 0x02E10000, kSteps = 0x02E20000, kNames = 0x02E30000;

class CallSequence : public ScriptWorld {
public:
    uint32_t comp = 0;

protected:
    static inline uint32_t s_next_seq = 0, s_next_step = 0;
    static inline CallSequence* s_self = nullptr;
    void SetUp() override {
        ScriptWorld::SetUp();
        s_self = this;
        s_next_seq = kSeqs;
        s_next_step = kSteps;
        st8(0x003B7240, 1);
        comp = instance(test_class(50), 0x40);
        for (uint32_t k = 0; k < 64; ++k) st32(kVt + 4 * k, 0);
        st32(comp, kVt);
        st32(kVt + 4 * cs::kResetSlot, kResetFn);
        place(kResetFn, &fw_callseq_reset);
        st32(comp + cs::kCall, kCallComp);
        st32(comp + cs::kFinder, kFinder);
        st32(comp + cs::kRunning, ref_array(kRunning, 0, 8));
        // The step table: kinds 0-3 call, 4 skip, 5 nothing, 6-7 target.
        words(cs::kStepTable, {cs::kCallBody, cs::kCallBody, cs::kCallBody, cs::kCallBody, cs::kSkipBody, cs::kNoBody,
                               cs::kTargetBody, cs::kTargetBody});
        // Creators: records with two references, so that the test keeps one.
        place(cs::kNewSequence, [] {
            const uint32_t s = s_next_seq;
            s_next_seq += 0x100;
            gmemset(s, 0, 0x100);
            st32(s + 4, 2);
            st32(s + cs::kSteps, s_self->ref_array(s + 0x40, 0, 16));
            g_cpu.eax = s;
            mirel::ret();
        });
        place(cs::kNewStep, [] {
            const uint32_t s = s_next_step;
            s_next_step += 0x40;
            gmemset(s, 0, 0x40);
            st32(s + 4, 2);
            g_cpu.eax = s;
            mirel::ret();
        });
        place(cs::kRefArrayClear, [] {
            note("clear");
            st32(g_cpu.ecx + 8, 0);
            mirel::ret();
        });
        place(cs::kSetCapacity, [] {
            note("capacity " + num(static_cast<int32_t>(mirel::arg(1))));
            mirel::ret(8);
        });
        place(cs::kFindOrCreateTarget, [] {
            note("target " + text(mirel::arg(1)) + " " + text(mirel::arg(2)));
            mirel::ret(8);
        });
        cstr(kNames, "k");
    }
    void TearDown() override {
        s_self = nullptr;
        ScriptWorld::TearDown();
    }
    uint32_t name(const std::string& s) {
        static uint32_t at = 0;
        at = (at + 0x20) % 0x1000;
        return cstr(kNames + 0x100 + at, s);
    }
    void post(int32_t kind, const std::string& m, uint32_t delay_low = 0, uint32_t delay_high = 0) {
        method(&fw_callseq_post, comp, static_cast<uint32_t>(kind), name(m), 0, 0, kNames, 0, delay_low, delay_high);
    }
    void run() { method(&fw_callseq_run, comp); }
    int32_t running() { return lds32(kRunning + 8); }
    // Steps of the last committed sequence.
    int32_t step_count() { return lds32(ld32(ld32(ld32(kRunning + 16)) + cs::kSteps) + 8); }
    // The method names invoked, in order.
    static S invoked() {
        S v;
        for (const std::string& l : g_log) {
            if (l.rfind("find ", 0) == 0) v.push_back(l.substr(5, l.find('/') - 5));
        }
        return v;
    }
};

TEST_F(CallSequence, RepeatedStepRunsUntilItsAnswerIsTrue) {
    static int calls;
    calls = 0;
    g_on_invoke = [](uint32_t) { g_results.bools = {static_cast<uint8_t>(++calls == 3)}; };
    post(cs::kUntilTrue, "wait");
    post(cs::kCallKind, "after");
    method(&fw_callseq_commit, comp);
    EXPECT_EQ(running(), 1);
    run();
    run();
    EXPECT_EQ(invoked(), (S{"wait", "wait"}));
    run();
    EXPECT_EQ(invoked(), (S{"wait", "wait", "wait", "after"}));
    EXPECT_EQ(running(), 0);
    run();
    EXPECT_EQ(invoked().size(), 4u);  // nothing more once the sequence is done
}

TEST_F(CallSequence, UntilFalseWithoutAnAnswerHolds) {
    g_on_invoke = [](uint32_t) {};
    post(cs::kUntilFalse, "hold");
    method(&fw_callseq_commit, comp);
    run();
    run();
    EXPECT_EQ(invoked(), (S{"hold", "hold"}));
    EXPECT_EQ(running(), 1);
}

TEST_F(CallSequence, SwitchCases) {
    struct Case {
        std::vector<uint32_t> answer;
        S want;
    };
    const Case cases[] = {
        {{}, {"sw", "c"}},              // no result: the case marker skips to the end
        {{2}, {"sw", "b", "c"}},        // matched case
        {{7}, {"sw", "c"}},             // unmatched: after the end
        {{1}, {"sw", "a", "c"}},        // the next case marker ends case 1
    };
    for (const Case& c : cases) {
        static std::vector<uint32_t> answer;
        answer = c.answer;
        g_on_invoke = [](uint32_t) { g_results.ints = answer; };
        g_log.clear();
        method(&fw_callseq_post_switch, comp, name("sw"), 0, 0, kNames, 0);
        method(&fw_callseq_post_switch, comp, name("sw2"), 0, 0, kNames, 0);  // inside a block: nothing
        method(&fw_callseq_post_case, comp, 1);
        post(cs::kCallKind, "a");
        method(&fw_callseq_post_case, comp, 2);
        post(cs::kCallKind, "b");
        method(&fw_callseq_commit, comp);  // an open block stays open
        EXPECT_EQ(running(), 0);
        method(&fw_callseq_post_end, comp);
        post(cs::kCallKind, "c");
        method(&fw_callseq_commit, comp);
        EXPECT_EQ(running(), 1);
        EXPECT_EQ(step_count(), 7);
        run();
        EXPECT_EQ(invoked(), c.want) << c.answer.size();
        EXPECT_EQ(running(), 0);
    }
}

TEST_F(CallSequence, CaseAndEndOutsideABlockDoNothing) {
    method(&fw_callseq_post_case, comp, 1);
    method(&fw_callseq_post_end, comp);
    EXPECT_EQ(ld32(comp + cs::kOpen), 0u);
    post(cs::kCallKind, "x");
    method(&fw_callseq_post_case, comp, 1);
    method(&fw_callseq_post_end, comp);
    EXPECT_EQ(lds32(ld32(ld32(comp + cs::kOpen) + cs::kSteps) + 8), 1);
}

TEST_F(CallSequence, DelayedCallPostsAFrame) {
    post(cs::kCallKind, "later", 1, 0);
    post(cs::kCallKind, "past", 0, 0xFFFFFFFFu);
    method(&fw_callseq_commit, comp);
    run();
    EXPECT_EQ(g_log, (S{"enter later/-/0", "frame k 1 0", "find past/-/0", "invoke k"}));
}

TEST_F(CallSequence, ArgumentTextOfAStepIsParsed) {
    for (uint32_t c = 'F'; c <= 'V'; ++c) st8(fs::kTypeLetters + c, 4);
    st8(fs::kTypeLetters + 'I', 0);
    method(&fw_callseq_post, comp, 0u, name("m"), 0, 3, kNames, cstr(0x02E40000, "I<5>/s"), 0, 0);
    method(&fw_callseq_commit, comp);
    run();
    EXPECT_EQ(g_log, (S{"find m/-/3", "int 5", "str s", "invoke k"}));
}

TEST_F(CallSequence, ResetInsideAStepRunsAfterTheWalk) {
    g_on_invoke = [](uint32_t) {
        note("reset asked");
        mirel::thiscall(&fw_callseq_reset, s_self->comp);
    };
    post(cs::kCallKind, "a");
    method(&fw_callseq_commit, comp);
    post(cs::kCallKind, "b");
    method(&fw_callseq_commit, comp);
    post(cs::kCallKind, "open");  // left open: the reset drops it
    run();
    EXPECT_EQ(invoked(), (S{"b", "a"}));
    EXPECT_EQ(g_log.back(), "capacity 0");
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(ld32(comp + cs::kOpen), 0u);
    EXPECT_EQ(ld8(comp + cs::kRunFlag), 0);
    EXPECT_EQ(ld8(comp + cs::kResetFlag), 0);
}

TEST_F(CallSequence, EmptyCommittedSequenceGoesTheSameFrame) {
    st32(comp + cs::kOpen, mirel::iccall(cs::kNewSequence, 0));
    method(&fw_callseq_commit, comp);
    EXPECT_EQ(running(), 1);
    run();
    EXPECT_EQ(running(), 0);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CallSequence, TargetStepsAndMissingComponents) {
    st32(fs::kObject, 0x1234);
    method(&fw_callseq_post_target, comp, cstr(0x02E40000, "spawn"));
    method(&fw_callseq_post_target_value, comp, cstr(0x02E40010, "other"), 9);
    method(&fw_callseq_commit, comp);
    run();
    EXPECT_EQ(g_log, (S{"target spawn -", "target other -"}));
    EXPECT_EQ(ld32(fs::kObject), 0u);
    // No cached components: the bodies are skipped and the sequence ends.
    st32(comp + cs::kCall, 0);
    st32(comp + cs::kFinder, 0);
    g_log.clear();
    post(cs::kUntilTrue, "m");
    method(&fw_callseq_post_target, comp, cstr(0x02E40000, "spawn"));
    method(&fw_callseq_commit, comp);
    run();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(running(), 0);
}

TEST_F(CallSequence, BindFindsBothComponents) {
    st32(comp + cs::kOwner, 0x02E50000);
    words(fs::kCallClass, {0x22});
    words(fs::kTargetFinderClass, {0x33});
    place(fs::kFindChildByClass, [] {
        g_cpu.eax = mirel::arg(1) == 0x33 ? 0x3300 : 0;
        mirel::ret(4);
    });
    method(&fw_callseq_bind_components, comp);
    EXPECT_EQ(ld32(comp + cs::kCall), 0u);
    EXPECT_EQ(ld32(comp + cs::kFinder), 0x3300u);
}

}  // namespace
