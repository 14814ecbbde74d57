// Member walkers over a test class: which member and object slots each
// walker calls, in which order, over which range of members.
#include "game/core/members/members.h"
#include "members_test_support.h"

namespace {

using namespace members_test;

class CoreMemberWalk : public MemberTest {};

TEST_F(CoreMemberWalk, ConstructVisitAndReleaseWalkTheAddedMembersInOrder) {
    method(&core_object_construct_members, kO);
    EXPECT_EQ(take(), "A.29(O) B.29(O) C.29(O) D.29(O) O.1(1)");

    // Kinds 0, 2 and 3 have their own visit slots; kind 1 is skipped.
    method(&core_object_visit_members, kO);
    EXPECT_EQ(take(), "A.26(O) B.28(O) C.27(O) O.11(1)");

    method(&core_object_release_members, kO);
    EXPECT_EQ(take(), "O.2() A.30(O) B.30(O) C.30(O) D.30(O)");

    method(&core_object_release_members2, kO);
    EXPECT_EQ(take(), "A.32(O) B.32(O) C.32(O) D.32(O)");

    method(&core_object_init_members, kO);
    EXPECT_EQ(take(), "A.31(O) B.31(O) C.31(O) D.31(O)");
}

TEST_F(CoreMemberWalk, SecondVisitAsksEachMemberWhetherToSkipIt) {
    answer(kA, 58, 0xFFFFFF00);  // AL 0: visited although EAX is not 0
    answer(kB, 58, 1);
    answer(kC, 58, 0);
    method(&core_object_visit_members_unless, kO);
    EXPECT_EQ(take(), "A.58() A.26(O) B.58() C.58() C.27(O) D.58() O.11(1)");
}

TEST_F(CoreMemberWalk, InitialisationDependsOnRegistrationAndFrameworkBytes) {
    struct Case {
        bool registered;
        uint8_t init_byte, reflection_up;
        bool walks;
    } cases[] = {
        {true, 1, 0, true},   {false, 0, 0, true}, {false, 1, 0, false},
        {false, 1, 1, true},
    };
    for (const Case& c : cases) {
        st32(kClassC + kClassFlags, c.registered ? kClassRegistered : ~kClassRegistered);
        st8(kFramework + kFrameworkInitByte, c.init_byte);
        st8(kFramework + kFrameworkReflectionUp, c.reflection_up);
        method(&core_object_init_members, kO);
        EXPECT_EQ(take(), c.walks ? "A.31(O) B.31(O) C.31(O) D.31(O)" : "")
            << c.registered << int(c.init_byte) << int(c.reflection_up);
    }
}

TEST_F(CoreMemberWalk, ClassWithoutAddedMembersStillNotifiesTheObject) {
    set_class(kO, kClassE);
    set_class(kP, kClassE);
    st8(kClassE + kClassHasDataSize, 1);
    method(&core_object_construct_members, kO);
    EXPECT_EQ(take(), "O.1(1)");
    method(&core_object_visit_members_unless, kO);
    EXPECT_EQ(take(), "O.11(1)");
    EXPECT_EQ(method(&core_object_data_size, kO), 8u);
    EXPECT_EQ(verdict(&core_object_compare_members_m42, kO, kP), 1u);
    answer(kO, 5, 0x100);  // AL 0
    answer(kO, 6, 1);
    EXPECT_EQ(verdict(&core_object_compare_members_m43, kO, kP), 0u);
    EXPECT_EQ(verdict(&core_object_compare_members, kO, kP), 1u);
    EXPECT_EQ(take(), "O.5(P) O.6(P)");
}

TEST_F(CoreMemberWalk, ObjectWithoutClassTouchesNoMember) {
    set_class(kO, 0);
    method(&core_object_construct_members, kO);
    EXPECT_EQ(take(), "O.1(1)");
    EXPECT_EQ(method(&core_object_data_size, kO), 0u);
}

TEST_F(CoreMemberWalk, CopyWalkersUseTheirModeByteAndFinalSlot) {
    // Copy modes (+39, +40, +41) of A, B, C, D.
    uint8_t modes[4][3] = {{0, 1, 2}, {3, 4, 5}, {4, 0xFF, 1}, {1, 2, 3}};
    uint32_t members[4] = {kA, kB, kC, kD};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) st8(members[i] + kMemberCopyModes + k, modes[i][k]);
    answer(kO, 4, 0x444);
    answer(kO, 3, 0x333);

