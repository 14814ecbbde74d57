// The framework classes' member registrars, read from their rows and run on
// synthetic tables against recording stand-ins: every row makes the calls
// of the registration scheme in order (creators, overrides, getters,
// defaults, binding) and its items land on their members; plus the 236-byte
// base, the named rows of the class lists and the buffer methods.
#include "game/refl/glue.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/arr/object_list.h"
#include "game/fwreg/fwreg.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/lists.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/member_rows_support.h"
#include "game/refl/reflection_world.h"
#include "runtime/dispatch.h"
#include "tests/game/fwreg/class_table.h"

namespace {

using namespace mirel;
using namespace intern_test;
using namespace refl::member_items;
using refl::MemberItem;
using refl::MemberOp;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

// Handles tables are the rows' slot-pointer tables.
using refl_test::MembersRow;
#undef GLUE_MEMBERS
#define GLUE_MEMBERS GLUE_MEMBERS_AS_ROW
const MembersRow kRows[] = {
#include "game/fwreg/members.mirel"
#include "game/fwreg/members_19e400.mirel"
};
#undef GLUE_MEMBERS

// The guest function an F32CALL or CLASS_GET item calls; 0 for the other
// items.
uint32_t getter_of(const MemberItem& it) { return it.op == MemberOp::f32_call ? it.b : 0; }

const MembersRow& row_of(uint32_t slot) {
    for (const MembersRow& r : kRows) {
        if (r.slot == slot) return r;
    }
    ADD_FAILURE() << "no row for " << hex(slot);
    return kRows[0];
}

// ------------------------------------------------------------- test world

constexpr uint32_t kT = 0x02700000;  // test functions
constexpr uint32_t kCreator = kT + 0x000, kReg3b714c = 0x0008BF90;
constexpr uint32_t kNameField = 0x02740000;
constexpr uint32_t kTexts = 0x02800000;    // own member k's name at + 0x20 k
constexpr uint32_t kPublish = 0x02810000;  // own member k's handle global at + 4 k
constexpr uint32_t kOwnOffset = 0x200;     // own member k's offset: + 4 k

// What the stand-in services saw, in order.
struct Event {
    char kind;  // C creator, G getter, K copy, V value, Z value at address 0
    uint32_t a, b, c;
    bool operator==(const Event& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c;
    }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.kind << "(" << hex(e.a) << ", " << hex(e.b) << ", " << hex(e.c) << ")";
}
std::vector<Event> g_events;
uint32_t g_next_member = 0;

// The answer a getter stand-in gives: a class or object only this test names.
uint32_t fake_class(uint32_t getter_or_slot) { return 0x0C000000u | getter_or_slot; }

// Getter stand-ins, one per address the rows name.
constexpr size_t kMaxGetters = 256;
uint32_t g_getter_at[kMaxGetters];
template <size_t I>
void getter_standin() {
    g_events.push_back({'G', g_getter_at[I], 0, 0});
    g_cpu.eax = fake_class(g_getter_at[I]);
    ret();
}
template <size_t... I>
constexpr std::array<mirel_fn, sizeof...(I)> make_getters(std::index_sequence<I...>) {
    return {&getter_standin<I>...};
}
constexpr auto kGetters = make_getters(std::make_index_sequence<kMaxGetters>{});

class FwMembers : public refl_test::ReflectionWorld {
protected:
    static inline FwMembers* s_self = nullptr;

    void SetUp() override {
        ReflectionWorld::SetUp();
        words(kNameField, {0, 0, refl::kMName});
        st32(core::kMemberNameField, kNameField);
        s_self = this;
        g_events.clear();
        g_next_member = 100;
        s_registered = 0;
        place(kStubs + 16 * 33, &value_slot);
        place(kStubs + 16 * 23, &size_slot);
        place(kStubs + 16 * 19, &copy_slot);
        place(kCreator, &creator);
        g_calls.clear();
    }
    // Every getter a row names answers through a recording stand-in.
    void stand_in_getters() {
        std::set<uint32_t> getters;
        for (const MembersRow& r : kRows) {
            for (const MemberItem& it : r.items) {
                if (const uint32_t g = getter_of(it)) getters.insert(g);
            }
        }
        ASSERT_LE(getters.size(), kMaxGetters);
        size_t i = 0;
        for (uint32_t g : getters) {
            g_getter_at[i] = g;
            place(g, kGetters[i++]);
        }
    }

