// The main-loop object: construction and the name list, its references, the
// manager rebuild, and both frame loops driven by a test flow node.
#include <strings.h>

#include <array>
#include <cmath>
#include <cstring>

#include "app_test_support.h"

namespace {

using namespace apptest;
using namespace app;

constexpr uint32_t kLoop = 0x00800000;
constexpr uint32_t kDevice = 0x00801000, kDeviceVt = 0x00801800, kDevSlot36 = 0x00508200;
constexpr uint32_t kTarget = 0x00802000, kTargetVt = 0x00802800, kTargetSlot179 = 0x00508300;
constexpr uint32_t kRoot = 0x00803000, kFlow = 0x00804000, kFlowClass = 0x00805000;
constexpr uint32_t kMember4 = 0x00806000, kReceiver = 0x00807000;
constexpr uint32_t kApp = 0x00808000;
constexpr uint32_t kTimer = 0x00809000, kTimerVt = 0x00809800;
constexpr uint32_t kTimer29 = 0x00508400, kTimer26 = 0x00508410, kTimer24 = 0x00508420;
constexpr uint32_t kCtx = 0x0080A000, kCtxVt = 0x0080A800, kCtxSlot22 = 0x00508000;
constexpr uint32_t kRegistration = 0xFFFFFFFF;  // log entry of the class-set set-ups

class AppLoop : public AppGuestTest {
protected:
    void SetUp() override {
        AppGuestTest::SetUp();
        use_fake_pool();
        // A heap context that answers every id with 0: the managers are
        // made on heap 0.
        object(kCtx, kCtxVt, {});
        st32(kCtxVt + 4 * 22, kCtxSlot22);
        stub<kCtxSlot22, 4>();
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, kCtx);

        words(kLoop, {kRoot, kMember4});
        st32(kLoop + kLoopDevice, kDevice);
        object(kDevice, kDeviceVt, {});
        st32(kDeviceVt + 4 * 36, kDevSlot36);
        stub<kDevSlot36>(kTarget);
        object(kTarget, kTargetVt, {});
        st32(kTargetVt + 4 * 179, kTargetSlot179);
        stub<kTargetSlot179, 4>();
        g_action[kTargetSlot179] = [] {
            uint32_t c = mirel::arg(1);
            colour_ = {ldf(c), ldf(c + 4), ldf(c + 8), ldf(c + 12)};
        };
        st32(kMember4 + 20, kReceiver);
        st32(kApplication, kApp);
        st32(kApp + kAppUses, 1);

        for (uint32_t a : {kGfxRegisterBoundsClasses, kMovieRegisterModuleClass,
                           kMovieRegisterClasses, kFwregRegisterAll, kFwNop, kGregRegisterAll})
            place(a, &registration);
        stub<kModLoopStart>();
        stub<kModLoopStop>();
        stub<kModLoopPrepareMember4>();
        stub<kModLoopFlushRoot>();
        stub<kModLoopContinue>(0x12345601);  // AL = 1
        stub<kModLoopFrame>();
        g_action[kModLoopFrame] = [] {
            running_seen_ = ld32(kRunningLoop);
            ++frames_;
            if (frame_hook_) frame_hook_(frames_);
        };
        st32(kFlowNodeClass, kFlowClass);
        stub<kModNodeFindChildByClass, 4>();
        g_action[kModNodeFindChildByClass] = [] {
            g_cpu.eax = mirel::arg(1) == kFlowClass ? flow_ : 0;
        };
        stub<kObjDestroy>();
        for (uint32_t f : {kSceneNewMainObject, kSceneNewNestedRecordPool, kSceneNewDrawRecordPool})
            g_answer[f] = 0x00810000 + (f & 0xFFF0);
        stub<kSceneNewMainObject>();
        stub<kSceneNewNestedRecordPool>();
        stub<kSceneNewDrawRecordPool>();
        stub<kModBroadcastMessage, 4>();
        g_action[kModBroadcastMessage] = [] {
            uint32_t m = mirel::arg(1);
            messages_.push_back({ld32(m), ld32(m + 4), ld32(m + 8), ld8(kReceiver + 208),
                                 ld8(kReceiver + 209), ld8(kReceiver + 210), ld8(kReceiver + 211)});
        };
        stub<kHeapChannel5Print>();
        g_action[kHeapChannel5Print] = [] {
            uint64_t bits = uint64_t(mirel::arg(3)) | (uint64_t(mirel::arg(4)) << 32);
            std::memcpy(&printed_rate_, &bits, 8);
            g_cpu.eax = print_answer_;
        };

