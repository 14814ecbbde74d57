// The interpreter of the script machine: a stack machine over 16-byte values.
// pc, top, base and the constant arrays live in host locals; the working top
// is written back to the state before anything that may call out, allocate
// or collect. The pc is mirrored into the activation's guest variable, which
// the call record points at, so the line tracer and the debug interface see
// the current instruction. Code reaches here verified by the loader or made
// by the compiler; the only check added is that a list or record store
// really has a table below its elements.
#include "game/vm/execute.h"

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/interp_support.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

constexpr uint32_t kSlot = kValueSize;

// The frame of one activation: the pc variable and the kept object of a
// method lookup.
constexpr uint32_t kFramePc = 4;
constexpr uint32_t kFrameKept = 20;
constexpr uint32_t kFrameSize = 20;

inline uint32_t slots(uint32_t n) { return n * kSlot; }

// A number, or a string that becomes one in its own slot.
inline bool to_number(uint32_t v) {
    const int32_t tag = value_tag(v);
    return tag == kTagNumber || (tag == kTagString && convert_tonumber(v) == 0);
}

enum class Arith { kAdd, kSub, kMul, kDiv };

inline double arith(Arith op, double x, double y) {
    switch (op) {
    case Arith::kAdd: return (X87(x) + X87(y)).v;
    case Arith::kSub: return (X87(x) - X87(y)).v;
    case Arith::kMul: return (X87(x) * X87(y)).v;
    default: return (X87(x) / X87(y)).v;
    }
}

// x = x op y on the two values below top, else the event's tag method.
inline void binary(uint32_t L, uint32_t top, Arith op, int32_t event) {
    const uint32_t x = top - 2 * kSlot, y = top - kSlot;
    if (to_number(x) && to_number(y)) {
        set_number(x, arith(op, value_number(x), value_number(y)));
    } else {
        call_arith(L, top, event);
    }
}

// The loop test: over when the index passed the limit in the step's direction
// (every comparison with a NaN is false).
inline bool loop_over(uint32_t control) {
    const double index = value_number(control), limit = value_number(control + kSlot);
    const double step = value_number(control + 2 * kSlot);
    return step > ldd(kZeroDouble) ? index > limit : index < limit;
}

// A loop control value that must be a number; strings convert in place.
inline void loop_number(uint32_t L, uint32_t v, uint32_t message) {
    if (value_tag(v) != kTagNumber && convert_tonumber(v) != 0) error(L, message);
}

// The table below a list or record store's elements.
inline uint32_t store_target(uint32_t L, uint32_t t) {
    if (value_tag(t) != kTagTable) type_error(L, t, kWordIndex);
    return value_ptr(t);
}

}  // namespace

