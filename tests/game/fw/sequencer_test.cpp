// The sequencer's runner, loop and wait commands, loop check and wait step
// on stand-in players: the play handler and the random source are
// recording stand-ins, named timers the real ones over FoundationWorld.
#include "game/fw/sequencer.h"

#include <bit>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/fw/group_nodes.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fw::seq;

constexpr uint32_t kPlayCls = 0x01D00600, kLoopCls = 0x01D00700, kWaitCls = 0x01D00800,
                   kFadeCls = 0x01D00900, kFlashCls = 0x01D00A00;
constexpr uint32_t kRandomFn = 0x01F00030;
constexpr int64_t kQuantum = 262144;
inline uint32_t g_random = 0;

class Sequencer : public FoundationWorld {
protected:
    uint32_t controller = 0, node = 0, player = 0, clock = 0, state = 0, commands = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_cpu.fp_control_word = 0x007F;
        g_data = Data{};
        g_data.wait_timer_name = text("seq wait");
        words(kSlotPlay, {kPlayCls});
        words(kSlotLoop, {kLoopCls});
        words(kSlotWait, {kWaitCls});
        words(kSlotFade, {kFadeCls});
        words(kSlotFlash, {kFlashCls});
        controller = new_object(kOtherCls);
        node = new_object(kOtherCls);
        st32(controller + kOwner, node);
        player = new_object(kOtherCls);
        st32(player + fwnamed::kHolder, controller);  // its +12 gives the game time
        clock = new_object(kOtherCls);
        stf(clock + kNodeRate, 1.0f);
        st32(player + kTimeNode, clock);
        state = new_object(kOtherCls);
        st32(player + kState, state);
        const uint32_t sequence = named(kOtherCls, "intro");
        commands = new_array();
        st32(sequence + kCommands, commands);
        st32(state + kSequence, sequence);
        st8(player + kEnabled, 1);
        // The play handler: records and goes on.
        place(kCmdPlay, [] {
            record<kCmdPlay, 2>();
            g_cpu.set_al(1);
            ret(8);
        });
        // The random source: holder +48 -> source, slot 22.
        const uint32_t holder = new_object(kOtherCls), source = new_object(kOtherCls);
        st32(controller + kRandomHolder, holder);
        st32(holder + kRandomSource, source);
        place(kRandomFn, [] {
            g_cpu.eax = g_random;
            ret();
        });
        st32(ld32(source) + 4 * kRandomSlot, kRandomFn);
        at_time(10'000'000'000);
    }
    void at_time(int64_t t) { st64(node + kNodeTime, static_cast<uint64_t>(t)); }
    int64_t game() const { return static_cast<int64_t>(ld64(node + kNodeTime)); }
    int64_t player_time() const { return timescale_value(clock, game()); }
    uint32_t add(uint32_t cls, const char* name) {
        const uint32_t c = named(cls, name);
        push(commands, c);
        return c;
    }
    void add_loop(float start, float end, const char* mode) {
        const uint32_t c = add(kLoopCls, "loop");
        stf(c + kLoopStartSeconds, start);
        stf(c + kLoopEndSeconds, end);
        st32(c + kLoopModeText, mode != nullptr ? text(mode) : 0);
    }
    void add_wait(const char* name, float seconds) { stf(add(kWaitCls, name) + kWaitSeconds, seconds); }
    void run() { method(&fw_seq_run, controller, player); }
    void wait_step() { method(&fw_seq_wait_step, controller, player); }
    void check_loop() { method(&fw_seq_check_loop, controller, player); }
    int32_t next() const { return lds32(state + kNextCommand); }
    int32_t wait() const { return lds32(state + kWait); }
    int64_t timer_duration() {
        const uint32_t t = thiscall(&fw_list_find_by_name, ld32(player + kChildren), g_data.wait_timer_name);
        return t != 0 ? static_cast<int64_t>(ld64(t + fwnamed::kDuration)) : -1;
    }
};

