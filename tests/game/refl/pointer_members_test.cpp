// The pointer-like kinds' clones, the pointer pair appended to a list of
// sub-members, and the reference words that receive a new typed array.
#include "game/refl/glue.h"

#include <string>
#include <vector>

#include "game/arr/object_list.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"
#include "game/refl/pointer_members.h"
#include "game/refl/reflection_world.h"
#include "game/refl/registration.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#include "game/refl/glue_rows_off.h"
#undef GLUE_CLONE_POINTER
#define GLUE_CLONE_POINTER(name, entry, reg, size, vtable, bytes) \
    {entry, reg, size, vtable, V{GLUE_UNPAREN bytes}},
struct CloneRow {
    uint32_t entry, reg, size, vtable;
    V bytes;
};
const CloneRow kClones[] = {
#include "game/refl/pointer_members.mirel"
};

constexpr uint32_t kPointerVtable = 0x00322458, kStringVtable = 0x003205D8;
constexpr uint32_t kInt32ArraySlot = 0x003B7118, kInt32ArrayReg = 0x0008EDF0;
constexpr uint32_t kStringArraySlot = 0x003B6EBC, kStringArrayReg = 0x00090700;
constexpr uint32_t kWord = 0x02A10000, kHeapWord = 0x02A10010;

// Slots 21 and 23 of the kinds' tables: no kind record, 4-byte values.
constexpr uint32_t kNoRecord = 0x02A20000, kFourBytes = 0x02A20010;
void no_record() {
    g_cpu.eax = 0;
    ret();
}
void four_bytes() {
    g_cpu.eax = 4;
    ret();
}

class PointerMembers : public refl_test::ReflectionWorld {
protected:
    void kind_table(uint32_t vt) {
        object_table(vt, 0);
        st32(vt + 4 * 21, kNoRecord);
        st32(vt + 4 * 23, kFourBytes);
    }
    void SetUp() override {
        ReflectionWorld::SetUp();
        place(kNoRecord, &no_record);
        place(kFourBytes, &four_bytes);
        kind_table(refl::kPointerMemberBaseVtable);
        kind_table(kPointerVtable);
        kind_table(kStringVtable);
        cstr(0x00322EB4, "first");
        cstr(0x00322EAC, "second");
        g_calls.clear();
    }
    static uint32_t count(uint32_t object) { return ld32(object + 4) & core::kObjectCountMask; }
};

// ---------------------------------------------------------------- clones

TEST_F(PointerMembers, BootstrapClonesKeepTheirKindsBytesWhateverTheMode) {
    ASSERT_EQ(std::size(kClones), 2u);
    const uint32_t name = intern("target");
    for (const CloneRow& r : kClones) {
        SCOPED_TRACE(r.entry);
        const uint32_t source = member(20);
        st32(source + refl::kMName, name);
        st32(source + refl::kMOffset, 0x24);
        words(source + 52, {0x00000001u, 0x00000001u});  // +52 = 1, +53 = 0, +56 = 1
        for (uint32_t mode : {0u, 1u, 2u}) {
            const uint32_t copy = method(mirel_lookup(r.entry), source, mode);
            ASSERT_NE(copy, 0u);
            EXPECT_EQ(ld32(copy), r.vtable);
            EXPECT_EQ(ld8(copy + 52), 1u);
            EXPECT_EQ(ld8(copy + 53), 0u);
            EXPECT_EQ(ld32(copy + refl::kMName), name);
            EXPECT_EQ(ld32(copy + refl::kMOffset), 0x24u);
            EXPECT_EQ(count(copy), 1u);
            for (uint32_t b : r.bytes) EXPECT_EQ(ld8(copy + b), ld8(source + b)) << "+" << b;
            EXPECT_TRUE(slots_on(copy).empty()) << "no post-construction slot";
        }
        // The source's bytes travel, not the constructor's.
        st8(source + 52, 0);
        st8(source + 53, 1);
        const uint32_t copy = method(mirel_lookup(r.entry), source, 1u);
        EXPECT_EQ(ld8(copy + 52), 0u);
        EXPECT_EQ(ld8(copy + 53), 1u);
    }
}

