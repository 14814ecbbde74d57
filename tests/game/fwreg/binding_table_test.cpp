// The script binding table's sizing and rehash, and the two binding objects,
// over stand-ins for the default heap, the binding heap and the bindings'
// initialiser and method attach.
#include "game/fwreg/binding_table.h"

#include <map>
#include <set>
#include <vector>

#include "game/core/core_test_support.h"

namespace {

using namespace mirel;
using namespace fwreg::bindings;
using V = std::vector<uint32_t>;

constexpr uint32_t kBlocks = 0x02000000;    // bump region of the default heap
constexpr uint32_t kElements = 0x02400000;  // binding objects, 0x20 apart

uint32_t g_next_block = 0;
bool g_exhausted = false;
V g_freed;
struct Call {
    uint32_t ecx;
    V args;
};
std::map<uint32_t, std::vector<Call>> g_calls;

void default_alloc() {
    if (g_exhausted) {
        g_cpu.eax = 0;
    } else {
        g_cpu.eax = kBlocks + g_next_block;
        const uint32_t span = (arg(1) + 0x1FFF) & ~0xFFFu;
        gmemset(g_cpu.eax, 0xCD, span);  // fresh blocks (and what follows) are not zero
        g_next_block += span;
    }
    ret();
}
void operator_delete() {
    g_freed.push_back(arg(1));
    ret();
}
template <uint32_t Fn, unsigned N, bool Pops>
void recorder() {
    Call c{g_cpu.ecx, {}};
    for (unsigned i = 1; i <= N; ++i) c.args.push_back(arg(i));
    g_calls[Fn].push_back(c);
    g_cpu.eax = Fn == kHeapAllocIn ? (g_exhausted ? 0 : 0x02800000) : 0x4242;
    ret(Pops ? 4 * N : 0);
}

class BindingTable : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_next_block = 0;
        g_exhausted = false;
        g_freed.clear();
        g_calls.clear();
        place(kDefaultAlloc, &default_alloc);
        place(kOperatorDelete, &operator_delete);
        place(kHeapAllocIn, &recorder<kHeapAllocIn, 2, false>);
        place(kHeapFreeIn, &recorder<kHeapFreeIn, 2, false>);
        place(kObjectInit, &recorder<kObjectInit, 7, true>);
        place(kMethodTableAttach, &recorder<kMethodTableAttach, 7, false>);
        words(kEntryCount, {0, 0, 0});
        st32(kBucketCount, 128);
        st32(kShift, 7);
    }
    void fit() {
        g_cpu.ecx = 0x0ECC0ECC;
        plain(&fwreg_binding_table_fit);
        EXPECT_EQ(g_cpu.ecx, 0x0ECC0ECCu) << "the caller's ECX is kept";
    }
    // A table of `count` buckets holding `n` elements with spread keys,
    // linked as the bindings link them.
    void table_with(uint32_t n, uint32_t count, uint32_t shift) {
        st32(kBucketCount, count);
        st32(kShift, shift);
        fit();  // the array
        const uint32_t buckets = ld32(kBuckets);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = kElements + 0x20 * i;
            st32(e + 4, i * 0x9E3779B1u);
            thiscall(&fwreg_binding_bucket_insert, e + 4, buckets, count, shift);
        }
        st32(kEntryCount, n);
        g_next_block = 0x100000;
    }
    // Every element reachable from its bucket, links both ways right.
    void expect_consistent(uint32_t n) {
        const uint32_t buckets = ld32(kBuckets), count = ld32(kBucketCount), shift = ld32(kShift);
        std::set<uint32_t> seen;
        for (uint32_t b = 0; b < count; ++b) {
            uint32_t prev = 0;
            for (uint32_t e = ld32(buckets + 4 * b); e != 0; e = ld32(e + 8)) {
                EXPECT_EQ(bucket_of(ld32(e + 4), shift, count), b);
                EXPECT_EQ(ld32(e + 12), prev);
                EXPECT_TRUE(seen.insert(e).second);
                prev = e;
            }
        }
        EXPECT_EQ(seen.size(), n);
    }
};

TEST_F(BindingTable, TheFirstCallMakesAZeroedArrayWhateverTheWalkCounter) {
    st32(kWalkCounter, 3);
    st32(kEntryCount, 500);
    fit();
    const uint32_t a = ld32(kBuckets);
    ASSERT_EQ(a, kBlocks);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(ld32(a + 4 * i), 0u);
    EXPECT_EQ(ld32(a + 4 * 128), 0xCDCDCDCDu) << "exactly bucket-count words";
    EXPECT_EQ(ld32(kBucketCount), 128u);
    EXPECT_EQ(ld32(kShift), 7u);
}

TEST_F(BindingTable, TheTableGrowsAndShrinksOneStepPerCall) {
    struct Case {
        uint32_t n, count, shift, new_count, new_shift;
    };
    for (const Case c : {Case{129, 128, 7, 256, 8}, Case{300, 128, 7, 256, 8}, Case{100, 256, 8, 128, 7},
                         Case{50, 128, 7, 128, 7}, Case{128, 128, 7, 128, 7}, Case{128, 256, 8, 256, 8}}) {
        SCOPED_TRACE(c.n);
        st32(kBuckets, 0);
        g_freed.clear();
        table_with(c.n, c.count, c.shift);
        const uint32_t old = ld32(kBuckets);
        fit();
        EXPECT_EQ(ld32(kBucketCount), c.new_count);
        EXPECT_EQ(ld32(kShift), c.new_shift);
        EXPECT_EQ(ld32(kEntryCount), c.n) << "the count is the bindings' own";
        if (c.new_count == c.count) {
            EXPECT_EQ(ld32(kBuckets), old);
            EXPECT_TRUE(g_freed.empty());
        } else {
            EXPECT_EQ(g_freed, (V{old}));
        }
        expect_consistent(c.n);
    }
}

