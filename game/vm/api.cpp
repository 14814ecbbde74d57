// The native interface of the script machine. Every operation is cdecl with
// the state first; pushes write at top and advance it with the overflow
// check.
#include "game/vm/api.h"

#include "game/vm/calls.h"
#include "game/vm/intern.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "game/vm/tags.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t top_of(uint32_t L) { return ld32(L + kStateTop); }
void set_top(uint32_t L, uint32_t top) { st32(L + kStateTop, top); }
int32_t iarg(unsigned n) { return static_cast<int32_t>(arg(n)); }

// The value of a query index, 0 when absent.
uint32_t query(uint32_t L, int32_t index) {
    const uint32_t slot = index_slot(L, index);
    return (index >= 1 && slot >= top_of(L)) ? 0 : slot;
}

// The table record at a frame index; another value raises a script error.
uint32_t table_at(uint32_t L, int32_t index) {
    const uint32_t slot = frame_slot(L, index);
    if (value_tag(slot) != kTagTable) error(L, 0);
    return value_ptr(slot);
}

void push_object(uint32_t L, int32_t tag, uint32_t p) {
    set_object(top_of(L), tag, p);
    push_check(L);
}

void push_copy(uint32_t L, uint32_t value) {
    copy_value(top_of(L), value);
    push_check(L);
}

void pop(uint32_t L, uint32_t n) { set_top(L, top_of(L) - n * kValueSize); }

// Converts a string or number in place; the string record or 0.
uint32_t string_at(uint32_t L, int32_t index) {
    const uint32_t v = query(L, index);
    if (v == 0) return 0;
    if (value_tag(v) != kTagString && convert_tostring(L, v) != 0) return 0;
    return value_ptr(v);
}

}  // namespace

void push_string(uint32_t L, uint32_t text) {
    if (text == 0) {
        set_nil(top_of(L));
        push_check(L);
        return;
    }
    push_object(L, kTagString, string_intern_cstr(L, text));
}

int32_t ref(uint32_t L, uint32_t lock) {
    const uint32_t value = top_of(L) - kValueSize;
    if (value_tag(value) == kTagNil) {
        pop(L, 1);
        return -1;
    }
    int32_t n = lds32(L + kStateRefFree);
    if (n == -1) {
        const int32_t size = lds32(L + kStateRefCount);
        st32(L + kStateRefs, mem_grow_vector(L, ld32(L + kStateRefs), static_cast<uint32_t>(size), 1,
                                             kRefSize, kTextTooManyRefs, kRefLimit));
        st32(L + kStateRefCount, static_cast<uint32_t>(size + 1));
        state_count_bytes(L, kRefSize);
        n = size;
    } else {
        st32(L + kStateRefFree, ld32(ld32(L + kStateRefs) + static_cast<uint32_t>(n) * kRefSize + kRefState));
    }
    const uint32_t entry = ld32(L + kStateRefs) + static_cast<uint32_t>(n) * kRefSize;
    copy_value(entry + kRefValue, value);
    st32(entry + kRefState, static_cast<uint32_t>(lock != 0 ? kRefLocked : kRefHeld));
    pop(L, 1);
    return n;
}

uint32_t trunc_to_int(double x) {
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(x));
}

}  // namespace vm

using namespace vm;

// ---------------------------------------------------------------- stack

MIREL_FN(vm_stackspace, 0x0023EB40) {
    const uint32_t L = arg(1);
    g_cpu.eax = static_cast<uint32_t>(
        static_cast<int32_t>(ld32(L + kStateStackEnd) - top_of(L)) / static_cast<int32_t>(kValueSize));
    ret();
}

MIREL_FN(vm_gettop, 0x0023EB50) {
    const uint32_t L = arg(1);
    g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(top_of(L) - ld32(L + kStateNativeBase)) /
                                      static_cast<int32_t>(kValueSize));
    ret();
}

// (state, index): index >= 0 sets the frame's size (new slots nil); a
// negative index drops -(index + 1) values.
MIREL_FN(vm_settop, 0x0023EB60) {
    const uint32_t L = arg(1);
    const int32_t index = iarg(2);
    const uint32_t base = ld32(L + kStateNativeBase);
    if (index >= 0) {
        adjusttop(L, base, index);
    } else {
        const uint32_t top = top_of(L) + static_cast<uint32_t>(index + 1) * kValueSize;
        if (top < base || top > top_of(L)) error(L, 0);
        set_top(L, top);
    }
    ret();
}

