// The action runner, its label lookup, the script command handlers and
// actor events, on one fake actor.
#include "game/plist/actor.h"

#include <string>

#include "game/app/app.h"
#include "game/obj/string_arrays.h"
#include "game/plist/actor_world.h"

namespace {

using namespace actor_test;
using namespace plist;

class ActorRunner : public ActorWorld {
protected:
    void SetUp() override {
        ActorWorld::SetUp();
        const char* modes[6] = {"walk", "runs", "hide", "wait", "xon", "xoff"};
        for (uint32_t i = 0; i < 6; ++i) cstr(kModeKeywords[i], modes[i]);
        cstr(kFlagAnnounceOff, "anoff");
        cstr(kFlagAnnounceOn, "anon");
        cstr(kFlagQueryOff, "quoff");
        cstr(kFlagQueryOn, "quon");
        cstr(kAttachDetach, "detach");
        cstr(kAttachAdd, "add");
        cstr(kKeyword48, "KWA");
        cstr(kKeyword52, "KWB");
        cstr(kKeyword56, "KWC");
        cstr(kEntryName, "picks");
        cstr(kPickKind, "aim");
        cstr(kPickEventA, "pA");  // four bytes before the next string
        cstr(kPickEventB, "pickB");
        cstr(kPickRemoveChild, "picker");
        st32(kEntryDescriptorPtr, 0x0ABC0000);
    }
    uint32_t mode() { return ld32(kState + kStMode); }
};

// ---------------------------------------------------------------- runner

TEST_F(ActorRunner, RunsOneSectionAndStopsAtTheSecondLabel) {
    script({command(kLabel, "a"), command(kSetMode, "walk"), command(kLabel, "b"), command(kSetMode, "runs")});
    run();
    EXPECT_EQ(pos(), 2);
    EXPECT_EQ(ld32(kState + kStGate), 1u);
    EXPECT_EQ(mode(), 1u);
    run();  // the gate is still set: the run stops on the label at once
    EXPECT_EQ(pos(), 2);
    EXPECT_EQ(mode(), 1u);
    st32(kState + kStGate, 0);
    run();
    EXPECT_EQ(pos(), 4);
    EXPECT_EQ(mode(), 2u);
}

TEST_F(ActorRunner, AYieldingHandlerLeavesThePositionAfterIt) {
    script({command(kName76, "door"), command(kSetMode, "walk")});
    run();
    EXPECT_EQ(pos(), 1);
    EXPECT_STREQ(gstr(ld32(kState + kStWait)), "door");
    EXPECT_EQ(mode(), 0u);
    s_handler_al = 0;  // a motion handler that yields
    script({command(kMotionA, "x"), command(kSetMode, "walk")});
    st32(kState + kStPos, 0);
    run();
    EXPECT_EQ(pos(), 1);
    EXPECT_EQ(mode(), 0u);
}

TEST_F(ActorRunner, ASendReturnsWithoutWritingThePosition) {
    s_send_sets_pos = 42;  // slot 33 starts another list
    const uint32_t send = command(kSend, "next");
    script({command(kSetMode, "walk"), send, command(kSetMode, "runs")});
    run();
    EXPECT_EQ(pos(), 42);
    EXPECT_EQ(mode(), 1u);
    const auto sends = events_of("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].args, (std::vector<uint32_t>{kDir, kNode, ld32(send + kCmdText)}));
    EXPECT_EQ(sends[0].text, "next");
}

TEST_F(ActorRunner, UnknownClassesAndNoOpsAreSkipped) {
    script({command(kUnknown, "?"), command(kNoop, ""), command(kUnknown, "?"), command(kSetMode, "hide")});
    run();
    EXPECT_EQ(pos(), 4);
    EXPECT_EQ(mode(), 3u);
}

TEST_F(ActorRunner, APositionAtOrPastTheEndRunsNothing) {
    script({command(kSetMode, "walk"), command(kSetMode, "runs")});
    for (int32_t p : {2, 5, -1}) {
        st32(kState + kStPos, static_cast<uint32_t>(p));
        run();
        EXPECT_EQ(pos(), p);
        EXPECT_EQ(mode(), 0u);
    }
}

TEST_F(ActorRunner, HandlersOfOtherModulesGetTheirArguments) {
    const uint32_t a = command(kMotionA, ""), b = command(kMotionB, ""), c = command(kMotionC, "");
    const uint32_t p = command(kPair, ""), q = command(kProperty, "");
    script({a, b, c, p, q});
    run();
    EXPECT_EQ(pos(), 5);
    const auto motions = events_of("motion");
    ASSERT_EQ(motions.size(), 3u);
    EXPECT_EQ(motions[2].args, (std::vector<uint32_t>{kDir, kNode, kState, c}));
    ASSERT_EQ(events_of("pair").size(), 1u);
    EXPECT_EQ(events_of("pair")[0].args, (std::vector<uint32_t>{kDir, kNode, kState, p}));
    ASSERT_EQ(events_of("property").size(), 1u);
    EXPECT_EQ(events_of("property")[0].args[3], q);
}

// ---------------------------------------------------------- label lookup

class LabelLookup : public ActorRunner {
protected:
    static constexpr uint32_t kKeys = 0x02608000, kValues = 0x02608100, kMarks = 0x02608200;
    void SetUp() override {
        ActorRunner::SetUp();
        ref_array(kKeys, 0, 4);
        ref_array(kValues, 0, 4);
        ref_array(kMarks, 0, 4);
        set_elements(kKeys, {intern("intro", 0x02609000), intern("main", 0x02609100)});
        set_elements(kValues, {intern("L1", 0x02609200), intern("L2", 0x02609300)});
        set_elements(kMarks, {0xFFFFFFFFu, 0xFFFFFFFFu});
        st32(kState + kStKeys, kKeys);
        st32(kState + kStValues, kValues);
        st32(kState + kStMarks, kMarks);
        script({command(kSetMode, "walk"), command(kLabel, "L1"), command(kSetMode, "L2"), command(kLabel, "L2")});
    }
    int32_t find(const std::string& name) {
        st32(kState + kStListName, name.empty() ? 0 : intern(name, 0x0260A000));
        return static_cast<int32_t>(method(&plist_find_label_index, kDir, kState));
    }
};

TEST_F(LabelLookup, FindsTheLabelAndCachesItsMark) {
    EXPECT_EQ(find("main"), 3);  // the mode command named L2 is not a label
    EXPECT_EQ(elements(kMarks), (std::vector<uint32_t>{0xFFFFFFFFu, 3}));
    EXPECT_EQ(find("intro"), 1);
    // A cached mark answers without a scan.
    set_elements(kMarks, {0xFFFFFFFFu, 2});
    script({});
    EXPECT_EQ(find("main"), 2);
}

TEST_F(LabelLookup, MissingKeysValuesOrLabelsGiveTheStart) {
    EXPECT_EQ(find("other"), 0);
    EXPECT_EQ(find(""), 0);
    set_elements(kValues, {intern("L9", 0x02609400), intern("L8", 0x02609500)});
    EXPECT_EQ(find("main"), 0);
    EXPECT_EQ(elements(kMarks), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    set_elements(kValues, {intern("L1", 0x02609600)});  // no value for key 1
    EXPECT_EQ(find("main"), 0);
    st32(kState + kStKeys, 0);
    EXPECT_EQ(find("intro"), 0);
}

// ------------------------------------------------------------- handlers

TEST_F(ActorRunner, ModeCommands) {
    struct Case {
        const char* text;
        uint32_t mode, detail;
        uint8_t exchange;
    } cases[] = {{"walk", 1, 0, 9}, {"runs", 2, 0, 9}, {"hide", 3, 0, 9}, {"wait", 4, 0, 9},
                 {"xon", 0x77, 0x66, 1}, {"xoff", 0x77, 0x66, 0}, {"walks", 0x77, 0x66, 9}, {"", 0x77, 0x66, 9}};
    for (const Case& c : cases) {
        st32(kState + kStMode, 0x77);
        st32(kState + kStModeDetail, 0x66);
        st8(kState + kStExchange, 9);
        g_cpu.eax = 0;
        method(&plist_cmd_set_mode, kDir, kState, command(kSetMode, c.text));
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u) << c.text;
        EXPECT_EQ(mode(), c.mode) << c.text;
        EXPECT_EQ(ld32(kState + kStModeDetail), c.detail) << c.text;
        EXPECT_EQ(ld8(kState + kStExchange), c.exchange) << c.text;
    }
}

TEST_F(ActorRunner, FlagAndDelayCommands) {
    struct Case {
        const char* text;
        uint8_t announce, query;
        float delay;
    } cases[] = {{"anoff", 0, 9, -1}, {"anon", 1, 9, -1}, {"quoff", 9, 0, -1}, {"quon", 9, 1, -1},
                 {"", 9, 9, 2.5f}, {"anon2", 9, 9, 2.5f}};
    for (const Case& c : cases) {
        st8(kState + kStAnnounce, 9);
        st8(kState + kStQuery, 9);
        stf(kState + kStDelay, -1.0f);
        uint32_t delay_bits;
        const float d = 2.5f;
        std::memcpy(&delay_bits, &d, 4);
        method(&plist_cmd_set_flag_or_delay, kDir, kNode, kState, command(kFlag, c.text, delay_bits));
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
        EXPECT_EQ(ld8(kState + kStAnnounce), c.announce) << c.text;
        EXPECT_EQ(ld8(kState + kStQuery), c.query) << c.text;
        EXPECT_EQ(ldf(kState + kStDelay), c.delay) << c.text;
    }
    // The delay timer is started (duration 0) only while the node lacks it.
    const auto starts = events_of("timer_start");
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts[0].args, (std::vector<uint32_t>{kNode, 0, 0}));
    EXPECT_EQ(starts[0].text, "delay");
    g_events.clear();
    s_timer_exists = true;
    method(&plist_cmd_set_flag_or_delay, kDir, kNode, kState, command(kFlag, "anon"));
    EXPECT_TRUE(events_of("timer_start").empty());
    EXPECT_EQ(events_of("exists").size(), 1u);
}

TEST_F(ActorRunner, DelayLeftCountsDownToTheFloor) {
    struct Case {
        float delay, delta, left;
        bool reads_timer;
    } cases[] = {{0.0f, 1.0f, 0.0f, false}, {-2.0f, 1.0f, -2.0f, false}, {1.0f, 0.25f, 0.75f, true},
                 {0.5f, 2.0f, 0.0f, true}, {0.1f, 0.2f, 0.0f, true}};
    for (const Case& c : cases) {
        g_events.clear();
        stf(kState + kStDelay, c.delay);
        s_timer_delta = c.delta;
        method(&plist_cmd_delay_left, kDir, kNode, kState);
        EXPECT_EQ(static_cast<float>(fpop()), c.left) << c.delay;
        EXPECT_EQ(ldf(kState + kStDelay), c.left) << c.delay;
        EXPECT_EQ(events_of("timer_delta").size(), c.reads_timer ? 1u : 0u) << c.delay;
    }
    // Single precision of the difference: 1 - 1e-8 rounds back to 1.
    stf(kState + kStDelay, 1.0f);
    s_timer_delta = 1e-8f;
    method(&plist_cmd_delay_left, kDir, kNode, kState);
    EXPECT_EQ(static_cast<float>(fpop()), 1.0f);
}

TEST_F(ActorRunner, NameCommandInternsAndReleasesAndYields) {
    const uint32_t first = command(kName76, "door");
    g_cpu.eax = 0xFFFFFFFFu;
    method(&plist_cmd_set_name_at76, kDir, kState, first);
    EXPECT_EQ(g_cpu.eax & 0xFF, 0u);
    const uint32_t door = ld32(kState + kStWait);
    EXPECT_STREQ(gstr(door), "door");
    EXPECT_EQ(refs(door), 1u);
    const uint32_t held = intern("door", 0x0260B000);  // a second holder
    method(&plist_cmd_set_name_at76, kDir, kState, command(kName76, ""));
    EXPECT_STREQ(gstr(ld32(kState + kStWait)), "");
    EXPECT_EQ(refs(held), 1u);
}

TEST_F(ActorRunner, CallAndAttachCommands) {
    const uint32_t m = command(kCall, "jump");
    method(&plist_cmd_call_method, kDir, kScript, kNode, m);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
    const auto calls = events_of("call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{kComp, kCallMethodName, ld32(kScript + kScriptName), 7,
                                                    ld32(m + kCmdText)}));
    st32(kScript + kScriptName, 0);  // a null name reads as the empty string
    method(&plist_cmd_call_method, kDir, kScript, kNode, m);
    EXPECT_EQ(events_of("call")[1].args[2], kDefaultQualifier);

    st32(kClsDetachable, 0x0C1A5500);
    method(&plist_cmd_attach, kDir, kNode, kState, command(kAttach, "detach"));
    const uint32_t add = command(kAttach, "add");
    method(&plist_cmd_attach, kDir, kNode, kState, add);
    method(&plist_cmd_attach, kDir, kNode, kState, command(kAttach, "adds"));
    ASSERT_EQ(events_of("detach").size(), 1u);
    EXPECT_EQ(events_of("detach")[0].args, (std::vector<uint32_t>{kChildList, kNode, 0x0C1A5500}));
    ASSERT_EQ(events_of("attach").size(), 1u);
    EXPECT_EQ(events_of("attach")[0].args, (std::vector<uint32_t>{kChildList, add}));
}

