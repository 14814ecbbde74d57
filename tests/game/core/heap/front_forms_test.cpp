// The open-flag and close rows of front_forms.mirel, read from the same file:
// each reads or clears the flag at its own offset, and closing calls the
// release hook (slot 29) while the heap is still open.
#include <iterator>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;
using mirel::thiscall;

struct Row {
    const char* name;
    uint32_t entry, open;
    mirel_fn fn;
};
#undef HEAP_FRONT
#undef HEAP_OPEN_FLAG
#undef HEAP_CLOSE
#define HEAP_FRONT(name, entry, forms, form)
#define HEAP_CLOSE(name, entry, open)
#define HEAP_OPEN_FLAG(name, entry, open) {#name, entry, open, &name},
const Row kOpenRows[] = {
#include "game/core/heap/front_forms.mirel"
};
#undef HEAP_OPEN_FLAG
#undef HEAP_CLOSE
#define HEAP_OPEN_FLAG(name, entry, open)
#define HEAP_CLOSE(name, entry, open) {#name, entry, open, &name},
const Row kCloseRows[] = {
#include "game/core/heap/front_forms.mirel"
};
#undef HEAP_FRONT
#undef HEAP_OPEN_FLAG
#undef HEAP_CLOSE

class HeapFrontRows : public HeapTest {};

uint8_t g_open_in_hook;
uint32_t g_open_at;

void release_hook() {
    g_open_in_hook = ld8(g_cpu.ecx + g_open_at);
    record(29, 0);
    mirel::ret();
}

TEST_F(HeapFrontRows, OpenFlagIsReadAtTheClassesOffsetIntoAlOnly) {
    ASSERT_EQ(std::size(kOpenRows), 4u);
    for (const Row& r : kOpenRows) {
        SCOPED_TRACE(r.name);
        for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
            gmemset(kHeap + 4, 0xEE, 252);
            st8(kHeap + r.open, flag);
            g_cpu.eax = 0x12345600u;
            thiscall(r.fn, kHeap);
            EXPECT_EQ(g_cpu.eax, 0x12345600u | flag);
        }
    }
}

TEST_F(HeapFrontRows, CloseCallsTheReleaseHookWhileOpenThenClears) {
    ASSERT_EQ(std::size(kCloseRows), 3u);
    slot(29, 0x00340000, release_hook);
    for (const Row& r : kCloseRows) {
        SCOPED_TRACE(r.name);
        g_calls.clear();
        g_open_at = r.open;
        gmemset(kHeap + 4, 0xEE, 252);
        st8(kHeap + r.open, 1);
        thiscall(r.fn, kHeap);
        EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 29, {}}}));
        EXPECT_EQ(g_open_in_hook, 1u);
        EXPECT_EQ(ld8(kHeap + r.open), 0u);
        EXPECT_EQ(ld8(kHeap + r.open + 1), 0xEEu);  // nothing beside the flag
    }
}

}  // namespace
