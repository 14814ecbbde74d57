// String tables, bucketed tables (bucket insertion, keyed records, the
// symbol index's fallback), value runs and record-table rebuilds.
#include <string>

#include "game/heap/object_model_test_support.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/string_table.h"
#include "game/obj/value_runs.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kTable = 0x02300000, kTableVt = 0x02301000, kBytes = 0x02310000,
                   kBuckets = 0x02320000, kRecords = 0x02330000, kNames1 = 0x02340000,
                   kNames2 = 0x02350000, kNameBytes1 = 0x02360000, kNameBytes2 = 0x02370000,
                   kText = 0x02380000, kOut = 0x02390000, kWatchers = 0x023A0000;
constexpr uint32_t kSlotFns = ObjectModelTest::kFn + 0x1800;
constexpr uint32_t kHome = 0x023F0000;   // the home bucket every bucket slot answers
constexpr uint32_t kAnswer = 0x023F0004; // what slots 29 and 22 answer (AL)

template <uint32_t Slot, unsigned N>
void home_slot() {
    record(Slot, N);
    g_cpu.eax = ld32(kHome);
    ret(4 * N);
}
template <uint32_t Slot, unsigned N>
void answer_slot() {
    record(Slot, N);
    g_cpu.eax = ld32(kAnswer);
    ret(4 * N);
}
// Slot 27 of a packed table: the key is the byte after the record's length
// byte; status success.
constexpr uint32_t kPackedStatus = 0x023F0010;
void packed_key() {
    record(27, 3);
    const uint32_t data = ld32(ld32(g_cpu.ecx + obj::kPackedBytes) + 16);
    st32(arg(3), ld8(data + arg(2)));
    st32(kPackedStatus, ld32(core::kStatusOkWord));
    g_cpu.eax = kPackedStatus;
    ret(12);
}

class Tables : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        const std::pair<uint32_t, mirel_fn> slots[] = {
            {21, &home_slot<21, 1>},   {22, &recorded<22, 2>},  {23, &recorded<23, 1>},
            {25, &answer<25, kAnswer25>}, {27, &packed_key},     {28, &home_slot<28, 1>},
            {29, &answer_slot<29, 2>}, {30, &recorded<30, 1>},  {47, &recorded<47, 2>}};
        for (uint32_t k = 0; k < 64; ++k) st32(kTableVt + 4 * k, kStubs + 16 * k);
        for (auto [slot, fn] : slots) {
            place(kSlotFns + 16 * slot, fn);
            st32(kTableVt + 4 * slot, kSlotFns + 16 * slot);
        }
        gmemset(kTable, 0, 0x100);
        words(kTable, {kTableVt, 1});
        st32(kAnswer, 1);
    }
    uint32_t array(uint32_t at, const V& values, int32_t capacity = 8) {
        ref_array(at, 0, capacity);
        set_elements(at, values);
        return at;
    }
    // A byte array holding `bytes`.
    uint32_t byte_array(uint32_t at, const std::string& bytes, int32_t capacity) {
        ref_array(at, 0, (capacity + 3) / 4);
        st32(at + 12, static_cast<uint32_t>(capacity));
        gwrite(ld32(at + 16), bytes.data(), bytes.size());
        st32(at + 8, static_cast<uint32_t>(bytes.size()));
        return at;
    }
    std::string bytes_of(uint32_t array) {
        return std::string(gstr(ld32(array + 16)), ld32(array + 8));
    }
    uint32_t add(mirel_fn f, const std::string& s) { return method(f, kTable, cstr(kText, s)); }
};

