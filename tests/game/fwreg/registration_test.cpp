// A framework class registered through its own rows and the class
// registration itself: the own getter's jump, the ensure getter, the
// registration through the runner and the creator's record, against a
// stand-in ObjectBase registered the same way. The descriptor ends with the
// row's size, own getter, parent and virtual table, registered once.
#include "game/fwreg/fwreg.h"

#include <string>
#include <vector>

#include "class_table.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/registration.h"
#include "game/refl/reflection_world.h"

namespace {

using namespace mirel;
using fwreg_test::ClassRow;
using V = std::vector<uint32_t>;

constexpr uint32_t kT = 0x02700000;
constexpr uint32_t kBaseReg = 0x00096630;         // ObjectBase's registration (a row below)
constexpr uint32_t kNamedBaseReg = 0x00096670;    // NamedObject's registration
constexpr uint32_t kNamedBaseGetter = 0x0001A2C0;  // NamedObject's getter
constexpr uint32_t kNamedBaseSlot = 0x003B6F64;
constexpr uint32_t kBaseName = 0x02711000, kNamedBaseName = 0x02711010;
constexpr uint32_t kZero = kT + 0x40, kBaseGetter = kT + 0x50, kBaseVtGet = kT + 0x80;

std::vector<uint32_t> g_registrars;
void zero() {
    g_cpu.eax = 0;
    ret();
}
void base_vtable() {
    g_cpu.eax = 0x00318630;
    ret();
}
template <uint32_t N>
void registrar() {
    g_registrars.push_back(N);
    ret();
}
void named_base_getter() {
    g_cpu.eax = ld32(kNamedBaseSlot);
    ret();
}
void name_index_find() {
    g_cpu.eax = 0xFFFFFFFF;
    ret(4);
}

}  // namespace

// Stand-in registrations of the two outside parents, in the rows' shape.
GLUE_REGISTER(test_reg_object_base, 0x00096630, A, 0, 0x003B724C, 0x02700040, 0x02700040,
              0x02700050, 0x02711000, 8, 0x02700080, 0, 0, 0)
GLUE_REGISTER(test_reg_named_object, 0x00096670, A, 0, 0x003B6F64, 0x00096630, 0x0005A0E0,
              0x02700050, 0x02711010, 12, 0x02700080, 0, 0, 0)

namespace {

class FwRegistration : public refl_test::ReflectionWorld {
protected:
    void SetUp() override {
        ReflectionWorld::SetUp();
        g_registrars.clear();
        place(kBaseReg, &test_reg_object_base);
        place(kNamedBaseReg, &test_reg_named_object);
        place(kNamedBaseGetter, &named_base_getter);
        place(kZero, &zero);
        place(kBaseVtGet, &base_vtable);
        place(0x00074540, &name_index_find);
        cstr(kBaseName, "ObjectBase");
        cstr(kNamedBaseName, "NamedObject");
        st8(fwreg::kOnceByte, 0);
    }
    static const ClassRow& row(uint32_t slot) {
        for (const ClassRow& c : fwreg_test::kClassTable) {
            if (c.slot == slot) return c;
        }
        ADD_FAILURE() << "no row " << hex(slot);
        return fwreg_test::kClassTable[0];
    }
    // The row's class, named `name` and with `registrar` as its member
    // registrar, reached through its own getter: its descriptor.
    uint32_t first_use(const ClassRow& c, const char* name, mirel_fn registrar) {
        cstr(c.name, name);
        place(c.members, registrar);
        const uint32_t d = plain(at(c.own));
        EXPECT_NE(d, 0u);
        EXPECT_EQ(d, ld32(c.slot));
        return d;
    }
};

TEST_F(FwRegistration, OwnGetterRegistersTheClassOfItsRowOnce) {
    const ClassRow& c = row(0x003BC294);
    const uint32_t d = first_use(c, "CueBusyMark", &registrar<1>);
    EXPECT_EQ(ld32(d + refl::kCFlags), refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone);
    EXPECT_EQ(ld32(d + refl::kCSize), c.size);
    EXPECT_EQ(ld32(d + refl::kCOwnGetter), c.own);
    EXPECT_EQ(ld32(d + refl::kCParent), ld32(c.parent));
    EXPECT_EQ(ld32(d + refl::kCVtable), 0x0035D138u) << "what its virtual-table getter answers";
    EXPECT_EQ(gstr(ld32(d + refl::kCName)), std::string("CueBusyMark"));
    EXPECT_EQ(g_registrars, (V{1}));
    EXPECT_EQ(ld8(fwreg::kOnceByte), 1u);
    // Later: the fast path, and the registration thunk and creator answer 0.
    EXPECT_EQ(plain(at(c.own)), d);
    EXPECT_EQ(plain(at(c.reg)), 0u);
    EXPECT_EQ(plain(at(c.creator)), 0u);
    EXPECT_EQ(g_registrars, (V{1}));
}

TEST_F(FwRegistration, AbstractClassKeepsNoVirtualTable) {
    const ClassRow& c = row(0x003BC6D0);
    ASSERT_EQ(c.abstract, 1u);
    const uint32_t d = first_use(c, "Abstract16", &registrar<2>);
    EXPECT_EQ(ld8(d + refl::kCAbstract), 1u);
    // No virtual-table getter: the table stays the one linking the parent
    // copied.
    EXPECT_EQ(ld32(d + refl::kCParent), ld32(kNamedBaseSlot));
    EXPECT_EQ(ld32(d + refl::kCVtable), ld32(ld32(kNamedBaseSlot) + refl::kCVtable));
    EXPECT_EQ(ld32(d + refl::kCSize), 16u);
    EXPECT_EQ(g_registrars, (V{2}));
}

TEST_F(FwRegistration, ADescriptorHandedOutBeforeIsTheOneRegistered) {
    const ClassRow& c = row(0x003BC35C);
    const uint32_t early = plain(at(c.desc));
    ASSERT_NE(early, 0u);
    EXPECT_EQ(ld32(early + refl::kCFlags), 0u);
    EXPECT_EQ(first_use(c, "SaveDataBuffer", &registrar<3>), early);
    EXPECT_NE(ld32(early + refl::kCFlags) & refl::kLayoutDone, 0u);
    EXPECT_EQ(ld32(early + refl::kCVtable), 0x0035D6C0u);
}

}  // namespace
