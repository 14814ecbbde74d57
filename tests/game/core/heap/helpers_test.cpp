// Small core helpers: the pointer stack, the name join, the status helpers,
// find-or-add, hash buckets, the hook and the one-line forwarders.
#include <cstdint>
#include <string>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

constexpr uint32_t kObject = 0x00300000;  // shares kHeap's address and table
constexpr uint32_t kFramework = 0x00370000;
constexpr uint32_t kStackRecord = 0x00380000;

// Heap of the pointer stack: slot 52 hands out kBlockA (or 0), slot 56
// resizes into kBlockB (or gives 0).
constexpr uint32_t kBlockA = 0x00500000, kBlockB = 0x00510000;
uint32_t g_alloc_answer, g_resize_answer;

class CoreHelpers : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        g_alloc_answer = kBlockA;
        g_resize_answer = kBlockB;
        st32(heaps::kFrameworkContext, kFramework);
        st32(kFramework + 0x30, kHeap);
        slot(52, 0x00400000, [] {
            record(52, 1);
            g_cpu.eax = g_alloc_answer;
            mirel::ret(4);
        });
        slot(56, 0x00400010, [] {
            record(56, 2);
            uint32_t to = g_resize_answer;
            if (to != 0) gmemcpy(to, mirel::arg(1), mirel::arg(2) - 16);
            g_cpu.eax = to;
            mirel::ret(8);
        });
    }
};

TEST_F(CoreHelpers, PointerStackGrowsByFourEntries) {
    gmemset(kBlockA, 0xEE, 256);
    gmemset(kBlockB, 0xEE, 512);
    EXPECT_EQ(method(core_ptrstack_init, kStackRecord), kStackRecord);
    EXPECT_EQ(ld32(kStackRecord), kBlockA);
    EXPECT_EQ(ld32(kStackRecord + 4), 0u);
    EXPECT_EQ(ld32(kStackRecord + 8), 64u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(ld32(kBlockA + 4 * i), 0u);
    for (uint32_t i = 0; i < 65; ++i) method(core_ptrstack_push, kStackRecord, 0x100 + i);
    EXPECT_EQ(ld32(kStackRecord), kBlockB);
    EXPECT_EQ(ld32(kStackRecord + 4), 65u);
    EXPECT_EQ(ld32(kStackRecord + 8), 68u);
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 56, {kBlockA, 68 * 4}}));
    EXPECT_EQ(ld32(kBlockB), 0x100u);
    EXPECT_EQ(ld32(kBlockB + 4 * 64), 0x140u);
    for (uint32_t i = 65; i < 68; ++i) EXPECT_EQ(ld32(kBlockB + 4 * i), 0u) << i;
}

TEST_F(CoreHelpers, PointerStackNeverWritesThroughANullBlock) {
    g_alloc_answer = 0;
    method(core_ptrstack_init, kStackRecord);
    method(core_ptrstack_push, kStackRecord, 5u);
    EXPECT_EQ(ld32(0), 0u);
    EXPECT_EQ(ld32(kStackRecord + 4), 0u);

    // A full stack whose block cannot grow keeps its entries.
    g_alloc_answer = kBlockA;
    g_resize_answer = 0;
    method(core_ptrstack_init, kStackRecord);
    for (uint32_t i = 0; i < 65; ++i) method(core_ptrstack_push, kStackRecord, i + 1);
    EXPECT_EQ(ld32(kStackRecord), kBlockA);
    EXPECT_EQ(ld32(kStackRecord + 4), 64u);
    EXPECT_EQ(ld32(kStackRecord + 8), 64u);
    EXPECT_EQ(ld32(kBlockA + 4 * 63), 64u);
}

TEST_F(CoreHelpers, NameJoin) {
    constexpr uint32_t kRecord = 0x00390000, kOwner = 0x003A0000;
    st32(heaps::kNameJoinPrefix, cstr(0x00600000, "::"));
    st32(heaps::kNameJoinSeparator, cstr(0x00600010, "."));
    st32(kRecord + 12, cstr(0x00600020, "child"));
    st32(kRecord + 24, kOwner);
    st32(kOwner + 28, cstr(0x00600030, "owner"));
    gmemset(kBlockA, 0xEE, 32);

    auto join = [&](uint32_t heap, uint32_t record) {
        g_cpu.eax = heap;
        g_cpu.edx = record;
        return plain(core_name_join);
    };
    EXPECT_EQ(join(kHeap, kRecord), kBlockA);
    EXPECT_EQ(std::string(gstr(kBlockA)), "::owner.child");
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 52, {14}}));

    cstr(0x00600020, "");
    cstr(0x00600030, "");
    EXPECT_EQ(join(kHeap, kRecord), kBlockA);
    EXPECT_EQ(std::string(gstr(kBlockA)), "::.");

    EXPECT_EQ(join(0, kRecord), 0u);
    EXPECT_EQ(join(kHeap, 0), 0u);
    g_alloc_answer = 0;
    EXPECT_EQ(join(kHeap, kRecord), 0u);
}

