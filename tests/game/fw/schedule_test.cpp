// Scheduled entries: timing, the owner's list operations, the three entry
// kinds' set-up and the entry operations, over recording stand-ins for the
// entries' virtual operations, the list push and the named-call services.
#include "game/fw/schedule.h"

#include <cmath>
#include <limits>

#include "fw_recorder.h"
#include "game/fw/objects.h"

namespace {

using namespace mirel;
using namespace fwtest;
using namespace fw::sched;
using V = std::vector<uint32_t>;

constexpr uint32_t kOwner = 0x02000000, kList = 0x02000100, kData = 0x02000200;
constexpr uint32_t kU = 0x02001000, kA = 0x02001100, kB = 0x02001200, kCC = 0x02001300;
constexpr uint32_t kEntries = 0x02010000;  // 0x100 apart
constexpr uint32_t kVt = 0x02020000;
constexpr uint32_t kFire = 0x02700100, kAfter = 0x02700110, kFlush = 0x02700120, kClassOf = 0x02700130;
constexpr uint32_t kCallClass = 0x02030000, kOtherClass = 0x02030100;
constexpr uint32_t kNewEntry = 0x02040000;
constexpr uint32_t kTexts = 0x02050000;

// The entries' answers: fire and after-fire keep flags, by entry.
std::map<uint32_t, uint32_t> g_keep;

void push_to_list() {  // obj_refarray_push: append with a reference
    const uint32_t list = g_cpu.ecx, o = arg(1);
    const uint32_t n = ld32(list + 8);
    st32(ld32(list + 16) + 4 * n, o);
    st32(list + 8, n + 1);
    gatomic_add32(o + 4, 1);
    g_calls.push_back({fw::kRefArrayPush, list, {o}});
    ret(4);
}

class Schedule : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        g_keep.clear();
        st32(kOwner + kOwnerList, kList);
        words(kList, {0x0035A000, 1, 0, 16, kData});
        st32(kU + 16, kA);
        st32(kA + 16, kB);
        st32(kA + 20, kCC);
        stf(kB + 40, 1.0f);
        place(kFire, &recorder<kFire, 1, true>);
        place(kAfter, &recorder<kAfter, 1, true>);
        place(kFlush, &recorder<kFlush, 1, true>);
        place(kClassOf, &recorder<kClassOf, 0, true>);
        for (uint32_t fn : {kFire, kAfter}) {
            g_answer[fn] = [](const Call& c) { return g_keep.count(c.ecx) ? g_keep[c.ecx] : 1u; };
        }
        g_answer[kClassOf] = [](const Call& c) { return ld32(c.ecx + 0x40); };  // the test's class word
        place(fw::kRefArrayPush, &push_to_list);
        st32(kCallEntryClassSlot, kCallClass);
    }
    // An entry with count 2 (the list's and the test's), delay d.
    uint32_t entry(uint32_t i, float delay, uint32_t cls = kOtherClass) {
        const uint32_t e = kEntries + 0x100 * i;
        object(e, kVt, {});
        st32(kVt + 4 * kSlotClass, kClassOf);
        st32(kVt + 4 * kSlotFire, kFire);
        st32(kVt + 4 * kSlotAfterFire, kAfter);
        st32(kVt + 4 * kSlotFlush, kFlush);
        st32(e + 4, 2);
        stf(e + kDelay, delay);
        st32(e + 0x40, cls);
        return e;
    }
    void listed(const V& es) {
        for (uint32_t i = 0; i < es.size(); ++i) st32(kData + 4 * i, es[i]);
        st32(kList + 8, static_cast<uint32_t>(es.size()));
    }
    V list_now() {
        V out;
        for (uint32_t i = 0; i < ld32(kList + 8); ++i) out.push_back(ld32(kData + 4 * i));
        return out;
    }
    V receivers(uint32_t fn) {
        V out;
        for (const Call& c : calls_to(fn)) out.push_back(c.ecx);
        return out;
    }
};

