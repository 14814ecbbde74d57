// The shape kinds and routine tables in the object-model world: MathShape's
// type initialiser creates the twelve tables (real instances) and installs
// the kind hook; Plane, Box and Sphere register through a stand-in of the
// registry that publishes a class, calls the hooks and runs its extra
// initialiser, which is the real fill. Kinds, the pair layout, growth,
// the hook's refusals, subclass dispatch, defaults for unknown kinds, the
// release and the all-kinds array.
#include "game/math/shapes.h"

#include <map>
#include <vector>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/type_init.h"
#include "runtime/dispatch.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kPlaneReg = 0x000B7340, kBoxReg = 0x000B6DF0, kSphereReg = 0x000B6640;
constexpr uint32_t kPlaneExtra = 0x000B7330, kBoxExtra = 0x000B6CB0, kSphereExtra = 0x000ABAF0;
constexpr uint32_t kTableRegs[] = {0x000B58D0, 0x000B5870, 0x000B5810, 0x000B57B0,
                                   0x000B5750, 0x000B5690, 0x000B5630, 0x000B56F0,
                                   0x000B55D0, 0x000B59F0, 0x000B5990, 0x000B5930};
constexpr uint32_t kTableSlots[] = {0x003B7608, 0x003B7604, 0x003B7600, 0x003B75FC,
                                    0x003B75F8, 0x003B75F0, 0x003B75EC, 0x003B75F4,
                                    0x003B75E8, 0x003B7614, 0x003B7610, 0x003B760C};
constexpr uint32_t kShapeArrayReg = 0x000B6790, kShapeArraySlot = 0x003B7528;
constexpr uint32_t kWalk = 0x0007BED0;  // the registry's class walk behind refl_for_each_class
constexpr uint32_t kTableHeapId = 0x003949B4;

// The registry stand-in's state.
V g_published;  // classes in registration order
V g_hooks;
uint32_t g_root = 0;

void walk_and_listen() {
    const uint32_t cb = arg(1);
    for (uint32_t c : V(g_published)) iccall(cb, c);
    g_hooks.push_back(cb);
    ret(4);
}

void append_child(uint32_t parent, uint32_t cls) {
    const uint32_t list = ld32(parent + core::kClassChildren);
    const uint32_t n = ld32(list + 12);
    st32(ld32(list + 8) + 4 * n, cls);
    st32(list + 12, n + 1);
}

// A registration: the class in `slot` (made by the fixture) gets its
// parent, joins the parent's child list, is published, passes through the
// hooks, then its extra initialiser runs. Registered already: nothing.
struct Pending {
    uint32_t slot, parent_slot, extra;
};
std::map<uint32_t, Pending> g_regs;  // by registration address
uint32_t last_target() { return g_icall_trace[(g_icall_trace_idx.load() - 1) & 15].load(); }
void registration() {
    const Pending p = g_regs.at(last_target());
    const uint32_t cls = ld32(p.slot);
    if ((ld32(cls + core::kClassFlags) & core::kClassRegistered) == 0) {
        const uint32_t parent = ld32(p.parent_slot);
        st32(cls + core::kClassParent, parent);
        append_child(parent, cls);
        st32(cls + core::kClassFlags, core::kClassRegistered);
        g_published.push_back(cls);
        for (uint32_t h : V(g_hooks)) iccall(h, cls);
        if (p.extra != 0) iccall(p.extra);
    }
    g_cpu.eax = 0;
    ret();
}
void registration_nothing() {
    g_cpu.eax = 0;
    ret();
}

// Stand-ins over routines a test watches.
V g_called;
template <uint32_t Mark>
void marker() {
    g_called.push_back(Mark);
    g_cpu.set_al(1);
    ret();
}

class ShapeTables : public ObjectModelTest {
protected:
    uint32_t shape_root = 0;
    uint32_t next_class = 100;
    // Spare guest addresses for registrations of test classes.
    uint32_t next_reg = 0x00E70000;

