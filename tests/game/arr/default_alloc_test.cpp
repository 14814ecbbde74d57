// Default sub-heap allocation and reallocation in the heap that holds a
// block.
#include "game/arr/default_alloc.h"

#include "game/heap/front.h"
#include "game/heap/front_test_support.h"

namespace {

using namespace front_test;
using namespace mirel;

class ArrDefaultAlloc : public FrontTest {
protected:
    uint32_t a = 0, b = 0;
    void SetUp() override {
        FrontTest::SetUp();
        a = heap(0);
        b = heap(1);
        list(0x00800000, false, {a, b});
        base_context(context(0, {{2, a}}));
        st32(core::kContextStack + 4, context(1, {{2, b}}));
    }
};

TEST_F(ArrDefaultAlloc, ForwardersUseTheDefaultSubheapOfTheContextInForce) {
    struct Case {
        mirel_fn f;
        std::vector<uint32_t> args;
        uint32_t slot;
    } cases[] = {{&arr_default_alloc, {100}, 52},
                 {&arr_default_alloc_aligned, {64, 16}, 53},
                 {&arr_default_call_slot54, {4, 9}, 54},
                 {&obj_realloc, {0, 100}, 52},
                 {&obj_realloc_aligned, {0, 64, 16}, 53},
                 {&obj_realloc_thunk, {0, 100}, 52},
                 {&obj_realloc_aligned_thunk, {0, 64, 16}, 53}};
    for (uint32_t index : {0u, 1u}) {
        st32(core::kContextStackIndex, index);
        const uint32_t sub = index == 0 ? a : b;
        for (const Case& c : cases) {
            g_calls.clear();
            const uint32_t r = c.args.size() == 1 ? plain(c.f, c.args[0])
                               : c.args.size() == 2 ? plain(c.f, c.args[0], c.args[1])
                                                    : plain(c.f, c.args[0], c.args[1], c.args[2]);
            std::vector<uint32_t> passed = c.args;
            if (c.f == &obj_realloc || c.f == &obj_realloc_aligned || c.f == &obj_realloc_thunk ||
                c.f == &obj_realloc_aligned_thunk) {
                passed.erase(passed.begin());  // the null block is not passed on
            }
            const std::vector<Call> heap_calls = [] {
                std::vector<Call> v;
                for (const Call& call : g_calls) {
                    if (call.slot != 22) v.push_back(call);
                }
                return v;
            }();
            EXPECT_EQ(heap_calls, (std::vector<Call>{{sub, c.slot, passed}})) << c.slot;
            if (c.slot != 52) {
                EXPECT_EQ(r, marker(c.slot));
            }
        }
    }
}

TEST_F(ArrDefaultAlloc, ReallocationGoesToTheHeapThatHoldsTheBlock) {
    st32(core::kContextStackIndex, 1);  // default sub-heap b, block of a
    const uint32_t block = kRegions + 0x20;
    g_calls.clear();
    EXPECT_EQ(plain(&obj_realloc, block, 200u), marker(56));
    EXPECT_EQ(plain(&obj_realloc_aligned_thunk, block, 200u, 32u), marker(57));
    EXPECT_EQ(calls_of(56), (std::vector<Call>{{a, 56, {block, 200}}}));
    EXPECT_EQ(calls_of(57), (std::vector<Call>{{a, 57, {block, 200, 32}}}));

    g_calls.clear();
    EXPECT_EQ(plain(&obj_realloc, 0x00C00000u, 200u), 0u) << "a block that no heap holds";
    EXPECT_EQ(plain(&obj_realloc_aligned, 0x00C00000u, 200u, 8u), 0u);
    EXPECT_TRUE(calls_of(56).empty());
    EXPECT_TRUE(calls_of(57).empty());
}

TEST_F(ArrDefaultAlloc, NoContextOrNoDefaultSubheapCallsNothing) {
    for (uint32_t index : {4u, 0xFFFFFFFFu, 2u}) {  // entry 2 of the table is empty
        st32(core::kContextStackIndex, index);
        g_calls.clear();
        EXPECT_EQ(plain(&arr_default_alloc, 8u), 0u);
        EXPECT_EQ(plain(&arr_default_alloc_aligned, 8u, 8u), 0u);
        EXPECT_EQ(plain(&arr_default_call_slot54, 4u, 2u), 0u);
        EXPECT_EQ(plain(&obj_realloc, 0u, 8u), 0u);
        EXPECT_EQ(plain(&obj_realloc_aligned, 0u, 8u, 8u), 0u);
        EXPECT_TRUE(g_calls.empty()) << index;
    }
    base_context(context(2, {{0, a}}));
    g_calls.clear();
    EXPECT_EQ(plain(&arr_default_alloc, 8u), 0u) << "id 2 only, no fallback";
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCtx + 0x2000, 22, {2}}}));
}

}  // namespace
