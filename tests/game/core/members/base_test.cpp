// Member descriptor base methods: layout helpers, value copies, the byte
// swap, the mode dispatchers, element writing and the reference compares.
#include <cstring>

#include "game/core/members/members.h"
#include "members_test_support.h"

namespace {

using namespace members_test;

class CoreMemberBase : public MemberTest {
protected:
    void SetUp() override {
        MemberTest::SetUp();
        set_class(kO, kClassE);
        set_class(kP, kClassE);
        set_class(kQ, kClassE);
    }
    // Member A describes `size` bytes at byte offset `offset`.
    void layout(uint32_t offset, uint16_t size) {
        st32(kA + kMemberOffset, offset);
        st16(kA + kMemberValueSize, size);
    }
};

TEST_F(CoreMemberBase, BindingTakesTypeIndexAndSizeThenResetsTheDefault) {
    constexpr uint32_t kType = 0x00350000;
    st16(kType + 18, 7);
    answer(kA, 21, kType);
    answer(kA, 23, 0xABCD0006);
    method(&core_member_init_slot, kA);
    EXPECT_EQ(ld16(kA + kMemberTypeIndex), 7);
    EXPECT_EQ(ld16(kA + kMemberValueSize), 6);
    EXPECT_EQ(take(), "A.21() A.23() A.33(0)");

    answer(kA, 21, 0);  // no type record
    method(&core_member_init_slot, kA);
    EXPECT_EQ(ld16(kA + kMemberTypeIndex), 0xFFFF);
}

TEST_F(CoreMemberBase, LayoutHelpers) {
    answer(kA, 25, 8);
    EXPECT_EQ(method(&core_member_round_up, kA, 13u), 16u);
    EXPECT_EQ(method(&core_member_round_up, kA, 16u), 16u);
    EXPECT_EQ(method(&core_member_round_up, kA, 0u), 0u);

    struct Case {
        uint16_t size;
        uint8_t f37, f38;
        uint32_t padded;
    } cases[] = {{6, 0, 1, 8}, {6, 1, 1, 0}, {6, 0, 0, 0}, {8, 0, 1, 8}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        layout(0, c.size);
        st8(kA + kMemberUnk_25, c.f37);
        st8(kA + kMemberFlag38, c.f38);
        EXPECT_EQ(method(&core_member_padded_size, kA, 0u), c.padded) << c.size;
        EXPECT_EQ(method(&core_member_flag38_result, kA, 0u, 0u), c.f38 ? 0u : 0xFFFFFFFFu);
    }

    answer(kA, 23, 0x12340010);
    EXPECT_EQ(method(&core_member_size16, kA), 0x10u);
    st32(kA + kMemberUnk_50, 5);
    st32(kA + kMemberRefCount, 3);
    EXPECT_EQ(method(&core_member_array_bytes80, kA), 20u);
    EXPECT_EQ(method(&core_member_refs_bytes, kA), 12u);
    EXPECT_EQ(method(&core_member_text_length, kA, 0u, cstr(0x00360000, "hello"), 0u), 5u);
    EXPECT_EQ(method(&core_member_text_length, kA, 0u, cstr(0x00360000, ""), 0u), 0u);
}

TEST_F(CoreMemberBase, ValueCopiesMoveExactlyTheMemberBytes) {
    layout(0x10, 5);
    gmemset(kO, 0xEE, 0x40);
    gmemset(kP, 0x11, 0x40);
    gwrite(0x00360000, "ABCDEFGH", 8);
    st32(kA + kMemberDefault, 0x00360000);

    method(&core_member_init_default, kA, kO);
    EXPECT_EQ(std::memcmp(gptr(kO + 0x10), "ABCDE", 5), 0);
    EXPECT_EQ(ld8(kO + 0x0F), 0xEE);
    EXPECT_EQ(ld8(kO + 0x15), 0xEE);

    method(&core_member_copy_bytes, kA, kP, kO);
    EXPECT_EQ(std::memcmp(gptr(kP + 0x10), "ABCDE", 5), 0);
    EXPECT_EQ(ld8(kP + 0x15), 0x11);

    method(&core_member_set_from_raw, kA, kO, 0x00360003u);
    EXPECT_EQ(std::memcmp(gptr(kO + 0x10), "DEFGH", 5), 0);
    EXPECT_EQ(take(), "");
}

TEST_F(CoreMemberBase, RawStoreAndLoadNotifyTheDestinationWhenAsked) {
    layout(0, 3);
    constexpr uint32_t kSrc = 0x00360000, kDst = 0x00361000;
    trace.names[kDst] = "dst";
    gwrite(kSrc, "xyz!", 4);
    gmemset(kDst, 0, 8);
    EXPECT_EQ(method(&core_member_store_raw, kA, kDst, kSrc, 0u, 0x100u), 3u);  // notify byte 0
    EXPECT_EQ(std::memcmp(gptr(kDst), "xyz\0", 4), 0);
    EXPECT_EQ(take(), "");
    gmemset(kDst, 0, 8);
    EXPECT_EQ(method(&core_member_load_raw, kA, kSrc, kDst, 0u, 1u), 3u);
    EXPECT_EQ(std::memcmp(gptr(kDst), "xyz\0", 4), 0);
    EXPECT_EQ(take(), "A.50(dst,1)");

    st32(kA + kMemberOffset, 0x20);
    trace.names[kO + 0x20] = "O+20";
    method(&core_member_notify, kA, kO);
    EXPECT_EQ(take(), "A.50(O+20,1)");
    method(&core_member_reset_default, kA);
    EXPECT_EQ(take(), "A.33(0)");
}

TEST_F(CoreMemberBase, SwapReversesEachValueSeparately) {
    struct Case {
        uint16_t size;
        uint32_t count;
        const char* before;
        const char* after;
    } cases[] = {
        {4, 2, "ABCDEFGH", "DCBAHGFE"},
        {3, 2, "ABCDEFGH", "CBAFEDGH"},
        {1, 8, "ABCDEFGH", "ABCDEFGH"},
        {2, 0, "ABCDEFGH", "ABCDEFGH"},
        {8, 1, "ABCDEFGH", "HGFEDCBA"},
    };
    for (const Case& c : cases) {
        layout(0, c.size);
        gwrite(0x00360000, c.before, 8);
        method(&core_member_swap_bytes, kA, 0x00360000u, c.count);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(gptr(0x00360000)), 8), c.after)
            << c.size << "x" << c.count;
    }
}