TEST_F(Tables, StringTableOffsets) {
    st32(kTable + obj::kStrTableBytes, byte_array(kBytes, "", 0));
    EXPECT_EQ(add(&obj_strtable_add, "ab"), 0u);
    EXPECT_EQ(add(&obj_strtable_add, "c"), 3u);
    EXPECT_EQ(bytes_of(kBytes), std::string("ab\0c\0", 5));
    EXPECT_EQ(add(&obj_strtable_intern, "ab"), 0u) << "present: its offset, nothing added";
    EXPECT_EQ(add(&obj_strtable_intern, "c"), 3u);
    EXPECT_EQ(add(&obj_strtable_intern, "b"), 5u) << "the tail of ab is no string of its own";
    EXPECT_EQ(add(&obj_strtable_add, "ab"), 7u) << "add does not look";
    EXPECT_EQ(ld32(kBytes + 8), 10u);
    EXPECT_EQ(add(&obj_strtable_find, "zz"), 0xFFFFFFFFu);
    EXPECT_TRUE(calls_of(22).empty()) << "no index";

    // With an index: new strings are entered, lookups probe the buckets.
    st32(kTable + obj::kStrTableBuckets, array(kBuckets, {0xFFFFFFFF, 3, 0xFFFFFFFF, 0}));
    st32(kHome, 1);
    EXPECT_EQ(add(&obj_strtable_find, "c"), 3u);
    EXPECT_EQ(add(&obj_strtable_find, "ab"), 0xFFFFFFFFu) << "an empty bucket ends the probe";
    st32(kHome, 3);
    EXPECT_EQ(add(&obj_strtable_find, "ab"), 0u) << "wrapping from the last bucket";
    EXPECT_EQ(add(&obj_strtable_add, "dd"), 10u);
    const uint32_t data = ld32(kBytes + 16);
    EXPECT_EQ(calls_of(22).back().args, V({data + 10, 10}));

    // Clearing gives both blocks back.
    g_calls.clear();
    method(&obj_strtable_clear, kTable);
    EXPECT_EQ(V({ld32(kBytes + 8), ld32(kBytes + 12), ld32(kBytes + 16), ld32(kBuckets + 8), ld32(kBuckets + 16)}),
              V({0, 0, 0, 0, 0}));
    EXPECT_EQ(calls_of(64).size(), 2u);
}

TEST_F(Tables, BucketInsertion) {
    struct Case {
        V buckets;
        uint32_t home;
        V after;
        uint32_t al;
        uint32_t rebuilt;  // bucket count asked of the rebuild, 0 for none
    };
    constexpr uint32_t E = 0xFFFFFFFF;
    const Case cases[] = {
        {{E, 5, E, E}, 0, {9, 5, E, E}, 1, 0},
        {{E, 5, E, E}, 1, {E, 5, 9, E}, 1, 0},
        {{E, 5, 6, E}, 1, {E, 5, 6, E}, 0, 8},       // limit 2: only the next bucket is tried
        {{E, E, E, 5}, 3, {9, E, E, 5}, 1, 0},       // wrapping
        {{5}, 0, {5}, 0, 2},
        {{5, E}, 0, {5, E}, 0, 4},
        {{}, 0, {}, 1, 0},                           // no buckets: nothing stored
        {{E, 1, E, E, E, E, 2, 3}, 6, {4, 1, E, E, E, E, 2, 3}, 1, 0},  // limit 4: 7, 0
        {{E, E, E, E, E, E, 2, 3}, 6, {9, E, E, E, E, E, 2, 3}, 1, 0},
    };
    for (const Case& c : cases) {
        for (const auto& [enter, field, rebuild_slot] :
             {std::tuple{&obj_keyed_enter, obj::kKeyedBuckets, 30u},
              std::tuple{&obj_strtable_enter, obj::kStrTableBuckets, 23u},
              std::tuple{&obj_symindex_enter, obj::kSymBuckets, 30u}}) {
            g_calls.clear();
            gmemset(kTable + 8, 0, 0x40);
            st32(kTable + field, array(kBuckets, c.buckets));
            st32(kHome, c.home);
            const uint32_t value = c.after.size() > 0 && c.after[0] == 4 ? 4 : 9;
            const uint32_t al = enter == &obj_symindex_enter ? method(enter, kTable, 0x1234u, 0x99u, value)
                                                             : method(enter, kTable, 0x1234u, value);
            EXPECT_EQ(al & 0xFF, c.al);
            EXPECT_EQ(elements(kBuckets), c.after);
            const std::vector<Call> rebuilds = calls_of(rebuild_slot);
            if (c.rebuilt == 0) {
                EXPECT_TRUE(rebuilds.empty());
            } else {
                ASSERT_EQ(rebuilds.size(), 1u);
                EXPECT_EQ(rebuilds[0].args, V{c.rebuilt});
            }
        }
    }
}

