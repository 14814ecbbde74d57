// The member registrars of the core classes, read from their rows and run on
// synthetic tables: every item lands on its member, replacements leave the
// parent's list alone, classes named before they register are completed in
// place; and the members built one by one (the root's count word, the
// unsigned element member).
#include "game/refl/glue.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/arr/object_list.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/lists.h"
#include "game/refl/descriptors.h"
#include "game/refl/pointer_members.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/member_rows_support.h"
#include "game/refl/reflection_world.h"
#include "game/refl/registration.h"
#include "game/types/core_members.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using refl_test::ReflectionWorld;
using namespace refl::member_items;
using refl::MemberItem;
using refl::MemberOp;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

using refl_test::MembersRow;
#undef GLUE_MEMBERS
#define GLUE_MEMBERS GLUE_MEMBERS_AS_ROW
const MembersRow kRows[] = {
#include "game/types/core_members.mirel"
};
// The core framework classes' registrars (re-typed element members,
// interfaces and their substitutes, three framework classes).
const MembersRow kClassRows[] = {
#include "game/types/core_class_members.mirel"
};
#undef GLUE_MEMBERS

// Row i of both tables, kRows first.
const MembersRow& row_of(size_t i) {
    return i < std::size(kRows) ? kRows[i] : kClassRows[i - std::size(kRows)];
}

bool is_replacement(const MemberItem& it) {
    return it.op == MemberOp::replace_copy || it.op == MemberOp::replace_new;
}

// ------------------------------------------------------------- test world

constexpr uint32_t kT = 0x02700000;  // test functions
constexpr uint32_t kCreator = kT + 0x000, kNoParent = kT + 0x010, kVtGet = kT + 0x020;
constexpr uint32_t kNameField = 0x02740000;  // the name member's description: +8 = 12
constexpr uint32_t kTexts = 0x02800000;      // own member k's name at + 0x20 k
constexpr uint32_t kPublish = 0x02810000;    // own member k's publishing global at + 4 k
constexpr uint32_t kRoutines = 0x02820000;   // the FrameworkContext's routine list
constexpr uint32_t kOwnOffset = 0x200;       // own member k's offset: + 4 k
constexpr uint32_t kReplaceCreators[] = {0x0008C5A0, 0x000907D0};  // ObjectRefMember, EnumMember

// Slot 33 calls with a value (the address's 12 bytes as they were; the
// third word is compared for 12-byte values only).
struct ValueCall {
    uint32_t self, low, high, third = 0;
};
std::vector<ValueCall> g_values;
std::vector<uint32_t> g_creator_heaps;  // the heap each creator call was given
std::vector<uint32_t> g_created;        // what the creators made, in order
std::vector<uint32_t> g_cloned;         // slot 19: the sources copied
uint32_t g_next_member = 0;

class CoreMembers : public refl_test::ReflectionWorld {
protected:
    static inline CoreMembers* s_self = nullptr;

    void SetUp() override {
        ReflectionWorld::SetUp();
        words(kRoutines, {kRoutines + 0x100, 0, 8});
        st32(kFramework + obj::kFrameworkRoutines, kRoutines);
        words(kNameField, {0, 0, refl::kMName});
        st32(core::kMemberNameField, kNameField);
        s_self = this;
        g_values.clear();
        g_creator_heaps.clear();
        g_created.clear();
        g_cloned.clear();
        g_next_member = 100;
        place(kStubs + 16 * 33, &value_slot);
        place(kStubs + 16 * 23, &size_slot);
        place(kStubs + 16 * 19, &clone_slot);
        place(kCreator, &creator);
        for (uint32_t c : kReplaceCreators) place(c, &replace_creator);
        place(kNoParent, &zero);
        place(kVtGet, &zero);
        g_calls.clear();
    }