// ---------------------------------------------------------------- events

TEST_F(ActorRunner, EventFillsTheBlockAndTakesTheTargetsAnswer) {
    s_new_cur = 77;
    method(&plist_post_actor_event, kDir, kNode, text("who"), 0x1111u, text("where"), 5u, 6u, 7u, 8u, 9u);
    EXPECT_EQ(ld32(kEvNode), kNode);
    EXPECT_EQ(ld32(kEvWord), 7u);
    EXPECT_EQ(ld32(kEvMatrix), kXform + kXformMatrix);
    EXPECT_EQ(ld32(kEvMax), 100u);
    EXPECT_EQ(ld32(kEvState16), 9u);
    EXPECT_STREQ(gstr(ld32(kEvArg4)), "where");
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(ld32(kEvArg5 + 4 * k), 5 + k);
    EXPECT_EQ(ld8(kEvPosted), 1u);
    EXPECT_EQ(ld32(kEvArg3), 0x1111u);
    const auto targets = events_of("target");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].text, "who:where");
    EXPECT_EQ(targets[0].args, (std::vector<uint32_t>{kFinder, 0}));
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 77u);
}

TEST_F(ActorRunner, EventKeepsATargetsOwnStore) {
    s_new_cur = 77;
    s_overwrite = 88;
    method(&plist_post_actor_event, kDir, kNode, text("a"), 0u, text("b"), 0u, 0u, 0u, 0u, 0u);
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 88u);
}

