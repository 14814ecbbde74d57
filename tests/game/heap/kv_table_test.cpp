// The open-addressing key-value table: probing, markers left by removals,
// the cached slot, doubling after a long insertion and the full table.
#include "game/heap/kv_table.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kTable = 0x02300000, kSlotArray = 0x02301000, kBlock = 0x02302000,
                   kBigBlock = 0x02303000, kVt = 0x02304000, kOut = 0x02305000,
                   kValue = 0x02305010;
constexpr uint32_t kHashAt = ObjectModelTest::kFn + 0x1800, kRebuildAt = kHashAt + 0x10;

// Start slot: key modulo the slot count.
void hash() {
    record(31, 1);
    g_cpu.eax = arg(1) % (ld32(ld32(g_cpu.ecx + 0x10) + 8) / 2);
    ret(4);
}
// Rebuild into kBigBlock with the same hash; leaves a cached index beyond
// the new slots, as a careless table kind might.
void rebuild() {
    record(32, 2);
    const uint32_t table = g_cpu.ecx, n = arg(2), array = ld32(table + 0x10);
    const uint32_t old = ld32(array + 16), old_n = ld32(array + 8) / 2;
    for (uint32_t i = 0; i < n; ++i) {
        st32(kBigBlock + 8 * i, 0);
        st32(kBigBlock + 8 * i + 4, 0xFFFFFFFFu);
    }
    for (uint32_t i = 0; i < old_n; ++i) {
        const uint32_t key = ld32(old + 8 * i);
        if (key == 0) continue;
        uint32_t j = key % n;
        while (ld32(kBigBlock + 8 * j) != 0) j = (j + 1) % n;
        st32(kBigBlock + 8 * j, key);
        st32(kBigBlock + 8 * j + 4, ld32(old + 8 * i + 4));
    }
    st32(array + 8, 2 * n);
    st32(array + 12, 2 * n);
    st32(array + 16, kBigBlock);
    st32(table + 0x14, 0x7FFFFFFF);
    st32(arg(1), ld32(core::kStatusOkWord));
    ret(8);
}

class KvTable : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        place(kHashAt, &hash);
        place(kRebuildAt, &rebuild);
        st32(kVt + 4 * 31, kHashAt);
        st32(kVt + 4 * 32, kRebuildAt);
        table(8);
    }
    // An empty table of n never-used slots.
    void table(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) words(kBlock + 8 * i, {0, 0xFFFFFFFFu});
        words(kSlotArray, {0, 1, 2 * n, 2 * n, kBlock});
        words(kTable, {kVt, 1, 0, 0, kSlotArray, 0});
    }
    uint32_t slot_key(uint32_t i) { return ld32(kBlock + 8 * i); }
    uint32_t slot_value(uint32_t i) { return ld32(kBlock + 8 * i + 4); }
    bool insert(uint32_t key, uint32_t value) {
        EXPECT_EQ(method(&heap_kvtable_insert, kTable, kOut, key, value), kOut);
        return ld32(kOut) == kOk;
    }
    bool find(uint32_t key) {
        st32(kValue, 0xCAFE);
        EXPECT_EQ(method(&heap_kvtable_find, kTable, kOut, key, kValue), kOut);
        return ld32(kOut) == kOk;
    }
    bool remove(uint32_t key) {
        EXPECT_EQ(method(&heap_kvtable_remove, kTable, kOut, key), kOut);
        return ld32(kOut) == kOk;
    }
    int32_t key_count() { return lds32(kTable + 0x0C); }
};

