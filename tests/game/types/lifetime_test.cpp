// Lock switching of framework objects, an event recorder's storage and the
// framework recorder's shutdown, and the framework's release with both
// teardown phases.
#include <string>
#include <vector>

#include "game/heap/block_heap.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/search_path.h"
#include "game/refl/teardown.h"
#include "game/types/lifetime.h"

namespace {

using namespace intern_test;
using namespace mirel;
using namespace types;

constexpr uint32_t kFns = ObjectModelTest::kFn + 0x2000;  // stand-ins of this file
constexpr uint32_t kLockClassN = 20;
constexpr uint32_t kObj = 0x02500000, kStatus = 0x02501000, kRec = 0x02510000,
                   kRecVt = 0x02520000, kPools = 0x02530000, kPoolVt = 0x02538000,
                   kAsk = 0x02540000, kAskVt = 0x02541000, kArrays = 0x02550000,
                   kRecords = 0x02560000;

struct Sent {
    uint32_t kind, channel, types;
    std::vector<uint32_t> params;
    uint32_t depth;
    bool operator==(const Sent&) const = default;
};
std::vector<Sent> g_sent;
std::vector<std::pair<uint32_t, uint32_t>> g_scope_names;  // (recorder, text)
std::vector<uint32_t> g_freed_by_rtl;
std::vector<int> g_exit_order;
uint32_t g_ask_answer = 0;

void write_record() {
    const uint32_t m = arg(1);
    g_sent.push_back({ld32(m + kMsgKind), ld32(m + kMsgChannel), ld32(m + 0x50),
                      {ld32(m + 0x54), ld32(m + 0x58), ld32(m + 0x5C), ld32(m + 0x60)}, arg(2)});
    g_cpu.eax = 0;
    ret(8);
}
void set_scope_name() {
    g_scope_names.push_back({g_cpu.ecx, arg(1)});
    ret(4);
}
void rtl_free() {
    g_freed_by_rtl.push_back(arg(1));
    ret();
}
void ask() {  // slot 23 of the object that says whether the table is used
    g_cpu.eax = 0x12345600u | g_ask_answer;
    ret();
}
void no_init_list() {
    g_cpu.eax = 0;
    ret();
}

class Lifetime : public InterningTest {
protected:
    uint32_t lock_cls = 0;
    void SetUp() override {
        InterningTest::SetUp();
        g_sent.clear();
        g_scope_names.clear();
        g_freed_by_rtl.clear();
        g_exit_order.clear();
        g_ask_answer = 0;
        // The lock class: 32-byte instances whose open, close and take record.
        lock_cls = test_class(kLockClassN);
        st32(lock_cls + 72, 32);
        stub(lock_cls + 0x800, kLockOpen, 0, &recorded<21, 1>);
        stub(lock_cls + 0x800, kLockClose, 1, &recorded<22, 1>);
        stub(lock_cls + 0x800, kLockTake, 2, &recorded<31, 2>);
        st32(kSyncObjectBaseClass, lock_cls);
        place(kSyncObjectBaseRegistration, &no_init_list);
        place(kWriteRecord, &write_record);
        place(kSetScopeName, &set_scope_name);
        place(kRtlFree, &rtl_free);
        words(kObj, {0x1234, 1});
    }
    // Slot `slot` of the table at `vt` at a stand-in of this file (index k).
    void stub(uint32_t vt, uint32_t slot, uint32_t k, mirel_fn fn) {
        place(kFns + 16 * k, fn);
        st32(vt + 4 * slot, kFns + 16 * k);
    }
    uint32_t locking(mirel_fn f, uint32_t flag) {
        st32(kStatus, 0);
        EXPECT_EQ(method(f, kObj, kStatus, flag), kStatus);
        return ld32(kStatus);
    }
    // Slots called on the lock, in order.
    static std::vector<Call> lock_calls(uint32_t lock) {
        std::vector<Call> v;
        for (const Call& c : g_calls) {
            if (c.self == lock && (c.slot == 21 || c.slot == 22 || c.slot == 31)) v.push_back(c);
        }
        return v;
    }
};

}  // namespace

// ------------------------------------------------------------------ locks