TEST_F(ActorRunner, EventWithATooLongNameFindsNoTarget) {
    st32(kEvPosted, 0);
    method(&plist_post_actor_event, kDir, kNode, text(std::string(20, 'x')), 0u, text(std::string(20, 'y')), 0u,
           0u, 0u, 0u, 0u);
    EXPECT_TRUE(events_of("target").empty());
    EXPECT_EQ(ld8(kEvPosted), 1u);
    EXPECT_EQ(ld32(kEvNode), kNode);
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 5u);
}

TEST_F(ActorRunner, KeywordCommands) {
    const char* setters[3] = {"name48", "name52", "name56"};
    const char* keywords[3] = {"KWA", "KWB", "KWC"};
    for (uint32_t k = 0; k < 3; ++k) {
        g_events.clear();
        const uint32_t m = command(kKeyword, "title", text(keywords[k]));
        method(&plist_cmd_keyword, kDir, kScript, kNode, kState, m);
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
        const auto set = events_of(setters[k]);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].args, (std::vector<uint32_t>{kState, ld32(m + kCmdText)}));
        EXPECT_TRUE(events_of("target").empty());
    }
    for (const uint32_t keyword : {text("KWD"), text("KWAB"), 0u}) {
        g_events.clear();
        const uint32_t m = command(kKeyword, "title", keyword);
        method(&plist_cmd_keyword, kDir, kScript, kNode, kState, m);
        const auto targets = events_of("target");
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0].text, "title:holder");
        EXPECT_EQ(ld32(kEvArg3), keyword);
        EXPECT_EQ(ld32(kEvArg4), ld32(kScript + kScriptName));
    }
}

