// String and userdata interning. Both live in VmString records chained in
// the state's two hash tables; new records go to the head of their chain
// and a table doubles once it holds more records than buckets.
#include "game/vm/intern.h"

#include <cstring>

#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t bucket_of(uint32_t table, uint32_t hash) {
    const uint32_t size = ld32(table + kStringTableSize);
    return ld32(table + kStringTableBuckets) + 4 * (hash & (size - 1));
}

// Links a new record at the head of its bucket and doubles a crowded table.
void enter(uint32_t L, uint32_t table, uint32_t record, uint32_t hash) {
    const uint32_t bucket = bucket_of(table, hash);
    st32(record + kStringChainNext, ld32(bucket));
    st32(bucket, record);
    const int32_t count = lds32(table + kStringTableCount) + 1;
    st32(table + kStringTableCount, static_cast<uint32_t>(count));
    const int32_t size = lds32(table + kStringTableSize);
    if (count > size && size <= kStringTableMaxGrow) {
        stringtable_resize(L, table, size * 2);
    }
}

}  // namespace

uint32_t string_intern(uint32_t L, uint32_t chars, uint32_t length) {
    const uint32_t hash = string_hash(chars, length);
    const uint32_t table = L + kStateStrings;
    for (uint32_t s = ld32(bucket_of(table, hash)); s != 0; s = ld32(s + kStringChainNext)) {
        if (string_length(s) == length &&
            (length == 0 || std::memcmp(gptr(string_chars(s)), gptr(chars), length) == 0)) {
            return s;
        }
    }
    const uint32_t record = mem_realloc(L, 0, length + kStringOverhead);
    st32(record + kStringHash, hash);
    st32(record + kStringConstIndex, 0);
    st32(record + kStringLength, length);
    st32(record + kStringMark, 0);
    gmemcpy(string_chars(record), chars, length);
    st8(string_chars(record) + length, 0);
    state_count_bytes(L, length + kStringOverhead);
    enter(L, table, record, hash);
    return record;
}

uint32_t string_intern_cstr(uint32_t L, uint32_t text) {
    return string_intern(L, text, static_cast<uint32_t>(std::strlen(gstr(text))));
}

uint32_t userdata_intern(uint32_t L, uint32_t pointer, int32_t tag) {
    const uint32_t table = L + kStateUserdata;
    const uint32_t hash = pointer >> 3;
    for (uint32_t u = ld32(bucket_of(table, hash)); u != 0; u = ld32(u + kStringChainNext)) {
        if (ld32(u + kUserPointer) == pointer && (tag == -1 || lds32(u + kUserTag) == tag)) return u;
    }
    const uint32_t record = mem_realloc(L, 0, kUserdataSize);
    st32(record + kUserTag, 0);
    st32(record + kUserPointer, pointer);
    st32(record + kStringLength, 0);
    st32(record + kStringMark, 0);
    state_count_bytes(L, kUserdataCounted);
    enter(L, table, record, hash);
    if (tag != -1) st32(record + kUserTag, static_cast<uint32_t>(tag));
    return record;
}

}  // namespace vm

using namespace vm;

// (state, characters, length) -> string record
MIREL_FN(vm_string_intern, 0x00245110) {
    g_cpu.eax = string_intern(arg(1), arg(2), arg(3));
    ret();
}

// (state, text) -> string record
MIREL_FN(vm_string_intern_cstr, 0x002452D0) {
    g_cpu.eax = string_intern_cstr(arg(1), arg(2));
    ret();
}

// (state, pointer, tag) -> userdata record
MIREL_FN(vm_userdata_intern, 0x00245210) {
    g_cpu.eax = userdata_intern(arg(1), arg(2), static_cast<int32_t>(arg(3)));
    ret();
}