    void SetUp() override {
        ObjectModelTest::SetUp();
        base_context(context(0, {{2, main_heap}, {5, main_heap}}));
        st32(kTableHeapId, 5);
        stf(math::kOne, 1.0f);
        stf(math::kHalf, 0.5f);
        stf(math::kEpsilon, 1.0f / 1024);
        g_published.clear();
        g_hooks.clear();
        g_regs.clear();
        g_called.clear();
        place(kWalk, &walk_and_listen);
        array_class(4, false);
        st32(array_cls + obj_size, 20);
        for (size_t i = 0; i < std::size(kTableRegs); ++i) {
            place(kTableRegs[i], &registration_nothing);
            st32(kTableSlots[i], array_cls);
        }
        place(kShapeArrayReg, &registration_nothing);
        st32(kShapeArraySlot, array_cls);
        shape_root = klass();
        st8(shape_root + 26, 1);
        st32(shape_root + core::kClassFlags, core::kClassRegistered);
        st32(math::kShapeClassSlot, shape_root);
        g_published.push_back(shape_root);
        g_root = shape_root;
        shape(math::kPlaneClassSlot, kPlaneReg, kPlaneExtra, 28);
        shape(math::kBoxClassSlot, kBoxReg, kBoxExtra, 32);
        shape(math::kSphereClassSlot, kSphereReg, kSphereExtra, 24);
    }
    static constexpr uint32_t obj_size = 72;

    // A fresh, unregistered class with an empty child list.
    uint32_t klass(uint32_t size = 8) {
        const uint32_t c = test_class(next_class++);
        st32(c + core::kClassFlags, 0);
        st32(c + core::kClassChildren, object_list(c + 0x300, {}, 16));
        st32(c + obj_size, size);
        st32(c + math::kClassKind, 0xDDDD);
        return c;
    }
    void shape(uint32_t slot, uint32_t reg, uint32_t extra, uint32_t size) {
        st32(slot, klass(size));
        g_regs[reg] = {slot, math::kShapeClassSlot, extra};
        place(reg, &registration);
    }
    // A registration of a new class under the class in `parent_slot`;
    // answers its slot.
    uint32_t sub_class(uint32_t parent_slot, uint32_t& reg) {
        const uint32_t slot = next_reg + 0x100;
        reg = next_reg;
        next_reg += 0x10;
        st32(slot, klass());
        g_regs[reg] = {slot, parent_slot, 0};
        place(reg, &registration);
        return slot;
    }
    void type_init() { ccall(&math_shape_type_init); }
    void register_class(uint32_t reg) { ccall(&obj_run_type_init, reg); }

    static uint32_t kind_of(uint32_t slot) { return ld32(ld32(slot) + math::kClassKind); }
    static uint32_t table(uint32_t global) { return ld32(global); }
    static int32_t count(uint32_t global) { return lds32(table(global) + 8); }
    static uint32_t at(uint32_t global, uint32_t i) { return ld32(ld32(table(global) + 16) + 4 * i); }
    static V all_entries() {
        V v;
        for (uint32_t i = 0; i < math::kTableCount; ++i) {
            const uint32_t g = math::kFirstTable + 4 * i;
            v.push_back(static_cast<uint32_t>(count(g)));
            for (int32_t e = 0; e < count(g); ++e) v.push_back(at(g, static_cast<uint32_t>(e)));
        }
        return v;
    }
    // An object of the class in `slot`.
    uint32_t object_of(uint32_t cls) { return instance(cls); }
};

constexpr uint32_t kPairTables[] = {math::kOverlapTable, math::kEncloseTable, math::kClassifyTable};
constexpr uint32_t kKindTables[] = {math::kSegIntersectTable, math::kSegEncloseTable,
                                    math::kSegClassifyTable,  math::kPointEncloseTable,
                                    math::kPointClassifyTable, math::kTransformTable,
                                    math::kMakeEmptyTable,    math::kIsEmptyTable,
                                    math::kCentreTable};