TEST_F(BindingTable, ARehashPutsVisitedElementsAtTheHeadsInReverse) {
    // Two elements in one old bucket that stay together in the new one.
    fit();
    const uint32_t a = kElements, b = kElements + 0x20;
    st32(a + 4, 0);
    st32(b + 4, 0);
    thiscall(&fwreg_binding_bucket_insert, a + 4, ld32(kBuckets), 128, 7);
    EXPECT_EQ(thiscall(&fwreg_binding_bucket_insert, b + 4, ld32(kBuckets), 128, 7), 0u);
    EXPECT_EQ(ld32(ld32(kBuckets)), b) << "the newest at the head";
    EXPECT_EQ(ld32(a + 12), b);
    st32(kEntryCount, 129);
    fit();
    EXPECT_EQ(ld32(ld32(kBuckets)), a) << "visited b then a: a ends at the head";
    EXPECT_EQ(ld32(a + 8), b);
    EXPECT_EQ(ld32(b + 12), a);
    EXPECT_EQ(ld32(b + 8), 0u);
    EXPECT_EQ(ld32(a + 12), 0u);
}

TEST_F(BindingTable, AnOpenWalkKeepsEverything) {
    table_with(300, 128, 7);
    const uint32_t old = ld32(kBuckets);
    st32(kWalkCounter, 1);
    fit();
    st32(kEntryCount, 0);
    fit();
    EXPECT_EQ(ld32(kBuckets), old);
    EXPECT_EQ(ld32(kBucketCount), 128u);
    EXPECT_TRUE(g_freed.empty());
}

TEST_F(BindingTable, AnEmptyTableIsFreedAndKeepsItsShift) {
    table_with(0, 512, 9);
    const uint32_t old = ld32(kBuckets);
    fit();
    EXPECT_EQ(g_freed, (V{old}));
    EXPECT_EQ(ld32(kBuckets), 0u);
    EXPECT_EQ(ld32(kBucketCount), 128u);
    EXPECT_EQ(ld32(kShift), 9u);
    fit();
    EXPECT_NE(ld32(kBuckets), 0u);
    EXPECT_EQ(ld32(kBucketCount), 128u);
    // A key's bucket now uses the old shift with the mask 127.
    const uint32_t e = kElements;
    st32(e + 4, 0x12345678);
    EXPECT_EQ(thiscall(&fwreg_binding_bucket_insert, e + 4, ld32(kBuckets), 128, ld32(kShift)),
              ((0x12345678u >> 9) ^ 0x12345678u) & 127u);
}

TEST_F(BindingTable, AFailedAllocationLeavesTheTableAsItWas) {
    g_exhausted = true;
    fit();
    EXPECT_EQ(ld32(kBuckets), 0u);
    g_exhausted = false;
    table_with(200, 128, 7);
    const uint32_t old = ld32(kBuckets);
    g_exhausted = true;
    fit();
    EXPECT_EQ(ld32(kBuckets), old);
    EXPECT_EQ(ld32(kBucketCount), 128u);
    EXPECT_EQ(ld32(kShift), 7u);
    EXPECT_TRUE(g_freed.empty());
    expect_consistent(200);
}

TEST_F(BindingTable, TheTwoBindingObjectsAndTheirHeap) {
    st32(kBindingHeap, 0x02900000);
    EXPECT_EQ(plain(&fwreg_binding_named_new), 0x02800000u);
    ASSERT_EQ(g_calls[kHeapAllocIn].size(), 1u);
    EXPECT_EQ(g_calls[kHeapAllocIn][0].args, (V{92, 0x02900000}));
    ASSERT_EQ(g_calls[kObjectInit].size(), 1u);
    EXPECT_EQ(g_calls[kObjectInit][0].ecx, 0x02800000u);
    EXPECT_EQ(g_calls[kObjectInit][0].args, (V{kNamedName, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ld32(0x02800000), kNamedVtable);
    g_exhausted = true;
    EXPECT_EQ(plain(&fwreg_binding_named_new), 0u);
    EXPECT_EQ(g_calls[kObjectInit].size(), 1u) << "nothing constructed";
    EXPECT_EQ(method(&fwreg_binding_class_construct, 0x02A00000), 0x02A00000u);
    EXPECT_EQ(g_calls[kObjectInit][1].args, (V{kClassName, kClassParentName, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ld32(0x02A00000), kClassVtable);
    EXPECT_EQ(method(&fwreg_binding_attach_param_methods, 0x02A00000), 0x4242u);
    EXPECT_EQ(g_calls[kMethodTableAttach][0].args,
              (V{0x02A00000, 0, kParamDispatch, kParamTable, 116, kParamDescriptors, 0}));
    plain(&fwreg_binding_block_free, 0x02B00000, 0x77);
    EXPECT_EQ(g_calls[kHeapFreeIn][0].args, (V{0x02B00000, 0x02900000}));
}

}  // namespace