class EntryPick : public ActorRunner {
protected:
    static constexpr uint32_t kEntries = 0x0260C000, kEntry = 0x0260C100, kElements = 0x0260C200;
    uint32_t z0 = 0, z1 = 0;
    void SetUp() override {
        ActorRunner::SetUp();
        ref_array(kEntries, 0, 4);
        ref_array(kElements, 0, 4);
        gmemset(kEntry, 0, 0x40);
        st32(kEntry + 8, text("picks"));
        st32(kEntry + kEntryElements, kElements);
        set_elements(kEntries, {kEntry});
        z0 = instance(cls[kUnknown], 0x40);
        z1 = instance(cls[kUnknown], 0x40);
        st32(z0 + 8, text("left"));
        st32(z1 + 8, text("right"));
        st32(z1 + kEntryKindText, text("aim"));
        set_elements(kElements, {z0, z1});
        st32(kScript + kScriptEntries, kEntries);
        gmemset(kReaction, 0x11, 0x20);
        st32(kState + kStReaction, kReaction);
        s_fill[0] = 1.5f;
        s_fill[1] = -2.0f;
        s_fill[2] = 3.25f;
    }
    void pick(const std::string& name) {
        method(&plist_cmd_pick_entry, kDir, kScript, kNode, kState, command(kPick, name));
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
        const auto removes = events_of("remove");
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0].args[0], kNode);
        EXPECT_EQ(removes[0].text, "picker");
    }
};

