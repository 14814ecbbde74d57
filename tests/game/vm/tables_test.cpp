// Script tables: node placement, collisions and moves, rehash by use,
// number keys, traversal, dead keys and the errors.
#include <cmath>

#include "vm_test_support.h"

namespace {

class VmTables : public VmTest {
protected:
    uint32_t L = 0;
    void SetUp() override {
        VmTest::SetUp();
        L = make_state();
    }
    uint32_t node(uint32_t t, uint32_t i) { return ld32(t + vm::kTableNodes) + vm::kNodeSize * i; }
    int32_t size(uint32_t t) { return lds32(t + vm::kTableNodeCount); }
    void set_num(uint32_t t, double key, double value) { store(L, t, num(key, 0), num(value, 1)); }
    uint32_t get(uint32_t t, uint32_t key) { return ccall(&vm_table_get, L, t, key); }
    double get_num(uint32_t t, double key) {
        uint32_t slot = get(t, num(key, 2));
        return vm::value_tag(slot) == vm::kTagNumber ? vm::value_number(slot) : -999;
    }
};

TEST_F(VmTables, NewTableSizes) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 4}, {3, 4}, {4, 8}, {10, 16}};
    for (const auto& [n, nodes] : cases) {
        uint32_t bytes = vm::state_bytes(L);
        uint32_t t = ccall(&vm_table_new, L, static_cast<uint32_t>(n));
        EXPECT_EQ(size(t), nodes);
        EXPECT_EQ(ld32(t + vm::kTableFreeCursor), node(t, static_cast<uint32_t>(nodes - 1)));
        EXPECT_EQ(lds32(t + vm::kTableTag), vm::kTagTable);
        EXPECT_EQ(ld32(t + vm::kTableGcLink), t);
        EXPECT_EQ(ld32(L + vm::kStateAllTables), t);
        EXPECT_EQ(vm::state_bytes(L), bytes + 24 + 40 * static_cast<uint32_t>(nodes));
    }
}

// The fourth key takes the last free node, which rehashes to 8 nodes.
TEST_F(VmTables, FourthKeyRehashesToEight) {
    uint32_t t = vm::table_new(L, 0);
    uint32_t bytes = vm::state_bytes(L);
    for (int k = 1; k <= 3; ++k) set_num(t, k, 10 * k);
    EXPECT_EQ(size(t), 4);
    EXPECT_EQ(ld32(t + vm::kTableFreeCursor), node(t, 0));
    set_num(t, 4, 40);
    EXPECT_EQ(size(t), 8);
    EXPECT_EQ(vm::state_bytes(L), bytes + 4 * 40);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(get_num(t, k), 10.0 * k);
}

TEST_F(VmTables, CollidingKeysChainAndMisplacedKeysMove) {
    uint32_t t = vm::table_new(L, 0);
    set_num(t, 1, 100);
    set_num(t, 5, 500);  // main node 1 is taken: the highest free node, chained from 1
    EXPECT_EQ(vm::value_number(node(t, 3) + vm::kNodeKey), 5.0);
    EXPECT_EQ(ld32(node(t, 1) + vm::kNodeNext), node(t, 3));
    set_num(t, 3, 300);  // its main node holds 5 out of place: 5 moves to node 2
    EXPECT_EQ(vm::value_number(node(t, 3) + vm::kNodeKey), 3.0);
    EXPECT_EQ(ld32(node(t, 3) + vm::kNodeNext), 0u);
    EXPECT_EQ(vm::value_number(node(t, 2) + vm::kNodeKey), 5.0);
    EXPECT_EQ(vm::value_number(node(t, 2) + vm::kNodeValue), 500.0);
    EXPECT_EQ(ld32(node(t, 1) + vm::kNodeNext), node(t, 2));
    EXPECT_EQ(get_num(t, 1), 100.0);
    EXPECT_EQ(get_num(t, 3), 300.0);
    EXPECT_EQ(get_num(t, 5), 500.0);
}

TEST_F(VmTables, NumberKeys) {
    uint32_t t = vm::table_new(L, 8);
    set_num(t, 1, 1);
    set_num(t, 1.5, 2);  // same main node, another key
    EXPECT_EQ(get_num(t, 1), 1.0);
    EXPECT_EQ(get_num(t, 1.5), 2.0);
    EXPECT_EQ(ccall(&vm_table_main_node, t, num(1)), ccall(&vm_table_main_node, t, num(1.5)));
    EXPECT_EQ(ccall(&vm_table_main_node, t, num(std::ldexp(1.0, 64))), node(t, 0));
    double nan = std::nan("");
    EXPECT_EQ(ccall(&vm_table_main_node, t, num(nan)), node(t, 0));
    set_num(t, nan, 3);
    set_num(t, nan, 4);  // never found again: each store adds an entry
    EXPECT_EQ(get(t, num(nan)), vm::kNilConstant);
    int live = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(size(t)); ++i)
        live += vm::value_tag(node(t, i) + vm::kNodeValue) != vm::kTagNil;
    EXPECT_EQ(live, 4);
    EXPECT_EQ(get_num(t, 0), -999);  // -0 and 0 alike: absent
}

