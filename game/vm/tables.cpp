// Script tables: chained scatter tables inside one power-of-two node array,
// with typed lookups, insertion with moves of misplaced keys, rehash by use,
// traversal in node order and the retiring of dead keys for the collector.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

static uint32_t table_nodes(uint32_t t) { return ld32(t + kTableNodes); }
static int32_t table_size(uint32_t t) { return lds32(t + kTableNodeCount); }
static uint32_t node_at(uint32_t t, uint32_t index) { return table_nodes(t) + kNodeSize * index; }
static uint32_t node_next(uint32_t n) { return ld32(n + kNodeNext); }

// Hash of a number key: the low word of the double truncated toward zero to
// a 64-bit integer by the run-time library (NaN and values out of range: 0).
static uint32_t number_hash(double d) {
    fld(d);
    return iccall(kRtlTruncToInt64);
}

static uint32_t node_for_hash(uint32_t t, uint32_t h) {
    return node_at(t, h & static_cast<uint32_t>(table_size(t) - 1));
}

static uint32_t main_node(uint32_t t, uint32_t key) {
    switch (value_tag(key)) {
    case kTagNumber: return node_for_hash(t, number_hash(value_number(key)));
    case kTagString: return node_for_hash(t, ld32(value_ptr(key) + kStringHash));
    case kTagUserdata:
    case kTagTable:
    case kTagFunction: return node_for_hash(t, value_ptr(key) >> 3);
    default: return 0;  // nil and call marks cannot index
    }
}

uint32_t table_get_number(uint32_t t, double key) {
    for (uint32_t n = node_for_hash(t, number_hash(key)); n != 0; n = node_next(n)) {
        if (value_tag(n + kNodeKey) == kTagNumber && value_number(n + kNodeKey) == key)
            return n + kNodeValue;
    }
    return kNilConstant;
}

uint32_t table_get_string(uint32_t t, uint32_t s) {
    for (uint32_t n = node_for_hash(t, ld32(s + kStringHash)); n != 0; n = node_next(n)) {
        if (value_tag(n + kNodeKey) == kTagString && value_ptr(n + kNodeKey) == s)
            return n + kNodeValue;
    }
    return kNilConstant;
}

static uint32_t table_get_any(uint32_t L, uint32_t t, uint32_t key) {
    uint32_t n = main_node(t, key);
    if (n == 0) raise_error(L, kMsgInvalidKey);
    for (; n != 0; n = node_next(n)) {
        if (value_equal(n + kNodeKey, key)) return n + kNodeValue;
    }
    return kNilConstant;
}

uint32_t table_get(uint32_t L, uint32_t t, uint32_t key) {
    switch (value_tag(key)) {
    case kTagNumber: return table_get_number(t, value_number(key));
    case kTagString: return table_get_string(t, value_ptr(key));
    default: return table_get_any(L, t, key);
    }
}

static void set_node_array(uint32_t L, uint32_t t, uint32_t n) {
    if (n > kMaxNodes) raise_error(L, kMsgTableOverflow);
    uint32_t nodes = mem_realloc(L, 0, n * kNodeSize);
    st32(t + kTableNodes, nodes);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t node = nodes + kNodeSize * i;
        set_nil(node + kNodeKey);
        set_nil(node + kNodeValue);
        st32(node + kNodeNext, 0);
    }
    state_count_bytes(L, (static_cast<int64_t>(n) - table_size(t)) * kNodeSize);
    st32(t + kTableNodeCount, n);
    st32(t + kTableFreeCursor, nodes + kNodeSize * (n - 1));
}

static void rehash(uint32_t L, uint32_t t) {
    int32_t old = table_size(t);
    uint32_t old_nodes = table_nodes(t);
    int32_t live = 0;
    for (int32_t i = 0; i < old; ++i) {
        if (value_tag(node_at(t, static_cast<uint32_t>(i)) + kNodeValue) != kTagNil) ++live;
    }
    int32_t size = old;
    if (live >= old - old / 4) {
        size = old * 2;
    } else if (live <= old / 4 && old > kMinTableSize) {
        size = old / 2;
    }
    set_node_array(L, t, static_cast<uint32_t>(size));
    for (int32_t i = 0; i < old; ++i) {
        uint32_t node = old_nodes + kNodeSize * static_cast<uint32_t>(i);
        if (value_tag(node + kNodeValue) == kTagNil) continue;
        copy_value(table_set(L, t, node + kNodeKey), node + kNodeValue);
    }
    mem_realloc(L, old_nodes, 0);
}

uint32_t table_set(uint32_t L, uint32_t t, uint32_t key) {
    for (;;) {
        uint32_t mp = main_node(t, key);
        if (mp == 0) raise_error(L, kMsgInvalidKey);
        for (uint32_t n = mp; n != 0; n = node_next(n)) {
            if (value_equal(n + kNodeKey, key)) return n + kNodeValue;
        }
        if (value_tag(mp + kNodeKey) != kTagNil) {
            uint32_t f = ld32(t + kTableFreeCursor);
            uint32_t other = main_node(t, mp + kNodeKey);
            if (mp > f && other != mp) {
                // The occupant is a colliding key out of its place: move it
                // to the free node and take its main node.
                uint32_t o = other;
                while (node_next(o) != mp) o = node_next(o);
                st32(o + kNodeNext, f);
                gmemcpy(f, mp, kNodeSize);
                st32(mp + kNodeNext, 0);
            } else {
                st32(f + kNodeNext, node_next(mp));
                st32(mp + kNodeNext, f);
                mp = f;
            }
        }
        copy_value(mp + kNodeKey, key);
        uint32_t nodes = table_nodes(t);
        bool full = false;
        for (uint32_t c = ld32(t + kTableFreeCursor); value_tag(c + kNodeKey) != kTagNil;) {
            if (c == nodes) {
                full = true;
                break;
            }
            c -= kNodeSize;
            st32(t + kTableFreeCursor, c);
        }
        if (!full) return mp + kNodeValue;
        // The last free node is taken: rehash and insert the key again (its
        // entry, still nil, was dropped).
        rehash(L, t);
    }
}