TEST_F(Lifetime, OnCreatesOpensAndKeepsTheFirstLock) {
    EXPECT_EQ(locking(&types_set_locking_at74, 1), kOk);
    const uint32_t lock = ld32(kObj + kLock74);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(ld32(lock) , lock_cls + 0x800);
    EXPECT_EQ(ld32(lock + 4) & 0x7FFFFF, 1u);
    ASSERT_EQ(lock_calls(lock).size(), 1u);
    EXPECT_EQ(lock_calls(lock)[0].slot, 21u);
    EXPECT_EQ(lds32(lock_cls + 44), 1);
    // On again: the same lock, its count and calls unchanged.
    EXPECT_EQ(locking(&types_set_locking_at74, 1), kOk);
    EXPECT_EQ(ld32(kObj + kLock74), lock);
    EXPECT_EQ(ld32(lock + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(lock_calls(lock).size(), 1u);
    EXPECT_EQ(lds32(lock_cls + 44), 1);
}

TEST_F(Lifetime, OffTakesThenClosesAndDropsTheLock) {
    for (mirel_fn f : {&types_set_locking_at74, &types_set_locking_at74_twice,
                       &types_set_locking_at74_flag}) {
        g_calls.clear();
        locking(f, 1);
        const uint32_t lock = ld32(kObj + kLock74);
        ASSERT_NE(lock, 0u);
        EXPECT_EQ(locking(f, 0), kOk);
        EXPECT_EQ(ld32(kObj + kLock74), 0u);
        const std::vector<Call> calls = lock_calls(lock);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].slot, 31u);
        EXPECT_EQ(calls[1].args.at(1), 1u);
        EXPECT_EQ(calls[2].slot, 22u);
        EXPECT_TRUE(freed(lock));
        EXPECT_EQ(lds32(lock_cls + 44), 0);
        // Off when off: nothing.
        g_calls.clear();
        EXPECT_EQ(locking(f, 0), kOk);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(Lifetime, FlagTwoSetsTheFlagBitAndCreatesNothing) {
    st32(kObj + kFlags8C, 0x10);
    EXPECT_EQ(locking(&types_set_locking_at74_flag, 2), kOk);
    EXPECT_EQ(ld32(kObj + kFlags8C), 0x14u);
    EXPECT_EQ(ld32(kObj + kLock74), 0u);
    EXPECT_EQ(lds32(lock_cls + 44), 0);
    EXPECT_EQ(locking(&types_set_locking_at74_flag, 0), kOk);
    EXPECT_EQ(ld32(kObj + kFlags8C), 0x10u);
    // The heap form: bit 3 of the heap's flag word, stored through its setter.
    st8(kObj + 0x11, 0);  // not open: the setter stores any change
    EXPECT_EQ(locking(&types_heap_set_locking, 2), kOk);
    EXPECT_EQ(ld32(kObj + kHeapFlags), 0x8u);
    EXPECT_EQ(ld32(kObj + kHeapLock), 0u);
    EXPECT_EQ(locking(&types_heap_set_locking, 1), kOk);
    EXPECT_NE(ld32(kObj + kHeapLock), 0u);
    EXPECT_EQ(locking(&types_heap_set_locking, 0), kOk);
    EXPECT_EQ(ld32(kObj + kHeapFlags), 0u);
    EXPECT_EQ(ld32(kObj + kHeapLock), 0u);
}

TEST_F(Lifetime, ALockThatCannotBeCreatedReportsFailure) {
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(locking(&types_set_locking_at74, 1), kFailed);
    EXPECT_EQ(ld32(kObj + kLock74), 0u);
}

TEST_F(Lifetime, RecorderLocksCloseOnlyAndLoadedObjectsGetOneLock) {
    method(&types_recorder_set_locking, kObj, 1u);
    const uint32_t lock = ld32(kObj + kRecorderLock);
    ASSERT_NE(lock, 0u);
    method(&types_recorder_set_locking, kObj, 0u);
    const std::vector<Call> calls = lock_calls(lock);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 21u);
    EXPECT_EQ(calls[1].slot, 22u);
    EXPECT_EQ(ld32(kObj + kRecorderLock), 0u);
    EXPECT_TRUE(freed(lock));

    g_calls.clear();
    method(&types_loaded_object_create_lock, kObj);
    const uint32_t loaded = ld32(kObj + kLoadedLock);
    ASSERT_NE(loaded, 0u);
    method(&types_loaded_object_create_lock, kObj);
    EXPECT_EQ(ld32(kObj + kLoadedLock), loaded);
    EXPECT_EQ(ld32(loaded + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(lock_calls(loaded).size(), 1u);
    EXPECT_EQ(lds32(lock_cls + 44), 1);
}

// ------------------------------------------------------------------ recorder

namespace {

class RecorderStorage : public Lifetime {
protected:
    void SetUp() override {
        Lifetime::SetUp();
        array_class(1, true);
        gmemset(kRec, 0, 0x2560);
        words(kRec, {kRecVt, 1});
        stub(kRecVt, kRecSlotChannels, 10, &recorded<48, 1>);
        stub(kPoolVt, kPoolBuild, 11, &recorded<23, 1>);
        stub(kPoolVt, kPoolBuild4, 12, &recorded<29, 1>);
        uint32_t at = kPools, arrays = kArrays;
        for (uint32_t field : {kRecNameIndex, kRecPool38, kRecPool40, kRecPool44, kRecPool48}) {
            words(at, {kPoolVt, 1});
            st32(at + kPoolData, ref_array(arrays, 0, 0));
            st32(at + kPoolData + 4, ref_array(arrays + 0x40, 0, 0));
            st32(kRec + field, at);
            at += 0x100;
            arrays += 0x100;
        }
        st32(kRec + kRecChannelBytes, ref_array(arrays, 0, 0));
        stub(kAskVt, kRecTableUseSlot, 13, &ask);
        words(kAsk, {kAskVt, 1});
        st32(kRec + kRecTableUse, kAsk);
        st32(kRec + kRecChannels, 10);
        g_calls.clear();
    }
    uint32_t pool(uint32_t field) { return ld32(kRec + field); }
    std::vector<uint32_t> build_calls(uint32_t p) {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls) {
            if (c.self == p && (c.slot == 23 || c.slot == 29)) v.push_back(c.args.at(0));
        }
        return v;
    }
};

}  // namespace

TEST_F(RecorderStorage, SetUpSizesThePoolsAndTheChannels) {
    method(&types_recorder_setup_buffers, kRec);
    EXPECT_EQ(ld32(pool(kRecPool44) + kPoolSize), 8192u);
    EXPECT_EQ(ld32(pool(kRecPool44) + kPoolCount), 256u);
    EXPECT_EQ(build_calls(pool(kRecPool44)), (std::vector<uint32_t>{32, 256}));
    EXPECT_EQ(build_calls(pool(kRecNameIndex)), (std::vector<uint32_t>{32}));
    EXPECT_EQ(build_calls(pool(kRecPool40)), (std::vector<uint32_t>{4096}));
    EXPECT_EQ(build_calls(pool(kRecPool48)), (std::vector<uint32_t>{4096}));
    EXPECT_EQ(ld32(ld32(pool(kRecNameIndex) + kPoolData) + core::kArrayCapacity), 256u);
    EXPECT_EQ(ld32(ld32(kRec + kRecChannelBytes) + core::kArrayCapacity), 200u);
    ASSERT_EQ(calls_of(48).size(), 1u);
    EXPECT_EQ(calls_of(48)[0].args, std::vector<uint32_t>{20});
    EXPECT_EQ(ld32(kRec + kRecCallback), kRecEmptyCallback);
    const uint32_t lock = ld32(kRec + kRecorderLock);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(lock_calls(lock).size(), 1u);
}

TEST_F(RecorderStorage, GivingBackTwiceIsHarmlessAndBusyDoesNothing) {
    method(&types_recorder_setup_buffers, kRec);
    const uint32_t lock = ld32(kRec + kRecorderLock);
    st32(kRec + kRecState, kRecBusy);
    g_calls.clear();
    method(&types_recorder_free_buffers, kRec);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld32(kRec + kRecorderLock), lock);
    st32(kRec + kRecState, 0x100);
    method(&types_recorder_free_buffers, kRec);
    EXPECT_EQ(ld32(kRec + kRecState), 0x100u);
    EXPECT_EQ(ld32(kRec + kRecorderLock), 0u);
    EXPECT_TRUE(freed(lock));
    const uint32_t bytes = ld32(kRec + kRecChannelBytes);
    EXPECT_EQ(ld32(bytes + core::kArrayData), 0u);
    EXPECT_EQ(ld32(bytes + core::kArrayCapacity), 0u);
    EXPECT_EQ(ld32(ld32(pool(kRecPool48) + kPoolData) + core::kArrayData), 0u);
    g_calls.clear();
    method(&types_recorder_free_buffers, kRec);
    EXPECT_TRUE(lock_calls(lock).empty());
    EXPECT_EQ(ld32(kRec + kRecState), 0x100u);
}

TEST_F(RecorderStorage, ShutdownSendsRecordsUpToTheZeroRecord) {
    st32(kFramework + refl::kFwFrameworkRecorder, kRec);
    st8(kRec + kFrActive, 1);
    const uint32_t block = bump(main_heap, 48, 4);
    const uint32_t recs[4][3] = {{0xA, 3, 0x11}, {0xB, 20, 0x22}, {0, 0, 0x33}, {0xC, 1, 0x44}};
    for (uint32_t i = 0; i < 4; ++i) words(block + 12 * i, {recs[i][0], recs[i][1], recs[i][2]});
    st32(kRec + kFrRecords, block);
    st32(kRec + kFrRecordCount, 4);
    method(&types_framework_recorder_shutdown, kRec);
    const std::vector<Sent> want{{13, 3, 0x2A, {0xA, 3, 0x11, 0}, 0xFFFFFFFF},
                                 {13, 15, 0x2A, {0xB, 20, 0x22, 0}, 0xFFFFFFFF}};
    EXPECT_EQ(g_sent, want);
    EXPECT_EQ(ld8(kRec + kFrActive), 0u);
    EXPECT_EQ(ld32(kFramework + refl::kFwFrameworkRecorder), 0u);
    EXPECT_EQ(ld32(kRec + kFrRecords), 0u);
    EXPECT_EQ(ld32(kRec + kFrRecordCount), 4u);
    EXPECT_TRUE(freed(block));
}

// ------------------------------------------------------------------ release

namespace {

template <int N>
void exit_callback() {
    g_exit_order.push_back(N);
    ret();
}

class FrameworkRelease : public Lifetime {
protected:
    static constexpr uint32_t kExitList = 0x02600000, kRoot = 0x02610000, kRootArr = 0x02611000,
                              kShared = 0x02620000, kTable = 0x02630000;
    std::vector<uint32_t> objs;
    uint32_t heap_locks_off_at_exit = 0, classes_kept_at_exit = 0;
    void SetUp() override {
        Lifetime::SetUp();
        array_class(4, true);
        // Objects with spare references: each release shows as one less.
        objs = objects(16, 5);
        // Heaps: locking (slot 32) and the attached object (slot 87: none).
        heap_slot(32, &recorded<32, 2>);
        heap_slot(87, &recorded<87, 0>);
        list(0x02040000, true, {other_heap});
        // The default context's teardown slots.
        for (uint32_t s : {45u, 42u, 47u, 54u}) st32(kCtxVt + 4 * s, kStubs + 16 * 8);  // slot 8: 0 args
        stub(kCtxVt, 65, 20, &recorded<65, 1>);
        // The recorder of the context.
        object_table(kRecVt, 0);
        stub(kRecVt, kRecorderFirstRelease, 21, &recorded<44, 0>);
        stub(kRecVt, kRecorderTeardown, 22, &recorded<45, 0>);
        words(kRec, {kRecVt, 1});
        st32(kFramework + refl::kFwRecorder, kRec);
        // Objects start-up made.
        st32(kFramework + refl::kFwObject38, objs[0]);
        st32(kFramework + refl::kFwObject3C, objs[1]);
        st32(kFramework + refl::kFwObject4C, objs[2]);
        st32(kFramework + refl::kFwObject68, objs[3]);
        st32(kFramework + refl::kFwObject50, objs[4]);
        st32(kClockObject, objs[5]);
        // The root object with its array (two elements) and fields.
        words(kRoot, {lock_cls + 0x800, 5});
        st32(kRoot + kRootArray, ref_array(kRootArr, 0, 4));
        set_elements(kRootArr, {objs[6], objs[7]});
        st32(kRoot + kRootObject0C, objs[8]);
        st32(kRoot + kRootObject38, objs[9]);
        st32(kFramework + refl::kFwRoot, kRoot);
        // Class table: five entries, start-up ended at 3, the middle tier from 1.
        st32(kFramework + refl::kFwClassTable, object_list(kTable, {objs[10], objs[11], objs[12], objs[13], objs[14]}, 8));
        st32(kTable + 4, 5);
        st32(kFramework + refl::kFwClassesAtStart, 3);
        st32(kFramework + refl::kFwFirstReleased, 1);
        // Shared list: four entries, two at the end of start-up, one kept.
        st32(refl::kSharedMemberListPtr, object_list(kShared, {objs[15], objs[15], objs[15], objs[15]}, 8));
        st32(kShared + 4, 5);
        st32(objs[15] + 4, 9);
        st32(kFramework + refl::kFwMembersAtStart, 2);
        st32(kFramework + refl::kFwKeptMembers, 1);
        // Exit callbacks appended first, second, third.
        const uint32_t data = bump(main_heap, 16, 4);
        place(kFns + 0x300, &exit_callback<1>);
        place(kFns + 0x310, &exit_callback<2>);
        place(kFns + 0x320, [] {
            exit_callback<3>();
        });
        words(data, {kFns + 0x300, kFns + 0x310, kFns + 0x320});
        const uint32_t list_block = bump(main_heap, 12, 4);
        words(list_block, {data, 3, 4});
        st32(kFramework + refl::kFwExitCallbacks, list_block);
        // Message callback and level changed since start-up.
        st32(kMessageCallback, 0x00123450);
        st32(kMessageLevel, 9);
        st8(kFrameworkStarted, 1);
        st32(kUseCountLow, 2);
        st32(kUseCountHigh, 0);
        st32(refl::kSearchPathHeapId, kPoolHeapId);
        g_calls.clear();
    }
    static uint32_t count(uint32_t o) { return ld32(o + 4) & 0x7FFFFF; }
};

}  // namespace

TEST_F(FrameworkRelease, FirstReleaseTellsTheRecorderOnceAndTheLastTearsDown) {
    plain(&types_framework_release);
    EXPECT_EQ(calls_of(44).size(), 1u);
    EXPECT_EQ(g_scope_names, (std::vector<std::pair<uint32_t, uint32_t>>{{kRec, kFirstReleaseName}}));
    EXPECT_EQ(ld8(kFramework + refl::kFwShutdownStarted), 1u);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), kFramework);
    EXPECT_EQ(ld32(kUseCountLow), 1u);
    EXPECT_TRUE(g_exit_order.empty());

    plain(&types_framework_release);
    EXPECT_EQ(calls_of(44).size(), 1u);
    EXPECT_EQ(calls_of(45).size(), 1u);
    EXPECT_EQ(g_scope_names, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {kRec, kFirstReleaseName}, {kRec, kTeardownName}}));
    EXPECT_EQ(g_exit_order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), 0u);
    EXPECT_EQ(g_freed_by_rtl, std::vector<uint32_t>{kFramework});
    EXPECT_EQ(ld32(kUseCountLow), 0u);
    EXPECT_EQ(ld32(kUseCountHigh), 0u);
}