    // Slot 33: records a value passed by address (0: the finishing steps).
    static void value_slot() {
        const uint32_t at = arg(1);
        if (at == 0) {
            g_events.push_back({'Z', g_cpu.ecx, 0, 0});
        } else {
            g_events.push_back({'V', g_cpu.ecx, ld32(at), ld32(at + 4)});
        }
        ret(4);
    }
    static void size_slot() {
        g_cpu.eax = ld16(g_cpu.ecx + refl::kMValueSize);
        ret();
    }
    // Slot 19 (mode 1): a copy with its own count and its own value buffer.
    static void copy_slot() {
        const uint32_t copy = s_self->fresh();
        const uint32_t buffer = ld32(copy + refl::kMValueBuffer);
        gmemcpy(copy, g_cpu.ecx, 0x80);
        st32(copy + 4, 1);
        st32(copy + refl::kMValueBuffer, buffer);
        gmemcpy(buffer, ld32(g_cpu.ecx + refl::kMValueBuffer), 8);
        g_events.push_back({'K', g_cpu.ecx, copy, arg(1)});
        g_cpu.eax = copy;
        ret(4);
    }
    static void creator() {
        const uint32_t m = s_self->fresh();
        g_events.push_back({'C', m, arg(1), 0});
        g_cpu.eax = m;
        ret();
    }
    uint32_t fresh() { return member_with_buffer(g_next_member++); }
    // A creator whose member's default holds s_string (one reference).
    static inline uint32_t s_string = 0;
    static void creator_holding() {
        const uint32_t m = s_self->fresh();
        st32(ld32(m + refl::kMValueBuffer), s_string);
        g_events.push_back({'C', m, arg(1), 0});
        g_cpu.eax = m;
        ret();
    }
    // The registration of the element member class: fills 0x3B714C.
    static constexpr uint32_t kElement = 0x02A00000;
    static inline int s_registered = 0;
    static void register_element() {
        ++s_registered;
        st32(0x003B714C, kElement);
        g_cpu.eax = 0;
        ret();
    }
    // An inherited member named by the text at `name`, its default `value`
    // and handle global `handle`.
    uint32_t inherited(uint32_t name, uint32_t value = 0x1234, uint32_t handle = 0) {
        const uint32_t m = fresh();
        st32(m + 4, 2);
        st32(m + refl::kMName, name);
        st32(ld32(m + refl::kMValueBuffer), value);
        st32(m + refl::kMSlotPointer, handle);
        return m;
    }
    void tables(const MembersRow& r) {
        for (uint32_t k = 0; k < r.count; ++k) {
            st32(r.creators + 4 * k, kCreator);
            st32(r.names + 4 * k, cstr(kTexts + 0x20 * k, "own" + std::to_string(k)));
            st32(r.slots + 4 * k, kPublish + 4 * k);
            st32(r.offsets + 4 * k, kOwnOffset + 4 * k);
        }
    }
    // A class registering `r` whose parent holds `p` plain members and one
    // for each name the row overrides; answers (parent, class, inherited).
    struct World {
        uint32_t parent, cls;
        V inherited;
        std::map<uint32_t, size_t> index_of_name;
    };
    World world(const MembersRow& r, uint32_t p) {
        World w;
        for (uint32_t i = 0; i < p; ++i) {
            w.inherited.push_back(inherited(cstr(0x02830000 + 0x10 * i, "in" + std::to_string(i))));
        }
        for (const MemberItem& it : r.items) {
            if (it.op != MemberOp::replace_copy) continue;
            cstr(it.a, "inherited" + std::to_string(it.a));
            w.index_of_name[it.a] = w.inherited.size();
            w.inherited.push_back(inherited(it.a, 0x5151, 0x02840000));
        }
        std::tie(w.parent, w.cls) = parent_and_class(w.inherited);
        st32(r.slot, w.cls);
        tables(r);
        return w;
    }
    static std::string text(uint32_t p) { return p == 0 ? std::string("(none)") : gstr(p); }
    static uint32_t held(uint32_t m) { return ld32(ld32(m + refl::kMValueBuffer)); }
};

// ------------------------------------------------------------- all rows

class FwRegistrarRows : public FwMembers, public ::testing::WithParamInterface<size_t> {};

TEST_P(FwRegistrarRows, TheSchemeCallsInOrderAndEveryItemLands) {
    const MembersRow& r = kRows[GetParam()];
    SCOPED_TRACE(r.name);
    stand_in_getters();
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::string && it.a != 0) cstr(it.a, "text" + std::to_string(it.a));
    }
    World w = world(r, 2);
    const uint32_t first = static_cast<uint32_t>(w.inherited.size());
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::class_of && it.a != r.slot) st32(it.a, fake_class(it.a));
        if (it.op == MemberOp::f32_global) st32(it.b, fake_class(it.b));
    }
    g_events.clear();

    plain(at(r.entry));

    const V list = members(w.cls);
    ASSERT_EQ(list.size(), first + r.count);
    EXPECT_EQ(members(w.parent), w.inherited) << "the parent's list is untouched";

    // The expected calls: the creators, then the items in row order (a
    // copy's finishing steps when the next item is not on it), then binding.
    std::vector<Event> expect;
    for (uint32_t k = 0; k < r.count; ++k) expect.push_back({'C', list[first + k], main_heap, 0});
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> bytes;
    auto put = [&](uint32_t m, uint32_t off, uint32_t width, uint32_t v) {
        for (uint32_t i = 0; i < width; ++i) bytes[{m, off + i}] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::vector<std::pair<uint32_t, uint32_t>> strings;  // member, text
    uint32_t copy = 0;
    auto finish_copy = [&] {
        if (copy != 0) expect.push_back({'Z', copy, 0, 0});
        copy = 0;
    };
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::replace_copy) {
            finish_copy();
            const size_t i = w.index_of_name.at(it.a);
            const uint32_t old = w.inherited[i];
            copy = list[i];
            expect.push_back({'K', old, copy, 1});
            EXPECT_NE(copy, old);
            EXPECT_EQ(ld32(copy + refl::kMSlotPointer), it.b);
            EXPECT_EQ(ld32(it.b), copy) << "the handle global holds the copy";
            EXPECT_EQ(ld32(copy + 4), 1u) << "the list's reference alone";
            EXPECT_EQ(ld32(old + 4), 1u) << "the parent's reference alone";
            EXPECT_EQ(ld32(old + refl::kMSlotPointer), 0x02840000u);
            EXPECT_EQ(held(old), 0x5151u) << "the parent's default kept";
            EXPECT_EQ(ld32(copy + refl::kMName), it.a);
            continue;
        }
        const uint32_t m = it.k == R ? copy : list[first + it.k];
        if (it.k != R) finish_copy();
        if (const uint32_t g = getter_of(it)) {
            expect.push_back({'G', g, 0, 0});
            put(m, it.a, 4, fake_class(g));
            continue;
        }
        switch (it.op) {
            case MemberOp::f8: put(m, it.a, 1, it.b); break;
            case MemberOp::f32: put(m, it.a, 4, it.b); break;
            case MemberOp::class_of: put(m, 56, 4, it.a == r.slot ? w.cls : fake_class(it.a)); break;
            case MemberOp::string: strings.push_back({m, it.a}); break;
            case MemberOp::value: expect.push_back({'V', m, it.a, 0}); break;
            case MemberOp::value64: expect.push_back({'V', m, it.a, it.b}); break;
            case MemberOp::f32_global: put(m, it.a, 4, fake_class(it.b)); break;
            case MemberOp::value84: expect.push_back({'V', m, it.a, it.b}); break;
            default: ADD_FAILURE() << "item not checked"; break;
        }
    }
    finish_copy();
    for (uint32_t k = 0; k < r.count; ++k) expect.push_back({'Z', list[first + k], 0, 0});
    EXPECT_EQ(g_events, expect);

    for (const auto& [where, byte] : bytes) {
        EXPECT_EQ(ld8(where.first + where.second), byte) << hex(where.first) << " +" << where.second;
    }
    for (const auto& [m, t] : strings) EXPECT_EQ(text(held(m)), t == 0 ? "(none)" : gstr(t));
    for (uint32_t k = 0; k < r.count; ++k) {
        const uint32_t m = list[first + k];
        EXPECT_EQ(gstr(ld32(m + refl::kMName)), "own" + std::to_string(k)) << k;
        EXPECT_EQ(ld32(m + refl::kMOffset), kOwnOffset + 4 * k) << k;
        EXPECT_EQ(ld32(m + refl::kMOwner), w.cls) << k;
        EXPECT_EQ(ld32(kPublish + 4 * k), m) << k;
        EXPECT_EQ(ld32(m + 4), 1u) << k;
    }
    for (uint32_t i = 0; i < first; ++i) {
        const bool replaced = std::any_of(w.index_of_name.begin(), w.index_of_name.end(),
                                          [&](const auto& e) { return e.second == i; });
        if (!replaced) {
            EXPECT_EQ(list[i], w.inherited[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameworkRegistrars, FwRegistrarRows,
                         ::testing::Range<size_t>(0, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(kRows[p.param].name);
                         });

TEST(FwMemberRows, EachRowIsItsClassRegistrarWithTablesInOrder) {
    EXPECT_EQ(std::size(kRows), 1u + 46u + 48u + 109u);
    // Classes whose tables hold one spare entry each.
    const std::set<uint32_t> spare = {0x003BC1DC, 0x003BC208, 0x003BC6F4};
    std::set<uint32_t> entries;
    for (const MembersRow& r : kRows) {
        SCOPED_TRACE(r.name);
        entries.insert(r.entry);
        EXPECT_NE(mirel_lookup(r.entry), nullptr);
        const fwreg_test::ClassRow* c = nullptr;
        for (const fwreg_test::ClassRow& x : fwreg_test::kClassTable) {
            if (x.slot == r.slot) c = &x;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->members, r.entry) << "the registrar its registration names";
        if (r.count == 0) {
            EXPECT_EQ(r.names | r.slots | r.offsets | r.creators, 0u);
            continue;
        }
        const uint32_t spacing = 4 * (r.count + (spare.count(r.slot) ? 1 : 0));
        EXPECT_EQ(r.slots - r.names, spacing);
        EXPECT_EQ(r.offsets - r.slots, spacing);
        EXPECT_EQ(r.creators - r.offsets, spacing);
        for (const MemberItem& it : r.items) {
            if (it.k != R) {
                EXPECT_LT(static_cast<uint32_t>(it.k), r.count);
            }
        }
    }
    EXPECT_EQ(entries.size(), std::size(kRows));
}

// Getters and functions the rows and methods name that other areas have not
// written yet (scene bindings, render states, modules, the graphics stub).
// This list may only shrink.
const V kNotBuilt = {0x000B7E10, 0x000B8060, 0x000B9350, 0x000B9F80,
                     0x00101B10, 0x00101C00, 0x00188200, 0x00028FD0,
                     // Member lists II: the graphics getters and the object-array
                     // clear, scene bindings, render states, modules, the movie
                     // wrapper.
                     0x0001AF00, 0x0001B420, 0x00018110, 0x000B7E80, 0x000B7EB0, 0x000B8590,
                     0x000B8F30, 0x000B9440, 0x000B9470, 0x000B94A0, 0x000B9C60, 0x000BA010,
                     0x000BA3C0, 0x000BA680, 0x000FFBE0, 0x00100DE0, 0x001016F0, 0x00101840,
                     0x00101A90, 0x00186680, 0x00188410, 0x00193770};

TEST(FwMemberRows, EveryNamedAddressResolvesOrIsListedAsNotBuilt) {
    std::set<uint32_t> named = {0x00028FD0, 0x0005A0F0, 0x00018110};
    for (const MembersRow& r : kRows) {
        for (const MemberItem& it : r.items) {
            if (const uint32_t g = getter_of(it)) named.insert(g);
        }
    }
    for (uint32_t a : named) {
        const bool listed = std::find(kNotBuilt.begin(), kNotBuilt.end(), a) != kNotBuilt.end();
        EXPECT_EQ(mirel_lookup(a) != nullptr, !listed) << hex(a);
    }
    for (uint32_t a : kNotBuilt) EXPECT_TRUE(named.count(a)) << "named by nothing: " << hex(a);
}

// ------------------------------------------------------- targeted cases

TEST_F(FwMembers, ANamesEntry0GivesNoNameAndAHandlesEntry0WritesNothing) {
    const MembersRow& r = row_of(0x003BC404);  // five members, no adjustment
    World w = world(r, 3);
    st32(r.names + 4, 0);
    st32(r.slots + 8, 0);
    st32(kPublish + 8, 0xDEADBEEF);
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(V(list.begin(), list.begin() + 3), w.inherited);
    EXPECT_EQ(ld32(list[4] + refl::kMName), 0u);
    EXPECT_EQ(gstr(ld32(list[3] + refl::kMName)), std::string("own0"));
    EXPECT_EQ(ld32(list[5] + refl::kMSlotPointer), 0u);
    EXPECT_EQ(ld32(kPublish + 8), 0xDEADBEEFu) << "no global written";
    EXPECT_EQ(ld32(kPublish + 12), list[6]);
    EXPECT_EQ(ld32(list[7] + refl::kMOffset), kOwnOffset + 16);
}

TEST_F(FwMembers, SixtyFourBitDefaultsPassTheLowWordFirst) {
    const MembersRow& r = row_of(0x003BC3C4);
    World w = world(r, 1);
    plain(at(r.entry));
    const V list = members(w.cls);
    std::vector<Event> values;
    for (const Event& e : g_events) {
        if (e.kind == 'V') values.push_back(e);
    }
    const std::vector<Event> expect = {{'V', list[1], 333333333u, 0},
                                       {'V', list[2], 0x77359400u, 0},
                                       {'V', list[3], 0xEE6B2800u, 0},  // 4,000,000,000
                                       {'V', list[5], 1, 0},
                                       {'V', list[7], 0x3F800000u, 0}};
    EXPECT_EQ(values, expect);
}

TEST_F(FwMembers, AStringDefaultOf0ReleasesTheStringHeldBefore) {
    const MembersRow& r = row_of(0x003BC418);  // member 0: string default none
    World w = world(r, 0);
    const uint32_t before = intern("held before", 0x02880000);
    method(&obj_intern_cstr, kPool, 0x02880000u);  // a second reference
    ASSERT_EQ(refs(before), 2u);
    place(kCreator, &creator_holding);
    s_string = before;
    plain(at(r.entry));
    const uint32_t m = members(w.cls)[0];
    EXPECT_EQ(held(m), 0u);
    EXPECT_EQ(refs(before), 1u) << "the member's reference dropped";
}

TEST_F(FwMembers, TheEmptyStringDefaultIsTheInternedEmptyText) {
    const MembersRow& r = row_of(0x003BC350);
    World w = world(r, 0);
    cstr(0x0030AC04, "");
    plain(at(r.entry));
    const uint32_t p = held(members(w.cls)[0]);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(text(p), "");
}

TEST_F(FwMembers, AnOverrideOnlyRegistrarAddsAndBindsNothing) {
    for (uint32_t slot : {0x003BC314u, 0x003BC318u}) {
        const MembersRow& r = row_of(slot);
        SCOPED_TRACE(r.name);
        g_events.clear();
        World w = world(r, 2);
        const uint32_t old = w.inherited[2];
        plain(at(r.entry));
        const V list = members(w.cls);
        ASSERT_EQ(list.size(), 3u) << "the parent's count";
        const uint32_t copy = list[2];
        const uint32_t handle = slot == 0x003BC314u ? 0x003BC010u : 0x003BC1BCu;
        const uint32_t value = slot == 0x003BC314u ? 11u : 10u;
        const std::vector<Event> expect = {{'K', old, copy, 1}, {'V', copy, value, 0}, {'Z', copy, 0, 0}};
        EXPECT_EQ(g_events, expect) << "no creator, no binding";
        EXPECT_EQ(ld32(handle), copy);
        EXPECT_EQ(members(w.parent)[2], old);
        EXPECT_EQ(held(old), 0x5151u);
    }
}

TEST_F(FwMembers, AnOverrideOfAMemberTheClassLacksIsSkipped) {
    const MembersRow& r = row_of(0x003BC3FC);
    World w = world(r, 2);
    // The inherited member carries another name: nothing to replace.
    st32(w.inherited[2] + refl::kMName, cstr(0x02890000, "other"));
    st32(0x003BB484, 0);
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(V(list.begin(), list.begin() + 3), w.inherited);
    EXPECT_EQ(ld32(0x003BB484), 0u);
    for (const Event& e : g_events) EXPECT_NE(e.kind, 'K');
    EXPECT_EQ(gstr(ld32(list[3] + refl::kMName)), std::string("own0")) << "own member still bound";
}

TEST_F(FwMembers, TheBase236AdjustsBToBPlus49) {
    const MembersRow& r = row_of(0x003BC3F0);
    stand_in_getters();
    World w = world(r, 3);
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 53u);
    std::set<uint32_t> adjusted;
    for (const MemberItem& it : r.items) adjusted.insert(static_cast<uint32_t>(it.k));
    EXPECT_EQ(adjusted.size(), 32u);
    const std::set<uint32_t> untouched = {3, 5, 6, 13, 14, 16, 20, 24, 25, 26, 27, 29, 30, 31, 33, 36, 37, 38};
    for (uint32_t k = 0; k < 50; ++k) EXPECT_NE(adjusted.count(k), untouched.count(k)) << k;
    std::map<uint32_t, uint32_t> value_of;
    for (const Event& e : g_events) {
        if (e.kind == 'V') value_of[e.a] = e.b;
    }
    EXPECT_EQ(value_of.at(list[3 + 32]), 0xBF800000u) << "the float -1.0";
    EXPECT_EQ(value_of.at(list[3 + 2]), 0xFFFFFFFFu) << "the integer -1";
    int classes = 0;
    for (uint32_t k = 0; k < 50; ++k) classes += ld32(list[3 + k] + 56) != 0;
    EXPECT_EQ(classes, 16) << "one class per object-reference field";
    EXPECT_EQ(ld32(list[3 + 49] + 56), fake_class(0x000ABD60));
    for (uint32_t k = 0; k < 50; ++k) {
        const bool created = k == 0 || k == 1 || k == 17 || k == 39 || k == 48;
        EXPECT_EQ(ld8(list[3 + k] + 52), created ? 1u : 0u) << k;
    }
    EXPECT_EQ(ld32(list[3 + 7] + 56), fake_class(0x00062E60)) << "the string-array class";
    EXPECT_EQ(ld32(list[3 + 41] + 56), fake_class(0x000B9350)) << "GroupNode";
}

TEST_F(FwMembers, TheClassOf258GetsTwentySixMembersWithTheirDefaults) {
    const MembersRow& r = row_of(0x003BC258);
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::class_of) st32(it.a, fake_class(it.a));
    }
    World w = world(r, 0);
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 26u);
    std::map<uint32_t, uint32_t> value_of;
    for (const Event& e : g_events) {
        if (e.kind == 'V') value_of[e.a] = e.b;
    }
    EXPECT_EQ(value_of.size(), 3u);
    EXPECT_EQ(value_of.at(list[3]), 0x3F800000u);
    EXPECT_EQ(value_of.at(list[11]), 1u);
    EXPECT_EQ(value_of.at(list[21]), 1u);
}