    // Slot 33: records a value passed by address (0: member initialisation).
    static void value_slot() {
        record(33, 1);
        const uint32_t at = arg(1);
        if (at != 0) g_values.push_back({g_cpu.ecx, ld32(at), ld32(at + 4), ld32(at + 8)});
        ret(4);
    }
    // Slot 23: the value size the member holds (so binding keeps a +20 a
    // registrar wrote).
    static void size_slot() {
        g_cpu.eax = ld16(g_cpu.ecx + refl::kMValueSize);
        ret();
    }
    // Slot 19: a copy of the descriptor with its own count.
    static void clone_slot() {
        record(19, 1);
        const uint32_t copy = s_self->fresh();
        gmemcpy(copy, g_cpu.ecx, 0x80);
        st32(copy + 4, 1);
        g_cloned.push_back(g_cpu.ecx);
        g_cpu.eax = copy;
        ret(4);
    }
    // A creator: a fresh descriptor with an empty value buffer.
    static void creator() {
        g_creator_heaps.push_back(arg(1));
        const uint32_t m = s_self->fresh();
        g_created.push_back(m);
        g_cpu.eax = m;
        ret();
    }
    // The replacements' creators: their value buffer holds an object.
    static void replace_creator() {
        g_creator_heaps.push_back(arg(1));
        const uint32_t m = s_self->fresh();
        st32(ld32(m + refl::kMValueBuffer), s_self->member(s_self->next_index(), 2));
        g_cpu.eax = m;
        ret();
    }
    static void zero() {
        g_cpu.eax = 0;
        ret();
    }
    // A guest function a field's value is taken from (F32CALL, CLASS_GET).
    static constexpr uint32_t kCalledAnswer = 0x5C000000;
    static inline uint32_t s_answered = 0;
    static void answer() {
        ++s_answered;
        g_cpu.eax = kCalledAnswer;
        ret();
    }
    static void four() {
        g_cpu.eax = 4;
        ret();
    }
    static uint32_t next_index() { return g_next_member++; }
    uint32_t fresh() { return member_with_buffer(next_index()); }
    // An inherited member named by the text at `name`.
    uint32_t inherited(uint32_t name) {
        const uint32_t m = member(next_index(), 2);
        st32(m + refl::kMName, name);
        return m;
    }
    // Own member tables of a row: names, publishing globals, offsets.
    void bind_tables(uint32_t names, uint32_t slots, uint32_t offsets, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            st32(names + 4 * k, cstr(kTexts + 0x20 * k, "own" + std::to_string(k)));
            st32(slots + 4 * k, kPublish + 4 * k);
            st32(offsets + 4 * k, kOwnOffset + 4 * k);
        }
    }
    static uint32_t pooled(const std::string& t, uint32_t at) { return s_self->intern(t, at); }
    static std::string text(uint32_t p) {
        return p == 0 ? std::string("(none)") : std::string(gstr(p));
    }
    static uint32_t routines_count() { return ld32(kRoutines + 4); }
    static uint32_t routine(uint32_t i) { return ld32(ld32(kRoutines) + 4 * i); }
};

// ------------------------------------------------------------- all rows

class RegistrarRows : public CoreMembers, public ::testing::WithParamInterface<size_t> {};

// What a class-slot function answers for a prefilled slot.
uint32_t fake_class(uint32_t slot) { return 0x02900000 + (slot & 0xFFFF) * 4; }
uint32_t fake_global(uint32_t g) { return 0x5A000000 + (g & 0xFFFFFF); }

