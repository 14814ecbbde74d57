// Class registration from its rows: a synthetic chain of registration
// functions, descriptor creation, parent linking and class tables, member
// binding and the typed-array registrars, the creators, clones and
// virtual-table getters of the member kinds.
#include "game/refl/glue.h"

#include <string>
#include <vector>

#include "game/arr/object_list.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/lists.h"
#include "game/refl/descriptors.h"
#include "game/refl/registration.h"
#include "game/refl/reflection_world.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#undef GLUE_CREATOR
#undef GLUE_CLONE
#undef GLUE_ARRAY_MEMBERS
#undef GLUE_VTABLE_KIND
#undef GLUE_VTABLE
#define GLUE_CREATOR(name, entry, slot, reg, size, bootstrap) \
    {entry, slot, reg, size, GLUE_LIST bootstrap},
#define GLUE_CLONE(name, entry, reg, size, bootstrap)
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish)
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind)
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)
#define GLUE_LIST(...) V{__VA_ARGS__}

struct CreatorRow {
    uint32_t entry, slot, reg, size;
    V bootstrap;  // constructor, inline virtual table
};
const CreatorRow kCreators[] = {
#include "game/refl/registration.mirel"
};

#undef GLUE_CREATOR
#define GLUE_CREATOR(name, entry, slot, reg, size, bootstrap)
#undef GLUE_CLONE
#define GLUE_CLONE(name, entry, reg, size, bootstrap) {entry, reg, size, GLUE_LIST bootstrap},
struct CloneRow {
    uint32_t entry, reg, size;
    V bootstrap;  // copy constructor, virtual table, words cleared
};
const CloneRow kClones[] = {
#include "game/refl/registration.mirel"
};
#undef GLUE_CLONE
#define GLUE_CLONE(name, entry, reg, size, bootstrap)

#undef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish) \
    {entry, array_slot, element_word, element_reg, publish},
struct ArrayRow {
    uint32_t entry, array_slot, element_word, element_reg, publish;
};
const ArrayRow kArrays[] = {
#include "game/refl/registration.mirel"
};
#undef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish)

#undef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind) \
    {entry, size, vtable, refl::Kind::GLUE_UNPAREN kind},
struct KindRow {
    uint32_t entry, size, vtable;
    refl::Kind kind;
};
const KindRow kKindVtables[] = {
#include "game/refl/registration.mirel"
};
#undef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind)

#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) {entry, size, vtable, GLUE_LIST zeroed},
struct VtableRow {
    uint32_t entry, size, vtable;
    V zeroed;
};
const VtableRow kVtables[] = {
#include "game/refl/registration.mirel"
};

// Registration functions, constructors and the framework registration that
// the rows name but that are not written yet. This list may only shrink.
const V kNotBuilt = {};

bool built(uint32_t address) {
    for (uint32_t a : kNotBuilt) {
        if (a == address) return false;
    }
    return true;
}

// Base values of a member descriptor and those each kind adds, by offset
// and width, as the kind's constructor leaves them.
struct Field {
    uint32_t offset, width, value;
};
std::vector<Field> kind_fields(refl::Kind k) {
    std::vector<Field> f = {{4, 4, 1},  {8, 4, 0},  {12, 4, 0}, {16, 2, 0xFFFF}, {18, 2, 0},
                            {20, 2, 0}, {24, 4, 0}, {28, 4, 0}, {32, 4, 0},      {36, 1, 0},
                            {37, 1, 0}, {38, 1, 1}, {39, 1, 0}, {43, 1, 1},      {44, 1, 2}};
    auto set = [&](uint32_t off, uint32_t w, uint32_t v) {
        for (Field& x : f) {
            if (x.offset == off) {
                x = {off, w, v};
                return;
            }
        }
        f.push_back({off, w, v});
    };
    switch (k) {
        case refl::Kind::plain: break;
        case refl::Kind::word52: set(52, 4, 0); break;
        case refl::Kind::pointer: set(52, 1, 0); set(53, 1, 0); break;
        case refl::Kind::string: set(39, 1, 2); set(52, 1, 0); set(53, 1, 1); set(56, 1, 1); break;
        case refl::Kind::object_ref:
            set(52, 1, 0); set(53, 1, 0); set(56, 4, 0); set(60, 1, 1); set(64, 4, 0);
            break;
        case refl::Kind::array:
            set(36, 1, 3); set(39, 1, 2); set(52, 1, 0); set(53, 1, 0); set(56, 4, 0);
            set(60, 4, 0); set(64, 1, 1); set(65, 1, 1); set(66, 1, 1); set(68, 4, 0xFFFFFFFFu);
            set(72, 4, 0); set(76, 4, 0);
            break;
    }
    return f;
}
uint32_t load(uint32_t at, uint32_t width) {
    return width == 1 ? ld8(at) : width == 2 ? ld16(at) : ld32(at);
}

