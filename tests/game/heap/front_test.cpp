// Heap front end: the choice of the current context, operator new and
// delete, the block operations, the allocations with a header, the
// owner-heap forwarders and the block-owner lookup.
#include "game/heap/front.h"

#include "game/heap/front_test_support.h"

namespace {

using namespace front_test;
using namespace mirel;

class HeapFront : public FrontTest {
protected:
    void SetUp() override {
        FrontTest::SetUp();
        place(heap::kRtlMalloc, &fake_malloc);
        g_mallocs.clear();
    }
    static inline std::vector<uint32_t> g_mallocs;
    static constexpr uint32_t kMallocBlock = 0x00A00000;
    static void fake_malloc() {
        g_mallocs.push_back(arg(1));
        g_cpu.eax = kMallocBlock;
        ret();
    }
};

TEST_F(HeapFront, ContextChoiceByIndex) {
    const uint32_t base_heap = heap(0), pushed[4] = {0, heap(1), heap(2), heap(3)};
    base_context(context(0, {{1, base_heap}, {2, base_heap}, {3, base_heap}}));
    for (uint32_t k = 1; k <= 3; ++k) {
        const uint32_t h = pushed[k];
        st32(core::kContextStack + 4 * k, context(k, {{1, h}, {2, h}, {3, h}}));
    }
    st32(heap::kOperatorNewHeapId, 2);
    struct Case {
        int32_t index;
        uint32_t expected;
    } cases[] = {{0, base_heap}, {1, pushed[1]}, {2, pushed[2]}, {3, pushed[3]}, {4, 0}, {-1, 0}};
    for (const Case& c : cases) {
        st32(core::kContextStackIndex, static_cast<uint32_t>(c.index));
        for (mirel_fn getter : {&heap_subheap_1, &heap_default_subheap, &heap_subheap_3}) {
            EXPECT_EQ(plain(getter), c.expected) << "index " << c.index;
        }
        g_calls.clear();
        const uint32_t block = plain(&heap_operator_new, 24u);
        if (c.expected == 0) {
            EXPECT_EQ(block, 0u) << "index " << c.index;
            EXPECT_TRUE(g_calls.empty()) << "nothing is called without a context";
        } else {
            ASSERT_EQ(calls_of(52).size(), 1u);
            EXPECT_EQ(calls_of(52)[0], (Call{c.expected, 52, {24}}));
            EXPECT_EQ(block, ld32(c.expected + kNext) - 24) << "the sub-heap's block";
        }
    }
}

TEST_F(HeapFront, GettersAskTheirOwnIdWithoutFallback) {
    const uint32_t h = heap(0);
    base_context(context(0, {{0, h}}));
    EXPECT_EQ(plain(&heap_default_subheap), 0u) << "id 2 does not fall back to id 0";
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCtx, 22, {2}}}));
    g_calls.clear();
    plain(&heap_subheap_1);
    plain(&heap_subheap_3);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCtx, 22, {1}}, {kCtx, 22, {3}}}));
}

TEST_F(HeapFront, OperatorNewFollowsTheHeapIdGlobal) {
    const uint32_t a = heap(0), b = heap(1);
    base_context(context(0, {{5, a}, {9, b}}));
    st32(heap::kOperatorNewHeapId, 5);
    const uint32_t first = plain(&heap_operator_new, 8u);
    st32(heap::kOperatorNewHeapId, 9);
    const uint32_t second = plain(&heap_operator_new, 8u);
    EXPECT_EQ(first, kRegions + 4);
    EXPECT_EQ(second, kRegions + 0x10000 + 4);
    st32(heap::kOperatorNewHeapId, 7);
    g_calls.clear();
    EXPECT_EQ(plain(&heap_operator_new, 8u), 0u) << "no sub-heap under the id";
    plain(&heap_operator_delete_in_new_heap, first);
    EXPECT_TRUE(calls_of(64).empty());
    st32(heap::kOperatorNewHeapId, 5);
    plain(&heap_operator_delete_in_new_heap, 0u);
    EXPECT_EQ(calls_of(64), (std::vector<Call>{{a, 64, {0}}})) << "the null block goes to the heap";
}