    EXPECT_EQ(method(&core_object_copy_members_m39, kO, kP), 0x444u);
    EXPECT_EQ(take(), "A.34(O,P) B.37(O,P) C.38(O,P) D.35(O,P) O.4(P)");

    EXPECT_EQ(method(&core_object_copy_members, kO, kP), 0x333u);
    EXPECT_EQ(take(), "O.16() P.16() A.35(O,P) B.38(O,P) D.36(O,P) O.3(P)");

    method(&core_object_copy_members_m41, kO, kP);
    EXPECT_EQ(take(), "A.36(O,P) C.35(O,P) D.37(O,P)");

    // The mode dispatcher picks the walkers 0, 1 and 2; mode 3 does nothing.
    method(&core_object_copy_by_mode, kO, kP, 0u);
    EXPECT_EQ(take(), "A.34(O,P) B.37(O,P) C.38(O,P) D.35(O,P) O.4(P)");
    method(&core_object_copy_by_mode, kO, kP, 1u);
    EXPECT_EQ(take(), "O.16() P.16() A.35(O,P) B.38(O,P) D.36(O,P) O.3(P)");
    method(&core_object_copy_by_mode, kO, kP, 2u);
    EXPECT_EQ(take(), "A.36(O,P) C.35(O,P) D.37(O,P)");
    method(&core_object_copy_by_mode, kO, kP, 3u);
    EXPECT_EQ(take(), "");
}

TEST_F(CoreMemberWalk, CompareStopsAtTheFirstDifferentMember) {
    for (uint32_t m : {kA, kB, kC, kD}) {
        answer(m, 43, 1);
        answer(m, 44, 1);
        answer(m, 45, 1);
    }
    answer(kO, 5, 1);
    answer(kO, 6, 0);
    // Default modes 0, 1, 2: slots 43, 44 and 45.
    EXPECT_EQ(verdict(&core_object_compare_members_m42, kO, kP), 1u);
    EXPECT_EQ(take(), "A.43(O,P) B.43(O,P) C.43(O,P) D.43(O,P)");
    EXPECT_EQ(verdict(&core_object_compare_members_m43, kO, kP), 1u);
    EXPECT_EQ(take(), "A.44(O,P) B.44(O,P) C.44(O,P) D.44(O,P) O.5(P)");
    EXPECT_EQ(verdict(&core_object_compare_members, kO, kP), 0u);
    EXPECT_EQ(take(), "A.45(O,P) B.45(O,P) C.45(O,P) D.45(O,P) O.6(P)");

    answer(kB, 44, 0xFFFFFF00);  // AL 0 ends the walk
    EXPECT_EQ(verdict(&core_object_compare_members_m43, kO, kP), 0u);
    EXPECT_EQ(take(), "A.44(O,P) B.44(O,P)");

    // A member's mode byte chooses its slot; a mode past 3 answers "different"
    // without a call.
    st8(kA + kMemberCompareModes, 3);
    st8(kB + kMemberCompareModes, 4);
    EXPECT_EQ(verdict(&core_object_compare_members_m42, kO, kP), 0u);
    EXPECT_EQ(take(), "A.46(O,P)");
}