TEST_P(RegistrarRows, EveryItemLandsOnItsMember) {
    const MembersRow& r = row_of(GetParam());
    SCOPED_TRACE(r.name);
    // Texts at the image addresses the items name.
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::string && it.a != 0) cstr(it.a, "text" + std::to_string(it.a));
        if (it.op == MemberOp::heap_name) cstr(it.a, "heap" + std::to_string(it.a));
        if (is_replacement(it)) cstr(it.a, "inherited" + std::to_string(it.a));
    }
    // Two plain inherited members and one of each replaced name.
    V inherited_members = {inherited(cstr(0x02830000, "first")),
                           inherited(cstr(0x02830010, "second"))};
    std::map<uint32_t, size_t> index_of_name;
    for (const MemberItem& it : r.items) {
        if (!is_replacement(it)) continue;
        index_of_name[it.a] = inherited_members.size();
        inherited_members.push_back(inherited(it.a));
    }
    const auto [parent, cls] = parent_and_class(inherited_members);
    const uint32_t first = static_cast<uint32_t>(inherited_members.size());
    st32(r.slot, cls);
    for (uint32_t k = 0; k < r.count; ++k) st32(r.creators + 4 * k, kCreator);
    bind_tables(r.names, r.slots, r.offsets, r.count);
    // Class slots, default instances and globals the items read.
    std::map<uint32_t, uint32_t> defaults;  // slot -> its default instance
    for (const MemberItem& it : r.items) {
        if (it.op == MemberOp::class_of && it.a != r.slot) st32(it.a, fake_class(it.a));
        if (it.op == MemberOp::default_of || it.op == MemberOp::ref_default) {
            if (!defaults.count(it.a)) defaults[it.a] = member(next_index());
            st32(it.a + 4, defaults[it.a]);
        }
        if (it.op == MemberOp::value_global) st32(it.a, fake_global(it.a));
        if (it.op == MemberOp::f32_call) place(it.b, &answer);
    }
    s_answered = 0;
    uint32_t calls = 0;  // F32CALL items: one call each
    const uint32_t root = ld32(core::kObjectBaseClass);
    g_calls.clear();

    plain(at(r.entry));

    // The list: the inherited members (replacements in their place), then
    // the creators' members in order, each bound to its table entry.
    const V list = members(cls);
    ASSERT_EQ(list.size(), first + r.count);
    ASSERT_EQ(g_created.size(), r.count);
    EXPECT_EQ(members(parent), inherited_members) << "the parent's list is untouched";
    for (uint32_t k = 0; k < r.count; ++k) {
        const uint32_t m = list[first + k];
        EXPECT_EQ(m, g_created[k]) << k;
        EXPECT_EQ(gstr(ld32(m + refl::kMName)), "own" + std::to_string(k)) << k;
        EXPECT_EQ(ld32(m + refl::kMOffset), kOwnOffset + 4 * k) << k;
        EXPECT_EQ(ld32(m + refl::kMOwner), cls) << k;
        EXPECT_EQ(ld32(kPublish + 4 * k), m) << k;
        EXPECT_EQ(ld32(m + 4), 1u) << k << ": the list's reference alone";
    }
    for (uint32_t h : g_creator_heaps) EXPECT_EQ(h, main_heap) << "the class descriptors' heap";

    // Replay the items on a model of the bytes they write.
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> bytes;
    auto put = [&](uint32_t m, uint32_t off, uint32_t width, uint32_t v) {
        for (uint32_t i = 0; i < width; ++i)
            bytes[{m, off + i}] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::vector<ValueCall> values;
    std::set<size_t> wide;  // the 12-byte values among them
    std::vector<std::pair<uint32_t, const MemberItem*>> buffers;  // checked below
    std::set<uint32_t> replaced;
    uint32_t target = 0;
    V routines;
    for (const MemberItem& it : r.items) {
        if (is_replacement(it)) {
            const size_t i = index_of_name.at(it.a);
            target = list[i];
            replaced.insert(static_cast<uint32_t>(i));
            EXPECT_NE(target, inherited_members[i]);
            const uint32_t publish = it.op == MemberOp::replace_copy ? it.b : it.c;
            EXPECT_EQ(ld32(target + refl::kMSlotPointer), publish);
            EXPECT_EQ(ld32(publish), target);
            EXPECT_EQ(ld32(target + 4), 1u);
            EXPECT_EQ(ld32(inherited_members[i] + 4), 1u) << "the class's reference dropped";
            if (it.op == MemberOp::replace_new) {
                EXPECT_EQ(text(ld32(target + refl::kMName)), gstr(it.a));
                EXPECT_EQ(ld32(target + refl::kMOffset), it.d);
                EXPECT_EQ(ld32(target + refl::kMOwner), cls);
            } else {
                EXPECT_EQ(g_cloned.at(replaced.size() - 1), inherited_members[i]);
            }
            continue;
        }
        const uint32_t m = it.k == R ? target : (it.k >= 0 ? list[first + it.k] : 0);
        switch (it.op) {
            case MemberOp::f8: put(m, it.a, 1, it.b); break;
            case MemberOp::f16: put(m, it.a, 2, it.b); break;
            case MemberOp::f32: put(m, it.a, 4, it.b); break;
            case MemberOp::f32_global: put(m, it.a, 4, ld32(it.b)); break;
            case MemberOp::class_of: put(m, 56, 4, it.a == r.slot ? cls : fake_class(it.a)); break;
            case MemberOp::default_of: put(m, 60, 4, defaults.at(it.a)); break;
            case MemberOp::string:
            case MemberOp::ref_default:
            case MemberOp::ref_clear: buffers.push_back({m, &it}); break;
            case MemberOp::value: values.push_back({m, it.a, 0}); break;
            case MemberOp::value_byte: values.push_back({m, it.a & 0xFF, 0}); break;
            case MemberOp::value_global: values.push_back({m, fake_global(it.a), 0}); break;
            case MemberOp::value64: values.push_back({m, it.a, it.b}); break;
            case MemberOp::value96:
                wide.insert(values.size());
                values.push_back({m, it.a, it.b, it.c});
                break;
            case MemberOp::f32_call:
                put(m, it.a, 4, kCalledAnswer);
                ++calls;
                break;
            case MemberOp::class_byte: EXPECT_EQ(ld8(cls + it.a), it.b); break;
            case MemberOp::heap_name:
                EXPECT_EQ(text(ld32(cls + refl::kCHeapName)), gstr(it.a));
                break;
            case MemberOp::substitute: EXPECT_EQ(ld32(cls + 60), it.a); break;
            case MemberOp::implements: EXPECT_EQ(ld32(cls + 64), it.a); break;
            case MemberOp::exit_routine: routines.push_back(it.a); break;
            default: ADD_FAILURE() << "item not checked"; break;
        }
    }
    for (const auto& [where, byte] : bytes) {
        EXPECT_EQ(ld8(where.first + where.second), byte)
            << "member " << hex(where.first) << " +" << where.second;
    }
    for (const auto& [m, it] : buffers) {
        const uint32_t held = ld32(ld32(m + refl::kMValueBuffer));
        if (it->op == MemberOp::string) {
            EXPECT_EQ(text(held), it->a == 0 ? "(none)" : gstr(it->a));
        } else if (it->op == MemberOp::ref_default) {
            EXPECT_EQ(held, defaults.at(it->a));
            EXPECT_EQ(ld32(held + 4), 2u) << "one reference taken";
        } else {
            EXPECT_EQ(held, 0u);
        }
    }
    ASSERT_EQ(g_values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(g_values[i].self, values[i].self) << i;
        EXPECT_EQ(g_values[i].low, values[i].low) << i;
        EXPECT_EQ(g_values[i].high, values[i].high) << i;
        if (wide.count(i)) {
            EXPECT_EQ(g_values[i].third, values[i].third) << i;
        }
    }
    EXPECT_EQ(s_answered, calls);
    ASSERT_EQ(routines_count(), routines.size());
    for (uint32_t i = 0; i < routines.size(); ++i) EXPECT_EQ(routine(i), routines[i]);
    // Inherited members not replaced stay where they were.
    for (uint32_t i = 0; i < first; ++i) {
        if (!replaced.count(i)) {
            EXPECT_EQ(list[i], inherited_members[i]) << i;
        }
    }
    EXPECT_EQ(ld32(core::kObjectBaseClass), root);
}

