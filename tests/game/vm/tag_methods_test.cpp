// Tag-method tables: set-up, event names and checks, copying and reading.
#include "vm_test_support.h"

namespace {

class VmTagMethods : public VmTest {
protected:
    uint32_t L = 0;
    uint32_t name_ = 0x00420000;
    void SetUp() override {
        VmTest::SetUp();
        L = make_state();
    }
    uint32_t method(int32_t tag, int32_t event) { return ld32(vm::tag_method_addr(L, tag, event)); }
    void set_method(int32_t tag, int32_t event, uint32_t c) { st32(vm::tag_method_addr(L, tag, event), c); }
    uint32_t name(const char* text) { return cstr(name_, text); }
    uint32_t pushed() { return ld32(L + vm::kStateTop) - vm::kValueSize; }
};

TEST_F(VmTagMethods, InitMakesSixEmptyTags) {
    uint32_t table = ld32(L + vm::kStateTmTable);
    EXPECT_EQ(lds32(L + vm::kStateMaxTag), 5);
    EXPECT_EQ(blocks_.live[table], 512u);  // room for eight
    for (int32_t tag = 0; tag <= 5; ++tag) {
        for (int32_t e = 0; e < 15; ++e) EXPECT_EQ(method(tag, e), 0u);
        EXPECT_EQ(ld32(table + 64 * static_cast<uint32_t>(tag) + vm::kTagMethodsCollected), 0u);
    }
    // 116 state + 64 x 16 stack + 8 buckets + 384 tag methods + the globals table.
    EXPECT_EQ(vm::state_bytes(L), 116u + 1024 + 8 + 384 + 24 + 160);
}

TEST_F(VmTagMethods, EventNames) {
    EXPECT_EQ(ccall(&vm_tm_find_event, name("gettable")), 0u);
    EXPECT_EQ(ccall(&vm_tm_find_event, name("function")), 14u);
    EXPECT_EQ(ccall(&vm_tm_find_event, name("le")), 15u);
    EXPECT_EQ(ccall(&vm_tm_find_event, name("nope")), 0xFFFFFFFFu);
    EXPECT_EQ(ccall(&vm_tm_find_event, name("ad")), 0xFFFFFFFFu);
    struct Case {
        const char* name;
        int32_t tag;
        uint32_t text;  // 0: accepted
        uint32_t argument;
    };
    const Case cases[] = {
        {"add", 4, 0, 0},
        {"gc", 0, 0, 0},
        {"gt", 4, vm::kFmtObsoleteEvent, 0x00420000},
        {"gc", 4, vm::kMsgGcOnTables, 0},
        {"bogus", 4, vm::kFmtInvalidEvent, 0x00420000},
    };
    for (const Case& c : cases) {
        g_cpu.ebx = L;
        g_cpu.edi = name(c.name);
        VmRaised e = raised([&] { ccall(&vm_tm_check_event, static_cast<uint32_t>(c.tag)); });
        EXPECT_EQ(e.text, c.text) << c.name;
        if (c.text != 0 && c.argument != 0) {
            EXPECT_EQ(e.argument, c.argument) << c.name;
        }
        if (c.text == 0) {
            EXPECT_EQ(g_cpu.eax, ccall(&vm_tm_find_event, name(c.name)));
        }
    }
}

TEST_F(VmTagMethods, TagRangeIsZeroToMaxTag) {
    int32_t user = new_tag(L);
    ASSERT_EQ(user, 6);
    for (int32_t tag : {0, 6, 7, -1}) {
        bool ok = tag >= 0 && tag <= 6;
        for (int side = 0; side < 2; ++side) {
            uint32_t to = side == 0 ? static_cast<uint32_t>(tag) : 0u;
            uint32_t from = side == 0 ? 0u : static_cast<uint32_t>(tag);
            VmRaised e = raised([&] { ccall(&vm_copytagmethods, L, to, from); });
            EXPECT_EQ(e.text, ok ? 0u : vm::kFmtInvalidTag) << tag;
            if (!ok) {
                EXPECT_EQ(e.argument, static_cast<uint32_t>(tag));
            }
        }
        VmRaised e = raised([&] { ccall(&vm_gettagmethod, L, static_cast<uint32_t>(tag), name("add")); });
        EXPECT_EQ(e.text, ok ? 0u : vm::kFmtInvalidTag) << tag;
    }
}

TEST_F(VmTagMethods, CopyTakesOnlyEventsValidForTheTarget) {
    int32_t user = new_tag(L);
    for (int32_t e = 0; e < 15; ++e) set_method(5, e, 0x7000 + 16 * static_cast<uint32_t>(e));
    EXPECT_EQ(ccall(&vm_copytagmethods, L, static_cast<uint32_t>(user), 5u), static_cast<uint32_t>(user));
    for (int32_t e = 0; e < 15; ++e) EXPECT_EQ(method(user, e), method(5, e)) << e;
    // Into tag 4 (tables): only the table events; gc stays as it was.
    set_method(4, vm::kEventGc, 0x9999);
    ccall(&vm_copytagmethods, L, 4u, static_cast<uint32_t>(user));
    for (int32_t e = 0; e < 15; ++e)
        EXPECT_EQ(method(4, e), e == vm::kEventGc ? 0x9999u : method(user, e)) << e;
    // A null method copies as no method.
    set_method(user, vm::kEventAdd, 0);
    ccall(&vm_copytagmethods, L, 4u, static_cast<uint32_t>(user));
    EXPECT_EQ(method(4, vm::kEventAdd), 0u);
}

TEST_F(VmTagMethods, ReadPushesTheMethodOrNil) {
    set_method(2, vm::kEventAdd, 0x7010);        // number: add not valid, never read
    set_method(4, vm::kEventIndex, 0x7020);
    struct Case {
        int32_t tag;
        const char* event;
        uint32_t method;  // 0: nil pushed
    };
    const Case cases[] = {{4, "index", 0x7020}, {4, "add", 0}, {2, "add", 0}};
    for (const Case& c : cases) {
        uint32_t top = ld32(L + vm::kStateTop);
        ccall(&vm_gettagmethod, L, static_cast<uint32_t>(c.tag), name(c.event));
        EXPECT_EQ(ld32(L + vm::kStateTop), top + vm::kValueSize);
        if (c.method) {
            EXPECT_EQ(vm::value_tag(pushed()), vm::kTagFunction);
            EXPECT_EQ(vm::value_ptr(pushed()), c.method);
        } else {
            EXPECT_EQ(vm::value_tag(pushed()), vm::kTagNil) << c.event;
        }
    }
    EXPECT_EQ(raised([&] { ccall(&vm_gettagmethod, L, 4u, name("gc")); }).text, vm::kMsgGcOnTables);
    // At the stack end the stack is checked first.
    st32(L + vm::kStateTop, ld32(L + vm::kStateStackEnd));
    int checks = stack_checks_;
    ccall(&vm_gettagmethod, L, 4u, name("index"));
    EXPECT_EQ(stack_checks_, checks + 1);
}

}  // namespace
