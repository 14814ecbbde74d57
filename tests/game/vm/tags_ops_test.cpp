// Tags and tag methods, and the value operations that fall back on them:
// indexing, globals, order and concatenation, and the cut of long error
// messages.
#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmTags : public VmTest {
protected:
    uint32_t event_name(int32_t e) { return ld32(kEventNames + 4 * static_cast<uint32_t>(e)); }
    // Sets the method of (tag, event) to a native function, unprotected.
    void set_method(int32_t tag, int32_t event, mirel_fn fn) {
        push_native(fn);
        ccall(&vm_settagmethod, L, static_cast<uint32_t>(tag), event_name(event));
    }
    // Runs fn under vm_call; the status.
    uint32_t protect(mirel_fn fn) {
        push_native(fn);
        return call(0, 0);
    }
};

uint32_t g_tag = 0;
uint32_t g_event = 0;
void settm_with_top() {
    const uint32_t L = arg(1);
    ccall(&vm_settagmethod, L, g_tag, g_event);
    g_cpu.eax = 0;
    ret();
}

TEST_F(VmTags, NewTagsStartEmptyAndOnlyCreatedTagsAreReal) {
    g_tag = 6;
    g_event = event_name(kEventAdd);
    ccall(&vm_pushnil, L);
    EXPECT_EQ(protect(settm_with_top), kStatusRun);  // before vm_newtag
    EXPECT_EQ(g_messages, (std::vector<std::string>{"6: no such tag"}));
    ccall(&vm_settop, L, 0);
    const uint32_t bytes = ld32(L + kStateBytesInUse);
    EXPECT_EQ(ccall(&vm_newtag, L), 6u);
    EXPECT_EQ(ccall(&vm_newtag, L), 7u);
    EXPECT_EQ(ld32(L + kStateBytesInUse), bytes + 128);
    for (int32_t e = 0; e < kEventCount; ++e) EXPECT_EQ(tag_method(L, 7, e), 0u) << e;
    for (int32_t tag : {0, 5, 8, -1}) {
        g_messages.clear();
        g_tag = static_cast<uint32_t>(tag);
        push_native([] {
            ccall(&vm_check_real_tag, arg(1), g_tag);
            g_cpu.eax = 0;
            ret();
        });
        EXPECT_EQ(call(0, 0), kStatusRun) << tag;
        EXPECT_EQ(g_messages, (std::vector<std::string>{std::to_string(tag) + ": tag not created"}));
    }
}

void method_a() { g_cpu.eax = 0; ret(); }

TEST_F(VmTags, SettingAMethodTakesAFunctionOrNilFromTheTop) {
    newtag(L);
    set_method(6, kEventAdd, method_a);
    EXPECT_NE(tag_method(L, 6, kEventAdd), 0u);
    EXPECT_EQ(gettop(), 0);
    ccall(&vm_pushnil, L);
    ccall(&vm_settagmethod, L, 6, event_name(kEventAdd));
    EXPECT_EQ(tag_method(L, 6, kEventAdd), 0u);
    EXPECT_EQ(gettop(), 0);
    // A number is refused and stays where it was.
    set_method(6, kEventAdd, method_a);
    const uint32_t before = tag_method(L, 6, kEventAdd);
    g_tag = 6;
    g_event = event_name(kEventAdd);
    push_native([] {
        push_number_raw(arg(1), 5);
        ccall(&vm_settagmethod, arg(1), g_tag, g_event);
        g_cpu.eax = 0;
        ret();
    });
    EXPECT_EQ(call(0, 0), kStatusRun);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"method is not a function"}));
    EXPECT_EQ(tag_method(L, 6, kEventAdd), before);
}

TEST_F(VmTags, TheValidityRowsDecidePerTypeAndEvent) {
    struct Case {
        int32_t tag;
        int32_t event;
        const char* refusal;  // nullptr: allowed
    };
    const Case cases[] = {
        {kTagUserdata, kEventAdd, nullptr},
        {kTagNumber, kEventAdd, "event add refused for number"},
        {kTagString, kEventAdd, nullptr},
        {kTagString, kEventConcat, "event concat refused for string"},
        {kTagFunction, kEventFunction, "event function refused for function"},
        {kTagUserdata, kEventConcat, nullptr},
        {kTagTable, kEventGettable, nullptr},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        g_tag = static_cast<uint32_t>(c.tag);
        g_event = event_name(c.event);
        ccall(&vm_settop, L, 0);
        push_native(settm_with_top);
        push_native(method_a);  // the method, as the function's argument
        EXPECT_EQ(call(1, 0), c.refusal ? kStatusRun : kStatusOk) << c.tag << " " << c.event;
        if (c.refusal) {
            EXPECT_EQ(g_messages, (std::vector<std::string>{c.refusal})) << c.tag;
            EXPECT_EQ(tag_method(L, c.tag, c.event), 0u);
        } else {
            EXPECT_NE(tag_method(L, c.tag, c.event), 0u);
        }
    }
    // The default tags of userdata and tables carry their suffix.
    g_messages.clear();
    g_tag = kTagTable;
    g_event = event_name(kEventGc);
    ccall(&vm_settop, L, 0);
    push_native(settm_with_top);
    push_native(method_a);
    EXPECT_EQ(call(1, 0), kStatusRun);
    ASSERT_EQ(g_messages.size(), 1u);
}

