// Bit-set switches, definition lists, relays, node sets and node vectors on
// a real call component of the call test world; the name enumerations and
// the scene routines are stand-ins at their guest addresses.
#include <map>
#include <string>

#include "game/fw/binding.h"
#include "game/fw/bitset_switch.h"
#include "game/fw/choice.h"
#include "game/fw/def_list.h"
#include "game/fw/fw.h"
#include "game/fw/relays.h"
#include "game/fw/sound_cue.h"
#include "game/plist/deferred.h"
#include "game/plist/call_world.h"
#include "game/plist/lookups.h"

namespace {

using namespace plist_test;

constexpr uint32_t kMem = 0x05000000;  // test records, 0x200 apart
constexpr uint32_t kCompVt = 0x05F00000, kTargetVt = 0x05F01000;
constexpr uint32_t kStub = 0x01F40000;

struct Seen {
    uint32_t fn, self;
    std::vector<uint32_t> args;
};
std::vector<Seen> g_seen;

class Families : public Calls {
protected:
    uint32_t next = kMem, comp = 0;
    static inline std::map<std::string, int32_t> s_names;

    void SetUp() override {
        Calls::SetUp();
        g_seen.clear();
        s_names = {{"on", 0}, {"off", 1}, {"list", 0}, {"vectors", 0}, {"all on", 0}, {"all off", 1},
                   {"current matrix", 2}, {"matrix", 3}, {"names", 4}, {"select", 5}, {"current", 6}};
        place(plist::kEnumLookupName, [] {
            const auto it = s_names.find(gstr(arg(2)));
            if (it != s_names.end()) {
                st32(arg(1), 0x600D);
                st32(arg(3), static_cast<uint32_t>(it->second));
            }
            g_cpu.eax = arg(1);
            ret(12);
        });
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        // The enumeration getters: a distinct enumeration each.
        for (const uint32_t getter : {fwchoice::kCallNames, fwcue::kCallNames, fwbits::kCallNames, fwdeflist::kCallNames, fwrelay::kNodeSetCallNames,
                                      fwrelay::kNodeVectorsCallNames}) {
            place(getter, [] {
                g_cpu.eax = 0x05E00000;
                ret();
            });
        }
        // Recording scene routines (ECX = object).
        place(fwbits::kFlagsSetAll, [] { seen(fwbits::kFlagsSetAll, 0); });
        place(fwbits::kFlagsClearAll, [] { seen(fwbits::kFlagsClearAll, 0); });
        place(fwrelay::kBitSetSetAll, [] { seen(fwrelay::kBitSetSetAll, 0); });
        place(fwrelay::kBitSetClearAll, [] { seen(fwrelay::kBitSetClearAll, 0); });
        place(fwbind::kFindChildByClass, [] {
            seen(fwbind::kFindChildByClass, 1);
            g_cpu.eax = 0x05D00000;
        });
        cstr(core::kEmptyText, "");
        cstr(fwdeflist::kSubscribeName, "deflist!");
        cstr(fwrelay::kRelayMethod, "relay!");
        comp = rec();
        st32(comp, kCompVt);
        st32(comp + fwbind::kCalls, kComp);
        call(&plist_context_ensure_init, 0);
    }
    static void seen(uint32_t fn, unsigned n) {
        Seen s{fn, g_cpu.ecx, {}};
        for (unsigned k = 1; k <= n; ++k) s.args.push_back(arg(k));
        g_seen.push_back(s);
        ret(4 * n);
    }
    static std::vector<Seen> seen_of(uint32_t fn) {
        std::vector<Seen> v;
        for (const Seen& s : g_seen) {
            if (s.fn == fn) v.push_back(s);
        }
        return v;
    }
    uint32_t rec() {
        const uint32_t r = next;
        next += 0x200;
        gmemset(r, 0, 0x200);
        return r;
    }
    // A list record (array layout) holding `values`.
    uint32_t list(const std::vector<uint32_t>& values, int32_t room = 8) {
        const uint32_t l = rec();
        ref_array(l, 0, room);
        set_elements(l, values);
        return l;
    }
    // A call record naming `method` (with qualifier and index).
    uint32_t call_record(const std::string& method, uint32_t qualifier = 0, int32_t index = -1) {
        const uint32_t r = rec();
        st32(r + fwrelay::kCallQualifier, qualifier);
        st32(r + fwrelay::kCallIndex, static_cast<uint32_t>(index));
        st32(r + fwbind::kCallName, text(method));
        return r;
    }
    uint32_t element(uint32_t definition, uint32_t index = 0) {
        const uint32_t e = rec();
        st32(e + fwbind::kElemDefinition, definition);
        st32(e + fwbind::kElemIndex, index);
        st32(e + fwbind::kElemComponent, comp);
        return e;
    }
    uint8_t handler(mirel_fn f, uint32_t e, uint32_t record) { return method(f, comp, e, record) & 0xFF; }
    int32_t results(uint32_t field) { return count(field); }
    uint32_t result(uint32_t field, int32_t i, uint32_t width = 4) {
        return ld32(stack(field) + 16) + width * static_cast<uint32_t>(i);
    }
};

TEST_F(Families, BitSetSwitchSetsAndClearsTheWholeSet) {
    const uint32_t obj = rec(), d = rec();
    st32(d + fwbits::kDefObject, obj);
    const uint32_t e = element(d);
    struct Case {
        const char* name;
        uint8_t answer;
        uint32_t fn;
    };
    for (const Case& c : {Case{"on", 1, fwbits::kFlagsSetAll}, Case{"off", 1, fwbits::kFlagsClearAll},
                          Case{"off", 1, fwbits::kFlagsClearAll}, Case{"zap", 0, 0}}) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        EXPECT_EQ(method(&fw_bitset_on_call, comp, e, text(c.name)) & 0xFF, c.answer);
        if (c.fn != 0) {
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].fn, c.fn);
            EXPECT_EQ(g_seen[0].self, obj);
        } else {
            EXPECT_TRUE(g_seen.empty());
        }
    }
}

