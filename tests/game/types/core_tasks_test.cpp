// Worker tasks started on a work source, the task registry's start-up and
// the service object's start, on test heaps and test classes.
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/heap/object_model_test_support.h"
#include "game/obj/instances.h"
#include "game/types/service_start.h"
#include "game/types/tasks.h"

namespace {

using namespace mirel;
using namespace om_test;
using V = std::vector<uint32_t>;
using heaps_test::kFailed;
using heaps_test::kOk;

// Registration stand-ins: record their order, answer 0.
V g_regs;
template <uint32_t Reg>
void registration() {
    g_regs.push_back(Reg);
    g_cpu.eax = 0;
    ret();
}

// Task slots 31, 33, 37 (status out, value) and 28 (status out): record,
// write the status (slot 28 the one the test asks for), answer the status
// address.
uint32_t g_start_status = kOk;
template <uint32_t Slot, unsigned N>
void task_slot() {
    record(Slot, N);
    st32(arg(1), Slot == types::kTaskStart ? g_start_status : kOk);
    g_cpu.eax = arg(1);
    ret(4 * N);
}
// The registry's slot 22 keeps a reference to the task it registers.
void registry_add() {
    record(types::kRegistryAdd, 1);
    const uint32_t task = arg(1);
    st32(task + 4, ld32(task + 4) + 1);
    ret(4);
}

class Tasks : public ClassHeapTest {
protected:
    static constexpr uint32_t kT = kFn + 0x1000;  // test functions
    static constexpr uint32_t kSource = 0x02500000, kTasks = 0x02500100;
    static constexpr uint32_t kHandler = 0x00C0DE00, kParameter = 0x77;
    uint32_t task_cls = 0, registry_cls = 0;