uint32_t table_new(uint32_t L, int32_t n) {
    uint32_t t = mem_realloc(L, 0, kTableSize);
    st32(t + kTableTag, static_cast<uint32_t>(kTagTable));
    st32(t + kTableNext, ld32(L + kStateAllTables));
    st32(L + kStateAllTables, t);
    st32(t + kTableGcLink, t);
    st32(t + kTableNodeCount, 0);
    state_count_bytes(L, kTableSize);
    st32(t + kTableNodes, 0);
    set_node_array(L, t, power_of_two_above(static_cast<uint32_t>(n)));
    return t;
}

void table_free(uint32_t L, uint32_t t) {
    state_count_bytes(L, -(static_cast<int64_t>(kTableSize) +
                           static_cast<int64_t>(table_size(t)) * kNodeSize));
    mem_realloc(L, table_nodes(t), 0);
    mem_realloc(L, t, 0);
}

void table_retire_key(uint32_t t, uint32_t key) {
    int32_t tag = value_tag(key);
    if (tag == kTagNumber) return;
    if (tag == kTagString && string_length(value_ptr(key)) <= kShortKeyLength) return;
    int32_t size = table_size(t);
    int32_t n = static_cast<int32_t>((main_node(t, key) - table_nodes(t)) / kNodeSize);
    while (table_get_number(t, n) != kNilConstant) {
        if (n >= static_cast<int32_t>(kMaxNodes) - size) return;
        n += size;
    }
    // Same main node as the old key, so the chains stay valid.
    set_number(key, n);
}

}  // namespace vm

MIREL_FN(vm_table_main_node, 0x00245340) {
    g_cpu.eax = vm::main_node(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_table_get_number, 0x00245400) {
    g_cpu.eax = vm::table_get_number(arg(1), ldd(argp(2)));
    ret();
}

MIREL_FN(vm_table_get_string, 0x00245450) {
    g_cpu.eax = vm::table_get_string(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_table_get_any, 0x002453A0) {
    g_cpu.eax = vm::table_get_any(arg(1), g_cpu.eax, g_cpu.edi);
    ret();
}

MIREL_FN(vm_table_get, 0x00245490) {
    g_cpu.eax = vm::table_get(arg(1), arg(2), arg(3));
    ret();
}

MIREL_FN(vm_table_next, 0x002454E0) {
    uint32_t L = arg(1), t = arg(2), key = arg(3);
    uint32_t index = 0;
    if (vm::value_tag(key) != vm::kTagNil) {
        uint32_t v = vm::table_get(L, t, key);
        if (v == vm::kNilConstant) vm::raise_error(L, vm::kMsgInvalidNextKey);
        index = (v - vm::table_nodes(t) - vm::kNodeValue) / vm::kNodeSize + 1;
    }
    g_cpu.eax = 0;
    for (uint32_t size = static_cast<uint32_t>(vm::table_size(t)); index < size; ++index) {
        uint32_t node = vm::node_at(t, index);
        if (vm::value_tag(node + vm::kNodeValue) != vm::kTagNil) {
            g_cpu.eax = node;
            break;
        }
    }
    ret();
}

MIREL_FN(vm_table_set, 0x00245800) {
    g_cpu.eax = vm::table_set(arg(1), arg(2), arg(3));
    ret();
}

MIREL_FN(vm_table_set_int, 0x002458F0) {
    uint32_t L = arg(1), t = arg(2);
    int32_t n = static_cast<int32_t>(arg(3));
    uint32_t key = stack_alloc(vm::kValueSize);
    vm::set_number(key, n);
    g_cpu.eax = vm::table_set(L, t, key);
    g_cpu.esp += vm::kValueSize;
    ret();
}

MIREL_FN(vm_table_set_str_number, 0x00245920) {
    uint32_t L = arg(1), t = arg(2), s = arg(3);
    double x = ldd(argp(4));
    uint32_t key = stack_alloc(vm::kValueSize);
    vm::set_object(key, vm::kTagString, s);
    uint32_t slot = vm::table_set(L, t, key);
    vm::set_number(slot, x);
    g_cpu.esp += vm::kValueSize;
    ret();
}

MIREL_FN(vm_table_get_global, 0x00245960) {
    uint32_t L = arg(1);
    uint32_t s = iccall(vm::kVmStringInternCstr, L, arg(2));
    g_cpu.eax = vm::table_get_string(ld32(L + vm::kStateGlobals), s);
    ret();
}

MIREL_FN(vm_table_new, 0x002456B0) {
    g_cpu.eax = vm::table_new(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

MIREL_FN(vm_table_free, 0x00245700) {
    vm::table_free(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_table_set_node_array, 0x00245620) {
    vm::set_node_array(arg(1), g_cpu.esi, g_cpu.edi);
    ret();
}

MIREL_FN(vm_table_rehash, 0x00245740) {
    vm::rehash(arg(1), g_cpu.eax);
    ret();
}

MIREL_FN(vm_table_retire_key, 0x00245560) {
    vm::table_retire_key(arg(1), arg(2));
    ret();
}