TEST_F(Schedule, AnEntryThatDropsLeavesTheOthersEachUpdatedOnce) {
    const uint32_t p = entry(0, 0), q = entry(1, 0), r = entry(2, 0);
    listed({p, q, r});
    g_keep[q] = 0;
    method(&fw_schedule_update, kOwner, kU);
    EXPECT_EQ(receivers(kFire), (V{p, q, r}));
    EXPECT_EQ(list_now(), (V{p, r}));
    EXPECT_EQ(ld32(kData + 8), 0u) << "the vacated slot is cleared";
    EXPECT_EQ(ld32(q + 4), 1u) << "the list's reference is dropped";
    EXPECT_EQ(ld32(p + 4), 2u);
    // Fired entries get the after-fire step from now on.
    g_calls.clear();
    method(&fw_schedule_update, kOwner, kU);
    EXPECT_EQ(receivers(kAfter), (V{p, r}));
    EXPECT_TRUE(receivers(kFire).empty());
}

TEST_F(Schedule, AnEntryWithoutAFireOperationIsDropped) {
    const uint32_t p = entry(0, 0), lost = entry(1, 0);
    constexpr uint32_t kLostVt = 0x02020400;
    object(lost, kLostVt, {});
    st32(kLostVt + 4 * kSlotFire, 0x02700F00);  // nothing there
    listed({p, lost});
    method(&fw_schedule_update, kOwner, kU);
    EXPECT_EQ(list_now(), (V{p}));
    EXPECT_EQ(ld32(lost + 4), 1u);
}

TEST_F(Schedule, AnEntryFiresWhenItsElapsedTimeReachesItsDelay) {
    const uint32_t e = entry(0, 2.0f);
    EXPECT_EQ(method(&fw_sched_entry_update, e, kU) & 0xFF, 1u);
    EXPECT_TRUE(g_calls.empty()) << "1 of 2: still waiting";
    EXPECT_EQ(ldf(e + kElapsed), 1.0f);
    g_keep[e] = 0;
    EXPECT_EQ(method(&fw_sched_entry_update, e, kU) & 0xFF, 0u) << "the fire's answer";
    EXPECT_EQ(receivers(kFire), (V{e}));
    EXPECT_EQ(ld8(e + kFired), 1u);
    EXPECT_EQ(calls_to(kFire)[0].args[0], kU);
}