MIREL_FN(vm_remove, 0x0023EB90) {
    const uint32_t L = arg(1);
    for (uint32_t p = frame_slot(L, iarg(2)) + kValueSize; p < top_of(L); p += kValueSize) {
        copy_value(p - kValueSize, p);
    }
    pop(L, 1);
    ret();
}

MIREL_FN(vm_insert, 0x0023EBF0) {
    const uint32_t L = arg(1);
    const uint32_t at = frame_slot(L, iarg(2));
    const uint32_t top = top_of(L) - kValueSize;
    Frame f(kValueSize);  // the top value while the others move
    copy_value(f.local(kValueSize), top);
    for (uint32_t p = top; p > at; p -= kValueSize) copy_value(p, p - kValueSize);
    copy_value(at, f.local(kValueSize));
    f.leave();
    ret();
}

MIREL_FN(vm_pushvalue, 0x0023EC70) {
    const uint32_t L = arg(1);
    push_copy(L, frame_slot(L, iarg(2)));
    ret();
}

// ---------------------------------------------------------------- queries

MIREL_FN(vm_type, 0x0023ECC0) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = v == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value_tag(v));
    ret();
}

MIREL_FN(vm_typename, 0x0023ECF0) {
    const int32_t tag = iarg(2);
    g_cpu.eax = tag == -1 ? kTextNoValue : ld32(kTypeNames + 4 * static_cast<uint32_t>(tag));
    ret();
}

MIREL_FN(vm_isnumber, 0x0023ED10) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = (v != 0 && (value_tag(v) == kTagNumber || convert_tonumber(v) == 0)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_isstring, 0x0023ED70) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = (v != 0 && (value_tag(v) == kTagNumber || value_tag(v) == kTagString)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_tag, 0x0023EDB0) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = v == 0 ? 0xFFFFFFFEu : static_cast<uint32_t>(effective_tag(v));
    ret();
}

MIREL_FN(vm_lessthan, 0x0023EDF0) {
    const uint32_t L = arg(1);
    const uint32_t a = query(L, iarg(2)), b = query(L, iarg(3));
    g_cpu.eax = (a == 0 || b == 0) ? 0 : compare_less(L, a, b, top_of(L));
    ret();
}

// -> the number on the x87 stack top
MIREL_FN(vm_tonumber, 0x0023EE60) {
    const uint32_t v = query(arg(1), iarg(2));
    if (v != 0 && (value_tag(v) == kTagNumber || convert_tonumber(v) == 0)) {
        fld(value_number(v));
    } else {
        fld(ldd(kZeroDouble));
    }
    ret();
}

MIREL_FN(vm_tostring, 0x0023EEB0) {
    const uint32_t s = string_at(arg(1), iarg(2));
    g_cpu.eax = s == 0 ? 0 : string_chars(s);
    ret();
}

MIREL_FN(vm_strlen, 0x0023EF00) {
    const uint32_t s = string_at(arg(1), iarg(2));
    g_cpu.eax = s == 0 ? 0 : string_length(s);
    ret();
}

MIREL_FN(vm_tocfunction, 0x0023EF50) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = (v != 0 && value_tag(v) == kTagFunction && ld16(value_ptr(v) + kClosureIsNative) != 0)
                    ? ld32(value_ptr(v) + kClosureFunction)
                    : 0;
    ret();
}

MIREL_FN(vm_touserdata, 0x0023EF90) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = (v != 0 && value_tag(v) == kTagUserdata) ? ld32(value_ptr(v) + kUserPointer) : 0;
    ret();
}

MIREL_FN(vm_topointer, 0x0023EFD0) {
    const uint32_t v = query(arg(1), iarg(2));
    g_cpu.eax = (v != 0 && (value_tag(v) == kTagTable || value_tag(v) == kTagFunction)) ? value_ptr(v) : 0;
    ret();
}

// ---------------------------------------------------------------- pushes

MIREL_FN(vm_pushnil, 0x0023F010) {
    const uint32_t L = arg(1);
    set_nil(top_of(L));
    push_check(L);
    ret();
}

// (state, number: 8 bytes)
MIREL_FN(vm_pushnumber, 0x0023F040) {
    const uint32_t L = arg(1);
    set_number(top_of(L), ldd(argp(2)));
    push_check(L);
    ret();
}

