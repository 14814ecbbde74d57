// The director's default call: built-in names through a synthetic dispatch
// table, command-list starts, inactive targets, and the built-in actions'
// pushes and answers on a fake value store.
#include <cmath>
#include <map>
#include <string>

#include "game/plist/actor.h"
#include "game/plist/actor_world.h"
#include "game/plist/components.h"
#include "game/math/math.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"

namespace {

using namespace actor_test;
using namespace plist;

struct Values {
    std::vector<uint32_t> strings, ints, objects;
    std::vector<float> floats;
    std::vector<std::vector<float>> vec3s;
    std::vector<uint8_t> bools;
    std::vector<uint32_t> matrices;  // guest addresses of 64-byte matrices
};
Values g_values;
std::map<std::string, int32_t> g_action_index;
uint8_t g_hook = 0;

// Field setters as the game's: an interned copy, or one more reference.
template <uint32_t Offset>
void name_setter() {
    const uint32_t self = g_cpu.ecx;
    obj::string_slot_replace(self + Offset, obj::intern(arg(1)));
    ret(4);
}
template <uint32_t Offset>
void object_setter() {
    obj::assign_ref(g_cpu.ecx, Offset, arg(1));
    ret(4);
}

template <class T>
T at(const std::vector<T>& v, uint32_t i) {
    return i < v.size() ? v[i] : T{};
}

class Director : public ActorWorld {
protected:
    static constexpr uint32_t kGroups = 0x0260D000, kGroup = 0x0260D100, kLists = 0x0260D200;
    static constexpr uint32_t kListWalk = 0x0260D400, kWalkCommands = 0x0260D500;
    static constexpr uint32_t kChannels = 0x0260D800;
    // The action bodies in the order of the synthetic action names.
    static constexpr uint32_t kActionBodies[33] = {
        0x001C2096, 0x001C2242, 0x001C22FB, 0x001C230E, 0x001C2377, 0x001C242B, 0x001C2469, 0x001C24B9,
        0x001C24C2, 0x001C24CB, 0x001C24E9, 0x001C2512, 0x001C2582, 0x001C258D, 0x001C25B9, 0x001C25F4,
        0x001C2621, 0x001C263D, 0x001C2665, 0x001C26BD, 0x001C270C, 0x001C2796, 0x001C27F2, 0x001C28F5,
        0x001C292E, 0x001C2974, 0x001C29AB, 0x001C29CF, 0x001C2C40, 0x001C2C51, 0x001C2D52, 0x001C2EBE,
        kDefaultPathEntry};
    static constexpr const char* kActions[33] = {
        "activate", "deactivate", "isactive", "isrunning", "addplace", "addfloat", "lists", "flagon",
        "flagoff", "name", "activename", "place", "where", "whereany", "idlematrix", "attachment",
        "slot38on", "slot38off", "pause", "resume", "save", "restore", "placeangles", "property",
        "values", "setvalue", "word16", "contact", "slot45", "effect1", "effect2", "effect3", "plain"};