TEST_F(Tables, KeyedRecords) {
    // Records: {key, name 1, value 1, name 2, value 2}.
    array(kRecords, {70, 0, 700, 3, 701, 80, 5, 800, 0, 801, 90, 1, 900, 9, 901}, 16);
    st32(kTable + obj::kKeyedRecords, kRecords);
    st32(kTable + obj::kKeyedBuckets, array(kBuckets, {1, 0xFFFFFFFF, 0, 2}));
    st32(kTable + obj::kKeyedFirstNames, kNames1);
    st32(kTable + obj::kKeyedSecondNames, kNames2);
    words(kNames1 + 0x10, {kNameBytes1});
    words(kNames2 + 0x10, {kNameBytes2});
    byte_array(kNameBytes1, std::string("door\0lamp\0", 10), 16);
    byte_array(kNameBytes2, std::string("red\0bluegreen\0", 14), 16);
    st32(kHome, 3);
    EXPECT_EQ(method(&obj_keyed_find, kTable, 90u), 2u);
    EXPECT_EQ(method(&obj_keyed_find, kTable, 80u), 1u) << "wrapped";
    EXPECT_EQ(method(&obj_keyed_find, kTable, 70u), 0xFFFFFFFFu) << "the empty bucket ends it";
    st32(kHome, 2);
    EXPECT_EQ(method(&obj_keyed_find, kTable, 70u), 0u);

    // Get by key: names copied as strncpy does, the values, success.
    const uint32_t b1 = kOut + 0x100, b2 = kOut + 0x200;
    gmemset(b1, 0x77, 0x20);
    gmemset(b2, 0x77, 0x20);
    st32(kHome, 3);
    method(&obj_keyed_get, kTable, kOut, 80u, b1, 8u, kOut + 4, b2, 3u, kOut + 8);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(std::string(gstr(b1), 8), std::string("lamp\0\0\0\0", 8)) << "padded with zeros";
    EXPECT_EQ(ld32(kOut + 4), 800u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gptr(b2)), 4), "red\x77") << "cut without a terminator";
    EXPECT_EQ(ld32(kOut + 8), 801u);

    // Get by number: name 1 at offset 1 is inside "door": an empty name.
    gmemset(b1, 0x77, 0x20);
    method(&obj_keyed_get_at, kTable, kOut, 2u, kOut + 12, b1, 8u, kOut + 4, b2, 8u, kOut + 8);
    EXPECT_EQ(V({ld32(kOut), ld32(kOut + 12), ld32(kOut + 4), ld32(kOut + 8)}), V({kOk, 90, 900, 901}));
    EXPECT_EQ(ld8(b1), 0);
    EXPECT_EQ(ld8(b1 + 1), 0x77) << "only the first byte";
    EXPECT_EQ(ld8(b2), 0) << "offset 9 lies past the second names";

    // Failures write the status alone.
    for (uint32_t r : {0xFFFFFFFFu, 3u}) {
        words(kOut, {0, 0x55, 0x55, 0x55});
        method(&obj_keyed_get_at, kTable, kOut, r, kOut + 12, b1, 8u, kOut + 4, b2, 8u, kOut + 8);
        EXPECT_EQ(V({ld32(kOut), ld32(kOut + 4), ld32(kOut + 8), ld32(kOut + 12)}), V({kFailed, 0x55, 0x55, 0x55}));
    }
    method(&obj_keyed_get, kTable, kOut, 75u, b1, 8u, kOut + 4, b2, 3u, kOut + 8);
    EXPECT_EQ(V({ld32(kOut), ld32(kOut + 4)}), V({kFailed, 0x55}));

    // A table without second names: the name comes back empty.
    st32(kTable + obj::kKeyedSecondNames, 0);
    gmemset(b2, 0x77, 0x20);
    method(&obj_keyed_get, kTable, kOut, 80u, b1, 8u, kOut + 4, b2, 8u, kOut + 8);
    EXPECT_EQ(V({ld32(kOut), ld32(kOut + 8), ld8(b2)}), V({kOk, 801, 0}));
    st32(kTable + obj::kStrTableBytes, 0);
    EXPECT_EQ(add(&obj_strtable_find, "door"), 0xFFFFFFFFu) << "a table without bytes";
}