TEST_F(Schedule, DelayZeroFiresAtOnceAndANanDelayNever) {
    const uint32_t now = entry(0, 0.0f);
    stf(kB + 40, 0.0f);
    method(&fw_sched_entry_update, now, kU);
    EXPECT_EQ(receivers(kFire), (V{now}));
    g_calls.clear();
    const uint32_t never = entry(1, std::numeric_limits<float>::quiet_NaN());
    stf(kB + 40, 1000.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(method(&fw_sched_entry_update, never, kU) & 0xFF, 1u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ldf(never + kElapsed), 3000.0f);
    // A NaN elapsed time never fires either.
    const uint32_t nan_time = entry(2, 0.0f);
    stf(nan_time + kElapsed, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(method(&fw_sched_entry_update, nan_time, kU) & 0xFF, 1u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Schedule, FlushAllSkipsAnUndeliveredCallEntryAndEmptiesTheList) {
    const uint32_t a = entry(0, 0), undelivered = entry(1, 0, kCallClass), delivered = entry(2, 0, kCallClass);
    st8(delivered + kCallDeliver, 1);
    listed({a, undelivered, delivered});
    method(&fw_schedule_flush_all, kOwner, kU);
    EXPECT_EQ(receivers(kFlush), (V{a, delivered}));
    EXPECT_EQ(ld32(kList + 8), 0u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld32(kData + 4 * i), 0u);
    for (uint32_t e : {a, undelivered, delivered}) EXPECT_EQ(ld32(e + 4), 1u);
}

TEST_F(Schedule, FlushClassTakesOutOnlyThatClass) {
    const uint32_t a = entry(0, 0), b = entry(1, 0, kCallClass), c = entry(2, 0);
    listed({a, b, c});
    method(&fw_schedule_flush_class, kOwner, kU, 0x02039999);
    EXPECT_TRUE(receivers(kFlush).empty());
    EXPECT_EQ(list_now(), (V{a, b, c}));
    method(&fw_schedule_flush_class, kOwner, kU, kOtherClass);
    EXPECT_EQ(receivers(kFlush), (V{a, c}));
    EXPECT_EQ(list_now(), (V{b}));
    EXPECT_EQ(ld32(kData + 4), 0u);
}

// The three add routines: created on the framework's heap, filled, and the
// list holding the only reference.
class ScheduleAdd : public Schedule {
protected:
    static inline uint32_t next_new = 0;
    static void new_entry() {
        g_calls.push_back({kNewEntry, 0, {arg(1)}});
        const uint32_t e = kNewEntry + 0x100 * next_new++;
        for (uint32_t w = 0; w < 0x40; w += 4) st32(e + w, 0);
        st32(e + 4, 1);
        g_cpu.eax = e;
        ret();
    }
    void SetUp() override {
        Schedule::SetUp();
        next_new = 0;
        for (uint32_t t : {kNewNamedEntry, kNewRecordEntry, kNewCallEntry}) place(t, &new_entry);
        place(fw::kAppStringPool, &recorder<fw::kAppStringPool, 0, false>);
        place(fw::kObjInternCstr, &recorder<fw::kObjInternCstr, 1, true>);
        g_answer[fw::kAppStringPool] = [](const Call&) { return 0x02060000u; };
        g_answer[fw::kObjInternCstr] = [](const Call& c) { return c.args[0] + 0x8000; };
        // The kind tables: quotients 0..8 select targets 0, 1, 2, 3, 0, ...
        for (uint32_t q = 0; q < 9; ++q) st8(kKindByteTable + q, static_cast<uint8_t>(q % 4));
        words(kKindJumpTable, {0x001B9010, 0x001B9020, 0x001B9030, 0x001B9040});
        g_cpu.fs_base = 0x02070000;
        st32(g_cpu.fs_base, 0x02070F00);
    }
    uint32_t add_record(int32_t value, float delay = 1.0f, float duration = 2.0f) {
        const uint32_t r = 0x02080000;
        st32(r + 12, static_cast<uint32_t>(value));
        stf(r + 16, delay);
        stf(r + 20, duration);
        for (uint32_t w = 0; w < 6; ++w) st32(r + 24 + 4 * w, 0xA0 + w);
        method(&fw_schedule_add_record_entry, kOwner, r);
        return ld32(kData + 4 * (ld32(kList + 8) - 1));
    }
};

TEST_F(ScheduleAdd, RecordValuesPickTheirKindThroughTheTables) {
    struct Case {
        int32_t value;
        uint32_t kind;
    };
    for (const Case c : {Case{999999, 0}, Case{-20000, 0}, Case{-5, 0}, Case{5000, 2}, Case{10000, 1},
                         Case{25000, 2}, Case{39999, 0}, Case{89999, 2}}) {
        EXPECT_EQ(record_kind(c.value), c.kind) << c.value;
    }
    st8(kKindByteTable, 1);  // -5 reads the first byte: quotient 0
    EXPECT_EQ(record_kind(-5), 1u);
    EXPECT_EQ(record_kind(999999), 0u) << "quotient 99 is never looked up";
}

TEST_F(ScheduleAdd, ARecordEntryKeepsTheRecordsTimesWordsAndKind) {
    const uint32_t e = add_record(15000, 1.5f, 2.25f);
    EXPECT_EQ(e, kNewEntry);
    EXPECT_EQ(calls_to(kNewEntry)[0].args[0], kIdHeap);
    EXPECT_EQ(heap_ids, (V{ld32(fw::kObjectHeapId)}));
    EXPECT_EQ(ld32(e + 4), 1u) << "the list holds the only reference";
    EXPECT_EQ(ldf(e + kDelay), 1.5f);
    EXPECT_EQ(ldf(e + kRecordEnd), 3.75f);
    EXPECT_EQ(ld32(e + kRecordKind), 1u);
    EXPECT_EQ(static_cast<int32_t>(ld32(e + kRecordValue)), 15000);
    for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(ld32(e + kRecordWords + 4 * w), 0xA0 + w);
    EXPECT_EQ(ld32(g_cpu.fs_base), 0x02070F00u) << "the temporary's frame is gone";
    // A duration equal to the image's constant takes the endless time.
    stf(kNoDuration, 2.0f);
    stf(kEndlessTime, 1.0e9f);
    EXPECT_EQ(ldf(add_record(0, 1.0f, 2.0f) + kRecordEnd), 1.0e9f);
    // The owner's heap when the byte is set.
    st8(fw::kOwnerHeapByte, 1);
    g_calls.clear();
    add_record(0);
    EXPECT_EQ(calls_to(kNewEntry)[0].args[0], kOwnHeap);
}

TEST_F(ScheduleAdd, NamedAndCallEntriesInternTheirNames) {
    const uint32_t name = cstr(kTexts, "alarm");
    method(&fw_schedule_add_named_entry, kOwner, name, fbits(4.5f));
    const uint32_t n = ld32(kData);
    EXPECT_EQ(ld32(n + kNamedName), name + 0x8000);
    EXPECT_EQ(ldf(n + kDelay), 4.5f);
    const uint32_t n1 = cstr(kTexts + 0x40, "one"), n2 = cstr(kTexts + 0x80, "two");
    method(&fw_schedule_add_call_entry, kOwner, n1, n2, fbits(0.5f), 1, 2, 3, 4, 5, 6, 0x1FF, 0x300);
    const uint32_t c = ld32(kData + 4);
    EXPECT_EQ(ld32(kList + 8), 2u);
    EXPECT_EQ(ld32(c + kCallName1), n1 + 0x8000);
    EXPECT_EQ(ld32(c + kCallName2), n2 + 0x8000);
    EXPECT_EQ(ld32(c + kCallIndex), 0xFFFFFFFFu);
    EXPECT_EQ(ldf(c + kDelay), 0.5f);
    for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(ld32(c + kCallWords + 4 * w), w + 1);
    EXPECT_EQ(ld8(c + kCallDeliver), 0xFFu);
    EXPECT_EQ(ld8(c + kCallByte), 0x00u);
    // Such an entry answers -1 once fired, until something sets the index.
    const uint32_t call_method = fw::kPlistCallMethod;
    place(call_method, &recorder<fw::kPlistCallMethod, 4, true>);
    g_cpu.eax = 0x12345678;
    EXPECT_EQ(method(&fw_call_entry_invoke, c, kU), 0x12345600u) << "unfired: AL 0, the rest kept";
    st8(c + kFired, 1);
    EXPECT_EQ(method(&fw_call_entry_invoke, c, kU), 0xFFFFFFFFu);
    EXPECT_TRUE(calls_to(call_method).empty());
    st32(c + kCallIndex, 3);
    g_answer[call_method] = [](const Call&) { return 77u; };
    EXPECT_EQ(method(&fw_call_entry_invoke, c, kU), 77u);
    const auto calls = calls_to(call_method);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ecx, kCC);
    EXPECT_EQ(calls[0].args, (V{kCallMethodName, n1 + 0x8000, 3, kCallKey}));
}

TEST_F(Schedule, FireUntilEndStopsOnceTheEndTimeIsReached) {
    const uint32_t e = entry(0, 0);
    stf(e + kElapsed, 2.0f);
    struct Case {
        float end;
        uint32_t al;
    };
    for (const Case c : {Case{3.0f, 1}, Case{2.0f, 0}, Case{1.0f, 0},
                         Case{std::numeric_limits<float>::quiet_NaN(), 1}}) {
        g_calls.clear();
        stf(e + kRecordEnd, c.end);
        EXPECT_EQ(method(&fw_entry_fire_until_end, e, kU) & 0xFF, c.al) << c.end;
        EXPECT_EQ(receivers(kFire).size(), c.al) << c.end;
    }
}

// The named entry's handle from the service and its release.
class NamedEntry : public Schedule {
protected:
    static inline uint32_t pair_lo = 0, pair_hi = 0, int_answer = 4;
    static void get_pair() {
        g_calls.push_back({fw::kPlistGetPair, g_cpu.ecx, {arg(1)}});
        g_cpu.eax = pair_lo;
        g_cpu.edx = pair_hi;
        ret(4);
    }
    void SetUp() override {
        Schedule::SetUp();
        place(fw::kPlistFindMethodByName, &recorder<fw::kPlistFindMethodByName, 1, true>);
        place(fw::kPlistPushString, &recorder<fw::kPlistPushString, 1, true>);
        place(fw::kPlistPushPair, &recorder<fw::kPlistPushPair, 2, true>);
        place(fw::kPlistInvoke, &recorder<fw::kPlistInvoke, 1, true>);
        place(fw::kPlistGetInt, &recorder<fw::kPlistGetInt, 1, true>);
        place(fw::kPlistGetPair, &get_pair);
        g_answer[fw::kPlistGetInt] = [](const Call&) { return int_answer; };
        g_answer[fw::kPlistInvoke] = [](const Call&) { return 0x55u; };
    }
};

TEST_F(NamedEntry, ResolveKeepsOnlyAUsableHandle) {
    const uint32_t e = entry(0, 0);
    st32(e + kNamedName, 0x02090000);
    struct Case {
        uint32_t lo, hi, kind, al;
    };
    for (const Case c : {Case{5, 6, 4, 1}, Case{0xFFFFFFFF, 0xFFFFFFFF, 4, 0}, Case{0, 0, 4, 0},
                         Case{0xFFFFFFFF, 0, 4, 1}, Case{7, 8, 3, 0}}) {
        words(e + kNamedHandleLo, {0x11, 0x22});
        g_calls.clear();
        pair_lo = c.lo;
        pair_hi = c.hi;
        int_answer = c.kind;
        EXPECT_EQ(method(&fw_named_entry_resolve, e, kU) & 0xFF, c.al);
        EXPECT_EQ(ld32(e + kNamedHandleLo), c.al ? c.lo : 0x11u);
        EXPECT_EQ(ld32(e + kNamedHandleHi), c.al ? c.hi : 0x22u);
        EXPECT_EQ(g_calls[0].args, (V{kNamedMethodName}));
        EXPECT_EQ(g_calls[1].args, (V{0x02090000}));
        EXPECT_EQ(g_calls[2].args, (V{kResolveKey}));
        EXPECT_EQ(g_calls[0].ecx, kCC);
    }
}

TEST_F(NamedEntry, ReleaseCallsTheServiceOnlyWithAHandle) {
    const uint32_t e = entry(0, 0);
    EXPECT_EQ(method(&fw_named_entry_release, e, kU), kU);
    EXPECT_TRUE(g_calls.empty());
    words(e + kNamedHandleLo, {9, 10});
    EXPECT_EQ(method(&fw_named_entry_release, e, kU), 0x55u);
    EXPECT_EQ(order_of_fns(), (V{fw::kPlistFindMethodByName, fw::kPlistPushString, fw::kPlistPushPair,
                                 fw::kPlistInvoke}));
    EXPECT_EQ(g_calls[1].args, (V{kReleaseText}));
    EXPECT_EQ(g_calls[2].args, (V{9, 10}));
    EXPECT_EQ(g_calls[3].args, (V{kReleaseKey}));
    EXPECT_EQ(ld32(e + kNamedHandleLo), 9u) << "the handle stays";
}

}  // namespace
