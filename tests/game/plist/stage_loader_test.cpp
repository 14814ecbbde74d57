// The stage loader: running state, names, the code table, the reset with
// its built-in resource (the stream class's substitute swapped for the
// load and given back), the overlay transition state by state with its
// named calls, and the per-frame update that starts a load, polls it with
// 16 ms sleeps, hands the objects over and closes the batch.
#include "game/plist/stage_loader.h"

#include <chrono>
#include <thread>

#include "game/plist/component_world.h"
#include "game/plist/markers.h"

namespace {

using namespace plist_test;

class Stage : public ComponentWorld {
protected:
    static constexpr uint32_t kLoader = 0x03100000, kManager = 0x03110000, kStreamCls = 0x03120000;
    static constexpr uint32_t kStageObj = 0x03130000, kStageList = 0x03130100, kTempStream = 0x03140000;
    static constexpr uint32_t kOldHeaps = 0x03150000, kObjects = 0x03160000, kPads = 0x03170000;
    static constexpr uint32_t kPadList = 0x03170100, kHolder = 0x03180000, kScene = 0x03180100;
    static constexpr uint32_t kParent = 0x03190000, kParentList = 0x03190100, kParentArray = 0x03190200;
    static inline uint32_t s_getter_at_acquire = 0;
    static inline std::vector<std::string> s_named;
    static inline uint8_t s_first_bool = 1;
    static inline uint32_t s_acquired = 0;
    static inline bool s_lock_free = true;
    uint32_t holding = 0, scene_group = 0;

    void SetUp() override {
        ComponentWorld::SetUp();
        s_named.clear();
        s_first_bool = 1;
        s_acquired = kStageObj;
        gmemset(kLoader, 0, 0x80);
        words(kLoader, {0x0C0DE000, 1});
        st32(kLoader + plist::kOwner, kOwnerNode);
        ref_array(kLoader + 0x200000, 0, 8);  // the stage object list
        st32(kLoader + plist::kStageObjects, kLoader + 0x200000);
        holding = group();
        st32(kLoader + plist::kStageHolding, holding);
        // Heaps: ids 9 (main heap) and 2 (other heap) through the base context.
        st32(plist::kDefaultHeapId, 9);
        st32(plist::kStageHeapId, 2);
        st32(plist::kManagerHeapIdA, 2);
        cstr(plist::kDefaultStageName, "level_00");
        gmemset(kManager, 0, 0x80);
        for (uint32_t k = 0; k < 3; ++k) words(kOldHeaps + 0x10 * k, {0x0DEAD000, 2});
        words(kManager + 56, {kOldHeaps, kOldHeaps + 0x10, kOldHeaps + 0x20});
        st8(kManager + plist::kManagerByte, 7);
        st32(plist::kResourceManager, kManager);
        gmemset(kStreamCls, 0, 0x80);
        st32(kStreamCls + plist::kSubstituteGetter, 0x0009E4B0);
        st32(plist::kStreamClassPtr, kStreamCls);
        // The built-in resource: a synthetic package of 20,906 bytes.
        cstr(plist::kBuiltinName, "builtin");
        for (uint32_t i = 0; i < plist::kBuiltinSize; ++i) st8(plist::kBuiltinData + i, static_cast<uint8_t>(i * 7));
        place(plist::kNewMemoryStream, [] {
            recorded_cdecl<kTagNewStream, 1>();
            st32(kTempStream, 0x0C0DE100);
            st32(kTempStream + 4, 1);
            g_cpu.eax = kTempStream;
        });
        stub(plist::kRegisterMemoryFile, &recorded_cdecl<kTagRegisterFile, 3>);
        place(plist::kPackageAcquire, [] {
            record(kTagAcquire, 1);
            s_getter_at_acquire = ld32(kStreamCls + plist::kSubstituteGetter);
            // Another thread cannot create a stream meanwhile.
            std::thread other([] {
                s_lock_free = stream::stream_class_lock().try_lock();
                if (s_lock_free) stream::stream_class_lock().unlock();
            });
            other.join();
            g_cpu.eax = s_acquired;
            ret(4);
        });
        // The stage object: its path and an object list of two objects.
        gmemset(kStageObj, 0, 0x40);
        words(kStageObj, {0x0C0DE200, 1});
        st32(kStageObj + plist::kObjectPath, text("builtin"));
        ref_array(kStageList, 2, 4, kObjects);
        for (uint32_t k = 0; k < 2; ++k) {
            gmemset(kObjects + 0x40 * k, 0, 0x40);
            words(kObjects + 0x40 * k, {0x0DEAD000, 1});
        }
        set_elements(kStageList, {kObjects, kObjects + 0x40});
        st32(kStageObj + plist::kObjectList, kStageList);
        g_calls.clear();
    }