TEST_F(Tables, SymbolIndexLookup) {
    constexpr uint32_t E = 0xFFFFFFFF;
    // Ranges {name, start, length, name}: 0 holds 0x100..0x110, 1 holds
    // 0x200..0x201 (length 0), 2 holds 0x300..0x340.
    array(kRecords, {0, 0x100, 0x10, 0, 0, 0x200, 0, 0, 0, 0x300, 0x40, 0}, 16);
    st32(kTable + obj::kSymRanges, kRecords);
    struct Case {
        V buckets;
        uint32_t home, address;
        int32_t found;
    };
    const Case cases[] = {
        {{E, 0, E, E}, 1, 0x110, 0},             // the end is inclusive
        {{E, 0, E, E}, 1, 0x111, -1},
        {{E, 1, E, E}, 1, 0x201, 1},             // length 0: start and start + 1
        {{E, 1, E, E}, 1, 0x202, -1},
        {{E, E, E, 2, E, E, E, E}, 5, 0x320, 2},  // fallback: 5 and 4 empty, 3 tested
        {{E, E, 2, 0, E, E, E, E}, 5, 0x320, 2},  // a range that does not match goes on
        {{E, 2, E, 0, E, E, E, E}, 5, 0x320, -1}, // an empty bucket stops it
        {{2, E, E, E, E, E, E, E}, 5, 0x320, -1}, // bucket 0 is never a fallback
        {{2, E, E, E, E, E, E, E}, 0, 0x320, 2},  // but the primary probe finds it
        {{0, 1, 0, 1}, 2, 0x320, -1},            // all probed, no fallback
        {{E, E, 2, E}, 1, 0x320, -1},            // home 1: nothing below to fall back to
    };
    for (const Case& c : cases) {
        st32(kTable + obj::kSymBuckets, array(kBuckets, c.buckets));
        st32(kHome, c.home);
        EXPECT_EQ(static_cast<int32_t>(method(&obj_symindex_lookup, kTable, c.address)), c.found)
            << std::hex << c.address << " home " << c.home;
    }
    g_calls.clear();
    const uint32_t block = ld32(kBuckets + 16);
    st32(kTable + obj::kSymBuckets, block);
    method(&obj_symindex_free_buckets, kTable);
    EXPECT_EQ(calls_of(64).at(0).args, V{block});
    EXPECT_EQ(ld32(kTable + obj::kSymBuckets), 0u);
    method(&obj_symindex_free_buckets, kTable);
    EXPECT_EQ(calls_of(64).size(), 1u);
}

