// Box volumes: registration and publication through named calls, over
// recording stand-ins for the call context, the box, its transform, the
// debug draw and the notification.
#include "game/fw/volume.h"

#include "fw_recorder.h"
#include "game/fw/objects.h"

namespace {

using namespace mirel;
using namespace fwtest;
using namespace fw::volume;
using V = std::vector<uint32_t>;

constexpr uint32_t kVol = 0x02000000, kCtxObj = 0x02000100, kOwner = 0x02000200, kQ = 0x02000300;
constexpr uint32_t kCC = 0x02000400, kE = 0x02000500, kPlaced = 0x02000600, kU = 0x02000700;
constexpr uint32_t kBox = 0x02001000, kResult = 0x02001100;
constexpr uint32_t kOwnerName = 0x02002000, kVolName = 0x02002100, kOverride = 0x02002200;
constexpr uint32_t kNotifyObj = 0x02003000, kDrawTarget = 0x02003100;

bool g_has_entry = true;

void find_child() {
    g_calls.push_back({kChildFindByName, g_cpu.ecx, {arg(1)}});
    g_cpu.eax = g_has_entry ? kE : 0;
    ret(4);
}
void new_box() {
    g_calls.push_back({kNewBox, 0, {arg(1)}});
    for (uint32_t w = 0; w < 32; w += 4) st32(kBox + w, 0);
    st32(kBox + 4, 2);  // the creation reference and the test's
    g_cpu.eax = kBox;
    ret();
}
// The transform moves both points by (10, 20, 30).
void transform() {
    g_calls.push_back({kBoxTransform, 0, {arg(1), arg(2)}});
    const float d[3] = {10, 20, 30};
    for (uint32_t c = 0; c < 3; ++c) {
        stf(arg(1) + kP0 + 4 * c, ldf(arg(1) + kP0 + 4 * c) + d[c]);
        stf(arg(1) + kP1 + 4 * c, ldf(arg(1) + kP1 + 4 * c) + d[c]);
    }
    ret();
}

class Volume : public FwTest {
protected:
    static inline uint32_t objects = 1, bools = 1;
    void SetUp() override {
        FwTest::SetUp();
        g_has_entry = true;
        objects = 1;
        bools = 1;
        stf(kHalf, 0.5f);
        st32(kColourGuard, 0);
        place(kChildFindByName, &find_child);
        place(kNewBox, &new_box);
        place(kBoxTransform, &transform);
        place(kDebugDraw, &recorder<kDebugDraw, 6, true>);
        place(kPostActorEvent, &recorder<kPostActorEvent, 9, true>);
        place(fw::kPlistCallMethod, &recorder<fw::kPlistCallMethod, 4, true>);
        place(fw::kPlistFindMethod, &recorder<fw::kPlistFindMethod, 3, true>);
        place(fw::kPlistFindMethodByName, &recorder<fw::kPlistFindMethodByName, 1, true>);
        place(fw::kPlistPushInt, &recorder<fw::kPlistPushInt, 1, true>);
        place(fw::kPlistPushBool, &recorder<fw::kPlistPushBool, 1, true>);
        place(fw::kPlistPushString, &recorder<fw::kPlistPushString, 1, true>);
        place(fw::kPlistPushObject, &recorder<fw::kPlistPushObject, 1, true>);
        place(fw::kPlistPushVec3, &recorder<fw::kPlistPushVec3, 3, true>);
        place(fw::kPlistPushMatrix, &recorder<fw::kPlistPushMatrix, 1, true>);
        place(fw::kPlistSetStoreFlag, &recorder<fw::kPlistSetStoreFlag, 1, true>);
        place(fw::kPlistInvoke, &recorder<fw::kPlistInvoke, 1, true>);
        place(fw::kPlistCountBools, &recorder<fw::kPlistCountBools, 0, true>);
        place(fw::kPlistCountObjects, &recorder<fw::kPlistCountObjects, 0, true>);
        place(fw::kPlistGetObject, &recorder<fw::kPlistGetObject, 1, true>);
        g_answer[fw::kPlistCountObjects] = [](const Call&) { return objects; };
        g_answer[fw::kPlistCountBools] = [](const Call&) { return bools; };
        g_answer[fw::kPlistGetObject] = [](const Call&) { return kResult; };
        st32(kResult + 8, 55);
        // The volume: handle 9, kind 0, centre (1, 2, 3), size (2, 4, 6).
        words(kVol + kHandle, {9, 0, cstr(kVolName, "door")});
        const float geometry[6] = {1, 2, 3, 2, 4, 6};
        for (uint32_t i = 0; i < 6; ++i) stf(kVol + kCentre + 4 * i, geometry[i]);
        st8(kVol + kAnswer, 1);
        st8(kVol + kFlag, 1);
        words(kCtxObj + 8, {42, kOwner, kQ});
        st32(kOwner + 8, cstr(kOwnerName, "hall"));
        st32(kQ + 20, kCC);
        st8(kQ + 40, 0);
        st32(kE + 16, kPlaced);
        st32(kE + 20, kU);
        st32(kU + 48, kNotifyObj);
        st32(kU + 208, kDrawTarget);
        st32(kU + 220, 0);
        st32(kU + 224, 0x99);
    }
    void publish() { EXPECT_EQ(method(&fw_volume_publish, kVol, kCtxObj) & 0xFF, 1u); }
    uint32_t publish_method() { return calls_to(fw::kPlistFindMethodByName).at(0).args.at(0); }
};

TEST_F(Volume, EachKindPublishesThroughItsMethodAndColourRow) {
    st8(kQ + 40, 1);
    struct Case {
        uint32_t kind, method, row;
    };
    for (const Case c : {Case{0, kPublishMethod0, 0}, Case{1, kPublishMethod1, 1}, Case{2, kPublishMethodOther, 2},
                         Case{7, kPublishMethodOther, 2}}) {
        g_calls.clear();
        st32(kVol + kKind, c.kind);
        publish();
        EXPECT_EQ(publish_method(), c.method) << c.kind;
        const auto draws = calls_to(kDebugDraw);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].ecx, kQ);
        const float rows[3][4] = {{0, 0, 1, 0.5f}, {1, 1, 0, 0.5f}, {1, 0, 0, 0.5f}};
        V expected{kDrawTarget, kBox};
        for (float ch : rows[c.row]) expected.push_back(fbits(ch));
        EXPECT_EQ(draws[0].args, expected) << c.kind;
    }
    EXPECT_EQ(ld32(kColourGuard), 1u);
}

