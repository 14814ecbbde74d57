// Value operations shared by the interpreter and the native interface. Each
// falls back on the tag methods of the values' tags; the method calls use
// the stack above top as their work area.
#include "game/vm/ops.h"

#include "game/vm/calls.h"
#include "game/vm/interp_support.h"
#include "game/vm/intern.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "game/vm/tags.h"
#include "platform/crt.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t top_of(uint32_t L) { return ld32(L + kStateTop); }
void set_top(uint32_t L, uint32_t top) { st32(L + kStateTop, top); }

// A string stays, a number becomes one in its slot; false for other values.
bool as_string(uint32_t L, uint32_t value) {
    return value_tag(value) == kTagString || convert_tostring(L, value) == 0;
}

// The method of the value's tag for the event, 0 when none.
uint32_t method_for(uint32_t L, uint32_t value, int32_t event) {
    return tag_method(L, effective_tag(value), event);
}

}  // namespace

uint32_t convert_tonumber(uint32_t value) {
    if (value_tag(value) != kTagString) return 1;
    if (ccall(&vm_text_to_number, string_chars(value_ptr(value)), value + kValuePayload) == 0) {
        return 2;
    }
    set_value_tag(value, kTagNumber);
    return 0;
}

uint32_t convert_tostring(uint32_t L, uint32_t value) {
    if (value_tag(value) != kTagNumber) return 1;
    Frame f(kNumberTextSize);
    const uint32_t text = f.local(kNumberTextSize);
    crt_format_into(text, kNumberTextSize, kFormatNumber, value + kValuePayload);
    set_object(value, kTagString, string_intern_cstr(L, text));
    f.leave();
    return 0;
}

uint32_t index_get(uint32_t L, uint32_t t) {
    const uint32_t key = top_of(L) - kValueSize;
    uint32_t method;
    if (value_tag(t) == kTagTable &&
        (effective_tag(t) == kTagTable || method_for(L, t, kEventGettable) == 0)) {
        const uint32_t r = table_get(L, value_ptr(t), key);
        method = method_for(L, t, kEventIndex);
        if (value_tag(r) != kTagNil || method == 0) return r;
    } else {
        method = method_for(L, t, kEventGettable);
        if (method == 0) type_error(L, t, kWordIndex);
    }
    checkstack(L, 2);
    const uint32_t top = top_of(L);
    copy_value(top + kValueSize, key);
    copy_value(top, t);
    set_object(top - kValueSize, kTagFunction, method);
    set_top(L, top + 2 * kValueSize);
    do_call(L, top - kValueSize, 1);
    return top_of(L) - kValueSize;
}

void index_set(uint32_t L, uint32_t t, uint32_t key) {
    if (value_tag(t) == kTagTable &&
        (effective_tag(t) == kTagTable || method_for(L, t, kEventSettable) == 0)) {
        const uint32_t slot = table_set(L, value_ptr(t), key);
        copy_value(slot, top_of(L) - kValueSize);
        return;
    }
    const uint32_t method = method_for(L, t, kEventSettable);
    if (method == 0) type_error(L, t, kWordIndex);
    checkstack(L, 3);
    const uint32_t top = top_of(L);
    copy_value(top + 2 * kValueSize, top - kValueSize);
    copy_value(top + kValueSize, key);
    copy_value(top, t);
    set_object(top - kValueSize, kTagFunction, method);
    set_top(L, top + 3 * kValueSize);
    do_call(L, top - kValueSize, 0);
}

uint32_t global_read(uint32_t L, uint32_t name) {
    const uint32_t v = table_get_string(ld32(L + kStateGlobals), name);
    const uint32_t method = method_for(L, v, kEventGetglobal);
    if (method == 0) return v;
    checkstack(L, 3);
    const uint32_t top = top_of(L);
    set_object(top, kTagFunction, method);
    set_object(top + kValueSize, kTagString, name);
    copy_value(top + 2 * kValueSize, v);
    set_top(L, top + 3 * kValueSize);
    do_call(L, top, 1);
    return top_of(L) - kValueSize;
}

void global_write(uint32_t L, uint32_t name) {
    const uint32_t globals = ld32(L + kStateGlobals);
    const uint32_t old = table_get_string(globals, name);
    const uint32_t method = method_for(L, old, kEventSetglobal);
    if (method == 0) {
        if (old != kNilConstant) {
            copy_value(old, top_of(L) - kValueSize);
            return;
        }
        Frame f(kValueSize);
        const uint32_t key = f.local(kValueSize);
        set_object(key, kTagString, name);
        const uint32_t slot = table_set(L, globals, key);
        copy_value(slot, top_of(L) - kValueSize);
        f.leave();
        return;
    }
    checkstack(L, 3);
    const uint32_t top = top_of(L);
    copy_value(top + 2 * kValueSize, top - kValueSize);
    copy_value(top + kValueSize, old);
    set_object(top, kTagString, name);
    set_object(top - kValueSize, kTagFunction, method);
    set_top(L, top + 3 * kValueSize);
    do_call(L, top - kValueSize, 0);
}

