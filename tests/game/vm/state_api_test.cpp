// A fresh state and the native interface: sizes, references, absent
// indices, conversions, counts, collection thresholds, and the operations
// whose misuse is refused with a script error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmState : public VmTest {};

TEST_F(VmState, AFreshStateHasItsStackReferencesAndHandler) {
    EXPECT_EQ(lds32(L + kStateStackSlots), 1024);
    EXPECT_EQ(ld32(L + kStateStackEnd), stack() + 1023 * kValueSize);
    // The block holds the 40 reserve slots beyond the 1,024.
    EXPECT_EQ(ld32(stack() - 4), (1024u + 40u) * kValueSize);
    EXPECT_EQ(top(), stack());
    EXPECT_EQ(ld32(L + kStateNativeBase), stack());
    EXPECT_EQ(gettop(), 0);
    EXPECT_EQ(ccall(&vm_stackspace, L), 1023u);
    // Reference 0 is the registry; the next two are 1 and 2; nil takes none.
    ccall(&vm_newtable, L);
    EXPECT_EQ(ccall(&vm_ref, L, 1), 1u);
    push_text("held");
    EXPECT_EQ(ccall(&vm_ref, L, 0), 2u);
    ccall(&vm_pushnil, L);
    EXPECT_EQ(ccall(&vm_ref, L, 1), 0xFFFFFFFFu);
    EXPECT_EQ(lds32(L + kStateRefCount), 3);
    EXPECT_EQ(gettop(), 0);
    const uint32_t refs = ld32(L + kStateRefs);
    EXPECT_EQ(lds32(refs + kRefSize * 1 + kRefState), kRefLocked);
    EXPECT_EQ(lds32(refs + kRefSize * 2 + kRefState), kRefHeld);
    // Getting them back: -1 is nil, past the array nothing.
    EXPECT_EQ(ccall(&vm_getref, L, 2), 1u);
    EXPECT_EQ(str_at(-1), "held");
    EXPECT_EQ(ccall(&vm_getref, L, 0xFFFFFFFFu), 1u);
    EXPECT_EQ(ccall(&vm_type, L, 0xFFFFFFFFu), static_cast<uint32_t>(kTagNil));
    EXPECT_EQ(ccall(&vm_getref, L, 3), 0u);
    EXPECT_EQ(gettop(), 2);
}

TEST_F(VmState, AnIndexPastTheTopIsAbsent) {
    push_number(5);
    const uint32_t absent = 2;  // gettop + 1
    EXPECT_EQ(ccall(&vm_type, L, absent), 0xFFFFFFFFu);
    EXPECT_EQ(ccall(&vm_tag, L, absent), 0xFFFFFFFEu);
    EXPECT_EQ(num_at(2), 0.0);
    EXPECT_EQ(ccall(&vm_tostring, L, absent), 0u);
    EXPECT_EQ(ccall(&vm_strlen, L, absent), 0u);
    EXPECT_EQ(ccall(&vm_isnumber, L, absent), 0u);
    EXPECT_EQ(ccall(&vm_isstring, L, absent), 0u);
    EXPECT_EQ(ccall(&vm_lessthan, L, 1, absent), 0u);
    EXPECT_EQ(ccall(&vm_typename, L, 0xFFFFFFFFu), kTextNoValue);
    EXPECT_STREQ(gstr(ccall(&vm_typename, L, kTagTable)), "table");
}

TEST_F(VmState, ConversionsChangeTheSlotInPlace) {
    push_text(" 12 ");
    push_number(0.25);
    push_text("12a");
    EXPECT_EQ(ccall(&vm_isnumber, L, 1), 1u);
    EXPECT_EQ(ccall(&vm_type, L, 1), static_cast<uint32_t>(kTagNumber));
    EXPECT_EQ(num_at(1), 12.0);
    EXPECT_EQ(str_at(2), "0.25");
    EXPECT_EQ(ccall(&vm_type, L, 2), static_cast<uint32_t>(kTagString));
    EXPECT_EQ(ccall(&vm_isnumber, L, 3), 0u);
    EXPECT_EQ(num_at(3), 0.0);
    EXPECT_EQ(ccall(&vm_type, L, 3), static_cast<uint32_t>(kTagString));
}

// A table with the given number keys (and values 1) pushed on the stack.
void fill(VmTest& t, uint32_t L, std::initializer_list<double> keys) {
    ccall(&vm_newtable, L);
    for (double k : keys) {
        t.push_number(k);
        t.push_number(1);
        ccall(&vm_rawset, L, 0xFFFFFFFDu);
    }
}