    // The overlay's world: the pad component (codes 1, 7, 3, 0 in the
    // table), the call component, the scene holder with its group, the
    // owner's owner with suspendable children, and the named calls.
    uint32_t pad(int32_t i) { return obj::element(kPadList, i); }
    std::vector<uint32_t> parked, suspendables;
    void overlay_world() {
        words(plist::kPadCodeTable, {1, 7, 3, 0});
        gmemset(kPads, 0, 0x40);
        ref_array(kPadList, 0, 12);
        std::vector<uint32_t> states;
        for (uint32_t k = 0; k < 9; ++k) {
            const uint32_t s = 0x031A0000 + 0x100 * k;
            gmemset(s, 0, 0x100);
            words(s, {0x0DEAD000, 1});
            states.push_back(s);
        }
        set_elements(kPadList, states);
        st32(kPads + plist::kPadStates, kPadList);
        child(plist::kPadInputClassPtr, 0x0C100388, kPads);
        child(plist::kCallComponentClassPtr, 0x0C1004AC, kComp);
        scene_group = group();
        gmemset(kScene, 0, 0x20);
        st32(kScene + plist::kSceneGroup, scene_group);
        gmemset(kHolder, 0, 0x40);
        st32(kHolder + plist::kHolderScene, kScene);
        st32(kHolder + plist::kHolderRebuilt, 0x031B0000);
        child(plist::kSceneHolderClassPtr, 0x0C10ADC8, kHolder);
        // Scene nodes: a slot node of its class holding a flags node.
        const uint32_t slot_cls = test_class(44), flags_cls = test_class(45);
        st32(plist::kSlotNodeClassPtr, slot_cls);
        st32(plist::kSlotFlagsClassPtr, flags_cls);
        const uint32_t n1 = group(), n2 = group();
        st32(n1, slot_cls + 0x800);
        st32(n2, flags_cls + 0x800);
        obj::push_ref(ld32(n1 + plist::kGroupChildren), n2);
        parked = {n1, group()};
        for (const uint32_t n : parked) obj::push_ref(ld32(scene_group + plist::kGroupChildren), n);
        // The owner's owner: two suspendable children and another one.
        const uint32_t sa = test_class(46), sb = test_class(47), other = test_class(48);
        words(plist::kSuspendableClassPtrs[0], {sa});
        st32(plist::kSuspendableClassPtrs[1], sb);
        st32(plist::kSuspendableClassPtrs[2], test_class(49));
        suspendables = {instance(sa), instance(other), instance(sb)};
        for (const uint32_t s : suspendables) st8(s + plist::kEnableByte, 1);
        ref_array(kParentArray, 0, 4);
        set_elements(kParentArray, suspendables);
        st32(kParentList + 8, kParentArray);
        st32(kParent + 8, kParentList);
        st32(kOwnerNode + plist::kOwner, kParent);
        // Named calls: each receiver records "method/tag/strings".
        cstr(plist::kOverlayMethod, "overlay");
        cstr(plist::kOverlayText, "open");
        cstr(plist::kOverlaySecondText, "again");
        cstr(plist::kOverlayCloseText, "close");
        cstr(plist::kOverlayTag, "ov");
        cstr(plist::kSuspendMethod, "suspend");
        cstr(plist::kPauseMethod, "pause");
        cstr(plist::kSuspendTag, "off");
        cstr(plist::kResumeTag, "on");
        place(kFn + 0x8100, [] {
            const uint32_t sel = arg(2);
            std::string s = std::string(gstr(ld32(sel + plist::kName))) + "/" + gstr(ld32(sel + plist::kSelTag));
            const uint32_t strings = ld32(ld32(kComp + plist::kStore) + plist::kStrings);
            for (int32_t i = 0; i < obj::count_of(strings); ++i) s += std::string("/") + gstr(obj::element(strings, i));
            s_named.push_back(s);
            if (std::string(gstr(ld32(sel + plist::kName))) == "overlay") {
                mirel::thiscall(&plist_clear_bools, kComp);
                mirel::thiscall(&plist_push_bool, kComp, static_cast<uint32_t>(s_first_bool));
            }
            g_cpu.eax = 1;
            ret(8);
        });
        st32(kReceiverVt + 4 * 34, kFn + 0x8100);
        for (const uint32_t name : {plist::kOverlayMethod, plist::kSuspendMethod, plist::kPauseMethod}) {
            bind(target(-1), name, 0, -1);
        }
        st8(kLoader + plist::kStageStartRequest, 1);
        st32(kOwnerNode + 80, 1234);  // the owner's clock
        g_calls.clear();
    }
    uint8_t step() { return static_cast<uint8_t>(method(&plist_stage_step_overlay, kLoader)); }
    std::vector<uint32_t> children(uint32_t g) { return elements(ld32(g + plist::kGroupChildren)); }
};

TEST_F(Stage, RunningStateNamesAndCodes) {
    struct Case {
        uint8_t running, finished;
        uint32_t want;
    };
    for (const Case c : {Case{1, 0, 1}, Case{1, 1, 0}, Case{2, 0, 0}, Case{3, 0, 1}, Case{0, 0, 0}}) {
        st8(kLoader + plist::kStageRunning, c.running);
        st8(kLoader + plist::kStageFinished, c.finished);
        EXPECT_EQ(method(&plist_stage_is_running, kLoader), c.want) << int(c.running) << int(c.finished);
    }
    method(&plist_stage_mark_finished, kLoader);
    EXPECT_EQ(ld8(kLoader + plist::kStageFinished), 1u);
    method(&plist_set_name_at56, kLoader, text("alpha"));
    const uint32_t first = ld32(kLoader + plist::kStageName);
    EXPECT_STREQ(gstr(first), "alpha");
    method(&plist_set_name_at56, kLoader, 0u);
    EXPECT_EQ(ld32(kLoader + plist::kStageName), 0u);
    words(plist::kPadCodeTable, {5, 9, 5, 0x77});
    for (const auto& [code, index] : std::vector<std::pair<uint32_t, int32_t>>{{5, 0}, {9, 1}, {0x77, 3}, {4, -1}}) {
        EXPECT_EQ(static_cast<int32_t>(stdcall(&plist_code_index, code)), index);
    }
    st32(plist::kMemoryStreamClassPtr, 0x1234);
    st32(plist::kSuspendableClassPtr, 0x5678);
    EXPECT_EQ(plain(&plist_memstream_class), 0x1234u);
    EXPECT_EQ(plain(&plist_get_class_suspendable), 0x5678u);
}

TEST_F(Stage, ResetLoadsTheBuiltInResourceAndRestoresTheStreamClass) {
    const uint32_t held = kObjects + 0x80;
    words(held, {0x0DEAD000, 2});
    st32(kLoader + plist::kStageLoading, held);
    st32(kLoader + plist::kStagePending, obj::intern(text("old")));
    method(&plist_stage_reset, kLoader);
    EXPECT_EQ(ld8(kLoader + plist::kStageRunning), 1u);
    EXPECT_STREQ(gstr(ld32(kLoader + plist::kStagePending)), "level_00");
    EXPECT_EQ(ld32(kLoader + plist::kStageLoading), 0u);
    EXPECT_EQ(ld32(held + 4), 1u) << "the loading object's reference dropped";
    EXPECT_EQ(ld32(0x003946F8), 100000u);
    EXPECT_EQ(ld8(kManager + plist::kManagerByte), 0u);
    EXPECT_EQ(ld32(kManager + 64), main_heap);
    EXPECT_EQ(ld32(kManager + 60), main_heap);
    EXPECT_EQ(ld32(kManager + 56), other_heap);
    EXPECT_EQ(ld32(kOldHeaps + 4), 1u) << "the heaps held before were released";
    // The load: the memory-stream class substituted while the package was
    // acquired, the memory file registered, the objects appended.
    EXPECT_EQ(s_getter_at_acquire, 0x001BE2A0u);
    EXPECT_FALSE(s_lock_free) << "the stream-class lock is held while the getter is swapped";
    EXPECT_TRUE(stream::stream_class_lock().try_lock());
    stream::stream_class_lock().unlock();
    EXPECT_EQ(ld32(kStreamCls + plist::kSubstituteGetter), 0x0009E4B0u) << "given back";
    ASSERT_EQ(calls_of(kTagRegisterFile).size(), 1u);
    EXPECT_EQ(calls_of(kTagRegisterFile)[0].args, V({plist::kBuiltinName, plist::kBuiltinData, plist::kBuiltinSize}));
    EXPECT_EQ(calls_of(kTagNewStream)[0].args, V({main_heap}));
    EXPECT_EQ(ld32(kTempStream + 4), 0u) << "the temporary stream's reference dropped";
    EXPECT_EQ(calls_of(kTagAcquire)[0].args, V({plist::kBuiltinName}));
    EXPECT_EQ(calls_of(kTagRelease)[0].args, V({ld32(kStageObj + plist::kObjectPath)}));
    EXPECT_EQ(calls_of(kTagRelease)[0].self, kManager);
    const uint32_t list = ld32(kLoader + plist::kStageObjects);
    EXPECT_EQ(elements(list), V({kObjects, kObjects + 0x40}));
    EXPECT_EQ(ld32(kObjects + 4), 2u);
    EXPECT_EQ(ld32(g_cpu.fs_base), 0u) << "the exception record is gone";
    // A second reset appends again; freeing empties the list.
    method(&plist_stage_reset, kLoader);
    EXPECT_EQ(elements(list), V({kObjects, kObjects + 0x40, kObjects, kObjects + 0x40}));
    method(&plist_stage_free_objects, kLoader);
    EXPECT_EQ(lds32(list + 8), 0);
    EXPECT_EQ(ld32(list + 16), 0u);
    EXPECT_EQ(ld32(kObjects + 4), 1u);
}

TEST_F(Stage, OverlayRunsItsFourStepsWithTheirNamedCalls) {
    for (const uint8_t first : {1, 0}) {
        TearDown();
        SetUp();
        overlay_world();
        s_first_bool = first;
        st8(pad(3) + plist::kPadConnected, 1);  // code 0 (position 3) is taken
        ref_array(ld32(kLoader + plist::kStageObjects), 0, 4);
        set_elements(ld32(kLoader + plist::kStageObjects), {kObjects});
        EXPECT_EQ(step(), 0u);
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 2u) << "start and state 1 in one call";
        EXPECT_EQ(ld32(kLoader + plist::kStageCode), 1u) << "code 2 is not in the table; code 1 is free";
        std::vector<std::string> want = {"overlay/ov/open"};
        if (first == 0) want.push_back("overlay/ov/again");
        want.insert(want.end(), {"suspend/off", "pause/off"});
        EXPECT_EQ(s_named, want);
        EXPECT_EQ(ld8(kLoader + plist::kStageSecondCall), first == 0 ? 1u : 0u);
        EXPECT_EQ(ld8(kLoader + plist::kStageSuspended), 1u);
        EXPECT_NE(ld32(kComp + plist::kPauseLow) | ld32(kComp + plist::kPauseHigh), 0u) << "call time marked";
        EXPECT_EQ(ld8(suspendables[0] + 28), 0u);
        EXPECT_EQ(ld8(suspendables[1] + 28), 1u) << "not of the three kinds";
        EXPECT_EQ(ld8(suspendables[2] + 28), 0u);
        EXPECT_EQ(children(holding), parked);
        EXPECT_TRUE(children(scene_group).empty());
        EXPECT_EQ(calls_of(kTagRate)[0].args, V({0u}));
        EXPECT_EQ(calls_of(kTagOffer)[0].args, V({kObjects}));

        // State 2: the slot node holds the parked nodes now, so nothing is
        // marked; with the slot node back in the scene its flags are set.
        EXPECT_EQ(step(), 0u);
        EXPECT_TRUE(calls_of(kTagClearAll).empty()) << "no slot node: the bit steps are left out";
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 3u);
        obj::push_ref(ld32(scene_group + plist::kGroupChildren), parked[0]);
        st32(kLoader + plist::kStageOverlay, 2);
        step();
        const uint32_t n2 = elements(ld32(parked[0] + plist::kGroupChildren))[0];
        ASSERT_EQ(calls_of(kTagClearAll).size(), 1u);
        EXPECT_EQ(calls_of(kTagClearAll)[0].self, n2);
        EXPECT_EQ(calls_of(kTagSetBit)[0].args, V({0u})) << "code 1 is at position 0";
        obj::remove_at(ld32(scene_group + plist::kGroupChildren), 0);