        flow_ = kFlow;
        frames_ = 0;
        frame_hook_ = nullptr;
        running_seen_ = 0;
        messages_.clear();
        print_answer_ = 0;
        printed_rate_ = -1;
        colour_ = {};
    }

    static void registration() {
        g_log.push_back({kRegistration, 0, 0, 0, 0});
        mirel::ret();
    }
    // A timer whose span is `elapsed`.
    void timer(uint64_t elapsed) {
        stub<kStreamNewTimer>(kTimer);
        words(kTimer, {kTimerVt, 1});
        st32(kTimerVt + 4 * 29, kTimer29);
        st32(kTimerVt + 4 * 26, kTimer26);
        st32(kTimerVt + 4 * 24, kTimer24);
        stub<kTimer29>();
        stub<kTimer26>();
        stub<kTimer24>();
        g_action[kTimer24] = [elapsed] { g_cpu.set_edx_eax(elapsed); };
    }
    void counts(int32_t warm, int32_t timed) {
        st32(kApp + kAppWarmFrames, static_cast<uint32_t>(warm));
        st32(kApp + kAppTimedFrames, static_cast<uint32_t>(timed));
    }

    struct Message {
        uint32_t kind, sender, code;
        uint8_t f208, f209, f210, f211;
        bool operator==(const Message&) const = default;
    };
    static inline uint32_t flow_;
    static inline int frames_;
    static inline void (*frame_hook_)(int);
    static inline uint32_t running_seen_;
    static inline std::vector<Message> messages_;
    static inline uint32_t print_answer_;
    static inline double printed_rate_;
    static inline std::array<float, 4> colour_;
};