TEST_F(FwMembers, Member3Of4E4ReceivesItsOwnClass) {
    const MembersRow& r = row_of(0x003BC4E4);
    World w = world(r, 1);
    st32(0x003BC4E0, 0x0C0BC4E0);  // the class member 4 refers to, already there
    plain(at(r.entry));
    const V list = members(w.cls);
    EXPECT_EQ(ld32(list[1 + 3] + 56), w.cls) << "the class getter of its own slot";
    EXPECT_EQ(ld8(list[1 + 3] + 60), 0u);
    EXPECT_EQ(ld8(list[1 + 3] + 38), 0u);
    EXPECT_EQ(ld32(list[1 + 4] + 56), 0x0C0BC4E0u);
    EXPECT_EQ(ld8(list[1 + 4] + 52), 1u);
}

TEST_F(FwMembers, TheElementObjectOf50CIsRegisteredFirstWhenMissing) {
    const MembersRow& r = row_of(0x003BC50C);
    World w = world(r, 0);
    st32(0x003B714C, 0);
    place(kReg3b714c, &register_element);
    plain(at(r.entry));
    EXPECT_EQ(ld32(0x003B714C), kElement);
    EXPECT_EQ(ld32(members(w.cls)[1] + 60), kElement);
    EXPECT_EQ(s_registered, 1) << "registered once, inside the registrar";
    // Already there: no second registration.
    const World w2 = world(r, 0);
    plain(at(r.entry));
    EXPECT_EQ(s_registered, 1);
    EXPECT_EQ(ld32(members(w2.cls)[1] + 60), kElement);
}

}  // namespace

