// Instruction words, prototypes and closures.
#include "vm_test_support.h"

namespace {

class VmFunctions : public VmTest {
protected:
    uint32_t L = 0;
    void SetUp() override {
        VmTest::SetUp();
        L = make_state();
    }
};

TEST_F(VmFunctions, InstructionWords) {
    struct Case {
        uint32_t op;
        int32_t x, y;
        uint32_t word;
    };
    const Case cases[] = {
        {vm::vmop_push_int, 1, 0, 0x80000006u},
        {vm::vmop_push_int, 0, 0, 0x7FFFFFC6u},
        {vm::vmop_jump, vm::kNoJump, 0, 0x7FFFFF80u | vm::vmop_jump},
        {vm::vmop_push_nil, 1, 0, 68},
        {vm::vmop_set_table, 3, 3, 98516},
        {vm::vmop_end, 0, 0, 0},
        {vm::vmop_call, 2, vm::kMultRet, (2u << 15) | (255u << 6) | 2u},
    };
    for (const Case& c : cases) {
        uint32_t w = vm::encode(vm::op_form(c.op), c.op, c.x, c.y);
        EXPECT_EQ(w, c.word) << c.op;
        EXPECT_EQ(vm::op_of(w), c.op);
    }
    uint32_t ab = vm::encode_ab(vm::vmop_closure, 5, 7);
    EXPECT_EQ(vm::op_u(ab), (5u << 9) + 7);  // A and B overlap U
    EXPECT_EQ(vm::op_a(ab), 5u);
    EXPECT_EQ(vm::op_b(ab), 7u);
    EXPECT_EQ(vm::op_s(vm::encode_s(vm::vmop_jump, -33554431)), -33554431);
    EXPECT_EQ(vm::op_s(vm::encode_s(vm::vmop_jump, 33554432)), 33554432);
    // Rewrites.
    uint32_t jump = vm::encode_s(vm::vmop_jump, vm::kNoJump);
    EXPECT_EQ(vm::with_s(jump, 12), vm::encode_s(vm::vmop_jump, 12));
    EXPECT_EQ(vm::with_op(jump, vm::vmop_jump_eq), vm::encode_s(vm::vmop_jump_eq, vm::kNoJump));
    EXPECT_EQ(vm::with_b(ab, 255), vm::encode_ab(vm::vmop_closure, 5, 255));
    EXPECT_EQ(vm::add_u(vm::encode_u(vm::vmop_pop, 2), 3), vm::encode_u(vm::vmop_pop, 5));
    // Classes and the image's properties.
    EXPECT_TRUE(vm::is_jump(vm::vmop_jump_ne) && vm::is_jump(vm::vmop_jump));
    EXPECT_FALSE(vm::is_jump(vm::vmop_push_nil_skip) || vm::is_jump(vm::vmop_not));
    EXPECT_TRUE(vm::is_test_jump(vm::vmop_jump_if_true) && vm::is_test_jump(vm::vmop_jump_on_false));
    EXPECT_FALSE(vm::is_test_jump(vm::vmop_jump));
    EXPECT_EQ(vm::op_pushes(vm::vmop_push_self), 2u);
    EXPECT_EQ(vm::op_pops(vm::vmop_for_loop), 3u);
}

TEST_F(VmFunctions, PrototypeAccountingIsSymmetric) {
    uint32_t bytes = vm::state_bytes(L);
    uint32_t p = ccall(&vm_proto_new, L);
    for (uint32_t off = 0; off < vm::kProtoSize; off += 4)
        if (off != vm::kProtoNext) {
            EXPECT_EQ(ld32(p + off), 0u) << off;
        }
    EXPECT_EQ(ld32(L + vm::kStateAllProtos), p);
    EXPECT_EQ(vm::state_bytes(L), bytes);  // not counted while unfinished
    const std::pair<uint32_t, uint32_t> arrays[] = {
        {vm::kProtoNumbers, vm::kProtoNumberCount}, {vm::kProtoStrings, vm::kProtoStringCount},
        {vm::kProtoProtos, vm::kProtoProtoCount},   {vm::kProtoLineInfo, vm::kProtoLineInfoCount},
        {vm::kProtoLocals, vm::kProtoLocalCount}};
    uint32_t n = 2;
    for (const auto& [field, count] : arrays) {
        st32(p + field, ccall(&vm_mem_realloc, L, 0u, 16u * n));
        st32(p + count, n++);
    }
    st32(p + vm::kProtoCode, ccall(&vm_mem_realloc, L, 0u, 40u));
    ccall(&vm_proto_account, L, p, 10u);
    EXPECT_EQ(ld32(p + vm::kProtoCodeSize), 10u);
    // 68 + 4 x 10 code + 8 x 2 numbers + 4 x 3 strings + 4 x 4 protos + 4 x 5 lines + 12 x 6 locals.
    EXPECT_EQ(vm::state_bytes(L), bytes + 68 + 40 + 16 + 12 + 16 + 20 + 72);
    size_t live = blocks_.live.size();
    vm::proto_free(L, p);
    EXPECT_EQ(vm::state_bytes(L), bytes);
    EXPECT_EQ(blocks_.live.size(), live - 7);
    // An unfinished prototype subtracts nothing.
    uint32_t q = ccall(&vm_proto_new, L);
    ccall(&vm_proto_free, L, q);
    EXPECT_EQ(vm::state_bytes(L), bytes);
}

TEST_F(VmFunctions, ClosuresCountTheirUpvalues) {
    uint32_t bytes = vm::state_bytes(L);
    uint32_t c0 = ccall(&vm_closure_alloc, L, 0u);
    uint32_t c3 = ccall(&vm_closure_alloc, L, 3u);
    EXPECT_EQ(blocks_.live[c0], 16u);
    EXPECT_EQ(blocks_.live[c3], 64u);
    EXPECT_EQ(ld32(c3 + vm::kClosureNext), c0);
    EXPECT_EQ(ld32(L + vm::kStateAllClosures), c3);
    EXPECT_EQ(ld32(c3 + vm::kClosureGcLink), c3);
    EXPECT_EQ(lds16(c3 + vm::kClosureUpvalueCount), 3);
    EXPECT_EQ(vm::state_bytes(L), bytes + 80);
    ccall(&vm_closure_free, L, c3);
    ccall(&vm_closure_free, L, c0);
    EXPECT_EQ(vm::state_bytes(L), bytes);
}

TEST_F(VmFunctions, LocalNameAtAPc) {
    uint32_t p = ccall(&vm_proto_new, L);
    struct Var {
        const char* name;
        int32_t start, end;
    };
    const Var vars[] = {{"a", 0, 10}, {"b", 2, 4}, {"c", 5, 10}};
    uint32_t locals = ccall(&vm_mem_realloc, L, 0u, 36u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t v = locals + 12 * i;
        st32(v + vm::kLocalVarName, intern(L, vars[i].name));
        st32(v + vm::kLocalVarStartPc, static_cast<uint32_t>(vars[i].start));
        st32(v + vm::kLocalVarEndPc, static_cast<uint32_t>(vars[i].end));
    }
    st32(p + vm::kProtoLocals, locals);
    st32(p + vm::kProtoLocalCount, 3);
    struct Case {
        int32_t n, pc;
        const char* name;  // null: none
    };
    const Case cases[] = {{1, 3, "a"}, {2, 3, "b"}, {2, 4, nullptr}, {2, 5, "c"},
                          {3, 3, nullptr}, {0, 3, nullptr}, {-1, 3, nullptr}, {1, -1, nullptr}};
    for (const Case& c : cases) {
        uint32_t got = ccall(&vm_proto_local_name, p, static_cast<uint32_t>(c.n), static_cast<uint32_t>(c.pc));
        if (c.name) {
            ASSERT_NE(got, 0u) << c.n << "@" << c.pc;
            EXPECT_STREQ(gstr(got), c.name);
        } else {
            EXPECT_EQ(got, 0u) << c.n << "@" << c.pc;
        }
    }
}

}  // namespace