TEST_F(Tables, PairTables) {
    st32(kTable + obj::kPairEntries, array(kRecords, {1, 2, 3, 4, 5}));
    words(kTable + 0x0C, {7, kRecords, 8});
    method(&obj_pairs_reset, kTable);
    EXPECT_EQ(elements(kRecords), V({0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0}));
    EXPECT_EQ(V({ld32(kTable + 0x0C), ld32(kTable + 0x14)}), V({0, 0}));

    // Sizing: twice the entry count, then the owner's slot 25 answers.
    st32(kTable + obj::kPairCount, 6);
    st32(kTable + kAnswer25, 0x5150);
    EXPECT_EQ(method(&obj_pairs_size, kTable), 0x5150u);
    EXPECT_EQ(ld32(kRecords + 8), 12u);
    EXPECT_GE(lds32(kRecords + 12), 12);
    EXPECT_EQ(slots_on(kTable), V{25}) << "the owner's slot 25 with the same this";
}

TEST_F(Tables, ValueRuns) {
    place(kSlotFns + 16 * 28, &recorded<28, 2>);  // a run list's slot 28: (values, index)
    st32(kTable + obj::kRuns, array(kRecords, {1, 2, 0, 3, 0, 4, 0}));
    struct Case {
        uint32_t k;
        uint32_t status;
        V after;
    } cases[] = {{2, kOk, {1, 2, 0, 3, 0}}, {4, kFailed, {1, 2, 0, 3, 0, 4, 0}}, {3, kOk, {1, 2, 0, 3, 0, 4, 0}},
                 {0, kOk, {}}};
    for (const Case& c : cases) {
        set_elements(kRecords, {1, 2, 0, 3, 0, 4, 0});
        EXPECT_EQ(method(&obj_runs_keep, kTable, kOut, c.k), kOut);
        EXPECT_EQ(ld32(kOut), c.status) << c.k;
        EXPECT_EQ(elements(kRecords), c.after) << c.k;
    }

    // Appends: the index of the run's first value; the watcher hears of it
    // while it holds elements.
    array(kRecords, {}, 2);
    words(kText, {7, 8, 0, 9});
    EXPECT_EQ(method(&obj_runs_append, kTable, kText), 0u);
    EXPECT_EQ(elements(kRecords), V({7, 8, 0}));
    words(kText, {0});
    EXPECT_EQ(method(&obj_runs_append, kTable, kText), 3u);
    EXPECT_EQ(elements(kRecords), V({7, 8, 0, 0}));
    EXPECT_TRUE(calls_of(28).empty());
    st32(kTable + obj::kRunWatchers, array(kWatchers, {}));
    words(kText, {5, 0});
    method(&obj_runs_append, kTable, kText);
    EXPECT_TRUE(calls_of(28).empty()) << "an empty watcher array";
    set_elements(kWatchers, {1});
    method(&obj_runs_append, kTable, kText);
    ASSERT_EQ(calls_of(28).size(), 1u);
    EXPECT_EQ(calls_of(28)[0].args, V({ld32(kRecords + 16) + 4 * 6, 6}));
    EXPECT_EQ(elements(kRecords), V({7, 8, 0, 0, 5, 0, 5, 0}));

    // Clearing both arrays gives their blocks back; without a watcher only
    // the runs.
    g_calls.clear();
    method(&obj_runs_clear_all, kTable);
    EXPECT_EQ(V({ld32(kRecords + 8), ld32(kRecords + 12), ld32(kRecords + 16)}), V({0, 0, 0}));
    EXPECT_EQ(V({ld32(kWatchers + 8), ld32(kWatchers + 16)}), V({0, 0}));
    EXPECT_EQ(calls_of(64).size(), 2u);
    st32(kTable + obj::kRunWatchers, 0);
    array(kRecords, {1, 0});
    g_calls.clear();
    method(&obj_runs_clear_all, kTable);
    EXPECT_EQ(calls_of(64).size(), 1u);

    // Reset: one empty run, growing an array without room.
    ref_array(kRecords, 0, 0);
    const uint32_t block = method(&obj_runs_reset, kRecords, 0u, 0u);
    EXPECT_EQ(block, ld32(kRecords + 16));
    EXPECT_NE(block, 0u);
    EXPECT_EQ(elements(kRecords), V{0});
    array(kRecords, {4, 5, 6});
    method(&obj_runs_reset, kRecords, 0u, 0u);
    EXPECT_EQ(elements(kRecords), V{0});
}