// The routine of every entry by class: [table][first][second] with the
// classes in the order Plane, Box, Sphere.
enum { P, B, S };
const uint32_t kPairRoutines[3][3][3] = {
    {{0x000AC8B0, 0x000B1F80, 0x000AC860},   // overlap, Plane first
     {0x000B1AB0, 0x000AC030, 0x000ABF40},   // Box first
     {0x000ACCD0, 0x000ACBF0, 0x000ACD20}},  // Sphere first
    {{0x0005A0F0, 0x000B4BB0, 0x000ACA50},   // enclose
     {0x0005A0F0, 0x000AC210, 0x000AC290},
     {0x0005A0F0, 0x000B4D20, 0x000ACF60}},
    {{0x000B2000, 0x000B20C0, 0x000AC980},   // classify
     {0x000B3C70, 0x000B4B10, 0x000AC090},
     {0x000B4C10, 0x000B2550, 0x000ACE70}},
};
const uint32_t kKindRoutines[9][3] = {
    {0x000AC910, 0x000B1B30, 0x000ACDA0}, {0x000ACAB0, 0x000B1D40, 0x000B4E10},
    {0x000B2320, 0x000B1C90, 0x000B4C40}, {0x000ACA20, 0x000AC370, 0x000AD120},
    {0x000AC9E0, 0x000AC1B0, 0x000ACF00}, {0x000B23C0, 0x000B1DA0, 0x000B26E0},
    {0x0005A0F0, 0x000AC3F0, 0x000AD230}, {0x000E61E0, 0x000AC420, 0x000AD240},
    {0x000ACB30, 0x000AC440, 0x000AD260},
};

void expect_filled(uint32_t kp, uint32_t kb, uint32_t ks) {
    const uint32_t kinds[3] = {kp, kb, ks};
    for (unsigned t = 0; t < 3; ++t) {
        for (unsigned a = 0; a < 3; ++a) {
            for (unsigned b = 0; b < 3; ++b) {
                const uint32_t i = math::pair_index(kinds[a], kinds[b]);
                EXPECT_EQ(ld32(ld32(ld32(kPairTables[t]) + 16) + 4 * i), kPairRoutines[t][a][b])
                    << "pair table " << t << " entry (" << a << ", " << b << ")";
            }
        }
    }
    for (unsigned t = 0; t < 9; ++t) {
        for (unsigned a = 0; a < 3; ++a) {
            EXPECT_EQ(ld32(ld32(ld32(kKindTables[t]) + 16) + 4 * kinds[a]), kKindRoutines[t][a])
                << "kind table " << t << " class " << a;
        }
    }
}

TEST(ShapePairIndex, NineEntriesLaidOutAsTheLargerKindGrows) {
    const uint32_t layout[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0},
                                   {2, 1}, {2, 2}, {1, 2}, {0, 2}};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(math::pair_index(layout[i][0], layout[i][1]), i);
}

TEST_F(ShapeTables, StartUpOrderNumbersPlaneBoxSphereAndFillsEveryEntry) {
    type_init();
    for (uint32_t g : kPairTables) EXPECT_EQ(count(g), 0);
    for (uint32_t g : kKindTables) EXPECT_EQ(count(g), 0);
    register_class(kPlaneReg);
    EXPECT_EQ(kind_of(math::kPlaneClassSlot), 0u);
    EXPECT_EQ(kind_of(math::kBoxClassSlot), 1u);
    EXPECT_EQ(kind_of(math::kSphereClassSlot), 2u);
    for (uint32_t g : kPairTables) EXPECT_EQ(count(g), 9);
    for (uint32_t g : kKindTables) EXPECT_EQ(count(g), 3);
    expect_filled(0, 1, 2);
    register_class(kBoxReg);
    register_class(kSphereReg);
    expect_filled(0, 1, 2);
}

TEST_F(ShapeTables, SphereFirstNumbersSphereBoxPlaneAndFillsTheSame) {
    type_init();
    register_class(kSphereReg);
    EXPECT_EQ(kind_of(math::kSphereClassSlot), 0u);
    EXPECT_EQ(kind_of(math::kBoxClassSlot), 1u);
    EXPECT_EQ(kind_of(math::kPlaneClassSlot), 2u);
    expect_filled(2, 1, 0);
}