// ------------------------------------------------------------ buffer methods

namespace {

constexpr uint32_t kParentPop1 = 0x00028FD0, kBuffer = 0x02B00000;
V g_parent_args;
void parent_pop1() {
    g_parent_args.push_back(arg(1));
    ret(4);
}

class FwBuffers : public FwMembers {
protected:
    void SetUp() override {
        FwMembers::SetUp();
        g_parent_args.clear();
        place(kParentPop1, &parent_pop1);
        words(kBuffer, {0x02B10000, 1, 0, 0});
    }
    static size_t allocations() { return calls_of(52).size(); }
};

TEST_F(FwBuffers, InitialisingWithANonZeroFlagAllocatesNothing) {
    for (mirel_fn fn : {&fwreg_buffer_init_6000, &fwreg_buffer_init_20000}) {
        g_parent_args.clear();
        g_calls.clear();
        method(fn, kBuffer, 1u);
        method(fn, kBuffer, 0x201u);  // a flag byte: its low byte decides
        EXPECT_EQ(g_parent_args, (V{1u, 0x201u})) << "the parent's method first";
        EXPECT_EQ(allocations(), 0u);
        EXPECT_EQ(ld32(kBuffer + 8), 0u);
        EXPECT_EQ(ld32(kBuffer + 12), 0u);
    }
}

TEST_F(FwBuffers, InitialisingWith0TakesABlockOfTheDefaultSubHeap) {
    method(&fwreg_buffer_init_6000, kBuffer, 0u);
    EXPECT_EQ(g_parent_args, V{0u});
    const uint32_t block = ld32(kBuffer + 8);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(ld32(block - 4), 0x6000u) << "a 0x6000-byte block";
    EXPECT_EQ(ld32(kBuffer + 12), 0x6000u);
    ASSERT_EQ(allocations(), 1u);
    EXPECT_EQ(calls_of(52)[0].self, other_heap) << "the default sub-heap (id 2)";

    st32(kBuffer + 8, 0x5555);
    st32(kBuffer + 12, 0x1234);
    g_calls.clear();
    method(&fwreg_buffer_init_20000, kBuffer, 0u);
    ASSERT_EQ(allocations(), 1u);
    EXPECT_EQ(calls_of(52)[0].args, V{0x20000u}) << "0x20000 bytes asked";
    EXPECT_EQ(ld32(kBuffer + 8), 0u) << "what the test heap (64 KiB) gives";
    EXPECT_EQ(ld32(kBuffer + 12), 0x1234u) << "its word left alone";
}

// The parent's method lives in another area: while it has no entry the
// call is skipped and the method still removes its argument.
TEST_F(FwMembers, InitialisingRunsWithoutTheParentsMethod) {
    words(kBuffer, {0x02B10000, 1, 0, 0});
    method(&fwreg_buffer_init_6000, kBuffer, 0u);
    EXPECT_NE(ld32(kBuffer + 8), 0u);
    EXPECT_EQ(ld32(kBuffer + 12), 0x6000u);
}

TEST_F(FwBuffers, AnExhaustedHeapLeavesNoBlockAndSize0) {
    st8(other_heap + om_test::kRefuse, 1);
    st32(kBuffer + 8, 0x5555);
    st32(kBuffer + 12, 0x5555);
    method(&fwreg_buffer_init_6000, kBuffer, 0u);
    EXPECT_EQ(ld32(kBuffer + 8), 0u);
    EXPECT_EQ(ld32(kBuffer + 12), 0u) << "size and block agree";
}

TEST_F(FwBuffers, FreeingTwiceFreesOnce) {
    struct Case {
        mirel_fn free;
        bool clears_size;
    };
    for (const Case& c : {Case{&fwreg_buffer_free, false}, Case{&fwreg_buffer_free_sized, true}}) {
        const uint32_t block = om_test::bump(other_heap, 0x100, 4);
        words(kBuffer, {0x02B10000, 1, block, 0x77});
        g_calls.clear();
        method(c.free, kBuffer);
        method(c.free, kBuffer);
        ASSERT_EQ(frees().size(), 1u);
        EXPECT_EQ(frees()[0].self, other_heap) << "given back to the heap that holds it";
        EXPECT_EQ(ld32(kBuffer + 8), 0u);
        EXPECT_EQ(frees()[0].args, V{block});
        EXPECT_EQ(ld32(kBuffer + 12), c.clears_size ? 0u : 0x77u);
    }
}

TEST_F(FwBuffers, TheBlockAt12IsFreedOnceAndCleared) {
    words(kBuffer, {0x02B10000, 1, 0x9999, 0});
    method(&fwreg_free_block_at12, kBuffer);
    EXPECT_TRUE(frees().empty()) << "nothing held: no call";
    EXPECT_EQ(ld32(kBuffer + 12), 0u);
    EXPECT_EQ(ld32(kBuffer + 8), 0x9999u);

    const uint32_t block = om_test::bump(other_heap, 16, 4);
    st32(kBuffer + 12, block);
    method(&fwreg_free_block_at12, kBuffer);
    method(&fwreg_free_block_at12, kBuffer);
    ASSERT_EQ(frees().size(), 1u);
    EXPECT_EQ(frees()[0].args[0], block);
    EXPECT_EQ(ld32(kBuffer + 12), 0u);
}

}  // namespace