TEST_F(Sequencer, LoopPlayWaitStopsAtTheWaitAndResumesThere) {
    add_loop(1.0f, 3.0f, "Loop");
    add(kPlayCls, "walk");
    add_wait("Pause", 0.5f);
    add(kPlayCls, "run");
    add_wait("Finish", 0.0f);
    run();
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(wait(), kWaitTimer);
    EXPECT_EQ(calls_to(kCmdPlay).size(), 1u);
    EXPECT_EQ(lds32(state + kLoopMode), kLoopWrap);
    EXPECT_EQ(static_cast<int64_t>(ld64(state + kLoopStart)), 1'000'000'000);
    EXPECT_EQ(static_cast<int64_t>(ld64(state + kLoopEnd)), 3'000'000'000);
    EXPECT_EQ(player_time(), 1'000'000'000) << "the loop moves the clock to its start";
    EXPECT_EQ(timer_duration(), 500'000'000);
    at_time(game() + 100'000'000);
    wait_step();
    EXPECT_EQ(next(), 3) << "the timer runs";
    at_time(game() + 500'000'000);
    wait_step();
    EXPECT_EQ(calls_to(kCmdPlay).size(), 2u) << "resumed at index 3";
    EXPECT_EQ(next(), 5);
    EXPECT_EQ(wait(), kWaitAnimEnd);
}

TEST_F(Sequencer, WaitKinds) {
    struct Case {
        const char* name;
        int32_t wait;
        bool goes_on;
    };
    const Case cases[] = {
        {"Pause", kWaitTimer, false}, {"Hold", kWaitTimer, false},     {"Finish", kWaitAnimEnd, false},
        {"Loop", kWaitLoopEnd, false}, {"Zzz", kWaitNone, false},      {"", kWaitNone, false},
        {"RndS", kWaitNone, true},     {"Rnd", kWaitTimer, false},
    };
    for (const Case& c : cases) {
        st32(state + kWait, 0);
        const uint32_t command = named(kWaitCls, c.name);
        stf(command + kWaitSeconds, 2.0f);
        EXPECT_EQ(cmd_wait(controller, player, command), c.goes_on) << c.name;
        EXPECT_EQ(wait(), c.wait) << c.name;
    }
}

TEST_F(Sequencer, RandomWaits) {
    const uint32_t set_min = named(kWaitCls, "RndS");
    stf(set_min + kWaitSeconds, 1.0f);
    EXPECT_TRUE(cmd_wait(controller, player, set_min));
    EXPECT_EQ(g_data.random_min, 1.0f);
    struct Case {
        float seconds;
        uint32_t random;
        float want;
    };
    // n = (3 - 1) x 100 = 200: r = random mod 200; w = 1 + r x 0.01.
    const Case cases[] = {
        {3.0f, 1234, fl(X87(1.0f) + X87(34.0) * X87(0.01f))},
        {3.0f, 199, fl(X87(1.0f) + X87(199.0) * X87(0.01f))},
        {1.0f, 77, 1.0f},  // n's low word is 0: the minimum
    };
    for (const Case& c : cases) {
        g_random = c.random;
        const uint32_t command = named(kWaitCls, "Rnd");
        stf(command + kWaitSeconds, c.seconds);
        EXPECT_FALSE(cmd_wait(controller, player, command));
        EXPECT_EQ(timer_duration(), static_cast<int64_t>(fl(X87(c.want) * X87(1.0e9f)))) << c.random;
    }
}

TEST_F(Sequencer, LoopModeText) {
    for (const char* mode : {"L", "Loop"}) {
        add_loop(0.0f, 1.0f, mode);
        run();
        EXPECT_EQ(lds32(state + kLoopMode), kLoopWrap) << mode;
    }
    for (const char* mode : {"", "Hold", "l", static_cast<const char*>(nullptr)}) {
        st8(state + kEndReached, 1);
        add_loop(0.0f, 1.0f, mode);
        run();
        EXPECT_EQ(lds32(state + kLoopMode), kLoopHold);
        EXPECT_EQ(ld8(state + kEndReached), 0u);
    }
}

TEST_F(Sequencer, LoopCheck) {
    struct Case {
        const char* what;
        int32_t mode;
        int64_t start, end, time, want;
        bool reached;
    };
    const int64_t s = 100 * kQuantum, e = 400 * kQuantum, len = e - s;
    const Case cases[] = {
        {"at the end: nothing", kLoopWrap, s, e, e, e, false},
        {"one quantum past wraps", kLoopWrap, s, e, e + kQuantum, s + kQuantum, true},
        {"several lengths past", kLoopWrap, s, e, e + 3 * len + 5 * kQuantum, s + 5 * kQuantum, true},
        {"a whole length past lands on the end", kLoopWrap, s, e, e + 2 * len, e, true},
        {"start equal to end holds", kLoopWrap, e, e, e + 7 * kQuantum, e, true},
        {"hold mode", kLoopHold, s, e, e + 9 * kQuantum, e, true},
        {"no loop mode", 0, s, e, e + 9 * kQuantum, e + 9 * kQuantum, false},
    };
    for (const Case& c : cases) {
        st32(state + kLoopMode, static_cast<uint32_t>(c.mode));
        st64(state + kLoopStart, static_cast<uint64_t>(c.start));
        st64(state + kLoopEnd, static_cast<uint64_t>(c.end));
        st8(state + kEndReached, 0);
        timenode_set_value(clock, c.time, game());
        ASSERT_EQ(player_time(), c.time) << c.what;
        check_loop();
        EXPECT_EQ(player_time(), c.want) << c.what;
        EXPECT_EQ(ld8(state + kEndReached) != 0, c.reached) << c.what;
    }
}

TEST_F(Sequencer, WaitForTheLoopEndResumesWhenTheLoopWraps) {
    add_wait("Loop", 0.0f);
    add(kPlayCls, "after");
    st32(state + kLoopMode, kLoopWrap);
    st64(state + kLoopEnd, 1'000'000'000);
    timenode_set_value(clock, 0, game());
    run();
    EXPECT_EQ(wait(), kWaitLoopEnd);
    wait_step();
    EXPECT_TRUE(calls_to(kCmdPlay).empty());
    at_time(game() + 1'100'000'000);
    check_loop();
    wait_step();
    EXPECT_EQ(wait(), kWaitNone);
    EXPECT_EQ(calls_to(kCmdPlay).size(), 1u);
    EXPECT_EQ(next(), 2);
}

TEST_F(Sequencer, TimeNodeRate) {
    stf(clock + kNodeRate, 1.0f);
    timenode_set_value(clock, 5'000 * kQuantum, game());
    const int64_t before = player_time();
    timenode_set_rate(clock, 1.0f, game());
    EXPECT_EQ(player_time(), before) << "the same rate leaves the time";
    timenode_set_rate(clock, 0.0f, game());
    EXPECT_EQ(player_time(), before);
    at_time(game() + 1'000'000'000);
    EXPECT_EQ(player_time(), before) << "rate 0: the clock stands";
    timenode_set_rate(clock, 1.0f, game());
    EXPECT_LE(std::llabs(player_time() - before), kQuantum);
}

TEST_F(Sequencer, OtherClassesAndEffectsWithoutHandlerGoOn) {
    add(kFadeCls, "fade");
    add(kFlashCls, "flash");
    add(kOtherCls, "odd");
    add(kPlayCls, "walk");
    run();
    EXPECT_EQ(next(), 4);
    EXPECT_EQ(calls_to(kCmdPlay).size(), 1u);
}

TEST_F(Sequencer, SeqStateSlotAndPlayerReference) {
    constexpr uint32_t kNew = 0x001B1F10;
    place(kNew, [] {
        record<kNew, 1>();
        g_cpu.eax = s_world->new_object(kOtherCls);
        ret();
    });
    const uint32_t slot = new_object(kOtherCls), old = new_object(kOtherCls);
    st32(old + 4, 2);
    st32(slot, old);
    EXPECT_EQ(state_new(slot, kHeapMain), slot);
    EXPECT_EQ(refs(old), 1u);
    const uint32_t made = ld32(slot);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(calls_to(kNew)[0].args[0], kHeapMain);
    st32(state + 4, 2);
    player_set_state(player, made);
    EXPECT_EQ(ld32(player + kState), made);
    EXPECT_EQ(refs(made), 2u);
    EXPECT_EQ(refs(state), 1u);
}

TEST_F(Sequencer, UpdateRunsItsStepsInOrderOnlyWhenEnabledAndRunning) {
    constexpr uint32_t kFadeStep = 0x01F00040, kFlashStep = 0x01F00050;
    place(kEntryChangeStep, [] {
        record<kEntryChangeStep, 1>();
        ret(4);
    });
    place(kFadeStep, [] {
        record<kFadeStep, 1>();
        ret(4);
    });
    place(kFlashStep, [] {
        record<kFlashStep, 1>();
        ret(4);
    });
    g_data.fade_step = kFadeStep;
    g_data.flash_step = kFlashStep;
    add_wait("Loop", 0.0f);
    add(kPlayCls, "after");
    run();
    st32(state + kEntryChange, 1);
    st32(state + kLoopMode, kLoopWrap);
    st64(state + kLoopEnd, 1'000'000'000);
    st32(state + kFadeMode, 1);
    st32(state + kFlash, 1);
    timenode_set_value(clock, 0, game());
    at_time(game() + 1'100'000'000);
    st8(state + kPaused, 1);
    method(&fw_seq_update, controller, player);
    EXPECT_TRUE(g_calls.empty()) << "paused: nothing";
    st8(state + kPaused, 0);
    st8(player + kEnabled, 0);
    method(&fw_seq_update, controller, player);
    EXPECT_TRUE(g_calls.empty()) << "disabled: nothing";
    st8(player + kEnabled, 1);
    method(&fw_seq_update, controller, player);
    std::vector<uint32_t> order;
    for (const Call& c : g_calls) order.push_back(c.fn);
    EXPECT_EQ(order, (std::vector<uint32_t>{kEntryChangeStep, kFadeStep, kCmdPlay, kFlashStep}));
    EXPECT_EQ(wait(), kWaitNone) << "the loop check ran first: the wait ended in the same update";
}

TEST_F(Sequencer, BindingAPlayerDisablesItAndSetsTheViewOffset) {
    const uint32_t calls = new_object(kOtherCls);
    st32(controller + kCalls, calls);
    g_data.entry_name = text("player");
    place(kBindEntryByName, [] {
        record<kBindEntryByName, 2>();
        ret(8);
    });
    method(&fw_seq_bind_player, controller, player);
    const std::vector<Call> bound = calls_to(kBindEntryByName);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].self, calls);
    EXPECT_EQ(bound[0].args, (std::vector<uint32_t>{player, g_data.entry_name}));
    EXPECT_EQ(ld8(player + kEnabled), 0u);
    EXPECT_EQ(ldf(kViewSharedOffset), -1.0f / 30.0f);
}

// ---- The track cycle, the animation-end wait and the entry-change step on
// a player whose model holds an animation set with one entry (a mixer).
class SequencerEntry : public Sequencer {
protected:
    static constexpr uint32_t kAnimSetAt = 60, kEntryListAt = 24;
    uint32_t entry = 0, tracks = 0;
    static inline int32_t s_keep = -1;  // the entry update leaves this many tracks (-1: all)

    void SetUp() override {
        Sequencer::SetUp();
        g_data.model_anim_set = kAnimSetAt;
        g_data.set_entry_list = kEntryListAt;
        const uint32_t model = new_object(kOtherCls), set = new_object(kOtherCls), entries = new_array();
        st32(player + kModel, model);
        st32(model + kAnimSetAt, set);
        st32(set + kEntryListAt, entries);
        push(entries, new_object(kOtherCls));
        entry = new_object(kOtherCls);
        push(entries, entry);
        st32(player + kEntryIndex, 1);
        tracks = new_array();
        st32(entry + kEntryTracks, tracks);
        s_keep = -1;
        // The cached division: quotient in EAX, remainder through the pointer.
        place(kDiv64Cached, [] {
            record<kDiv64Cached, 5>();
            const uint64_t d = (uint64_t{arg(2)} << 32) | arg(1), p = (uint64_t{arg(4)} << 32) | arg(3);
            st64(arg(5), d % p);
            g_cpu.eax = static_cast<uint32_t>(d / p);
            ret();
        });
        // The track's time at a game time: here the time itself.
        place(kTrackTimeScale, [] {
            record<kTrackTimeScale, 2>();
            st32(g_cpu.ecx + kTrackTime, arg(1));
            st32(g_cpu.ecx + kTrackTime + 4, arg(2));
            g_cpu.set_edx_eax(ld64(g_cpu.ecx + kTrackTime));
            ret(8);
        });
        place(kEntryUpdate, [] {
            record<kEntryUpdate, 2>();
            const uint32_t list = ld32(g_cpu.ecx + kEntryTracks);
            if (s_keep >= 0) st32(list + kListCount, static_cast<uint32_t>(s_keep));
            ret(8);
        });
        place(kTrackSetRate, [] {
            record<kTrackSetRate, 3>();
            ret(12);
        });
    }
    uint32_t add_track(int64_t origin, int64_t phase, int64_t period) {
        const uint32_t track = new_object(kOtherCls), clip = new_object(kOtherCls);
        st32(track + kTrackClip, clip);
        st64(clip + kClipOrigin, static_cast<uint64_t>(origin));
        st64(clip + kClipPhase, static_cast<uint64_t>(phase));
        st64(clip + kClipPeriod, static_cast<uint64_t>(period));
        stf(track + kTrackRate, 1.0f);
        st8(track + kTrackStartRequest, 1);
        push(tracks, track);
        return track;
    }
    int64_t cycle(uint32_t track, uint32_t out) {
        method(&fw_anim_track_cycle, track, out, out + 8);
        return static_cast<int64_t>(g_cpu.edx_eax());
    }
    void entry_change() { method(&fw_seq_entry_change_step, controller, player); }
};

TEST_F(SequencerEntry, TrackCycleDividesTheTimeSinceOriginAndPhase) {
    const uint32_t out = new_object(kOtherCls);
    const uint32_t track = add_track(100, 50, 300);
    st64(track + kTrackTime, 1000);
    st32(out + 4, 0xDEAD);
    EXPECT_EQ(cycle(track, out), 50 + 250);
    EXPECT_EQ(ld64(out), 2u) << "two whole cycles; the high word cleared";
    EXPECT_EQ(ld64(out + 8), 300u);
    const std::vector<Call> div = calls_to(kDiv64Cached);
    ASSERT_EQ(div.size(), 1u);
    EXPECT_EQ(div[0].args[0], 850u);
    EXPECT_EQ(div[0].args[2], 300u);
}

TEST_F(SequencerEntry, TrackCycleWithoutAPeriodAnswersZeroAndLeavesTheCycles) {
    const uint32_t out = new_object(kOtherCls);
    const uint32_t track = add_track(100, 50, 0);
    st64(track + kTrackTime, 1000);
    st64(out, 77);
    st64(out + 8, 5);
    EXPECT_EQ(cycle(track, out), 0);
    EXPECT_EQ(ld64(out), 77u);
    EXPECT_EQ(ld64(out + 8), 0u);
    EXPECT_TRUE(calls_to(kDiv64Cached).empty());
}

TEST_F(SequencerEntry, AnimationEndWaitsForOneTrackThatPlayedItsPeriod) {
    add_wait("Finish", 0.0f);
    add(kPlayCls, "after");
    run();
    ASSERT_EQ(wait(), kWaitAnimEnd);
    timenode_set_value(clock, 2'000'000'000, game());
    add_track(0, 0, 1'000'000'000);
    add_track(0, 0, 1'000'000'000);
    wait_step();
    EXPECT_EQ(wait(), kWaitAnimEnd) << "two blending tracks: the wait goes on";
    EXPECT_TRUE(calls_to(kTrackTimeScale).empty());
    st32(tracks + kListCount, 1);
    // One track, period 3 s, player time 2 s: not yet.
    st64(ld32(ld32(ld32(tracks + kListData)) + kTrackClip) + kClipPeriod, 3'000'000'000);
    wait_step();
    EXPECT_EQ(wait(), kWaitAnimEnd);
    const std::vector<Call> scaled = calls_to(kTrackTimeScale);
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(scaled[0].args[0], static_cast<uint32_t>(player_time()));
    EXPECT_TRUE(calls_to(kCmdPlay).empty());
    timenode_set_value(clock, 3'000'000'000, game());
    wait_step();
    EXPECT_EQ(wait(), kWaitNone) << "time equal to the period ends the wait";
    EXPECT_EQ(calls_to(kCmdPlay).size(), 1u) << "the sequence resumed";
}

TEST_F(SequencerEntry, EntryChangeGoesOneTwoZeroOnceOneTrackRemains) {
    st32(state + kEntryChange, 1);
    const uint32_t a = add_track(0, 0, 1), b = add_track(0, 0, 1);
    stf(clock + kNodeRate, 0.5f);
    entry_change();
    EXPECT_EQ(lds32(state + kEntryChange), 2) << "settled one frame after the play";
    EXPECT_TRUE(g_calls.empty());
    s_keep = 2;
    entry_change();
    EXPECT_EQ(lds32(state + kEntryChange), 2) << "still blending: retried";
    EXPECT_EQ(ld8(a + kTrackStartRequest), 0u);
    EXPECT_EQ(ld8(b + kTrackStartRequest), 0u);
    const std::vector<Call> updates = calls_to(kEntryUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].self, entry);
    EXPECT_EQ((uint64_t{updates[0].args[1]} << 32) | updates[0].args[0], static_cast<uint64_t>(player_time()));
    s_keep = 1;
    entry_change();
    EXPECT_EQ(lds32(state + kEntryChange), 0);
    const std::vector<Call> rates = calls_to(kTrackSetRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].self, a);
    EXPECT_EQ(rates[0].args[0], fbits(0.5f));
    EXPECT_EQ((uint64_t{rates[0].args[2]} << 32) | rates[0].args[1], static_cast<uint64_t>(player_time()));
}

TEST_F(SequencerEntry, EntryChangeKeepsAMatchingRateAndRetriesANaN) {
    const uint32_t a = add_track(0, 0, 1);
    st32(state + kEntryChange, 2);
    entry_change();
    EXPECT_EQ(lds32(state + kEntryChange), 0);
    EXPECT_TRUE(calls_to(kEntryUpdate).empty()) << "one track: no update";
    EXPECT_TRUE(calls_to(kTrackSetRate).empty()) << "same rate: untouched";
    stf(a + kTrackRate, std::numeric_limits<float>::quiet_NaN());
    stf(clock + kNodeRate, std::numeric_limits<float>::quiet_NaN());
    st32(state + kEntryChange, 2);
    entry_change();
    EXPECT_EQ(calls_to(kTrackSetRate).size(), 1u) << "NaN never equals";
}

// ---- Controls by name on a model with an animation set, a sequence list,
// a visibility bit set and one model instance.
constexpr uint32_t kEnum = 0x01E00800, kNewStateFn = 0x001B1F10;
constexpr uint32_t kPushBool = 0x001C4FD0, kPushObject = 0x001C43E0, kPushString = 0x001C4460,
                   kPushMatrix = 0x001C5240, kGetString = 0x001C44B0, kCallMethod = 0x001C5710;
constexpr uint32_t kClear = 0x00018110, kDrawRelease = 0x000D1770, kStartFirst = 0x01F00040;
constexpr uint32_t kNamesFind = 0x01F00050, kSkeletonMatrix = 0x01F00060;
const char* const kCommandTexts[] = {"enabled", "finished", "objects", "matrix", "names", "pause", "resume"};

class SequencerCommand : public SequencerEntry {
protected:
    static constexpr uint32_t kSequencesAt = 64, kVisibilityAt = 68, kAnimationsAt = 28, kObjectsAt = 32;
    static constexpr uint32_t kMatricesAt = 12, kOwnAt = 16, kSkeletonAt = 20, kNamesAt = 12;
    uint32_t model = 0, set = 0, sequences = 0, bits = 0, instance = 0, calls = 0, states = 0, first_anim = 0;
    static inline uint32_t s_arg_string = 0;

    void SetUp() override {
        SequencerEntry::SetUp();
        g_data.model_sequences = kSequencesAt;
        g_data.model_visibility = kVisibilityAt;
        g_data.set_animations = kAnimationsAt;
        g_data.set_objects = kObjectsAt;
        g_data.instance_matrices = kMatricesAt;
        g_data.instance_own_matrices = kOwnAt;
        g_data.instance_skeleton = kSkeletonAt;
        g_data.skeleton_names = kNamesAt;
        g_data.names_find_slot = 30;
        g_data.skeleton_matrix_slot = 31;
        g_data.stop_name = text("Stop");
        g_data.announce_name = text("OnSequence");
        g_data.empty_text = text("");
        g_data.anim_start_first = kStartFirst;
        model = ld32(player + kModel);
        st32(model + 8, text("hero"));
        set = ld32(model + kAnimSetAt);
        sequences = new_array();
        st32(model + kSequencesAt, sequences);
        bits = new_object(kOtherCls);
        const uint32_t words_at = new_object(kOtherCls);
        st32(bits + 8, 1);
        st32(bits + 16, words_at);
        st32(model + kVisibilityAt, bits);
        const uint32_t animations = new_array(), objects = new_array();
        first_anim = named(kOtherCls, "idle");
        push(animations, first_anim);
        st32(set + kAnimationsAt, animations);
        push(objects, new_object(kOtherCls));
        st32(set + kObjectsAt, objects);
        instance = new_object(kOtherCls);
        st32(player + kInstances, new_array());
        push(ld32(player + kInstances), instance);
        calls = new_object(kOtherCls);
        st32(controller + kCalls, calls);
        states = new_array();
        push(states, new_object(kOtherCls));
        st32(clock + fw::kTimedStates, states);
        st32(player + kState, 0);
        st8(player + kEnabled, 0);
        place(kCommandNames, &answer_const<kCommandNames, 0, false, kEnum>);
        place(plist::kEnumLookupName, [] {
            const std::string name = gstr(arg(2));
            int32_t p = -1;
            for (int32_t k = 0; k < 7; ++k) {
                if (name == kCommandTexts[k]) p = k;
            }
            answer_enum_lookup(p);
        });
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        place(kNewStateFn, [] {
            record<kNewStateFn, 1>();
            g_cpu.eax = s_world->new_object(kOtherCls);
            ret();
        });
        place(kPushBool, &answer_const<kPushBool, 1, true>);
        place(kPushObject, &answer_const<kPushObject, 1, true>);
        place(kPushMatrix, &answer_const<kPushMatrix, 1, true>);
        place(kPushString, [] {
            g_pushed.push_back(gstr(arg(1)));
            ret(4);
        });
        place(kGetString, [] {
            g_cpu.eax = s_arg_string;
            ret(4);
        });
        place(kCallMethod, &answer_const<kCallMethod, 4, true>);
        place(kClear, &answer_const<kClear, 0, true>);
        place(kDrawRelease, &answer_const<kDrawRelease, 0, true>);
        place(kStartFirst, &answer_const<kStartFirst, 4, true>);
        g_pushed.clear();
    }
    static inline std::vector<std::string> g_pushed;
    uint32_t command(const char* name) { return method(&fw_seq_command, controller, player, text(name)); }
    uint32_t visible() const { return ld32(ld32(bits + 16)) & 2u; }
    uint32_t seq_state() const { return ld32(player + kState); }
    uint32_t add_sequence(const char* name) {
        const uint32_t q = named(kOtherCls, name);
        const uint32_t list = new_array();
        st32(q + kCommands, list);
        push(sequences, q);
        commands = list;
        return q;
    }
};

TEST_F(SequencerCommand, FirstPlayEnablesStartsTheSetsFirstAnimationAndRunsToTheWait) {
    const uint32_t intro = add_sequence("intro");
    add_loop(0.0f, 2.0f, "L");
    add_wait("Pause", 1.0f);
    add(kPlayCls, "walk");
    EXPECT_EQ(command("intro"), 1u);
    const uint32_t s = seq_state();
    ASSERT_NE(s, 0u);
    EXPECT_EQ(calls_to(kNewStateFn).size(), 1u);
    EXPECT_EQ(refs(s), 1u) << "the player holds the only reference";
    EXPECT_EQ(ld8(player + kEnabled), 1u);
    EXPECT_EQ(ld8(s + kFirstPlay), 1u);
    EXPECT_EQ(visible(), 2u);
    EXPECT_EQ(ld32(entry + 16), 100'000'000u);
    const std::vector<Call> started = calls_to(kStartFirst);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].self, entry);
    EXPECT_EQ(started[0].args, (std::vector<uint32_t>{first_anim, 0, 4, 0}));
    EXPECT_EQ(ld32(s + kSequence), intro);
    EXPECT_EQ(lds32(s + kNextCommand), 2) << "ran up to its first wait";
    EXPECT_EQ(lds32(s + kWait), kWaitTimer);
    const std::vector<Call> told = calls_to(kCallMethod);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].self, calls);
    EXPECT_EQ(std::string(gstr(told[0].args[1])), "hero");
    EXPECT_EQ(told[0].args[2], 1u);

    // The same sequence again: not restarted; the first-play mark goes.
    g_calls.clear();
    command("intro");
    EXPECT_EQ(lds32(s + kNextCommand), 2);
    EXPECT_TRUE(calls_to(kCallMethod).empty());
    EXPECT_EQ(ld8(s + kFirstPlay), 0u);
    // Another one restarts at 0.
    add_sequence("outro");
    add(kPlayCls, "bow");
    command("outro");
    EXPECT_EQ(lds32(s + kNextCommand), 1);
    EXPECT_EQ(calls_to(kCmdPlay).size(), 1u);
    EXPECT_EQ(calls_to(kStartFirst).size(), 0u) << "already enabled";
}

TEST_F(SequencerCommand, QueriesAnswerOnTheValueStacks) {
    add_sequence("intro");
    add_wait("Pause", 1.0f);
    add_sequence(nullptr);
    command("enabled");
    command("intro");
    command("enabled");
    command("finished");
    const std::vector<Call> bools = calls_to(kPushBool);
    ASSERT_EQ(bools.size(), 3u);
    EXPECT_EQ(bools[0].args[0], 0u);
    EXPECT_EQ(bools[1].args[0], 1u);
    EXPECT_EQ(bools[2].args[0], 0u) << "a wait is pending";
    st32(seq_state() + kWait, 0);
    command("finished");
    EXPECT_EQ(calls_to(kPushBool).back().args[0], 1u) << "ran to its end";
    command("names");
    EXPECT_EQ(g_pushed, (std::vector<std::string>{"intro", ""}));
    st32(player + kReported, 0x1234);
    command("objects");
    const std::vector<Call> objects = calls_to(kPushObject);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].args[0], 0x1234u);
    EXPECT_EQ(objects[1].args[0], at(ld32(set + kObjectsAt), 0));
}

TEST_F(SequencerCommand, NodeMatrixFromOwnMatricesOrTheSkeleton) {
    add_sequence("intro");
    command("intro");
    const uint32_t skeleton = new_object(kOtherCls), names = new_object(kOtherCls);
    st32(instance + kSkeletonAt, skeleton);
    st32(skeleton + kNamesAt, names);
    place(kNamesFind, [] {
        g_cpu.eax = std::string(gstr(arg(1))) == "hand" ? 2u : 0xFFFFFFFFu;
        ret(4);
    });
    place(kSkeletonMatrix, [] {
        g_cpu.eax = 0x5000 + arg(1);
        ret(4);
    });
    st32(ld32(names) + 4 * 30, kNamesFind);
    st32(ld32(skeleton) + 4 * 31, kSkeletonMatrix);
    const uint32_t matrices = new_array();
    for (int k = 0; k < 3; ++k) push(matrices, 0);
    st32(instance + kMatricesAt, matrices);
    s_arg_string = text("hand");
    command("matrix");
    st8(instance + kOwnAt, 1);
    command("matrix");
    s_arg_string = text("foot");
    command("matrix");
    const std::vector<Call> pushed = calls_to(kPushMatrix);
    ASSERT_EQ(pushed.size(), 2u) << "an unknown node pushes nothing";
    EXPECT_EQ(pushed[0].args[0], 0x5002u);
    EXPECT_EQ(pushed[1].args[0], ld32(matrices + kListData) + 128);
    EXPECT_EQ(model_node_matrix(instance, 3), 0u) << "bounded by the matrix array";
}

TEST_F(SequencerCommand, PauseAndResumeKeepTheClock) {
    add_sequence("intro");
    add_wait("Pause", 1.0f);
    command("intro");
    at_time(game() + 300'000'000);
    const int64_t before = player_time();
    command("pause");
    EXPECT_EQ(ld8(seq_state() + kPaused), 1u);
    at_time(game() + 5'000'000'000);
    EXPECT_LE(std::llabs(player_time() - before), kQuantum);
    command("resume");
    EXPECT_EQ(ld8(seq_state() + kPaused), 0u);
    EXPECT_LE(std::llabs(player_time() - before), kQuantum);
    EXPECT_EQ(ldf(clock + kNodeRate), 1.0f);
}

TEST_F(SequencerCommand, StopOnANeverPlayedPlayerClearsEverything) {
    st32(ld32(bits + 16), 0xFFFFFFFF);
    st8(player + kEnabled, 1);
    EXPECT_EQ(command("Stop"), 1u);
    EXPECT_EQ(calls_to(kClear).size(), 1u);
    EXPECT_EQ(calls_to(kClear)[0].self, states);
    EXPECT_EQ(ld32(ld32(bits + 16)), 0xFFFFFFFDu);
    EXPECT_EQ(ld8(player + kEnabled), 0u);
    EXPECT_EQ(seq_state(), 0u);
    EXPECT_EQ(calls_to(kDrawRelease).size(), 1u);
    EXPECT_TRUE(calls_to(kNewStateFn).empty());
    // "Stops" is not the stop name: a play of an unknown sequence.
    command("Stops");
    EXPECT_EQ(ld8(player + kEnabled), 1u);
}

// ---- The play command on the player's entry.
constexpr uint32_t kReleaseOthers = 0x01F00070, kAnimStart = 0x01F00080, kAnimatedNodeSlot = 0x01E00900,
                   kAnimatedNodeCls = 0x01D00B00;

class SequencerPlay : public SequencerCommand {
protected:
    static constexpr uint32_t kModelTimeAt = 72, kTracksAt = 20, kTargetAt = 12, kRepeatAt = 40, kModeAt = 44;
    uint32_t walk = 0, play_cmd = 0, anim_tracks = 0;

    void SetUp() override {
        SequencerCommand::SetUp();
        g_data.anim_release_others = kReleaseOthers;
        g_data.anim_start = kAnimStart;
        g_data.model_time = kModelTimeAt;
        g_data.anim_tracks = kTracksAt;
        g_data.track_target = kTargetAt;
        g_data.animated_node_slot = kAnimatedNodeSlot;
        g_data.target_repeat = kRepeatAt;
        g_data.target_mode = kModeAt;
        words(kAnimatedNodeSlot, {kAnimatedNodeCls});
        st64(model + kModelTimeAt, 0x0000000500000007ull);
        walk = named(kOtherCls, "walk");
        st32(walk + 12, 0xABCD);
        push(ld32(set + kAnimationsAt), walk);
        anim_tracks = new_array();
        st32(walk + kTracksAt, anim_tracks);
        place(kReleaseOthers, &answer_const<kReleaseOthers, 1, true>);
        place(kAnimStart, [] {
            record<kAnimStart, 12>();
            g_start_copy = ld32(arg(5));
            ret(48);
        });
        place(0x0005A740, [] {
            g_cpu.set_al(ld32(g_cpu.ecx + 0x300) == arg(1) ? 1 : 0);
            ret(4);
        });
        const uint32_t s = s_world->new_object(kOtherCls);
        st32(player + kState, s);
        st8(player + kEnabled, 1);
        play_cmd = named(kPlayCls, "walk");
        st32(play_cmd + kPlayFlags, 0);
        stf(play_cmd + kPlayBlendSeconds, 0.5f);
        st32(play_cmd + kPlayLoopText, 0);
    }
    static inline uint32_t g_start_copy = 0;
    uint32_t target(bool node_kind, uint32_t mode = 0) {
        const uint32_t track = new_object(kOtherCls), t = new_object(kOtherCls);
        st32(t + 0x300, node_kind ? kAnimatedNodeCls : 0);
        st32(t + kModeAt, mode);
        st32(track + kTargetAt, t);
        push(anim_tracks, track);
        return t;
    }
    uint32_t play() { return method(&fw_seq_cmd_play, controller, player, play_cmd) & 0xFF; }
};

TEST_F(SequencerPlay, FirstPlayStartsAtOnceAndALaterOneBlends) {
    const uint32_t s = seq_state();
    st8(s + kFirstPlay, 1);
    EXPECT_EQ(play(), 1u);
    EXPECT_EQ(play(), 1u);
    const std::vector<Call> started = calls_to(kAnimStart);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].self, entry);
    EXPECT_EQ(started[0].args, (std::vector<uint32_t>{walk, 1, 1, 1, started[0].args[4], 0, fbits(1.0f), fbits(1.0f),
                                                      1, 0, 0, 0}));
    EXPECT_EQ(g_start_copy, 0xABCDu);
    EXPECT_EQ(started[1].args[6], fbits(0.0f));
    EXPECT_EQ((uint64_t{started[1].args[9]} << 32) | started[1].args[8], 500'000'000u);
    EXPECT_EQ(ld8(s + kFirstPlay), 0u);
    EXPECT_EQ(lds32(s + kEntryChange), 1);
    EXPECT_EQ(ld8(s + kPlayed), 1u);
    const std::vector<Call> updates = calls_to(kEntryUpdate);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].args[0], static_cast<uint32_t>(player_time()));
    stf(play_cmd + kPlayBlendSeconds, 0.0f);
    play();
    EXPECT_EQ(calls_to(kAnimStart).back().args[6], fbits(1.0f)) << "a zero blend starts at once";
}

TEST_F(SequencerPlay, TwoActiveAnimationsReleaseTheOthersAndStopFlagsStopTracks) {
    const uint32_t a = add_track(0, 0, 1), b = add_track(0, 0, 1);
    st32(play_cmd + kPlayFlags, text("SS"));
    play();
    const std::vector<Call> released = calls_to(kReleaseOthers);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].args[0], fbits(0.0f));
    const std::vector<Call> stopped = calls_to(kTrackSetRate);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[0].self, a);
    EXPECT_EQ(stopped[1].self, b);
    EXPECT_EQ(stopped[0].args, (std::vector<uint32_t>{fbits(0.0f), 7, 5}));
    g_calls.clear();
    st32(play_cmd + kPlayFlags, text("xS"));
    st32(tracks + kListCount, 1);
    play();
    EXPECT_TRUE(calls_to(kReleaseOthers).empty());
    ASSERT_EQ(calls_to(kTrackSetRate).size(), 1u) << "the second letter stops the last track";
}