uint32_t execute(uint32_t L, uint32_t closure, uint32_t base) {
    Frame frame(kFrameSize);
    const uint32_t pc_var = frame.local(kFramePc), kept = frame.local(kFrameKept);
    const uint32_t p = ld32(closure + kClosureFunction);
    const uint32_t kstr = ld32(p + kProtoStrings), knum = ld32(p + kProtoNumbers);
    const uint32_t upvalues = closure + kClosureUpvalues;
    const uint32_t hook = ld32(L + kStateLineHook);
    uint32_t pc = ld32(p + kProtoCode);
    st32(pc_var, pc);
    st32(value_ptr(base - kSlot) + kCallInfoPc, pc_var);
    checkstack(L, lds16(p + kProtoMaxStack) + kExtraStack);
    const int32_t params = lds16(p + kProtoParamCount);
    if (lds16(p + kProtoIsVararg) != 0) {
        const int32_t given = static_cast<int32_t>(ld32(L + kStateTop) - base) / static_cast<int32_t>(kSlot);
        if (given < params) adjusttop(L, base, params);
        pack_varargs(L, base + slots(static_cast<uint32_t>(params)));
    } else {
        adjusttop(L, base, params);
    }
    uint32_t top = ld32(L + kStateTop);
    uint32_t result;
    auto write_top = [&] { st32(L + kStateTop, top); };
    auto jump = [&](uint32_t i) { pc += static_cast<uint32_t>(op_s(i)) * 4; };
    for (;;) {
        const uint32_t i = ld32(pc);
        pc += 4;
        st32(pc_var, pc);
        if (hook != 0) trace_line(L, base, top, hook);
        switch (op_of(i)) {
        case vmop_end:
            write_top();
            result = top;
            goto done;
        case vmop_return:
            write_top();
            result = base + slots(op_u(i));
            goto done;
        case vmop_call: {
            write_top();
            const uint32_t b = op_b(i);
            do_call(L, base + slots(op_a(i)), b == kMultRet ? kMultRetAll : static_cast<int32_t>(b));
            top = ld32(L + kStateTop);
            break;
        }
        case vmop_tail_call:
            write_top();
            do_call(L, base + slots(op_a(i)), kMultRetAll);
            result = base + slots(op_b(i));
            goto done;
        case vmop_push_nil: {
            uint32_t n = op_u(i);
            do {
                set_nil(top);
                top += kSlot;
            } while (n-- > 1);
            break;
        }
        case vmop_pop:
            top -= slots(op_u(i));
            break;
        case vmop_push_int:
            set_number(top, static_cast<double>(op_s(i)));
            top += kSlot;
            break;
        case vmop_push_string:
            set_object(top, kTagString, ld32(kstr + 4 * op_u(i)));
            top += kSlot;
            break;
        case vmop_push_number:
            set_number(top, ldd(knum + 8 * op_u(i)));
            top += kSlot;
            break;
        case vmop_push_neg_number:
            set_number(top, -ldd(knum + 8 * op_u(i)));
            top += kSlot;
            break;
        case vmop_push_upvalue:
            copy_value(top, upvalues + slots(op_u(i)));
            top += kSlot;
            break;
        case vmop_get_local:
            copy_value(top, base + slots(op_u(i)));
            top += kSlot;
            break;
        case vmop_get_global:
            write_top();
            copy_value(top, global_read(L, ld32(kstr + 4 * op_u(i))));
            top += kSlot;
            break;
        case vmop_get_table:
            write_top();
            top -= kSlot;
            copy_value(top - kSlot, index_get(L, top - kSlot));
            break;
        case vmop_get_dotted:
            set_object(top, kTagString, ld32(kstr + 4 * op_u(i)));
            st32(L + kStateTop, top + kSlot);
            copy_value(top - kSlot, index_get(L, top - kSlot));
            break;
        case vmop_get_indexed:
            copy_value(top, base + slots(op_u(i)));
            st32(L + kStateTop, top + kSlot);
            copy_value(top - kSlot, index_get(L, top - kSlot));
            break;
        case vmop_push_self:
            copy_value(kept, top - kSlot);
            set_object(top, kTagString, ld32(kstr + 4 * op_u(i)));
            top += kSlot;
            write_top();
            copy_value(top - 2 * kSlot, index_get(L, top - 2 * kSlot));
            copy_value(top - kSlot, kept);
            break;
        case vmop_create_table:
            write_top();
            ccall(&vm_gc_check, L);
            set_object(top, kTagTable, table_new(L, static_cast<int32_t>(op_u(i))));
            top += kSlot;
            break;
        case vmop_set_local:
            top -= kSlot;
            copy_value(base + slots(op_u(i)), top);
            break;
        case vmop_set_global:
            write_top();
            global_write(L, ld32(kstr + 4 * op_u(i)));
            top -= kSlot;
            break;
        case vmop_set_table: {
            const uint32_t t = top - slots(op_a(i));
            write_top();
            index_set(L, t, t + kSlot);
            top -= slots(op_b(i));
            break;
        }
        case vmop_set_list: {
            const uint32_t n = op_b(i), first_key = op_a(i) * kListBlock;
            const uint32_t t = top - slots(n + 1);
            st32(L + kStateTop, top - slots(n));
            const uint32_t table = store_target(L, t);
            for (uint32_t k = n; k >= 1; --k) {
                top -= kSlot;
                copy_value(ccall(&vm_table_set_int, L, table, first_key + k), top);
            }
            break;
        }
        case vmop_set_map: {
            const uint32_t n = op_u(i);
            const uint32_t t = top - slots(2 * n + 1);
            st32(L + kStateTop, top - slots(2 * n));
            const uint32_t table = store_target(L, t);
            for (uint32_t k = 0; k < n; ++k) {
                top -= 2 * kSlot;
                copy_value(table_set(L, table, top), top + kSlot);
            }
            break;
        }
        case vmop_add:
            binary(L, top, Arith::kAdd, kEventAdd);
            top -= kSlot;
            break;
        case vmop_add_int: {
            const uint32_t x = top - kSlot;
            if (to_number(x)) {
                set_number(x, arith(Arith::kAdd, value_number(x), static_cast<double>(op_s(i))));
            } else {
                set_number(top, static_cast<double>(op_s(i)));
                call_arith(L, top + kSlot, kEventAdd);
            }
            break;
        }
        case vmop_sub:
            binary(L, top, Arith::kSub, kEventSub);
            top -= kSlot;
            break;
        case vmop_mul:
            binary(L, top, Arith::kMul, kEventMul);
            top -= kSlot;
            break;
        case vmop_div:
            binary(L, top, Arith::kDiv, kEventDiv);
            top -= kSlot;
            break;
        case vmop_pow:
            if (!call_binary_tm(L, top, kEventPow)) error(L, kMsgPowerNoMethod);
            top -= kSlot;
            break;
        case vmop_concat: {
            const uint32_t n = op_u(i);
            concat_values(L, static_cast<int32_t>(n), top);
            top -= slots(n - 1);
            write_top();
            ccall(&vm_gc_check, L);
            break;
        }
        case vmop_negate: {
            const uint32_t x = top - kSlot;
            if (to_number(x)) {
                set_number(x, -value_number(x));
            } else {
                set_nil(top);
                call_arith(L, top + kSlot, kEventUnm);
            }
            break;
        }
        case vmop_not: {
            const uint32_t x = top - kSlot;
            set_value_tag(x, value_tag(x) == kTagNil ? kTagNumber : kTagNil);
            std_(x + kValuePayload, ldd(kNotTrueValue));
            break;
        }
        case vmop_jump_ne:
            top -= 2 * kSlot;
            if (!value_equal(top, top + kSlot)) jump(i);
            break;
        case vmop_jump_eq:
            top -= 2 * kSlot;
            if (value_equal(top, top + kSlot)) jump(i);
            break;
        case vmop_jump_lt:
            top -= 2 * kSlot;
            if (compare_less(L, top, top + kSlot, top + 2 * kSlot) != 0) jump(i);
            break;
        case vmop_jump_le:
            top -= 2 * kSlot;
            if (compare_less(L, top + kSlot, top, top + 2 * kSlot) == 0) jump(i);
            break;
        case vmop_jump_gt:
            top -= 2 * kSlot;
            if (compare_less(L, top + kSlot, top, top + 2 * kSlot) != 0) jump(i);
            break;
        case vmop_jump_ge:
            top -= 2 * kSlot;
            if (compare_less(L, top, top + kSlot, top + 2 * kSlot) == 0) jump(i);
            break;
        case vmop_jump_if_true:
            top -= kSlot;
            if (value_tag(top) != kTagNil) jump(i);
            break;
        case vmop_jump_if_false:
            top -= kSlot;
            if (value_tag(top) == kTagNil) jump(i);
            break;
        case vmop_jump_on_true:
            if (value_tag(top - kSlot) == kTagNil) top -= kSlot;
            else jump(i);
            break;
        case vmop_jump_on_false:
            if (value_tag(top - kSlot) != kTagNil) top -= kSlot;
            else jump(i);
            break;
        case vmop_jump:
            jump(i);
            break;
        case vmop_push_nil_skip:
            set_nil(top);
            top += kSlot;
            pc += 4;
            break;
        case vmop_for_prep: {
            const uint32_t control = top - 3 * kSlot;
            write_top();
            loop_number(L, control + 2 * kSlot, kMsgLoopStep);
            loop_number(L, control + kSlot, kMsgLoopLimit);
            loop_number(L, control, kMsgLoopInitial);
            if (loop_over(control)) {
                top = control;
                jump(i);
            }
            break;
        }
        case vmop_for_loop: {
            const uint32_t control = top - 3 * kSlot;
            if (value_tag(control) != kTagNumber) {
                write_top();
                error(L, kMsgLoopIndex);
            }
            std_(control + kValuePayload,
                 arith(Arith::kAdd, value_number(control), value_number(control + 2 * kSlot)));
            if (loop_over(control)) top = control;
            else jump(i);
            break;
        }
        case vmop_table_for_prep: {
            const uint32_t t = top - kSlot;
            if (value_tag(t) != kTagTable) {
                write_top();
                error(L, kMsgTableLoop);
            }
            const uint32_t node = ccall(&vm_table_next, L, value_ptr(t), kNilConstant);
            if (node == 0) {
                top = t;
                jump(i);
            } else {
                top += 2 * kSlot;
                copy_value(top - 2 * kSlot, node + kNodeKey);
                copy_value(top - kSlot, node + kNodeValue);
            }
            break;
        }
        case vmop_table_for_loop: {
            const uint32_t t = top - 3 * kSlot;
            const uint32_t node = ccall(&vm_table_next, L, value_ptr(t), t + kSlot);
            if (node == 0) {
                top = t;
            } else {
                copy_value(top - 2 * kSlot, node + kNodeKey);
                copy_value(top - kSlot, node + kNodeValue);
                jump(i);
            }
            break;
        }
        case vmop_closure: {
            write_top();
            const uint32_t c = new_cclosure(L, static_cast<int32_t>(op_b(i)));
            st32(c + kClosureFunction, ld32(ld32(p + kProtoProtos) + 4 * op_a(i)));
            st16(c + kClosureIsNative, 0);
            top = ld32(L + kStateTop);
            ccall(&vm_gc_check, L);
            break;
        }
        default:  // 49..63: no operation
            break;
        }
    }
done:
    frame.leave();
    return result;
}

}  // namespace vm

using namespace vm;

// (state, closure, base) -> EAX first result slot
MIREL_FN(vm_execute, 0x002443E0) {
    const uint32_t ebx = g_cpu.ebx, esi = g_cpu.esi, edi = g_cpu.edi;
    const uint32_t first = execute(arg(1), arg(2), arg(3));
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.edi = edi;
    g_cpu.eax = first;
    ret();
}