TEST_F(PointerMembers, AStringMemberCloneCopiesItsOwnByte) {
    const uint32_t source = member(21);
    words(source + 52, {0x00000001u, 0x00000000u});  // +56 = 0
    const uint32_t copy = method(mirel_lookup(kClones[1].entry), source, 0u);
    EXPECT_EQ(ld8(copy + 56), 0u);
    EXPECT_EQ(ld32(copy), kStringVtable);
}

TEST_F(PointerMembers, ABootstrapCloneWithoutABlockIsZero) {
    const uint32_t source = member(22);
    st8(main_heap + om_test::kRefuse, 1);
    for (const CloneRow& r : kClones) EXPECT_EQ(method(mirel_lookup(r.entry), source, 1u), 0u);
}

TEST_F(PointerMembers, WithReflectionUpClonesRegisterAndCopyThroughTheRegistry) {
    st8(kFramework, 1);
    const uint32_t c = test_class(11);
    st32(c + refl::kCSize, 0x40);
    const uint32_t source = instance(c);
    static std::vector<uint32_t> s_regs;
    s_regs.clear();
    place(kClones[0].reg, [] {
        s_regs.push_back(0);
        g_cpu.eax = 0;
        ret();
    });
    place(kClones[1].reg, [] {
        s_regs.push_back(1);
        g_cpu.eax = 0;
        ret();
    });
    for (const CloneRow& r : kClones) {
        const uint32_t copy = method(mirel_lookup(r.entry), source, 1u);
        ASSERT_NE(copy, 0u);
        EXPECT_NE(copy, source);
        EXPECT_EQ(ld32(copy), c + 0x800) << "an instance of the source's class";
    }
    EXPECT_EQ(s_regs, (V{0, 1}));
}

// ------------------------------------------------------ the pointer pair

TEST_F(PointerMembers, ThePairGoesToAnEmptyListAtOffsetsZeroAndFour) {
    array_class(4, false);
    const uint32_t list = ref_array(0x02A00000, 0, 0);
    const uint32_t receiver = member(30);
    st32(receiver + refl::kOwnMembersList, list);
    method(&refl_own_members_append_pointer_pair, receiver);
    const V elems = elements(list);
    ASSERT_EQ(elems.size(), 2u);
    const char* names[] = {"first", "second"};
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t m = elems[i];
        EXPECT_EQ(ld32(m), kPointerVtable);
        EXPECT_EQ(ld32(m + refl::kMOffset), 4 * i);
        EXPECT_EQ(gstr(ld32(m + refl::kMName)), std::string(names[i]));
        EXPECT_EQ(count(m), 1u) << "the list's reference alone";
        EXPECT_EQ(ld16(m + refl::kMTypeIndex), 0xFFFFu);
        EXPECT_EQ(ld16(m + refl::kMValueSize), 4u);
        const std::vector<Call> on = [&] {
            std::vector<Call> v;
            for (const Call& call : calls_of(33)) {
                if (call.self == m) v.push_back(call);
            }
            return v;
        }();
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].args, (V{0}));
    }
    // Appending again keeps the first two and grows the list.
    plain(&refl_add_pointer_pair_members, list);
    const V after = elements(list);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(V(after.begin(), after.begin() + 2), elems);
}

TEST_F(PointerMembers, APairOnAFullListGrowsItFirst) {
    array_class(4, false);
    const uint32_t list = ref_array(0x02A00000, 2, 2, 0x00000777);
    plain(&refl_add_pointer_pair_members, list);
    const V elems = elements(list);
    ASSERT_EQ(elems.size(), 4u);
    EXPECT_EQ(elems[0], 0x777u);
    EXPECT_EQ(elems[1], 0x778u);
    EXPECT_EQ(ld32(elems[2] + refl::kMOffset), 0u);
    EXPECT_EQ(ld32(elems[3] + refl::kMOffset), 4u);
    EXPECT_GE(lds32(list + 12), 4);
}

