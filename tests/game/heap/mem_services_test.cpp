// The memory services' small members: fixed answers, the run-time heap
// forwarders, the string duplicate, the slot forwarders and the
// contiguous physical memory.
#include "game/heap/memory_test_support.h"

namespace {

using namespace mem_test;
using namespace heap;

constexpr uint32_t kNone = 0xFFFFFFFFu;

std::vector<std::vector<uint32_t>> g_seen;  // arguments of the stand-ins, in call order
uint32_t g_next_block = 0, g_alloc_answer_zero = 0;

template <unsigned N, unsigned Pops>
void seen() {
    std::vector<uint32_t> a;
    for (unsigned i = 1; i <= N; ++i) a.push_back(arg(i));
    g_seen.push_back(a);
    g_cpu.eax = 0x0B0B0000u + N;
    ret(Pops);
}
uint32_t next_block() {
    if (g_alloc_answer_zero) return 0;
    const uint32_t r = g_next_block;
    g_next_block += 0x1000;
    return r;
}
void services_alloc() {  // slot 2: (size)
    g_seen.push_back({arg(1)});
    g_cpu.eax = next_block();
    ret(4);
}
void phys_alloc_fake() {  // (size, highest, alignment, protection)
    g_seen.push_back({arg(1), arg(2), arg(3), arg(4)});
    g_cpu.eax = next_block();
    ret(16);
}

class MemServices : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        g_seen.clear();
        g_next_block = 0x00D00000;
        g_alloc_answer_zero = 0;
        slot(2, &services_alloc);
        place(kXapiPhysicalAlloc, &phys_alloc_fake);
        place(kXapiPhysicalFree, &seen<1, 4>);
    }
    // Calls `f` with `n` stack words as a guest caller would; checks that
    // the member removed `pops` bytes.
    uint32_t call_with(mirel_fn f, std::vector<uint32_t> args, uint32_t pops) {
        const uint32_t esp0 = g_cpu.esp;
        for (auto it = args.rbegin(); it != args.rend(); ++it) mirel::push(*it);
        g_cpu.ecx = kServices;
        mirel::call(f);
        EXPECT_EQ(g_cpu.esp, esp0 - 4 * args.size() + pops);
        g_cpu.esp = esp0;
        return g_cpu.eax;
    }
};

TEST_F(MemServices, FixedAnswers) {
    struct Case {
        mirel_fn f;
        unsigned args;
        uint32_t eax;
    };
    const Case cases[] = {{&heap_mem_page_size, 0, 0x1000},     {&heap_mem_granularity, 0, 0x10000},
                          {&heap_mem_return_8, 1, 8},           {&heap_mem_return_zero, 3, 0},
                          {&heap_mem_query1_unsupported, 1, kNone},
                          {&heap_mem_munmap_unsupported, 2, kNone},
                          {&heap_mem_mmap_unsupported, 6, kNone}};
    for (const Case& c : cases) {
        EXPECT_EQ(call_with(c.f, std::vector<uint32_t>(c.args, 0x1234), 4 * c.args), c.eax);
    }
}

TEST_F(MemServices, QueriesThatCannotBeAnswered) {
    const uint32_t out = 0x00B40000;
    words(out, {1, 2, 3});
    EXPECT_EQ(call_with(&heap_mem_query2_unsupported, {0x55, out, out + 4}, 12), 1u);
    EXPECT_EQ(ld32(out), kNone);
    EXPECT_EQ(ld32(out + 4), kNone);
    EXPECT_EQ(ld32(out + 8), 3u);
    words(out, {1, 2, 3});
    EXPECT_EQ(call_with(&heap_mem_query3_unsupported, {out, out + 4, out + 8}, 12), out);
    EXPECT_EQ(ld32(out), kNone);
    EXPECT_EQ(ld32(out + 4), kNone);
    EXPECT_EQ(ld32(out + 8), kNone);
    st32(out, 9);
    EXPECT_EQ(call_with(&heap_mem_succeed, {out, 1, 2, 3}, 16), out);
    EXPECT_EQ(ld32(out), FrontTest::kOk);
}