TEST_F(SequencerPlay, LoopTextSetsTheTargetsUpToTheAnimatedNode) {
    const uint32_t plain = target(false), animated = target(true), after = target(false);
    st32(play_cmd + kPlayLoopText, text("Loop"));
    play();
    EXPECT_EQ(ld32(plain + kModeAt), 3u);
    EXPECT_EQ(ld32(animated + kRepeatAt), 0u);
    EXPECT_EQ(ld32(after + kModeAt), 0u) << "visiting stops at the animated node";
    st32(animated + kRepeatAt, 9);
    st32(play_cmd + kPlayLoopText, 0);
    play();
    EXPECT_EQ(ld32(plain + kModeAt), 1u);
    EXPECT_EQ(ld32(animated + kRepeatAt), 4u);
    // A target already holding the mode stops the visit.
    st32(animated + kRepeatAt, 9);
    play();
    EXPECT_EQ(ld32(animated + kRepeatAt), 9u);
}

// ---- Flash and fade on the time node's render-state list.
constexpr uint32_t kEffectNew = 0x01F000A0, kColourSetter = 0x01F000E0, kValueSetter = 0x01F000F0;

class SequencerEffects : public SequencerCommand {
protected:
    static constexpr uint32_t kColourAt = 40;
    uint32_t s = 0;

