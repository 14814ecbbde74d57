// The collector: roots, weak and locked references, fixed strings, dead
// keys, collection methods and their order, the scratch buffer, the byte
// count, and a method that raises.
#include <algorithm>
#include <set>

#include "vm_test_support.h"

namespace {

// A collection method's call as the method saw it.
struct MethodCall {
    uint32_t method;  // which placed routine ran
    int32_t tag;      // the argument's type tag
    uint32_t pointer; // the userdata's pointer (0 for other values)
};
std::vector<MethodCall> g_method_calls;

constexpr uint32_t kMethodA = 0x00610000;
constexpr uint32_t kMethodB = 0x00610010;
constexpr uint32_t kMethodRaise = 0x00610020;
constexpr uint32_t kRaiseMessage = 0x00610100;

void record_call(uint32_t method) {
    uint32_t L = arg(1);
    uint32_t value = ld32(L + vm::kStateNativeBase);
    int32_t tag = vm::value_tag(value);
    uint32_t pointer = tag == vm::kTagUserdata ? ld32(vm::value_ptr(value) + vm::kUserPointer) : 0;
    EXPECT_EQ(ld32(L + vm::kStateHooksEnabled), 0u);  // hooks off while a method runs
    g_method_calls.push_back({method, tag, pointer});
}
void method_a() {
    record_call(kMethodA);
    g_cpu.eax = 0;
    ret();
}
void method_b() {
    record_call(kMethodB);
    g_cpu.eax = 0;
    ret();
}
void method_raise() {
    record_call(kMethodRaise);
    iccall(vm::kVmError, arg(1), kRaiseMessage);
}

class VmCollector : public VmTest {
protected:
    uint32_t L = 0;
    void SetUp() override {
        VmTest::SetUp();
        g_method_calls.clear();
        place(kMethodA, &method_a);
        place(kMethodB, &method_b);
        place(kMethodRaise, &method_raise);
        L = make_state();
    }
    uint32_t globals() { return ld32(L + vm::kStateGlobals); }
    void collect() { ccall(&vm_gc_collect, L); }
    void set_global(const std::string& name, uint32_t value) {
        store(L, globals(), obj(vm::kTagString, intern(L, name), 7), value);
    }
    void set_gc_method(int32_t tag, uint32_t closure) {
        st32(vm::tag_method_addr(L, tag, vm::kEventGc), closure);
    }
    // Reference entries {value, state}, as the API hands them out.
    void set_refs(std::initializer_list<std::pair<uint32_t, int32_t>> entries) {
        uint32_t refs = ccall(&vm_mem_realloc, L, 0u, 24u * static_cast<uint32_t>(entries.size()));
        uint32_t i = 0;
        for (const auto& [value, state] : entries) {
            vm::copy_value(refs + 24 * i, value);
            st32(refs + 24 * i + vm::kRefState, static_cast<uint32_t>(state));
            ++i;
        }
        st32(L + vm::kStateRefs, refs);
        st32(L + vm::kStateRefCount, i);
    }
    int32_t ref_state(uint32_t i) { return lds32(ld32(L + vm::kStateRefs) + 24 * i + vm::kRefState); }
    // A script closure over a prototype with a source, a string constant and
    // a local name; the prototype nests `nested` when given.
    uint32_t script_closure(const std::string& tag, uint32_t nested = 0) {
        uint32_t p = ccall(&vm_proto_new, L);
        st32(p + vm::kProtoSource, intern(L, "@" + tag));
        uint32_t strings = ccall(&vm_mem_realloc, L, 0u, 4u);
        st32(strings, intern(L, "const " + tag));
        st32(p + vm::kProtoStrings, strings);
        st32(p + vm::kProtoStringCount, 1);
        uint32_t locals = ccall(&vm_mem_realloc, L, 0u, 24u);
        st32(locals, intern(L, "local " + tag));
        st32(locals + 12, 0);  // a loaded chunk may leave a name null
        st32(p + vm::kProtoLocals, locals);
        st32(p + vm::kProtoLocalCount, 2);
        if (nested) {
            uint32_t protos = ccall(&vm_mem_realloc, L, 0u, 4u);
            st32(protos, nested);
            st32(p + vm::kProtoProtos, protos);
            st32(p + vm::kProtoProtoCount, 1);
        }
        st32(p + vm::kProtoCode, ccall(&vm_mem_realloc, L, 0u, 4u));
        ccall(&vm_proto_account, L, p, 1u);
        uint32_t c = ccall(&vm_closure_alloc, L, 1u);
        st32(c + vm::kClosureFunction, p);
        st16(c + vm::kClosureIsNative, 0);
        vm::set_object(c + vm::kClosureUpvalues, vm::kTagString, intern(L, "upvalue " + tag));
        return c;
    }
    uint32_t proto_of(uint32_t c) { return ld32(c + vm::kClosureFunction); }
    bool live(uint32_t block) { return blocks_.is_live(block); }
};

TEST_F(VmCollector, RootsKeepWhatTheyReach) {
    uint32_t inner = vm::table_new(L, 0);
    uint32_t inner_str = intern(L, "inner string");
    store(L, inner, num(1), obj(vm::kTagString, inner_str, 1));
    set_global("t", obj(vm::kTagTable, inner));
    uint32_t nested = ccall(&vm_proto_new, L);
    ccall(&vm_proto_account, L, nested, 1u);
    uint32_t on_stack = script_closure("stack", nested);
    push_value(L, obj(vm::kTagFunction, on_stack));
    // A call mark on the stack holds its closure through the call record.
    uint32_t called = script_closure("called");
    uint32_t call_record = 0x00440000;
    st32(call_record + vm::kCallInfoClosure, called);
    push_value(L, obj(vm::kTagCallMark, call_record));
    uint32_t method = script_closure("method");
    st32(vm::tag_method_addr(L, 4, vm::kEventIndex), method);
    uint32_t garbage_table = vm::table_new(L, 0);
    uint32_t garbage_closure = script_closure("garbage");
    uint32_t garbage_string = intern(L, "garbage string");
    collect();
    for (uint32_t b : {inner, inner_str, on_stack, proto_of(on_stack), nested, called, method,
                       proto_of(method), ld32(proto_of(called) + vm::kProtoSource)})
        EXPECT_TRUE(live(b)) << std::hex << b;
    for (uint32_t b : {garbage_table, garbage_closure, garbage_string})
        EXPECT_FALSE(live(b)) << std::hex << b;
    EXPECT_FALSE(live(proto_of(garbage_closure)));
    // Marks are reset for the next cycle.
    EXPECT_EQ(ld32(inner + vm::kTableGcLink), inner);
    EXPECT_EQ(ld32(on_stack + vm::kClosureGcLink), on_stack);
    EXPECT_EQ(lds16(nested + vm::kProtoMark), 0);
    EXPECT_EQ(lds32(inner_str + vm::kStringMark), 0);
    EXPECT_EQ(ld32(L + vm::kStateGcThreshold), 2 * vm::state_bytes(L));
}

TEST_F(VmCollector, HeldReferencesDieLockedOnesSurvive) {
    uint32_t held = vm::table_new(L, 0), locked = vm::table_new(L, 0);
    uint32_t held_str = intern(L, "held"), locked_str = intern(L, "locked");
    uint32_t kept = vm::table_new(L, 0);
    set_global("kept", obj(vm::kTagTable, kept));
    set_refs({{obj(vm::kTagTable, held, 0), vm::kRefHeld},
              {obj(vm::kTagTable, locked, 1), vm::kRefLocked},
              {obj(vm::kTagString, held_str, 2), vm::kRefHeld},
              {obj(vm::kTagString, locked_str, 3), vm::kRefLocked},
              {obj(vm::kTagTable, kept, 4), vm::kRefHeld},
              {num(5, 5), vm::kRefHeld}});
    collect();
    EXPECT_EQ(ref_state(0), vm::kRefCollected);
    EXPECT_EQ(ref_state(1), vm::kRefLocked);
    EXPECT_EQ(ref_state(2), vm::kRefCollected);
    EXPECT_EQ(ref_state(3), vm::kRefLocked);
    EXPECT_EQ(ref_state(4), vm::kRefHeld);  // reachable from the globals
    EXPECT_EQ(ref_state(5), vm::kRefHeld);  // numbers count as alive
    EXPECT_FALSE(live(held));
    EXPECT_FALSE(live(held_str));
    EXPECT_TRUE(live(locked));
    EXPECT_TRUE(live(locked_str));
}

TEST_F(VmCollector, FixedStringsSurviveUntilClose) {
    uint32_t fixed = ccall(&vm_string_new_fixed, L, cstr(0x00420000, "fixed"));
    uint32_t word = intern(L, "while");
    st32(word + vm::kStringMark, vm::kMarkReserved + 2);
    for (int cycle = 0; cycle < 3; ++cycle) collect();
    EXPECT_TRUE(live(fixed));
    EXPECT_EQ(lds32(fixed + vm::kStringMark), vm::kMarkFixed);
    EXPECT_EQ(lds32(word + vm::kStringMark), vm::kMarkReserved + 2);
    ccall(&vm_gc_collect_all, L, 1u);
    EXPECT_FALSE(live(fixed));
    EXPECT_FALSE(live(word));
    EXPECT_FALSE(live(globals()));
    EXPECT_EQ(ld32(L + vm::kStateStrings + vm::kStringTableCount), 0u);
    EXPECT_EQ(ld32(L + vm::kStateAllTables), 0u);
}

TEST_F(VmCollector, DeadKeysRetireAndTheirObjectsGo) {
    uint32_t long_key = intern(L, std::string(31, 'L'));
    uint32_t table_key = vm::table_new(L, 0);
    uint32_t g = globals();
    store(L, g, obj(vm::kTagString, long_key), num(1, 1));
    store(L, g, obj(vm::kTagTable, table_key), num(2, 1));
    vm::set_nil(vm::table_get(L, g, obj(vm::kTagString, long_key)));
    vm::set_nil(vm::table_get(L, g, obj(vm::kTagTable, table_key)));
    collect();
    EXPECT_FALSE(live(long_key));
    EXPECT_FALSE(live(table_key));
    int number_keys = 0;
    uint32_t nodes = ld32(g + vm::kTableNodes);
    for (int32_t i = 0; i < lds32(g + vm::kTableNodeCount); ++i) {
        uint32_t key = nodes + 40 * static_cast<uint32_t>(i);
        EXPECT_NE(vm::value_tag(key), vm::kTagString);
        EXPECT_NE(vm::value_tag(key), vm::kTagTable);
        number_keys += vm::value_tag(key) == vm::kTagNumber;
    }
    EXPECT_EQ(number_keys, 2);
}

// Methods of higher tags run first; the nil tag's method ends the cycle.
TEST_F(VmCollector, MethodsByDescendingTagThenTheNilHook) {
    int32_t six = new_tag(L), seven = new_tag(L);
    uint32_t a = native_closure(L, kMethodA), b = native_closure(L, kMethodB);
    set_gc_method(six, a);
    set_gc_method(seven, b);
    set_gc_method(vm::kTagUserdata, a);
    set_gc_method(vm::kTagNil, b);
    uint32_t u6 = userdata(L, 0x6000, six);
    uint32_t u7 = userdata(L, 0x7000, seven);
    uint32_t u0 = userdata(L, 0x0100, 0);
    uint32_t kept = userdata(L, 0x8000, seven);
    set_global("kept", obj(vm::kTagUserdata, kept));
    uint32_t bytes_before = vm::state_bytes(L);
    collect();
    ASSERT_EQ(g_method_calls.size(), 4u);
    EXPECT_EQ(g_method_calls[0].method, kMethodB);
    EXPECT_EQ(g_method_calls[0].pointer, 0x7000u);
    EXPECT_EQ(g_method_calls[1].method, kMethodA);
    EXPECT_EQ(g_method_calls[1].pointer, 0x6000u);
    EXPECT_EQ(g_method_calls[2].method, kMethodA);
    EXPECT_EQ(g_method_calls[2].pointer, 0x0100u);
    EXPECT_EQ(g_method_calls[3].method, kMethodB);
    EXPECT_EQ(g_method_calls[3].tag, vm::kTagNil);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g_method_calls[i].tag, vm::kTagUserdata);
    for (uint32_t r : {u6, u7, u0}) EXPECT_FALSE(live(r));
    EXPECT_TRUE(live(kept));
    EXPECT_EQ(vm::state_bytes(L), bytes_before - 3 * 21);
    EXPECT_EQ(ld32(L + vm::kStateHooksEnabled), 1u);
    EXPECT_EQ(ld32(L + vm::kStateTop), ld32(L + vm::kStateStackBase));
    for (int32_t tag = 0; tag <= seven; ++tag)
        EXPECT_EQ(ld32(ld32(L + vm::kStateTmTable) + 64 * static_cast<uint32_t>(tag) +
                       vm::kTagMethodsCollected), 0u);
    // Closing hands the rest over as well, without the nil hook.
    g_method_calls.clear();
    ccall(&vm_gc_collect_all, L, 1u);
    ASSERT_EQ(g_method_calls.size(), 1u);
    EXPECT_EQ(g_method_calls[0].pointer, 0x8000u);
}

