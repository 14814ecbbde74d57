// The key index over packed word strings: hashed and linear search, and
// insertion with the rebuild at a full neighbourhood.
#include "game/arr/key_index.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kIndex = 0x02300000, kWords = 0x02301000, kBuckets = 0x02302000,
                   kVt = 0x02303000, kKey = 0x02304000;
constexpr uint32_t kHomeAt = ObjectModelTest::kFn + 0x1800, kRebuildAt = kHomeAt + 0x10;

// Home bucket: the key's first word modulo the bucket count.
void home() {
    record(27, 1);
    const uint32_t n = ld32(ld32(g_cpu.ecx + 20) + 8);
    g_cpu.eax = ld32(arg(1)) % n;
    ret(4);
}

class KeyIndex : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        place(kHomeAt, &home);
        place(kRebuildAt, &recorded<29, 1>);
        st32(kVt + 4 * 27, kHomeAt);
        st32(kVt + 4 * 29, kRebuildAt);
        // Keys {7}, {7, 8}, {} and {9} at word positions 0, 2, 5, 6.
        words(kWords + 0x100, {7, 0, 7, 8, 0, 0, 9, 0});
        words(kWords, {0, 1, 8, 8, kWords + 0x100});
        words(kIndex, {kVt, 1, 0, 0, kWords, 0});
    }
    void buckets(std::vector<uint32_t> b) {
        words(kBuckets, {0, 1, static_cast<uint32_t>(b.size()), static_cast<uint32_t>(b.size()),
                         kBuckets + 0x100});
        for (size_t i = 0; i < b.size(); ++i) st32(kBuckets + 0x100 + 4 * i, b[i]);
        st32(kIndex + 20, kBuckets);
    }
    std::vector<uint32_t> bucket_words() {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < ld32(kBuckets + 8); ++i) v.push_back(ld32(kBuckets + 0x100 + 4 * i));
        return v;
    }
    int32_t find(std::vector<uint32_t> key) {
        for (size_t i = 0; i < key.size(); ++i) st32(kKey + 4 * i, key[i]);
        return static_cast<int32_t>(method(&arr_keyindex_find, kIndex, kKey));
    }
};

constexpr uint32_t E = arr::kKeyBucketEmpty;

TEST_F(KeyIndex, LinearSearchComparesWholeKeys) {
    struct Case {
        std::vector<uint32_t> key;
        int32_t want;
    };
    for (const Case& c : {Case{{7, 0}, 0}, Case{{7, 8, 0}, 2}, Case{{0}, 5}, Case{{9, 0}, 6},
                          Case{{7, 8, 1, 0}, -1}, Case{{8, 0}, -1}}) {
        EXPECT_EQ(find(c.key), c.want) << c.key.size();
    }
    st32(kWords + 8, 0);
    EXPECT_EQ(find({7, 0}), -1) << "empty storage";
}

TEST_F(KeyIndex, HashedSearchStopsAtEmptyBucketsAndAfterNProbes) {
    // Home of 7 is 7 % 4 = 3: bucket 3 holds {9}, bucket 0 holds {7}.
    buckets({0, E, E, 6});
    EXPECT_EQ(find({7, 0}), 0);
    EXPECT_EQ(find({7, 8, 0}), -1) << "stops at the empty bucket 1";
    buckets({6, 6, 6, 6});
    EXPECT_EQ(find({7, 0}), -1) << "a full table ends after n probes";
    EXPECT_EQ(calls_of(27).size(), 3u);
}

TEST_F(KeyIndex, InsertTriesTheNeighbourhoodThenRebuilds) {
    // Eight buckets: the home bucket and the next three.
    st32(kKey, 2);
    buckets({E, E, 0, 2, 5, E, E, E});
    method(&arr_keyindex_insert, kIndex, kKey, 40u);
    EXPECT_EQ(bucket_words(), (std::vector<uint32_t>{E, E, 0, 2, 5, 40, E, E}));
    EXPECT_TRUE(calls_of(29).empty());
    method(&arr_keyindex_insert, kIndex, kKey, 41u);
    EXPECT_EQ(calls_of(29), (std::vector<Call>{{kIndex, 29, {16}}})) << "fourth occupied neighbour";
    EXPECT_EQ(bucket_words(), (std::vector<uint32_t>{E, E, 0, 2, 5, 40, E, E}));

    // Fewer than four buckets: an occupied home bucket rebuilds at once.
    for (uint32_t n : {1u, 2u, 3u}) {
        g_calls.clear();
        std::vector<uint32_t> b(n, E);
        b[2 % n] = 0;
        buckets(b);
        method(&arr_keyindex_insert, kIndex, kKey, 7u);
        EXPECT_EQ(calls_of(29), (std::vector<Call>{{kIndex, 29, {2 * n}}})) << n;
    }
    buckets({E, E, E, E});
    method(&arr_keyindex_insert, kIndex, kKey, 9u);
    EXPECT_EQ(bucket_words(), (std::vector<uint32_t>{E, E, 9, E}));
    buckets({});
    g_calls.clear();
    method(&arr_keyindex_insert, kIndex, kKey, 9u);
    EXPECT_TRUE(g_calls.empty()) << "no buckets: nothing";
}

}  // namespace