TEST_F(Volume, ColoursOnlyWithTheDebugByteAndADrawTarget) {
    publish();
    st8(kQ + 40, 1);
    st32(kU + 208, 0);
    publish();
    EXPECT_TRUE(calls_to(kDebugDraw).empty());
    EXPECT_EQ(ld32(kColourGuard), 0u) << "the colour table is not touched";
    EXPECT_EQ(ld32(kColours), 0u);
}

TEST_F(Volume, TheCornersAreTheMovedCentrePlusAndMinusHalfTheSize) {
    publish();
    const auto moved = calls_to(kBoxTransform);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].args, (V{kBox, kPlaced + 32}));
    EXPECT_EQ(calls_to(kNewBox)[0].args, (V{kIdHeap}));
    const float lo[3] = {10, 20, 30}, hi[3] = {12, 24, 36};
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(ldf(kBox + kP0 + 4 * c), lo[c]);
        EXPECT_EQ(ldf(kBox + kP1 + 4 * c), hi[c]);
    }
    EXPECT_EQ(ld32(kBox + 4), 1u) << "the box's creation reference is released";
    // Size 0: both corners (T + T) x k.
    for (uint32_t c = 0; c < 3; ++c) stf(kVol + kSize + 4 * c, 0);
    stf(kHalf, 0.25f);
    publish();
    const float t[3] = {11, 22, 33};
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(ldf(kBox + kP0 + 4 * c), (t[c] + t[c]) * 0.25f);
        EXPECT_EQ(ldf(kBox + kP1 + 4 * c), (t[c] + t[c]) * 0.25f);
    }
}