    void SetUp() override {
        SequencerCommand::SetUp();
        s = new_object(kOtherCls);
        st32(player + kState, s);
        st8(player + kEnabled, 1);
        g_data.effect_colour = kColourAt;
        g_data.effect_value_slot = 31;
        g_data.flash_timer_name = text("flash");
        g_data.fade_timer_name = text("fade");
        stf(fwnamed::kFrameDeltaLimit, 100.0f);
        for (uint32_t k = 0; k < 4; ++k) {
            g_data.effect_new[k] = kEffectNew + 0x10 * k;
        }
        place(kEffectNew, [] { make_effect(1); });
        place(kEffectNew + 0x10, [] { make_effect(2); });
        place(kEffectNew + 0x20, [] { make_effect(3); });
        place(kEffectNew + 0x30, [] { make_effect(4); });
        place(kColourSetter, [] {
            record<kColourSetter, 4>();
            ret(16);
        });
        place(kValueSetter, [] {
            record<kValueSetter, 1>();
            ret(4);
        });
    }
    static void make_effect(uint32_t k) {
        const uint32_t e = s_world->new_object(kOtherCls);
        st32(e + kColourAt, 0x80402010);
        st32(ld32(e) + 4 * kColourSlot, kColourSetter);
        st32(ld32(e) + 4 * 31, kValueSetter);
        st32(e + 0x300, k);
        g_cpu.eax = e;
        ret();
    }
    uint32_t effect(int k) const { return ld32(s + kEffects + 4 * static_cast<uint32_t>(k - 1)); }
    uint32_t fade_cmd(const char* name, float seconds, float target) {
        const uint32_t c = named(kFadeCls, name);
        stf(c + kFadeSeconds, seconds);
        stf(c + kFadeTargetValue, target);
        return c;
    }
    void step() { method(&fw_seq_update, controller, player); }
    float last_fade_channel() const {
        const std::vector<Call> c = calls_to(kColourSetter);
        return c.empty() ? -1.0f : std::bit_cast<float>(c.back().args[3]);
    }
    int32_t listed() const { return count(states); }
};