INSTANTIATE_TEST_SUITE_P(CoreRegistrars, RegistrarRows,
                         ::testing::Range<size_t>(0, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(kRows[p.param].name);
                         });
INSTANTIATE_TEST_SUITE_P(CoreClassRegistrars, RegistrarRows,
                         ::testing::Range<size_t>(std::size(kRows),
                                                  std::size(kRows) + std::size(kClassRows)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(row_of(p.param).name);
                         });

TEST(CoreMemberRows, EightyFourRegistrarsEachAtItsOwnSlot) {
    EXPECT_EQ(std::size(kRows), 84u);
    std::set<uint32_t> entries, slots;
    for (const MembersRow& r : kRows) {
        entries.insert(r.entry);
        slots.insert(r.slot);
        EXPECT_NE(mirel_lookup(r.entry), nullptr) << r.name;
        EXPECT_GE(r.count, 1u) << r.name;
        // The four tables lie one after another with one stride.
        const uint32_t stride = r.slots - r.names;
        EXPECT_EQ(r.offsets - r.slots, stride) << r.name;
        EXPECT_EQ(r.creators - r.offsets, stride) << r.name;
        const uint32_t extra = stride - 4 * r.count;
        const bool roomy = r.entry == 0x00091E90 || r.entry == 0x00094310 || r.entry == 0x00094D20;
        EXPECT_EQ(extra, roomy ? 4u : 0u) << r.name;
        for (const MemberItem& it : r.items) {
            if (it.k != R) {
                EXPECT_LT(static_cast<uint32_t>(it.k), r.count) << r.name;
            }
        }
    }
    EXPECT_EQ(entries.size(), 84u);
    EXPECT_EQ(slots.size(), 84u);
}

// ------------------------------------------------------- targeted cases

// A registrar of a synthetic class: tables at kTables, items run by the
// shared body.
constexpr uint32_t kSlot = 0x02850000, kTables = 0x02860000;
constexpr uint32_t kNames = kTables, kSlots = kTables + 0x40, kOffsets = kTables + 0x80,
                   kCreators = kTables + 0xC0;
constexpr uint32_t kSlotLater = 0x02850010, kKindSlot = 0x02850020, kKindReg = kT + 0x110;
constexpr uint32_t kMissing = 0x02870000, kOld = 0x02870100;

class SyntheticRegistrar : public CoreMembers {
protected:
    uint32_t parent = 0, cls = 0;
    V inherited_members;
    void make(uint32_t n_inherited, uint32_t n_own) {
        inherited_members.clear();
        for (uint32_t i = 0; i < n_inherited; ++i) {
            inherited_members.push_back(
                inherited(cstr(0x02880000 + 0x10 * i, "in" + std::to_string(i))));
        }
        std::tie(parent, cls) = parent_and_class(inherited_members);
        st32(kSlot, cls);
        for (uint32_t k = 0; k < n_own; ++k) st32(kCreators + 4 * k, kCreator);
        bind_tables(kNames, kSlots, kOffsets, n_own);
    }
};

template <uint32_t Count>
void registrar_value_and_field() {
    refl::members_body(kSlot, kCreators, Count, kNames, kSlots, kOffsets,
                       {F32(0, 52, 0x11223344), V33(1, 7), F8(1, 38, 0)});
}

TEST_F(SyntheticRegistrar, TableEntryKIsMemberFirstPlusK) {
    make(3, 2);
    const mirel_fn registrar = &registrar_value_and_field<2>;
    EXPECT_EQ(plain(registrar), cls);
    const V list = members(cls);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(V(list.begin(), list.begin() + 3), inherited_members);
    EXPECT_EQ(V(list.begin() + 3, list.end()), g_created);
    EXPECT_EQ(ld32(list[3] + 52), 0x11223344u);
    EXPECT_EQ(ld8(list[4] + 38), 0u);
    EXPECT_EQ(ld8(list[3] + 38), 0u) << "as the test member was made";
    ASSERT_EQ(g_values.size(), 1u);
    EXPECT_EQ(g_values[0].self, list[4]);
    EXPECT_EQ(g_values[0].low, 7u);
    // Binding entry 0 went to member 3; the inherited ones keep their names.
    EXPECT_EQ(gstr(ld32(list[3] + refl::kMName)), std::string("own0"));
    EXPECT_EQ(gstr(ld32(list[4] + refl::kMName)), std::string("own1"));
    EXPECT_EQ(gstr(ld32(list[0] + refl::kMName)), std::string("in0"));
    EXPECT_EQ(ld32(kPublish), list[3]);
    EXPECT_EQ(members(parent), inherited_members);
}