// ------------------------------------------------------------- test world

// Synthetic classes root, middle and leaf: their registration functions are
// GLUE_REGISTER lines at test addresses; getters, virtual-table getters,
// member registrars and initialisers are test functions that record.
constexpr uint32_t kT = 0x02700000;  // test functions
constexpr uint32_t kSlotRoot = 0x02710000, kSlotMid = 0x02710004, kSlotLeaf = 0x02710008,
                   kSlotShape = 0x0271000C;
constexpr uint32_t kNames = 0x02711000;  // "Root", "Middle", "Leaf", "Shape" at +0x10 steps
constexpr uint32_t kInits = 0x02712000;  // initialiser arrays: root, middle, leaf at +0x10 steps
constexpr uint32_t kRegRoot = kT + 0x000, kRegMid = kT + 0x010, kRegLeaf = kT + 0x020,
                   kRegShape = kT + 0x0A0;
constexpr uint32_t kNoParent = kT + 0x040;
constexpr uint32_t kGetRoot = kT + 0x050, kGetMid = kT + 0x060, kGetLeaf = kT + 0x070;
constexpr uint32_t kVtGet = kT + 0x080;
constexpr uint32_t kMembersRoot = kT + 0x090, kMembersMid = kT + 0x0B0, kMembersLeaf = kT + 0x0C0;
constexpr uint32_t kInit = kT + 0x100;  // initialiser n at kInit + 0x10 n
constexpr uint32_t kLeafVtable = 0x02740000;
constexpr uint32_t kNameIndexFind = 0x00074540;
constexpr uint32_t kClassTable = refl_test::ReflectionWorld::kClassTable;

std::vector<uint32_t> g_ran;          // initialisers run, by number
uint32_t g_vt_gets = 0;               // virtual-table getter calls
std::vector<uint32_t> g_flags_in;     // the leaf's flags seen by its member registrar
std::vector<uint32_t> g_registrars;   // member registrars run, by class slot
bool g_reenter = false;               // the leaf's registrar runs the leaf's registration
uint32_t g_reentered = 0xFFFFFFFF;    // what that inner run answered
uint32_t g_index_answer = 0xFFFFFFFF; // the name index's answer

template <uint32_t N>
void initialiser() {
    g_ran.push_back(N);
    ret();
}
template <uint32_t Slot>
void getter() {
    g_cpu.eax = ld32(Slot);
    ret();
}
void zero() {
    g_cpu.eax = 0;
    ret();
}
void vtable_getter() {
    ++g_vt_gets;
    g_cpu.eax = kLeafVtable;
    ret();
}
template <uint32_t Slot>
void registrar() {
    g_registrars.push_back(Slot);
    if (Slot == kSlotLeaf) {
        g_flags_in.push_back(ld32(ld32(kSlotLeaf) + refl::kCFlags));
        if (g_reenter) g_reentered = ccall(&obj_run_type_init, kRegLeaf);
    }
    ret();
}
void name_index_find() {
    g_cpu.eax = gstr(arg(1)) == std::string("Leaf") ? g_index_answer : 0xFFFFFFFF;
    ret(4);
}

}  // namespace

// The rows of the synthetic chain: (name, entry, form, abstract, slot,
// parent registration, parent getter, own getter, name, size, virtual-table
// getter, member registrar, extra initialiser, initialiser array).
GLUE_REGISTER(test_reg_root, 0x02700000, A, 0, 0x02710000, 0x02700040, 0x02700040, 0x02700050,
              0x02711000, 16, 0x02700080, 0x02700090, 0x02700120, 0x02712000)
GLUE_REGISTER(test_reg_mid, 0x02700010, A, 0, 0x02710004, 0x02700000, 0x02700050, 0x02700060,
              0x02711010, 24, 0x02700080, 0x027000B0, 0x02700130, 0x02712010)
GLUE_REGISTER(test_reg_leaf, 0x02700020, A, 0, 0x02710008, 0x02700010, 0x02700060, 0x02700070,
              0x02711020, 32, 0x02700080, 0x027000C0, 0x02700160, 0x02712020)
GLUE_REGISTER(test_reg_shape, 0x027000A0, A, 1, 0x0271000C, 0x02700000, 0x02700050, 0,
              0x02711030, 8, 0x02700080, 0, 0, 0)