TEST_F(Families, BitSetFindsItsCallComponentOnce) {
    st32(comp + fwbind::kCalls, 0);
    st32(comp + fwbind::kOwner, 0x05C00000);
    method(&fw_bitset_find_call_component, comp);
    EXPECT_EQ(ld32(comp + fwbind::kCalls), 0x05D00000u);
    method(&fw_bitset_find_call_component, comp);
    EXPECT_EQ(seen_of(fwbind::kFindChildByClass).size(), 1u);
}

TEST_F(Families, DefinitionListGivesOneEntryPerElementAndClears) {
    const uint32_t l = list({}), d = objects(1)[0];
    st32(comp + fwdeflist::kList, l);
    st32(d + fwdeflist::kDefName, text("doors"));
    for (uint32_t i = 0; i < 3; ++i) method(&fw_deflist_bind_element, comp, element(d, i));
    EXPECT_EQ(elements(l), V({d, d, d}));
    EXPECT_EQ(ld32(d + 4), 4u) << "one reference per entry";
    EXPECT_EQ(lds32(kMethodsList + 8), 1) << "the elements are subscribed under one call name";

    EXPECT_EQ(handler(&fw_deflist_on_message, element(d), call_record("zap")), 0);
    EXPECT_EQ(handler(&fw_deflist_on_message, element(d), call_record("list")), 1);
    ASSERT_EQ(results(plist::kObjects), 1);
    EXPECT_EQ(ld32(result(plist::kObjects, 0)), l) << "the list itself";

    method(&fw_deflist_clear, comp);
    EXPECT_EQ(lds32(l + 8), 0);
    EXPECT_EQ(ld32(d + 4), 1u);
    EXPECT_EQ(ld32(ld32(l + 16)), 0u);
    call(&plist_find_method, text("x"), 0, -1);  // a fresh store
    EXPECT_EQ(handler(&fw_deflist_on_message, element(d), call_record("list")), 1);
    EXPECT_EQ(lds32(ld32(result(plist::kObjects, 0)) + 8), 0) << "an empty list";
}

TEST_F(Families, DefinitionListWithoutACallComponentBindsNothing) {
    place(kStub, [] {
        seen(kStub, 0);
    });
    st32(kCompVt + 4 * fwbind::kReset, kStub);
    st32(comp + fwbind::kCalls, 0);
    const uint32_t l = list({}), d = objects(1)[0];
    st32(comp + fwdeflist::kList, l);
    method(&fw_deflist_bind_element, comp, element(d));
    EXPECT_EQ(seen_of(kStub).size(), 1u) << "asked once, not forever";
    EXPECT_EQ(lds32(l + 8), 0);
    EXPECT_EQ(lds32(kMethodsList + 8), 0);
}

class NodeSets : public Families {
protected:
    uint32_t d = 0, bits_holder = 0, bits = 0;
    uint32_t node(float tag) {
        const uint32_t n = rec();
        for (uint32_t k = 0; k < 16; ++k) stf(n + fwrelay::kNodeMatrix + 4 * k, tag + float(k));
        return n;
    }
    uint32_t set(const char* name, const std::vector<uint32_t>& nodes) {
        const uint32_t s = rec();
        st32(s + fwrelay::kSetName, name != nullptr ? text(name) : 0);
        st32(s + fwrelay::kSetNodes, list(nodes));
        return s;
    }
    void SetUp() override {
        Families::SetUp();
        for (uint32_t k = 0; k < 16; ++k) stf(fwrelay::kDefaultMatrix + 4 * k, -1.0f - float(k));
        d = rec();
        bits_holder = rec();
        bits = rec();
        st32(bits_holder + fwrelay::kBitSetOf, bits);
        st32(d + fwrelay::kNodeSetBits, bits_holder);
        st32(d + fwrelay::kNodeSets, list({set("a", {node(100), node(200)}), 0, set(nullptr, {node(300)})}));
        words(fwrelay::kNodeSetJumpTable,
              {0x001D4272, 0x001D4285, 0x001D4298, 0x001D42B7, 0x001D42DF, 0x001D4319, 0x001D432E});
    }
    float pushed(int32_t i) { return ldf(result(plist::kMatrices, i, 64)); }
};

TEST_F(NodeSets, MatrixFallbacks) {
    struct Case {
        int32_t s, n;
        float first;
    };
    int32_t k = 0;
    for (const Case& c : {Case{0, 1, 200}, Case{2, 0, 300}, Case{3, 1, 200}, Case{-1, 0, 100}, Case{1, 0, -1},
                          Case{0, 2, -1}, Case{0, -1, -1}}) {
        method(&fw_nodeset_push_matrix, comp, d, c.s, c.n);
        ASSERT_EQ(results(plist::kMatrices), k + 1);
        EXPECT_EQ(pushed(k), c.first) << c.s << " " << c.n;
        EXPECT_EQ(ldf(result(plist::kMatrices, k, 64) + 60), c.first < 0 ? -16.0f : c.first + 15.0f);
        ++k;
        if (k == 4) {
            call(&plist_find_method, text("x"), 0, -1);
            k = 0;
        }
    }
}

