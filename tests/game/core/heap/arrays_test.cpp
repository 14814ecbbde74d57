// Array routines: removal, the three binary searches, the predicate search
// and the walks over object arrays.
#include <cstdint>
#include <vector>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

constexpr uint32_t kArray = 0x00300000;     // the array record
constexpr uint32_t kStorage = 0x00301000;   // its elements
constexpr uint32_t kCompare = 0x00400000;   // guest comparison (element, key)
constexpr uint32_t kPredicate = 0x00400010; // guest predicate (element, context)

std::vector<uint32_t> g_seen;  // element addresses the guest routines received

class CoreArray : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        g_seen.clear();
        st32(kArray + 16, kStorage);
        // cdecl: the caller removes the arguments.
        place(kCompare, [] {
            g_seen.push_back(mirel::arg(1));
            int32_t e = static_cast<int32_t>(ld32(mirel::arg(1)));
            int32_t k = static_cast<int32_t>(mirel::arg(2));
            g_cpu.eax = static_cast<uint32_t>(e < k ? -1 : e > k ? 1 : 0);
            mirel::ret();
        });
        place(kPredicate, [] {
            g_seen.push_back(mirel::arg(1));
            g_cpu.eax = ld32(mirel::arg(1)) == mirel::arg(2) ? 0 : 7;
            mirel::ret();
        });
    }
    void fill(std::initializer_list<uint32_t> vs) {
        words(kStorage, vs);
        st32(kArray + 8, static_cast<uint32_t>(vs.size()));
    }
    std::vector<uint32_t> contents() {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < lds32(kArray + 8); ++i) v.push_back(ld32(kStorage + 4 * i));
        return v;
    }
};