TEST_F(CoreMemberBase, ModeDispatchersCallTheSlotOfTheMode) {
    for (uint32_t mode = 0; mode < 7; ++mode) method(&core_member_copy_by_mode, kA, kO, kP, mode);
    EXPECT_EQ(take(), "A.34(O,P) A.35(O,P) A.36(O,P) A.37(O,P) A.38(O,P)");

    answer(kA, 43, 1);
    answer(kA, 44, 0xFFFFFF00);
    answer(kA, 45, 1);
    answer(kA, 46, 1);
    EXPECT_EQ(verdict(&core_member_compare_by_mode, kA, kO, kP, 0u), 1u);
    EXPECT_EQ(verdict(&core_member_compare_by_mode, kA, kO, kP, 1u), 0u);
    EXPECT_EQ(verdict(&core_member_compare_by_mode, kA, kO, kP, 3u), 1u);
    EXPECT_EQ(verdict(&core_member_compare_by_mode, kA, kO, kP, 4u), 0u);
    EXPECT_EQ(verdict(&core_member_compare_by_mode, kA, kO, kP, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(take(), "A.43(O,P) A.44(O,P) A.46(O,P)");

    // `differs` uses the mode byte +42, sign-extended.
    st8(kA + kMemberCompareModes, 1);
    EXPECT_EQ(verdict(&core_member_differs, kA, kO, kP), 1u);
    st8(kA + kMemberCompareModes, 2);
    EXPECT_EQ(verdict(&core_member_differs, kA, kO, kP), 0u);
    st8(kA + kMemberCompareModes, 0xFF);
    EXPECT_EQ(verdict(&core_member_differs, kA, kO, kP), 1u);
    EXPECT_EQ(take(), "A.44(O,P) A.45(O,P)");

    // Visit by kind: A kind 0, B kind 2, C kind 3, D kind 1.
    for (uint32_t m : {kA, kB, kC, kD}) method(&core_member_visit_by_kind, m, kO, 0u);
    EXPECT_EQ(take(), "A.26(O) B.28(O) C.27(O)");

    // Slot 22 with the other descriptor's offset.
    st32(kB + kMemberOffset, 0x24);
    trace.names[kO + 0x24] = "O+24";
    answer(kA, 22, 0x2222);
    EXPECT_EQ(method(&core_member_call_at_offset, kA, 0x77u, kB, kO), 0x2222u);
    EXPECT_EQ(take(), "A.22(77,O+24)");
}

TEST_F(CoreMemberBase, ForwardToSlot43KeepsTheCallersStack) {
    answer(kA, 43, 1);
    EXPECT_EQ(verdict(&core_forward_slot43, kA, kO, kP), 1u);
    EXPECT_EQ(take(), "A.43(O,P)");
    g_cpu.eax = 0x12345678;
    method(&core_method_nop3, kA, 1u, 2u, 3u);
    EXPECT_EQ(g_cpu.eax, 0x12345678u);
    method(&core_method_false16, kA);
    EXPECT_EQ(g_cpu.eax & 0xFFFF, 0u);
}

TEST_F(CoreMemberBase, WriteElementsAddsBytesAndStopsAtAFailedElement) {
    constexpr uint32_t kOut = 0x00370000, kElems = 0x00380000;
    answer(kA, 24, 0x10);
    answer(kA, 54, 6);
    EXPECT_EQ(method(&core_member_write_elements, kA, kOut, kElems, 0u, 9u), 0u);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(method(&core_member_write_elements, kA, kOut, kElems, 3u, 9u), 18u);
    EXPECT_EQ(take(),
              "A.54(380000,370000,9) A.24() A.54(380010,370006,9) A.24() "
              "A.54(380020,37000C,9) A.24()");
    answer(kA, 54, 0);
    EXPECT_EQ(method(&core_member_write_elements, kA, kOut, kElems, 3u, 9u), 0u);
    EXPECT_EQ(take(), "A.54(380000,370000,9)");

    // One field: none at address 0.
    answer(kA, 54, 4);
    st32(kA + kMemberOffset, 0x10);
    EXPECT_EQ(method(&core_member_write_field, kA, kO, kOut, 9u), 4u);
    EXPECT_EQ(take(), "A.54(330010,370000,9)");
    EXPECT_EQ(method(&core_member_write_field, kA, 0xFFFFFFF0u, kOut, 9u), 0u);
    EXPECT_EQ(take(), "");
}

TEST_F(CoreMemberBase, WordAndByteEquality) {
    layout(8, 6);
    gwrite(kO + 8, "abcdef", 6);
    gwrite(kP + 8, "abcdeX", 6);
    EXPECT_EQ(method(&core_member_word_equal, kA, kO, kP), 1u);
    EXPECT_EQ(verdict(&core_member_bytes_equal, kA, kO, kP), 0u);
    st8(kP + 13, 'f');
    EXPECT_EQ(verdict(&core_member_bytes_equal, kA, kO, kP), 1u);
    st8(kP + 8, 'A');
    EXPECT_EQ(method(&core_member_word_equal, kA, kO, kP), 0u);
    layout(8, 0);
    EXPECT_EQ(verdict(&core_member_bytes_equal, kA, kO, kP), 1u);
}

TEST_F(CoreMemberBase, SingleReferenceCompare) {
    // Objects O and P of class E (no added members) are referenced from the
    // holders X and Y at offset 0x20.
    constexpr uint32_t kX = 0x00390000, kY = 0x00391000;
    st32(kA + kMemberOffset, 0x20);
    answer(kO, 5, 0);
    answer(kO, 6, 1);
    struct Case {
        uint32_t x, y;
        mirel_fn f;
        uint32_t al;
    } cases[] = {
        {0, 0, &core_member_ref_compare_m42, 1},  {kO, kO, &core_member_ref_compare_m43, 1},
        {kO, 0, &core_member_ref_compare_m42, 0}, {0, kP, &core_member_ref_compare_m44, 0},
        {kO, kP, &core_member_ref_compare_m42, 1}, {kO, kP, &core_member_ref_compare_m43, 0},
        {kO, kP, &core_member_ref_compare_m44, 1},
    };
    for (const Case& c : cases) {
        st32(kX + 0x20, c.x);
        st32(kY + 0x20, c.y);
        EXPECT_EQ(verdict(c.f, kA, kX, kY), c.al) << std::hex << c.x << " " << c.y;
    }
    EXPECT_EQ(take(), "O.5(P) O.6(P)");

    // Objects of different classes differ.
    set_class(kP, kClassC);
    st32(kX + 0x20, kO);
    st32(kY + 0x20, kP);
    EXPECT_EQ(verdict(&core_member_ref_compare_m44, kA, kX, kY), 0u);
}

TEST_F(CoreMemberBase, ReferenceArrayCompareStopsAtTheFirstDifference) {
    constexpr uint32_t kX = 0x00390000, kY = 0x00391000;
    st32(kA + kMemberOffset, 0x10);
    st32(kA + kMemberRefCount, 3);
    answer(kO, 5, 1);
    answer(kP, 5, 0);
    words(kX + 0x10, {0, kO, kP});
    words(kY + 0x10, {0, kQ, kQ});
    EXPECT_EQ(verdict(&core_member_refs_compare_m43, kA, kX, kY), 0u);
    EXPECT_EQ(take(), "O.5(Q) P.5(Q)");
    answer(kP, 5, 1);
    EXPECT_EQ(verdict(&core_member_refs_compare_m43, kA, kX, kY), 1u);
    st32(kY + 0x14, 0);  // one reference against none
    EXPECT_EQ(verdict(&core_member_refs_compare_m42, kA, kX, kY), 0u);
    EXPECT_EQ(verdict(&core_member_refs_compare_m44, kA, kX, kY), 0u);
    st32(kA + kMemberRefCount, 0);
    EXPECT_EQ(verdict(&core_member_refs_compare_m44, kA, kX, kY), 1u);
}

}  // namespace