TEST_F(ShapeTables, ClassesRegisteredBeforeTheTablesAreNumberedWhenTheHookIsInstalled) {
    uint32_t reg_a, reg_b;
    const uint32_t a = sub_class(math::kShapeClassSlot, reg_a);
    const uint32_t b = sub_class(math::kShapeClassSlot, reg_b);
    register_class(reg_a);
    register_class(reg_b);
    type_init();
    EXPECT_EQ(kind_of(a), 0u);
    EXPECT_EQ(kind_of(b), 1u);
    EXPECT_EQ(count(math::kOverlapTable), 4);
    for (uint32_t g : kKindTables) {
        EXPECT_EQ(count(g), 2);
        EXPECT_EQ(at(g, 0), math::table_default(g));
        EXPECT_EQ(at(g, 1), math::table_default(g));
    }
}

TEST_F(ShapeTables, GrowthFromTwoKindsToThreeWritesDefaultsOnlyIntoNewEntries) {
    type_init();
    uint32_t regs[3];
    uint32_t slots[3];
    for (int i = 0; i < 3; ++i) slots[i] = sub_class(math::kShapeClassSlot, regs[i]);
    register_class(regs[0]);
    register_class(regs[1]);
    for (uint32_t g : kPairTables) {
        ASSERT_EQ(count(g), 4);
        for (uint32_t e = 0; e < 4; ++e) st32(ld32(table(g) + 16) + 4 * e, 0x00AA0000 + e);
    }
    for (uint32_t g : kKindTables) {
        for (uint32_t e = 0; e < 2; ++e) st32(ld32(table(g) + 16) + 4 * e, 0x00BB0000 + e);
    }
    register_class(regs[2]);
    EXPECT_EQ(kind_of(slots[2]), 2u);
    for (uint32_t g : kPairTables) {
        ASSERT_EQ(count(g), 9);
        for (uint32_t e = 0; e < 4; ++e) EXPECT_EQ(at(g, e), 0x00AA0000 + e);
        for (uint32_t e = 4; e < 9; ++e) EXPECT_EQ(at(g, e), math::table_default(g));
    }
    for (uint32_t g : kKindTables) {
        ASSERT_EQ(count(g), 3);
        EXPECT_EQ(at(g, 0), 0x00BB0000u);
        EXPECT_EQ(at(g, 1), 0x00BB0001u);
        EXPECT_EQ(at(g, 2), math::table_default(g));
    }
    EXPECT_EQ(at(math::kOverlapTable, 4), math::kReturnFalse);
    EXPECT_EQ(at(math::kClassifyTable, 4), math::kReturnZero);
    EXPECT_EQ(at(math::kIsEmptyTable, 2), math::kReturnTrue);
    EXPECT_EQ(at(math::kCentreTable, 2), math::kDoNothing);
}

TEST_F(ShapeTables, TheHookIgnoresOtherClassesMathShapeAndRepeats) {
    type_init();
    register_class(kPlaneReg);
    const V before = all_entries();
    const uint32_t other = klass();
    st32(other + core::kClassParent, 0);
    for (const uint32_t cls : {other, shape_root, ld32(math::kBoxClassSlot), ld32(math::kSphereClassSlot)}) {
        ccall(&math_shape_assign_kind, cls);
    }
    EXPECT_EQ(all_entries(), before);
    EXPECT_EQ(ld32(other + math::kClassKind), 0xDDDDu);
    EXPECT_EQ(kind_of(math::kBoxClassSlot), 1u);
    EXPECT_EQ(kind_of(math::kSphereClassSlot), 2u);
}