TEST_F(Tables, RecordTableRebuilds) {
    st32(kTable + obj::kRecords, array(kRecords, {70, 1, 2, 3, 4, 80, 1, 2, 3, 4, 90, 1, 2, 3, 4}, 16));
    st32(kTable + obj::kRecordBuckets, array(kBuckets, {1, 2}, 2));
    method(&obj_records_index_rebuild, kTable, 4u);
    EXPECT_EQ(ld32(kTable + obj::kRecordBucketCount), 4u);
    EXPECT_EQ(elements(kBuckets), V(4, 0xFFFFFFFF));
    const std::vector<Call> entered = calls_of(29);
    ASSERT_EQ(entered.size(), 3u);
    EXPECT_EQ(entered[2].args, V({90, 2}));
    // A first refusal stops the walk; 7 words make one record.
    g_calls.clear();
    st32(kAnswer, 0x100);  // AL 0
    method(&obj_records_index_rebuild, kTable, 2u);
    EXPECT_EQ(calls_of(29).size(), 1u);
    st32(kAnswer, 1);
    set_elements(kRecords, {70, 1, 2, 3, 4, 80, 1});
    g_calls.clear();
    method(&obj_records_index_rebuild, kTable, 2u);
    EXPECT_EQ(calls_of(29).size(), 1u);

    EXPECT_EQ(method(&obj_records_set_count5, kTable, kOut, 3u), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(ld32(kRecords + 8), 15u);
    method(&obj_records_set_count5, kTable, kOut, 0xFFFFFFFFu);  // negative: unchanged
    EXPECT_EQ(ld32(kRecords + 8), 15u);

    g_calls.clear();
    words(kTable + 0x0C, {5});
    st32(kTable + 0x14, 6);
    method(&obj_records_clear, kTable);
    EXPECT_EQ(V({ld32(kTable + 0x0C), ld32(kTable + 0x14), ld32(kRecords + 8), ld32(kRecords + 16)}), V({0, 0, 0, 0}));
    EXPECT_EQ(calls_of(64).size(), 1u);
}

TEST_F(Tables, PackedRecordRebuild) {
    // Records: kind, length, payload. The third has a negative length and
    // ends the walk; a length running past the bytes does too.
    struct Case {
        std::string bytes;
        V offsets;
    };
    const Case cases[] = {
        {std::string("\x01\x00\x02\x02\x05\x06\x03\x01\x07", 9), {0, 2, 6}},
        {std::string("\x01\x00\x02\xFF\x05\x06\x03\x01\x07", 9), {0}},
        {std::string("\x01\x01\x02\x05\x05\x06", 6), {0}},
        {std::string("\x01", 1), {}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        st32(kTable + obj::kPackedBytes, byte_array(kBytes, c.bytes, 16));
        st32(kTable + obj::kPackedBuckets, array(kBuckets, {}, 0));
        method(&obj_packed_index_rebuild, kTable, 3u);
        EXPECT_EQ(ld32(kTable + obj::kPackedBucketCount), 3u);
        EXPECT_EQ(elements(kBuckets), V(3, 0xFFFFFFFF));
        V asked, entered;
        for (const Call& k : calls_of(27)) asked.push_back(k.args[1]);
        for (const Call& k : calls_of(47)) entered.push_back(k.args[1]);
        EXPECT_EQ(asked, c.offsets);
        EXPECT_EQ(entered, c.offsets) << "success leads to the enter slot";
        if (!c.offsets.empty()) {
            EXPECT_EQ(calls_of(47)[0].args[0], uint32_t(uint8_t(c.bytes[0]))) << "the key read";
        }
    }
}

}  // namespace