TEST_F(AppLoop, NormalLoopRunsStagesUntilTheFlowNodeHasNoNextStage) {
    st8(kFlow + kFlowRunning, 1);
    frame_hook_ = [](int n) {
        if (n == 2) st8(kFlow + kFlowRunning, 0);  // stage done, name pending
        if (n == 3) {                               // stage done, nothing next
            st8(kFlow + kFlowRunning, 0);
            st32(kFlow + kFlowStage, 0);
        }
    };
    method(&app_frame_loop, kLoop);

    EXPECT_EQ(frames_, 3);
    EXPECT_EQ(running_seen_, kLoop);
    EXPECT_EQ(ld32(kRunningLoop), 0u);
    EXPECT_EQ(ld8(kFlow + kFlowRunning), 0u);
    // One rebuild at the stage change, one at the end, each recreating the
    // three managers.
    EXPECT_EQ(count(kModLoopFlushRoot), 2);
    EXPECT_EQ(count(kSceneNewMainObject), 2);
    EXPECT_EQ(order({kRegistration, kModLoopStart, kModLoopPrepareMember4, kModLoopFrame,
                     kModLoopFlushRoot, kModLoopStop}),
              (std::vector<uint32_t>{kRegistration, kRegistration, kRegistration, kRegistration,
                                     kRegistration, kRegistration, kModLoopStart, kRegistration,
                                     kModLoopPrepareMember4, kModLoopFrame, kModLoopFrame,
                                     kModLoopFlushRoot, kModLoopFrame, kModLoopFlushRoot,
                                     kModLoopStop}));
    // The first stage name went to the flow node; the colour is opaque black.
    EXPECT_EQ(colour_, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    // The Application was set up for the normal loop and its use dropped.
    EXPECT_FLOAT_EQ(ldf(kApp + 148), 0.1f);
    EXPECT_FLOAT_EQ(ldf(kApp + 160), 1.0f);
    EXPECT_EQ(ld8(kApp + 94), 1u);
    EXPECT_EQ(ld8(kApp + 168), 1u);
    EXPECT_EQ(ld32(kApp + kAppUses), 1u);
}

TEST_F(AppLoop, FirstStageStartsThroughTheRebuildWhenNotRunning) {
    st8(kFlow + kFlowRunning, 0);
    frame_hook_ = [](int) { st8(kFlow + kFlowStop, 1), st8(kFlow + kFlowRunning, 0); };
    method(&app_frame_loop, kLoop);
    EXPECT_STREQ(gstr(ld32(kFlow + kFlowStage)), "") << "the image's stage name was interned";
    EXPECT_EQ(frames_, 1);
    EXPECT_EQ(order({kModLoopFlushRoot, kModLoopFrame}),
              (std::vector<uint32_t>{kModLoopFlushRoot, kModLoopFrame, kModLoopFlushRoot,
                                     kModLoopFlushRoot}));
}

TEST_F(AppLoop, QuitFlagAndRefusingContinueEndTheLoop) {
    // Quit: no further frame.
    st8(kFlow + kFlowRunning, 1);
    frame_hook_ = [](int n) {
        if (n == 2) st8(kLoop + kLoopQuit, 1);
    };
    method(&app_frame_loop, kLoop);
    EXPECT_EQ(frames_, 2);

    // Continue keeps answering 0 with a stage pending: a rebuild on every
    // pass until the flow node says stop.
    g_log.clear();
    st8(kLoop + kLoopQuit, 0);
    g_answer[kModLoopContinue] = 0xFFFFFF00;  // AL = 0
    g_action[kModLoopFlushRoot] = [] {
        if (count(kModLoopFlushRoot) == 3) st8(kFlow + kFlowStop, 1);
    };
    method(&app_frame_loop, kLoop);
    EXPECT_EQ(frames_, 2);
    EXPECT_EQ(count(kModLoopFlushRoot), 4) << "three stage rebuilds and the final one";
}

TEST_F(AppLoop, WithoutDeviceOrFlowNode) {
    st32(kLoop + kLoopDevice, 0);
    method(&app_frame_loop, kLoop);
    method(&app_timed_frame_loop, kLoop);
    EXPECT_TRUE(g_log.empty());

    // No flow node: set-ups and the final rebuild and stop, but no frame.
    st32(kLoop + kLoopDevice, kDevice);
    flow_ = 0;
    st32(0 + 60, 0);
    method(&app_frame_loop, kLoop);
    EXPECT_EQ(frames_, 0);
    EXPECT_EQ(count(kModLoopStop), 1);
    EXPECT_EQ(count(kModLoopFlushRoot), 1);
    EXPECT_EQ(ld32(kRunningLoop), 0u);
    EXPECT_EQ(ld32(60), 0u) << "nothing written through the missing node";
}

TEST_F(AppLoop, TimedLoopRunsWarmAndTimedFramesAndReportsTheRate) {
    constexpr uint32_t kCodes[4] = {0x41, 0x42, 0x43, 0x44};
    for (int i = 0; i < 4; ++i) st32(kTimedMessageCodes[i], kCodes[i]);
    stf(kRateScale, 1000.0f);
    counts(3, 4);
    timer(500);
    method(&app_timed_frame_loop, kLoop);

    EXPECT_EQ(frames_, 3 + 4);
    EXPECT_EQ(order({kRegistration, kModLoopStart, kModLoopPrepareMember4, kModLoopContinue,
                     kTimer29, kTimer26, kTimer24, kHeapChannel5Print, kModLoopStop}),
              (std::vector<uint32_t>{kRegistration, kRegistration, kModLoopStart, kRegistration,
                                     kModLoopPrepareMember4, kModLoopContinue, kModLoopContinue,
                                     kTimer29, kTimer26, kTimer24, kHeapChannel5Print,
                                     kModLoopStop}));
    // The timed frames lie between the timer's start and stop.
    auto at = [](uint32_t addr) {
        for (size_t i = 0; i < g_log.size(); ++i)
            if (g_log[i].addr == addr) return i;
        return g_log.size();
    };
    int inside = 0;
    for (size_t i = at(kTimer29); i < at(kTimer26); ++i) inside += g_log[i].addr == kModLoopFrame;
    EXPECT_EQ(inside, 4);

    ASSERT_EQ(messages_.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages_[i].kind, 2u);
        EXPECT_EQ(messages_[i].sender, 0u);
        EXPECT_EQ(messages_[i].code, kCodes[i]);
    }
    EXPECT_EQ(first(kModBroadcastMessage)->ecx, kReceiver);
    // Each flag is set just before its message.
    EXPECT_EQ(messages_[0].f208, 0u);
    EXPECT_EQ(messages_[3].f211, 1u);

    const Call* print = first(kHeapChannel5Print);
    EXPECT_EQ(print->a1, kRateFormat);
    EXPECT_EQ(print->a2, 4u);
    EXPECT_EQ(printed_rate_, 8.0);  // 4 x 1000 / 500
    EXPECT_EQ(ld32(kTimer + 4), 0u) << "the timer was released";
    EXPECT_EQ(ld32(kApp + kAppUses), 1u);
}