TEST_F(KvTable, RemovalMarkersKeepChainsWalkable) {
    // Keys 1, 9, 17 share home slot 1 and take slots 1, 2, 3.
    ASSERT_TRUE(insert(1, 0x10) && insert(9, 0x90) && insert(17, 0x170));
    EXPECT_EQ(key_count(), 3);
    EXPECT_TRUE(insert(9, 0x99)) << "a present key's value is replaced";
    EXPECT_EQ(key_count(), 3);
    EXPECT_EQ(slot_value(2), 0x99u);

    ASSERT_TRUE(remove(9));
    EXPECT_EQ(slot_key(2), 0u);
    EXPECT_EQ(slot_value(2), heap::kKvRemoved) << "the chain goes on behind it";
    EXPECT_TRUE(find(17)) << "found across the removed slot";
    EXPECT_EQ(ld32(kValue), 0x170u);

    ASSERT_TRUE(remove(17));
    EXPECT_EQ(slot_value(3), heap::kKvNeverUsed) << "the chain ended behind it";
    EXPECT_EQ(key_count(), 1);
    EXPECT_FALSE(find(17));
    EXPECT_EQ(ld32(kValue), 0xCAFEu) << "value out untouched";
    EXPECT_FALSE(remove(17));
    EXPECT_FALSE(find(0)) << "a free slot is no key";
    EXPECT_FALSE(insert(0, 5));
    EXPECT_EQ(key_count(), 1);
}

TEST_F(KvTable, StoredValueOfMinusOneDoesNotEndAChain) {
    ASSERT_TRUE(insert(1, 0xFFFFFFFFu) && insert(9, 0x90));
    EXPECT_TRUE(find(9));
    EXPECT_EQ(ld32(kValue), 0x90u);
}

TEST_F(KvTable, FourProbeInsertRebuildsToSixteen) {
    for (uint32_t k : {1u, 9u, 17u, 25u}) ASSERT_TRUE(insert(k, k + 1));
    EXPECT_TRUE(calls_of(32).empty()) << "three probes stay below half of 8";
    ASSERT_TRUE(insert(33, 34));  // four probes: slots 1 .. 5
    EXPECT_EQ(calls_of(32), (std::vector<Call>{{kTable, 32, {kOut, 16}}}));
    EXPECT_EQ(ld32(kSlotArray + 8), 32u);
    EXPECT_LT(lds32(kTable + 0x14), 16) << "the cached slot stays inside the new slots";
    for (uint32_t k : {1u, 9u, 17u, 25u, 33u}) {
        EXPECT_TRUE(find(k)) << k;
        EXPECT_EQ(ld32(kValue), k + 1);
    }
}

TEST_F(KvTable, RepeatedFindAnswersFromTheCachedSlot) {
    ASSERT_TRUE(insert(3, 0x30) && insert(11, 0xB0));
    ASSERT_TRUE(find(11));
    EXPECT_EQ(ld32(kTable + 0x14), 4u);
    g_calls.clear();
    ASSERT_TRUE(find(11));
    EXPECT_EQ(ld32(kValue), 0xB0u);
    EXPECT_TRUE(calls_of(31).empty()) << "no hashing";
    // A cached index outside the slots is not read.
    st32(kTable + 0x14, 0x40000000);
    EXPECT_TRUE(find(3));
    EXPECT_EQ(ld32(kTable + 0x14), 3u);
}

TEST_F(KvTable, FullTableRefusesAndEmptyTableRemoves) {
    table(4);
    for (uint32_t i = 0; i < 4; ++i) words(kBlock + 8 * i, {4 * i + 4, i});
    st32(kTable + 0x0C, 4);
    EXPECT_FALSE(insert(6, 1));
    EXPECT_EQ(key_count(), 4);
    EXPECT_FALSE(find(6)) << "every slot probed";

    table(0);
    EXPECT_TRUE(remove(5));
    EXPECT_FALSE(insert(5, 1));
    EXPECT_FALSE(find(5));
}

TEST_F(KvTable, RecordsCountIsFiveWordRecords) {
    st32(kSlotArray + 8, 17);
    method(&heap_records_count, kTable);
    EXPECT_EQ(g_cpu.eax, 3u);
    st32(kTable + 0x10, 0);
    method(&heap_records_count, kTable);
    EXPECT_EQ(g_cpu.eax, 0u);
}

}  // namespace