TEST_F(SequencerEffects, FadeInReachesItsTargetAndTakesItsStatesOff) {
    EXPECT_TRUE(cmd_fade(controller, player, fade_cmd("In", 6.0f, 1.0f)));
    EXPECT_NE(effect(1), 0u);
    EXPECT_NE(effect(2), 0u);
    EXPECT_EQ(effect(3), 0u);
    EXPECT_NE(effect(4), 0u);
    EXPECT_EQ(listed(), 4);
    EXPECT_EQ(refs(effect(1)), 2u) << "the list's and the state's";
    EXPECT_EQ(lds32(s + kFadeMode), 1);
    EXPECT_EQ(last_fade_channel(), 0.0f);
    EXPECT_EQ(ldf(s + kFadeSpeed), fl(X87(1.0f) / X87(6.0f)));
    const uint32_t first = effect(1);
    at_time(game() + 50'000'000);  // three frames
    step();
    const uint32_t timer = thiscall(&fw_list_find_by_name, ld32(player + kChildren), g_data.fade_timer_name);
    const float d = ldf(timer + fwnamed::kFrameDelta);
    EXPECT_NEAR(d, 3.0f, 0.01f);
    const float half = fl(X87(0.0f) + X87(ldf(s + kFadeSpeed)) * X87(d));
    EXPECT_EQ(ldf(s + kFadeValue), half);
    EXPECT_EQ(last_fade_channel(), half);
    EXPECT_EQ(lds32(s + kFadeMode), 1);
    at_time(game() + 50'000'000);
    step();
    EXPECT_GE(ldf(s + kFadeValue), 1.0f - 1e-6f);
    if (ldf(s + kFadeValue) < 1.0f) {
        at_time(game() + 16'666'667);
        step();
    }
    EXPECT_EQ(lds32(s + kFadeMode), 3);
    EXPECT_EQ(effect(1), 0u);
    EXPECT_EQ(effect(2), 0u);
    EXPECT_EQ(effect(4), 0u);
    EXPECT_EQ(listed(), 1) << "only what was there before";
    EXPECT_EQ(refs(first), 0u);
    EXPECT_EQ(thiscall(&fw_list_find_by_name, ld32(player + kChildren), g_data.fade_timer_name), 0u);
}