TEST_F(MemServices, StringDuplicate) {
    cstr(core::kEmptyText, "(empty)");
    const uint32_t text = cstr(0x00B50000, "heap");
    const uint32_t copy = method(&heap_mem_strdup, kServices, text);
    EXPECT_STREQ(gstr(copy), "heap");
    EXPECT_EQ(g_seen.back(), (std::vector<uint32_t>{5}));
    EXPECT_STREQ(gstr(method(&heap_mem_strdup, kServices, 0u)), "(empty)");
    st8(0x00B51000, 0);
    st8(g_next_block, 0x7F);
    const uint32_t empty = method(&heap_mem_strdup, kServices, 0x00B51000u);
    EXPECT_EQ(g_seen.back(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ld8(empty), 0);
    g_alloc_answer_zero = 1;
    EXPECT_EQ(method(&heap_mem_strdup, kServices, text), 0u);
}

TEST_F(MemServices, SlotForwardersKeepTheCallersStack) {
    struct Case {
        mirel_fn forwarder;
        uint32_t slot;
        unsigned args;
    };
    slot(7, &seen<1, 4>);
    slot(8, &seen<1, 4>);
    slot(9, &seen<2, 8>);
    slot(10, &seen<3, 12>);
    const Case cases[] = {{&heap_mem_forward_slot7, 7, 1},
                          {&heap_mem_forward_slot8, 8, 1},
                          {&heap_mem_forward_slot9, 9, 2},
                          {&heap_mem_forward_slot10, 10, 3}};
    for (const Case& c : cases) {
        g_seen.clear();
        std::vector<uint32_t> args;
        for (unsigned i = 0; i < c.args; ++i) args.push_back(0x100 * c.slot + i);
        EXPECT_EQ(call_with(c.forwarder, args, 4 * c.args), 0x0B0B0000u + c.args) << c.slot;
        EXPECT_EQ(g_seen, (std::vector<std::vector<uint32_t>>{args})) << c.slot;
    }
    g_seen.clear();
    EXPECT_EQ(call_with(&heap_mem_forward_slot2, {0x40}, 4), 0x00D00000u);
    EXPECT_EQ(g_seen, (std::vector<std::vector<uint32_t>>{{0x40}}));
}

TEST_F(MemServices, RunTimeHeapForwarders) {
    place(kRtlCalloc, &seen<2, 0>);
    place(kRtlRealloc, &seen<2, 0>);
    place(kRtlFree, &seen<1, 0>);
    EXPECT_EQ(call_with(&heap_mem_crt_calloc, {3, 16}, 8), 0x0B0B0002u);
    EXPECT_EQ(call_with(&heap_mem_crt_realloc, {0x5000, 64}, 8), 0x0B0B0002u);
    call_with(&heap_mem_crt_free, {0x5000}, 4);
    EXPECT_EQ(g_seen, (std::vector<std::vector<uint32_t>>{{3, 16}, {0x5000, 64}, {0x5000}}));
}

TEST_F(MemServices, PhysicalMemory) {
    EXPECT_EQ(call_with(&heap_phys_alloc, {0x3000}, 4), 0x00D00000u);
    EXPECT_EQ(g_seen.back(), (std::vector<uint32_t>{0x3000, kNone, 0, 0x404}));
    call_with(&heap_phys_free, {0x00D00000}, 4);
    EXPECT_EQ(g_seen.back(), (std::vector<uint32_t>{0x00D00000}));
}

TEST_F(MemServices, PhysicalResize) {
    const uint32_t old = 0x00E00000;
    gmemset(old, 0xAB, 0x2000);
    struct Case {
        const char* what;
        uint32_t block, new_size, old_size;
        uint32_t copied;  // bytes copied into the new block
        bool freed;
    };
    const Case cases[] = {{"larger", old, 0x2000, 0x1000, 0x1000, true},
                          {"smaller", old, 0x800, 0x2000, 0x800, true},
                          {"old size 0", old, 0x1000, 0, 0, true},
                          {"no old block", 0, 0x1000, 0x1000, 0, false}};
    for (const Case& c : cases) {
        g_seen.clear();
        const uint32_t fresh = g_next_block;
        gmemset(fresh, 0, 0x1000);
        EXPECT_EQ(call_with(&heap_phys_realloc, {c.block, c.new_size, c.old_size}, 12), fresh) << c.what;
        EXPECT_EQ(g_seen[0], (std::vector<uint32_t>{c.new_size, kNone, 0, 0x404})) << c.what;
        if (c.copied) {
            EXPECT_EQ(ld8(fresh + c.copied - 1), 0xAB) << c.what;
        }
        if (c.copied < 0x1000) {
            EXPECT_EQ(ld8(fresh + c.copied), 0) << c.what;
        }
        EXPECT_EQ(g_seen.size(), c.freed ? 2u : 1u) << c.what;
        if (c.freed) {
            EXPECT_EQ(g_seen[1], (std::vector<uint32_t>{old})) << c.what;
        }
    }
    // No new block: 0, and the old block stays.
    g_seen.clear();
    g_alloc_answer_zero = 1;
    EXPECT_EQ(call_with(&heap_phys_realloc, {old, 0x1000, 0x1000}, 12), 0u);
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(MemServices, BroadcastReachesEveryOpenHeap) {
    heap_slot(94, &front_test::marked<94, 1>);
    const uint32_t a = heap(0), b = heap(1, true), closed = heap(2);
    st8(closed + front_test::kHeapOpen, 0);
    list(0x00B60000, false, {a, closed});
    list(0x00B61000, true, {b});
    front_test::g_calls.clear();
    call_with(&heap_mem_broadcast_slot94, {0x42}, 4);
    std::vector<uint32_t> reached;
    for (const front_test::Call& c : calls_of(94)) {
        EXPECT_EQ(c.args, (std::vector<uint32_t>{0x42}));
        reached.push_back(c.self);
    }
    EXPECT_EQ(reached, (std::vector<uint32_t>{b, a}));
}

}  // namespace