TEST_F(ShapeTables, BoxSphereAndSphereBoxReachDifferentRoutinesAndASubclassDispatchesAsASphere) {
    type_init();
    register_class(kPlaneReg);
    uint32_t reg;
    const uint32_t sub_slot = sub_class(math::kSphereClassSlot, reg);
    register_class(reg);
    EXPECT_EQ(kind_of(sub_slot), 2u);
    EXPECT_EQ(count(math::kOverlapTable), 9) << "no kind of its own";
    place(0x000ABF40, &marker<1>);  // box–sphere
    place(0x000ACBF0, &marker<2>);  // sphere–box
    place(0x000ACDA0, &marker<3>);  // sphere–segment
    const uint32_t box = object_of(ld32(math::kBoxClassSlot));
    const uint32_t sph = object_of(ld32(math::kSphereClassSlot));
    const uint32_t sub = object_of(ld32(sub_slot));
    EXPECT_EQ(thiscall(&math_shape_pair_dispatch_a, box, sph) & 0xFF, 1u);
    EXPECT_EQ(thiscall(&math_shape_pair_dispatch_a, sph, box) & 0xFF, 1u);
    EXPECT_EQ(thiscall(&math_shape_pair_dispatch_a, box, sub) & 0xFF, 1u);
    EXPECT_EQ(thiscall(&math_shape_pair_dispatch_a, sub, box) & 0xFF, 1u);
    EXPECT_EQ(thiscall(&math_shape_intersects_segment, sub, 0x00E80000u) & 0xFF, 1u);
    EXPECT_EQ(g_called, (V{1, 2, 1, 2, 3}));
}

TEST_F(ShapeTables, AKindOutsideTheTablesGetsTheDefaults) {
    type_init();
    register_class(kPlaneReg);
    place(math::kReturnFalse, &marker<7>);
    const uint32_t stray = klass();
    st32(stray + math::kClassKind, 7);
    const uint32_t obj = object_of(stray);
    const uint32_t box = object_of(ld32(math::kBoxClassSlot));
    thiscall(&math_shape_pair_dispatch_a, obj, box);
    thiscall(&math_shape_pair_dispatch_a, box, obj);
    thiscall(&math_shape_intersects_segment, obj, 0x00E80000u);
    st32(stray + math::kClassKind, 0xFFFFFFFFu);
    thiscall(&math_shape_intersects_segment, obj, 0x00E80000u);
    EXPECT_EQ(g_called, (V{7, 7, 7, 7}));
    // The one-kind dispatchers without a routine of their own do nothing.
    words(0x00E80000, {1, 2, 3});
    thiscall(&math_shape_pair_dispatch_f, obj, 0x00E80000u);
    thiscall(&math_shape_enclose_point, obj, 0x00E80000u);
    thiscall(&math_shape_transform, obj, 0x00E80000u);
    thiscall(&math_shape_pair_dispatch_b, obj, box);
    EXPECT_EQ(ld32(0x00E80000), 1u);
}

TEST_F(ShapeTables, AMissingTableAnswersItsDefaultAndGrowsNothing) {
    type_init();
    register_class(kPlaneReg);
    place(math::kReturnFalse, &marker<7>);
    st32(math::kOverlapTable, 0);
    const uint32_t box = object_of(ld32(math::kBoxClassSlot));
    const uint32_t sph = object_of(ld32(math::kSphereClassSlot));
    thiscall(&math_shape_pair_dispatch_a, box, sph);
    EXPECT_EQ(g_called, (V{7}));
    // Without the make-empty table no class is numbered.
    st32(math::kMakeEmptyTable, 0);
    uint32_t reg;
    const uint32_t slot = sub_class(math::kShapeClassSlot, reg);
    register_class(reg);
    EXPECT_EQ(ld32(ld32(slot) + math::kClassKind), 0xDDDDu);
}

