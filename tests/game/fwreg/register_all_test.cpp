// The register-all routine on a synthetic image: the class registration
// itself, stand-in declarations for the outside parents and for the set's
// declarations and thunks that another area writes, recording initialisers
// and member registrars. One run registers all 303 classes once, parents
// first, in the routine's order; a second run changes nothing; a class
// registered before keeps its place; a class whose ancestor has no
// translation is left out with one line, the rest registers.
#include "register_all_world.h"

namespace {

using namespace mirel;
using namespace fwreg_test;
using V = std::vector<uint32_t>;

class FwRegisterAll : public RegisterAllWorld {};

// The new-instance thunks of the declaration blocks' rows: (entry, slot).
#include "game/refl/glue_rows_off.h"
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, declaration) {entry, slot},
const std::pair<uint32_t, uint32_t> kNews[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_NEW


// ------------------------------------------------------------------ order

TEST(FwregRegisterAllOrder, TheRunsExpandToEverySlotOnceWithTheListedPositions) {
    EXPECT_EQ(fwreg::register_all_runs().size(), 90u);
    const auto order = fwreg::register_all_order();
    ASSERT_EQ(order.size(), 303u);
    std::set<uint32_t> slots, table;
    for (const fwreg::SetClass* c : order) {
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(slots.insert(c->slot).second) << hex(c->slot);
    }
    for (const ClassRow& c : kRows) table.insert(c.slot);
    EXPECT_EQ(slots, table) << "the union of all class rows";
    const std::pair<size_t, std::pair<uint32_t, uint32_t>> listed[] = {
        {1, {0x003BC1DC, 0x001992C0}},   {63, {0x003BC340, 0x001B4230}},  {64, {0x003BC33C, 0x0019AB60}},
        {120, {0x003BC3F0, 0x001B4310}}, {164, {0x003BC4AC, 0x001B5180}}, {272, {0x003BC6B4, 0x001B44A0}},
        {274, {0x003BC6C0, 0x0019F8D0}}, {277, {0x003BC6CC, 0x001B3E70}}, {278, {0x003BC6C8, 0x001B4E80}},
        {302, {0x003BC730, 0x001A0150}}, {303, {0x003BC72C, 0x001A0020}}};
    for (const auto& [pos, entry] : listed) {
        EXPECT_EQ(order[pos - 1]->slot, entry.first) << pos;
        EXPECT_EQ(order[pos - 1]->thunk, entry.second) << pos;
    }
    // The set's own columns are the class table's.
    for (const fwreg::SetClass& s : fwreg::set_classes()) {
        const ClassRow* c = row_of_slot(s.slot);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(V({s.thunk, s.declaration, s.parent_declaration, s.parent_getter}),
                  V({c->reg, c->creator, c->parent_reg, c->parent_get}))
            << hex(s.slot);
    }
}

// ------------------------------------------------------------------ runs

TEST_F(FwRegisterAll, OneRunRegistersEveryClassOnceParentsFirstInListOrder) {
    plain(&fwreg_register_all);
    for (const ClassRow& c : kRows) {
        SCOPED_TRACE(hex(c.slot));
        const uint32_t d = ld32(c.slot);
        ASSERT_NE(d, 0u);
        EXPECT_NE(ld32(d + refl::kCFlags) & refl::kLayoutDone, 0u);
        EXPECT_EQ(ld8(d + refl::kCAbstract), c.abstract);
        EXPECT_EQ(ld32(d + refl::kCSize), c.size);
        const uint32_t parent = ld32(d + refl::kCParent);
        EXPECT_EQ(parent, ld32(c.parent)) << "linked to its parent";
        EXPECT_LT(ld32(parent + refl::kCIndex), ld32(d + refl::kCIndex)) << "parent first";
    }
    const V listed = slots_of(class_table());
    EXPECT_EQ(listed, expected_order());
    EXPECT_EQ(listed.size(), 303u + g_outside.size()) << "each class once";
    EXPECT_EQ(g_inits.size(), initialisers_of_the_set()) << "each initialiser once";
    EXPECT_EQ(ld8(fwreg::kOnceByte), 1u);
    // The tables the getters gave, where they are known here.
    EXPECT_EQ(ld32(ld32(0x003BC258) + refl::kCVtable), 0x0035F678u);
    EXPECT_EQ(ld32(ld32(0x003BC3EC) + refl::kCVtable), 0x00365518u);
    EXPECT_EQ(ld32(ld32(0x003BC33C) + refl::kCVtable), ld32(ld32(0x003B724C) + refl::kCVtable))
        << "an abstract class keeps what its parent gave";
}

TEST_F(FwRegisterAll, ASecondRunRegistersNothingAndRunsNoInitialiser) {
    plain(&fwreg_register_all);
    const V table = class_table();
    const size_t inits = g_inits.size();
    plain(&fwreg_register_all);
    EXPECT_EQ(class_table(), table);
    EXPECT_EQ(g_inits.size(), inits);
}

TEST_F(FwRegisterAll, AClassRegisteredBeforeKeepsItsIndex) {
    // The named child list, registered through its thunk before the run.
    const ClassRow* list = row_of_slot(0x003BC6CC);
    ASSERT_NE(list, nullptr);
    plain(mirel_resolve(list->reg));
    const uint32_t d = ld32(list->slot);
    ASSERT_NE(d, 0u);
    const uint32_t index = ld32(d + refl::kCIndex);
    const V before = class_table();
    plain(&fwreg_register_all);
    EXPECT_EQ(ld32(d + refl::kCIndex), index);
    const V after = class_table();
    EXPECT_EQ(std::count(after.begin(), after.end(), d), 1);
    EXPECT_EQ(V(after.begin(), after.begin() + static_cast<long>(before.size())), before);
    EXPECT_EQ(after.size(), 303u + g_outside.size());
}

TEST_F(FwRegisterAll, DescendantsOfAnUntranslatedParentAreLeftOutWithOneLineEach) {
    mirel_manual_register(kGroupNodeReg, nullptr);
    ASSERT_EQ(mirel_lookup(kGroupNodeReg), nullptr);
    std::set<uint32_t> left_out;
    for (const ClassRow& c : kRows) {
        for (const ClassRow* k = &c; k != nullptr; k = row_of_declaration(k->parent_reg)) {
            if (k->parent_reg == kGroupNodeReg) left_out.insert(c.slot);
        }
    }
    EXPECT_EQ(left_out, (std::set<uint32_t>{0x003BC364, 0x003BC3C0, 0x003BC3C4, 0x003BC494,
                                            0x003BC540, 0x003BC580}));
    testing::internal::CaptureStderr();
    plain(&fwreg_register_all);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("[FWREG] class slot"); at != std::string::npos;
         at = log.find("[FWREG] class slot", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, left_out.size());
    EXPECT_NE(log.find("0x000F0780 is not translated"), std::string::npos);
    for (const ClassRow& c : kRows) {
        if (left_out.count(c.slot)) {
            EXPECT_EQ(ld32(c.slot), 0u) << hex(c.slot);
        } else {
            ASSERT_NE(ld32(c.slot), 0u) << hex(c.slot);
            EXPECT_NE(ld32(ld32(c.slot) + refl::kCFlags) & refl::kLayoutDone, 0u);
        }
    }
    // The others in order; the outside parent itself never appears.
    V expected;
    for (uint32_t s : expected_order(left_out)) {
        if (s != 0x003B8668) expected.push_back(s);
    }
    EXPECT_EQ(slots_of(class_table()), expected);
}

TEST_F(FwRegisterAll, LocalClockGroupsListEndsWithItsInstallerAfterItsParentsInitialisers) {
    // Declared first: GroupNode's declaration (and ObjectBase's) run inside.
    const uint32_t list = plain(at(0x001AC020));
    ASSERT_NE(list, 0u);
    V entries;
    for (uint32_t i = 0; i < ld32(list + 4); ++i) entries.push_back(ld32(ld32(list) + 4 * i));
    EXPECT_EQ(entries, (V{kInitRecorder, kInitRecorder, 0x0019B730}))
        << "ObjectBase's, GroupNode's, then the extra initialiser";
    // Declared again: nothing.
    EXPECT_EQ(plain(at(0x001AC020)), 0u);
}

TEST_F(FwRegisterAll, TheStageLoaderIsThenFoundByItsClass) {
    plain(&fwreg_register_all);
    const uint32_t cls = ld32(0x003BC258);
    ASSERT_NE(cls, 0u);
    // The loader's table answers its class through slot 20, as the frame
    // loop's search by class asks every child.
    st32(0x0035F678 + 4 * 20, 0x001A1D10);
    const uint32_t loader = plain(at(0x001B11E0), main_heap);
    ASSERT_NE(loader, 0u);
    EXPECT_EQ(ld32(loader), 0x0035F678u);
    EXPECT_EQ(vcall(loader, 20), cls);
    EXPECT_EQ(plain(at(0x001A1D10)), cls);
}

TEST_F(FwRegisterAll, NewInstanceThunksRegisterOnceAndMakeOneInstancePerCall) {
    ASSERT_EQ(std::size(kNews), 12u);
    for (const auto& [entry, slot] : kNews) {
        SCOPED_TRACE(hex(entry));
        g_inits.clear();
        const uint32_t a = plain(at(entry), main_heap);
        const size_t first = g_inits.size();
        const uint32_t b = plain(at(entry), main_heap);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        EXPECT_NE(a, b);
        EXPECT_EQ(ld32(a + 4) & 0x7FFFFF, 1u);
        EXPECT_EQ(ld32(b + 4) & 0x7FFFFF, 1u);
        EXPECT_EQ(ld32(a), ld32(ld32(slot) + refl::kCVtable));
        EXPECT_EQ(g_inits.size(), first) << "the second call registers nothing";
    }
}

}  // namespace