        // State 3 waits for bit 3 of the newly pressed buttons on a
        // connected pad of code 1, looked up in bank A.
        st8(kPads + plist::kPadBankByte, 1);
        EXPECT_EQ(step(), 0u);
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 3u);
        st32(pad(0) + plist::kPadPressed, 0x08);
        step();
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 3u) << "not connected";
        st8(pad(0) + plist::kPadConnected, 1);
        step();
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 4u);
        EXPECT_EQ(ld8(kPads + plist::kPadBankByte), 1u) << "the bank byte is given back";

        // State 4 puts everything back.
        s_named.clear();
        g_calls.clear();
        const uint32_t stray = group();
        obj::push_ref(ld32(scene_group + plist::kGroupChildren), stray);
        EXPECT_EQ(step(), 0u);
        EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 0u);
        EXPECT_EQ(ld32(stray + 4), 1u) << "what the group held meanwhile is released";
        EXPECT_EQ(children(scene_group), parked);
        EXPECT_TRUE(children(holding).empty());
        EXPECT_EQ(calls_of(kTagRebuild).size(), 2u) << "once per moved node";
        EXPECT_EQ(calls_of(kTagRate)[0].args, V({0x3F800000u}));
        want = {"pause/on", "suspend/on"};
        if (first == 0) want.push_back("overlay/ov/close");
        EXPECT_EQ(s_named, want);
        EXPECT_EQ(ld32(kComp + plist::kPauseLow) | ld32(kComp + plist::kPauseHigh), 0u);
        for (const uint32_t s : suspendables) EXPECT_EQ(ld8(s + 28), 1u);
        EXPECT_EQ(ld8(kLoader + plist::kStageSecondCall), 0u);
        for (const uint32_t n : parked) EXPECT_EQ(ld32(n + 4), 2u) << "the scene's reference and the test's";
        // Idle again: a request without a free slot stays idle.
        for (int32_t k = 0; k < 9; ++k) st8(pad(k) + plist::kPadConnected, 1);
        EXPECT_EQ(step(), 1u);
    }
}