uint32_t compare_less(uint32_t L, uint32_t left, uint32_t right, uint32_t free_slot) {
    if (value_tag(left) == kTagString && value_tag(right) == kTagString) {
        return string_compare(value_ptr(left), value_ptr(right)) < 0 ? 1 : 0;
    }
    if (value_tag(left) == kTagNumber && value_tag(right) == kTagNumber) {
        return value_number(left) < value_number(right) ? 1 : 0;
    }
    checkstack(L, 2);
    copy_value(free_slot, left);
    copy_value(free_slot + kValueSize, right);
    if (!call_binary_tm(L, free_slot + 2 * kValueSize, kEventLt)) {
        order_error(L, free_slot + 2 * kValueSize);
    }
    set_top(L, top_of(L) - kValueSize);
    return value_tag(top_of(L)) != kTagNil ? 1 : 0;
}

void concat_values(uint32_t L, int32_t n, uint32_t top) {
    do {
        int32_t k = 2;
        const uint32_t x = top - 2 * kValueSize, y = top - kValueSize;
        if (!as_string(L, x) || !as_string(L, y)) {
            if (!call_binary_tm(L, top, kEventConcat)) {
                operand_type_error(L, x, kTagString, kWordConcat);
            }
        } else if (string_length(value_ptr(y)) != 0) {
            uint64_t total = uint64_t{string_length(value_ptr(x))} + string_length(value_ptr(y));
            while (k < n && as_string(L, top - static_cast<uint32_t>(k + 1) * kValueSize)) {
                total += string_length(value_ptr(top - static_cast<uint32_t>(k + 1) * kValueSize));
                ++k;
            }
            if (total > 0xFFFFFFFDull) error(L, kTextConcatTooLong);
            const uint32_t length = static_cast<uint32_t>(total);
            const uint32_t buffer = ccall(&vm_scratch_reserve, L, length);
            uint32_t at = buffer;
            for (int32_t i = k; i >= 1; --i) {
                const uint32_t s = value_ptr(top - static_cast<uint32_t>(i) * kValueSize);
                gmemcpy(at, string_chars(s), string_length(s));
                at += string_length(s);
            }
            set_object(top - static_cast<uint32_t>(k) * kValueSize, kTagString,
                       string_intern(L, buffer, length));
        }
        n -= k - 1;
        top -= static_cast<uint32_t>(k - 1) * kValueSize;
    } while (n > 1);
}

uint32_t make_closure(uint32_t L, uint32_t function, int32_t n, bool native) {
    const uint32_t closure = new_cclosure(L, n);
    st32(closure + kClosureFunction, function);
    st16(closure + kClosureIsNative, native ? 1 : 0);
    return closure;
}

void type_error(uint32_t L, uint32_t value, uint32_t operation) {
    iccall(kVmTypeError, L, value, operation);
    error(L, 0);  // the report is missing: still never continue
}

void operand_type_error(uint32_t L, uint32_t first, int32_t tag, uint32_t operation) {
    iccall(kVmOperandTypeError, L, first, static_cast<uint32_t>(tag), operation);
    error(L, 0);
}

void order_error(uint32_t L, uint32_t top) {
    iccall(kVmOrderError, L, top);
    error(L, 0);
}

}  // namespace vm

using namespace vm;

// (value) -> 0 converted, 1 not a string, 2 not a number
MIREL_FN(vm_convert_tonumber, 0x00243950) {
    g_cpu.eax = convert_tonumber(arg(1));
    ret();
}

// (state, value) -> 0 converted, 1 not a number
MIREL_FN(vm_convert_tostring, 0x00243990) {
    g_cpu.eax = convert_tostring(arg(1), arg(2));
    ret();
}

// (state, table value) -> the value read for the key at top - 1
MIREL_FN(vm_index_get, 0x00243B40) {
    g_cpu.eax = index_get(arg(1), arg(2));
    ret();
}

// (state, table value, key value); the new value at top - 1
MIREL_FN(vm_index_set, 0x00243C30) {
    index_set(arg(1), arg(2), arg(3));
    ret();
}

// (state, name) -> the value read
MIREL_FN(vm_global_read, 0x00243D40) {
    g_cpu.eax = global_read(arg(1), arg(2));
    ret();
}

// (state, name); the new value at top - 1
MIREL_FN(vm_global_write, 0x00243DE0) {
    global_write(arg(1), arg(2));
    ret();
}

// (state, left, right, free slot) -> 1 when left < right
MIREL_FN(vm_compare_less, 0x00244020) {
    g_cpu.eax = compare_less(arg(1), arg(2), arg(3), arg(4));
    ret();
}

// (state, n, top)
MIREL_FN(vm_concat_values, 0x00244100) {
    concat_values(arg(1), static_cast<int32_t>(arg(2)), arg(3));
    ret();
}

// (state, native function, n) -> closure, pushed
MIREL_FN(vm_make_c_closure, 0x00243B00) {
    g_cpu.eax = make_closure(arg(1), arg(2), static_cast<int32_t>(arg(3)), true);
    ret();
}

// (state, prototype, n) -> closure, pushed
MIREL_FN(vm_make_script_closure, 0x00243B20) {
    g_cpu.eax = make_closure(arg(1), arg(2), static_cast<int32_t>(arg(3)), false);
    ret();
}

// (state, format, words...); does not return.
MIREL_FN(vm_error_format, 0x00243800) {
    const uint32_t L = arg(1), format = arg(2), words = argp(3);
    Frame f(kErrorTextSize);
    const uint32_t text = f.local(kErrorTextSize);
    crt_format_into(text, kErrorTextSize, format, words);
    error(L, text);
}
