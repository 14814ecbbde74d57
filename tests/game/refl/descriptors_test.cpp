// Member descriptor records (construction, copies, names), the enumerated
// member's text operations, the out-of-line getter and the framework form
// of a registration function.
#include <string>
#include <vector>

#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"
#include "game/refl/glue.h"
#include "game/refl/registration.h"
#include "runtime/dispatch.h"

void refl_enum_member_parse();
void refl_enum_member_name();
void refl_vtable_3b7014();

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

constexpr uint32_t kRecord = 0x02800000, kCopyAt = 0x02800100, kSlot = 0x02800200;

class MemberRecords : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        st32(core::kHeapListEven, 0x02030000);
    }
    // Every field of a constructed base record.
    static V base_values(uint32_t m) {
        return {ld32(m + 4),  ld32(m + 8),  ld32(m + 12), ld16(m + 16), ld16(m + 18), ld16(m + 20),
                ld32(m + 24), ld32(m + 28), ld32(m + 32), ld8(m + 36),  ld8(m + 37),  ld8(m + 38),
                ld8(m + 39),  ld8(m + 40),  ld8(m + 41),  ld8(m + 42),  ld8(m + 43),  ld8(m + 44),
                ld32(m + 48)};
    }
};

TEST_F(MemberRecords, AConstructedDescriptorHoldsTheBaseValues) {
    gmemset(kRecord, 0xEE, 52);
    EXPECT_EQ(method(&refl_member_construct, kRecord), kRecord);
    EXPECT_EQ(ld32(kRecord), refl::kMemberVtable);
    EXPECT_EQ(base_values(kRecord),
              (V{1, 0, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0}));
}

TEST_F(MemberRecords, ACopySharesTheNameAndOwnsAnEqualValueBuffer) {
    method(&refl_member_construct, kRecord);
    const uint32_t name = intern("height");
    st32(kRecord + refl::kMName, name);
    st16(kRecord + refl::kMValueSize, 6);
    const uint32_t buffer = bump(main_heap, 8, 4);
    words(buffer, {0x04030201, 0x0605});
    st32(kRecord + refl::kMValueBuffer, buffer);
    words(kRecord + 8, {0x18});
    st8(kRecord + 40, 7);
    st32(kRecord + 48, 0x1234);
    const uint32_t refs_before = refs(name);
    gmemset(kCopyAt, 0, 52);
    method(&refl_member_construct_copy, kCopyAt, kRecord);
    EXPECT_EQ(ld32(kCopyAt + refl::kMName), name);
    EXPECT_EQ(refs(name), refs_before + 1);
    const uint32_t copy_buffer = ld32(kCopyAt + refl::kMValueBuffer);
    EXPECT_NE(copy_buffer, buffer);
    EXPECT_EQ(ld32(copy_buffer), 0x04030201u);
    EXPECT_EQ(ld16(copy_buffer + 4), 0x0605u);
    EXPECT_EQ(ld32(kCopyAt + 8), 0x18u);
    EXPECT_EQ(ld8(kCopyAt + 40), 7u);
    EXPECT_EQ(ld32(kCopyAt + 48), 0x1234u);
    EXPECT_EQ(ld32(kCopyAt), refl::kMemberVtable);
}

TEST_F(MemberRecords, SettingTheSameNameKeepsItsCountAndAnotherReleasesTheOld) {
    method(&refl_member_construct, kRecord);
    const uint32_t a = intern("alpha", kText), b = intern("beta", kText + 0x20);
    method(&refl_member_set_name, kRecord, a);  // hands the caller's reference over
    obj::string_add_ref(a);
    const uint32_t held = refs(a);
    method(&refl_member_set_name, kRecord, a);
    EXPECT_EQ(refs(a), held - 1) << "the caller's reference is consumed";
    method(&refl_member_set_name, kRecord, b);
    EXPECT_EQ(ld32(kRecord + refl::kMName), b);
    EXPECT_EQ(refs(b), 1u);
}

TEST_F(MemberRecords, NameTextGivesANewReferenceOrZero) {
    method(&refl_member_construct, kRecord);
    st32(kSlot, 0xDEAD);
    EXPECT_EQ(method(&reg_member_name_text, kRecord, kSlot, 0u, 0u), kSlot);
    EXPECT_EQ(ld32(kSlot), 0u);
    const uint32_t name = intern("depth");
    st32(kRecord + refl::kMName, name);
    method(&reg_member_name_text, kRecord, kSlot, 0u, 0u);
    EXPECT_EQ(ld32(kSlot), name);
    EXPECT_EQ(refs(name), 2u);
}

// ---------------------------------------------------- enumerated members