TEST_F(AppLoop, TimedLoopRateFollowsThePrecisionControl) {
    stf(kRateScale, 1.0f);
    counts(0, 1);
    timer(3);
    method(&app_timed_frame_loop, kLoop);
    EXPECT_EQ(printed_rate_, 1.0 / 3.0);

    g_cpu.fp_control_word = 0x007F;  // 24-bit precision
    st8(kRatePrintDone, 0);
    st32(kTimer + 4, 1);
    method(&app_timed_frame_loop, kLoop);
    EXPECT_EQ(printed_rate_, static_cast<double>(1.0f / 3.0f));
}

TEST_F(AppLoop, TimedLoopEdgeCounts) {
    struct Case {
        int32_t warm, timed, frames;
    } cases[] = {{-5, 2, 2}, {2, 0, 3}, {0, 1, 1}};
    stf(kRateScale, 1000.0f);
    for (const Case& c : cases) {
        frames_ = 0;
        counts(c.warm, c.timed);
        timer(10);
        printed_rate_ = -1;
        method(&app_timed_frame_loop, kLoop);
        EXPECT_EQ(frames_, c.frames) << c.warm << " " << c.timed;
        if (c.timed == 0) { EXPECT_EQ(printed_rate_, 0.0); }
    }
}

TEST_F(AppLoop, TimedLoopStopsPrintingOnceTheChannelAnswersTwo) {
    stf(kRateScale, 1.0f);
    counts(0, 1);
    timer(1);
    print_answer_ = 2;
    method(&app_timed_frame_loop, kLoop);
    EXPECT_EQ(ld8(kRatePrintDone), 1u);
    st32(kTimer + 4, 1);
    method(&app_timed_frame_loop, kLoop);
    EXPECT_EQ(count(kHeapChannel5Print), 1);

    // Without a timer the frames still run; nothing is timed or printed.
    g_log.clear();
    st8(kRatePrintDone, 0);
    frames_ = 0;
    g_answer[kStreamNewTimer] = 0;
    method(&app_timed_frame_loop, kLoop);
    EXPECT_EQ(frames_, 1);
    EXPECT_EQ(count(kHeapChannel5Print), 0);
    EXPECT_EQ(count(kModLoopStop), 1);
}

