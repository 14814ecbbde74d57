// The game's main function: its sequence of calls with stand-ins at the
// neighbours' guest addresses, the heap choice with and without the by-id
// bypass, the loop choice, the Application singleton and the tear-down when
// an exception leaves main.
#include <stdexcept>

#include "app_test_support.h"

namespace {

using namespace apptest;
using namespace app;

constexpr uint32_t kCtx = 0x00700000, kCtxVt = 0x00701000, kCtxSlot22 = 0x00508000;
constexpr uint32_t kHeapDefault = 0x00710000, kHeapManagers = 0x00720000;
constexpr uint32_t kHeapRebuild = 0x00730000, kHeapVt = 0x00731000, kHeapSlot25 = 0x00508100;
constexpr uint32_t kAppBlock = 0x00740000;
constexpr uint32_t kObj1 = 0x00750000, kPool2 = 0x00751000, kPool3 = 0x00752000;
constexpr uint32_t kRef232 = 0x00753000, kRef236 = 0x00754000;
constexpr uint32_t kDevice = 0x00755000, kRoot = 0x00756000, kAux = 0x00757000;
constexpr uint32_t kFlow = 0x00758000, kDeviceVt = 0x00759000, kDevSlot36 = 0x00508200;
constexpr uint32_t kFc = 0x0075A000, kFlowClass = 0x0075B000;

class AppMain : public AppGuestTest {
protected:
    void SetUp() override {
        AppGuestTest::SetUp();
        use_fake_pool();
        // Heap context: id 2 the default heap, id 7 (managers) and id 8
        // (after a rebuild) their own heaps.
        object(kCtx, kCtxVt, {});
        st32(kCtxVt + 4 * 22, kCtxSlot22);
        stub<kCtxSlot22, 4>();
        g_action[kCtxSlot22] = [] {
            uint32_t id = mirel::arg(1);
            g_cpu.eax = id == 2 ? kHeapDefault : id == 7 ? kHeapManagers : id == 8 ? kHeapRebuild : 0;
        };
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, kCtx);
        st32(kManagerHeapId, 7);
        st32(kRebuildHeapId, 8);
        object(kHeapRebuild, kHeapVt, {});
        st32(kHeapVt + 4 * 25, kHeapSlot25);
        stub<kHeapSlot25, 4>();
        st32(kFrameworkContext, kFc);

        stub<kStreamFrameworkStartup>();
        stub<kTypesFrameworkShutdown>();
        stub<kSceneModuleStartup>();
        stub<kModStartupConstruct>();
        g_action[kModStartupConstruct] = [] {
            // The start-up object holds one use of the Application.
            uint32_t self = g_cpu.ecx;
            st32(self + 232, kRef232);
            st32(self + 236, kRef236);
            st32(self + 240, mirel::ccall(&app_application_acquire));
        };
        stub<kModStartupConfigure, 8>();
        stub<kModSharedUserDestroy>();
        g_action[kModSharedUserDestroy] = [] { mirel::ccall(&app_application_release); };
        stub<kGfxSetDefaultHeap>();
        stub<kSceneNewMainObject>(kObj1);
        stub<kSceneNewNestedRecordPool>(kPool2);
        stub<kSceneNewDrawRecordPool>(kPool3);
        st8(kPool2 + 28, 0xEE);
        for (uint32_t m : {kObj1, kPool2, kPool3}) st32(m + 4, 1);
        stub<kObjDestroy>();
        stub<kRtlOperatorNew>(kAppBlock);
        stub<kRtlOperatorDelete>();
        stub<kModApplicationConstruct>();
        g_action[kModApplicationConstruct] = [this] { st8(g_cpu.ecx + kAppLoopChoice, choice_); };