constexpr uint32_t kEnumFn = 0x02810000, kLookup = 0x00086590, kNameOf = 0x000866A0;
constexpr uint32_t kEnum = 0x02811000, kOut = 0x02812000, kTextAt = 0x02813000;

void the_enum() {
    g_cpu.eax = kEnum;
    ret();
}
// Names "Walk" = 7 and "Run" = 9.
void lookup() {
    const std::string t = gstr(arg(2));
    const bool found = t == "Walk" || t == "Run";
    if (found) st32(arg(3), t == "Walk" ? 7 : 9);
    st32(arg(1), ld32(found ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = arg(1);
    ret(12);
}
void name_of() {
    st32(arg(1), arg(2) == 7 ? 0x02814000u : 0u);
    g_cpu.eax = arg(1);
    ret(8);
}

class EnumMember : public MemberRecords {
protected:
    void SetUp() override {
        MemberRecords::SetUp();
        place(kEnumFn, &the_enum);
        place(kLookup, &lookup);
        place(kNameOf, &name_of);
        cstr(0x003185B0, "%d%n");
        method(&refl_member_construct, kRecord);
        st32(kRecord + 52, kEnumFn);
    }
};

TEST_F(EnumMember, ParseTakesANumberOrAValueName) {
    struct Case {
        const char* text;
        uint32_t taken, value;
    };
    const Case cases[] = {{"12", 2, 12}, {"-3 x", 2, 0xFFFFFFFDu}, {"Walk", 4, 7}, {"Run", 3, 9},
                          {"Jump", 0, 0x5A5A5A5A}};
    for (const Case& c : cases) {
        st32(kOut, 0x5A5A5A5A);
        cstr(kTextAt, c.text);
        EXPECT_EQ(method(&refl_enum_member_parse, kRecord, kOut, kTextAt), c.taken) << c.text;
        EXPECT_EQ(ld32(kOut), c.value) << c.text;
    }
    EXPECT_EQ(method(&refl_enum_member_parse, kRecord, kOut, 0u), 0u);
}

TEST_F(EnumMember, NameOfAValueOrZero) {
    st32(kOut, 7);
    EXPECT_EQ(method(&refl_enum_member_name, kRecord, kSlot, kOut, 0u), kSlot);
    EXPECT_EQ(ld32(kSlot), 0x02814000u);
    st32(kOut, 8);
    method(&refl_enum_member_name, kRecord, kSlot, kOut, 0u);
    EXPECT_EQ(ld32(kSlot), 0u);
}

// ------------------------------------------ out-of-line getter, framework form

void construct_temp() {
    st32(g_cpu.ecx, 0x00321748);
    st32(g_cpu.ecx + 4, 1);
    st32(g_cpu.ecx + 8, 0xC0);
    ret();
}
int g_destructed = 0;
void destruct_temp() {
    ++g_destructed;
    ret();
}

TEST_F(MemberRecords, TheOutOfLineGetterConstructsReadsAndDestroys) {
    place(0x00089B80, &construct_temp);
    place(0x00089C10, &destruct_temp);
    g_destructed = 0;
    st32(kFramework + core::kFrameworkVtableOffset, 0);
    EXPECT_EQ(plain(&refl_vtable_3b7014), 0x00321748u);
    st32(kFramework + core::kFrameworkVtableOffset, 8);
    EXPECT_EQ(plain(&refl_vtable_3b7014), 0xC0u);
    EXPECT_EQ(g_destructed, 2);
}

int g_framework_base = 0;
void framework_base() {
    ++g_framework_base;
    g_cpu.eax = 0;
    ret();
}

}  // namespace

// A registration function of the second form, for a class already
// registered.
GLUE_REGISTER(test_reg_framework_form, 0x02820000, B, 0, 0x02821000, 0, 0, 0, 0, 8, 0, 0, 0, 0)
GLUE_REGISTER(test_reg_plain_form, 0x02820010, A, 0, 0x02821000, 0, 0, 0, 0, 8, 0, 0, 0, 0)

namespace {

TEST_F(MemberRecords, TheSecondFormRegistersTheFrameworkBaseFirst) {
    place(refl::kFrameworkBaseRegistration, &framework_base);
    g_framework_base = 0;
    const uint32_t done = 0x02822000;
    gmemset(done, 0, 100);
    st32(done + refl::kCFlags, refl::kLayoutDone);
    st32(0x02821000, done);
    EXPECT_EQ(plain(&test_reg_framework_form), 0u);
    EXPECT_EQ(g_framework_base, 1);
    EXPECT_EQ(plain(&test_reg_plain_form), 0u);
    EXPECT_EQ(g_framework_base, 1);
    EXPECT_EQ(ld32(done + refl::kCFlags), refl::kLayoutDone);
}

}  // namespace