TEST_F(PointerMembers, NoListNoMembers) {
    const uint32_t receiver = member(31);
    method(&refl_own_members_append_pointer_pair, receiver);
    plain(&refl_add_pointer_pair_members, 0u);
    EXPECT_TRUE(calls_of(52).empty()) << "nothing allocated";
}

// ------------------------------------------------ typed-array reference words

class ArrayWords : public PointerMembers {
protected:
    static inline std::vector<uint32_t> s_regs;
    static inline uint32_t s_old = 0;
    static inline bool s_old_freed_first = false;
    uint32_t int32_class = 0, string_class = 0;
    void SetUp() override {
        PointerMembers::SetUp();
        st8(kFramework, 1);
        int32_class = test_class(12);
        string_class = test_class(13);
        st32(int32_class + refl::kCSize, 0x14);
        st32(string_class + refl::kCSize, 0x14);
        st32(kInt32ArraySlot, int32_class);
        st32(kStringArraySlot, string_class);
        words(kHeapWord, {other_heap});
        s_regs.clear();
        s_old = 0;
        s_old_freed_first = false;
        place(kInt32ArrayReg, [] {
            s_regs.push_back(kInt32ArrayReg);
            s_old_freed_first = s_old != 0 && freed(s_old);
            g_cpu.eax = 0;
            ret();
        });
        place(kStringArrayReg, [] {
            s_regs.push_back(kStringArrayReg);
            g_cpu.eax = 0;
            ret();
        });
    }
};

TEST_F(ArrayWords, AResetDestroysTheLastHolderBeforeCreatingTheNewArray) {
    const uint32_t old = instance(test_class(14));
    s_old = old;
    st32(kWord, old);
    EXPECT_EQ(method(&refl_ref_reset_Int32Array, kWord, kHeapWord), kWord);
    EXPECT_EQ(s_regs, (V{kInt32ArrayReg}));
    EXPECT_TRUE(s_old_freed_first);
    const uint32_t made = ld32(kWord);
    ASSERT_NE(made, 0u);
    EXPECT_NE(made, old);
    EXPECT_EQ(ld32(made), int32_class + 0x800);
    EXPECT_EQ(count(made), 1u) << "the word keeps the creation reference";
    EXPECT_GE(made, kRegions + 0x10000 * 1) << "made on the heap the heap word names";
    EXPECT_LT(made, kRegions + 0x10000 * 2);
}

TEST_F(ArrayWords, AResetOfAnEmptyWordOnlyCreates) {
    st32(kWord, 0);
    words(kHeapWord, {0});
    EXPECT_EQ(method(&refl_ref_reset_Int32Array, kWord, kHeapWord), kWord);
    EXPECT_NE(ld32(kWord), 0u);
    EXPECT_EQ(ld32(ld32(kWord)), int32_class + 0x800);
}

TEST_F(ArrayWords, AStringArrayWordIsFilledWithoutLookingAtItsContent) {
    const uint32_t old = instance(test_class(15));
    st32(old + 4, 2);
    st32(kWord, old);
    EXPECT_EQ(method(&refl_ref_init_StringArray, kWord, kHeapWord), kWord);
    EXPECT_EQ(s_regs, (V{kStringArrayReg}));
    EXPECT_EQ(ld32(old + 4), 2u) << "the previous content is not released";
    EXPECT_EQ(ld32(ld32(kWord)), string_class + 0x800);
}

TEST_F(ArrayWords, AnEmptyClassSlotLeavesTheWordEmpty) {
    st32(kStringArraySlot, 0);
    st32(kWord, 0x1234);
    EXPECT_EQ(method(&refl_ref_init_StringArray, kWord, kHeapWord), kWord);
    EXPECT_EQ(ld32(kWord), 0u);
}

}  // namespace