    void SetUp() override {
        ActorWorld::SetUp();
        g_values = Values{};
        g_action_index.clear();
        g_hook = 0;
        for (uint32_t k = 0; k < 33; ++k) {
            g_action_index[kActions[k]] = static_cast<int32_t>(k);
            st32(kActionTable + 4 * k, kActionBodies[k]);
        }
        cstr(kIdleName, "idle");
        cstr(kShutDownName, "shutdown");
        cstr(kShutDownArgument, "bye");
        cstr(kListGroupName, "lists");
        cstr(kFirstListName, "start");
        st32(kEntryDescriptorPtr, 0x0ABC0000);
        place(kActionNames, [] {
            g_cpu.eax = 0x0A11A000;
            ret();
        });
        place(kFindNameIndexCached, [] {
            const auto it = g_action_index.find(gstr(arg(2)));
            g_cpu.eax = it == g_action_index.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it->second);
            ret(8);
        });
        // Director slots: 47 the hook, the others recorded.
        place(kStand + 0x20, [] {
            note("hook", {arg(1)}, gstr(arg(2)));
            g_cpu.eax = g_hook;
            ret(8);
        });
        st32(kDirVt + 4 * kDirHookSlot, kStand + 0x20);
        for (uint32_t slot : {36u, 38u, 40u, 41u, 42u, 43u, 44u, 45u}) {
            st32(kDirVt + 4 * slot, kStand + 0x100 + 0x10 * slot);
        }
        place(kStand + 0x100 + 0x10 * 36, [] { slot_call(36); });
        place(kStand + 0x100 + 0x10 * 38, [] { slot_call(38); });
        place(kStand + 0x100 + 0x10 * 40, [] { slot_call(40); });
        place(kStand + 0x100 + 0x10 * 41, [] { slot_call(41); });
        place(kStand + 0x100 + 0x10 * 42, [] { slot_call(42); });
        place(kStand + 0x100 + 0x10 * 43, [] { slot_call(43); });
        place(kStand + 0x100 + 0x10 * 44, [] { slot_call(44); });
        place(kStand + 0x100 + 0x10 * 45, [] { slot_call(45); });
        value_store();
        // Real field setters where the state's fields are checked.
        place(kSetName20, &name_setter<20>);
        place(kSetName76, &name_setter<76>);
        place(kSetObject24, &object_setter<24>);
        place(kFindEntry, [] {
            ithiscall(kArrayFindByName, ld32(g_cpu.ecx + kScriptEntries), 0u, arg(1));
            ret(4);
        });
        place(kAttachedNotify, [] { note("notify", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kTimersRemoveAll, [] { note("timers_remove", {g_cpu.ecx}); ret(); });
        place(kTimersSetRate, [] { note("rate", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kStorePush, [] { note("store_push", {g_cpu.ecx}); ret(); });
        place(kStorePop, [] { note("store_pop", {g_cpu.ecx}); ret(); });
        place(kTrackRestart, [] { note("restart", {g_cpu.ecx}); ret(); });
        place(kSetNamedProperty, [] { note("property", {g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)}); ret(16); });
        // The actor: active, with one command list "walk" in its script.
        st8(kNode + kNodeActive, 1);
        ref_array(kGroups, 0, 4);
        ref_array(kLists, 0, 4);
        gmemset(kGroup, 0, 0x20);
        st32(kGroup + 8, text("lists"));
        st32(kGroup + 16, kLists);
        set_elements(kGroups, {kGroup});
        st32(kScript + kScriptEntries, kGroups);
        gmemset(kListWalk, 0, 0x20);
        st32(kListWalk + 8, text("walk"));
        st32(kListWalk + 12, ref_array(kWalkCommands, 0, 8));
        set_elements(kLists, {kListWalk});
        cstr(kModeKeywords[0], "m1");
        set_elements(kWalkCommands, {command(kSetMode, "m1"), command(kName76, "stop"), command(kSetMode, "m1")});
        st32(kListWalk + 4, 1);
    }
    static void slot_call(uint32_t slot) {
        note("slot" + std::to_string(slot), {arg(1)});
        ret(4);
    }
    void value_store() {
        place(kGetString, [] { g_cpu.eax = at(g_values.strings, arg(1)); ret(4); });
        place(kGetInt, [] { g_cpu.eax = at(g_values.ints, arg(1)); ret(4); });
        place(kGetObject, [] { g_cpu.eax = at(g_values.objects, arg(1)); ret(4); });
        place(kGetBool, [] { g_cpu.set_al(at(g_values.bools, arg(1))); ret(4); });
        place(kGetFloat, [] { fld(at(g_values.floats, arg(1))); ret(4); });
        place(kGetVec3, [] {
            const auto v = at(g_values.vec3s, arg(2));
            for (uint32_t k = 0; k < 3; ++k) stf(arg(1) + 4 * k, k < v.size() ? v[k] : 0.0f);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(kGetMatrix, [] {
            const uint32_t m = at(g_values.matrices, arg(2));
            if (m != 0) gmemcpy(arg(1), m, 64);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(kCountStrings, [] { g_cpu.eax = static_cast<uint32_t>(g_values.strings.size()); ret(); });
        place(kCountInts, [] { g_cpu.eax = static_cast<uint32_t>(g_values.ints.size()); ret(); });
        place(kCountBools, [] { g_cpu.eax = static_cast<uint32_t>(g_values.bools.size()); ret(); });
        place(kCountVec3s, [] { g_cpu.eax = static_cast<uint32_t>(g_values.vec3s.size()); ret(); });
        place(kCountMatrices, [] { g_cpu.eax = static_cast<uint32_t>(g_values.matrices.size()); ret(); });
        place(kPushBool, [] { note("push_bool", {g_cpu.ecx, arg(1) & 0xFF}); ret(4); });
        place(kPushInt, [] { note("push_int", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kPushObject, [] { note("push_object", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kPushMatrix, [] { note("push_matrix", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kPushString, [] { note("push_string", {g_cpu.ecx, arg(1)}, gstr(arg(1))); ret(4); });
    }
    void call(const std::string& tag) {
        const uint32_t t = text(tag);
        g_cpu.eax = 0;
        method(&plist_director_default_call, kDir, kNode, t);
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u) << tag;
    }
    // The values pushed of one type, in order.
    std::vector<uint32_t> pushed(const std::string& type) {
        std::vector<uint32_t> v;
        for (const Ev& e : events_of("push_" + type)) v.push_back(e.args[1]);
        return v;
    }
};

TEST_F(Director, BuiltInNamesRunTheirBodies) {
    call("flagon");
    EXPECT_EQ(ld8(kDir + kDirFlag), 1u);
    call("flagoff");
    EXPECT_EQ(ld8(kDir + kDirFlag), 0u);
    call("isactive");
    call("name");
    call("slot45");
    EXPECT_EQ(pushed("bool"), (std::vector<uint32_t>{1}));
    ASSERT_EQ(events_of("push_string").size(), 1u);
    EXPECT_EQ(events_of("push_string")[0].text, "holder");
    EXPECT_EQ(events_of("slot45").size(), 1u);
    EXPECT_EQ(ld32(kState + kStListName), 0u);  // no list started
    // The table decides: the same name reaches another body when its entry changes.
    st32(kActionTable + 4 * 7, 0x001C24C2);
    st8(kDir + kDirFlag, 1);
    call("flagon");
    EXPECT_EQ(ld8(kDir + kDirFlag), 0u);
}

TEST_F(Director, OtherNamesStartTheirCommandList) {
    st32(kState + kStGate, 1);
    st32(kState + kStMode, 3);
    st32(kState + kStPos, 9);
    stf(kState + kStDelay, -4.0f);
    call("walk");
    EXPECT_STREQ(gstr(ld32(kState + kStListName)), "walk");
    EXPECT_EQ(ld32(kState + kStList), kListWalk);
    EXPECT_EQ(pos(), 2);  // ran at once up to the yielding name command
    EXPECT_EQ(ld32(kState + kStMode), 1u);
    EXPECT_EQ(ld32(kState + kStGate), 0u);
    EXPECT_STREQ(gstr(ld32(kState + kStWait)), "stop");
    EXPECT_EQ(ldf(kState + kStDelay), 0.0f);
    for (uint32_t f : {kStAnnounce, kStQuery, kStExchange}) EXPECT_EQ(ld8(kState + f), 1u);
    EXPECT_EQ(events_of("name48").size(), 1u);
    EXPECT_EQ(events_of("name52").size(), 1u);
    EXPECT_EQ(events_of("name56").size(), 1u);
    ASSERT_EQ(events_of("notify").size(), 1u);
    EXPECT_EQ(events_of("notify")[0].args, (std::vector<uint32_t>{kChildList, kNode}));
    ASSERT_EQ(events_of("slot44").size(), 1u);
}

TEST_F(Director, StartRestartsChannelThreeOnly) {
    const auto ch = objects(4);
    ref_array(kChannels, 0, 4);
    set_elements(kChannels, ch);
    st32(kState + kStChannels, kChannels);
    for (uint32_t c : ch) {
        st8(c + 8, 1);
        st32(c + 28, 0x3F800000);
        st8(c + 32, 1);
    }
    call("walk");
    EXPECT_EQ(ld8(ch[3] + 8), 0u);
    EXPECT_EQ(ld32(ch[3] + 28), 0u);
    EXPECT_EQ(ld8(ch[2] + 8), 1u);
    ASSERT_EQ(events_of("restart").size(), 1u);
    EXPECT_EQ(events_of("restart")[0].args[0], ch[3]);
}

TEST_F(Director, UnknownListsAndInactiveTargetsStartNothing) {
    call("nosuchlist");
    EXPECT_EQ(ld32(kState + kStListName), 0u);
    EXPECT_TRUE(events_of("slot44").empty());
    st8(kNode + kNodeActive, 0);
    call("walk");
    call("idle");
    EXPECT_EQ(ld32(kState + kStListName), 0u);
    EXPECT_TRUE(events_of("slot43").empty());
    call("isactive");  // built-ins still answer
    EXPECT_EQ(pushed("bool"), (std::vector<uint32_t>{0}));
    // A script without the list group.
    st8(kNode + kNodeActive, 1);
    set_elements(kGroups, {});
    call("walk");
    EXPECT_EQ(ld32(kState + kStListName), 0u);
}

TEST_F(Director, TheHookPreventsEverything) {
    g_hook = 1;
    call("walk");
    call("flagon");
    EXPECT_EQ(ld32(kState + kStListName), 0u);
    EXPECT_EQ(ld8(kDir + kDirFlag), 0u);
    EXPECT_EQ(events_of("hook").size(), 2u);
    EXPECT_EQ(events_of("hook")[0].text, "walk");
}

TEST_F(Director, IdleAndShutDownNames) {
    call("idle");
    EXPECT_STREQ(gstr(ld32(kState + kStListName)), "idle");
    EXPECT_EQ(events_of("slot43").size(), 1u);
    EXPECT_EQ(ld32(kState + kStList), kList);
    const auto box = objects(1)[0];
    st32(kXform + kXformBox, box);
    call("shutdown");
    EXPECT_EQ(ld32(kXform + kXformBox), 0u);
    EXPECT_EQ(ld32(box + 4), 0u);
    const auto calls = events_of("call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "bye");
    EXPECT_EQ(events_of("timers_remove").size(), 1u);
    EXPECT_EQ(events_of("store_push").size(), 1u);
    EXPECT_EQ(events_of("store_pop").size(), 1u);
    EXPECT_EQ(ld32(kBody + kBodyState), kState);  // the state stays
}

TEST_F(Director, ValueActions) {
    g_values.ints = {150};
    call("setvalue");
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 150u);
    EXPECT_EQ(ld32(kMaxRec + kRecordValue), 150u);
    g_values.ints = {20};
    call("setvalue");
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 20u);
    EXPECT_EQ(ld32(kMaxRec + kRecordValue), 150u);
    call("values");
    EXPECT_EQ(pushed("int"), (std::vector<uint32_t>{20}));
    EXPECT_EQ(pushed("object"), (std::vector<uint32_t>{kCurRec, kMaxRec}));
    call("word16");
    EXPECT_EQ(pushed("int"), (std::vector<uint32_t>{20, 9}));
}

TEST_F(Director, DeactivateReleasesTheStateAndLaterActionsDoNothing) {
    const auto state_owner = objects(1)[0];
    (void)state_owner;
    st32(kState + 4, 2);  // the body's reference and one of the test
    call("deactivate");
    EXPECT_EQ(ld8(kNode + kNodeActive), 0u);
    EXPECT_EQ(ld32(kBody + kBodyState), 0u);
    EXPECT_EQ(ld32(kState + 4), 1u);
    EXPECT_EQ(events_of("slot42").size(), 1u);
    g_events.clear();
    g_values.ints = {5};
    call("setvalue");
    call("values");
    call("isrunning");
    EXPECT_EQ(pushed("int"), (std::vector<uint32_t>{0}));
    EXPECT_EQ(pushed("bool"), (std::vector<uint32_t>{0}));
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 5u);  // set before: untouched since
}

TEST_F(Director, ActivateWithoutANameStartsTheFirstList) {
    st8(kNode + kNodeActive, 0);
    st32(kMaxRec + kRecordValue, 0);
    ref_array(0x0260E000, 0, 2);
    const auto part = objects(1)[0];
    st32(part + 12, 0x0BB0);
    set_elements(0x0260E000, {part});
    st32(kXform + kXformParts, 0x0260E000);
    gmemset(kXform + kXformMatrix, 0, 64);
    for (uint32_t k = 0; k < 4; ++k) stf(kXform + kXformMatrix + 20 * k, 1.0f);
    stf(kFacingReference, 0.0f);
    stf(kFacingReference + 4, 0.0f);
    stf(kFacingReference + 8, 1.0f);
    place(kSetObject232, [] { st32(g_cpu.ecx + kStModelBox, arg(1)); ret(4); });
    place(kUpdateWorldBox, [] { note("worldbox", {g_cpu.ecx, arg(1), arg(2)}); ret(8); });
    call("activate");
    EXPECT_EQ(ld8(kNode + kNodeActive), 1u);
    EXPECT_EQ(ld32(kMaxRec + kRecordValue), 100u);
    EXPECT_EQ(ld32(kCurRec + kRecordValue), 100u);
    EXPECT_EQ(ld32(kState + kStModelBox), 0x0BB0u);
    EXPECT_EQ(ldf(kState + kStAngles + 4), 0.0f);
    const auto sends = events_of("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].text, "start");
    EXPECT_EQ(events_of("slot36").size(), 1u);
    ASSERT_EQ(events_of("worldbox").size(), 1u);
    EXPECT_EQ(events_of("worldbox")[0].args, (std::vector<uint32_t>{kDir, kXform, 0x0BB0u}));
    // With two names the second one is started.
    g_events.clear();
    g_values.strings = {text("one"), text("two")};
    call("activate");
    EXPECT_EQ(events_of("send")[0].text, "two");
}

TEST_F(Director, PauseAndResume) {
    call("pause");
    EXPECT_EQ(ld8(kState + kStPaused), 1u);
    call("resume");
    EXPECT_EQ(ld8(kState + kStPaused), 0u);
    const auto rates = events_of("rate");
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].args[1], 0u);
    EXPECT_EQ(rates[1].args[1], 0x3F800000u);
    EXPECT_EQ(events_of("slot41").size(), 1u);
}

TEST_F(Director, ListNamesAndRunningTest) {
    call("lists");
    const auto names = events_of("push_string");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].text, "idle");
    EXPECT_EQ(names[1].text, "walk");
    call("walk");
    g_events.clear();
    g_values.strings = {text("walk")};
    call("isrunning");
    g_values.strings = {text("walks")};
    call("isrunning");
    EXPECT_EQ(pushed("bool"), (std::vector<uint32_t>{1, 0}));
}

TEST_F(Director, EffectActionsCreateOnceAndRemove) {
    static constexpr uint32_t kMade = 0x0260F000;
    static uint32_t s_next = 0;
    s_next = kMade;
    static uint32_t s_cls = 0;
    s_cls = test_class(120);
    place(kStand + 0x40, [] { note("holder_matrix", {g_cpu.ecx, arg(1)}); ret(4); });
    st32(s_cls + 0x800 + 4 * kXformSetMatrixSlot, kStand + 0x40);
    const auto creator = [] {
        const uint32_t o = s_next;
        s_next += 0x100;
        gmemset(o, 0, 0x100);
        st32(o, s_cls + 0x800);
        st32(o + 4, 1);
        st32(g_cpu.ecx, o);
        g_cpu.eax = g_cpu.ecx;
        ret(4);
    };
    place(0x001BF850, creator);
    place(kHolderCreator, creator);
    place(kSetObject16, &object_setter<16>);
    place(kSetObject204, &object_setter<204>);
    place(kSetMatrix20, [] { gmemcpy(g_cpu.ecx + 20, arg(1), 64); ret(4); });
    for (uint32_t k = 0; k < 16; ++k) stf(kXform + kXformMatrix + 4 * k, static_cast<float>(k));
    g_values.ints = {1};
    g_values.vec3s = {{1.0f, 2.0f, 3.0f}};
    call("effect1");
    const uint32_t e = ld32(kState + kStLink);
    ASSERT_EQ(e, kMade);
    EXPECT_EQ(ld32(e + 4), 1u);
    EXPECT_EQ(ld32(e + 16), kMade + 0x100);
    EXPECT_EQ(ldf(e + 20 + 4 * 13), 13.0f);
    ASSERT_EQ(events_of("holder_matrix").size(), 1u);
    EXPECT_EQ(events_of("holder_matrix")[0].args, (std::vector<uint32_t>{kMade + 0x100, kXform + kXformMatrix}));
    EXPECT_EQ(ldf(e + 84), 1.0f);
    EXPECT_EQ(ldf(e + 92), 3.0f);
    call("effect1");  // one exists: nothing new
    EXPECT_EQ(s_next, kMade + 0x200);
    g_values.ints = {0};
    call("effect1");
    EXPECT_EQ(ld32(kState + kStLink), 0u);
}

}  // namespace

namespace {

// The link exchange, on the director's fake value store.
class LinkExchange : public Director {
protected:
    static constexpr uint32_t kLinkAt = 0x02630000, kObject = 0x02631000;
    static inline uint32_t s_made = 0;
    void SetUp() override {
        Director::SetUp();
        s_made = 0;
        cstr(kLinkMethod, "link");
        cstr(kLinkQuery, "where");
        cstr(kLinkTake, "take");
        cstr(kLinkIdleName, "idle");
        cstr(kLinkLostName, "lost");
        cstr(kAnnounceLinked, "on");
        cstr(kAnnounceFree, "off");
        cstr(kKeyword56, "KWC");
        place(kTrackTest, [] { g_cpu.eax = 0; ret(12); });
        place(kEntryMatches, &plist_entry_matches);
        place(kSetObject204, &object_setter<204>);
        const uint32_t link_cls = test_class(122);
        static uint32_t s_link_cls = 0;
        s_link_cls = link_cls;
        place(kNewActorLink, [] {
            gmemset(kLinkAt, 0, 0x60);
            st32(kLinkAt, s_link_cls + 0x800);
            st32(kLinkAt + 4, 1);
            ++s_made;
            g_cpu.eax = kLinkAt;
            ret();
        });
        gmemset(kObject, 0, 0x60);
        st32(kObject + 4, 1);
        stf(kObject + kXformMatrix + 48, 9.0f);
        st8(kState + kStQuery, 1);
        st8(kState + kStExchange, 1);
        g_events.clear();
    }
    void answer(const std::string& name, uint32_t value, std::vector<uint8_t> bools) {
        g_values.strings = {text(name)};
        g_values.ints = {value};
        g_values.bools = std::move(bools);
        g_values.objects = {kObject};
    }
    void step() { method(&plist_actor_link_step, kDir, kScript, kNode, kState); }
    size_t captures() {
        size_t n = 0;
        for (const Ev& e : events_of("call")) n += e.args[1] == kContactMethod ? 1 : 0;
        return n;
    }
};

TEST_F(LinkExchange, NoBoolsChangeNothing) {
    answer("floor", 3, {});
    step();
    EXPECT_EQ(ld32(kState + kStLink), 0u);
    EXPECT_EQ(s_made, 0u);
}

TEST_F(LinkExchange, ATakenObjectIsLinkedOnceAndKept) {
    place(kTrackTest, [] { g_cpu.eax = arg(3) == 4 ? 1 : 0; ret(12); });
    answer("floor", 3, {0, 1});
    step();
    ASSERT_EQ(ld32(kState + kStLink), kLinkAt);
    EXPECT_EQ(ld32(kLinkAt + 4), 1u);  // the state's reference only
    EXPECT_STREQ(gstr(ld32(kLinkAt + kLinkName)), "floor");
    EXPECT_EQ(ld32(kLinkAt + kLinkValue), 3u);
    EXPECT_EQ(ld32(kLinkAt + kLinkObject), kObject);
    EXPECT_EQ(ldf(kLinkAt + kLinkMatrix + 48), 9.0f);
    EXPECT_EQ(captures(), 1u);
    step();  // the same answer: no capture again
    EXPECT_EQ(captures(), 1u);
    EXPECT_EQ(s_made, 1u);
    st32(kLinkAt + kLinkValue, 104);  // an effect object stays
    answer("", 0, {0, 1});
    g_values.strings.clear();
    step();
    EXPECT_EQ(ld32(kState + kStLink), kLinkAt);
    st32(kLinkAt + kLinkValue, 3);  // a null name drops a plain link
    step();
    EXPECT_EQ(ld32(kState + kStLink), 0u);
}

TEST_F(LinkExchange, WithoutExchangeOnlyTheEventIsPosted) {
    st8(kState + kStExchange, 0);
    st32(kState + kStName56, text("landed"));
    answer("floor", 3, {1, 1});
    step();
    EXPECT_EQ(ld32(kState + kStLink), 0u);
    ASSERT_EQ(events_of("target").size(), 1u);
    EXPECT_EQ(events_of("target")[0].text, "landed:holder");
}

}  // namespace

namespace {

class Contact : public Director {
protected:
    static constexpr uint32_t kBoxes = 0x02690000, kMatrix = 0x02690100, kClock = 0x02690200;
    static inline bool s_overlap = true;
    void SetUp() override {
        Director::SetUp();
        s_overlap = true;
        cstr(kContactEventA, "hit");
        st32(kDir + 12, kClock);
        words(kClock + 80, {0x1234, 0});
        st8(kState + kStRunSlot38, 1);
        st32(kState + kStBoxes, 0x0B0C);
        ref_array(kBoxes, 0, 2);
        set_elements(kBoxes, {0x0B01, 0x0B02});
        place(kTrackedBoxesUpdate, [] {
            note("boxes", {g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)});
            g_cpu.eax = kBoxes;
            ret(16);
        });
        place(kBoxOverlaps, [] {
            note("overlap", {arg(1), arg(2)});
            g_cpu.eax = s_overlap && arg(1) == 0x0B02 ? 1 : 0;
            ret();
        });
        place(kTurnActor, [] { note("turn", {arg(1), arg(2), arg(3), arg(4)}); ret(16); });
        gmemset(kMatrix, 0, 64);
        stf(kMatrix + 48, 3.0f);
        stf(kMatrix + 56, 4.0f);
        gmemset(kXform + kXformMatrix, 0, 64);
        g_values.matrices = {kMatrix};
        g_values.objects = {0x0B0B};
    }
};

TEST_F(Contact, APadContactPostsTheEventAndTurns) {
    g_values.strings = {text("pad")};
    g_values.ints = {7, 2};
    call("contact");
    const auto targets = events_of("target");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].text, "hit:holder");
    EXPECT_TRUE(events_of("call").empty());
    EXPECT_EQ(ld32(kEvArg4), ld32(kScript + kScriptName));
    EXPECT_EQ(ld32(kEvArg5), 7u);
    EXPECT_EQ(ld32(kEvArg5 + 4), 1u);  // the second box overlapped
    EXPECT_EQ(ld32(kEvArg5 + 8), g_values.strings[0]);
    EXPECT_EQ(ld32(kEvArg5 + 12), 2u);
    EXPECT_EQ(ld32(kEvArg5 + 16), 0xFFFFFFFFu);
    EXPECT_EQ(ldf(kState + kStTarget + 4), std::atan2(3.0f, 4.0f));
    ASSERT_EQ(events_of("turn").size(), 1u);
    EXPECT_EQ(events_of("turn")[0].args, (std::vector<uint32_t>{kScript, kNode, kState, 1}));
    EXPECT_EQ(events_of("boxes")[0].args, (std::vector<uint32_t>{0x0B0C, kNode, kXform + kXformMatrix, 0x1234, 0}));
    EXPECT_EQ(pushed("bool"), (std::vector<uint32_t>{1}));
    EXPECT_EQ(events_of("store_push").size(), 1u);
    EXPECT_EQ(events_of("store_pop").size(), 1u);
}

TEST_F(Contact, AnAnswerOfMinusNineSuppressesTheEvent) {
    for (const uint32_t reply : {9u, static_cast<uint32_t>(-9)}) {
        g_events.clear();
        g_values.strings = {text("door")};
        g_values.ints = {reply};
        call("contact");
        ASSERT_EQ(events_of("call").size(), 1u);
        EXPECT_EQ(events_of("call")[0].args[1], kContactMethod);
        EXPECT_EQ(events_of("target").size(), reply == 9 ? 1u : 0u);
        if (reply == 9) {
            EXPECT_EQ(ld32(kEvArg5 + 16), 9u);
        }
    }
}

TEST_F(Contact, NoOverlapOrNoStateDoesNothing) {
    g_values.strings = {text("pad")};
    s_overlap = false;
    call("contact");
    EXPECT_TRUE(events_of("target").empty());
    EXPECT_TRUE(events_of("store_push").empty());
    st32(kBody + kBodyState, 0);
    s_overlap = true;
    call("contact");
    EXPECT_TRUE(events_of("target").empty());
}

}  // namespace

namespace {

class Placement : public Director {
protected:
    static constexpr uint32_t kMatrix = 0x026A0000;
    static inline uint32_t s_taken = 0;
    void SetUp() override {
        Director::SetUp();
        s_taken = 0;
        stf(kAngleScale, 1.0f);
        stf(math::kOne, 1.0f);
        st32(kXform, kDir + 0x800);
        place(kStand + 0xA0, [] {
            ++s_taken;
            gmemcpy(g_cpu.ecx + kXformMatrix, arg(1), 64);
            ret(4);
        });
        st32(kDir + 0x800 + 4 * kXformSetMatrixSlot, kStand + 0xA0);
        gmemset(kXform + kXformMatrix, 0, 64);
        for (uint32_t k = 0; k < 16; ++k) stf(kXform + kXformMatrix + 4 * k, static_cast<float>(k + 1));
        place(kSetName220, [] { note("name220", {g_cpu.ecx}, gstr(arg(1))); ret(4); });
        place(kSetObject172, [] { st32(g_cpu.ecx + kStAttachObj, arg(1)); ret(4); });
        gmemset(kMatrix, 0, 64);
        for (uint32_t k = 0; k < 4; ++k) stf(kMatrix + 20 * k, 1.0f);
    }
};

TEST_F(Placement, ApplyTransformFromVectorsOrMatrix) {
    method(&plist_apply_transform, kDir, kNode);  // nothing pushed: nothing changes
    EXPECT_EQ(s_taken, 0u);
    g_values.vec3s = {{7.0f, 8.0f, 9.0f}};
    method(&plist_apply_transform, kDir, kNode);
    EXPECT_EQ(s_taken, 1u);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 48), 7.0f);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 56), 9.0f);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 4), 2.0f);  // rotation and scale kept
    g_values.vec3s = {{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}};
    method(&plist_apply_transform, kDir, kNode);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 0), 1.0f);  // rotation replaced: no angles
    EXPECT_EQ(ldf(kXform + kXformMatrix + 4), 0.0f);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 48), 1.0f);
    g_values.vec3s.clear();
    stf(kMatrix + 52, 5.0f);
    g_values.matrices = {kMatrix};
    method(&plist_apply_transform, kDir, kNode);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 52), 5.0f);
}