TEST_F(SyntheticRegistrar, AnItemBeyondTheAddedMembersIsSkipped) {
    make(1, 1);
    // The table holds one creator but the row names member 1 as well.
    const mirel_fn registrar = &registrar_value_and_field<1>;
    plain(registrar);
    const V list = members(cls);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(ld32(list[1] + 52), 0x11223344u);
    EXPECT_TRUE(g_values.empty());
    EXPECT_EQ(ld8(list[0] + 38), 0u) << "nothing written on the inherited member";
}

void registrar_names_a_later_class() {
    refl::members_body(kSlot, kCreators, 1, kNames, kSlots, kOffsets, {CLASS(0, kSlotLater)});
}

}  // namespace

// The class named before it registers: (name, entry, form, abstract, slot,
// parent registration, parent getter, own getter, name, size, virtual-table
// getter, member registrar, extra initialiser, initialiser array).
GLUE_REGISTER(test_reg_later, 0x02700200, A, 0, 0x02850010, 0x02700010, 0x02700010, 0x02700210,
              0x02890000, 24, 0x02700020, 0, 0, 0)
// ObjectBase registered with its member registrar.
GLUE_REGISTER(test_reg_root, 0x02700220, A, 0, 0x003B724C, 0x02700010, 0x02700010, 0x0005A0E0,
              0x02890010, 8, 0x02700020, 0x000963B0, 0, 0)