// ------------------------------------------------------- member lists II

namespace {

// The class getter at each guest address, from the descriptor-getter rows.
std::map<uint32_t, uint32_t> slot_of_getter() {
    struct SlotRow {
        uint32_t entry, slot;
    };
#include "game/refl/glue_rows_off.h"
#undef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot) {entry, slot},
    static const SlotRow rows[] = {
#include "game/fwreg/accessors.mirel"
    };
#undef HEAP_CLASS_SLOT
    std::map<uint32_t, uint32_t> m;
    for (const SlotRow& r : rows) m[r.entry] = r.slot;
    return m;
}

// A stand-in at math_call_virtual_84: records the member and the four words
// at the address it is given, then scribbles over them (a caller that does
// not fill its local afresh passes the scribble on).
constexpr uint32_t kForwarder = 0x000AD300;
struct Forwarded {
    uint32_t member;
    std::array<uint32_t, 4> words;
};
std::vector<Forwarded> g_forwarded;
void forwarder_standin() {
    const uint32_t at = arg(1);
    g_forwarded.push_back({g_cpu.ecx, {ld32(at), ld32(at + 4), ld32(at + 8), ld32(at + 12)}});
    for (uint32_t i = 0; i < 16; i += 4) st32(at + i, 0xEEEEEEEE);
    ret(4);
}

class FwMembersII : public FwMembers {
protected:
    void SetUp() override {
        FwMembers::SetUp();
        g_forwarded.clear();
        stand_in_getters();
    }
    // Runs the registrar of `slot` on a class whose parent holds `p`
    // members; answers the class's list.
    V run(uint32_t slot, uint32_t p, uint32_t* cls = nullptr) {
        const MembersRow& r = row_of(slot);
        const World w = world(r, p);
        for (const MemberItem& it : r.items) {
            if (it.op == MemberOp::f32_global) st32(it.b, fake_class(it.b));
        }
        plain(at(r.entry));
        if (cls != nullptr) *cls = w.cls;
        return members(w.cls);
    }
    // What an own member carries after registration, for comparing runs.
    struct Own {
        std::string name;
        uint32_t offset, referred, word52, byte60, handle;
        bool operator==(const Own& o) const {
            return name == o.name && offset == o.offset && referred == o.referred &&
                   word52 == o.word52 && byte60 == o.byte60 && handle == o.handle;
        }
        friend std::ostream& operator<<(std::ostream& os, const Own& o) {
            return os << o.name << " +" << o.offset << " class " << hex(o.referred) << " +52 "
                      << hex(o.word52) << " +60 " << o.byte60 << (o.handle ? " published" : "");
        }
    };
    static std::vector<Own> own(const V& list, size_t first) {
        std::vector<Own> v;
        for (size_t i = first; i < list.size(); ++i) {
            const uint32_t m = list[i];
            v.push_back({text(ld32(m + refl::kMName)), ld32(m + refl::kMOffset), ld32(m + 56),
                         ld32(m + 52), ld8(m + 60), ld32(kPublish + 4 * (i - first)) == m ? 1u : 0u});
        }
        return v;
    }
    // The value events of a run by own-member index.
    static std::vector<std::pair<size_t, Event>> values_by_index(const V& list) {
        std::vector<std::pair<size_t, Event>> v;
        for (const Event& e : g_events) {
            if (e.kind != 'V') continue;
            const size_t i = static_cast<size_t>(std::find(list.begin(), list.end(), e.a) - list.begin());
            v.push_back({i, {'V', 0, e.b, e.c}});
        }
        return v;
    }
};

TEST(FwMemberRowsII, TheSpareEntryClassesNameAllFourTables) {
    struct Case {
        uint32_t slot, count, names, handles, offsets, creators;
    };
    for (const Case& c : {Case{0x003BC1DC, 39, 0x003A57C0, 0x003A5860, 0x003A5900, 0x003A59A0},
                          Case{0x003BC208, 27, 0x003A5AA0, 0x003A5B10, 0x003A5B80, 0x003A5BF0},
                          Case{0x003BC6F4, 21, 0x003A7110, 0x003A7168, 0x003A71C0, 0x003A7218}}) {
        const MembersRow& r = row_of(c.slot);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(V({r.count, r.names, r.slots, r.offsets, r.creators}),
                  V({c.count, c.names, c.handles, c.offsets, c.creators}));
    }
}

TEST(FwMemberRowsII, The164ByteClassRefersToItsThirtyNineClasses) {
    const V expect = {0x3BC384, 0x3BC510, 0x3BC4F4, 0x3BC2B4, 0x3BC220, 0x3BC724, 0x3BC4A8, 0x3BC254,
                      0x3BC1F4, 0x3BC6A4, 0x3BC370, 0x3BC6AC, 0x3BC688, 0x3BC2A0, 0x3BC5B4, 0x3BC558,
                      0x3BC578, 0x3BC28C, 0x3BC2C8, 0x3BC6F0, 0x3BC53C, 0x3BC5DC, 0x3BC264, 0x3BC520,
                      0x3BC3BC, 0x3BC26C, 0x3BC3D4, 0x3BC644, 0x3BC2E4, 0x3BC24C, 0x3BC258, 0x3BC4AC,
                      0x3BC5E8, 0x3BC388, 0x3BC670, 0x3BC728, 0x3BC5F8, 0x3BC230, 0x3BC4D0};
    const auto slots = slot_of_getter();
    V got;
    for (const MemberItem& it : row_of(0x003BC1DC).items) {
        ASSERT_EQ(it.op, MemberOp::f32_call) << "a class getter and nothing else";
        EXPECT_EQ(it.a, 56u);
        EXPECT_EQ(it.k, static_cast<int32_t>(got.size()));
        got.push_back(slots.count(it.b) ? slots.at(it.b) : 0);
    }
    EXPECT_EQ(got, expect);
}

TEST_F(FwMembersII, The164ByteClassBindsThirtyNineTypedReferences) {
    const MembersRow& r = row_of(0x003BC1DC);
    const World w = world(r, 1);
    // The spare fortieth entries are never read.
    st32(r.creators + 4 * 39, 0x0DEAD000);
    st32(r.names + 4 * 39, 0x0DEAD000);
    g_events.clear();
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 40u);
    size_t creators = 0;
    for (const Event& e : g_events) creators += e.kind == 'C';
    EXPECT_EQ(creators, 39u);
    for (uint32_t k = 0; k < 39; ++k) {
        const uint32_t m = list[1 + k];
        EXPECT_EQ(ld32(m + 56), fake_class(r.items[k].b)) << k;
        EXPECT_EQ(ld32(m + 52), 0u) << "no create flag: " << k;
        EXPECT_EQ(ld32(m + refl::kMOffset), kOwnOffset + 4 * k);
    }
}