TEST_F(VmState, ElementCountsTruncateTheCountFieldOrTheLargestKey) {
    ccall(&vm_newtable, L);
    ccall(&vm_pushstring, L, kTextCountField);
    push_number(3.9);
    ccall(&vm_rawset, L, 1);
    EXPECT_EQ(ccall(&vm_getn, L, 1), 3u);
    fill(*this, L, {1, 2, 10});
    EXPECT_EQ(ccall(&vm_getn, L, 2), 10u);
    fill(*this, L, {-5});
    EXPECT_EQ(ccall(&vm_getn, L, 3), 0u);
    // A key whose value is nil does not count.
    fill(*this, L, {1, 7});
    push_number(7);
    ccall(&vm_pushnil, L);
    ccall(&vm_rawset, L, 4);
    EXPECT_EQ(ccall(&vm_getn, L, 4), 1u);
}

TEST_F(VmState, CollectionThresholdsAreKeptInKiB) {
    struct Case {
        uint32_t kib;
        uint32_t threshold;
    };
    for (const Case c : {Case{4194304, 0xFFFFFFFFu}, Case{4194303, 4194303u * 1024}, Case{0x80000000u, 0xFFFFFFFFu}}) {
        ccall(&vm_setgcthreshold, L, c.kib);
        EXPECT_EQ(ld32(L + kStateGcThreshold), c.threshold) << c.kib;
        EXPECT_EQ(ccall(&vm_getgcthreshold, L), c.threshold >> 10);
    }
    EXPECT_EQ(ccall(&vm_getgccount, L), ld32(L + kStateBytesInUse) >> 10);
}

TEST_F(VmState, StackOperationsMoveWholeValues) {
    for (double d : {1.0, 2.0, 3.0, 4.0}) push_number(d);
    ccall(&vm_insert, L, 2);  // 1 4 2 3
    ccall(&vm_remove, L, 1);  // 4 2 3
    ccall(&vm_pushvalue, L, 0xFFFFFFFDu);  // 4 2 3 4
    std::vector<double> got;
    for (int i = 1; i <= gettop(); ++i) got.push_back(num_at(i));
    EXPECT_EQ(got, (std::vector<double>{4, 2, 3, 4}));
    ccall(&vm_settop, L, 0xFFFFFFFEu);  // drops one
    EXPECT_EQ(gettop(), 3);
    ccall(&vm_settop, L, 5);
    EXPECT_EQ(ccall(&vm_type, L, 5), static_cast<uint32_t>(kTagNil));
    ccall(&vm_settop, L, 0);
    EXPECT_EQ(top(), stack());
}

TEST_F(VmState, TagsOfUserdataAndTablesAreSetOnlyToCreatedTags) {
    const int32_t tag = newtag(L);
    ccall(&vm_pushusertag, L, 0x1234, static_cast<uint32_t>(tag));
    EXPECT_EQ(ccall(&vm_tag, L, 1), static_cast<uint32_t>(tag));
    EXPECT_EQ(ccall(&vm_touserdata, L, 1), 0x1234u);
    ccall(&vm_newtable, L);
    ccall(&vm_settag, L, static_cast<uint32_t>(tag));
    EXPECT_EQ(ccall(&vm_tag, L, 2), static_cast<uint32_t>(tag));
    EXPECT_EQ(ccall(&vm_type, L, 2), static_cast<uint32_t>(kTagTable));
}

TEST_F(VmState, TraversalEndsByPoppingTheKey) {
    fill(*this, L, {1, 2});
    ccall(&vm_pushnil, L);
    std::vector<double> keys;
    while (ccall(&vm_next, L, 1) != 0) {
        keys.push_back(num_at(-2));
        EXPECT_EQ(num_at(-1), 1.0);
        ccall(&vm_settop, L, 0xFFFFFFFEu);  // keep the key
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<double>{1, 2}));
    EXPECT_EQ(gettop(), 1);  // the key is gone, the table stays
}

