// Calls and errors: result adjustment, calling values through their
// function method, the stack limit and its reserve, errors without a
// recovery point, hooks, and nesting of protected runs.
#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmCalls : public VmTest {};

// Returns as many numbers (10, 20, ...) as the global count says.
int g_results = 0;
void give_results() {
    const uint32_t L = arg(1);
    for (int i = 1; i <= g_results; ++i) {
        set_number(ld32(L + kStateTop), 10.0 * i);
        push_check(L);
    }
    g_cpu.eax = static_cast<uint32_t>(g_results);
    ret();
}

TEST_F(VmCalls, ResultsAreAdjustedToTheWantedCount) {
    struct Case {
        int given;
        int32_t wanted;
        int expected;
    };
    for (const Case c : {Case{0, 1, 1}, Case{3, -1, 3}, Case{3, 1, 1}, Case{1, 3, 3}, Case{2, 0, 0}}) {
        g_results = c.given;
        ccall(&vm_settop, L, 0);
        push_number(99);  // stays below the function
        push_native(give_results);
        push_number(1);
        push_number(2);
        EXPECT_EQ(call(2, c.wanted), kStatusOk);
        ASSERT_EQ(gettop(), 1 + c.expected) << c.given << " " << c.wanted;
        EXPECT_EQ(num_at(1), 99.0);
        for (int i = 0; i < c.expected; ++i) {
            if (i < c.given) {
                EXPECT_EQ(num_at(2 + i), 10.0 * (i + 1));
            } else {
                EXPECT_EQ(ccall(&vm_type, L, static_cast<uint32_t>(2 + i)), static_cast<uint32_t>(kTagNil));
            }
        }
    }
}

// Records its arguments' types and the first one's identity.
std::vector<int32_t> g_arg_types;
uint32_t g_first_arg = 0;
void record_args() {
    const uint32_t L = arg(1);
    g_arg_types.clear();
    const int32_t n = static_cast<int32_t>(ccall(&vm_gettop, L));
    for (int32_t i = 1; i <= n; ++i) g_arg_types.push_back(static_cast<int32_t>(ccall(&vm_type, L, i)));
    g_first_arg = ccall(&vm_topointer, L, 1);
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmCalls, ATableIsCalledThroughItsFunctionMethod) {
    const int32_t tag = newtag(L);
    push_native(record_args);
    ccall(&vm_settagmethod, L, static_cast<uint32_t>(tag), ld32(kEventNames + 4 * kEventFunction));
    ccall(&vm_newtable, L);
    ccall(&vm_settag, L, static_cast<uint32_t>(tag));
    const uint32_t table = ccall(&vm_topointer, L, 1);
    push_number(1);
    push_text("two");
    EXPECT_EQ(call(2, 0), kStatusOk);
    EXPECT_EQ(g_arg_types, (std::vector<int32_t>{kTagTable, kTagNumber, kTagString}));
    EXPECT_EQ(g_first_arg, table);
    EXPECT_EQ(gettop(), 0);
}

TEST_F(VmCalls, CallingANumberFailsWithTopBackAtTheFunction) {
    push_number(7);  // below
    push_number(3);  // the "function"
    push_number(1);
    const uint32_t func = top() - 2 * kValueSize;
    EXPECT_EQ(call(1, 1), kStatusRun);
    EXPECT_EQ(top(), func);
    EXPECT_EQ(num_at(1), 7.0);
    EXPECT_EQ(ld32(L + kStateErrorHandler), 0u);
}

// Pushes nils until the stack overflows.
void overflow() {
    const uint32_t L = arg(1);
    for (int i = 0; i < 5000; ++i) ccall(&vm_pushnil, L);
    ADD_FAILURE() << "no overflow";
    g_cpu.eax = 0;
    ret();
}
// The message handler for overflow tests: records the room it was given,
// and overflows again when asked.
std::vector<uint32_t> g_room;
bool g_overflow_in_handler = false;
void overflow_handler() {
    const uint32_t L = arg(1);
    g_room.push_back(ccall(&vm_stackspace, L));
    g_messages.push_back(gstr(ccall(&vm_tostring, L, 1)));
    if (g_overflow_in_handler) {
        for (int i = 0; i < 5000; ++i) ccall(&vm_pushnil, L);
    }
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmCalls, TheFirstOverflowLendsTheReserveToTheHandler) {
    push_native(overflow_handler);
    ccall(&vm_setglobal, L, kTextErrorHandler);
    g_room.clear();
    const uint32_t end = ld32(L + kStateStackEnd);
    push_native(overflow);
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"stack overflow"}));
    // The handler ran with the 40 reserve slots beyond the normal end, less
    // its own frame (function, message).
    ASSERT_EQ(g_room.size(), 1u);
    EXPECT_GE(g_room[0], 30u);
    EXPECT_EQ(ld32(L + kStateStackEnd), end);
    EXPECT_EQ(gettop(), 0);
    // A second overflow after the reserve came back behaves the same.
    push_native(overflow);
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(ld32(L + kStateStackEnd), end);
}

TEST_F(VmCalls, AnOverflowInsideTheHandlerGivesStatusFive) {
    push_native(overflow_handler);
    ccall(&vm_setglobal, L, kTextErrorHandler);
    g_overflow_in_handler = true;
    const uint32_t end = ld32(L + kStateStackEnd);
    push_native(overflow);
    EXPECT_EQ(call(0, 0), kStatusErrorInError);
    g_overflow_in_handler = false;
    EXPECT_EQ(g_messages.size(), 1u);  // status 5 has no message
    EXPECT_EQ(ld32(L + kStateStackEnd), end);
    EXPECT_EQ(gettop(), 0);
}