TEST_F(FwMembersII, TheEnumerationMembersHoldTheirGettersAndADefaultOf0) {
    place(kForwarder, &forwarder_standin);
    for (uint32_t g : {0x003BC734u, 0x003BC738u, 0x003BC73Cu, 0x003BC740u}) st32(g, 0);
    const V list = run(0x003BC744, 2);
    ASSERT_EQ(list.size(), 20u);
    const std::map<uint32_t, uint32_t> getter_of_member = {
        {5, 0x001A0260}, {6, 0x001A0230}, {9, 0x001A0200}, {11, 0x001A0290}};
    V forwarded_to, expect;
    for (const auto& [k, g] : getter_of_member) {
        EXPECT_EQ(ld32(list[2 + k] + 52), g) << k;
        expect.push_back(list[2 + k]);
    }
    for (const Forwarded& f : g_forwarded) {
        forwarded_to.push_back(f.member);
        EXPECT_EQ(f.words[0], 0u) << "a 32-bit 0";
    }
    EXPECT_EQ(forwarded_to, expect) << "in the order of the members";
    for (uint32_t g : {0x003BC734u, 0x003BC738u, 0x003BC73Cu, 0x003BC740u}) {
        EXPECT_EQ(ld32(g), 0u) << "no enumeration built: " << hex(g);
    }
    EXPECT_EQ(ld32(list[2] + 52), 0xC0u);
    EXPECT_EQ(ld32(list[3] + 52), 0x20u);
    EXPECT_EQ(ld8(list[2] + 36), 3u);
    EXPECT_EQ(ld8(list[3] + 36), 3u);
    EXPECT_EQ(ld32(list[2 + 4] + 56), fake_class(0x0001B420));
    EXPECT_EQ(ld32(list[2 + 17] + 56), fake_class(0x000B94A0));
}

TEST_F(FwMembersII, BlockDefaultsGoThroughTheForwarderFilledAfresh) {
    place(kForwarder, &forwarder_standin);
    struct Case {
        uint32_t slot;
        std::vector<uint32_t> ks;
        std::array<uint32_t, 4> words;
    };
    const uint32_t one = 0x3F800000;
    for (const Case& c : {Case{0x003BC390, {1, 2}, {0, 0, 0, 0}},
                          Case{0x003BC540, {5}, {one, one, one, one}},
                          Case{0x003BC560, {3, 4}, {0, 0, 0, 0}},
                          Case{0x003BC56C, {5, 6, 7}, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(hex(c.slot));
        g_forwarded.clear();
        // The guest stack below holds old words: a local not filled shows them.
        for (uint32_t a = g_cpu.esp - 256; a < g_cpu.esp; a += 4) st32(a, 0xEEEEEEEE);
        const V list = run(c.slot, 3);
        // The words beyond the value's width are the local's own: compare those
        // the value has (8 bytes, 12 bytes, 16 bytes).
        const size_t width = c.slot == 0x003BC390 ? 2 : c.slot == 0x003BC540 ? 4 : 3;
        ASSERT_EQ(g_forwarded.size(), c.ks.size());
        for (size_t i = 0; i < c.ks.size(); ++i) {
            EXPECT_EQ(g_forwarded[i].member, list[3 + c.ks[i]]) << i;
            for (size_t k = 0; k < width; ++k) EXPECT_EQ(g_forwarded[i].words[k], c.words[k]) << i << ":" << k;
        }
    }
}

TEST_F(FwMembersII, WithoutTheStandInTheForwarderReachesTheDefaultSetter) {
    const V list = run(0x003BC390, 0);
    std::vector<Event> values;
    for (const Event& e : g_events) {
        if (e.kind == 'V') values.push_back(e);
    }
    EXPECT_EQ(values, (std::vector<Event>{{'V', list[1], 0, 0}, {'V', list[2], 0, 0}}));
}

TEST_F(FwMembersII, TheClassOf2ECHoldsTheDword2AndItsOverride) {
    const MembersRow& r = row_of(0x003BC2EC);
    World w = world(r, 2);
    const size_t i = w.index_of_name.at(0x0035D4A4);
    const uint32_t old = w.inherited[i];
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), w.inherited.size() + 4);
    const size_t first = w.inherited.size();
    EXPECT_EQ(ld32(list[first + 3] + 52), 2u) << "+52..+55 as one word";
    EXPECT_EQ(ld8(list[first + 1] + 52), 1u);
    EXPECT_EQ(ld32(list[first + 1] + 56), fake_class(0x0019A510));
    const uint32_t copy = list[i];
    ASSERT_NE(copy, old);
    EXPECT_EQ(ld32(copy + refl::kMSlotPointer), 0x003BB708u);
    EXPECT_EQ(ld32(0x003BB708), copy);
    bool nine = false;
    for (const Event& e : g_events) nine |= e.kind == 'V' && e.a == copy && e.b == 9;
    EXPECT_TRUE(nine) << "the copy's default is 9";
    EXPECT_EQ(members(w.parent)[i], old);
}

