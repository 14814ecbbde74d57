// Interned strings and userdata records: the string hash, the two hash
// tables of the state, their resize, set-up and release, and fixed strings.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

uint32_t string_hash(uint32_t chars, uint32_t length) {
    uint32_t h = length;
    uint32_t step = (length >> 5) | 1;
    uint32_t i = 0;
    // Only a prefix of long strings is used: about length / step bytes.
    for (uint32_t remaining = length; remaining >= step; remaining -= step, ++i)
        h ^= (h << 5) + (h >> 2) + ld8(chars + i);
    return h;
}

void stringtable_resize(uint32_t L, uint32_t table, int32_t new_size) {
    uint32_t n = static_cast<uint32_t>(new_size);
    uint32_t buckets = mem_realloc(L, 0, n * 4);
    gmemset(buckets, 0, n * 4);
    bool strings = table == L + kStateStrings;
    int32_t size = lds32(table + kStringTableSize);
    uint32_t old = ld32(table + kStringTableBuckets);
    for (int32_t b = 0; b < size; ++b) {
        uint32_t r = ld32(old + 4 * static_cast<uint32_t>(b));
        while (r != 0) {
            uint32_t next = ld32(r + kStringChainNext);
            uint32_t key = strings ? ld32(r + kStringHash) : ld32(r + kUserPointer) >> 3;
            uint32_t slot = buckets + 4 * (key & (n - 1));
            st32(r + kStringChainNext, ld32(slot));
            st32(slot, r);
            r = next;
        }
    }
    mem_realloc(L, old, 0);
    state_count_bytes(L, (static_cast<int64_t>(new_size) - size) * 4);
    st32(table + kStringTableSize, n);
    st32(table + kStringTableBuckets, buckets);
}

}  // namespace vm

MIREL_FN(vm_string_hash, 0x00245010) {
    g_cpu.eax = vm::string_hash(g_cpu.eax, g_cpu.edx);
    ret();
}

MIREL_FN(vm_stringtable_resize, 0x00245050) {
    vm::stringtable_resize(arg(1), arg(2), static_cast<int32_t>(arg(3)));
    ret();
}

MIREL_FN(vm_string_new_fixed, 0x00245300) {
    uint32_t L = arg(1), text = arg(2);
    uint32_t s = iccall(vm::kVmStringIntern, L, text, static_cast<uint32_t>(gstrlen(text)));
    if (lds32(s + vm::kStringMark) == vm::kMarkNone)
        st32(s + vm::kStringMark, static_cast<uint32_t>(vm::kMarkFixed));
    g_cpu.eax = s;
    ret();
}

MIREL_FN(vm_stringtables_init, 0x00244F80) {
    uint32_t L = arg(1);
    for (uint32_t table : {L + vm::kStateStrings, L + vm::kStateUserdata}) {
        uint32_t buckets = vm::mem_realloc(L, 0, 4);
        st32(buckets, 0);
        st32(table + vm::kStringTableSize, 1);
        st32(table + vm::kStringTableCount, 0);
        st32(table + vm::kStringTableBuckets, buckets);
    }
    vm::state_count_bytes(L, 8);
    ret();
}

MIREL_FN(vm_stringtables_free, 0x00244FD0) {
    uint32_t L = arg(1);
    uint32_t strings = L + vm::kStateStrings, userdata = L + vm::kStateUserdata;
    vm::state_count_bytes(L, -4 * (static_cast<int64_t>(lds32(strings + vm::kStringTableSize)) +
                                   lds32(userdata + vm::kStringTableSize)));
    vm::mem_realloc(L, ld32(strings + vm::kStringTableBuckets), 0);
    vm::mem_realloc(L, ld32(userdata + vm::kStringTableBuckets), 0);
    ret();
}