TEST_F(AppLoop, ConstructionKeepsOnlyNamesWithTheExtension) {
    constexpr uint32_t kDev = 0x00820000, kListing = 0x00821000, kListingVt = 0x00821800;
    constexpr uint32_t kListSlot22 = 0x00508500, kNames = 0x00822000, kNamesData = 0x00823000;
    constexpr uint32_t kFc = 0x00824000;
    stub<kModCreateDisplayDevice>();
    g_action[kModCreateDisplayDevice] = [] { st32(mirel::arg(1), kDev); };
    words(kDev, {0x00400000, 1});
    stub<kModLoopBaseConstruct, 4>();
    g_action[kModLoopBaseConstruct] = [] {
        st32(g_cpu.ecx + 24, mirel::arg(1));
        object_addref(mirel::arg(1));
    };
    stub<kStreamNewListing>(kListing);
    stub<kModNewLoopAux>(0x00825000);
    object(kListing, kListingVt, {});
    st32(kListing + 4, 1);
    st32(kListingVt + 4 * 22, kListSlot22);
    stub<kListSlot22, 4>();
    g_action[kListSlot22] = [] {
        st32(mirel::arg(1), kNames);
        object_addref(kNames);
    };
    st32(kFrameworkContext, kFc);
    uint32_t place_name = intern("data");
    st32(kFc + 924, place_name);

    // Listing order a.pak, b.txt, c.PAK, pak; wanted extension "pak".
    words(kNames, {0x00400000, 0, 0, 8, kNamesData});
    std::vector<uint32_t> names = {intern("a.pak"), intern("b.txt"), intern("c.PAK"), intern("pak")};
    for (size_t i = 0; i < names.size(); ++i) st32(kNamesData + 4 * i, names[i]);
    st32(kNames + 8, 4);
    cstr(kNameExtension, "pak");
    stub<kCoreHasExtension>();
    g_action[kCoreHasExtension] = [] {
        std::string n = gstr(mirel::arg(1)), e = gstr(mirel::arg(2));
        bool yes = n.size() > e.size() && n[n.size() - e.size() - 1] == '.' &&
                   strcasecmp(n.c_str() + n.size() - e.size(), e.c_str()) == 0;
        g_cpu.eax = 0xABCDEF00u | (yes ? 1 : 0);
    };
    stub<kCoreArrayRemoveAt, 4>();
    g_action[kCoreArrayRemoveAt] = [] {
        uint32_t arr = g_cpu.ecx, i = mirel::arg(1);
        uint32_t n = ld32(arr + 8), data = ld32(arr + 16);
        for (uint32_t k = i; k + 1 < n; ++k) st32(data + 4 * k, ld32(data + 4 * k + 4));
        st32(arr + 8, n - 1);
    };

    constexpr uint32_t kNew = 0x00830000;
    gmemset(kNew, 0xCC, kLoopSize);
    method(&app_mainloop_construct, kNew);

    EXPECT_EQ(ld32(kNew + 24), kDev);
    EXPECT_EQ(ld32(kDev + 4), 1u) << "the local slot's reference was dropped";
    for (uint32_t off : {28u, 32u, 36u, 40u}) EXPECT_EQ(ld32(kNew + off), 0u);
    EXPECT_EQ(ld8(kNew + kLoopQuit), 0u);
    EXPECT_EQ(ld32(kNew + kLoopListing), kListing);
    EXPECT_EQ(ld32(kNew + kLoopAux), 0x00825000u);
    EXPECT_EQ(ld32(kListing + 8), place_name);
    EXPECT_EQ(refs(place_name), 2u);

    EXPECT_EQ(ld32(kNew + kLoopNames), kNames);
    EXPECT_EQ(ld32(kNames + 4), 1u) << "the loop holds the array once";
    ASSERT_EQ(ld32(kNames + 8), 2u);
    EXPECT_EQ(ld32(kNamesData + 0), names[0]);
    EXPECT_EQ(ld32(kNamesData + 4), names[2]);
    EXPECT_EQ(refs(names[0]), 1u) << "the copies were released";
    EXPECT_EQ(g_freed.size(), 2u) << "the removed names went back to the pool";

    // Destruction releases the members in reverse and then the base.
    g_log.clear();
    stub<kModAttachedObjectDestroy>();
    method(&app_mainloop_destruct, kNew);
    EXPECT_EQ(order({kObjDestroy, kModAttachedObjectDestroy}).back(), kModAttachedObjectDestroy);
    EXPECT_EQ(ld32(kNames + 4), 0u);
    EXPECT_EQ(ld32(kListing + 4), 0u);
}