TEST_F(EntryPick, StoresThePositionOfTheNamedElement) {
    pick("left");
    EXPECT_EQ(ld32(kReaction + kReactIndex), 0u);
    EXPECT_EQ(ld32(kReaction + kReactVec), 0x11111111u);  // no aim kind: no event
    EXPECT_TRUE(events_of("target").empty());
}

TEST_F(EntryPick, AnAimElementAsksTheTargetForAVector) {
    s_fill_vec = true;
    pick("right");
    EXPECT_EQ(ld32(kReaction + kReactIndex), 1u);
    ASSERT_EQ(events_of("target").size(), 1u);
    EXPECT_EQ(events_of("target")[0].text, "pA:holder");
    EXPECT_EQ(ld32(kEvArg3), kPickEventB);
    EXPECT_EQ(ldf(kReaction + kReactVec), 1.5f);
    EXPECT_EQ(ldf(kReaction + kReactVec + 4), -2.0f);
    EXPECT_EQ(ldf(kReaction + kReactVec + 8), 3.25f);
    EXPECT_EQ(ld32(kEvVec), 0u);
}

TEST_F(EntryPick, AnUnfilledVectorReadsAsZero) {
    pick("right");
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ld32(kReaction + kReactVec + 4 * k), 0u);
}

TEST_F(EntryPick, MissingElementOrEntryGivesMinusOneAndStillRemoves) {
    pick("none");
    EXPECT_EQ(lds32(kReaction + kReactIndex), -1);
    g_events.clear();
    set_elements(kEntries, {});
    st32(kReaction + kReactIndex, 5);
    pick("left");
    EXPECT_EQ(lds32(kReaction + kReactIndex), -1);
}