        // Main loop: a device, a scene root and a flow node that ends the
        // game after one frame.
        stub<kModCreateDisplayDevice>();
        g_action[kModCreateDisplayDevice] = [] { st32(mirel::arg(1), kDevice); };
        words(kDevice, {kDeviceVt, 1});
        st32(kDeviceVt + 4 * 36, kDevSlot36);
        stub<kDevSlot36>();
        stub<kModLoopBaseConstruct, 4>();
        g_action[kModLoopBaseConstruct] = [] {
            st32(g_cpu.ecx + 0, kRoot);
            st32(g_cpu.ecx + 24, mirel::arg(1));
            object_addref(mirel::arg(1));
        };
        stub<kModAttachedObjectDestroy>();
        stub<kStreamNewListing>();
        stub<kModNewLoopAux>(kAux);
        for (uint32_t a : {kGfxRegisterBoundsClasses, kMovieRegisterModuleClass,
                           kMovieRegisterClasses, kFwregRegisterAll, kFwNop, kGregRegisterAll})
            place(a, &stand_in_any);
        stub<kModLoopStart>();
        stub<kModLoopStop>();
        stub<kModLoopPrepareMember4>();
        stub<kModLoopFlushRoot>();
        stub<kModLoopContinue>(1);
        stub<kModLoopFrame>();
        g_action[kModLoopFrame] = [] {
            st8(kFlow + kFlowStop, 1);
            st8(kFlow + kFlowRunning, 0);
        };
        st32(kFlowNodeClass, kFlowClass);
        stub<kModNodeFindChildByClass, 4>();
        g_action[kModNodeFindChildByClass] = [] {
            g_cpu.eax = mirel::arg(1) == kFlowClass ? kFlow : 0;
        };
        st8(kFlow + kFlowRunning, 1);
        stub<kStreamNewTimer>();
    }

    static void stand_in_any() {
        g_log.push_back({0xFFFFFFFF, g_cpu.ecx, 0, 0, 0});
        mirel::ret();
    }

    uint8_t choice_ = 0;
};