TEST_F(Volume, PublicationPassesHandleBoxMatrixAndTheOwnersOrTheOverridesName) {
    publish();
    EXPECT_EQ(order_of_fns(), (V{kChildFindByName, kNewBox, kBoxTransform, fw::kPlistFindMethodByName,
                                 fw::kPlistPushInt, fw::kPlistPushObject, fw::kPlistPushMatrix,
                                 fw::kPlistPushString, fw::kPlistPushInt, fw::kPlistSetStoreFlag,
                                 fw::kPlistInvoke, fw::kPlistCountBools, kPostActorEvent}));
    EXPECT_EQ(g_calls[4].args, (V{9}));
    EXPECT_EQ(g_calls[5].args, (V{kBox}));
    EXPECT_EQ(g_calls[6].args, (V{kPlaced + 32}));
    EXPECT_EQ(g_calls[7].args, (V{kOwnerName}));
    EXPECT_EQ(g_calls[8].args, (V{42}));
    EXPECT_EQ(g_calls[9].args, (V{1}));
    EXPECT_EQ(g_calls[10].args, (V{kPublishKey}));
    EXPECT_EQ(g_calls[10].ecx, kCC);
    EXPECT_EQ(g_calls[12].ecx, kQ);
    EXPECT_EQ(g_calls[12].args, (V{kCtxObj, kNotifyObj, kNotifyName, kOwnerName, 0, 0, 0, 0, 0}));
    // The override's name and identifier; no answer, no notification; an
    // owner without a name passes the empty text.
    g_calls.clear();
    st32(kU + 220, cstr(kOverride, "gate"));
    bools = 0;
    publish();
    EXPECT_EQ(g_calls[7].args, (V{kOverride}));
    EXPECT_EQ(g_calls[8].args, (V{0x99}));
    EXPECT_TRUE(calls_to(kPostActorEvent).empty());
    g_calls.clear();
    st32(kU + 220, 0);
    st32(kOwner + 8, 0);
    bools = 1;
    publish();
    EXPECT_EQ(g_calls[7].args, (V{kEmptyText}));
    EXPECT_EQ(calls_to(kPostActorEvent).at(0).args.at(3), kEmptyText);
}

TEST_F(Volume, WithoutThePlacementEntryNothingIsPublished) {
    g_has_entry = false;
    publish();
    EXPECT_EQ(order_of_fns(), (V{kChildFindByName}));
    g_has_entry = true;
    st32(kE + 20, 0);
    g_calls.clear();
    publish();
    EXPECT_EQ(order_of_fns(), (V{kChildFindByName}));
}

TEST_F(Volume, RegistrationKeepsTheHandleAndHandsOverTheVolumesData) {
    st32(kVol + kKind, 1);
    EXPECT_EQ(method(&fw_volume_register, kVol, kCtxObj) & 0xFF, 1u);
    EXPECT_EQ(ld32(kVol + kHandle), 55u);
    const auto query = calls_to(fw::kPlistCallMethod);
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].args, (V{kRegisterMethod, 1, 0xFFFFFFFFu, kQueryKey}));
    EXPECT_EQ(calls_to(fw::kPlistFindMethod).at(0).args, (V{kRegisterMethod, 1, 55}));
    V pushes;
    for (const Call& c : g_calls) {
        if (c.fn == fw::kPlistPushInt || c.fn == fw::kPlistPushString || c.fn == fw::kPlistPushBool) {
            pushes.push_back(c.args[0]);
        } else if (c.fn == fw::kPlistPushVec3) {
            for (uint32_t w : c.args) pushes.push_back(w);
        }
    }
    EXPECT_EQ(pushes, (V{42, kOwnerName, kVolName, kOwnerName, 42, fbits(1), fbits(2), fbits(3), fbits(2),
                         fbits(4), fbits(6), 1}));
    EXPECT_EQ(calls_to(fw::kPlistInvoke).at(0).args, (V{kRegisterKey}));
    // The override's name as the fourth value; the answer byte 0 gives 0.
    g_calls.clear();
    st32(kU + 220, cstr(kOverride, "gate"));
    st8(kVol + kAnswer, 0);
    EXPECT_EQ(method(&fw_volume_register, kVol, kCtxObj) & 0xFF, 0u);
    EXPECT_EQ(calls_to(fw::kPlistPushString).at(2).args, (V{kOverride}));
    // Without the placement entry the override is absent.
    g_calls.clear();
    g_has_entry = false;
    method(&fw_volume_register, kVol, kCtxObj);
    EXPECT_EQ(calls_to(fw::kPlistPushString).at(2).args, (V{kOwnerName}));
}

TEST_F(Volume, ANoObjectQueryEndsTheRegistrationUnchanged) {
    objects = 0;
    g_cpu.eax = 0xABCDEF77;
    EXPECT_EQ(method(&fw_volume_register, kVol, kCtxObj) & 0xFF, 0u);
    EXPECT_EQ(ld32(kVol + kHandle), 9u);
    EXPECT_EQ(order_of_fns(), (V{fw::kPlistCallMethod, fw::kPlistCountObjects}));
}

}  // namespace