TEST_F(Placement, PlaceActorNeedsTwoStringsAndAttachesOnRequest) {
    g_values.strings = {text("anchor")};
    method(&plist_place_actor, kDir, kNode);
    EXPECT_EQ(s_taken, 0u);
    EXPECT_TRUE(events_of("call").empty());
    g_values.strings = {text("anchor"), text("b"), text("spot")};
    g_values.ints = {4, 77};
    g_values.vec3s = {{1.0f, 2.5f, 3.0f}};
    g_values.matrices = {kMatrix};
    g_values.objects = {0x0A0A};
    g_values.bools = {0};
    method(&plist_place_actor, kDir, kNode);
    EXPECT_EQ(s_taken, 1u);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 52), 2.5f);
    EXPECT_EQ(ldf(kState + kStHeight), 2.5f);
    EXPECT_EQ(ld32(kState + kStPlaceWord), 77u);
    EXPECT_EQ(events_of("name220")[0].text, "spot");
    ASSERT_EQ(events_of("call").size(), 1u);
    EXPECT_EQ(events_of("call")[0].args[2], g_values.strings[0]);
    EXPECT_EQ(events_of("call")[0].args[3], 4u);
    EXPECT_EQ(ld8(kState + kStAttached), 0u);
    EXPECT_EQ(ld32(kState + kStAttachObj), 0u);
    g_values.bools = {1};
    method(&plist_place_actor, kDir, kNode);
    EXPECT_EQ(ld8(kState + kStAttached), 1u);
    EXPECT_EQ(ld32(kState + kStAttachObj), 0x0A0Au);
    EXPECT_EQ(ldf(kState + kStAttachOffset + 4), 2.5f);
}

}  // namespace