MIREL_FN(vm_pushlstring, 0x0023F070) {
    const uint32_t L = arg(1);
    push_object(L, kTagString, string_intern(L, arg(2), arg(3)));
    ret();
}

MIREL_FN(vm_pushstring, 0x0023F0B0) {
    push_string(arg(1), arg(2));
    ret();
}

// (state, native function, n)
MIREL_FN(vm_pushcclosure, 0x0023F110) {
    make_closure(arg(1), arg(2), iarg(3), true);
    ret();
}

// (state, pointer, tag): tag -1, 0 or a created tag.
MIREL_FN(vm_pushusertag, 0x0023F120) {
    const uint32_t L = arg(1), pointer = arg(2);
    const int32_t tag = iarg(3);
    if (tag != -1 && tag != kTagUserdata && (tag < kFirstUserTag || tag > lds32(L + kStateMaxTag))) {
        error_format(L, kFormatBadUserTag, static_cast<uint32_t>(tag));
    }
    push_object(L, kTagUserdata, userdata_intern(L, pointer, tag));
    ret();
}

// ---------------------------------------------------------------- reads

// The reads and writes below keep their own stack effect whether or not a
// tag method ran above top: one value pushed, the key replaced, the key and
// value popped, the value popped.
MIREL_FN(vm_getglobal, 0x0023F190) {
    const uint32_t L = arg(1);
    const uint32_t top = top_of(L);
    const uint32_t value = global_read(L, string_intern_cstr(L, arg(2)));
    copy_value(top, value);
    set_top(L, top);
    push_check(L);
    ret();
}

MIREL_FN(vm_gettable, 0x0023F1F0) {
    const uint32_t L = arg(1);
    const uint32_t t = frame_slot(L, iarg(2));
    const uint32_t top = top_of(L);
    copy_value(top - kValueSize, index_get(L, t));
    set_top(L, top);
    ret();
}

MIREL_FN(vm_rawget, 0x0023F240) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    const uint32_t key = top_of(L) - kValueSize;
    copy_value(key, table_get(L, table, key));
    ret();
}

MIREL_FN(vm_rawgeti, 0x0023F290) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    push_copy(L, table_get_number(table, iarg(3)));
    ret();
}

MIREL_FN(vm_getglobals, 0x0023F300) {
    const uint32_t L = arg(1);
    push_object(L, kTagTable, ld32(L + kStateGlobals));
    ret();
}

// (state, reference) -> 1 when a value was pushed
MIREL_FN(vm_getref, 0x0023F330) {
    const uint32_t L = arg(1);
    const int32_t r = iarg(2);
    g_cpu.eax = 0;
    if (r == -1) {
        set_nil(top_of(L));
        push_check(L);
        g_cpu.eax = 1;
    } else if (r >= 0 && r < lds32(L + kStateRefCount)) {
        const uint32_t entry = ld32(L + kStateRefs) + static_cast<uint32_t>(r) * kRefSize;
        const int32_t state = lds32(entry + kRefState);
        if (state == kRefLocked || state == kRefHeld) {
            push_copy(L, entry + kRefValue);
            g_cpu.eax = 1;
        }
    }
    ret();
}

MIREL_FN(vm_newtable, 0x0023F3B0) {
    const uint32_t L = arg(1);
    push_object(L, kTagTable, table_new(L, 0));
    ret();
}

// ---------------------------------------------------------------- writes

MIREL_FN(vm_setglobal, 0x0023F3F0) {
    const uint32_t L = arg(1);
    const uint32_t top = top_of(L);
    global_write(L, string_intern_cstr(L, arg(2)));
    set_top(L, top - kValueSize);
    ret();
}

MIREL_FN(vm_settable, 0x0023F420) {
    const uint32_t L = arg(1);
    const uint32_t t = frame_slot(L, iarg(2));
    const uint32_t top = top_of(L);
    index_set(L, t, top - 2 * kValueSize);
    set_top(L, top - 2 * kValueSize);
    ret();
}

MIREL_FN(vm_rawset, 0x0023F460) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    const uint32_t slot = table_set(L, table, top_of(L) - 2 * kValueSize);
    copy_value(slot, top_of(L) - kValueSize);
    pop(L, 2);
    ret();
}