TEST_F(CoreHelpers, StatusHelpers) {
    EXPECT_EQ(plain(core_status_ok, kStatus), kStatus);
    EXPECT_TRUE(status_ok());

    EXPECT_EQ(plain(core_global_object_query, kStatus, 9u), kStatus);
    EXPECT_FALSE(status_ok()) << "no global object";

    constexpr uint32_t kGlobal = 0x003A1000;
    st32(kGlobal, kVtable);
    slot(30, 0x00400020, [] {
        record(30, 2);
        st32(mirel::arg(1), kOk);
        mirel::ret(8);
    });
    st32(heaps::kGlobalObject, kGlobal);
    EXPECT_EQ(plain(core_global_object_query, kStatus, 9u), kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(g_calls.back(), (Call{kGlobal, 30, {kStatus, 9}}));
}

TEST_F(CoreHelpers, HookOrDefault) {
    EXPECT_EQ(method(core_hook_or_default, kObject, 1u, 4u), 1u);
    EXPECT_EQ(method(core_hook_or_default, kObject, 1u, 8u), 0u);
    place(0x00400030, [] {  // cdecl (object, a, b)
        g_calls.push_back({0, 0, {mirel::arg(1), mirel::arg(2), mirel::arg(3)}});
        g_cpu.eax = 0x77;
        mirel::ret();
    });
    st32(heaps::kHookFunction, 0x00400030);
    EXPECT_EQ(method(core_hook_or_default, kObject, 1u, 4u), 0x77u);
    EXPECT_EQ(g_calls.back(), (Call{0, 0, {kObject, 1, 4}}));
}

uint32_t g_slot25_answer;
TEST_F(CoreHelpers, FindOrAdd) {
    slot(25, 0x00400040, [] {
        record(25, 1);
        g_cpu.eax = g_slot25_answer;
        mirel::ret(4);
    });
    slot(27, 0x00400050, [] {
        record(27, 5);
        g_cpu.eax = 0x27;
        mirel::ret(20);
    });
    g_slot25_answer = 3;
    EXPECT_EQ(method(core_find_or_add, kObject, 9u, 1u, 2u, 3u, 4u), 3u);
    EXPECT_EQ(g_calls.size(), 1u);
    g_slot25_answer = 0xFFFFFFFE;
    EXPECT_EQ(method(core_find_or_add, kObject, 9u, 1u, 2u, 3u, 4u), 0xFFFFFFFEu);
    EXPECT_EQ(g_calls.size(), 2u) << "only -1 adds";
    g_slot25_answer = 0xFFFFFFFF;
    EXPECT_EQ(method(core_find_or_add, kObject, 9u, 1u, 2u, 3u, 4u), 0x27u);
    EXPECT_EQ(g_calls.back(), (Call{kObject, 27, {9, 1, 2, 3, 4}}));
}

TEST_F(CoreHelpers, HashBucketsAndAccessors) {
    st32(kObject + 8, 10);
    st32(kObject + 12, 0);
    EXPECT_EQ(method(core_hash_index8, kObject, 0xFFFFFFFFu), 5u) << "unsigned";
    EXPECT_EQ(method(core_hash_index12, kObject, 0xFFFFFFFFu), 0u) << "count 0";

    method(core_word8_set, kObject, 0u);
    EXPECT_EQ(method(core_word8_is_set, kObject) & 0xFF, 0u);
    method(core_word8_set, kObject, 0x100u);
    EXPECT_EQ(method(core_word8_get, kObject), 0x100u);
    EXPECT_EQ(method(core_word8_is_set, kObject) & 0xFF, 1u) << "the whole word counts";
    method(core_word44_set, kObject, 0x44u);
    EXPECT_EQ(method(core_word44_get, kObject), 0x44u);

    constexpr uint32_t kRecord = 0x00390000;
    words(kRecord + 152, {5, 100});
    st32(kObject + 28, 13);
    method(core_id_usage_add, kObject, kRecord);
    EXPECT_EQ(ld32(kRecord + 152), 6u);
    EXPECT_EQ(ld32(kRecord + 156), 116u);
}

TEST_F(CoreHelpers, Forwarders) {
    constexpr uint32_t kInner = 0x003A2000;
    slot(21, 0x00400060, [] {
        record(21, 1);
        g_cpu.eax = 0x21;
        mirel::ret(4);
    });
    slot(15, 0x00400070, [] {
        record(15, 0);
        mirel::ret();
    });
    slot(32, 0x00400080, [] {
        record(32, 2);
        g_cpu.eax = 0x32;
        mirel::ret(8);
    });
    st32(kInner, kVtable);
    st32(kObject + 24, kInner);
    EXPECT_EQ(method(core_call_slot21_zero, kObject), 0x21u);
    method(core_forward_to_field24_slot15, kObject, 0xABCu);
    EXPECT_EQ(method(core_forward_slot32, kObject, 7u, 8u), 0x32u);
    const std::vector<Call> want = {
        {kObject, 21, {0}}, {kInner, 15, {}}, {kObject, 32, {7, 8}}};
    EXPECT_EQ(g_calls, want);
}

}  // namespace