// ---------------------------------------------------------------- methods

// A method that records its arguments as text and returns the number 42.
std::vector<std::string> g_seen_args;
void record_and_answer() {
    const uint32_t L = arg(1);
    g_seen_args.clear();
    const int32_t n = static_cast<int32_t>(ccall(&vm_gettop, L));
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t t = static_cast<int32_t>(ccall(&vm_type, L, i));
        if (t == kTagString || t == kTagNumber) {
            g_seen_args.push_back(gstr(ccall(&vm_tostring, L, i)));
        } else {
            g_seen_args.push_back(gstr(ccall(&vm_typename, L, static_cast<uint32_t>(t))));
        }
    }
    set_number(ld32(L + kStateTop), 42);
    push_check(L);
    g_cpu.eax = 1;
    ret();
}

TEST_F(VmTags, IndexingFallsBackOnTheTableMethods) {
    ccall(&vm_newtable, L);
    push_text("k");
    ccall(&vm_gettable, L, 1);  // a missing key of a plain table: nil, no call
    EXPECT_EQ(ccall(&vm_type, L, -1), static_cast<uint32_t>(kTagNil));
    ccall(&vm_settop, L, 1);
    set_method(kTagTable, kEventIndex, record_and_answer);
    push_text("k");
    ccall(&vm_gettable, L, 1);
    EXPECT_EQ(num_at(-1), 42.0);
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"table", "k"}));
    EXPECT_EQ(gettop(), 2);
    // A table of a created tag with a settable method: the method stores.
    ccall(&vm_settop, L, 0);
    const int32_t tag = newtag(L);
    set_method(tag, kEventSettable, record_and_answer);
    ccall(&vm_newtable, L);
    ccall(&vm_settag, L, static_cast<uint32_t>(tag));
    push_text("key");
    push_text("value");
    ccall(&vm_settable, L, 1);
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"table", "key", "value"}));
    EXPECT_EQ(gettop(), 1);
    push_text("key");
    ccall(&vm_rawget, L, 1);
    EXPECT_EQ(ccall(&vm_type, L, -1), static_cast<uint32_t>(kTagNil));  // nothing stored
}

TEST_F(VmTags, ReadingFromANumberIsATypeError) {
    EXPECT_EQ(protect([] {
                  const uint32_t state = arg(1);
                  push_number_raw(state, 3);
                  ccall(&vm_pushnil, state);
                  ccall(&vm_gettable, state, 1);
                  g_cpu.eax = 0;
                  ret();
              }),
              kStatusRun);
}

TEST_F(VmTags, GlobalsFallBackOnTheGlobalMethods) {
    set_method(kTagNil, kEventGetglobal, record_and_answer);
    ccall(&vm_getglobal, L, text("undefined"));
    EXPECT_EQ(num_at(-1), 42.0);
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"undefined", "nil"}));
    ccall(&vm_settop, L, 0);
    ccall(&vm_pushnil, L);
    ccall(&vm_settagmethod, L, kTagNil, ld32(kEventNames + 4 * kEventGetglobal));
    // A new global is created; an existing one overwritten in place.
    push_number(1);
    ccall(&vm_setglobal, L, text("g"));
    ccall(&vm_getglobal, L, text("g"));
    EXPECT_EQ(num_at(-1), 1.0);
    push_number(2);
    ccall(&vm_setglobal, L, text("g"));
    ccall(&vm_getglobal, L, text("g"));
    EXPECT_EQ(num_at(-1), 2.0);
    // A setglobal method on numbers sees (name, old, new) and stores nothing.
    set_method(kTagNumber, kEventSetglobal, record_and_answer);
    push_number(3);
    ccall(&vm_setglobal, L, text("g"));
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"g", "2", "3"}));
    ccall(&vm_getglobal, L, text("g"));
    EXPECT_EQ(num_at(-1), 2.0);
}