TEST_F(FwMembersII, StringOverridesLeaveTheParentsMemberUntouched) {
    struct Case {
        uint32_t slot, text, handle;
        size_t own;
    };
    for (const Case& c : {Case{0x003BC69C, 0x0035E9AC, 0x003BB684, 8}, Case{0x003BC430, 0x00360BE0, 0x003BB558, 1},
                          Case{0x003BC2A8, 0x0035DDC4, 0x003BC114, 4}}) {
        const MembersRow& r = row_of(c.slot);
        SCOPED_TRACE(r.name);
        cstr(c.text, "default of " + std::to_string(c.slot));
        World w = world(r, 1);
        const size_t i = w.index_of_name.at(0x003108D4);
        const uint32_t old = w.inherited[i];
        plain(at(r.entry));
        const V list = members(w.cls);
        ASSERT_EQ(list.size(), w.inherited.size() + c.own) << "nothing appended for the override";
        const uint32_t copy = list[i];
        ASSERT_NE(copy, old);
        EXPECT_EQ(text(held(copy)), "default of " + std::to_string(c.slot));
        EXPECT_EQ(ld32(c.handle), copy);
        EXPECT_EQ(ld32(copy + 4), 1u);
        EXPECT_EQ(members(w.parent)[i], old);
        EXPECT_EQ(held(old), 0x5151u);
        EXPECT_EQ(ld32(old + refl::kMSlotPointer), 0x02840000u);
        EXPECT_EQ(ld32(old + 4), 1u) << "the parent's reference alone";
    }
}

TEST_F(FwMembersII, TheClassOf6F4BindsTwentyOneMembersFromTablesOfTwentyTwo) {
    const MembersRow& r = row_of(0x003BC6F4);
    const World w = world(r, 2);
    for (uint32_t table : {r.names, r.slots, r.offsets, r.creators}) st32(table + 4 * 21, 0x0DEAD000);
    plain(at(r.entry));
    const V list = members(w.cls);
    ASSERT_EQ(list.size(), 23u);
    EXPECT_EQ(gstr(ld32(list[22] + refl::kMName)), std::string("own20"));
    EXPECT_EQ(ld32(list[22] + refl::kMOffset), kOwnOffset + 80);
    EXPECT_EQ(ld32(list[2] + 56), fake_class(0x0019FE70));
    EXPECT_EQ(ld32(list[2 + 20] + 56), fake_class(0x00100DE0));
}

TEST_F(FwMembersII, TheClassOf690ReadsObjectBaseStraightFromItsSlot) {
    st32(0x003B724C, 0);
    const MembersRow& r = row_of(0x003BC690);
    World w = world(r, 1);
    plain(at(r.entry));
    EXPECT_EQ(ld32(members(w.cls)[1] + 56), 0u) << "an empty slot stays empty";
    EXPECT_EQ(ld32(0x003B724C), 0u) << "no descriptor made";
    st32(0x003B724C, 0x0C0B724C);
    w = world(r, 1);
    plain(at(r.entry));
    EXPECT_EQ(ld32(members(w.cls)[1] + 56), 0x0C0B724Cu);
}

// ------------------------------------------- entries inside the registrars

// The registrar's state at an entry, built on a fresh class; the entry is
// then run and the result compared with a whole run of the registrar.
class FwEntries : public FwMembersII {
protected:
    static constexpr uint32_t kReturn = 0x00ABC000;
    static constexpr uint32_t kSavedA = 0x5A5A0001, kSavedB = 0x5A5A0002, kSavedC = 0x5A5A0003;
    struct Whole {
        std::vector<Own> own;
        std::vector<std::pair<size_t, Event>> values;
        std::vector<std::string> defaults;
    };
    Whole whole_run(uint32_t slot, uint32_t p) {
        g_events.clear();
        const V list = run(slot, p);
        return capture(list, p);
    }
    Whole capture(const V& list, size_t first) {
        Whole w{own(list, first), values_by_index(list), {}};
        for (size_t i = first; i < list.size(); ++i) w.defaults.push_back(text(held(list[i])));
        return w;
    }
    void expect_same(const Whole& a, const Whole& b) {
        EXPECT_EQ(a.own, b.own);
        EXPECT_EQ(a.values, b.values);
        EXPECT_EQ(a.defaults, b.defaults);
    }
};

TEST_F(FwEntries, Entry1A0E87FinishesTheRegistrarOf1DCFromMember3) {
    const Whole whole = whole_run(0x003BC1DC, 2);
    const MembersRow& r = row_of(0x003BC1DC);
    const World w = world(r, 2);
    g_events.clear();
    const uint32_t esp0 = g_cpu.esp;
    push(kReturn);
    push(kSavedA);  // EBX
    push(kSavedB);  // ESI
    push(kSavedC);  // EDI
    thiscall(&refl_add_members, w.cls, r.creators, r.count);
    V list = members(w.cls);
    for (uint32_t k = 0; k < 3; ++k) st32(list[2 + k] + 56, iccall(r.items[k].b));
    g_cpu.esi = w.cls;
    g_cpu.edi = 2;
    g_cpu.eax = list[2 + 3];
    at(0x001A0E87)();
    EXPECT_EQ(g_cpu.esp, esp0) << "saved registers and the return removed";
    EXPECT_EQ(V({g_cpu.ebx, g_cpu.esi, g_cpu.edi}), V({kSavedA, kSavedB, kSavedC}));
    expect_same(capture(members(w.cls), 2), whole);
}

TEST_F(FwEntries, Entry1A57E9RunsTheRegistrarOf490OnTheClassInESI) {
    const Whole whole = whole_run(0x003BC490, 1);
    const MembersRow& r = row_of(0x003BC490);
    const World w = world(r, 1);
    st32(r.slot, 0);  // the class comes from ESI alone
    g_events.clear();
    const uint32_t esp0 = g_cpu.esp;
    push(kReturn);
    push(kSavedA);  // EBP
    push(kSavedB);  // ESI
    push(kSavedC);  // EDI
    g_cpu.esi = w.cls;
    at(0x001A57E9)();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(V({g_cpu.ebp, g_cpu.esi, g_cpu.edi}), V({kSavedA, kSavedB, kSavedC}));
    expect_same(capture(members(w.cls), 1), whole);
}