TEST_F(FrameworkRelease, TeardownReleasesEverythingOnceInOrder) {
    // Inside the exit callbacks: heap locks are off already, the class table
    // is not cut yet.
    place(kFns + 0x320, [] {
        exit_callback<3>();
        bool heaps_done = false;
        for (const Call& c : g_calls) heaps_done |= c.slot == 32;
        g_exit_order.push_back(heaps_done ? 100 : -100);
        g_exit_order.push_back(ld32(ld32(kTable + 8) + 4 * 4) != 0 ? 200 : -200);
    });
    st32(kUseCountLow, 1);
    plain(&types_framework_release);
    EXPECT_EQ(g_exit_order, (std::vector<int>{3, 100, 200, 2, 1}));
    // Every heap of both lists switched locking off with a false flag, list
    // 0x3B7234 first.
    std::vector<uint32_t> heaps;
    for (const Call& c : calls_of(32)) {
        heaps.push_back(c.self);
        EXPECT_EQ(c.args.at(1), 0u);
    }
    EXPECT_EQ(heaps, (std::vector<uint32_t>{other_heap, main_heap, other_heap}));
    // Every object released exactly once.
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(count(objs[i]), i == 10 ? 5u : 4u) << i;
    // Class table: entries 1 to 4 zeroed, entry 0 kept, the count unchanged.
    EXPECT_EQ(ld32(kTable + 12), 5u);
    EXPECT_EQ(ld32(ld32(kTable + 8)), objs[10]);
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(ld32(ld32(kTable + 8) + 4 * i), 0u) << i;
    // The shared list: cut to 2 (two released), then to 1, then dropped.
    EXPECT_EQ(count(objs[15]), 6u);
    EXPECT_EQ(ld32(kShared + 12), 1u);
    EXPECT_EQ(ld32(refl::kSharedMemberListPtr), 0u);
    // The root's array emptied.
    EXPECT_EQ(ld32(kRootArr + 8), 0u);
    EXPECT_EQ(ld32(ld32(kRootArr + 16)), 0u);
    // Globals back to their defaults.
    EXPECT_EQ(ld32(kMessageCallback), kDefaultMessageCallback);
    EXPECT_EQ(ld32(kMessageLevel), 5u);
    EXPECT_EQ(ld8(kFrameworkStarted), 0u);
    EXPECT_EQ(ld32(kClockObject), 0u);
    EXPECT_EQ(ld32(obj::kProcessStringPool), 0u);
    EXPECT_EQ(ld32(refl::kSearchPathPtr), 0u);
    EXPECT_EQ(ld32(core::kBaseContext), 0u);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), 0u);
    EXPECT_EQ(calls_of(65).size(), 1u);
    EXPECT_EQ(ld32(kFramework + refl::kFwExitCallbacks), 0u);
}