TEST_F(HeapFront, DeleteAfterTheContextChangedReturnsTheBlockToItsHeap) {
    const uint32_t a = heap(0), b = heap(1), closed = heap(2);
    st8(closed + kHeapOpen, 0);
    st32(closed + kRegion, kRegions);  // claims heap a's region but is not open
    list(0x00800000, false, {a, 0, b});
    list(0x00810000, true, {closed});
    base_context(context(0, {{2, a}}));
    st32(core::kContextStack + 4, context(1, {{2, b}}));
    st32(heap::kOperatorNewHeapId, 2);
    const uint32_t block = plain(&heap_operator_new, 16u);
    st32(core::kContextStackIndex, 1);
    g_calls.clear();
    plain(&heap_operator_delete, block);
    EXPECT_EQ(calls_of(64), (std::vector<Call>{{a, 64, {block}}}));
    // List B first, then list A from its last entry: the closed heap, b, a.
    std::vector<uint32_t> asked;
    for (const Call& c : calls_of(31)) asked.push_back(c.self);
    EXPECT_EQ(asked, (std::vector<uint32_t>{closed, b, a}));

    g_calls.clear();
    plain(&heap_operator_delete, 0u);
    plain(&heap_operator_delete, 0x00C00000u);
    EXPECT_TRUE(calls_of(64).empty()) << "null and unknown blocks are ignored";
    EXPECT_TRUE(calls_of(31).size() == 3) << "the null block makes no heap call";
}

TEST_F(HeapFront, BlockSizeOwnerAndClone) {
    const uint32_t a = heap(0);
    list(0x00800000, false, {a});
    list(0x00810000, true, {});
    base_context(context(0, {{2, a}}));
    st32(heap::kOperatorNewHeapId, 2);
    const uint32_t block = plain(&heap_operator_new, 10u);
    gwrite(block, "0123456789", 10);
    st8(block + 10, 0xEE);  // past the usable size: not copied

    g_cpu.ecx = block;
    EXPECT_EQ(plain(&heap_block_size), 10u);
    g_cpu.ecx = block;
    EXPECT_EQ(plain(&heap_find_owner_of), a);
    g_calls.clear();
    g_cpu.ecx = block;
    const uint32_t copy = plain(&heap_block_clone);
    EXPECT_EQ(g_cpu.ecx, 0u);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(std::string(gstr(copy), 10), "0123456789");
    EXPECT_EQ(ld8(copy + 10), 0u);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{a, 52, {10}}}));
    EXPECT_EQ(calls_of(83).size(), 3u) << "the owner is asked three times";
    EXPECT_EQ(calls_of(82).size(), 2u);

    for (mirel_fn f : {&heap_block_size, &heap_find_owner_of, &heap_block_clone}) {
        g_calls.clear();
        g_cpu.ecx = 0x00C00000;
        EXPECT_EQ(plain(f), 0u) << "a block that no heap holds";
        EXPECT_TRUE(calls_of(52).empty());
    }
    st32(a + kRegionEnd, ld32(a + kNext));  // full: the clone's allocation fails
    g_cpu.ecx = block;
    EXPECT_EQ(plain(&heap_block_clone), 0u);
}

TEST_F(HeapFront, AllocationWithHeader) {
    const uint32_t h = heap(0), sub = heap(1);
    st32(heap::kHeaderHeapId, 6);
    base_context(context(0, {{6, sub}}));
    EXPECT_EQ(plain(&heap_alloc_with_header, 16u, 8u, h), kRegions + 4 + 8);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{h, 52, {24}}}));
    g_calls.clear();
    EXPECT_EQ(plain(&heap_alloc_with_header, 52u, 0u, 0u), kRegions + 0x10000 + 4);
    EXPECT_EQ(plain(&heap_alloc_with_header_default, 4u, 4u), kRegions + 0x10000 + 4 + 52 + 4 + 4);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{sub, 52, {52}}, {sub, 52, {8}}}));
    EXPECT_TRUE(g_mallocs.empty());

    // No sub-heap under the id (or no context at all): malloc.
    st32(heap::kHeaderHeapId, 7);
    EXPECT_EQ(plain(&heap_alloc_with_header, 52u, 0u, 0u), kMallocBlock);
    st32(core::kContextStackIndex, 4);
    EXPECT_EQ(plain(&heap_alloc_with_header_default, 16u, 8u), kMallocBlock + 8);
    EXPECT_EQ(g_mallocs, (std::vector<uint32_t>{52, 24}));

    // n + h past 32 bits: 0, nothing asked.
    g_calls.clear();
    g_mallocs.clear();
    EXPECT_EQ(plain(&heap_alloc_with_header, 0xFFFFFFF0u, 0x20u, h), 0u);
    EXPECT_EQ(plain(&heap_alloc_with_header_default, 0x20u, 0xFFFFFFF0u), 0u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(g_mallocs.empty());

    st32(h + kRegionEnd, ld32(h + kNext));
    EXPECT_EQ(plain(&heap_alloc_with_header, 16u, 8u, h), 0u) << "a null block stays null";
}