TEST_F(NodeSets, CallCases) {
    const uint32_t e = element(d);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("all on")), 1);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("all off")), 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].fn, fwrelay::kBitSetSetAll);
    EXPECT_EQ(g_seen[1].fn, fwrelay::kBitSetClearAll);
    EXPECT_EQ(g_seen[0].self, bits);
    call(&plist_push_int, 2);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("select")), 1);
    EXPECT_EQ(ld32(comp + fwrelay::kCurrentSet), 2u);
    call(&plist_push_int, 0);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("current matrix")), 1);
    EXPECT_EQ(pushed(0), 300.0f);
    call(&plist_find_method, text("x"), 0, -1);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("current")), 1);
    EXPECT_EQ(ld32(result(plist::kInts, 0)), 2u);
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("names")), 1);
    ASSERT_EQ(results(plist::kStrings), 3);
    EXPECT_STREQ(gstr(ld32(result(plist::kStrings, 0))), "a");
    EXPECT_STREQ(gstr(ld32(result(plist::kStrings, 1))), "");
    EXPECT_STREQ(gstr(ld32(result(plist::kStrings, 2))), "");
    EXPECT_EQ(handler(&fw_nodeset_on_call, e, call_record("zap")), 0);
}

TEST_F(Families, RelayTheLaterOfTwoSameNamedGroups) {
    auto item = [&](const char* name, const char* s, int16_t number) {
        const uint32_t it = rec();
        st32(it + fwrelay::kItemName, text(name));
        st32(it + fwrelay::kItemText, text(s));
        st16(it + fwrelay::kItemNumber, static_cast<uint16_t>(number));
        return it;
    };
    auto group = [&](const char* name, const std::vector<uint32_t>& items) {
        const uint32_t g = rec();
        st32(g + fwrelay::kGroupName, text(name));
        st32(g + fwrelay::kGroupItems, list(items));
        return g;
    };
    const uint32_t d = rec();
    st32(d + fwrelay::kRelayTable,
         list({group("door", {item("open", "first", 1)}), group("gate", {item("open", "g", 2)}),
               group("door", {item("open", "x", -3), item("shut", "y", 4), item("open", "z", 5)})}));
    const uint32_t t = target(7);
    bind(t, fwrelay::kRelayMethod, text("door"), 7);
    const uint32_t e = element(d);
    EXPECT_EQ(handler(&fw_relay_on_call, e, call_record("open", text("door"), 7)), 1);
    EXPECT_EQ(handled(), V({t, t})) << "the later group's two 'open' items";
    EXPECT_EQ(handler(&fw_relay_on_call, e, call_record("open", text("nowhere"), 7)), 1);
    EXPECT_EQ(handled().size(), 2u) << "no group: nothing relayed, still claimed";
}