TEST_F(FrameworkRelease, ABorrowReachesTheHighWordWithoutTeardown) {
    st32(kUseCountLow, 0);
    st32(kUseCountHigh, 1);
    plain(&types_framework_release);
    EXPECT_EQ(ld32(kUseCountLow), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kUseCountHigh), 0u);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), kFramework);
    EXPECT_TRUE(g_exit_order.empty());
}

TEST_F(FrameworkRelease, MissingObjectsAreSkippedAndNoFrameworkOnlyReports) {
    for (uint32_t f : {refl::kFwObject38, refl::kFwObject3C, refl::kFwObject4C, refl::kFwObject68,
                       refl::kFwObject50, refl::kFwRoot, refl::kFwRecorder, refl::kFwExitCallbacks,
                       refl::kFwClassTable}) {
        st32(kFramework + f, 0);
    }
    st32(kClockObject, 0);
    st32(refl::kSharedMemberListPtr, 0);
    st32(kUseCountLow, 1);
    plain(&types_framework_release);
    EXPECT_TRUE(g_scope_names.empty());
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), 0u);
    EXPECT_EQ(g_freed_by_rtl, std::vector<uint32_t>{kFramework});
    // No framework: nothing more happens.
    g_calls.clear();
    plain(&types_framework_release);
    EXPECT_EQ(g_freed_by_rtl.size(), 1u);
    EXPECT_EQ(ld32(kUseCountLow), 0u);
}