MIREL_FN(vm_rawseti, 0x0023F4C0) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    const uint32_t slot = ccall(&vm_table_set_int, L, table, arg(3));
    copy_value(slot, top_of(L) - kValueSize);
    pop(L, 1);
    ret();
}

MIREL_FN(vm_setglobals, 0x0023F520) {
    const uint32_t L = arg(1);
    st32(L + kStateGlobals, table_at(L, -1));
    pop(L, 1);
    ret();
}

// (state, lock) -> reference number
MIREL_FN(vm_ref, 0x0023F540) {
    g_cpu.eax = static_cast<uint32_t>(ref(arg(1), arg(2)));
    ret();
}

MIREL_FN(vm_rawcall, 0x0023F5F0) {
    const uint32_t L = arg(1);
    do_call(L, top_of(L) - static_cast<uint32_t>(iarg(2) + 1) * kValueSize, iarg(3));
    ret();
}

// ---------------------------------------------------------------- collection

MIREL_FN(vm_getgcthreshold, 0x0023F610) {
    g_cpu.eax = ld32(arg(1) + kStateGcThreshold) >> 10;
    ret();
}

MIREL_FN(vm_getgccount, 0x0023F620) {
    g_cpu.eax = ld32(arg(1) + kStateBytesInUse) >> 10;
    ret();
}

MIREL_FN(vm_setgcthreshold, 0x0023F630) {
    const uint32_t L = arg(1), kib = arg(2);
    st32(L + kStateGcThreshold, kib > kThresholdKiBMax ? 0xFFFFFFFFu : kib << 10);
    ccall(&vm_gc_check, L);
    ret();
}

// ---------------------------------------------------------------- tables

// (state, tag): gives a created tag to the table or userdata on top.
MIREL_FN(vm_settag, 0x0023F660) {
    const uint32_t L = arg(1);
    const int32_t tag = iarg(2);
    check_real_tag(L, tag);
    const uint32_t v = top_of(L) - kValueSize;
    if (value_tag(v) == kTagTable) {
        st32(value_ptr(v) + kTableTag, static_cast<uint32_t>(tag));
    } else if (value_tag(v) == kTagUserdata) {
        st32(value_ptr(v) + kUserTag, static_cast<uint32_t>(tag));
    } else {
        error_format(L, kFormatBadSettag, ld32(kTypeNames + 4 * static_cast<uint32_t>(value_tag(v))));
    }
    ret();
}

// (state, index) -> 1 with the next key and value pushed, 0 with the key popped
MIREL_FN(vm_next, 0x0023F6B0) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    const uint32_t key = top_of(L) - kValueSize;
    const uint32_t node = ccall(&vm_table_next, L, table, key);
    if (node != 0) {
        copy_value(key, node + kNodeKey);
        push_copy(L, node + kNodeValue);
        g_cpu.eax = 1;
    } else {
        pop(L, 1);
        g_cpu.eax = 0;
    }
    ret();
}

// (state, index) -> element count
MIREL_FN(vm_getn, 0x0023F750) {
    const uint32_t L = arg(1);
    const uint32_t table = table_at(L, iarg(2));
    const uint32_t count = table_get_string(table, string_intern_cstr(L, kTextCountField));
    double n = 0;
    if (value_tag(count) == kTagNumber) {
        n = value_number(count);
    } else {
        const uint32_t nodes = ld32(table + kTableNodes);
        const int32_t size = lds32(table + kTableNodeCount);
        for (int32_t i = 0; i < size; ++i) {
            const uint32_t node = nodes + static_cast<uint32_t>(i) * kNodeSize;
            if (value_tag(node + kNodeKey) == kTagNumber && value_tag(node + kNodeValue) != kTagNil &&
                value_number(node + kNodeKey) > n) {
                n = value_number(node + kNodeKey);
            }
        }
    }
    g_cpu.eax = trunc_to_int(n);
    ret();
}

// (state, n >= 2)
MIREL_FN(vm_concat, 0x0023F7E0) {
    const uint32_t L = arg(1);
    const int32_t n = iarg(2);
    const uint32_t base = ld32(L + kStateNativeBase);
    const uint32_t top = top_of(L);
    if (n < 2 || top - base < static_cast<uint32_t>(n) * kValueSize) error(L, 0);
    concat_values(L, n, top);
    set_top(L, top - static_cast<uint32_t>(n - 1) * kValueSize);
    ccall(&vm_gc_check, L);
    ret();
}