// A table used by fewer than a quarter of its buckets halves, never below 8.
TEST_F(VmCollector, StringTablesShrinkByHalfDownToEight) {
    struct Case {
        int kept;
        uint32_t size_after;
    };
    const Case cases[] = {{3, 8}, {4, 16}};
    for (const Case& c : cases) {
        L = make_state();
        std::vector<uint32_t> strings, records;
        for (int i = 0; i < 16; ++i) {
            strings.push_back(intern(L, "s" + std::to_string(i)));
            records.push_back(userdata(L, 0x1000 + 8 * static_cast<uint32_t>(i), 0));
        }
        ASSERT_EQ(ld32(L + vm::kStateStrings + vm::kStringTableSize), 16u);
        ASSERT_EQ(ld32(L + vm::kStateUserdata + vm::kStringTableSize), 16u);
        uint32_t refs = ccall(&vm_mem_realloc, L, 0u, 48u * static_cast<uint32_t>(c.kept));
        for (int i = 0; i < c.kept; ++i) {
            uint32_t ref = refs + 48 * static_cast<uint32_t>(i);
            vm::set_object(ref, vm::kTagString, strings[static_cast<size_t>(i)]);
            st32(ref + vm::kRefState, static_cast<uint32_t>(vm::kRefLocked));
            vm::set_object(ref + 24, vm::kTagUserdata, records[static_cast<size_t>(i)]);
            st32(ref + 24 + vm::kRefState, static_cast<uint32_t>(vm::kRefLocked));
        }
        st32(L + vm::kStateRefs, refs);
        st32(L + vm::kStateRefCount, 2 * static_cast<uint32_t>(c.kept));
        uint32_t bytes = vm::state_bytes(L);
        collect();
        for (uint32_t table : {L + vm::kStateStrings, L + vm::kStateUserdata}) {
            EXPECT_EQ(ld32(table + vm::kStringTableSize), c.size_after) << c.kept;
            EXPECT_EQ(lds32(table + vm::kStringTableCount), c.kept);
        }
        // "s0".."s9" count 23 bytes, "s10".."s15" 24, a userdata record 21;
        // a halved table gives back 8 buckets of 4 bytes.
        uint32_t kept = static_cast<uint32_t>(c.kept);
        uint32_t freed = (10 - kept) * 23 + 6 * 24 + (16 - kept) * 21 + (c.size_after == 8 ? 2 * 32 : 0);
        EXPECT_EQ(vm::state_bytes(L), bytes - freed) << c.kept;
        for (int i = 0; i < c.kept; ++i) {
            EXPECT_EQ(intern(L, "s" + std::to_string(i)), strings[static_cast<size_t>(i)]);
            EXPECT_EQ(userdata(L, 0x1000 + 8 * static_cast<uint32_t>(i), 0), records[static_cast<size_t>(i)]);
        }
    }
    // Eight buckets stay eight with nothing left.
    L = make_state();
    vm::stringtable_resize(L, L + vm::kStateStrings, 8);
    collect();
    EXPECT_EQ(ld32(L + vm::kStateStrings + vm::kStringTableSize), 8u);
}

