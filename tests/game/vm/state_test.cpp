// Opening and closing a state: the stack sizes, the parts the set-up builds,
// every block given back at close, a failure at each allocation of the
// opening, and the default message function.
#include <set>

#include "platform/crt.h"
#include "vm_fixture.h"

namespace {

using namespace vmtest;

std::string g_console;
void capture(uint32_t, const char* text, uint32_t length) { g_console.append(text, length); }

class VmOpenClose : public VmTest {
public:
    void SetUp() override {
        VmTest::SetUp();
        g_console.clear();
        crt_set_console_sink(capture);
    }
    void TearDown() override {
        crt_set_console_sink(nullptr);
        VmTest::TearDown();
    }
    static uint32_t open(int32_t size, uint32_t heap) {
        return ccall(&vm_open, static_cast<uint32_t>(size), heap);
    }
};

TEST_F(VmOpenClose, OpenSizesTheStackAndBuildsEveryPart) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 1024}, {100, 120}, {1, 21}};
    for (const auto& [request, slots] : cases) {
        const uint32_t S = open(request, kHeapObject);
        ASSERT_NE(S, 0u) << request;
        EXPECT_EQ(lds32(S + kStateStackSlots), slots) << request;
        EXPECT_EQ(ld32(S + kStateStackEnd), ld32(S + kStateStackBase) + (slots - 1) * kValueSize);
        EXPECT_EQ(ld32(S + kStateTop), ld32(S + kStateStackBase)) << "the stack is empty again";
        EXPECT_EQ(lds32(S + kStateMaxTag), 5);
        EXPECT_EQ(lds32(S + kStateRefCount), 1);
        EXPECT_EQ(lds32(ld32(S + kStateRefs) + kRefState), kRefLocked);
        EXPECT_EQ(value_tag(ld32(S + kStateRefs) + kRefValue), kTagTable);
        EXPECT_EQ(ld32(S + kStateGcThreshold), 2 * ld32(S + kStateBytesInUse));
        EXPECT_EQ(ld32(S + kStateHeap), kHeapObject);
        EXPECT_EQ(ld32(S + kStateHooksEnabled), 1u);
        const uint32_t handler = ccall(&vm_table_get_global, S, kTextErrorHandler);
        ASSERT_EQ(value_tag(handler), kTagFunction);
        EXPECT_EQ(ld32(value_ptr(handler) + kClosureFunction), kVmDefaultErrorHandler);
        EXPECT_EQ(ld16(value_ptr(handler) + kClosureIsNative), 1u);
        // The reserved words are registered: "while" is word 17.
        const uint32_t word = string_intern_cstr(S, text("while"));
        EXPECT_EQ(lds32(word + kStringMark), kMarkReserved + 17);
        ccall(&vm_close, S);
    }
}

TEST_F(VmOpenClose, CloseGivesBackEveryBlock) {
    for (const uint32_t heap : {kHeapObject, 0u}) {
        const std::set<uint32_t> before = g_live;
        const uint32_t S = open(0, heap);
        ASSERT_NE(S, 0u);
        // Some of everything: strings, tables, a tag, a reference, scratch.
        for (int i = 0; i < 40; ++i) {
            const uint32_t t = text("string " + std::to_string(i));
            ccall(&vm_pushstring, S, t);
        }
        ccall(&vm_newtable, S);
        ccall(&vm_setglobal, S, text("t"));
        ccall(&vm_newtag, S);
        ccall(&vm_ref, S, 0);
        ccall(&vm_scratch_reserve, S, 1000);
        ccall(&vm_settop, S, 0);
        EXPECT_GT(g_live.size(), before.size() + 40);
        ccall(&vm_close, S);
        EXPECT_EQ(g_live, before) << heap;
    }
}

TEST_F(VmOpenClose, AFailureAtEachAllocationReturnsZeroAndLeaksNothing) {
    int refused = 0;
    for (int k = 0;; ++k) {
        ASSERT_LT(k, 1000);
        const std::set<uint32_t> before = g_live;
        g_allocs_left = k;
        const uint32_t S = open(0, kHeapObject);
        g_allocs_left = -1;
        if (S != 0) {
            ccall(&vm_close, S);
            EXPECT_EQ(g_live, before);
            break;
        }
        ++refused;
        EXPECT_EQ(g_live, before) << "failure at allocation " << k;
    }
    EXPECT_GT(refused, 10);  // the record, globals, stack, string tables, words, tags, refs, closure
}

TEST_F(VmOpenClose, DefaultHandlerWritesTheMessageOrTheNoMessageText) {
    const uint32_t S = open(0, kHeapObject);
    ASSERT_NE(S, 0u);
    struct Case {
        bool text;
        std::string expected;
    } cases[] = {{true, "script failed\n"}, {false, "(no message)\n"}};
    for (const Case& c : cases) {
        g_console.clear();
        ccall(&vm_getglobal, S, kTextErrorHandler);
        if (c.text) ccall(&vm_pushstring, S, text("script failed"));
        else ccall(&vm_newtable, S);
        EXPECT_EQ(ccall(&vm_call, S, 1u, static_cast<uint32_t>(-1)), 0u);
        EXPECT_EQ(g_console, c.expected);
        EXPECT_EQ(ccall(&vm_gettop, S), 0u) << "no results";
    }
    ccall(&vm_close, S);
}

}  // namespace