TEST_F(AppMain, RunsItsStepsInOrderAndTearsDownInReverse) {
    // A manager global that already holds an object loses that reference.
    constexpr uint32_t kOld = 0x00760000;
    words(kOld, {0x00400000, 1});
    st32(kMainObject, kOld);

    EXPECT_EQ(plain(&app_main, 0, 0, 0), 0u);

    EXPECT_EQ(ld32(0x003B7210), 0x0030A0D8u);
    EXPECT_EQ(ld32(0x003B6340), 0x40000u);
    EXPECT_EQ(ld32(0x003B6DFC), 0x50000u);
    EXPECT_EQ(ld32(0x003B6964), 0xC0000u);
    EXPECT_EQ(ld32(0x003B6598), 0x80000u);
    EXPECT_EQ(ld8(0x003946D9), 0u);
    EXPECT_EQ(ld8(0x003946DA), 0u);

    EXPECT_EQ(order({kStreamFrameworkStartup, kSceneModuleStartup, kModStartupConstruct,
                     kModStartupConfigure, kGfxSetDefaultHeap, kModCreateDisplayDevice,
                     kModLoopBaseConstruct, kStreamNewListing, kModNewLoopAux, kModLoopStart,
                     kModLoopFrame, kModLoopStop, kModAttachedObjectDestroy,
                     kModSharedUserDestroy, kRtlOperatorDelete, kTypesFrameworkShutdown}),
              (std::vector<uint32_t>{
                  kStreamFrameworkStartup, kSceneModuleStartup, kModStartupConstruct,
                  kModStartupConfigure, kGfxSetDefaultHeap, kModCreateDisplayDevice,
                  kModLoopBaseConstruct, kStreamNewListing, kModNewLoopAux, kModLoopStart,
                  kModLoopFrame, kModLoopStop, kModAttachedObjectDestroy,
                  kModSharedUserDestroy, kRtlOperatorDelete, kTypesFrameworkShutdown}));
    // The managers are made after the default graphics heap and before the
    // main loop, each after its global's old object was released.
    auto at = [](uint32_t addr) {
        for (size_t i = 0; i < g_log.size(); ++i)
            if (g_log[i].addr == addr) return i;
        return g_log.size();
    };
    EXPECT_LT(at(kGfxSetDefaultHeap), at(kObjDestroy));
    EXPECT_LT(at(kObjDestroy), at(kSceneNewMainObject));
    EXPECT_LT(at(kSceneNewMainObject), at(kSceneNewNestedRecordPool));
    EXPECT_LT(at(kSceneNewNestedRecordPool), at(kSceneNewDrawRecordPool));
    EXPECT_LT(at(kSceneNewDrawRecordPool), at(kModCreateDisplayDevice));

    EXPECT_EQ(first(kStreamFrameworkStartup)->a1, 3200u);
    EXPECT_EQ(first(kModStartupConfigure)->a1, 0u);
    EXPECT_EQ(first(kObjDestroy)->ecx, kOld);
    // Every heap choice took the managers' heap.
    EXPECT_EQ(first(kGfxSetDefaultHeap)->a1, kHeapManagers);
    for (uint32_t f : {kSceneNewMainObject, kSceneNewNestedRecordPool, kSceneNewDrawRecordPool})
        EXPECT_EQ(first(f)->a1, kHeapManagers);
    EXPECT_EQ(ld8(kPool2 + 28), 0u);

    // The start-up object's two objects went to the loop: +236 to +40, +232
    // to +36 (the loop was a local of main).
    const Call* base = first(kModLoopBaseConstruct);
    ASSERT_NE(base, nullptr);
    uint32_t loop = base->ecx;
    EXPECT_EQ(ld32(loop + 40), kRef236);
    EXPECT_EQ(ld32(loop + 36), kRef232);
    EXPECT_EQ(first(kModAttachedObjectDestroy)->ecx, loop);
    EXPECT_EQ(first(kModStartupConstruct)->ecx, first(kModSharedUserDestroy)->ecx);

    // The loop's device keeps exactly the reference of the loop base.
    EXPECT_EQ(ld32(kDevice + 4), 1u);
    // The Application went away with its last use and was freed once.
    EXPECT_EQ(ld32(kApplication), 0u);
    EXPECT_EQ(count(kRtlOperatorDelete), 1);
    EXPECT_EQ(first(kRtlOperatorDelete)->a1, kAppBlock);
    EXPECT_EQ(count(kModApplicationConstruct), 1);
}

TEST_F(AppMain, BypassKeepsTheDefaultHeapWithoutReadingTheIdGlobals) {
    st8(kHeapBypass, 1);
    st32(kManagerHeapId, 7);
    plain(&app_main, 0, 0, 0);
    EXPECT_EQ(first(kGfxSetDefaultHeap)->a1, kHeapDefault);
    for (uint32_t f : {kSceneNewMainObject, kSceneNewNestedRecordPool, kSceneNewDrawRecordPool})
        EXPECT_EQ(first(f)->a1, kHeapDefault);
    for (const Call& c : g_log) {
        if (c.addr == kCtxSlot22) { EXPECT_EQ(c.a1, 2u) << "only the default id is asked"; }
    }
}

TEST_F(AppMain, ApplicationChoiceSelectsTheTimedLoop) {
    choice_ = 1;
    plain(&app_main, 0, 0, 0);
    EXPECT_EQ(count(kStreamNewTimer), 1);
    EXPECT_EQ(count(kModStartupConstruct), 1);
    // The normal loop's own set-ups did not run.
    int registrations = 0;
    for (const Call& c : g_log) registrations += c.addr == 0xFFFFFFFF;
    EXPECT_EQ(registrations, 3) << "bounds classes, movie module class, one nop";
    EXPECT_EQ(ld32(kApplication), 0u);
}