TEST_F(Families, NodeVectorsWidenWithOneInOrder) {
    static std::vector<std::pair<uint32_t, std::vector<float>>> s_got;
    s_got.clear();
    place(kStub + 0x100, [] {
        const uint32_t r = arg(1);
        s_got.push_back({0x7C, {ldf(r), ldf(r + 4), ldf(r + 8), ldf(r + 12)}});
        ret(4);
    });
    place(kStub + 0x110, [] {
        const uint32_t r = arg(1);
        s_got.push_back({0x78, {ldf(r), ldf(r + 4), ldf(r + 8), ldf(r + 12)}});
        ret(4);
    });
    place(kStub + 0x120, [] {
        const uint32_t r = arg(1);
        s_got.push_back({0x80, {ldf(r), ldf(r + 4), ldf(r + 8), ldf(r + 12)}});
        ret(4);
    });
    st32(kTargetVt + 0x7C, kStub + 0x100);
    st32(kTargetVt + 0x78, kStub + 0x110);
    st32(kTargetVt + 0x80, kStub + 0x120);
    const uint32_t descriptor = rec();
    st32(descriptor + 8, 8);
    st32(fw::kChildNameMember, descriptor);
    const uint32_t child = rec();
    st32(child, kTargetVt);
    const uint32_t named = rec();
    st32(named + 8, text("lamp"));
    st32(named + fwrelay::kTargetChildren, list({child}));
    const uint32_t other = rec();
    st32(other + 8, text("fan"));
    const uint32_t d = rec();
    st32(d + fwrelay::kVectorTargets, list({other, named}));
    const uint32_t e = element(d);

    EXPECT_EQ(handler(&fw_node_vectors_on_message, e, call_record("zap")), 0);
    EXPECT_EQ(handler(&fw_node_vectors_on_message, e, call_record("vectors")), 1);
    EXPECT_TRUE(s_got.empty()) << "no arguments: nothing";
    call(&plist_push_string, text("lamp"));
    call(&plist_push_vec3, bits(1), bits(2), bits(3));
    call(&plist_push_vec3, bits(4), bits(5), bits(6));
    call(&plist_push_vec3, bits(7), bits(8), bits(-0.0f));
    EXPECT_EQ(handler(&fw_node_vectors_on_message, e, call_record("vectors")), 1);
    ASSERT_EQ(s_got.size(), 3u);
    EXPECT_EQ(s_got[0].first, 0x7Cu);
    EXPECT_EQ(s_got[1].first, 0x78u);
    EXPECT_EQ(s_got[2].first, 0x80u);
    EXPECT_EQ(s_got[0].second, (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(s_got[1].second, (std::vector<float>{4, 5, 6, 1}));
    EXPECT_EQ(s_got[2].second, (std::vector<float>{7, 8, -0.0f, 1}));
    s_got.clear();
    call(&plist_find_method, text("x"), 0, -1);
    call(&plist_push_string, text("nobody"));
    for (int k = 0; k < 3; ++k) call(&plist_push_vec3, bits(1), bits(1), bits(1));
    EXPECT_EQ(handler(&fw_node_vectors_on_message, e, call_record("vectors")), 1);
    EXPECT_TRUE(s_got.empty());
}

}  // namespace

namespace {

// The sound cue's 22 cases in the image table's order, named "c1" .. "c22".
constexpr uint32_t kCueCases[22] = {0x001D1A89, 0x001D1AB4, 0x001D1ABB, 0x001D1D39, 0x001D1D55, 0x001D1E96,
                                    0x001D1F0B, 0x001D1F25, 0x001D1F36, 0x001D1F47, 0x001D1F61, 0x001D1F9C,
                                    0x001D1FDA, 0x001D200A, 0x001D2027, 0x001D2041, 0x001D2052, 0x001D2062,
                                    0x001D240C, 0x001D2429, 0x001D243B, 0x001D243B};
constexpr uint32_t kOwnerHeapFn = 0x0005A770, kHeapForIdFn = 0x00059780;

class Cue : public Families {
protected:
    uint32_t sys = 0, d = 0, e = 0, owner = 0, marks = 0;
    static inline uint64_t s_handle = 0;
    static inline Cue* s_cue = nullptr;
    static inline std::vector<Seen> s_sys;

    template <uint32_t Fn, unsigned N>
    static void sys_op() {
        Seen s{Fn, g_cpu.ecx, {}};
        for (unsigned k = 1; k <= N; ++k) s.args.push_back(arg(k));
        s_sys.push_back(s);
        g_cpu.set_edx_eax(s_handle);
        ret(4 * N);
    }
    static std::vector<Seen> sys_of(uint32_t fn) {
        std::vector<Seen> v;
        for (const Seen& s : s_sys) {
            if (s.fn == fn) v.push_back(s);
        }
        return v;
    }
    void SetUp() override {
        Families::SetUp();
        s_cue = this;
        s_sys.clear();
        s_handle = 0;
        for (int k = 0; k < 23; ++k) s_names["c" + std::to_string(k)] = k;
        for (uint32_t k = 0; k < 22; ++k) st32(fwcue::kJumpTable + 4 * k, kCueCases[k]);
        place(fwcue::kStartEntry, &sys_op<fwcue::kStartEntry, 3>);
        place(fwcue::kPlay, &sys_op<fwcue::kPlay, 2>);
        place(fwcue::kFadeByKeys, &sys_op<fwcue::kFadeByKeys, 5>);
        place(fwcue::kFadeByName, &sys_op<fwcue::kFadeByName, 4>);
        place(fwcue::kSelectSet, &sys_op<fwcue::kSelectSet, 1>);
        place(fwcue::kLoadAll, &sys_op<fwcue::kLoadAll, 0>);
        place(fwcue::kSetLevelOnce, &sys_op<fwcue::kSetLevelOnce, 1>);
        place(app::kObjInternCstr, &obj_intern_cstr);
        place(kOwnerHeapFn, [] {
            g_cpu.eax = s_cue->main_heap;
            ret();
        });
        place(kHeapForIdFn, [] {
            g_cpu.eax = s_cue->main_heap;
            ret();
        });
        place(fwcue::kNewBusyMark, [] {
            g_cpu.eax = s_cue->objects(1)[0];
            ret();
        });
        cstr(fwcue::kL2, "in");
        cstr(fwcue::kRepostWord, "retry!");
        cstr(fwcue::kL4, "out!");
        cstr(fwcue::kBindName, "cue!");
        sys = rec();
        e = rec();
        owner = rec();
        d = rec();
        marks = list({}, 16);
        st32(comp + fwcue::kEmitter, sys);
        st32(comp + fwcue::kMarks, marks);
        st32(comp + fwbind::kOwner, owner);
        st32(d + fwcue::kNamed, 0x0BADF00D);
        e = element(d);
    }
    uint32_t track(const char* name, uint16_t kind) {
        const uint32_t t = rec();
        st32(t + fwcue::kTrackName, text(name));
        st16(t + fwcue::kTrackKind, kind);
        return t;
    }
    uint8_t cue(const std::string& name) { return handler(&fw_soundcue_on_call, e, call_record(name)); }
    uint8_t start(const char* name) {
        call(&plist_find_method, text("fresh"), 0, -1);
        call(&plist_push_string, text(name));
        return cue("c3");
    }
    // Pending deferred calls tagged as a re-post of a failed start.
    static int reposts() {
        int n = 0;
        for (int32_t i = 0; i < lds32(kDeferList + 8); ++i) {
            const uint32_t r = ld32(ld32(kDeferList + 16) + 4 * static_cast<uint32_t>(i));
            if (r != 0 && ld8(r + 8) != 0 && ld32(r + 36) != 0 && std::string(gstr(ld32(r + 36))) == "retry!") ++n;
        }
        return n;
    }
    void clock(int64_t t) { st64(owner + fwcue::kOwnerClock, static_cast<uint64_t>(t)); }
};

TEST_F(Cue, TheFirstNameAndUnknownNamesAreNotHandled) {
    EXPECT_EQ(cue("c0"), 0);
    EXPECT_EQ(cue("nothing"), 0);
    EXPECT_EQ(cue("c21"), 0);
    EXPECT_TRUE(s_sys.empty());
}

TEST_F(Cue, TheCurrentExclusiveTrackIsNotRestartedAndAFailedStartReposts) {
    const uint32_t a = track("intro", 1), b = track("loop", 2);
    st32(d + fwcue::kTracks, list({track("x", 1), a, b, track("intro", 2)}));
    s_handle = 0x100000005ull;
    EXPECT_EQ(start("intro"), 1);
    ASSERT_EQ(sys_of(fwcue::kStartEntry).size(), 1u);
    EXPECT_EQ(sys_of(fwcue::kStartEntry)[0].args, V({0, a, 0x0BADF00D}));
    EXPECT_STREQ(gstr(ld32(comp + fwcue::kCurrent)), "intro");
    EXPECT_EQ(start("intro"), 1);
    EXPECT_EQ(sys_of(fwcue::kStartEntry).size(), 1u) << "the current exclusive track is not restarted";
    EXPECT_EQ(start("missing"), 0);

    s_handle = 0;
    EXPECT_EQ(reposts(), 0);
    EXPECT_EQ(start("loop"), 1);
    EXPECT_EQ(sys_of(fwcue::kStartEntry).size(), 2u);
    EXPECT_EQ(reposts(), 1) << "the failed start is posted again";
}

TEST_F(Cue, AGuardedTrackRestartsOnlyAfterItsMarkExpires) {
    const uint32_t g = track("bang", 7);
    st32(d + fwcue::kTracks, list({g}));
    s_handle = 0x0000000200000009ull;
    clock(1000);
    EXPECT_EQ(start("bang"), 1);
    EXPECT_EQ(sys_of(fwcue::kPlay).size(), 1u);
    EXPECT_EQ(sys_of(fwcue::kPlay)[0].args, V({0x0BADF00D, g}));
    EXPECT_EQ(ld32(result(plist::kInts, 0)), 7u);
    EXPECT_EQ(ld64(result(plist::kPairs, 0, 8)), 0x0000000200000009ull);
    ASSERT_EQ(lds32(marks + 8), 1);
    const uint32_t mark = ld32(ld32(marks + 16));
    EXPECT_EQ(ld64(mark + fwcue::kMarkEnd), 1000u + 49999998u);

    clock(1000 + 49999997);
    EXPECT_EQ(start("bang"), 1);
    EXPECT_EQ(sys_of(fwcue::kPlay).size(), 1u) << "busy";
    EXPECT_EQ(ld32(result(plist::kInts, 0)), 0u);
    EXPECT_EQ(ld64(result(plist::kPairs, 0, 8)), 0u);
    st32(e + fwbind::kElemState, 1);
    clock(1000 + 49999998);
    method(&fw_soundcue_update_element, comp, e);
    EXPECT_EQ(lds32(marks + 8), 1) << "a mark ending exactly now stays";
    clock(1000 + 49999999);
    method(&fw_soundcue_update_element, comp, e);
    EXPECT_EQ(lds32(marks + 8), 0);
    EXPECT_EQ(start("bang"), 1);
    EXPECT_EQ(sys_of(fwcue::kPlay).size(), 2u);
}

TEST_F(Cue, RampByL2AndL4) {
    struct Case {
        const char* mode;
        bool called;
        float from, to;
    };
    for (const Case& c : {Case{"in", true, 0.0f, 1.0f}, Case{"out!", true, 1.0f, 0.0f}, Case{"out", false, 0, 0}}) {
        SCOPED_TRACE(c.mode);
        s_sys.clear();
        method(&app_string_assign, comp + fwcue::kCurrent, text("song"));
        call(&plist_find_method, text("fresh"), 0, -1);
        call(&plist_push_string, text(c.mode));
        call(&plist_push_string, text("song"));
        EXPECT_EQ(cue("c5"), 1);
        ASSERT_EQ(sys_of(fwcue::kFadeByName).size(), c.called ? 1u : 0u);
        if (c.called) {
            const auto a = sys_of(fwcue::kFadeByName)[0].args;
            EXPECT_STREQ(gstr(a[0]), "song");
            EXPECT_EQ(a[1], bits(c.from));
            EXPECT_EQ(a[2], bits(c.to));
            EXPECT_EQ(a[3], bits(10.0f));
        }
        EXPECT_EQ(ld32(comp + fwcue::kCurrent), 0u) << "the named current track is forgotten";
    }
    call(&plist_find_method, text("fresh"), 0, -1);
    call(&plist_push_string, text("in"));
    call(&plist_push_pair, 5, 6);
    s_sys.clear();
    EXPECT_EQ(cue("c5"), 1);
    ASSERT_EQ(sys_of(fwcue::kFadeByKeys).size(), 1u);
    EXPECT_EQ(sys_of(fwcue::kFadeByKeys)[0].args, V({5, 6, bits(0.0f), bits(1.0f), bits(10.0f)}));
}

TEST_F(Cue, FindTrackTakesTheLowerIndex) {
    st32(d + fwcue::kTracks, list({track("a", 1), track("b", 1), track("b", 2)}));
    EXPECT_EQ(stdcall(&fw_soundcue_find_track, e, text("b")), 1u);
    EXPECT_EQ(stdcall(&fw_soundcue_find_track, e, text("c")), 0xFFFFFFFFu);
    st32(d + fwcue::kTracks, list({}));
    EXPECT_EQ(stdcall(&fw_soundcue_find_track, e, text("a")), 0xFFFFFFFFu);
}

TEST_F(Cue, CollectionSearchFromTheFrameKeepsTheFirstMatchPerName) {
    // Enter the search at its name loop head from a frame laid out as the
    // handler keeps it.
    const uint32_t entries = list({}, 8);
    st32(sys + fwcue::kEntries, entries);
    const uint32_t o1 = objects(1)[0], o2 = objects(1)[0], o3 = objects(1)[0];
    st32(o1 + 8, text("door.wav"));
    st32(o2 + 8, text("bell.wav"));
    st32(o3 + 8, text("door.wav"));
    const uint32_t d1 = rec(), d2 = rec();
    st32(d1 + fwcue::kTracks, list({o1, o2}));
    st32(d2 + fwcue::kTracks, list({o3}));
    const uint32_t names = list({text("door.wav"), text("bell.wav"), text("none")});
    const uint32_t scratch = objects(1)[0], name_ref = objects(1)[0];
    (void)name_ref;
    st32(scratch + 4, 2);
    st32(names + 4, 2);
    for (const auto& [stage, fn] : {std::pair{0, &fw_soundcue_collect_next_name},
                                    std::pair{1, &fw_soundcue_collect_next_definition}}) {
        SCOPED_TRACE(stage);
        set_elements(entries, {});
        s_sys.clear();
        const uint32_t esp0 = g_cpu.esp;
        push(0xD1);  // record
        push(e);     // element
        push(0xFEEDu);  // return address
        push(g_cpu.ebp);
        g_cpu.ebp = g_cpu.esp;
        g_cpu.esp -= fwcue::kFrSize + 4;
        const uint32_t fp = g_cpu.ebp;
        st32(fp - fwcue::kFrEmitter, sys);
        st32(fp - fwcue::kFrList, list({d1, d2}));
        st32(fp - fwcue::kFrNames, names);
        st32(fp - fwcue::kFrScratch, scratch);
        st32(fp - fwcue::kFrName, 0);
        st32(fp - fwcue::kFrDefinition, 1);  // the definition head starts at d2 for name 0
        const uint32_t ebp0 = ld32(fp);
        fn();
        EXPECT_EQ(g_cpu.ebp, ebp0);
        EXPECT_EQ(g_cpu.esp, esp0) << "the handler's return with its two arguments";
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
        EXPECT_EQ(elements(entries), stage == 0 ? V({o1, o2}) : V({o3, o2}));
        EXPECT_EQ(sys_of(fwcue::kLoadAll).size(), 1u);
    }
}

}  // namespace

namespace {

class Choice : public Families {
protected:
    uint32_t d = 0, e = 0, st = 0, pad = 0;
    static inline Choice* s_choice = nullptr;

    void SetUp() override {
        Families::SetUp();
        s_choice = this;
        const char* names[7] = {"open", "usable", "closed", "selected", "busy", "restart", "abort"};
        for (int k = 0; k < 7; ++k) s_names[names[k]] = k;
        words(fwchoice::kCallJumpTable,
              {0x001D2E9A, 0x001D305F, 0x001D3090, 0x001D30B6, 0x001D30C9, 0x001D30F8, 0x001D31EF});
        // The image's case table runs into its phase bytes.
        words(fwchoice::kPhaseJumpTable, {fwchoice::kCaseAnnounce, fwchoice::kCaseSelect, fwchoice::kCaseResult,
                                          fwchoice::kCaseClose, fwchoice::kCaseEnd});
        const uint8_t phases[11] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 1};
        for (uint32_t k = 0; k < 11; ++k) st8(fwchoice::kPhaseBytes + k, phases[k]);
        place(0x0005A770, [] {
            g_cpu.eax = s_choice->main_heap;
            ret();
        });
        place(0x00059780, [] {
            g_cpu.eax = s_choice->main_heap;
            ret();
        });
        place(fwchoice::kNewRecord, [] {
            const uint32_t r = s_choice->objects(1)[0];
            st8(r + fwchoice::kBackOut, 1);
            st32(r + fwchoice::kText, 0);
            st32(r + fwchoice::kFlags, 0);
            g_cpu.eax = r;
            ret();
        });
        place(fwchoice::kNewByteArray, [] {
            const uint32_t a = s_choice->objects(1)[0];
            const uint32_t data = s_choice->rec();
            st32(a + 8, 0);
            st32(a + 16, data);
            g_cpu.eax = a;
            ret();
        });
        place(fwchoice::kBytePush, [] {
            const uint32_t a = g_cpu.ecx, n = ld32(a + 8);
            st8(ld32(a + 16) + n, static_cast<uint8_t>(arg(1)));
            st32(a + 8, n + 1);
            ret(4);
        });
        place(app::kObjInternCstr, &obj_intern_cstr);
        cstr(fwchoice::kStateName, "choice state");
        cstr(fwchoice::kNoBackOutText, "nobackup");
        cstr(fwchoice::kFmtBack, "back %d");
        cstr(fwchoice::kFmtForward, "fwd %d");
        cstr(fwchoice::kFmtConfirm, "pick %02d");
        cstr(fwchoice::kFmtAnnounce, "now %d");
        const uint32_t descriptor = rec();
        st32(descriptor + 8, 8);
        st32(fw::kChildNameMember, descriptor);
        d = rec();
        e = element(d, 2);
        st = rec();
        st32(st + 8, text("choice state"));
        st32(st + fwchoice::kDefaultCount, 4);
        st32(e + 40, list({st}));
        pad = rec();
        const uint32_t padc = rec();
        st32(padc + plist::kPadStates, list({pad, pad, pad, pad, pad, pad, pad, pad, pad}, 9));
        st32(comp + fwchoice::kPad, padc);
    }
    uint8_t on(const std::string& name) { return handler(&fw_choice_on_call, e, call_record(name)); }
    void fresh() { call(&plist_find_method, text("fresh"), 0, -1); }
    void update() { method(&fw_choice_update_element, comp, e); }
    uint32_t rec_of() const { return ld32(st + fwchoice::kRecord); }
    int32_t selected() const { return lds32(st + fwchoice::kSelected); }
    // Opens with `ints`, then runs the announcement into the selection.
    void open(std::vector<uint32_t> ints, const char* text_arg = nullptr, std::vector<uint8_t> flags = {}) {
        fresh();
        for (uint32_t v : ints) call(&plist_push_int, v);
        if (text_arg != nullptr) call(&plist_push_string, text(text_arg));
        for (uint8_t f : flags) call(&plist_push_bool, f);
        EXPECT_EQ(on("open"), 1);
        update();
        update();
        ASSERT_EQ(ld32(e + fwchoice::kPhase), 1u);
        ASSERT_EQ(ld32(e + fwchoice::kSubStep), 0u);
    }
    void press(uint32_t dir, uint32_t actions) {
        st32(pad + fwchoice::kDirA, dir);
        st32(pad + fwchoice::kActions, actions);
        update();
        st32(pad + fwchoice::kDirA, 0);
        st32(pad + fwchoice::kActions, 0);
        st32(e + fwchoice::kPending, 0);
    }
};

TEST_F(Choice, OpenReadsCountStartAndFlags) {
    struct Case {
        std::vector<uint32_t> ints;
        int32_t count, start;
    };
    for (const Case& c : {Case{{}, 4, 0}, Case{{3}, 3, 0}, Case{{3, 2}, 3, 2}, Case{{3, 9}, 3, 0},
                          Case{{3, 0xFFFFFFFFu}, 3, 0}}) {
        open(c.ints);
        EXPECT_EQ(lds32(rec_of() + fwchoice::kCount), c.count);
        EXPECT_EQ(selected(), c.start);
        EXPECT_EQ(ld8(e + fwchoice::kEnabled), 1);
    }
    open({3}, nullptr, {1, 0});
    EXPECT_EQ(ld32(rec_of() + fwchoice::kFlags), 0u) << "a bool list of another length enables all";
    open({3}, nullptr, {1, 0, 1});
    const uint32_t flags = ld32(rec_of() + fwchoice::kFlags);
    ASSERT_NE(flags, 0u);
    EXPECT_EQ(lds32(flags + 8), 3);
    EXPECT_EQ(ld8(ld32(flags + 16) + 1), 0);
}

TEST_F(Choice, DirectionsMoveWithinTheOptions) {
    open({1});
    press(0x2, 0);
    press(0x8, 0);
    EXPECT_EQ(selected(), 0) << "a single option never moves";
    open({3});
    press(0x2, 0);
    EXPECT_EQ(selected(), 1);
    EXPECT_STREQ(gstr(ld32(rec_of() + fwchoice::kText)), "fwd 1");
    press(0x2, 0);
    press(0x2, 0);
    EXPECT_EQ(selected(), 2) << "stops at the last";
    press(0x8 | 0x2, 0);
    EXPECT_EQ(selected(), 1) << "back wins";
    EXPECT_STREQ(gstr(ld32(rec_of() + fwchoice::kText)), "back 1");
    st8(st + fwchoice::kOrientation, 1);
    press(0x4, 0);
    EXPECT_EQ(selected(), 2);
}

TEST_F(Choice, ABackOutWithoutPermissionGivesTheRefusalPause) {
    open({3}, "nobackup");
    EXPECT_EQ(ld8(rec_of() + fwchoice::kBackOut), 0);
    press(0, fwchoice::kActBack);
    EXPECT_EQ(ld32(e + fwchoice::kSubStep), 2u);
    EXPECT_EQ(selected(), 0);
    int updates = 0;
    while (ld32(e + fwchoice::kSubStep) == 2 && updates < 100) {
        update();
        ++updates;
    }
    EXPECT_EQ(updates, 17);
    EXPECT_EQ(ld32(e + fwchoice::kPhase), 1u);
}

TEST_F(Choice, ConfirmAndBackOut) {
    open({3}, nullptr, {1, 0, 1});
    press(0x2, 0);
    press(0, fwchoice::kActConfirm);
    EXPECT_EQ(ld32(e + fwchoice::kSubStep), 2u) << "a disabled option is refused";
    for (int k = 0; k < 17; ++k) update();
    press(0x2, 0);
    press(0, fwchoice::kActConfirm);
    EXPECT_EQ(ld32(e + fwchoice::kSubStep), 1u);
    EXPECT_STREQ(gstr(ld32(rec_of() + fwchoice::kText)), "pick 02");
    open({3});
    press(0, fwchoice::kActBack);
    EXPECT_EQ(selected(), -1);
    EXPECT_EQ(ld32(e + fwchoice::kPhase), 2u);
}

TEST_F(Choice, AbortAnswersZeroAndRestartResumes) {
    open({3});
    EXPECT_EQ(on("abort"), 0);
    EXPECT_EQ(selected(), -1);
    EXPECT_EQ(ld32(e + fwchoice::kPhase), 2u);
    open({3});
    fresh();
    call(&plist_push_int, 5);
    EXPECT_EQ(on("restart"), 1);
    EXPECT_EQ(ld32(e + fwchoice::kPhase), 10u);
    EXPECT_EQ(lds32(rec_of() + fwchoice::kCount), 5);
    // The resume entry from a frame laid out as the restart case keeps it.
    st32(e + fwchoice::kPhase, 1);
    const uint32_t esp0 = g_cpu.esp;
    push(0xD1);
    push(e);
    push(0xFEEDu);
    push(g_cpu.ebp);
    g_cpu.ebp = g_cpu.esp;
    g_cpu.esp -= fwchoice::kFrSize;
    st32(g_cpu.ebp - fwchoice::kFrSelf, comp);
    st32(g_cpu.ebp - fwchoice::kFrElement, e);
    st32(g_cpu.ebp - fwchoice::kFrState, st);
    const uint32_t ebp0 = ld32(g_cpu.ebp);
    g_cpu.eax = 7;
    fw_choice_on_call_resume();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.ebp, ebp0);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
    EXPECT_EQ(lds32(rec_of() + fwchoice::kCount), 7);
    EXPECT_EQ(ld32(e + fwchoice::kPhase), 10u);
}

