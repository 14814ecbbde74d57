// Interned strings, string arrays, object references, the process string
// pool and the heap-id holder.
#include <thread>
#include <vector>

#include "app_test_support.h"

namespace {

using namespace apptest;
using namespace app;

class AppValues : public AppGuestTest {
protected:
    static constexpr uint32_t kSlotA = 0x00300000, kSlotB = 0x00300004;
};

TEST_F(AppValues, EqualTextsShareOneBlockUntilTheLastReleaseFreesIt) {
    use_fake_pool();
    uint32_t t = text("stage");
    EXPECT_EQ(method(&app_string_construct, kSlotA, t), kSlotA);
    EXPECT_EQ(method(&app_string_construct, kSlotB, t), kSlotB);
    uint32_t h = ld32(kSlotA);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ld32(kSlotB), h);
    EXPECT_EQ(refs(h), 2u);

    method(&app_string_release, kSlotA);
    EXPECT_EQ(refs(h), 1u);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(ld32(kSlotA), h) << "the slot keeps its value";

    method(&app_string_release_ref, h - 8);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], h - 8);
    EXPECT_EQ(first(kObjStrpoolFree)->ecx, kChunk) << "the block's chunk is the pool method's this";

    method(&app_string_construct, kSlotA, t);
    EXPECT_NE(ld32(kSlotA), h) << "a new block after the old one was freed";
}

TEST_F(AppValues, ConstructOfNullTextStoresNothingAndDoesNotIntern) {
    use_fake_pool();
    st32(kSlotA, 0xDEADBEEF);
    method(&app_string_construct, kSlotA, 0);
    EXPECT_EQ(ld32(kSlotA), 0u);
    EXPECT_EQ(count(kObjInternCstr), 0);
}

TEST_F(AppValues, AssignInternsBeforeReleasingAndCopyAssignSurvivesSelf) {
    use_fake_pool();
    uint32_t old_h = intern("old");
    st32(kSlotA, old_h);
    EXPECT_EQ(method(&app_string_assign, kSlotA, text("new")), kSlotA);
    uint32_t new_h = ld32(kSlotA);
    EXPECT_NE(new_h, old_h);
    EXPECT_EQ(g_freed, std::vector<uint32_t>{old_h - 8});
    EXPECT_EQ(order({kObjInternCstr, kObjStrpoolFree}).front(), kObjInternCstr);

    EXPECT_EQ(method(&app_string_copy_assign, kSlotA, kSlotA), kSlotA);
    EXPECT_EQ(ld32(kSlotA), new_h);
    EXPECT_EQ(refs(new_h), 1u) << "self-assignment keeps the string alive";

    method(&app_string_copy_assign, kSlotB, kSlotA);
    EXPECT_EQ(ld32(kSlotB), new_h);
    EXPECT_EQ(refs(new_h), 2u);

    // A null text interns to 0 and drops the old string.
    method(&app_string_assign, kSlotB, 0);
    EXPECT_EQ(ld32(kSlotB), 0u);
    EXPECT_EQ(refs(new_h), 1u);

    // The +8 and +60 forms assign inside an object.
    constexpr uint32_t kObj = 0x00310000;
    method(&app_string_assign_at8, kObj, text("eight"));
    method(&app_string_assign_at60, kObj, text("sixty"));
    EXPECT_STREQ(gstr(ld32(kObj + 8)), "eight");
    EXPECT_STREQ(gstr(ld32(kObj + 60)), "sixty");
}