    void SetUp() override {
        ClassHeapTest::SetUp();
        g_regs.clear();
        g_start_status = kOk;
        st32(core::kStatusOkWord, kOk);
        place(types::kTaskObjectRegistration, &registration<types::kTaskObjectRegistration>);
        place(types::kTaskRegistryRegistration, &registration<types::kTaskRegistryRegistration>);
        task_cls = test_class(1);
        st32(task_cls + obj::kClassInstanceSize, 48);
        st32(types::kTaskObjectSlot, task_cls);
        slot_fn(task_cls, types::kTaskSetEntry, kT + 0x10, &task_slot<31, 2>);
        slot_fn(task_cls, types::kTaskSetContext, kT + 0x20, &task_slot<33, 2>);
        slot_fn(task_cls, types::kTaskSetParameter, kT + 0x30, &task_slot<37, 2>);
        slot_fn(task_cls, types::kTaskStart, kT + 0x40, &task_slot<28, 1>);
        slot_fn(task_cls, types::kTaskAdoptCaller, kT + 0x50, &recorded<53, 0>);
        registry_cls = test_class(2);
        st32(registry_cls + obj::kClassInstanceSize, 16);
        st32(types::kTaskRegistrySlot, registry_cls);
        slot_fn(registry_cls, types::kRegistryAdd, kT + 0x60, &registry_add);
        array_class(4, false);
        // The source: heap byte 0 (the main heap), its task array at +8.
        words(kSource, {task_cls + 0x800, 1, ref_array(kTasks, 0, 2)});
        g_calls.clear();
    }
    void slot_fn(uint32_t cls, uint32_t slot, uint32_t at, mirel_fn fn) {
        place(at, fn);
        st32(cls + 0x800 + 4 * slot, at);
    }
    // The calls the test's task slots received, in order.
    static std::vector<Call> task_calls(uint32_t task) {
        std::vector<Call> v;
        for (const Call& c : g_calls) {
            const bool own = c.slot == 28 || c.slot == 31 || c.slot == 33 || c.slot == 37 ||
                             c.slot == 53;
            if (c.self == task && own) v.push_back(c);
        }
        return v;
    }
};

TEST_F(Tasks, AStartedWorkerIsSetUpInOrderAndKeptByItsSource) {
    const uint32_t task = method(&types_start_worker_task, kSource, kHandler, kParameter);
    ASSERT_NE(task, 0u);
    EXPECT_EQ(ld32(task), task_cls + 0x800);
    EXPECT_EQ(g_regs, (V{types::kTaskObjectRegistration}));
    const std::vector<Call> calls = task_calls(task);
    ASSERT_EQ(calls.size(), 4u);
    const uint32_t status = calls[0].args[0];
    const uint32_t record = calls[1].args[1];
    EXPECT_EQ(calls[0], (Call{task, 31, {status, types::kWorkerEntry}}));
    EXPECT_EQ(calls[1], (Call{task, 33, {status, record}}));
    EXPECT_EQ(calls[2], (Call{task, 37, {status, kParameter}}));
    EXPECT_EQ(calls[3], (Call{task, 28, {status}}));
    // The start record: {handler, source}, 8 bytes of the source's heap.
    EXPECT_EQ(ld32(record), kHandler);
    EXPECT_EQ(ld32(record + 4), kSource);
    EXPECT_EQ(ld32(record - 4), 8u);
    EXPECT_EQ(elements(kTasks), (V{task}));
    EXPECT_EQ(ld32(task + 4), 2u) << "the caller's reference and the source's";
}

TEST_F(Tasks, AFailedStartIsAnsweredButNotKept) {
    g_start_status = kFailed;
    const uint32_t task = method(&types_start_worker_task, kSource, kHandler, kParameter);
    ASSERT_NE(task, 0u);
    EXPECT_EQ(task_calls(task).size(), 4u);
    EXPECT_TRUE(elements(kTasks).empty());
    EXPECT_EQ(ld32(task + 4), 1u);
}

TEST_F(Tasks, AFullTaskArrayGrowsAndTheTaskGoesAfterTheOthers) {
    set_elements(kTasks, {0x111, 0x222});
    const uint32_t task = method(&types_start_worker_task, kSource, kHandler, kParameter);
    EXPECT_EQ(elements(kTasks), (V{0x111, 0x222, task}));
    EXPECT_GE(ld32(kTasks + 12), 3u);
}

// The source's heap refuses only blocks of the start record's size.
void alloc_but_eight() {
    record(52, 1);
    g_cpu.eax = arg(1) == 8 ? 0 : bump(g_cpu.ecx, arg(1), 4);
    ret(4);
}

TEST_F(Tasks, WithoutAStartRecordTheTaskIsAnsweredUnstarted) {
    heap_slot(52, &alloc_but_eight);
    const uint32_t task = method(&types_start_worker_task, kSource, kHandler, kParameter);
    ASSERT_NE(task, 0u);
    EXPECT_TRUE(task_calls(task).empty()) << "nothing started without its record";
    EXPECT_TRUE(elements(kTasks).empty());
    EXPECT_EQ(ld32(task + 4), 1u);
}

TEST_F(Tasks, WithoutATaskTheStartRecordIsGivenBack) {
    st8(task_cls + obj::kClassAbstract, 1);
    EXPECT_EQ(method(&types_start_worker_task, kSource, kHandler, kParameter), 0u);
    ASSERT_EQ(calls_of(52).size(), 1u);
    const uint32_t record = ld32(main_heap + kNext) - 8;  // the last block handed out
    ASSERT_EQ(frees().size(), 1u);
    EXPECT_EQ(frees()[0].args, (V{record}));
    EXPECT_TRUE(elements(kTasks).empty());
}

TEST_F(Tasks, TheRegistryStartsWithATaskForTheRunningCaller) {
    st32(types::kTaskRegistryHeapId, 7);  // the class heap of the base context
    st32(types::kTaskRegistryPtr, 0x5A5A5A5A);
    plain(&types_task_registry_init);
    EXPECT_EQ(g_regs, (V{types::kTaskRegistryRegistration, types::kTaskObjectRegistration}));
    const uint32_t registry = ld32(types::kTaskRegistryPtr);
    ASSERT_NE(registry, 0u);
    EXPECT_EQ(ld32(registry), registry_cls + 0x800);
    EXPECT_TRUE(registry >= ld32(class_heap + kRegion) && registry < ld32(class_heap + kNext));
    std::vector<Call> adds;
    for (const Call& c : calls_of(types::kRegistryAdd)) {
        if (c.self == registry) adds.push_back(c);
    }
    ASSERT_EQ(adds.size(), 1u);
    const uint32_t task = adds[0].args[0];
    EXPECT_EQ(ld32(task), task_cls + 0x800);
    EXPECT_EQ(ld8(task + types::kTaskIsCaller), 1u);
    EXPECT_EQ(task_calls(task), (std::vector<Call>{Call{task, 53, {}}}));
    EXPECT_EQ(ld32(task + 4), 1u) << "the creation reference given back";
}

// The test heap is not made for threads: its allocations go one at a time.
std::mutex g_heap_lock;
void locked_alloc() {
    std::lock_guard<std::mutex> hold(g_heap_lock);
    om_alloc();
}
void locked_realloc() {
    std::lock_guard<std::mutex> hold(g_heap_lock);
    om_realloc();
}
void quiet_registration() {
    g_cpu.eax = 0;
    ret();
}

TEST_F(Tasks, WorkersStartedFromSeveralThreadsAreAllKept) {
    heap_slot(52, &locked_alloc);
    heap_slot(56, &locked_realloc);
    place(types::kTaskObjectRegistration, &quiet_registration);
    constexpr int kThreads = 4;
    constexpr uint32_t kEach = 100;
    std::vector<std::vector<uint32_t>> started(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
            for (uint32_t i = 0; i < kEach; ++i) {
                started[t].push_back(thiscall(&types_start_worker_task, kSource, kHandler, i));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<uint32_t> all;
    for (const auto& v : started) all.insert(v.begin(), v.end());
    ASSERT_EQ(all.size(), kThreads * kEach);
    const V kept = elements(kTasks);
    EXPECT_EQ(kept.size(), kThreads * kEach);
    EXPECT_EQ(std::set<uint32_t>(kept.begin(), kept.end()), all) << "every started task kept once";
    for (uint32_t task : all) EXPECT_EQ(ld32(task + 4), 2u);
}

// ------------------------------------------------------------ service start

class ServiceStart : public Tasks {
protected:
    static constexpr uint32_t kService = 0x02580000;
    static constexpr uint32_t kName = 0x00325664;
    uint32_t buffer_cls = 0;
    void SetUp() override {
        Tasks::SetUp();
        place(types::kServiceSetupA, &setup<0x85970>);
        place(types::kServiceSetupB, &setup<0x96EA0>);
        place(types::kStringBufferRegistration, &registration<types::kStringBufferRegistration>);
        buffer_cls = test_class(3);
        st32(buffer_cls + obj::kClassInstanceSize, 16);
        st32(types::kStringBufferSlot, buffer_cls);
        gmemset(kService, 0, 9548);
        words(kService, {task_cls + 0x800, 1});
        cstr(kName, "default service");
        s_setups.clear();
    }
    // The set-up routines: record their order and the object's +36 then.
    static inline std::vector<std::pair<uint32_t, uint32_t>> s_setups;
    template <uint32_t Id>
    static void setup() {
        s_setups.push_back({Id, ld32(g_cpu.ecx + types::kServiceLimit)});
        ret();
    }
};

TEST_F(ServiceStart, FillsWhatIsMissingAndMarksTheObjectStarted) {
    st32(kService + types::kServiceRecordCount, 3);
    st32(kService + types::kServiceCursor, 0x99);
    dirty_heap();
    method(&types_service_start, kService);
    EXPECT_EQ(s_setups, (std::vector<std::pair<uint32_t, uint32_t>>{{0x85970, 0}, {0x96EA0, 10}}));
    EXPECT_EQ(ld32(kService + types::kServiceLimit), 10u);
    const uint32_t table = ld32(kService + types::kServiceRecords);
    ASSERT_NE(table, 0u);
    EXPECT_EQ(ld32(table - 4), 36u);
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(ld8(table + i), 0u) << i;
    EXPECT_EQ(ld32(kFramework + types::kFrameworkService), kService);
    EXPECT_EQ(ld32(kService + types::kServiceCallback), types::kServiceDefaultCallback);
    const uint32_t name = ld32(kService + types::kServiceName);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(ld32(name), buffer_cls + 0x800);
    EXPECT_EQ(ld32(name + 4), 1u) << "the object keeps the creation reference";
    EXPECT_EQ(std::string(gstr(ld32(name + 8))), "default service");
    EXPECT_EQ(ld32(kService + types::kServiceCursor), 0u);
    EXPECT_EQ(ld8(kService + types::kServiceStarted), 1u);
}

TEST_F(ServiceStart, ASecondStartKeepsTableCallbackAndName) {
    st32(kService + types::kServiceRecordCount, 2);
    method(&types_service_start, kService);
    const uint32_t table = ld32(kService + types::kServiceRecords);
    const uint32_t name = ld32(kService + types::kServiceName);
    st32(table, 0x1234);
    st32(kService + types::kServiceCallback, 0x00ABCDE0);
    st8(kService + types::kServiceStarted, 0);
    st32(kFramework + types::kFrameworkService, 0);
    g_calls.clear();
    method(&types_service_start, kService);
    EXPECT_TRUE(calls_of(52).empty()) << "nothing allocated";
    EXPECT_EQ(ld32(kService + types::kServiceRecords), table);
    EXPECT_EQ(ld32(table), 0x1234u) << "not cleared";
    EXPECT_EQ(ld32(kService + types::kServiceCallback), 0x00ABCDE0u);
    EXPECT_EQ(ld32(kService + types::kServiceName), name);
    EXPECT_EQ(ld8(kService + types::kServiceStarted), 1u);
    EXPECT_EQ(ld32(kFramework + types::kFrameworkService), kService);
}

TEST_F(ServiceStart, RecordCountsGiveATableOnlyWhenTheirSizeIsSound) {
    struct Case {
        int32_t count;
        bool table;
    };
    for (const Case c : {Case{0, true}, Case{-1, false}, Case{0x20000000, false},
                         Case{static_cast<int32_t>(0x80000000u), false}}) {
        SCOPED_TRACE(c.count);
        st32(kService + types::kServiceRecords, 0);
        st32(kService + types::kServiceRecordCount, static_cast<uint32_t>(c.count));
        g_calls.clear();
        method(&types_service_start, kService);
        const uint32_t table = ld32(kService + types::kServiceRecords);
        EXPECT_EQ(table != 0, c.table);
        if (c.table) {
            EXPECT_EQ(ld32(table - 4), 0u) << "a zero-byte block";
        }
        EXPECT_EQ(ld8(kService + types::kServiceStarted), 1u) << "started all the same";
    }
}

}  // namespace