TEST_F(VmCollector, ScratchHalvesDownTo512) {
    ccall(&vm_scratch_reserve, L, 1000u);
    uint32_t bytes = vm::state_bytes(L);
    collect();
    EXPECT_EQ(ld32(L + vm::kStateScratchSize), 500u);
    EXPECT_EQ(blocks_.live[ld32(L + vm::kStateScratch)], 500u);
    EXPECT_EQ(vm::state_bytes(L), bytes - 500);
    collect();
    EXPECT_EQ(ld32(L + vm::kStateScratchSize), 500u);
    EXPECT_EQ(vm::state_bytes(L), bytes - 500);
}

TEST_F(VmCollector, ByteCountReturnsWhenEverythingDies) {
    // Tables of a size that neither grows nor shrinks with the garbage.
    vm::stringtable_resize(L, L + vm::kStateStrings, 8);
    vm::stringtable_resize(L, L + vm::kStateUserdata, 4);
    uint32_t bytes = vm::state_bytes(L);
    std::set<uint32_t> blocks_at_start;
    for (const auto& [b, size] : blocks_.live) blocks_at_start.insert(b);
    uint32_t t = vm::table_new(L, 3);
    store(L, t, obj(vm::kTagString, intern(L, "k1")), obj(vm::kTagTable, vm::table_new(L, 0), 1));
    uint32_t c = script_closure("x");
    store(L, t, num(1), obj(vm::kTagFunction, c, 1));
    for (uint32_t p : {0x100u, 0x200u, 0x300u}) userdata(L, p, 0);
    ASSERT_EQ(ld32(L + vm::kStateStrings + vm::kStringTableSize), 8u);
    EXPECT_GT(vm::state_bytes(L), bytes);
    collect();
    EXPECT_EQ(vm::state_bytes(L), bytes);
    std::set<uint32_t> blocks_now;
    for (const auto& [b, size] : blocks_.live) blocks_now.insert(b);
    EXPECT_EQ(blocks_now, blocks_at_start);
}