TEST_F(AppLoop, SetRefsTakesTheNewBeforeDroppingTheOld) {
    constexpr uint32_t kA = 0x00840000, kB = 0x00841000, kOld = 0x00842000;
    words(kA, {0x00400000, 1});
    words(kB, {0x00400000, 1});
    words(kOld, {0x00400000, 1});
    st32(kLoop + 40, kOld);
    st32(kLoop + 36, kB);
    method(&app_mainloop_set_refs, kLoop, kA, kB);
    EXPECT_EQ(ld32(kLoop + 40), kA);
    EXPECT_EQ(ld32(kLoop + 36), kB);
    EXPECT_EQ(ld32(kA + 4), 2u);
    EXPECT_EQ(ld32(kB + 4), 1u) << "the same object again keeps its count";
    EXPECT_EQ(first(kObjDestroy)->ecx, kOld);
}

TEST_F(AppLoop, RebuildNotifiesTheManagerNodeAndTheRebuildHeap) {
    constexpr uint32_t kClass = 0x00850000, kNode = 0x00851000, kNodeVt = 0x00851800;
    constexpr uint32_t kHolder = 0x00852000, kTarget80 = 0x00853000, kT80Vt = 0x00853800;
    constexpr uint32_t kView = 0x00854000, kViewVt = 0x00854800;
    constexpr uint32_t kHeap = 0x00855000, kHeapVt = 0x00855800;
    constexpr uint32_t kNodeSlot20 = 0x00508600, kT29 = 0x00508610, kV33 = 0x00508620,
                       kH25 = 0x00508630;
    st32(kManagerNodeClass, kClass);
    g_action[kModNodeFindChildByClass] = [] {
        g_cpu.eax = mirel::arg(1) == kClass ? kNode : 0;
    };
    object(kNode, kNodeVt, {});
    st32(kNodeVt + 4 * 20, kNodeSlot20);
    stub<kNodeSlot20>(kClass);
    st32(kNode + 24, kHolder);
    st32(kHolder + 80, kTarget80);
    object(kTarget80, kT80Vt, {});
    st32(kT80Vt + 4 * 29, kT29);
    stub<kT29>();
    st32(kRoot + 24, kView);
    object(kView, kViewVt, {});
    st32(kViewVt + 4 * 33, kV33);
    stub<kV33>();
    st32(kRebuildHeapId, 9);
    g_action[kCtxSlot22] = [] { g_cpu.eax = mirel::arg(1) == 9 ? kHeap : 0; };
    object(kHeap, kHeapVt, {});
    st32(kHeapVt + 4 * 25, kH25);
    stub<kH25, 4>();

    method(&app_mainloop_rebuild_managers, kLoop);
    EXPECT_EQ(order({kModLoopFlushRoot, kT29, kV33, kSceneNewMainObject, kSceneNewNestedRecordPool,
                     kSceneNewDrawRecordPool, kH25}),
              (std::vector<uint32_t>{kModLoopFlushRoot, kT29, kV33, kSceneNewMainObject,
                                     kSceneNewNestedRecordPool, kSceneNewDrawRecordPool, kH25}));
    EXPECT_EQ(first(kH25)->a1, 0u);
    EXPECT_EQ(ld32(kMainObject), g_answer[kSceneNewMainObject]);

    // A child of another kind is not the manager node.
    g_log.clear();
    g_answer[kNodeSlot20] = 0x00860000;
    method(&app_mainloop_rebuild_managers, kLoop);
    EXPECT_EQ(count(kT29), 0);
    EXPECT_EQ(count(kSceneNewMainObject), 1);
}

}  // namespace