TEST_F(AppValues, StringPoolIsMadeOnceAndAFailedAllocationLeavesNoPool) {
    stub<kHeapOperatorNew>(0x00600000);
    stub<kArrStringPoolConstruct>(0x00600000);
    EXPECT_EQ(plain(&app_string_pool), 0x00600000u);
    EXPECT_EQ(plain(&app_string_pool), 0x00600000u);
    EXPECT_EQ(count(kHeapOperatorNew), 1);
    EXPECT_EQ(first(kHeapOperatorNew)->a1, 16u);
    EXPECT_EQ(first(kArrStringPoolConstruct)->ecx, 0x00600000u);

    // No memory: the global stays 0, nothing is constructed at 0, and
    // interning gives no string instead of working on a null pool.
    st32(kStringPool, 0);
    g_log.clear();
    g_answer[kHeapOperatorNew] = 0;
    place(kObjInternCstr, &fake_intern);
    EXPECT_EQ(plain(&app_string_pool), 0u);
    EXPECT_EQ(count(kArrStringPoolConstruct), 0);
    st32(kSlotA, 0x1234);
    method(&app_string_construct, kSlotA, text("x"));
    EXPECT_EQ(ld32(kSlotA), 0u);
    EXPECT_EQ(count(kObjInternCstr), 0);
}

TEST_F(AppValues, ObjectReleaseDestroysWhenTheCountBitsReachZero) {
    stub<kObjDestroy>();
    struct Case {
        uint32_t word, after;
        bool destroyed;
    } cases[] = {
        {0x00000001, 0x00000000, true},
        {0xAB000001, 0xAB000000, true},   // heap byte set
        {0x00800001, 0x00800000, true},   // bit 23 set
        {0x00000002, 0x00000001, false},
    };
    constexpr uint32_t kObj = 0x00320000;
    for (const Case& c : cases) {
        g_log.clear();
        words(kObj, {0x00400000, c.word});
        method(&app_object_release, kObj);
        EXPECT_EQ(ld32(kObj + 4), c.after);
        EXPECT_EQ(count(kObjDestroy), c.destroyed ? 1 : 0) << std::hex << c.word;
        if (c.destroyed) { EXPECT_EQ(first(kObjDestroy)->ecx, kObj); }
    }
    g_log.clear();
    words(kObj, {0x00400000, 1});
    plain(&app_ref_release, kObj);
    EXPECT_EQ(count(kObjDestroy), 1);
    plain(&app_ref_release, 0);
    EXPECT_EQ(count(kObjDestroy), 1);
}