TEST_F(FrameworkRelease, FirstPhaseCutsToTheStartUpCounts) {
    method(&types_framework_context_teardown, kFramework);
    EXPECT_EQ(g_exit_order, (std::vector<int>{3, 2, 1}));
    // Entries from K+0x0C up zeroed, the lower ones kept, the count kept.
    const uint32_t data = ld32(kTable + 8);
    EXPECT_EQ(ld32(kTable + 12), 5u);
    EXPECT_EQ((std::vector<uint32_t>{ld32(data), ld32(data + 4), ld32(data + 8), ld32(data + 12),
                                     ld32(data + 16)}),
              (std::vector<uint32_t>{objs[10], objs[11], objs[12], 0, 0}));
    EXPECT_EQ(count(objs[13]), 4u);
    EXPECT_EQ(count(objs[11]), 5u);
    // The shared list back to its count at the end of start-up.
    EXPECT_EQ(ld32(kShared + 12), 2u);
    EXPECT_EQ(count(objs[15]), 7u);
    // Fields without a zero test keep their values; 0x3B7260 is cleared.
    EXPECT_EQ(ld32(kFramework + refl::kFwObject38), objs[0]);
    EXPECT_EQ(ld32(kFramework + refl::kFwObject3C), objs[1]);
    EXPECT_EQ(ld32(kFramework + refl::kFwObject4C), 0u);
    EXPECT_EQ(ld32(kFramework + refl::kFwObject68), 0u);
    EXPECT_EQ(ld32(kClockObject), 0u);
    EXPECT_EQ(ld32(kFramework + refl::kFwExitCallbacks), 0u);
    EXPECT_EQ(ld8(kFramework + refl::kFwCallbacksRunning), 1u);
    // The second phase's work is not done here.
    EXPECT_NE(ld32(core::kBaseContext), 0u);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), kFramework);
}