namespace {

class Registration : public refl_test::ReflectionWorld {
protected:
    void SetUp() override {
        ReflectionWorld::SetUp();
        words(kLeafVtable, {0x11, 0x22, 0x33, 0});
        g_ran.clear();
        g_vt_gets = 0;
        g_flags_in.clear();
        g_registrars.clear();
        g_reenter = false;
        g_reentered = 0xFFFFFFFF;
        g_index_answer = 0xFFFFFFFF;
        place(kRegRoot, &test_reg_root);
        place(kRegMid, &test_reg_mid);
        place(kRegLeaf, &test_reg_leaf);
        place(kRegShape, &test_reg_shape);
        place(kNoParent, &zero);
        place(kGetRoot, &getter<kSlotRoot>);
        place(kGetMid, &getter<kSlotMid>);
        place(kGetLeaf, &getter<kSlotLeaf>);
        place(kVtGet, &vtable_getter);
        place(kMembersRoot, &registrar<kSlotRoot>);
        place(kMembersMid, &registrar<kSlotMid>);
        place(kMembersLeaf, &registrar<kSlotLeaf>);
        place(kNameIndexFind, &name_index_find);
        place(kInit + 0x10, &initialiser<1>);
        place(kInit + 0x20, &initialiser<2>);
        place(kInit + 0x30, &initialiser<3>);
        place(kInit + 0x40, &initialiser<4>);
        place(kInit + 0x50, &initialiser<5>);
        place(kInit + 0x60, &initialiser<6>);
        cstr(kNames, "Root");
        cstr(kNames + 0x10, "Middle");
        cstr(kNames + 0x20, "Leaf");
        cstr(kNames + 0x30, "Shape");
        // Root: array {1}, extra 2; middle: an empty array, extra 3; leaf:
        // array {4, 5}, extra 6.
        words(kInits, {kInit + 0x10, 0});
        words(kInits + 0x10, {0});
        words(kInits + 0x20, {kInit + 0x40, kInit + 0x50, 0});
        g_calls.clear();
    }

public:
    static uint32_t cls(uint32_t slot) { return ld32(slot); }
    static uint32_t flags(uint32_t slot) { return ld32(cls(slot) + refl::kCFlags); }
    uint32_t run(uint32_t reg) { return plain(&obj_run_type_init, reg); }
};

// ------------------------------------------------------- registration

TEST_F(Registration, AChainRegistersRootFirstAndRunsEveryInitialiserInOrder) {
    g_reenter = true;
    run(kRegLeaf);
    EXPECT_EQ(g_ran, (V{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(g_registrars, (V{kSlotRoot, kSlotMid, kSlotLeaf}));
    EXPECT_EQ(list_entries(kClassTable), (V{cls(kSlotRoot), cls(kSlotMid), cls(kSlotLeaf)}));
    // Inside its registrar the leaf was linked and registering; afterwards
    // it is linked, registered and laid out, and re-entry answered 0.
    EXPECT_EQ(g_flags_in, (V{refl::kParentLinked | refl::kRegistering}));
    EXPECT_EQ(g_reentered, 0u);
    for (uint32_t slot : {kSlotRoot, kSlotMid, kSlotLeaf}) {
        EXPECT_EQ(flags(slot), refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
        EXPECT_EQ(ld32(cls(slot) + 4) & core::kObjectCountMask, 1u) << "the table's reference";
    }
    const uint32_t leaf = cls(kSlotLeaf);
    EXPECT_EQ(ld32(leaf + refl::kCParent), cls(kSlotMid));
    EXPECT_EQ(gstr(ld32(leaf + refl::kCName)), std::string("Leaf"));
    EXPECT_EQ(ld32(leaf + refl::kCSize), 32u);
    EXPECT_EQ(ld32(leaf + refl::kCOwnGetter), kGetLeaf);
    EXPECT_EQ(ld32(leaf + refl::kCVtable), kLeafVtable);
    EXPECT_EQ(ld32(leaf + refl::kCIndex), 2u);
    EXPECT_EQ(list_entries(ld32(cls(kSlotMid) + refl::kCChildren)), (V{leaf}));
}

TEST_F(Registration, ARegisteredClassAnswersZeroAndChangesNothing) {
    run(kRegLeaf);
    const uint32_t leaf = cls(kSlotLeaf);
    const V before_members = members(leaf);
    const uint32_t count = ld32(leaf + 4), vt_gets = g_vt_gets;
    g_ran.clear();
    EXPECT_EQ(run(kRegLeaf), 0u);
    EXPECT_EQ(run(kRegMid), 0u);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(cls(kSlotLeaf), leaf);
    EXPECT_EQ(members(leaf), before_members);
    EXPECT_EQ(ld32(leaf + 4), count);
    EXPECT_EQ(ld32(leaf + refl::kCIndex), 2u);
    EXPECT_EQ(g_vt_gets, vt_gets);
    EXPECT_EQ(list_entries(kClassTable).size(), 3u);
}

TEST_F(Registration, AnAbstractClassNeverCallsItsVirtualTableGetter) {
    run(kRegRoot);
    const uint32_t vt_gets = g_vt_gets;
    EXPECT_NE(run(kRegShape), 0u) << "a list, empty, without initialisers";
    EXPECT_EQ(g_vt_gets, vt_gets);
    EXPECT_EQ(ld8(cls(kSlotShape) + refl::kCAbstract), 1u);
    EXPECT_EQ(flags(kSlotShape), refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
}

TEST_F(Registration, ADescriptorMadeByAClassSlotGetterIsCompletedInPlace) {
    const uint32_t early = plain(&refl_descriptor_create, main_heap);
    ASSERT_NE(early, 0u);
    st32(kSlotLeaf, early);
    run(kRegLeaf);
    EXPECT_EQ(cls(kSlotLeaf), early);
    EXPECT_EQ(gstr(ld32(early + refl::kCName)), std::string("Leaf"));
    EXPECT_EQ(list_entries(kClassTable).back(), early);
}

TEST_F(Registration, APrivateVirtualTableCopyNeedsAllThreeContextWords) {
    struct Case {
        uint32_t heap, on, names;
        bool copied;
    };
    const Case cases[] = {{1, 1, 1, true}, {0, 1, 1, false}, {1, 0, 1, false}, {1, 1, 0, false}};
    for (const Case& c : cases) {
        for (uint32_t slot : {kSlotRoot, kSlotMid, kSlotLeaf}) st32(slot, 0);
        st32(kFramework + refl::kFrameworkCopyHeap, c.heap ? other_heap : 0);
        st32(kFramework + refl::kFrameworkCopySwitch, c.on);
        st32(kFramework + refl::kFrameworkCopyNames, c.names ? 0x02750000 : 0);
        g_index_answer = 3;
        run(kRegLeaf);
        const uint32_t vt = ld32(cls(kSlotLeaf) + refl::kCVtable);
        EXPECT_EQ(vt != kLeafVtable, c.copied) << c.heap << c.on << c.names;
        EXPECT_EQ(ld32(vt), 0x11u);
        EXPECT_EQ(ld32(vt + 8), 0x33u);
        // Root and middle are not in the name index: their tables stay.
        EXPECT_EQ(ld32(cls(kSlotMid) + refl::kCVtable), kLeafVtable);
    }
}

TEST_F(Registration, AfterAMemberIsAddedAtRunTimeOnlyTheLayoutRunsAgain) {
    run(kRegLeaf);
    const uint32_t leaf = cls(kSlotLeaf);
    st32(leaf + refl::kCFlags, flags(kSlotLeaf) & ~refl::kLayoutDone);
    g_ran.clear();
    g_registrars.clear();
    const uint32_t vt_gets = g_vt_gets;
    run(kRegLeaf);
    EXPECT_EQ(g_ran, (V{4, 5}));
    EXPECT_TRUE(g_registrars.empty());
    EXPECT_EQ(g_vt_gets, vt_gets);
    EXPECT_EQ(list_entries(kClassTable).size(), 3u);
    EXPECT_EQ(flags(kSlotLeaf), refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
}

TEST_F(Registration, WithoutAHeapForTheListTheInitialisersAreDroppedWithAZeroList) {
    run(kRegMid);
    // No heap under the class descriptors' id now: the list cannot be made.
    st32(heap::kClassHeapId, 5);
    g_ran.clear();
    EXPECT_EQ(plain(&test_reg_leaf), 0u);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(flags(kSlotLeaf) & refl::kLayoutDone, refl::kLayoutDone);
}

// --------------------------------------------------- descriptors, parents

TEST_F(Registration, ABootstrapDescriptorHasItsInitialValues) {
    const uint32_t d = plain(&refl_descriptor_create, main_heap);
    ASSERT_NE(d, 0u);
    const std::vector<Field> fields = {
        {0, 4, refl::kClassVtable}, {4, 4, 1}, {8, 4, 0}, {12, 4, 0}, {16, 4, 1}, {20, 4, 0},
        {24, 1, 0}, {25, 1, 1}, {26, 1, 0}, {28, 4, 0}, {32, 4, 0}, {36, 4, 0}, {44, 4, 0},
        {48, 4, 0}, {52, 4, 0}, {56, 4, 0}, {60, 4, 0}, {64, 4, 0}, {68, 4, 0},
        {72, 4, 0xFFFFFFFFu}, {76, 4, 0}, {80, 4, 0}, {84, 4, 0}, {88, 2, 4}, {92, 4, 0}, {96, 4, 0}};
    for (const Field& f : fields) EXPECT_EQ(load(d + f.offset, f.width), f.value) << "+" << f.offset;
    const uint32_t members = ld32(d + refl::kCMembers);
    EXPECT_EQ(ld32(members), arr::kMemberListVtable);
    EXPECT_EQ(ld32(members + 12), 0u);
    EXPECT_EQ(arr::list_capacity(members), 4u);
    EXPECT_EQ(slots_on(d), (V{9, 7}));
}

TEST_F(Registration, ADescriptorThatCannotBeAllocatedIsZeroAndNothingIsCalled) {
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(plain(&refl_descriptor_create, main_heap), 0u);
    EXPECT_TRUE(calls_of(9).empty());
}

TEST_F(Registration, LinkingUnderAParentCopiesItsMembersAndLayout) {
    const V inherited = {member(1, 1), member(2, 1), member(3, 1), member(4, 1)};
    const uint32_t parent = plain(&refl_descriptor_create, main_heap);
    const uint32_t child = plain(&refl_descriptor_create, main_heap);
    const uint32_t plist = ld32(parent + refl::kCMembers);
    for (uint32_t m : inherited) obj::list_add(plist, m);
    words(parent + refl::kCPrefix, {8});
    st32(parent + refl::kCSize, 40);
    st16(parent + refl::kCAlignment, 16);
    st32(parent + refl::kCVtable, 0x02760000);
    method(&refl_set_parent, child, parent);
    EXPECT_EQ(members(child), inherited);
    EXPECT_EQ(counts(inherited), (V{2, 2, 2, 2}));
    EXPECT_EQ(ld32(child + refl::kCParent), parent);
    EXPECT_EQ(ld32(child + refl::kCPrefix), 8u);
    EXPECT_EQ(ld32(child + refl::kCSize), 40u);
    EXPECT_EQ(ld16(child + refl::kCAlignment), 16u);
    EXPECT_EQ(ld32(child + refl::kCVtable), 0x02760000u);
    EXPECT_EQ(list_entries(ld32(parent + refl::kCChildren)), (V{child}));
    EXPECT_EQ(ld32(child + 4), 1u) << "the children list takes no reference";
    // A zero parent changes nothing.
    const uint32_t other = plain(&refl_descriptor_create, main_heap);
    method(&refl_set_parent, other, 0u);
    EXPECT_EQ(ld32(other + refl::kCParent), 0u);
}

TEST_F(Registration, AClassEntersATableAfterItsMissingAncestors) {
    const uint32_t root = plain(&refl_descriptor_create, main_heap);
    const uint32_t mid = plain(&refl_descriptor_create, main_heap);
    const uint32_t leaf = plain(&refl_descriptor_create, main_heap);
    const uint32_t other = plain(&refl_descriptor_create, main_heap);
    st32(mid + refl::kCParent, root);
    st32(leaf + refl::kCParent, mid);
    st32(other + refl::kCParent, mid);
    array_class(4, false);
    const uint32_t table = ref_array(0x02770000, 0, 0);
    EXPECT_EQ(plain(&reg_class_table_add_with_ancestors, table, leaf), 2u);
    auto entries = [&] {
        V v;
        for (int32_t i = 0; i < lds32(table + 8); ++i) v.push_back(ld32(ld32(table + 16) + 4 * i));
        return v;
    };
    EXPECT_EQ(entries(), (V{root, mid, leaf}));
    EXPECT_EQ(counts({root, mid, leaf}), (V{2, 2, 2}));
    // Present: its index, nothing added; a parent chain present: appended alone.
    EXPECT_EQ(plain(&reg_class_table_add_with_ancestors, table, mid), 1u);
    EXPECT_EQ(plain(&reg_class_table_add_with_ancestors, table, other), 3u);
    EXPECT_EQ(entries(), (V{root, mid, leaf, other}));
}

// -------------------------------------------------------------- binding

class Binding : public Registration {
protected:
    static constexpr uint32_t kTables = 0x02780000;  // names, slots, offsets at +0, +0x20, +0x40
    static constexpr uint32_t kGlobalA = 0x02790000, kGlobalB = 0x02790004;
    uint32_t with_members(const V& ms) {
        const uint32_t d = plain(&refl_descriptor_create, main_heap);
        for (uint32_t m : ms) obj::list_add(ld32(d + refl::kCMembers), m);
        return d;
    }
};

TEST_F(Binding, APlusTwoMembersBindTableEntriesToTheNewMembersOnly) {
    V ms;
    for (uint32_t n = 1; n <= 5; ++n) ms.push_back(member(n));
    st32(ms[4] + kAnswer21, 0x02791000);  // member 4's kind record
    st16(0x02791000 + 18, 6);
    st32(ms[3] + kAnswer23, 4);
    const uint32_t d = with_members(ms);
    cstr(kTables + 0x80, "speed");
    words(kTables, {kTables + 0x80, 0});
    words(kTables + 0x20, {kGlobalA, 0});
    words(kTables + 0x40, {0x10, 0x14});
    method(&refl_bind_members, d, kTables, kTables + 0x20, kTables + 0x40, 3u);
    EXPECT_EQ(gstr(ld32(ms[3] + refl::kMName)), std::string("speed"));
    EXPECT_EQ(ld32(ms[4] + refl::kMName), 0u);
    EXPECT_EQ(ld32(ms[3] + refl::kMOffset), 0x10u);
    EXPECT_EQ(ld32(ms[4] + refl::kMOffset), 0x14u);
    EXPECT_EQ(ld32(ms[3] + refl::kMOwner), d);
    EXPECT_EQ(ld32(ms[4] + refl::kMOwner), d);
    EXPECT_EQ(ld32(kGlobalA), ms[3]);
    EXPECT_EQ(ld32(ms[4] + refl::kMSlotPointer), 0u);
    EXPECT_EQ(ld16(ms[3] + refl::kMTypeIndex), 0xFFFFu);
    EXPECT_EQ(ld16(ms[4] + refl::kMTypeIndex), 6u);
    EXPECT_EQ(ld16(ms[3] + refl::kMValueSize), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(slots_on(ms[i]).empty()) << i;
    // A first index at the count binds nothing.
    g_calls.clear();
    method(&refl_bind_members, d, kTables, kTables + 0x20, kTables + 0x40, 5u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Binding, BindingOneNamesAndPlacesWithoutInitialisingOrPublishing) {
    const uint32_t m = member(1);
    cstr(kTables + 0x80, "mass");
    method(&refl_member_bind_one, m, kTables + 0x80, kGlobalB, 0x24u, 0x02795000u);
    EXPECT_EQ(gstr(ld32(m + refl::kMName)), std::string("mass"));
    EXPECT_EQ(ld32(m + refl::kMOffset), 0x24u);
    EXPECT_EQ(ld32(m + refl::kMSlotPointer), kGlobalB);
    EXPECT_EQ(ld32(m + refl::kMOwner), 0x02795000u);
    EXPECT_EQ(ld32(kGlobalB), 0u);
    EXPECT_EQ(slots_on(m), (V{23}));
}

// The element member of an array class, found by the shared name, and a
// copy that slot 19 of the member table answers.
constexpr uint32_t kNameField = 0x027A0000, kElemName = 0x027A0100, kCopy = 0x027B0000;
void clone_answer() {
    record(19, 1);
    gmemcpy(kCopy, g_cpu.ecx, 0x80);
    st32(kCopy + 4, 1);
    g_cpu.eax = kCopy;
    ret(4);
}

class ArrayMembers : public Binding {
protected:
    uint32_t base = 0, array = 0, other = 0, elem = 0;
    void SetUp() override {
        Binding::SetUp();
        words(kNameField, {0, 0, 12});
        st32(core::kMemberNameField, kNameField);
        cstr(refl::kElementMemberName, "Elements");
        cstr(kElemName, "Elements");
        place(kStubs + 16 * 19, &clone_answer);
        prepare();
    }
    // A base class and an array class sharing `other` and the element
    // member (one reference from each list).
    void prepare() {
        other = member(1);
        elem = member(2, 0);
        st32(elem + refl::kMName, kElemName);
        base = with_members({other, elem});
        array = with_members({other, elem});
        obj::add_ref(elem);
        obj::add_ref(elem);
        g_calls.clear();
    }
};

TEST_F(ArrayMembers, EveryTypedArrayRegistrarReplacesTheElementMemberAtItsIndex) {
    for (const ArrayRow& r : kArrays) {
        SCOPED_TRACE(r.entry);
        prepare();
        st32(r.array_slot, array);
        st32(r.element_word, 0x027C0000);
        st32(r.publish, 0);
        iccall(r.entry);
        EXPECT_EQ(members(array), (V{other, kCopy}));
        EXPECT_EQ(members(base), (V{other, elem}));
        EXPECT_EQ(ld32(elem + 4), 1u) << "the array class's reference dropped";
        EXPECT_EQ(ld32(kCopy + 4), 1u);
        EXPECT_EQ(ld32(kCopy + 60), 0x027C0000u);
        EXPECT_EQ(ld32(kCopy + 56), 0u);
        EXPECT_EQ(ld32(kCopy + refl::kMSlotPointer), r.publish);
        EXPECT_EQ(ld32(r.publish), kCopy);
        EXPECT_EQ(calls_of(19).at(0).args, (V{1}));
    }
}

TEST_F(ArrayMembers, TheElementKindIsRegisteredFirstWhenItHasNoDefaultInstance) {
    const ArrayRow& r = kArrays[2];  // Int32Array
    st32(r.array_slot, array);
    st32(r.element_word, 0);
    static uint32_t s_word;
    s_word = r.element_word;
    place(r.element_reg, [] {
        st32(s_word, 0x027C0040);
        g_cpu.eax = 0;
        ret();
    });
    iccall(r.entry);
    EXPECT_EQ(ld32(kCopy + 60), 0x027C0040u);
}

TEST_F(ArrayMembers, AClassWithoutTheElementMemberIsLeftAsItWas) {
    const uint32_t bare = with_members({other});
    st32(kArrays[0].array_slot, bare);
    iccall(kArrays[0].entry);
    EXPECT_EQ(members(bare), (V{other}));
    EXPECT_TRUE(calls_of(19).empty());
}

TEST_F(ArrayMembers, ThePlainObjectArrayGetsAnElementCopyWithoutItsFlag) {
    st32(0x003B6F58, array);
    st32(0x003B6F44, 0x027C0080);
    st8(elem + 66, 1);
    plain(&refl_override_plain_array_member);
    EXPECT_EQ(members(array), (V{other, kCopy}));
    EXPECT_EQ(ld32(kCopy + 60), 0x027C0080u);
    EXPECT_EQ(ld8(kCopy + 66), 0u);
    EXPECT_EQ(ld32(kCopy + refl::kMSlotPointer), 0x003B6478u);
    EXPECT_EQ(members(base), (V{other, elem}));
}

// --------------------------------------------- creators, clones, getters

TEST_F(Registration, EveryCreatorBuildsOnTheBootstrapPath) {
    for (const CreatorRow& r : kCreators) {
        SCOPED_TRACE(r.entry);
        const uint32_t vt = r.bootstrap[1] != 0 ? r.bootstrap[1] : 0;
        if (vt != 0) object_table(vt, 0);
        for (uint32_t t : {0x00318A98u, 0x00322368u, 0x00322458u, 0x003205D8u, 0x00322278u}) object_table(t, 0);
        g_calls.clear();
        const uint32_t o = iccall(r.entry, main_heap);
        ASSERT_NE(o, 0u);
        EXPECT_EQ(ld32(o + 4), 1u);
        EXPECT_EQ(slots_on(o), (V{9, 7}));
        EXPECT_EQ(calls_of(7).back().args, (V{0}));
        if (vt != 0) {
            EXPECT_EQ(ld32(o), vt);
            for (const Field& f : kind_fields(refl::Kind::plain)) {
                EXPECT_EQ(load(o + f.offset, f.width), f.value) << "+" << f.offset;
            }
        }
    }
}

TEST_F(Registration, TheInPlaceConstructorsLeaveTheirKindsValues) {
    struct Case {
        mirel_fn fn;
        uint32_t vtable;
        refl::Kind kind;
    };
    const Case cases[] = {{&refl_construct_StringMember, 0x003205D8, refl::Kind::string},
                          {&refl_construct_ArrayMember, 0x00322278, refl::Kind::array},
                          {&refl_construct_ObjectRefMember, 0x00322368, refl::Kind::object_ref},
                          {&refl_construct_PointerMember, 0x00322458, refl::Kind::pointer}};
    for (const Case& c : cases) {
        const uint32_t block = 0x027D0000;
        gmemset(block, 0xEE, 0x60);
        EXPECT_EQ(method(c.fn, block, 1u), block);
        EXPECT_EQ(ld32(block), c.vtable);
        for (const Field& f : kind_fields(c.kind)) {
            EXPECT_EQ(load(block + f.offset, f.width), f.value) << c.vtable << " +" << f.offset;
        }
    }
}

TEST_F(Registration, CreatorsWithReflectionUpRegisterAndCreateThroughTheRegistry) {
    st8(kFramework, 1);
    const uint32_t c = test_class(10);
    st32(c + refl::kCSize, 0x40);
    for (const CreatorRow& r : kCreators) {
        SCOPED_TRACE(r.entry);
        st32(r.slot, c);
        const uint32_t o = iccall(r.entry, main_heap);
        // The registration was called first (one not written yet: the call
        // is recorded and skipped; a written one registers the class).
        bool asked = false;
        for (const auto& t : g_icall_trace) {
            if (t.load() == r.reg) asked = true;
        }
        if (built(r.reg)) {
            EXPECT_NE(ld32(c + refl::kCFlags) & refl::kLayoutDone, 0u);
        } else {
            EXPECT_TRUE(asked);
        }
        ASSERT_NE(o, 0u);
        EXPECT_EQ(ld32(o), c + 0x800);
        EXPECT_NE(iccall(r.entry, main_heap), o);
    }
}

TEST_F(Registration, BootstrapClonesShareTheNameAndIgnoreTheMode) {
    const uint32_t name = intern("weight");
    for (const CloneRow& r : kClones) {
        if (r.bootstrap[0] == 0x000727B0) continue;  // the list clone: below
        SCOPED_TRACE(r.entry);
        const uint32_t source = member(20);
        st32(source + refl::kMName, name);
        st32(source + 96, 0);
        for (uint32_t mode : {0u, 1u, 2u}) {
            const uint32_t refs_before = refs(name);
            const uint32_t copy = method(mirel_lookup(r.entry), source, mode);
            ASSERT_NE(copy, 0u);
            if (r.bootstrap[1] != 0) {
                EXPECT_EQ(ld32(copy), r.bootstrap[1]);
            }
            if (r.bootstrap[2] == 28) {
                EXPECT_EQ(ld32(copy + 28), 0u);
                EXPECT_EQ(ld32(copy + 96), 0u);
            } else {
                EXPECT_EQ(ld32(copy + refl::kMName), name);
                EXPECT_EQ(refs(name), refs_before + 1);
            }
        }
    }
}

TEST_F(Registration, ClonesWithReflectionUpRegisterAndCopyThroughTheRegistry) {
    st8(kFramework, 1);
    const uint32_t c = test_class(11);
    st32(c + refl::kCSize, 0x40);
    const uint32_t source = instance(c);
    // The registration of the first row's class is a stand-in that counts.
    static int s_regs;
    s_regs = 0;
    place(kClones[0].reg, [] {
        ++s_regs;
        g_cpu.eax = 0;
        ret();
    });
    EXPECT_NE(method(mirel_lookup(kClones[0].entry), source, 1u), 0u);
    EXPECT_EQ(s_regs, 1);
    for (const CloneRow& r : kClones) {
        SCOPED_TRACE(r.entry);
        const uint32_t copy = method(mirel_lookup(r.entry), source, 1u);
        ASSERT_NE(copy, 0u);
        EXPECT_NE(copy, source);
        EXPECT_EQ(ld32(copy), c + 0x800);
    }
}

TEST_F(Registration, TheMemberListCloneCopiesTheEntries) {
    const V ms = {member(1), member(2)};
    const uint32_t source = ld32(plain(&refl_descriptor_create, main_heap) + refl::kCMembers);
    for (uint32_t m : ms) obj::list_add(source, m);
    const uint32_t copy = method(mirel_lookup(0x000925C0), source, 0u);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(ld32(copy), arr::kMemberListVtable);
    EXPECT_EQ(list_entries(copy), ms);
}

TEST_F(Registration, ArrayAndReferenceCopiesKeepTheirKindsFields) {
    const uint32_t source = member(21);
    for (uint32_t w = 52; w < 80; w += 4) st32(source + w, 0x01010101u * (w / 4));
    const uint32_t a = method(mirel_lookup(0x00091940), source, 0u);
    EXPECT_EQ(ld32(a), 0x00322278u);
    EXPECT_EQ(ld32(a + 72), 0u);
    EXPECT_EQ(ld32(a + 76), 0u);
    EXPECT_EQ(ld32(a + 68), ld32(source + 68));
    EXPECT_EQ(ld32(a + 60), ld32(source + 60));
    const uint32_t o = method(mirel_lookup(0x00092460), source, 0u);
    EXPECT_EQ(ld32(o), 0x00322368u);
    EXPECT_EQ(ld32(o + 64), 0u);
    EXPECT_EQ(ld32(o + 56), ld32(source + 56));
    EXPECT_EQ(ld8(o + 60), ld8(source + 60));
}

TEST_F(Registration, KindVirtualTableGettersHonourTheOffset) {
    for (const KindRow& r : kKindVtables) {
        SCOPED_TRACE(r.entry);
        st32(kFramework + core::kFrameworkVtableOffset, 0);
        EXPECT_EQ(plain(mirel_lookup(r.entry)), r.vtable);
        // At +36: op_variant, in_prefix, stored and option byte +39.
        uint32_t expect = 0;
        for (const Field& f : kind_fields(r.kind)) {
            if (f.offset >= 36 && f.offset < 40 && f.width == 1) expect |= f.value << (8 * (f.offset - 36));
        }
        st32(kFramework + core::kFrameworkVtableOffset, 36);
        EXPECT_EQ(plain(mirel_lookup(r.entry)), expect);
    }
}

TEST_F(Registration, FurtherVirtualTableGettersHonourTheOffset) {
    for (const VtableRow& r : kVtables) {
        SCOPED_TRACE(r.entry);
        st32(kFramework + core::kFrameworkVtableOffset, 0);
        EXPECT_EQ(plain(mirel_lookup(r.entry)), r.vtable);
        st32(kFramework + core::kFrameworkVtableOffset, 4);
        EXPECT_EQ(plain(mirel_lookup(r.entry)), 1u);
        for (uint32_t z : r.zeroed) {
            st32(kFramework + core::kFrameworkVtableOffset, z);
            EXPECT_EQ(plain(mirel_lookup(r.entry)), 0u) << "+" << z;
        }
    }
}

TEST(RegistrationRows, EveryCodeAddressResolvesOrIsListedAsNotBuilt) {
    V addresses;
    for (const CreatorRow& r : kCreators) addresses.insert(addresses.end(), {r.entry, r.reg, r.bootstrap[0]});
    for (const CloneRow& r : kClones) addresses.insert(addresses.end(), {r.entry, r.reg, r.bootstrap[0]});
    for (const ArrayRow& r : kArrays) addresses.insert(addresses.end(), {r.entry, r.element_reg});
    for (const KindRow& r : kKindVtables) addresses.push_back(r.entry);
    for (const VtableRow& r : kVtables) addresses.push_back(r.entry);
    for (uint32_t a : addresses) {
        if (a == 0) continue;
        EXPECT_EQ(mirel_lookup(a) != nullptr, built(a)) << std::hex << a;
    }
    for (uint32_t a : kNotBuilt) EXPECT_EQ(mirel_lookup(a), nullptr) << "built now: drop " << std::hex << a;
}

}  // namespace