TEST_F(SequencerEffects, FadeOutClampsAtZeroAndKeepsTheModelFaded) {
    cmd_fade(controller, player, fade_cmd("Out", 3.0f, 0.5f));
    EXPECT_EQ(lds32(s + kFadeMode), 2);
    EXPECT_EQ(ldf(s + kFadeValue), 0.5f);
    EXPECT_EQ(last_fade_channel(), 0.5f);
    at_time(game() + 100'000'000);  // six frames: far past zero
    step();
    EXPECT_EQ(ldf(s + kFadeValue), 0.0f);
    EXPECT_EQ(last_fade_channel(), 0.0f);
    EXPECT_EQ(lds32(s + kFadeMode), 3);
    EXPECT_NE(effect(1), 0u);
    EXPECT_NE(effect(2), 0u);
    EXPECT_EQ(listed(), 4);
}

TEST_F(SequencerEffects, AFlashDuringAFadeTakesOffOnlyItsOwnState) {
    cmd_fade(controller, player, fade_cmd("In", 600.0f, 1.0f));
    EXPECT_TRUE(cmd_flash(controller, player, 0));
    EXPECT_EQ(lds32(s + kFlash), 1);
    EXPECT_NE(effect(3), 0u);
    EXPECT_EQ(listed(), 5);
    const std::vector<Call> colours = calls_to(kColourSetter);
    EXPECT_EQ(colours.back().args[0], fbits(1.0f));
    EXPECT_EQ(colours.back().args[1], fbits(1.0f));
    EXPECT_EQ(calls_to(kValueSetter).size(), 2u);
    at_time(game() + kFlashTime);
    step();
    EXPECT_EQ(lds32(s + kFlash), 1) << "not past its time yet";
    at_time(game() + 1'000'000);
    step();
    EXPECT_EQ(lds32(s + kFlash), 0);
    EXPECT_EQ(effect(3), 0u);
    EXPECT_NE(effect(1), 0u);
    EXPECT_NE(effect(4), 0u);
    EXPECT_EQ(listed(), 4);
    EXPECT_EQ(thiscall(&fw_list_find_by_name, ld32(player + kChildren), g_data.flash_timer_name), 0u);
}

TEST_F(SequencerEffects, HideClearsTheEntrysBitOnlyWhenItsWordExists) {
    st32(ld32(bits + 16), 0xFFFFFFFF);
    EXPECT_TRUE(cmd_fade(controller, player, fade_cmd("Hide", 1.0f, 1.0f)));
    EXPECT_EQ(ld32(ld32(bits + 16)), 0xFFFFFFFDu);
    st32(player + kEntryIndex, 40);
    cmd_fade(controller, player, fade_cmd("Hide", 1.0f, 1.0f));
    EXPECT_EQ(ld32(ld32(bits + 16)), 0xFFFFFFFDu);
    EXPECT_EQ(lds32(s + kFadeMode), 0);
    EXPECT_EQ(listed(), 1);
}

}  // namespace