TEST(ChoiceFormat, OneIntegerConversionWithinTheRoom) {
    EXPECT_EQ(fwchoice::format_index("opt %d", 3, 64), "opt 3");
    EXPECT_EQ(fwchoice::format_index("%03d|%-3d|%x", -4, 64), "-04|%-3d|%x");
    EXPECT_EQ(fwchoice::format_index("%s %n %d%%", 12, 64), "%s %n 12%");
    EXPECT_EQ(fwchoice::format_index("abcdefgh %d", 1, 6), "abcde");
}

}  // namespace

namespace {

// A scratch buffer whose text (+8) the text stand-ins rewrite in a host
// string kept beside it.
std::string g_scratch;
constexpr uint32_t kScratchText = 0x05A00000;

void scratch_set(const std::string& t) {
    g_scratch = t;
    gstrcpy(kScratchText, t.c_str());
    st32(g_cpu.ecx + 8, kScratchText);
}

TEST_F(Cue, CollectedEntriesAreUniqueByLowerCasedName) {
    place(fwcue::kStringAssign, [] {
        const std::string t = arg(1) != 0 ? gstr(arg(1)) : "";
        scratch_set(t);
        ret(4);
    });
    place(fwcue::kSplitExtension, [] {
        const size_t dot = g_scratch.rfind('.');
        const size_t sep = g_scratch.find_last_of("/\\");
        scratch_set(dot == std::string::npos || (sep != std::string::npos && sep > dot) ? "" : g_scratch.substr(dot));
        ret();
    });
    place(fwcue::kErase, [] {
        const std::string t = g_scratch;
        scratch_set(arg(1) < t.size() ? t.substr(0, arg(1)) + t.substr(std::min<size_t>(t.size(), arg(1) + arg(2))) : t);
        g_cpu.eax = 1;
        ret(8);
    });
    place(fwcue::kSplitDir, [] {
        const size_t sep = g_scratch.find_last_of("/\\");
        if (sep != std::string::npos && sep != 0) scratch_set(g_scratch.substr(sep + 1));
        ret();
    });
    place(fwcue::kToLower, [] {
        std::string t = g_scratch;
        for (char& ch : t) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        scratch_set(t);
        ret();
    });
    place(fwcue::kNewStringArray, [] {
        const uint32_t a = 0x05B00000, data = 0x05B00100;
        gmemset(a, 0, 0x200);
        st32(a + 4, 2);  // kept alive by the test's reference
        st32(a + 12, 8);
        st32(a + 16, data);
        st32(g_cpu.ecx, a);
        g_cpu.eax = g_cpu.ecx;
        ret(4);
    });
    // The definition list answers through a bound target of the list call.
    cstr(fwcue::kListCall, "list!");
    // The definitions: d2's tracks hold "door.wav" and "bell.wav".
    const uint32_t o1 = objects(1)[0], o2 = objects(1)[0], o3 = objects(1)[0];
    st32(o1 + 8, text("bell.wav"));
    st32(o2 + 8, text("door.wav"));
    st32(o3 + 8, text("door.wav"));
    const uint32_t d2 = objects(1)[0];
    st32(d2 + fwcue::kTracks, list({o1, o2, o3}));
    static uint32_t s_list = 0;
    s_list = list({d2});
    const uint32_t t = target(-1), vt = rec();
    st32(vt + 4 * 34, kStub + 0x200);
    st32(t + 0x80, vt);
    place(kStub + 0x200, [] {
        thiscall(&plist_push_object, kComp, s_list);
        g_cpu.eax = 1;
        ret(8);
    });
    bind(t, fwcue::kListCall, 0, -1);
    // The cue's definition: tag "wav", named files in mixed case.
    st32(d + fwcue::kTag, text("wav"));
    std::vector<uint32_t> files;
    for (const char* n : {"sfx/Door.wav", "x\\DOOR.wav", "bell.wav", "music.ogg", "gone.wav"}) {
        const uint32_t o = rec();
        st32(o + 8, text(n));
        files.push_back(o);
    }
    st32(d + fwcue::kNamed, list(files));
    const uint32_t run = rec(), scratch = objects(1)[0];
    st32(scratch + 4, 2);
    st32(run + fwcue::kRunScratch, scratch);
    st32(comp + fwbind::kRunState, run);
    const uint32_t entries = list({}, 8);
    st32(sys + fwcue::kEntries, entries);
    EXPECT_EQ(cue("c18"), 1);
    EXPECT_EQ(elements(entries), V({o2, o1})) << "door (first seen) then bell; each once";
    EXPECT_EQ(sys_of(fwcue::kLoadAll).size(), 1u);
    EXPECT_EQ(ld32(scratch + 4), 2u) << "the scratch buffer's reference is given back";
    st32(d + fwcue::kTag, 0);
    EXPECT_EQ(cue("c18"), 0) << "no tag";
}

}  // namespace