// A raising method does not stop the cycle: every queued record is handled,
// marks are reset, and the first error is raised again at the end.
TEST_F(VmCollector, AMethodThatRaisesLeavesNothingMarked) {
    int32_t six = new_tag(L);
    uint32_t raising = native_closure(L, kMethodRaise), quiet = native_closure(L, kMethodA);
    uint32_t holder = vm::table_new(L, 0);
    store(L, holder, num(1), obj(vm::kTagFunction, raising, 1));
    store(L, holder, num(2), obj(vm::kTagFunction, quiet, 1));
    set_global("holder", obj(vm::kTagTable, holder));
    set_gc_method(six, raising);
    set_gc_method(vm::kTagUserdata, quiet);
    uint32_t inner = vm::table_new(L, 0);
    uint32_t closure = script_closure("reachable");
    store(L, inner, num(1), obj(vm::kTagFunction, closure, 1));
    set_global("inner", obj(vm::kTagTable, inner));
    uint32_t doomed6 = userdata(L, 0x6000, six), doomed0 = userdata(L, 0x0100, 0);
    VmRaised e = raised([&] { collect(); });
    EXPECT_EQ(e.routine, vm::kVmBreakRun);
    EXPECT_EQ(e.status, 1u);
    ASSERT_EQ(g_method_calls.size(), 2u);  // the quiet method ran after the failure
    EXPECT_FALSE(live(doomed6));
    EXPECT_FALSE(live(doomed0));
    EXPECT_EQ(ld32(L + vm::kStateHooksEnabled), 1u);
    EXPECT_EQ(ld32(L + vm::kStateGcThreshold), 2 * vm::state_bytes(L));
    for (uint32_t t : {globals(), holder, inner}) EXPECT_EQ(ld32(t + vm::kTableGcLink), t);
    for (uint32_t c : {raising, quiet, closure}) EXPECT_EQ(ld32(c + vm::kClosureGcLink), c);
    // The next cycle keeps everything that is reachable.
    collect();
    for (uint32_t b : {globals(), holder, inner, raising, quiet, closure, proto_of(closure),
                       ld32(proto_of(closure) + vm::kProtoSource),
                       vm::value_ptr(closure + vm::kClosureUpvalues)})
        EXPECT_TRUE(live(b)) << std::hex << b;
}