TEST_F(EntryPick, WithoutAReactionRecordOnlyTheChildGoes) {
    st32(kState + kStReaction, 0);
    s_fill_vec = true;
    pick("right");
    EXPECT_TRUE(events_of("target").empty());
    EXPECT_EQ(ld32(kReaction + kReactIndex), 0x11111111u);
}

}  // namespace

namespace {

using namespace actor_test;
using namespace plist;

// Motion and value-pair commands on an actor with an empty channel array.
class ActionCommands : public ActorWorld {
protected:
    static constexpr uint32_t kChannels = 0x02640000, kPairs = 0x02640100, kMade = 0x02641000;
    static inline uint32_t s_next = 0, s_objects = 0;
    void SetUp() override {
        ActorWorld::SetUp();
        s_next = kMade;
        s_objects = 1;
        ref_array(kChannels, 0, 4);
        st32(kState + kStChannels, kChannels);
        ref_array(kPairs, 0, 0);
        st32(kState + kStPairs, kPairs);
        const uint32_t ch_cls = test_class(123);
        static uint32_t s_ch_cls = 0;
        s_ch_cls = ch_cls;
        place(kNewMotionChannel, [] {
            gmemset(s_next, 0, 0x40);
            st32(s_next, s_ch_cls + 0x800);
            st32(s_next + 4, 1);
            g_cpu.eax = s_next;
            s_next += 0x40;
            ret();
        });
        place(kTrackStart, [] {
            note("start", {g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)});
            ret(16);
        });
        place(kCountObjects, [] { g_cpu.eax = s_objects; ret(); });
        place(kGetObject, [] { g_cpu.eax = 0x0B0B; ret(4); });
        place(kSetObject176, [] { st32(g_cpu.ecx + kStAttachMember, arg(1)); ret(4); });
        cstr(0x0036E184, "up");
        cstr(0x0036E164, "side");
        cstr(kAttachByCall, "hold");
        cstr(kPairSecond, "back");
    }
    void run_motion(uint32_t m) { method(&plist_run_motion_command, kDir, kNode, kState, m); }
    uint32_t ch(uint32_t k) { return kMade + 0x40 * k; }
};

TEST_F(ActionCommands, CodedMotionCommandsChooseChannelAndMode) {
    struct Case {
        const char* code;
        uint32_t channel, mode;
    } cases[] = {{"TXMA", 0, 1}, {"QYDD", 3, 2}, {"TYAT", 1, 4}, {"QXMT", 2, 5}, {"QXAQ", 2, 7}};
    for (const Case& c : cases) {
        g_events.clear();
        const uint32_t m = command(kMotionB, c.code, 0x3F800000);
        words(m + 16, {0x40000000, 5, 0x107, 0x11, 0x22});
        run_motion(m);
        const auto starts = events_of("start");
        ASSERT_EQ(starts.size(), 1u) << c.code;
        EXPECT_EQ(starts[0].args, (std::vector<uint32_t>{ch(c.channel), c.mode, 0x3F800000, 0x40000000, 5}))
            << c.code;
        EXPECT_EQ(ld8(ch(c.channel) + 32), 7u);
        EXPECT_EQ(ld32(ch(c.channel) + 40), 0x22u);
    }
    EXPECT_EQ(lds32(kChannels + 8), 4);  // made once
    EXPECT_EQ(ld32(ch(0) + 4), 1u);           // the array's reference only
    g_events.clear();
    run_motion(command(kMotionB, "QZAA"));  // a third axis letter names no channel
    run_motion(command(kMotionB, "TWAA"));
    EXPECT_TRUE(events_of("start").empty());
}