// Guest threads share objects and strings: adding and dropping references
// from 16 host threads at once loses no count, so nothing is destroyed while
// a reference is held, and the last release still destroys exactly once.
TEST_F(AppValues, ReferenceCountsStayExactUnderSixteenThreads) {
    stub<kObjDestroy>();
    use_fake_pool();
    constexpr uint32_t kObj = 0x00320000;
    words(kObj, {0x00400000, 0xAB000001});  // heap byte set, one reference
    method(&app_string_construct, kSlotA, text("shared"));
    const uint32_t h = ld32(kSlotA);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(refs(h), 1u);
    g_log.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([h] {
            for (int i = 0; i < 20000; ++i) {
                object_addref(kObj);
                string_addref(h);
                object_release(kObj);
                string_release(h);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ld32(kObj + 4), 0xAB000001u);
    EXPECT_EQ(refs(h), 1u);
    EXPECT_EQ(count(kObjDestroy), 0);
    EXPECT_TRUE(g_freed.empty());
    object_release(kObj);
    EXPECT_EQ(count(kObjDestroy), 1);
}

TEST_F(AppValues, ArrayAppendGrowsOnlyWhenFullAndNeverWritesWithoutRoom) {
    constexpr uint32_t kArr = 0x00330000, kData = 0x00331000, kValue = 0x00332000;
    // Stand-in growth: sets the count and, when told to, the capacity.
    static bool grow;
    stub<kArrReserve, 8>();
    g_action[kArrReserve] = [] {
        st32(g_cpu.ecx + 8, mirel::arg(1));
        if (grow) st32(g_cpu.ecx + 12, 8);
    };
    words(kArr, {0, 0, 1, 2, kData});
    st32(kValue, 0x11);
    method(&app_array_append, kArr, kValue);
    EXPECT_EQ(count(kArrReserve), 0);
    EXPECT_EQ(ld32(kArr + 8), 2u);
    EXPECT_EQ(ld32(kData + 4), 0x11u);

    grow = true;
    st32(kValue, 0x22);
    method(&app_array_append, kArr, kValue);
    ASSERT_EQ(count(kArrReserve), 1);
    EXPECT_EQ(first(kArrReserve)->a1, 3u);
    EXPECT_EQ(first(kArrReserve)->a2, 4u);
    EXPECT_EQ(ld32(kData + 8), 0x22u);

    // The growth failed: nothing is written past the storage.
    grow = false;
    words(kArr, {0, 0, 2, 2, kData});
    st32(kData + 8, 0xCAFE);
    st32(kValue, 0x33);
    method(&app_array_append, kArr, kValue);
    EXPECT_EQ(ld32(kData + 8), 0xCAFEu);
}

TEST_F(AppValues, StringArrayGetAppendAndRemoveKeepTheCounts) {
    use_fake_pool();
    constexpr uint32_t kArr = 0x00340000, kData = 0x00341000, kOut = 0x00342000;
    stub<kObjStrarraySetCount, 4>();
    g_action[kObjStrarraySetCount] = [] { st32(g_cpu.ecx + 8, mirel::arg(1)); };
    stub<kCoreArrayRemoveAt, 4>();
    g_action[kCoreArrayRemoveAt] = [] {
        uint32_t arr = g_cpu.ecx, i = mirel::arg(1);
        uint32_t n = ld32(arr + 8), data = ld32(arr + 16);
        for (uint32_t k = i; k + 1 < n; ++k) st32(data + 4 * k, ld32(data + 4 * k + 4));
        st32(arr + 8, n - 1);
    };
    words(kArr, {0, 0, 0, 8, kData});
    uint32_t a = intern("a"), b = intern("b"), c = intern("c");
    for (uint32_t h : {a, b, c}) method(&app_strarray_append, kArr, h);
    // Each append took the array's reference and dropped the argument's.
    EXPECT_EQ(ld32(kArr + 8), 3u);
    for (uint32_t h : {a, b, c}) EXPECT_EQ(refs(h), 1u);

    EXPECT_EQ(method(&app_strarray_get, kArr, kOut, 1), kOut);
    EXPECT_EQ(ld32(kOut), b);
    EXPECT_EQ(refs(b), 2u);

    method(&app_strarray_remove_at, kArr, 0);
    EXPECT_EQ(ld32(kArr + 8), 2u);
    EXPECT_EQ(ld32(kData + 0), b);
    EXPECT_EQ(ld32(kData + 4), c);
    EXPECT_EQ(ld32(kData + 8), 0u) << "the word past the new end is cleared";
    EXPECT_EQ(g_freed, std::vector<uint32_t>{a - 8});
}

TEST_F(AppValues, HeapIdHolderFollowsTheBypassByte) {
    // The current context is the base context; its slot 22 answers by id.
    constexpr uint32_t kCtx = 0x00350000, kVt = 0x00351000, kSlot22 = 0x00508000;
    object(kCtx, kVt, {});
    st32(kVt + 4 * 22, kSlot22);
    stub<kSlot22, 4>(0x00777000);
    st32(core::kContextStackIndex, 0);
    st32(core::kBaseContext, kCtx);
    constexpr uint32_t kId = 0x00352000;
    st32(kId, 7);

    EXPECT_EQ(method(&app_heap_id_resolve, kId, 0x00999000), 0x00777000u);
    EXPECT_EQ(first(kSlot22)->a1, 7u);

    g_log.clear();
    st8(kHeapBypass, 1);
    EXPECT_EQ(method(&app_heap_id_resolve, kId, 0x00999000), 0x00999000u);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(AppValues, Copy4CopiesSixteenBytes) {
    words(0x00360000, {1, 2, 3, 4, 5});
    words(0x00361000, {0, 0, 0, 0, 9});
    EXPECT_EQ(method(&app_copy4_assign, 0x00361000, 0x00360000), 0x00361000u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ld32(0x00361000 + 4 * i), i + 1);
    EXPECT_EQ(ld32(0x00361010), 9u);
}

}  // namespace