TEST_F(Stage, AnAlreadyMarkedCallTimeSkipsTheSuspension) {
    overlay_world();
    st32(kComp + plist::kPauseLow, 5);
    // The component must be set up for the named calls to reach it.
    method(&plist_context_ensure_init, kComp, 0u);
    st32(kComp + plist::kPauseLow, 5);
    step();
    EXPECT_EQ(ld8(kLoader + plist::kStageSuspended), 0u);
    EXPECT_EQ(s_named, std::vector<std::string>({"overlay/ov/open", "suspend/off", "pause/off"}));
    for (const uint32_t s : suspendables) EXPECT_EQ(ld8(s + 28), 1u);
    st32(kLoader + plist::kStageOverlay, 4);
    s_named.clear();
    step();
    EXPECT_EQ(s_named, std::vector<std::string>({"suspend/on"})) << "a restore with an empty holding group";
    EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 0u);
}

TEST_F(Stage, WithoutTheSceneHolderTheStatesStillRunThrough) {
    overlay_world();
    s_children.erase(0x0C10ADC8);
    step();
    EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 2u);
    step();
    EXPECT_TRUE(calls_of(kTagClearAll).empty());
    EXPECT_EQ(ld32(kLoader + plist::kStageCode), 0u) << "code 0 (position 3) is free here";
    st8(pad(3) + plist::kPadConnected, 1);
    st32(pad(3) + plist::kPadPressed, 0x08);
    step();
    step();
    EXPECT_EQ(ld32(kLoader + plist::kStageOverlay), 0u);
    EXPECT_TRUE(calls_of(kTagRebuild).empty());
    EXPECT_EQ(children(scene_group), parked) << "the scene nobody could reach is left alone";
}