TEST_F(ActionCommands, NamedMotionsAndAttachments) {
    const uint32_t m = command(kMotionA, "side", 0x3F000000);
    run_motion(m);
    ASSERT_EQ(events_of("start").size(), 1u);
    EXPECT_EQ(events_of("start")[0].args, (std::vector<uint32_t>{ch(1), 4, 0x3F000000, 0, 0}));
    // Attach through a named call answering one object.
    run_motion(command(kMotionC, "hold", text("crate")));
    EXPECT_EQ(ld8(kState + kStAttached), 1u);
    EXPECT_EQ(ld32(kState + kStAttachMember), 0x0B0Bu);
    // Two objects: nothing attached.
    st8(kState + kStAttached, 0);
    st32(kState + kStAttachMember, 0);
    s_objects = 2;
    run_motion(command(kMotionC, "hold", text("crate")));
    EXPECT_EQ(ld8(kState + kStAttached), 0u);
    EXPECT_EQ(ld32(kState + kStAttachMember), 0u);
}

TEST_F(ActionCommands, ValuePairsStartAsFourZeros) {
    const uint32_t m = command(kPair, "back", 0x3F800000);
    st32(m + 16, 0x40000000);
    method(&plist_run_value_pair_command, kDir, kNode, kState, m);
    EXPECT_EQ(elements(kPairs), (std::vector<uint32_t>{0, 0, 0x3F800000, 0x40000000}));
    const uint32_t first = command(kPair, "front", 0x40400000);
    st32(first + 16, 0x40800000);
    method(&plist_run_value_pair_command, kDir, kNode, kState, first);
    EXPECT_EQ(elements(kPairs), (std::vector<uint32_t>{0x40400000, 0x40800000, 0x3F800000, 0x40000000}));
}

}  // namespace

namespace {

class Properties : public ActorWorld {
protected:
    static constexpr uint32_t kArrays = 0x02670000;
    static inline uint32_t s_next = 0;
    static inline ActorWorld* s_self = nullptr;
    void SetUp() override {
        ActorWorld::SetUp();
        s_next = kArrays;
        s_self = this;
        place(kNewStringArray, [] { g_cpu.eax = s_self->fresh(); ret(); });
        place(kNewIntArray32, [] { g_cpu.eax = s_self->fresh(); ret(); });
        place(0x000113F0, &app_strarray_append);
        place(app::kObjStrarraySetCount, &obj_strarray_set_count);
        place(app::kObjStrpoolFree, &obj_strpool_free);
    }
    void TearDown() override {
        s_self = nullptr;
        ActorWorld::TearDown();
    }
    void set(const std::string& key, const std::string& value) {
        method(&plist_set_named_property, kDir, kNode, kState, text(key), text(value));
    }
    std::vector<std::string> strings(uint32_t field) {
        std::vector<std::string> v;
        for (uint32_t p : elements(ld32(kState + field))) v.push_back(gstr(p));
        return v;
    }
};

TEST_F(Properties, NewKeysAppendAndKnownKeysReplace) {
    set("intro", "L1");
    set("main", "L2");
    EXPECT_EQ(strings(kStKeys), (std::vector<std::string>{"intro", "main"}));
    EXPECT_EQ(strings(kStValues), (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(elements(ld32(kState + kStMarks)), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    st32(ld32(ld32(kState + kStMarks) + 16) + 4, 3);
    set("main", "L3");
    EXPECT_EQ(strings(kStKeys), (std::vector<std::string>{"intro", "main"}));
    EXPECT_EQ(strings(kStValues), (std::vector<std::string>{"L1", "L3"}));
    EXPECT_EQ(elements(ld32(kState + kStMarks)), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(refs(ld32(ld32(ld32(kState + kStKeys) + 16) + 4)), 1u);  // the key once, in the table
}

}  // namespace