// Raises a script error with a message.
void fail() {
    const uint32_t L = arg(1);
    ccall(&vm_error, L, kTextConcatTooLong);
    ADD_FAILURE() << "vm_error returned";
}
// Prints what the handler is shown, for the process-ending test.
void print_message() {
    const uint32_t L = arg(1);
    std::fprintf(stderr, "handler saw: %s\n", gstr(ccall(&vm_tostring, L, 1)));
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmCalls, AnErrorWithoutRecoveryPointShowsTheHandlerThenEndsTheProgram) {
    push_native(print_message);
    ccall(&vm_setglobal, L, kTextErrorHandler);
    push_native(fail);
    EXPECT_EXIT(ccall(&vm_rawcall, L, 0, 0), ::testing::ExitedWithCode(1),
                "handler saw: string too long\nhandler saw: error outside protection");
}

// Hooks: record each event and whether hooks were off while they ran; the
// call hook also calls a native function, whose call must not be hooked.
std::vector<std::string> g_hook_events;
bool g_hooks_were_on = false;
void hook() {
    const uint32_t L = arg(1), record = arg(2);
    g_hook_events.push_back(gstr(ld32(record + kDebugEvent)));
    g_hooks_were_on |= ld32(L + kStateHooksEnabled) != 0;
    ccall(&vm_pushcclosure, L, kNatives + 0x30, 0);  // a native function
    ccall(&vm_pushstring, L, kTextLineEvent);
    ccall(&vm_rawcall, L, 1, 0);
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmCalls, HooksWrittenIntoTheStateRunButNeverNested) {
    st32(L + kStateCallHook, native(hook));
    g_results = 2;
    push_native(give_results);
    EXPECT_EQ(call(0, -1), kStatusOk);
    EXPECT_EQ(g_hook_events, (std::vector<std::string>{"call", "return"}));
    EXPECT_FALSE(g_hooks_were_on);
    EXPECT_EQ(ld32(L + kStateHooksEnabled), 1u);
    EXPECT_EQ(gettop(), 2);  // the hooks left the results alone
    // A line hook gets the line in its record.
    st32(L + kStateCallHook, 0);
    g_hook_events.clear();
    line_hook(L, stack(), 12, native(hook));
    EXPECT_EQ(g_hook_events, (std::vector<std::string>{"line"}));
    EXPECT_EQ(gettop(), 2);
    // With hooks off nothing runs.
    st32(L + kStateHooksEnabled, 0);
    line_hook(L, stack(), 13, native(hook));
    EXPECT_EQ(g_hook_events.size(), 1u);
}

// Protected calls nested as deep as the global asks; each level records the
// status of the level below.
int g_depth_wanted = 0, g_depth_reached = 0;
std::vector<uint32_t> g_statuses;
uint32_t g_nest_address = 0;
void nest_level() {
    const uint32_t L = arg(1);
    const int depth = ++g_depth_reached;
    if (depth < g_depth_wanted) {
        ccall(&vm_pushcclosure, L, g_nest_address, 0);
        g_statuses.push_back(ccall(&vm_call, L, 0, 0));
    }
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmCalls, TheThirtyThirdNestedProtectedCallIsRefusedAndTheRestUnwind) {
    g_nest_address = native(nest_level);
    g_depth_wanted = 40;
    g_depth_reached = 0;
    g_statuses.clear();
    ccall(&vm_pushcclosure, L, g_nest_address, 0);
    EXPECT_EQ(call(0, 0), kStatusOk);
    // Levels 1..32 ran under their own points; the 33rd call was refused
    // with an error at the 32nd point, which level 31 saw; the others
    // completed.
    EXPECT_EQ(g_depth_reached, 32);
    ASSERT_EQ(g_statuses.size(), 31u);
    EXPECT_EQ(g_statuses.front(), kStatusRun);  // the innermost completed first
    for (size_t i = 1; i < g_statuses.size(); ++i) EXPECT_EQ(g_statuses[i], kStatusOk) << i;
    EXPECT_EQ(gettop(), 0);
    EXPECT_EQ(ld32(L + kStateErrorHandler), 0u);
    EXPECT_EQ(mirel_setjmp_live(), 0);
}

// fail_inner: a protected call of `fail`, then an error of its own.
uint32_t g_inner_status = 0;
void fail_after_inner() {
    const uint32_t L = arg(1);
    ccall(&vm_pushcclosure, L, ccall(&vm_tocfunction, L, 1), 0);
    g_inner_status = ccall(&vm_call, L, 0, 0);
    ccall(&vm_error, L, 0);
}

TEST_F(VmCalls, AfterManyProtectedCallsNestedFailuresStillUnwind) {
    const uint32_t fail_at = native(fail);
    g_results = 1;
    for (int depth = 0; depth < 100; ++depth) {
        ccall(&vm_settop, L, static_cast<uint32_t>(depth));
        if (depth % 2 == 0) {
            push_native(give_results);
            ASSERT_EQ(call(0, 1), kStatusOk);
            EXPECT_EQ(gettop(), depth + 1);
        } else {
            ccall(&vm_pushcclosure, L, fail_at, 0);
            ASSERT_EQ(call(0, 1), kStatusRun);
            EXPECT_EQ(gettop(), depth);
        }
    }
    EXPECT_EQ(mirel_setjmp_live(), 0);
    ccall(&vm_settop, L, 0);
    push_native(fail_after_inner);
    ccall(&vm_pushcclosure, L, fail_at, 0);  // its argument: the function to call
    g_inner_status = 99;
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(call(1, 0), kStatusRun);
    EXPECT_EQ(g_inner_status, kStatusRun);
    EXPECT_EQ(gettop(), 0);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(ld32(L + kStateErrorHandler), 0u);
    EXPECT_EQ(mirel_setjmp_live(), 0);
}

}  // namespace
}  // namespace vmtest