TEST_F(CoreMemberWalk, ObjectsOfSiblingClassesAreDifferent) {
    set_class(kP, kClassF);  // same members, another class
    for (uint32_t m : {kA, kB, kC, kD}) answer(m, 43, 1);
    answer(kO, 5, 1);
    answer(kO, 6, 1);
    EXPECT_EQ(verdict(&core_object_compare_members_m42, kO, kP), 0u);
    EXPECT_EQ(verdict(&core_object_compare_members_m43, kO, kP), 0u);
    EXPECT_EQ(verdict(&core_object_compare_members, kO, kP), 0u);
    EXPECT_EQ(take(), "");
}

void measure_with_class_e() {
    g_cpu.eax = kClassE;
    mirel::ret();
}

TEST_F(CoreMemberWalk, DataSizeAddsMemberSizesToTheHeader) {
    answer(kA, 47, 4);
    answer(kB, 47, 12);
    answer(kC, 47, 0);
    answer(kD, 47, 2);
    // Stored: A, B and D; C is marked stored but never-stored wins.
    for (uint32_t m : {kA, kB, kC, kD}) st8(m + kMemberFlag38, 1);
    st8(kC + kMemberUnk_25, 1);
    EXPECT_EQ(method(&core_object_data_size, kO), 0u);  // byte +25 clear
    EXPECT_EQ(take(), "");
    st8(kClassC + kClassHasDataSize, 1);
    // 8 + 4 + 12 + (2 rounded up to 4): each value as the writer pads it.
    EXPECT_EQ(method(&core_object_data_size, kO), 28u);
    EXPECT_EQ(take(), "A.47(O) B.47(O) D.47(O)");
    // A member that is not stored adds nothing and is not asked.
    st8(kB + kMemberFlag38, 0);
    EXPECT_EQ(method(&core_object_data_size, kO), 16u);
    EXPECT_EQ(take(), "A.47(O) D.47(O)");
    st8(kB + kMemberFlag38, 1);
    // A measuring routine replaces the class.
    place(0x00520000, &measure_with_class_e);
    st32(kClassC + kClassMeasureWith, 0x00520000);
    EXPECT_EQ(method(&core_object_data_size, kO), 0u);  // class E: byte +25 clear
    st8(kClassE + kClassHasDataSize, 1);
    EXPECT_EQ(method(&core_object_data_size, kO), 8u);
    EXPECT_EQ(take(), "");
}

// A walk callback (cdecl: object, member, context) that records its calls and
// answers 1 for the elements listed in g_handled.
uint32_t g_handled[2];
void walk_callback() {
    Trace& t = *g_trace;
    if (!t.text.empty()) t.text += " ";
    t.text += "cb(" + t.name(mirel::arg(1)) + "," + t.name(mirel::arg(2)) + "," +
              t.name(mirel::arg(3)) + ")";
    uint32_t element = mirel::arg(2);
    g_cpu.eax = (element == g_handled[0] || element == g_handled[1]) ? 1 : 2;
    mirel::ret();
}

TEST_F(CoreMemberWalk, WalkDescendsIntoMembersUnlessTheCallbackHandledThem) {
    constexpr uint32_t kCb = 0x00530000, kCtx = 0x0000C0DE;
    place(kCb, &walk_callback);
    trace.names[kCb] = "cb";
    trace.names[kCtx] = "ctx";
    g_handled[0] = kB;
    g_handled[1] = 0xFFFFFFFF;
    answer(kD, 40, 0x4040);
    EXPECT_EQ(method(&core_object_walk, kO, kCb, kCtx), 0x4040u);
    EXPECT_EQ(take(),
              "cb(O,0,ctx) O.16() cb(O,A,ctx) A.40(O,cb,ctx) cb(O,B,ctx) cb(O,C,ctx) "
              "C.40(O,cb,ctx) cb(O,D,ctx) D.40(O,cb,ctx)");

    // Handled at the object: nothing else is called.
    g_handled[0] = 0;
    EXPECT_EQ(method(&core_object_walk, kO, kCb, kCtx), 1u);
    EXPECT_EQ(take(), "cb(O,0,ctx)");
}

}  // namespace