// The forwarders jump into the owner's slot with the caller's arguments.
TEST_F(HeapFront, ForwardersReachTheHeapThatTheHeapByteNames) {
    const uint32_t a2 = heap(2), b2 = heap(3, true), b1 = heap(4, true);
    list(0x00800000, false, {heap(0), heap(1), a2});
    list(0x00810000, true, {heap(5, true), b1, b2});
    const uint32_t object = 0x00900000;
    struct Case {
        mirel_fn f;
        uint32_t slot;
        std::vector<uint32_t> args;
    } cases[] = {{&heap_owner_call_slot54, 54, {3, 12}},
                 {&heap_owner_alloc_aligned, 53, {40, 16}},
                 {&heap_owner_call_slot56, 56, {0x1234, 80}},
                 {&heap_owner_call_slot57, 57, {0x1234, 80, 32}}};
    for (auto [byte, owner] :
         std::initializer_list<std::pair<uint32_t, uint32_t>>{{0x04, a2}, {0x05, b2}, {0x03, b1}}) {
        words(object, {0, byte << 24 | 1});
        for (const Case& c : cases) {
            g_calls.clear();
            uint32_t r = 0;
            switch (c.args.size()) {
            case 2: r = method(c.f, object, c.args[0], c.args[1]); break;
            default: r = method(c.f, object, c.args[0], c.args[1], c.args[2]); break;
            }
            EXPECT_EQ(r, marker(c.slot));
            EXPECT_EQ(g_calls, (std::vector<Call>{{owner, c.slot, c.args}})) << std::hex << byte;
        }
        g_calls.clear();
        const uint32_t block = method(&heap_owner_alloc, object, 20u);
        EXPECT_EQ(block, ld32(owner + kNext) - 20);
        method(&heap_free_in_owner, object, block);
        method(&heap_free_in_owner, object, 0u);
        EXPECT_EQ(calls_of(64), (std::vector<Call>{{owner, 64, {block}}}));
    }
}

TEST_F(HeapFront, StrdupInOwner) {
    const uint32_t h = heap(0);
    list(0x00800000, false, {h});
    const uint32_t object = 0x00900000;
    words(object, {0, 1});
    for (const char* text : {"", "heap text"}) {
        g_calls.clear();
        const uint32_t copy = method(&heap_strdup_in_owner, object, cstr(0x00910000, text));
        const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
        EXPECT_EQ(calls_of(52), (std::vector<Call>{{h, 52, {length}}}));
        ASSERT_NE(copy, 0u);
        EXPECT_STREQ(gstr(copy), text);
    }
    st32(h + kRegionEnd, ld32(h + kNext));
    EXPECT_EQ(method(&heap_strdup_in_owner, object, 0x00910000u), 0u) << "no room: 0, no copy";
}