TEST_F(AppMain, MissingApplicationRunsTheNormalLoopWithoutTouchingAddressZero) {
    g_answer[kRtlOperatorNew] = 0;
    st32(0, 0x5A5A5A5A);
    st32(232, 0x5A5A5A5A);
    EXPECT_EQ(plain(&app_main, 0, 0, 0), 0u);
    EXPECT_EQ(count(kModApplicationConstruct), 0);
    EXPECT_EQ(count(kModLoopFrame), 1);
    EXPECT_EQ(ld32(0), 0x5A5A5A5Au);
    EXPECT_EQ(ld32(232), 0x5A5A5A5Au);
}

TEST_F(AppMain, AnExceptionLeavingMainTearsDownWhatWasBuilt) {
    struct Case {
        uint32_t thrower;
        std::vector<uint32_t> teardown;
    } cases[] = {
        {kModLoopStart, {kModAttachedObjectDestroy, kModSharedUserDestroy, kTypesFrameworkShutdown}},
        {kModCreateDisplayDevice, {kModSharedUserDestroy, kTypesFrameworkShutdown}},
        {kSceneModuleStartup, {kTypesFrameworkShutdown}},
        {kStreamFrameworkStartup, {}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        auto keep = g_action[c.thrower];
        g_action[c.thrower] = [] { throw std::runtime_error("guest exception"); };
        uint32_t esp0 = g_cpu.esp, ebp0 = g_cpu.ebp;
        EXPECT_THROW(mirel::ccall(&app_main, 0, 0, 0), std::runtime_error);
        // main's own frame is gone again: ESP back at its return address.
        EXPECT_EQ(g_cpu.esp, esp0 - 16) << std::hex << c.thrower;
        EXPECT_EQ(g_cpu.ebp, ebp0);
        std::vector<uint32_t> after;
        bool thrown = false;
        for (const Call& call : g_log) {
            if (thrown) after.push_back(call.addr);
            thrown = thrown || call.addr == c.thrower;
        }
        std::vector<uint32_t> teardown;
        for (uint32_t a : after) {
            if (a == kModAttachedObjectDestroy || a == kModSharedUserDestroy ||
                a == kTypesFrameworkShutdown)
                teardown.push_back(a);
        }
        EXPECT_EQ(teardown, c.teardown) << std::hex << c.thrower;
        g_action[c.thrower] = keep;
        g_cpu.esp = esp0;
        st32(kApplication, 0);
    }
}

TEST_F(AppMain, ApplicationUsesAreCounted) {
    EXPECT_EQ(plain(&app_application_acquire), kAppBlock);
    EXPECT_EQ(plain(&app_application_acquire), kAppBlock);
    EXPECT_EQ(count(kRtlOperatorNew), 1);
    EXPECT_EQ(first(kRtlOperatorNew)->a1, 240u);
    EXPECT_EQ(ld32(kAppBlock + kAppUses), 2u);
    // The destructor releases the strings at +236 and +0.
    uint32_t s236 = intern("a236"), s0 = intern("a0");
    st32(kAppBlock + 236, s236);
    st32(kAppBlock + 0, s0);
    plain(&app_application_release);
    EXPECT_EQ(ld32(kApplication), kAppBlock);
    EXPECT_TRUE(g_freed.empty());
    plain(&app_application_release);
    EXPECT_EQ(ld32(kApplication), 0u);
    EXPECT_EQ(g_freed, (std::vector<uint32_t>{s236 - 8, s0 - 8}));
    EXPECT_EQ(count(kRtlOperatorDelete), 1);
    plain(&app_application_release);  // none left: nothing happens
    EXPECT_EQ(count(kRtlOperatorDelete), 1);
}

TEST_F(AppMain, FrameworkShutdownThunkJumpsOnTheCallersStack) {
    plain(&app_framework_shutdown_thunk);
    EXPECT_EQ(count(kTypesFrameworkShutdown), 1);
    EXPECT_EQ(plain(&app_startup_text), 0x0030A0D8u);
}

}  // namespace