TEST_F(FwEntries, Entry1A6D84FinishesTheRegistrarOf560FromTheStartIndex) {
    cstr(0x0030AC04, "");
    const Whole whole = whole_run(0x003BC560, 2);
    const MembersRow& r = row_of(0x003BC560);
    const World w = world(r, 2);
    g_events.clear();
    const uint32_t esp0 = g_cpu.esp;
    push(kReturn);
    g_cpu.esp -= 12;  // the local area
    push(kSavedA);    // EBP
    push(kSavedB);    // ESI
    push(kSavedC);    // EDI
    thiscall(&refl_add_members, w.cls, r.creators, r.count);
    push(2);  // the start index, for own member 0
    g_cpu.esi = w.cls;
    g_cpu.edi = 2;
    at(0x001A6D84)();
    EXPECT_EQ(g_cpu.esp, esp0) << "32 bytes and the return removed";
    EXPECT_EQ(V({g_cpu.ebp, g_cpu.esi, g_cpu.edi}), V({kSavedA, kSavedB, kSavedC}));
    const Whole entry = capture(members(w.cls), 2);
    expect_same(entry, whole);
    EXPECT_EQ(entry.defaults[0], "") << "member 0's string default";
    EXPECT_EQ(entry.values.size(), 2u) << "members 3 and 4";
}

}  // namespace

// ------------------------------------------- methods of member lists II

namespace {

constexpr uint32_t kRefArrayClear = 0x00018110;
V g_cleared;
void refarray_clear_standin() {
    g_cleared.push_back(g_cpu.ecx);
    st32(g_cpu.ecx + 8, 0);
    ret();
}

class FwMethodsII : public FwBuffers {
protected:
    static constexpr uint32_t kArray = 0x02C10000;
    void SetUp() override {
        FwBuffers::SetUp();
        g_cleared.clear();
        place(kRefArrayClear, &refarray_clear_standin);
    }
    // An instance of a class with 3 live instances whose one child class has
    // 2: its class tree counts 5.
    uint32_t counted_instance(uint32_t size) {
        const uint32_t child = test_class(40);
        st32(child + core::kClassInstances, 2);
        const uint32_t cls = test_class(41);
        st32(cls + core::kClassInstances, 3);
        st32(cls + core::kClassChildren, object_list(0x02C00000, {child}));
        return instance(cls, size);
    }
    // An object array holding `count` elements (count at +8).
    uint32_t array(int32_t count) {
        words(kArray, {0x02C20000, 1, static_cast<uint32_t>(count), 0, 0x02C30000});
        return kArray;
    }
};

TEST_F(FwMethodsII, FreeingTheBlocksAt32And36FreesEachOnceAndCountsTheClassTree) {
    const uint32_t self = counted_instance(64);
    const uint32_t b1 = om_test::bump(other_heap, 16, 4), b2 = om_test::bump(other_heap, 16, 4);
    st32(self + 32, b1);
    st32(self + 36, b2);
    g_calls.clear();
    EXPECT_EQ(method(&fwreg_free_blocks_at32_36, self), 5u);
    ASSERT_EQ(frees().size(), 2u);
    EXPECT_EQ(frees()[0].args, V{b1});
    EXPECT_EQ(frees()[1].args, V{b2});
    EXPECT_EQ(ld32(self + 32), 0u);
    EXPECT_EQ(ld32(self + 36), 0u);
    g_calls.clear();
    EXPECT_EQ(method(&fwreg_free_blocks_at32_36, self), 5u);
    EXPECT_TRUE(frees().empty()) << "a second call frees nothing";
    // One block only.
    st32(self + 36, b2);
    method(&fwreg_free_blocks_at32_36, self);
    ASSERT_EQ(frees().size(), 1u);
    EXPECT_EQ(frees()[0].args, V{b2});
}

TEST_F(FwMethodsII, ClearingTheArrayAt604CallsTheClearOnlyWhenItHoldsElements) {
    const uint32_t self = counted_instance(640);
    st32(self + 604, array(2));
    method(&fwreg_clear_array_at604, self);
    EXPECT_EQ(g_cleared, V{kArray});
    EXPECT_EQ(ld32(self + 604), kArray) << "the array object kept";
    method(&fwreg_clear_array_at604, self);
    EXPECT_EQ(g_cleared, V{kArray}) << "empty now: not cleared again";
    st32(self + 604, 0);
    method(&fwreg_clear_array_at604, self);
    EXPECT_EQ(g_cleared, V{kArray}) << "no array: nothing read through 0";
}

TEST_F(FwMethodsII, ClearingTheArrayAt12AnswersTheClassTreesInstances) {
    const uint32_t self = counted_instance(16);
    struct Case {
        uint32_t list;
        int32_t count;
        bool cleared;
    };
    for (const Case& c : {Case{kArray, 3, true}, Case{kArray, 0, false}, Case{kArray, -1, false},
                          Case{0, 0, false}}) {
        SCOPED_TRACE(c.count);
        g_cleared.clear();
        if (c.list != 0) array(c.count);
        st32(self + 12, c.list);
        EXPECT_EQ(method(at(0x001A3E00), self), 5u);
        EXPECT_EQ(g_cleared.size(), c.cleared ? 1u : 0u);
    }
}

TEST_F(FwMethodsII, FreeingTheBlockAt16FreesOnceAndClears) {
    const uint32_t self = counted_instance(32);
    st32(self + 16, 0);
    g_calls.clear();
    method(&fwreg_free_block_at16, self);
    EXPECT_TRUE(frees().empty());
    EXPECT_EQ(ld32(self + 16), 0u);
    const uint32_t block = om_test::bump(other_heap, 16, 4);
    st32(self + 16, block);
    method(&fwreg_free_block_at16, self);
    method(&fwreg_free_block_at16, self);
    ASSERT_EQ(frees().size(), 1u);
    EXPECT_EQ(frees()[0].args, V{block});
    EXPECT_EQ(ld32(self + 16), 0u);
}

TEST_F(FwMethodsII, ReleasingTheReferenceAt592DestroysAtTheLastCountAndClears) {
    const uint32_t self = counted_instance(640);
    const uint32_t held_cls = test_class(42);
    for (uint32_t count : {1u, 3u}) {
        SCOPED_TRACE(count);
        const uint32_t object = instance(held_cls, 16);
        st32(object + 4, count);
        st32(self + 592, object);
        g_calls.clear();
        method(&fwreg_release_ref_at592, self);
        EXPECT_EQ(ld32(self + 592), 0u) << "cleared in both cases";
        const V slots = slots_on(object);
        const bool destroyed = std::find(slots.begin(), slots.end(), 8u) != slots.end();
        EXPECT_EQ(destroyed, count == 1);
        if (count != 1) {
            EXPECT_EQ(ld32(object + 4), count - 1);
        }
    }
    g_calls.clear();
    method(&fwreg_release_ref_at592, self);
    EXPECT_TRUE(frees().empty()) << "nothing held: nothing released";
    EXPECT_EQ(ld32(self + 592), 0u);
}

}  // namespace