TEST_F(CoreArray, Removal) {
    using V = std::vector<uint32_t>;
    struct Case {
        const char* what;
        int kind;  // 0 remove_at, 1 remove_at_sized (8-byte elements), 2 remove_range
        uint32_t a, b;
        V after;
    };
    const Case cases[] = {
        {"last index: count only", 0, 3, 0, {1, 2, 3}},
        {"index 0 moves three", 0, 0, 0, {2, 3, 4}},
        {"index -1: nothing", 0, 0xFFFFFFFF, 0, {1, 2, 3, 4}},
        {"index 4: nothing", 0, 4, 0, {1, 2, 3, 4}},
        {"8-byte element 0", 1, 0, 8, {3, 4}},
        {"8-byte element 2 out of 2", 1, 2, 8, {1, 2, 3, 4}},
        {"range 1..3", 2, 1, 3, {1}},
        {"range in the middle", 2, 1, 2, {1, 4}},
        {"range of 4 from 1", 2, 1, 4, {1, 2, 3, 4}},
        {"range of 0", 2, 1, 0, {1, 2, 3, 4}},
        {"negative range", 2, 1, 0xFFFFFFFF, {1, 2, 3, 4}},
        {"first past the end", 2, 4, 1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill({1, 2, 3, 4});
        if (c.kind == 1) st32(kArray + 8, 2);  // two 8-byte records {1,2} {3,4}
        switch (c.kind) {
            case 0: method(core_array_remove_at, kArray, c.a); break;
            case 1: method(core_array_remove_at_sized, kArray, c.a, c.b); break;
            case 2: method(core_array_remove_range, kArray, c.a, c.b); break;
        }
        if (c.kind == 1) {
            V got;
            for (int32_t i = 0; i < 2 * lds32(kArray + 8); ++i) got.push_back(ld32(kStorage + 4 * i));
            EXPECT_EQ(got, c.after);
        } else {
            EXPECT_EQ(contents(), c.after);
        }
    }
    fill({});
    method(core_array_remove_at, kArray, 0u);
    EXPECT_EQ(lds32(kArray + 8), 0);
}

TEST_F(CoreArray, BinarySearches) {
    struct Case {
        std::initializer_list<uint32_t> values;
        uint32_t key;
        int32_t exact, insert;
    };
    const Case cases[] = {
        {{10, 20, 30}, 20, 1, 1}, {{10, 20, 30}, 25, -1, 2}, {{10, 20, 30}, 5, -1, 0},
        {{10, 20, 30}, 35, -1, 3}, {{10, 20, 30}, 30, 2, 2}, {{10, 20, 30}, 10, 0, 0},
        {{}, 10, -1, 0},          {{7}, 7, 0, 0},             {{7}, 9, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fill(c.values);
        EXPECT_EQ(static_cast<int32_t>(method(core_bsearch_array32, kArray, c.key, kCompare)),
                  c.exact);
        EXPECT_EQ(static_cast<int32_t>(method(core_sorted_find_index, kArray, c.key, kCompare)),
                  c.insert);
    }
    // Element addresses, not values, reach the comparison; a one-element
    // array is compared once.
    fill({7});
    g_seen.clear();
    method(core_bsearch_array32, kArray, 7u, kCompare);
    EXPECT_EQ(g_seen, std::vector<uint32_t>{kStorage});

    // Records of 12 bytes whose key is the first word.
    words(kStorage, {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0});
    st32(kArray + 8, 4);
    EXPECT_EQ(method(core_bsearch_records, kArray, 30u, kCompare, 12u), 2u);
    EXPECT_EQ(method(core_bsearch_records, kArray, 31u, kCompare, 12u), 0xFFFFFFFFu);
    st32(kArray + 8, 0);
    EXPECT_EQ(method(core_bsearch_records, kArray, 30u, kCompare, 12u), 0xFFFFFFFFu);
}

TEST_F(CoreArray, FindFrom) {
    fill({5, 6, 5, 8});
    EXPECT_EQ(method(core_array_find_from, kArray, 5u, kPredicate, 0u), 0u);
    EXPECT_EQ(method(core_array_find_from, kArray, 5u, kPredicate, 1u), 2u);
    EXPECT_EQ(method(core_array_find_from, kArray, 9u, kPredicate, 0u), 0xFFFFFFFFu);
    g_seen.clear();
    EXPECT_EQ(method(core_array_find_from, kArray, 5u, kPredicate, 4u), 0xFFFFFFFFu);
    EXPECT_TRUE(g_seen.empty()) << "start at the count: no call";
}

// Elements of the object walks: slot 36 / 37 record (element, owner).
constexpr uint32_t kElemVtable = 0x00310000;
void elem_slot36() {
    g_calls.push_back({g_cpu.ecx, 36, {mirel::arg(1), ld32(g_cpu.ecx + 12)}});
    // The first element's call shrinks the array: the count is re-read.
    if (g_cpu.ecx == 0x00302000) st32(kArray + 8, 2);
    mirel::ret(4);
}
void elem_slot37() {
    g_calls.push_back({g_cpu.ecx, 37, {mirel::arg(1)}});
    mirel::ret(4);
}

TEST_F(CoreArray, ObjectWalks) {
    place(0x00400100, elem_slot36);
    place(0x00400110, elem_slot37);
    st32(kElemVtable + 4 * 36, 0x00400100);
    st32(kElemVtable + 4 * 37, 0x00400110);
    for (uint32_t e : {0x00302000u, 0x00302100u, 0x00302200u}) {
        st32(e, kElemVtable);
        st32(e + 12, 0xFFFF);
    }
    fill({0x00302000, 0x00302100, 0x00302200});
    EXPECT_EQ(method(core_objarray_renumber, kArray, kStatus), kStatus);
    EXPECT_TRUE(status_ok());
    const std::vector<Call> want = {{0x00302000, 36, {kArray, 0}}, {0x00302100, 36, {kArray, 1}}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(ld32(0x00302200 + 12), 0xFFFFu);

    g_calls.clear();
    gmemset(kArray + 144, 0xEE, 20);
    EXPECT_EQ(method(core_objarray_reset_all, kArray, kStatus), kStatus);
    EXPECT_TRUE(status_ok());
    for (uint32_t off : {144u, 148u, 152u, 156u}) EXPECT_EQ(ld32(kArray + off), 0u);
    EXPECT_EQ(ld32(kArray + 160), 0xEEEEEEEEu);
    const std::vector<Call> want2 = {{0x00302000, 37, {kArray}}, {0x00302100, 37, {kArray}}};
    EXPECT_EQ(g_calls, want2);
}

TEST_F(CoreArray, ResetFill) {
    constexpr uint32_t kDesc = 0x00303000, kBlock = 0x00304000;
    st32(kDesc, kElemVtable);
    place(0x00400120, [] {
        record(33, 1);
        mirel::ret(4);
    });
    st32(kElemVtable + 4 * 33, 0x00400120);
    st32(kDesc + 32, kBlock);
    st32(kDesc + 52, 3);
    words(kBlock, {1, 2, 3, 4});
    method(core_array_reset_fill, kDesc, 0x99u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kDesc, 33, {0}}}));
    EXPECT_EQ(ld32(kBlock), 0x99u);
    EXPECT_EQ(ld32(kBlock + 8), 0x99u);
    EXPECT_EQ(ld32(kBlock + 12), 4u);
}

TEST_F(CoreArray, PaddingEntryDoesNothing) {
    GuestCpuState before = g_cpu;
    core_array_remove_range_pad();
    EXPECT_EQ(g_cpu.esp, before.esp);
    EXPECT_EQ(g_cpu.eax, before.eax);
}

}  // namespace