TEST_F(VmTables, TypedEntryPoints) {
    uint32_t t = vm::table_new(L, 0);
    uint32_t slot = ccall(&vm_table_set_int, L, t, static_cast<uint32_t>(-7));
    vm::set_number(slot, 70);
    EXPECT_EQ(get_num(t, -7), 70.0);
    uint32_t s = intern(L, "speed");
    uint32_t lo = 0, hi = 0;
    double x = 2.5;
    std::memcpy(&lo, &x, 4);
    std::memcpy(&hi, reinterpret_cast<const char*>(&x) + 4, 4);
    ccall(&vm_table_set_str_number, L, t, s, lo, hi);
    uint32_t got = ccall(&vm_table_get_string, t, s);
    EXPECT_EQ(vm::value_tag(got), vm::kTagNumber);
    EXPECT_EQ(vm::value_number(got), 2.5);
    EXPECT_EQ(ccall(&vm_table_get_number, t, 0u, 0u), vm::kNilConstant);
    uint32_t globals = ld32(L + vm::kStateGlobals);
    store(L, globals, obj(vm::kTagString, s, 3), num(9, 4));
    EXPECT_EQ(vm::value_number(ccall(&vm_table_get_global, L, cstr(0x00420000, "speed"))), 9.0);
    EXPECT_EQ(ccall(&vm_table_get_global, L, cstr(0x00420000, "other")), vm::kNilConstant);
}

TEST_F(VmTables, AllDeadShrinksToHalf) {
    uint32_t t = vm::table_new(L, 4);
    ASSERT_EQ(size(t), 8);
    for (int k = 0; k < 7; ++k) set_num(t, k, 1);
    for (int k = 0; k < 7; ++k) vm::set_nil(get(t, num(k, 5)));
    uint32_t bytes = vm::state_bytes(L);
    set_num(t, 7, 77);  // takes the last free node: nothing live, half the size
    EXPECT_EQ(size(t), 4);
    EXPECT_EQ(vm::state_bytes(L), bytes - 4 * 40);
    EXPECT_EQ(get_num(t, 7), 77.0);
    EXPECT_EQ(get(t, num(3)), vm::kNilConstant);
}

TEST_F(VmTables, TraversalFollowsNodeOrderPastDeadKeys) {
    uint32_t t = vm::table_new(L, 0);
    EXPECT_EQ(ccall(&vm_table_next, L, t, nil()), 0u);  // empty
    for (int k = 0; k < 3; ++k) set_num(t, k, 10 + k);
    uint32_t first = ccall(&vm_table_next, L, t, nil());
    ASSERT_EQ(first, node(t, 0));
    vm::set_nil(first + vm::kNodeValue);  // store nil at the current key
    uint32_t second = ccall(&vm_table_next, L, t, num(0));
    EXPECT_EQ(second, node(t, 1));
    EXPECT_EQ(ccall(&vm_table_next, L, t, num(2)), 0u);
    VmRaised e = raised([&] { ccall(&vm_table_next, L, t, num(42)); });
    EXPECT_EQ(e.text, vm::kMsgInvalidNextKey);
}

TEST_F(VmTables, KeysThatCannotIndexRaise) {
    uint32_t t = vm::table_new(L, 0);
    for (int32_t tag : {vm::kTagNil, vm::kTagCallMark}) {
        uint32_t key = obj(tag, 0x1234);
        EXPECT_EQ(raised([&] { ccall(&vm_table_set, L, t, key); }).text, vm::kMsgInvalidKey);
        EXPECT_EQ(raised([&] { ccall(&vm_table_get, L, t, key); }).text, vm::kMsgInvalidKey);
        EXPECT_EQ(ccall(&vm_table_main_node, t, key), 0u);
    }
    // A negative size hint asks for more nodes than a table can have.
    EXPECT_EQ(raised([&] { ccall(&vm_table_new, L, 0xFFFFFFFFu); }).text, vm::kMsgTableOverflow);
    g_cpu.esi = t;
    g_cpu.edi = 0x7FFFFFFE;
    VmRaised e = raised([&] { ccall(&vm_table_set_node_array, L); });
    EXPECT_EQ(e.text, vm::kMsgTableOverflow);
    EXPECT_EQ(size(t), 4);
}

TEST_F(VmTables, DeadLongStringKeysRetireToNumbers) {
    for (uint32_t length : {30u, 31u}) {
        uint32_t t = vm::table_new(L, 0);
        uint32_t s = intern(L, std::string(length, 'r'));
        uint32_t main_index = ld32(s + vm::kStringHash) & 3;
        set_num(t, main_index, 1);  // the number of its main node is taken
        store(L, t, obj(vm::kTagString, s), num(1, 1));
        uint32_t slot = ccall(&vm_table_get_string, t, s);
        vm::set_nil(slot);
        uint32_t key = slot - vm::kNodeValue + vm::kNodeKey;
        ccall(&vm_table_retire_key, t, key);
        if (length == 30) {
            EXPECT_EQ(vm::value_tag(key), vm::kTagString);
        } else {
            EXPECT_EQ(vm::value_tag(key), vm::kTagNumber);
            EXPECT_EQ(vm::value_number(key), main_index + 4.0);
            EXPECT_EQ(ccall(&vm_table_main_node, t, key), node(t, main_index));
            EXPECT_EQ(ccall(&vm_table_get_string, t, s), vm::kNilConstant);
        }
    }
}

}  // namespace