// A heap byte whose entry is empty, beyond the list or in a missing list:
// the forwarders answer 0 and remove the slot's arguments themselves; free
// and strdup do nothing. Nothing is called.
TEST_F(HeapFront, EmptyOwnerEntryCallsNothing) {
    list(0x00800000, false, {heap(0), 0});
    const uint32_t object = 0x00900000;
    for (uint32_t byte : {0x02u, 0x08u, 0x01u}) {
        words(object, {0, byte << 24 | 1});
        g_calls.clear();
        EXPECT_EQ(method(&heap_owner_alloc, object, 8u), 0u);
        EXPECT_EQ(method(&heap_owner_alloc_aligned, object, 8u, 16u), 0u);
        EXPECT_EQ(method(&heap_owner_call_slot54, object, 2u, 4u), 0u);
        EXPECT_EQ(method(&heap_owner_call_slot56, object, 0x1234u, 8u), 0u);
        EXPECT_EQ(method(&heap_owner_call_slot57, object, 0x1234u, 8u, 4u), 0u);
        EXPECT_EQ(method(&heap_strdup_in_owner, object, cstr(0x00910000, "x")), 0u);
        method(&heap_free_in_owner, object, 0x1234u);
        EXPECT_TRUE(g_calls.empty()) << std::hex << byte;
    }
}

// The block-owner table: slot 28 (result out, key, value out) answers the
// heap byte recorded for a key.
class BlockOwnerLookup : public FrontTest {
protected:
    static constexpr uint32_t kTable = 0x00880000, kTableVt = 0x00881000;
    static inline uint32_t g_key = 0, g_value = 0;
    static void table_lookup() {
        record(28, 3);
        const bool known = arg(2) == g_key;
        if (known) st32(arg(3), g_value);
        st32(arg(1), ld32(known ? core::kStatusOkWord : core::kStatusFailedWord));
        g_cpu.eax = arg(1);
        ret(12);
    }
    void SetUp() override {
        FrontTest::SetUp();
        words(kTable, {kTableVt, 1});
        st32(kTableVt + 4 * 28, kFn + 0x1900);
        place(kFn + 0x1900, &table_lookup);
        g_key = 0x00C00010;
    }
    // Runs the lookup for `key`; answers {status word, heap}.
    std::pair<uint32_t, uint32_t> lookup(uint32_t key) {
        words(0x00890000, {0xCCCCCCCC, 0xCCCCCCCC});
        const uint32_t r = plain(&heap_lookup_block_owner, 0x00890000u, key, 0x00890004u);
        EXPECT_EQ(r, 0x00890000u);
        return {ld32(0x00890000), ld32(0x00890004)};
    }
};

TEST_F(BlockOwnerLookup, RecordedHeapByte) {
    const uint32_t a2 = heap(2), b1 = heap(1, true);
    list(0x00800000, false, {heap(0), heap(3), a2});
    list(0x00810000, true, {0, b1});
    st32(heap::kBlockOwnerTable, kTable);
    struct Case {
        uint32_t value;
        std::pair<uint32_t, uint32_t> expected;
    } cases[] = {{0x04, {kOk, a2}},     {0x03, {kOk, b1}},      {0x01, {kFailed, 0}},
                 {0x0A, {kFailed, 0}},  {0xFFFFFFFE, {kFailed, 0}}};
    for (const Case& c : cases) {
        g_value = c.value;
        EXPECT_EQ(lookup(g_key), c.expected) << std::hex << c.value;
    }
    EXPECT_EQ(lookup(0x1234), (std::pair{kFailed, 0u})) << "an unknown key";
    g_calls.clear();
    st32(heap::kBlockOwnerTable, 0);
    EXPECT_EQ(lookup(g_key), (std::pair{kFailed, 0u})) << "no table";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BlockOwnerLookup, EmptyEntryOfListBFails) {
    list(0x00810000, true, {heap(0, true), 0});
    st32(heap::kBlockOwnerTable, kTable);
    g_value = 3;
    EXPECT_EQ(lookup(g_key), (std::pair{kFailed, 0u}));
}

}  // namespace

namespace {

// A table whose lookup does not resolve answers nothing: the lookup fails
// even with the success word 0, as start-up sets it.
TEST_F(BlockOwnerLookup, UnresolvedTableLookupFails) {
    list(0x00800000, false, {heap(0)});
    st32(heap::kBlockOwnerTable, kTable);
    st32(kTableVt + 4 * 28, 0x00DEAD00);
    st32(core::kStatusOkWord, 0);
    words(0x00890000, {0xCCCCCCCC, 0xCCCCCCCC});
    plain(&heap_lookup_block_owner, 0x00890000u, g_key, 0x00890004u);
    EXPECT_EQ(ld32(0x00890000), kFailed);
    EXPECT_EQ(ld32(0x00890004), 0u);
}

}  // namespace