TEST_F(ShapeTables, TheDispatchersCallTheirTablesRoutineAndRemoveTheirArgument) {
    type_init();
    register_class(kPlaneReg);
    const uint32_t box = object_of(ld32(math::kBoxClassSlot));
    const uint32_t other = object_of(ld32(math::kBoxClassSlot));
    // Box min (0,0,0) max (2,2,2); the other box min (1,1,1) max (5,5,5).
    for (uint32_t c = 0; c < 3; ++c) {
        stf(box + 8 + 4 * c, 0);
        stf(box + 20 + 4 * c, 2);
        stf(other + 8 + 4 * c, 1);
        stf(other + 20 + 4 * c, 5);
    }
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(thiscall(&math_shape_pair_dispatch_a, box, other) & 0xFF, 1u);
    EXPECT_EQ(g_cpu.esp, esp);
    thiscall(&math_shape_pair_dispatch_b, box, other);
    EXPECT_EQ(ldf(box + 20), 5.0f);
    thiscall(&math_shape_pair_dispatch_f, box, 0x00E80000u);
    EXPECT_EQ(ldf(0x00E80000), 2.5f);
    stf(0x00E80010, -3);
    stf(0x00E80014, 0);
    stf(0x00E80018, 0);
    thiscall(&math_shape_enclose_point, box, 0x00E80010u);
    EXPECT_EQ(ldf(box + 8), -3.0f);
    for (unsigned k = 0; k < 16; ++k) stf(0x00E80100 + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    stf(0x00E80100 + 48, 10);
    thiscall(&math_shape_transform, box, 0x00E80100u);
    EXPECT_EQ(ldf(box + 8), 7.0f);
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(ShapeTables, TheReleaseDropsOneReferencePerTable) {
    type_init();
    register_class(kPlaneReg);
    V tables;
    for (uint32_t i = 0; i < math::kTableCount; ++i) tables.push_back(table(math::kFirstTable + 4 * i));
    st32(tables[2] + 4, ld32(tables[2] + 4) + 1);  // another holder
    g_calls.clear();
    ccall(&math_shape_tables_release);
    for (uint32_t i = 0; i < math::kTableCount; ++i) {
        EXPECT_EQ(table(math::kFirstTable + 4 * i), tables[i]) << "the globals stay";
        EXPECT_EQ(freed(tables[i]), i != 2) << i;
    }
    EXPECT_EQ(ld32(tables[2] + 4) & core::kObjectCountMask, 1u);
    // Registered on the framework's routine list by MathShape's registrar.
    const uint32_t list = 0x00E90000;
    words(list, {bump(main_heap, 16, 4), 0, 4});
    st32(kFramework + 0x28, list);
    ccall(&math_members_shape);
    ASSERT_EQ(ld32(list + 4), 1u);
    EXPECT_EQ(ld32(ld32(list)), 0x000B12F0u);
}

TEST_F(ShapeTables, NothingToReleaseWithoutTables) {
    for (uint32_t i = 0; i < math::kTableCount; ++i) st32(math::kFirstTable + 4 * i, 0);
    g_calls.clear();
    ccall(&math_shape_tables_release);
    EXPECT_TRUE(frees().empty());
}

TEST_F(ShapeTables, TheAllKindsArrayHoldsANewInstancePerSubclass) {
    type_init();
    register_class(kPlaneReg);
    const uint32_t out = 0x00E80000;
    st32(out, 0x12345678);
    EXPECT_EQ(ccall(&math_new_shape_array_all_kinds, out, main_heap), out);
    const uint32_t array = ld32(out);
    ASSERT_NE(array, 0u);
    ASSERT_EQ(lds32(array + 8), 3);
    const uint32_t slots[3] = {math::kPlaneClassSlot, math::kBoxClassSlot, math::kSphereClassSlot};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t e = ld32(ld32(array + 16) + 4 * i);
        ASSERT_NE(e, 0u);
        EXPECT_EQ(vcall(e, core::kObjectGetClass), ld32(slots[i]));
        EXPECT_EQ(ld32(e + 4) & core::kObjectCountMask, 1u) << "held by the array only";
    }
    const uint32_t first = ld32(ld32(array + 16));
    ccall(&math_new_shape_array_all_kinds, out + 4, main_heap);
    EXPECT_NE(ld32(ld32(ld32(out + 4) + 16)), first) << "new instances each time";
}

}  // namespace