namespace {

TEST_F(SyntheticRegistrar, AClassNamedBeforeItRegistersIsRegisteredInPlace) {
    make(0, 1);
    st32(kSlotLater, 0);
    const mirel_fn registrar = &registrar_names_a_later_class;
    plain(registrar);
    const uint32_t early = ld32(kSlotLater);
    ASSERT_NE(early, 0u) << "created empty by the class-slot function";
    EXPECT_EQ(ld32(members(cls)[0] + 56), early);
    EXPECT_EQ(ld32(early + refl::kCFlags), 0u) << "not registered yet";
    EXPECT_EQ(ld32(early + refl::kCName), 0u);

    cstr(0x02890000, "Later");
    place(0x02700200, &test_reg_later);
    plain(&obj_run_type_init, 0x02700200u);
    EXPECT_EQ(ld32(kSlotLater), early);
    EXPECT_EQ(gstr(ld32(early + refl::kCName)), std::string("Later"));
    EXPECT_EQ(ld32(early + refl::kCFlags),
              refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
    EXPECT_EQ(list_entries(kClassTable).back(), early);
    EXPECT_EQ(ld32(members(cls)[0] + 56), early);
}

void registrar_with_default() {
    refl::members_body(kSlot, kCreators, 1, kNames, kSlots, kOffsets,
                       {DEFAULT(0, kKindSlot, kKindReg)});
}
int g_kind_regs = 0;
uint32_t g_default_seen = 0xFFFFFFFF;  // +60 of the member when the kind registered

TEST_F(SyntheticRegistrar, AnElementKindIsRegisteredBeforeItsDefaultInstanceIsStored) {
    make(1, 1);
    st32(kKindSlot + 4, 0);
    g_kind_regs = 0;
    place(kKindReg, [] {
        ++g_kind_regs;
        g_default_seen = ld32(g_created.at(0) + 60);
        st32(kKindSlot + 4, 0x02890100);
        g_cpu.eax = 0;
        ret();
    });
    const mirel_fn registrar = &registrar_with_default;
    st32(kSlotLater, 0);
    plain(registrar);
    EXPECT_EQ(g_kind_regs, 1);
    EXPECT_EQ(g_default_seen, 0u);
    EXPECT_EQ(ld32(members(cls)[1] + 60), 0x02890100u);
    // With a default instance there is no registration.
    make(1, 1);
    plain(registrar);
    EXPECT_EQ(g_kind_regs, 1);
    EXPECT_EQ(ld32(members(cls)[1] + 60), 0x02890100u);
}

void registrar_with_strings() {
    refl::members_body(kSlot, kCreators, 2, kNames, kSlots, kOffsets,
                       {STR(0, kOld + 0x40), STR(1, 0)});
}

TEST_F(SyntheticRegistrar, AStringValueReleasesTheOneItReplaces) {
    make(0, 2);
    // The creators' buffers already hold a string each.
    place(kCreator, [] {
        creator();
        const uint32_t m = g_cpu.eax;
        const uint32_t before = pooled("before", kOld);
        st32(ld32(m + refl::kMValueBuffer), before);
        g_cpu.eax = m;
    });
    cstr(kOld + 0x40, "after");
    const mirel_fn registrar = &registrar_with_strings;
    plain(registrar);
    const V list = members(cls);
    const uint32_t held = ld32(ld32(list[0] + refl::kMValueBuffer));
    EXPECT_EQ(gstr(held), std::string("after"));
    EXPECT_EQ(refs(held), 1u);
    EXPECT_EQ(ld32(ld32(list[1] + refl::kMValueBuffer)), 0u) << "storing 0 leaves it empty";
    // "before" lost both holders: it is gone from the pool.
    for (const std::string& t : texts()) EXPECT_NE(t, "before");
}

void registrar_replacing_missing() {
    refl::members_body(
        kSlot, kCreators, 1, kNames, kSlots, kOffsets,
        {REPLACE_COPY(kMissing, 0x02890200), F8(R, 38, 0), V33(R, 5),
         REPLACE_NEW(kMissing, kCreator, 0x02890204, 24), F8(R, 38, 0), F32(0, 52, 9)});
}

TEST_F(SyntheticRegistrar, AMemberToReplaceThatIsNotInTheListIsSkipped) {
    make(2, 1);
    cstr(kMissing, "absent");
    const mirel_fn registrar = &registrar_replacing_missing;
    plain(registrar);
    const V list = members(cls);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(V(list.begin(), list.begin() + 2), inherited_members);
    EXPECT_EQ(ld32(list[2] + 52), 9u) << "the items after the replacement still run";
    EXPECT_TRUE(calls_of(19).empty());
    EXPECT_TRUE(g_values.empty());
    EXPECT_EQ(g_created.size(), 1u) << "no replacement was created";
    EXPECT_EQ(ld32(0x02890200), 0u);
    EXPECT_EQ(ld32(0x02890204), 0u);
    for (uint32_t m : inherited_members) EXPECT_EQ(ld8(m + 38), 0u);
    for (uint32_t m : inherited_members) EXPECT_EQ(ld32(m + 4), 2u);
}

void registrar_with_class_items() {
    refl::members_body(kSlot, kCreators, 1, kNames, kSlots, kOffsets,
                       {SUBST(0x00012340), CLASS_BYTE(25, 0), F8(0, 38, 0), HOOK64(0x00056780),
                        HEAP_NAME(0x02890300), EXIT(0x00090AB0)});
}
uint32_t g_seen_byte = 0xFF, g_seen_substitute = 0xFF, g_seen_name = 0xFF;

TEST_F(SyntheticRegistrar, ClassItemsRunBeforeTheMembersAreAddedOrAfterBinding) {
    make(0, 1);
    cstr(0x02890300, "levels");
    place(kCreator, [] {
        const uint32_t c = ld32(kSlot);
        g_seen_byte = ld8(c + 25);
        g_seen_substitute = ld32(c + 60);
        g_seen_name = ld32(c + refl::kCHeapName);
        creator();
    });
    st8(cls + 25, 1);
    const mirel_fn registrar = &registrar_with_class_items;
    plain(registrar);
    EXPECT_EQ(g_seen_byte, 0u) << "the byte was written first";
    EXPECT_NE(g_seen_name, 0u) << "so was the heap name";
    EXPECT_EQ(g_seen_substitute, 0u) << "the substitute comes after binding";
    EXPECT_EQ(text(ld32(cls + refl::kCHeapName)), "levels");
    EXPECT_EQ(ld32(cls + 60), 0x00012340u);
    EXPECT_EQ(ld32(cls + 64), 0x00056780u);
    EXPECT_EQ(routines_count(), 1u);
    EXPECT_EQ(routine(0), 0x00090AB0u);
    EXPECT_EQ(ld8(members(cls)[0] + 38), 0u);
}

// ------------------------------------------------- the root's members

class RootMembers : public CoreMembers {
protected:
    static constexpr uint32_t kUInt32Vtable = 0x003206C8;
    void SetUp() override {
        CoreMembers::SetUp();
        place(kStubs + 16 * 23, &om_test::answer<23, om_test::kAnswer23>);
        object_table(kUInt32Vtable, 0);
        // A UInt32Member: no kind record, 4-byte values.
        place(kT + 0x300, &zero);
        place(kT + 0x310, &four);
        st32(kUInt32Vtable + 4 * 21, kT + 0x300);
        st32(kUInt32Vtable + 4 * 23, kT + 0x310);
        cstr(0x00324BB4, "count");
        cstr(0x00324BA4, "flags");
        cstr(0x00324A48, "value");
        cstr(0x02890010, "ObjectBase");
        st32(0x003B6D48, 0);
        st32(0x003B6574, 0);
    }
};

TEST_F(RootMembers, RegisteringObjectBaseGivesItTwoUnsignedMembersAtTheCountWord) {
    st32(core::kObjectBaseClass, 0);
    place(0x02700220, &test_reg_root);
    plain(&obj_run_type_init, 0x02700220u);
    const uint32_t root = ld32(core::kObjectBaseClass);
    ASSERT_NE(root, 0u);
    const V list = members(root);
    ASSERT_EQ(list.size(), 2u);
    const char* names[] = {"count", "flags"};
    const uint32_t published[] = {0x003B6D48, 0x003B6574};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t m = list[i];
        EXPECT_EQ(ld32(m), kUInt32Vtable) << "a UInt32Member";
        EXPECT_EQ(ld32(m + refl::kMOffset), 4u);
        EXPECT_EQ(gstr(ld32(m + refl::kMName)), std::string(names[i]));
        EXPECT_EQ(ld32(m + refl::kMSlotPointer), published[i]);
        EXPECT_EQ(ld32(published[i]), m);
        EXPECT_EQ(ld8(m + 38), 0u);
        EXPECT_EQ(ld8(m + 36), 3u);
        EXPECT_EQ(ld32(m + 4) & core::kObjectCountMask, 1u) << "the list's reference alone";
        EXPECT_EQ(ld16(m + refl::kMTypeIndex), 0xFFFFu);
        EXPECT_EQ(ld16(m + refl::kMValueSize), 4u);
    }
    EXPECT_EQ(ld32(root + refl::kCFlags),
              refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
}

TEST_F(RootMembers, WithoutARootDescriptorNothingIsCreated) {
    st32(core::kObjectBaseClass, 0);
    plain(&types_members_ObjectBase);
    EXPECT_EQ(ld32(0x003B6D48), 0u);
    EXPECT_TRUE(calls_of(52).empty()) << "no allocation";
}

TEST_F(RootMembers, TheElementMemberGoesToTheReceiversList) {
    array_class(4, false);
    const uint32_t receiver = member(90);
    const uint32_t list = ref_array(0x02A00000, 0, 2);
    st32(receiver + refl::kOwnMembersList, list);
    method(&types_own_members_append_uint32, receiver);
    ASSERT_EQ(lds32(list + 8), 1);
    const uint32_t m = elements(list)[0];
    EXPECT_EQ(ld32(m), kUInt32Vtable);
    EXPECT_EQ(ld32(m + refl::kMOffset), 0u);
    EXPECT_EQ(gstr(ld32(m + refl::kMName)), std::string("value"));
    EXPECT_EQ(ld32(m + 4) & core::kObjectCountMask, 1u);
    const std::vector<Call> inits = calls_of(33);
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back().self, m) << "initialised as a member list's store does";
    EXPECT_EQ(inits.back().args, (V{0}));
    // A full list grows before the new descriptor goes to the old count.
    method(&types_own_members_append_uint32, receiver);
    ASSERT_EQ(lds32(list + 8), 2);
    method(&types_own_members_append_uint32, receiver);
    ASSERT_EQ(lds32(list + 8), 3);
    EXPECT_GE(lds32(list + 12), 3);
    EXPECT_EQ(elements(list)[0], m);
    EXPECT_EQ(ld32(elements(list)[2] + refl::kMOffset), 0u);
    // A receiver without a list is left alone.
    const uint32_t bare = member(91);
    method(&types_own_members_append_uint32, bare);
}

TEST(TypesMethodEmpty, ReturnsAtOnce) { EXPECT_NE(mirel_lookup(0x0009614F), nullptr); }

// ------------------------------------------- the core framework classes

const MembersRow& class_row(uint32_t entry) {
    for (const MembersRow& r : kClassRows) {
        if (r.entry == entry) return r;
    }
    ADD_FAILURE() << hex(entry);
    return kClassRows[0];
}

// The element types' registrations: make the shared instance (a member
// descriptor) in the word after their slot.
uint32_t g_element_word = 0, g_element_made = 0;
int g_element_runs = 0;
void element_registration() {
    ++g_element_runs;
    if (ld32(g_element_word) == 0) st32(g_element_word, g_element_made);
    g_cpu.eax = 0;
    ret();
}

class CoreClassRegistrar : public CoreMembers {
protected:
    static constexpr uint32_t kElementName = refl::kElementMemberName;
    // A class inheriting "count", the element member and "data".
    std::pair<uint32_t, uint32_t> array_like(V& inherited_members) {
        cstr(kElementName, "element");
        inherited_members = {inherited(cstr(0x02830000, "count")), inherited(kElementName),
                             inherited(cstr(0x02830010, "data"))};
        return parent_and_class(inherited_members);
    }
};

TEST_F(CoreClassRegistrar, RetypedElementMembersKeepTheirPlaceAndNameTheElementType) {
    const uint32_t retypers[] = {0x0009A080, 0x0009A120, 0x0009A270, 0x0009C020};
    for (const uint32_t entry : retypers) {
        const MembersRow& r = class_row(entry);
        SCOPED_TRACE(r.name);
        const MemberItem& copy = r.items[0];
        const MemberItem& element = r.items[1];
        ASSERT_EQ(copy.op, MemberOp::replace_copy);
        ASSERT_EQ(element.op, MemberOp::default_of);
        V inherited_members;
        const auto [parent, cls] = array_like(inherited_members);
        st32(r.slot, cls);
        // The element type's shared instance is made by its registration.
        g_element_word = element.a + 4;
        g_element_made = member(next_index());
        g_element_runs = 0;
        st32(g_element_word, 0);
        place(element.b, &element_registration);
        st32(copy.b, 0);
        g_cloned.clear();
        plain(at(r.entry));
        const V list = members(cls);
        ASSERT_EQ(list.size(), 3u) << "the count is unchanged";
        EXPECT_EQ(list[0], inherited_members[0]);
        EXPECT_EQ(list[2], inherited_members[2]);
        const uint32_t m = list[1];
        EXPECT_NE(m, inherited_members[1]);
        EXPECT_EQ(g_cloned, (V{inherited_members[1]}));
        EXPECT_EQ(g_element_runs, 1);
        EXPECT_EQ(ld32(m + 60), g_element_made);
        EXPECT_EQ(ld32(m + 56), 0u);
        EXPECT_EQ(ld32(m + refl::kMSlotPointer), copy.b);
        EXPECT_EQ(ld32(copy.b), m) << "the receiving word holds the new member";
        EXPECT_EQ(ld32(m + 4), 1u);
        EXPECT_EQ(members(parent), inherited_members);
        EXPECT_EQ(ld32(inherited_members[1] + 4), 1u) << "the class's reference dropped";
    }
}

TEST_F(CoreClassRegistrar, ARetypingRegistrarWithoutTheElementMemberChangesNothing) {
    const MembersRow& r = class_row(0x0009A080);
    const V inherited_members = {inherited(cstr(0x02830000, "count"))};
    const auto [parent, cls] = parent_and_class(inherited_members);
    st32(r.slot, cls);
    cstr(kElementName, "element");
    st32(r.items[0].b, 0x77);
    plain(at(r.entry));
    EXPECT_EQ(members(cls), inherited_members);
    EXPECT_TRUE(g_cloned.empty()) << "no copy asked of a missing member";
    EXPECT_EQ(ld32(r.items[0].b), 0x77u);
    EXPECT_EQ(ld32(inherited_members[0] + 4), 2u);
}

TEST_F(CoreClassRegistrar, OnlyTheFourthMemberOfTheStreamInterfaceGetsADefault) {
    const MembersRow& r = class_row(0x0009BB70);
    const auto [parent, cls] = parent_and_class({});
    st32(r.slot, cls);
    for (uint32_t k = 0; k < r.count; ++k) st32(r.creators + 4 * k, kCreator);
    bind_tables(r.names, r.slots, r.offsets, r.count);
    plain(at(r.entry));
    ASSERT_EQ(g_created.size(), 4u);
    ASSERT_EQ(g_values.size(), 1u);
    EXPECT_EQ(g_values[0].self, g_created[3]);
    EXPECT_EQ(g_values[0].low & 0xFF, 1u);
}

TEST_F(CoreClassRegistrar, EachInterfaceCreatesAnInstanceOfItsImplementation) {
    struct Interface {
        uint32_t registrar, impl_slot, impl_registration;
    };
    const Interface interfaces[] = {
        {0x0009BA70, 0x003B71C4, 0x000998C0}, {0x0009BB70, 0x003B71EC, 0x00099A40},
        {0x0009BBD0, 0x003B71F4, 0x00099AC0}, {0x0009BC20, 0x003B71F8, 0x00099B40},
        {0x0009BFB0, 0x003B71FC, 0x00099BC0}, {0x0009BFD0, 0x003B71C8, 0x00099940},
    };
    uint32_t n = 70;
    for (const Interface& i : interfaces) {
        const MembersRow& r = class_row(i.registrar);
        SCOPED_TRACE(r.name);
        const auto [parent, cls] = parent_and_class({});
        st32(r.slot, cls);
        for (uint32_t k = 0; k < r.count; ++k) st32(r.creators + 4 * k, kCreator);
        bind_tables(r.names, r.slots, r.offsets, r.count);
        plain(at(r.entry));
        // The implementation registers on the first request for an instance.
        const uint32_t impl = test_class(n++);
        st32(impl + obj::kClassInstanceSize, 0x30);
        st32(i.impl_slot, 0);
        g_element_word = i.impl_slot;
        g_element_made = impl;
        g_element_runs = 0;
        place(i.impl_registration, &element_registration);
        const uint32_t made = method(&obj_create_instance, cls, main_heap);
        ASSERT_NE(made, 0u);
        EXPECT_EQ(ld32(made), impl + 0x800) << "an instance of the implementation";
        EXPECT_EQ(g_element_runs, 1);
        // Registered now: a second request runs nothing.
        EXPECT_NE(method(&obj_create_instance, cls, 0u), 0u);
        EXPECT_EQ(g_element_runs, 1);
    }
}

}  // namespace