TEST_F(VmState, PushesOfNothingAndOfBadTags) {
    ccall(&vm_pushstring, L, 0);
    EXPECT_EQ(ccall(&vm_type, L, 1), static_cast<uint32_t>(kTagNil));
    // A tag that was not created is refused for userdata and for settag,
    // whatever the value on top.
    push_native([] {
        ccall(&vm_pushusertag, arg(1), 0x10, 7);
        g_cpu.eax = 0;
        ret();
    });
    EXPECT_EQ(call(0, 0), kStatusRun);
    push_native([] {
        ccall(&vm_newtable, arg(1));
        ccall(&vm_settag, arg(1), kTagString);
        g_cpu.eax = 0;
        ret();
    });
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"bad userdata tag 7", "3: tag not created"}));
    // A number on top of a created tag names its type.
    newtag(L);
    push_native([] {
        push_number_raw(arg(1), 1);
        ccall(&vm_settag, arg(1), 6);
        g_cpu.eax = 0;
        ret();
    });
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_EQ(g_messages.back(), "number cannot have tags");
}

TEST_F(VmState, AFailedAllocationEndsTheProtectedCallWithStatusFour) {
    push_native([] {
        g_heap_refuses = true;
        ccall(&vm_newtable, arg(1));
        ADD_FAILURE() << "the allocation returned";
    });
    push_number(1);
    EXPECT_EQ(call(1, 0), kStatusMemory);
    g_heap_refuses = false;
    EXPECT_TRUE(g_messages.empty());  // no message for memory
    EXPECT_EQ(gettop(), 0);
    // The state goes on working.
    push_text("after");
    EXPECT_EQ(str_at(1), "after");
}

TEST_F(VmState, WithoutAFunctionHandlerErrorsPassSilently) {
    ccall(&vm_pushnil, L);
    ccall(&vm_setglobal, L, kTextErrorHandler);
    push_native([] {
        ccall(&vm_error, arg(1), kTextConcatTooLong);
    });
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(gettop(), 0);
}

// ---------------------------------------------------------------- refused misuse

// Each case misuses one operation inside a native function run by vm_call.
struct Misuse {
    const char* name;
    void (*run)(uint32_t L);
};
const Misuse* g_misuse = nullptr;

void misuse_native() {
    const uint32_t L = arg(1);
    g_misuse->run(L);
    g_cpu.eax = 0;
    ret();
}

const Misuse kMisuses[] = {
    {"rawget on a number", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_rawget, L, 1); }},
    {"rawgeti on a string", [](uint32_t L) { ccall(&vm_rawgeti, L, 2, 1); }},
    {"rawset on a number", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_pushnil, L); ccall(&vm_rawset, L, 1); }},
    {"rawseti on a number", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_rawseti, L, 1, 1); }},
    {"next on a number", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_next, L, 1); }},
    {"getn on a string", [](uint32_t L) { ccall(&vm_getn, L, 2); }},
    {"setglobals with a number", [](uint32_t L) { ccall(&vm_pushvalue, L, 1); ccall(&vm_setglobals, L); }},
    {"remove at 0", [](uint32_t L) { ccall(&vm_remove, L, 0); }},
    {"insert at 0", [](uint32_t L) { ccall(&vm_insert, L, 0); }},
    {"pushvalue of 0", [](uint32_t L) { ccall(&vm_pushvalue, L, 0); }},
    {"gettable at 0", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_gettable, L, 0); }},
    {"settable at 0", [](uint32_t L) { ccall(&vm_pushnil, L); ccall(&vm_pushnil, L); ccall(&vm_settable, L, 0); }},
    {"remove past the top", [](uint32_t L) { ccall(&vm_remove, L, 3); }},
    {"pushvalue below the frame", [](uint32_t L) { ccall(&vm_pushvalue, L, 0xFFFFFFFDu); }},
    {"settop below the frame", [](uint32_t L) { ccall(&vm_settop, L, 0xFFFFFFFCu); }},
    {"concat of one value", [](uint32_t L) { ccall(&vm_concat, L, 1); }},
    {"concat of none", [](uint32_t L) { ccall(&vm_concat, L, 0); }},
    {"concat of more than the frame", [](uint32_t L) { ccall(&vm_concat, L, 3); }},
};

TEST_F(VmState, UndefinedOperationsRaiseAScriptError) {
    for (const Misuse& m : kMisuses) {
        g_misuse = &m;
        ccall(&vm_settop, L, 0);
        push_native(misuse_native);
        push_number(1);
        push_text("s");
        const uint32_t func = top() - 3 * kValueSize;
        EXPECT_EQ(call(2, 0), kStatusRun) << m.name;
        EXPECT_EQ(top(), func) << m.name;
        EXPECT_EQ(ld32(L + kStateErrorHandler), 0u);
        EXPECT_EQ(mirel_setjmp_live(), 0);
    }
}

}  // namespace
}  // namespace vmtest