TEST_F(VmTags, OrderComparesNumbersStringsAndElseAsksTheMethod) {
    push_number(1);
    push_text("2");
    push_number(2);
    push_text(std::string("a\0b", 3));
    push_text(std::string("a\0c", 3));
    EXPECT_EQ(ccall(&vm_lessthan, L, 1, 3), 1u);
    EXPECT_EQ(ccall(&vm_lessthan, L, 3, 1), 0u);
    EXPECT_EQ(ccall(&vm_lessthan, L, 4, 5), 1u);  // decided after the zero byte
    EXPECT_EQ(ccall(&vm_lessthan, L, 5, 4), 0u);
    // A number against a string goes to the lt method.
    set_method(kTagUserdata, kEventLt, record_and_answer);
    EXPECT_EQ(ccall(&vm_lessthan, L, 1, 2), 1u);
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"1", "2", "lt"}));
    EXPECT_EQ(gettop(), 5);
    ccall(&vm_pushnil, L);
    ccall(&vm_settagmethod, L, kTagUserdata, ld32(kEventNames + 4 * kEventLt));
    EXPECT_EQ(protect([] {
                  const uint32_t state = arg(1);
                  push_number_raw(state, 1);
                  ccall(&vm_pushstring, state, kTextCountField);
                  ccall(&vm_lessthan, state, 1, 2);
                  g_cpu.eax = 0;
                  ret();
              }),
              kStatusRun);
}

TEST_F(VmTags, ConcatenationJoinsInPlaceAndSkipsEmptyRightSides) {
    push_text("a");
    const uint32_t a = value_ptr(top() - kValueSize);
    push_text("");
    ccall(&vm_concat, L, 2);
    EXPECT_EQ(value_ptr(top() - kValueSize), a);  // the left string itself
    ccall(&vm_settop, L, 0);
    push_text("");
    push_text("a");
    ccall(&vm_concat, L, 2);
    EXPECT_EQ(str_at(1), "a");
    ccall(&vm_settop, L, 0);
    push_number(1);
    push_number(2);
    ccall(&vm_concat, L, 2);
    EXPECT_EQ(str_at(1), "12");
    ccall(&vm_settop, L, 0);
    for (const char* s : {"ab", "cd", "ef", "gh"}) push_text(s);
    const uint32_t strings = lds32(L + kStateStrings + kStringTableCount);
    ccall(&vm_concat, L, 4);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(str_at(1), "abcdefgh");
    // One pass: only the result is a new string.
    EXPECT_EQ(lds32(L + kStateStrings + kStringTableCount), static_cast<int32_t>(strings) + 1);
}

TEST_F(VmTags, ConcatenatingATableAsksTheConcatMethod) {
    set_method(kTagTable, kEventConcat, record_and_answer);
    push_text("x");
    ccall(&vm_newtable, L);
    ccall(&vm_concat, L, 2);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(num_at(1), 42.0);
    EXPECT_EQ(g_seen_args, (std::vector<std::string>{"x", "table", "concat"}));
}

// ---------------------------------------------------------------- long messages

// Stands in for the debug interface's type error: reports a 1,000-character
// name through the formatted raise.
constexpr uint32_t kLongName = 0x00610000;
constexpr uint32_t kTypeFormat = 0x00379840;
uint32_t g_canary_at = 0;
void type_error_with_long_name() {
    const uint32_t L = arg(1);
    ccall(&vm_error_format, L, kTypeFormat, kLongName);
    ADD_FAILURE() << "the raise returned";
}
// Holds guard bytes in its frame right above the raise's frame.
void call_number_with_guard() {
    const uint32_t L = arg(1);
    Frame f(64);
    g_canary_at = f.local(64);
    gmemset(g_canary_at, 0xA5, 64);
    push_number_raw(L, 1);
    ccall(&vm_rawcall, L, 0, 0);
    f.leave();
    ret();
}

TEST_F(VmTags, ALongNameInATypeErrorIsCutToTheMessageBuffer) {
    cstr(kTypeFormat, "cannot call %s");
    cstr(kLongName, std::string(1000, 'n'));
    place(kVmTypeError, type_error_with_long_name);
    EXPECT_EQ(protect(call_number_with_guard), kStatusRun);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].size(), kErrorTextSize - 1);
    EXPECT_EQ(g_messages[0].rfind("cannot call nnn", 0), 0u);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(ld8(g_canary_at + i), 0xA5) << i;
}

}  // namespace
}  // namespace vmtest