// Objects a method creates and stores are not freed by the cycle that ran it.
TEST_F(VmCollector, WhatAMethodStoresSurvives) {
    static uint32_t s_state = 0;
    static uint32_t s_made_table = 0, s_made_string = 0;
    s_state = L;
    place(0x00610030, [] {
        uint32_t state = arg(1);
        s_made_table = vm::table_new(state, 0);
        s_made_string = current_->intern(state, "made by the method");
        uint32_t g = ld32(state + vm::kStateGlobals);
        vm::set_object(current_->val(8), vm::kTagString, s_made_string);
        vm::set_object(current_->val(9), vm::kTagTable, s_made_table);
        current_->store(state, g, current_->val(8), current_->val(9));
        g_cpu.eax = 0;
        ret();
    });
    int32_t six = new_tag(L);
    set_gc_method(six, native_closure(L, 0x00610030));
    set_global("method", obj(vm::kTagFunction, ld32(vm::tag_method_addr(L, six, vm::kEventGc))));
    userdata(L, 0x6000, six);
    collect();
    ASSERT_NE(s_made_table, 0u);
    EXPECT_TRUE(live(s_made_table));
    EXPECT_TRUE(live(s_made_string));
    collect();
    EXPECT_TRUE(live(s_made_table));
    EXPECT_TRUE(live(s_made_string));
    EXPECT_EQ(s_state, L);
}

TEST_F(VmCollector, CheckCollectsAtTheThreshold) {
    uint32_t garbage = vm::table_new(L, 0);
    st32(L + vm::kStateGcThreshold, vm::state_bytes(L) + 1);
    ccall(&vm_gc_check, L);
    EXPECT_TRUE(live(garbage));
    st32(L + vm::kStateGcThreshold, vm::state_bytes(L));
    ccall(&vm_gc_check, L);
    EXPECT_FALSE(live(garbage));
}

}  // namespace