class StageUpdate : public Stage {
protected:
    static inline std::chrono::steady_clock::time_point s_now{};
    void SetUp() override {
        Stage::SetUp();
        stub(plist::kSleep, [] {
            g_cpu.ecx = 0;
            record(kTagSleep, 1);
            ret(4);
        });
        place(plist::kFlag48IsClear, [] {
            record(kTagFlag48, 1);
            g_cpu.eax = ld8(arg(1) + 48) == 0 ? 1 : 0;
            ret(4);
        });
        stf(plist::kFrameTimeScale, 1.0f / 16.0f);
        s_now = std::chrono::steady_clock::time_point{};
        plist::set_stage_poll_clock([] { return s_now; });
    }
    void TearDown() override {
        plist::set_stage_poll_clock(nullptr);
        Stage::TearDown();
    }
    void update() { method(&plist_stage_update, kLoader); }
};

TEST_F(StageUpdate, StartsALoadPollsItAndHandsTheObjectsOver) {
    st32(kLoader + plist::kStagePending, obj::intern(text("level_00")));
    st8(kStageObj + 48, 1);
    update();
    EXPECT_EQ(ld32(kManager + 64), main_heap) << "the default stage's heap";
    EXPECT_EQ(ld32(kManager + 60), main_heap);
    EXPECT_EQ(tags_of({kTagOpenBatch, kTagAcquire}), V({kTagOpenBatch, kTagAcquire}));
    EXPECT_EQ(ld32(kLoader + plist::kStageLoading), kStageObj);
    EXPECT_EQ(ld32(kStageObj + 4), 2u);
    EXPECT_EQ(ld32(kLoader + plist::kStagePending), 0u);
    EXPECT_TRUE(calls_of(kTagFlag48).empty()) << "no poll in the starting update";

    update();
    update();
    EXPECT_EQ(calls_of(kTagSleep).size(), 2u);
    EXPECT_EQ(calls_of(kTagSleep)[0].args, V({16u}));
    EXPECT_TRUE(calls_of(kTagOffer).empty());
    st8(kStageObj + 48, 0);
    g_calls.clear();
    update();
    EXPECT_EQ(tags_of({kTagFlag48, kTagOffer, kTagRelease, kTagCloseBatch, kTagSleep}),
              V({kTagFlag48, kTagOffer, kTagOffer, kTagRelease, kTagCloseBatch}));
    EXPECT_EQ(calls_of(kTagOffer)[1].args, V({kObjects + 0x40}));
    EXPECT_EQ(calls_of(kTagOffer)[1].self, kOwnerNode);
    EXPECT_EQ(calls_of(kTagRelease)[0].args, V({ld32(kStageObj + plist::kObjectPath)}));
    EXPECT_EQ(ld32(kLoader + plist::kStageLoading), 0u);
    EXPECT_EQ(ld32(kStageObj + 4), 1u);
    g_calls.clear();
    update();
    EXPECT_TRUE(tags_of({kTagFlag48, kTagAcquire, kTagSleep}).empty()) << "idle";

    // Another name (the default's 8 characters and more) uses the other heap
    // id; an acquire that gives nothing drops the request.
    s_acquired = 0;
    st32(kLoader + plist::kStagePending, obj::intern(text("level_001")));
    update();
    EXPECT_EQ(ld32(kManager + 64), other_heap);
    EXPECT_EQ(ld32(kLoader + plist::kStageLoading), 0u);
    EXPECT_EQ(ld32(kLoader + plist::kStagePending), 0u);
}

