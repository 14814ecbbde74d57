// The class set of game/stream/: its registration rows run against the real
// class registration in a world where the framework's base registrations,
// the member registrars, the virtual-table getters and the classes outside
// this set are stand-ins; the thunks, creators, lazy getters and binders
// read from the same rows.
#include "game/refl/glue.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "game/arr/object_list.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/registration.h"
#include "game/stream/class_set.h"
#include "game/types/core_types.h"
#include "runtime/dispatch.h"

#include "game/refl/glue_rows_off.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

struct Row {
    const char* name;
    uint32_t entry;
    char form;
    uint32_t abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, members,
        extra, inits;
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {#name, entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size,         \
     vtable_get, members, extra, inits},
const Row kRows[] = {
#include "game/stream/registrations.mirel"
};
const Row kCoreRows[] = {
#include "game/types/core_types.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)

struct Glue {
    const char* family;
    const char* name;
    uint32_t entry, a, b;
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg) {"thunk", #name, entry, reg, 0},
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg) {"creator", #name, entry, slot, reg},
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {"getter", #name, entry, slot, reg},
#undef GLUE_MEMBERS
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items) \
    {"members", #name, entry, slot, count},
#undef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish) \
    {"array members", #name, entry, array_slot, element_reg},
#undef GLUE_JUMP
#define GLUE_JUMP(name, entry, target) {"jump", #name, entry, target, 0},
const Glue kGlue[] = {
#include "game/stream/class_glue.mirel"
};

size_t count_family(const std::string& family) {
    return static_cast<size_t>(std::count_if(std::begin(kGlue), std::end(kGlue),
                                             [&](const Glue& g) { return family == g.family; }));
}

// Registrations outside this set and their class slots: the framework base
// set, the parents, and the classes the rows' creators and getters name.
const std::map<uint32_t, uint32_t> kOutsideSlots = {
    {0x000981B0, 0x003B6E88}, {0x00097F80, 0x003B6E8C}, {0x00097E40, 0x003B6EA0},
    {0x000966B0, 0x003B7068}, {0x00096860, 0x003B7134}, {0x0009A1F0, 0x003B7104},
    {0x0009AC90, 0x003B70EC}, {0x0009C0C0, 0x003B71E0}, {0x0009B9F0, 0x003B6F04},
};
const V kBaseRuns = {0x000981B0, 0x00097F80, 0x00097E40, 0x000966B0, 0x00096860};

V g_order;  // outside registrations and member registrars run, by address
std::map<uint32_t, uint32_t> g_outside_class;  // outside registration -> its test class

uint32_t last_target() { return g_icall_trace[(g_icall_trace_idx.load() - 1) & 15].load(); }
void recorder() {
    g_order.push_back(last_target());
    g_cpu.eax = 0;
    ret();
}
// An outside registration: fills its slot with its ready test class.
void outside_registration() {
    const uint32_t reg = last_target();
    g_order.push_back(reg);
    st32(kOutsideSlots.at(reg), g_outside_class.at(reg));
    g_cpu.eax = 0;
    ret();
}
std::map<uint32_t, uint32_t> g_getter_slot;
void slot_getter() {
    g_cpu.eax = ld32(g_getter_slot.at(last_target()));
    ret();
}
void vtable_getter() {
    g_cpu.eax = 0x0EE00000u | (last_target() & 0xFFFFF);
    ret();
}

const Row& row(uint32_t entry) {
    for (const Row& r : kRows) {
        if (r.entry == entry) return r;
    }
    ADD_FAILURE() << std::hex << entry;
    return kRows[0];
}

class ClassSet : public InterningTest {
protected:
    static constexpr uint32_t kClassTable = 0x02930000;
    static constexpr uint32_t kInitStub = 0x02900000;

    static uint32_t slot_of_registration(uint32_t reg) {
        for (const Row& r : kRows) {
            if (r.entry == reg) return r.slot;
        }
        for (const Row& r : kCoreRows) {
            if (r.entry == reg) return r.slot;
        }
        const auto it = kOutsideSlots.find(reg);
        return it == kOutsideSlots.end() ? 0 : it->second;
    }

    void SetUp() override {
        InterningTest::SetUp();
        base_context(context(0, {{2, main_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(main_heap + kRegionEnd, ld32(main_heap + kRegion) + 0x400000);
        st32(heap::kClassHeapId, 7);
        st32(heap::kHeaderHeapId, 7);
        st8(kFramework, 0);  // reflection down: descriptors built by hand
        st32(kFramework + obj::kFrameworkClassTable, object_list(kClassTable, {}, 128));
        object_table(refl::kClassVtable, 0);
        object_table(arr::kObjectListVtable, 0);
        object_table(arr::kMemberListVtable, 0);
        st32(core::kObjectBaseClass, 0);
        g_order.clear();
        g_outside_class.clear();
        g_getter_slot.clear();
        place(kInitStub, &recorder);
        // Core classes: their registrations are real, their registrars and
        // getters stand in.
        for (const Row& r : kCoreRows) {
            if (r.members != 0) place(r.members, &recorder);
            if (r.extra != 0) place(r.extra, &recorder);
            if (r.inits != 0) words(r.inits, {0});
        }
        for (const auto& [reg, slot] : kOutsideSlots) {
            place(reg, &outside_registration);
            g_outside_class[reg] = test_class(40 + static_cast<uint32_t>(g_outside_class.size()));
        }
        for (const Row& r : kRows) {
            if (r.members != 0) place(r.members, &recorder);
            if (r.extra != 0) place(r.extra, &recorder);
            if (r.vtable_get != 0) place(r.vtable_get, &vtable_getter);
            if (r.inits != 0) words(r.inits, {kInitStub, 0});
            g_getter_slot[r.parent_get] = slot_of_registration(r.parent_reg);
            place(r.parent_get, &slot_getter);
            cstr(r.text, std::string(r.name).substr(16, 3));
        }
        for (const Row& r : kCoreRows) cstr(r.text, std::string(r.name).substr(15, 3));
        g_calls.clear();
    }
    uint32_t run(uint32_t entry) { return plain(&obj_run_type_init, entry); }
};

constexpr uint32_t kDone = refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone;

TEST(StreamClassRows, FortySevenClassesAndTheirGlueEachAtItsEntry) {
    EXPECT_EQ(std::size(kRows), 47u);
    size_t form_b = 0, abstract = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(mirel_lookup(r.entry), nullptr);
        EXPECT_STREQ(mirel_name_of(r.entry), r.name);
        form_b += r.form == 'B';
        abstract += r.abstract;
        EXPECT_EQ(r.abstract != 0, r.vtable_get == 0) << "abstract classes name no getter";
    }
    EXPECT_EQ(form_b, 42u) << "five heap classes are registered without the base step";
    EXPECT_EQ(abstract, 9u);
    for (const Glue& g : kGlue) {
        SCOPED_TRACE(g.name);
        EXPECT_STREQ(mirel_name_of(g.entry), g.name);
    }
    EXPECT_EQ(count_family("thunk"), 22u);
    EXPECT_EQ(count_family("creator"), 9u);
    EXPECT_EQ(count_family("getter"), 5u);
    EXPECT_EQ(count_family("members"), 4u);
    EXPECT_EQ(count_family("jump"), 3u);
    for (uint32_t inner : {0x000A6425u, 0x000A676Eu, 0x000A7838u, 0x000A0A66u, 0x000A1D2Du, 0x000A8B0Cu}) {
        EXPECT_NE(mirel_lookup(inner), nullptr) << std::hex << inner;
    }
    const Row& s = row(0x0009FB80);
    EXPECT_EQ((V{s.abstract, s.slot, s.parent_reg, s.parent_get, s.own_get, s.text, s.size, s.vtable_get,
                 s.members, s.extra, s.inits}),
              (V{1, 0x003B7034, 0x00096670, 0x0001A2C0, 0x00062530, 0x003257A0, 44, 0, 0x0009E780, 0, 0}));
}

TEST_F(ClassSet, EveryRowRegistersItsDescriptorAndTheBaseStepRunsOnceInOrder) {
    const uint32_t esp0 = g_cpu.esp;
    run(kRows[0].entry);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(ld8(types::kFrameworkBaseDone), 1u);
    V bases;
    for (uint32_t a : g_order) {
        if (std::find(kBaseRuns.begin(), kBaseRuns.end(), a) != kBaseRuns.end()) bases.push_back(a);
    }
    EXPECT_EQ(bases, kBaseRuns);
    for (const Row& r : kRows) run(r.entry);
    EXPECT_EQ(g_cpu.esp, esp0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const uint32_t d = ld32(r.slot);
        ASSERT_NE(d, 0u);
        EXPECT_EQ(ld32(d + refl::kCFlags), kDone);
        EXPECT_EQ(ld32(d + refl::kCSize), r.size);
        EXPECT_EQ(ld8(d + refl::kCAbstract), r.abstract);
        EXPECT_EQ(ld32(d + refl::kCOwnGetter), r.own_get);
        EXPECT_EQ(gstr(ld32(d + refl::kCName)), std::string(r.name).substr(16, 3));
        EXPECT_EQ(ld32(d + refl::kCParent), ld32(slot_of_registration(r.parent_reg)));
        if (r.abstract == 0) {
            EXPECT_EQ(ld32(d + refl::kCVtable), 0x0EE00000u | (r.vtable_get & 0xFFFFF));
        }
        if (r.members != 0) {
            EXPECT_EQ(std::count(g_order.begin(), g_order.end(), r.members), 1);
        }
    }
    // Registered classes answer 0 and run nothing more.
    const V order = g_order;
    for (const Row& r : kRows) EXPECT_EQ(plain(mirel_lookup(r.entry)), 0u) << r.name;
    EXPECT_EQ(g_order, order);
}

struct Inner {
    uint32_t inner, whole;
    size_t pushed;  // base arguments on the stack at the entry
};
class InnerEntry : public ClassSet, public ::testing::WithParamInterface<Inner> {};

TEST_P(InnerEntry, EndsLikeTheWholeFunction) {
    const Inner& p = GetParam();
    const Row& r = row(p.whole);
    // The base step's state at the entry: the flag set, the runs before it made.
    st8(types::kFrameworkBaseDone, 1);
    const uint32_t esp0 = g_cpu.esp;
    push(0x0BADF00D);  // the registration's own return address
    for (size_t i = 0; i < p.pushed; ++i) {  // each argument stays until the fifth run
        push(kBaseRuns[i]);
        plain(&obj_run_type_init, kBaseRuns[i]);
    }
    g_order.clear();
    mirel_lookup(p.inner)();
    EXPECT_EQ(g_cpu.esp, esp0) << "the arguments and the return address removed";
    V expect(kBaseRuns.begin() + static_cast<long>(p.pushed == 0 ? 5 : p.pushed), kBaseRuns.end());
    V bases;
    for (uint32_t a : g_order) {
        if (std::find(kBaseRuns.begin(), kBaseRuns.end(), a) != kBaseRuns.end()) bases.push_back(a);
    }
    EXPECT_EQ(bases, expect);
    const uint32_t d = ld32(r.slot);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(ld32(d + refl::kCFlags), kDone);
    EXPECT_EQ(ld32(d + refl::kCSize), r.size);
    EXPECT_EQ(ld32(d + refl::kCOwnGetter), r.own_get);
    EXPECT_EQ(ld32(d + refl::kCParent), ld32(slot_of_registration(r.parent_reg)));
}
INSTANTIATE_TEST_SUITE_P(Entries, InnerEntry,
                         ::testing::Values(Inner{0x000A6425, 0x000A63E0, 0}, Inner{0x000A676E, 0x000A6740, 3},
                                           Inner{0x000A7838, 0x000A7800, 4}));

TEST_F(ClassSet, ThunksAndLazyGettersRegisterTheirClassOnceAndGettersAnswerIt) {
    for (const Glue& g : kGlue) {
        if (std::string(g.family) != "thunk") continue;
        SCOPED_TRACE(g.name);
        plain(mirel_lookup(g.entry));
        EXPECT_NE(ld32(slot_of_registration(g.a)), 0u);
    }
    for (const Glue& g : kGlue) {
        if (std::string(g.family) != "getter") continue;
        SCOPED_TRACE(g.name);
        const uint32_t answer = plain(mirel_lookup(g.entry));
        EXPECT_NE(answer, 0u);
        EXPECT_EQ(answer, ld32(g.a));
        g_order.clear();
        EXPECT_EQ(plain(mirel_lookup(g.entry)), answer);
        EXPECT_TRUE(g_order.empty()) << "a registered class runs nothing";
    }
}

TEST_F(ClassSet, CreatorsYieldTheRegisteredImplementationNeverTheAbstractClass) {
    // The implementations: StreamObject's through its member registrar's
    // substitute, the binders' through their lazy getters.
    const uint32_t stream_impl = test_class(60), clock_impl = test_class(61);
    st32(stream_impl + obj::kClassInstanceSize, 48);
    st32(clock_impl + obj::kClassInstanceSize, 40);
    static uint32_t s_stream_impl = 0, s_clock_impl = 0;
    s_stream_impl = stream_impl;
    s_clock_impl = clock_impl;
    place(0x0009E780, [] {  // StreamObject's members: the substitute
        st32(ld32(0x003B7034) + obj::kClassSubstitute, 0x0009E4B0);
        ret();
    });
    place(0x0009E4B0, [] {
        g_cpu.eax = s_stream_impl;
        ret();
    });
    place(0x0009BB70, [] {  // FrameworkClockImpl's members: its substitute
        st32(ld32(0x003B6FD0) + obj::kClassSubstitute, 0x0009B8A0);
        ret();
    });
    place(0x0009B8A0, [] {
        g_cpu.eax = s_clock_impl;
        ret();
    });
    for (uint32_t binder : {0x000A0C60u, 0x000A1B60u, 0x000A6090u}) place(binder, mirel_lookup(binder));
    const uint32_t esp0 = g_cpu.esp;
    const uint32_t s = plain(mirel_lookup(0x000A1D00), 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(ld32(s), ld32(stream_impl + refl::kCVtable)) << "an instance of the default implementation";
    const uint32_t c = plain(mirel_lookup(0x000A5FC0), 0u);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(ld32(c), ld32(clock_impl + refl::kCVtable));
    EXPECT_EQ(ld32(ld32(0x003B6E84) + obj::kClassSubstitute), 0x000A1B30u);
    // Abstract classes of the binders yield their implementation classes.
    run(0x000A1B70);
    EXPECT_EQ(ld32(ld32(0x003B6EDC) + obj::kClassSubstitute), 0x000A0C30u);
    run(0x000A63E0);
    EXPECT_EQ(ld32(ld32(0x003B6FE8) + obj::kClassSubstitute), 0x000A5F90u);
    // Every concrete creator row makes an instance of its slot's class.
    for (const Glue& g : kGlue) {
        if (std::string(g.family) != "creator") continue;
        SCOPED_TRACE(g.name);
        run(g.b);
        const uint32_t registered = ld32(g.a);
        // Instances ask their table for their class: a table that answers it.
        if (registered != 0 && ld32(registered + refl::kCVtable) != 0) {
            object_table(ld32(registered + refl::kCVtable), registered);
        }
        const uint32_t made = plain(mirel_lookup(g.entry), main_heap);
        ASSERT_NE(made, 0u);
        const uint32_t cls = ld32(g.a);
        ASSERT_NE(cls, 0u);
        if (ld8(cls + refl::kCAbstract) == 0) {
            EXPECT_EQ(ld32(made), ld32(cls + refl::kCVtable));
        }
    }
}

// StreamObject's member declaration run for real: eight members from the
// creator table, their adjustments in order, the default implementation as
// the class's substitute.
std::vector<std::pair<uint32_t, uint32_t>> g_values;  // (member, value) through slot 33
void member_value() {
    g_values.emplace_back(g_cpu.ecx, ld32(arg(1)));
    ret(4);
}
uint32_t g_next_member = 0;
void member_creator() {
    g_cpu.eax = g_next_member;
    g_next_member += 0x100;
    ret();
}

TEST_F(ClassSet, StreamObjectDeclaresItsEightMembersAndItsImplementation) {
    constexpr uint32_t kCreators = 0x003970B4, kMembersAt = 0x02700000, kTextSlot = 0x02780000,
                       kMemberTable = 0x02790000;
    place(0x0009E780, mirel_lookup(0x0009E780));
    for (uint32_t k = 0; k < 64; ++k) st32(kMemberTable + 4 * k, kStubs + 16 * k);
    place(0x02791000, &member_value);
    st32(kMemberTable + 4 * 33, 0x02791000);
    place(0x02792000, &member_creator);
    g_next_member = kMembersAt;
    g_values.clear();
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t m = kMembersAt + 0x100 * k;
        gmemset(m, 0, 0x100);
        words(m, {kMemberTable, 2});
        st8(m + 0x26, 0xFF);
        st32(kCreators + 4 * k, 0x02792000);
    }
    st32(kMembersAt + 32, kTextSlot);
    cstr(0x00325730, "StreamName");
    run(0x0009FB80);
    const uint32_t d = ld32(0x003B7034);
    ASSERT_NE(d, 0u);
    const uint32_t list = ld32(d + refl::kCMembers);
    ASSERT_EQ(lds32(list + 12), 8);
    EXPECT_STREQ(gstr(ld32(kTextSlot)), "StreamName");
    auto m = [](uint32_t k) { return kMembersAt + 0x100 * k; };
    // The declaration's values, before the binding gives every member its own.
    ASSERT_GE(g_values.size(), 5u);
    using Values = std::vector<std::pair<uint32_t, uint32_t>>;
    const Values declared(g_values.begin(), g_values.begin() + 5);
    const Values expect = {{m(1), 0}, {m(2), 0}, {m(4), 0x100000}, {m(5), 0x100000}, {m(6), 0x1000}};
    EXPECT_EQ(declared, expect);
    EXPECT_EQ(ld32(m(1) + 0x34), 0x000911E0u);
    EXPECT_EQ(ld32(m(2) + 0x34), 0x00091210u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(ld8(m(k) + 0x26), (k == 3 || k == 7) ? 0 : 0xFF) << k;
    EXPECT_EQ(ld32(d + obj::kClassSubstitute), 0x0009E4B0u);
}

}  // namespace