TEST_F(StageUpdate, FrameTimeAcrossAWrapAndTheFinishedPulse) {
    st32(kOwnerNode + 80, 0xFFFFFFF0u);
    st32(kOwnerNode + 84, 0);
    update();
    st32(kOwnerNode + 80, 0x10);
    st32(kOwnerNode + 84, 1);
    update();
    EXPECT_EQ(ld64(kLoader + plist::kStageElapsed), 0x20u);
    EXPECT_EQ(ld64(kLoader + plist::kStageClock), 0x100000010u);
    EXPECT_EQ(ldf(kLoader + plist::kStageFrameTime), 2.0f);
    st8(kLoader + plist::kStageFinished, 1);
    update();
    EXPECT_EQ(ld8(kLoader + plist::kStageFinished), 1u) << "not running";
    st8(kLoader + plist::kStageRunning, 1);
    update();
    EXPECT_EQ(ld8(kLoader + plist::kStageFinished), 0u);
}

TEST_F(StageUpdate, ALoadThatNeverCompletesIsReportedOnce) {
    st32(kLoader + plist::kStagePending, obj::intern(text("level_00")));
    st8(kStageObj + 48, 1);
    update();
    const uint32_t before = plist::slow_load_reports();
    update();
    s_now += std::chrono::seconds(9);
    update();
    EXPECT_EQ(plist::slow_load_reports(), before);
    s_now += std::chrono::seconds(2);
    update();
    update();
    EXPECT_EQ(plist::slow_load_reports(), before + 1);
    EXPECT_EQ(calls_of(kTagSleep).size(), 4u) << "the poll goes on";
}

}  // namespace
