// The debug interface: stack levels, line decoding, operand names, type
// errors and the function-information query.
#include "game/vm/debug.h"

#include <array>

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

int32_t iarg(unsigned n) { return static_cast<int32_t>(arg(n)); }

uint32_t mark_closure(uint32_t mark) { return ld32(value_ptr(mark) + kCallInfoClosure); }

bool is_script_mark(uint32_t slot) {
    return slot != 0 && value_tag(slot) == kTagCallMark && lds16(mark_closure(slot) + kClosureIsNative) == 0;
}

uint32_t mark_proto(uint32_t mark) { return ld32(mark_closure(mark) + kClosureFunction); }

uint32_t type_name_of(uint32_t slot) {
    return ld32(kTypeNames + 4 * static_cast<uint32_t>(value_tag(slot)));
}

// The closure a function value or a call mark stands for, or 0.
uint32_t closure_of(uint32_t slot) {
    const int32_t tag = value_tag(slot);
    if (tag == kTagFunction) return value_ptr(slot);
    if (tag == kTagCallMark) return mark_closure(slot);
    return 0;
}

uint32_t find_global_name(uint32_t L, uint32_t v) {
    const uint32_t globals = ld32(L + kStateGlobals);
    const uint32_t nodes = ld32(globals + kTableNodes);
    const int32_t size = lds32(globals + kTableNodeCount);
    for (int32_t i = 0; i < size; ++i) {
        const uint32_t node = nodes + static_cast<uint32_t>(i) * kNodeSize;
        if (value_equal(v, node + kNodeValue) && value_tag(node + kNodeKey) == kTagString) {
            return string_chars(value_ptr(node + kNodeKey));
        }
    }
    return 0;
}

uint32_t find_tagmethod_name(uint32_t L, uint32_t v) {
    if (value_tag(v) != kTagFunction) return 0;
    const int32_t max_tag = lds32(L + kStateMaxTag);
    for (int32_t e = 0; e < kEventCount; ++e) {
        for (int32_t t = 0; t <= max_tag; ++t) {
            if (ld32(tag_method_addr(L, t, e)) == value_ptr(v)) return ld32(kEventNames + 4 * static_cast<uint32_t>(e));
        }
    }
    return 0;
}

// The function value of a slot (a mark becomes a plain function value).
void normalize(uint32_t dst, uint32_t slot) {
    copy_value(dst, slot);
    if (value_tag(slot) == kTagCallMark) set_object(dst, kTagFunction, mark_closure(slot));
}

void find_name(uint32_t L, uint32_t slot, uint32_t record) {
    Frame f(kValueSize);
    const uint32_t v = f.local(kValueSize);
    normalize(v, slot);
    uint32_t kind = kKindEmpty;
    uint32_t name = find_global_name(L, v);
    if (name != 0) {
        kind = kKindGlobal;
    } else {
        name = find_tagmethod_name(L, v);
        if (name != 0) kind = kKindTagMethod;
    }
    st32(record + kInfoName, name);
    st32(record + kInfoNameKind, kind);
    f.leave();
}

void func_info(uint32_t L, uint32_t record, uint32_t slot) {
    const uint32_t closure = closure_of(slot);
    if (closure == 0) error(L, kMsgNotFunction);
    uint32_t source, what;
    int32_t defined;
    if (lds16(closure + kClosureIsNative) != 0) {
        source = kTextNativeSource;
        defined = -1;
        what = kTextNativeWhat;
    } else {
        const uint32_t p = ld32(closure + kClosureFunction);
        const uint32_t s = ld32(p + kProtoSource);
        source = s != 0 ? string_chars(s) : kKindEmpty;  // a loaded chunk may have none
        defined = lds32(p + kProtoLineDefined);
        what = kTextScriptWhat;
    }
    st32(record + kInfoSource, source);
    st32(record + kInfoLineDefined, static_cast<uint32_t>(defined));
    st32(record + kInfoWhat, what);
    ccall(&vm_chunk_id, record + kInfoShortSource, source, kShortSourceSize);
    if (defined == 0) st32(record + kInfoWhat, kTextMainWhat);
}

}  // namespace

uint32_t find_stack_level(uint32_t L, int32_t level, uint32_t start) {
    const uint32_t base = ld32(L + kStateStackBase);
    if (start <= base) return 0;
    for (uint32_t slot = start - kValueSize;; slot -= kValueSize) {
        if (value_tag(slot) == kTagCallMark) {
            if (level == 0) return slot;
            --level;
        }
        if (slot <= base) return 0;
    }
}

int32_t mark_pc(uint32_t mark) {
    const uint32_t pc_var = ld32(value_ptr(mark) + kCallInfoPcVar);
    if (pc_var == 0) return -1;
    const int32_t bytes = static_cast<int32_t>(ld32(pc_var) - ld32(mark_proto(mark) + kProtoCode));
    return bytes / 4 - 1;
}

int32_t line_for_pc(uint32_t info, int32_t pc, int32_t line, uint32_t index_ptr) {
    if (info == 0 || pc == -1) return -1;
    const auto at = [info](int32_t i) { return lds32(info + 4 * static_cast<uint32_t>(i)); };
    int32_t i = index_ptr != 0 ? lds32(index_ptr) : 0;
    if (at(i) < 0) {
        line -= at(i);
        ++i;
    }
    while (i > 0 && pc < at(i)) {
        --line;
        --i;
        if (at(i) < 0) {
            line += at(i);
            --i;
        }
    }
    if (i < 0) i = 0;
    for (;;) {
        int32_t next_line = line + 1, next = i + 1;
        if (at(next) < 0) {
            next_line -= at(next);
            ++next;
        }
        if (pc < at(next)) break;
        line = next_line;
        i = next;
    }
    if (index_ptr != 0) st32(index_ptr, static_cast<uint32_t>(i));
    return line;
}

int32_t current_line(uint32_t slot) {
    if (!is_script_mark(slot)) return -1;
    return line_for_pc(ld32(mark_proto(slot) + kProtoLineInfo), mark_pc(slot), 1, 0);
}

uint32_t symbolic_exec(uint32_t proto, int32_t last_pc, int32_t slot) {
    std::array<int32_t, kReplaySlots> written;
    written.fill(-1);  // no instruction wrote the slot
    const uint32_t code = ld32(proto + kProtoCode);
    const int32_t size = lds32(proto + kProtoCodeSize);
    if (last_pc > size) last_pc = size;
    // Levels are followed in 64 bits; a level outside the table ends the
    // replay, and so does a write outside it.
    int64_t top = lds16(proto + kProtoParamCount) + (ld16(proto + kProtoIsVararg) != 0 ? 1 : 0);
    int32_t pc = 0;
    bool sound = true;
    const auto push = [&](int64_t n) {
        if (top < 0 || n < 0 || top + n > kReplaySlots) {
            sound = false;
            return;
        }
        for (int64_t k = 0; k < n; ++k) written[static_cast<size_t>(top++)] = pc - 1;
    };
    while (pc < last_pc) {
        if (top < 0 || top > kReplaySlots) sound = false;
        if (!sound) break;
        const Instruction i = ld32(code + 4 * static_cast<uint32_t>(pc++));
        const uint32_t op = op_of(i);
        switch (op) {
        case vmop_return: top = op_u(i); break;
        case vmop_tail_call: top = op_b(i); break;
        case vmop_call:
            top = op_a(i);
            push(op_b(i) == kMultRet ? 1 : op_b(i));
            break;
        case vmop_push_nil: push(op_u(i)); break;
        case vmop_pop: top -= op_u(i); break;
        case vmop_set_table:
        case vmop_set_list: top -= op_b(i); break;
        case vmop_set_map: top -= 2 * int64_t{op_u(i)}; break;
        case vmop_concat:
            top -= op_u(i);
            push(1);
            break;
        case vmop_closure:
            top -= op_b(i);
            push(1);
            break;
        case vmop_jump_on_true:
        case vmop_jump_on_false: {
            const int32_t target = pc + op_s(i);
            if (pc < target && target <= last_pc && top >= 1 && top <= kReplaySlots) {
                written[static_cast<size_t>(top - 1)] = pc - 1;  // the value kept comes from here
                pc = target;
            } else {
                --top;
            }
            break;
        }
        default:
            if (op >= kOpcodeCount) {
                sound = false;
                break;
            }
            top -= op_pops(op);
            push(op_pushes(op));
            break;
        }
    }
    if (!sound || slot < 0 || slot >= kReplaySlots) return 0;  // no name
    const int32_t writer = written[static_cast<size_t>(slot)];
    if (writer < 0 || writer >= size) return 0;
    return ld32(code + 4 * static_cast<uint32_t>(writer));
}

uint32_t object_name(uint32_t L, uint32_t slot, uint32_t name_out) {
    const uint32_t func = find_stack_level(L, 0, slot);
    if (!is_script_mark(func)) return 0;
    const uint32_t p = mark_proto(func);
    const int32_t pc = mark_pc(func);
    const int32_t index = static_cast<int32_t>(slot - func) / static_cast<int32_t>(kValueSize) - 1;
    const Instruction i = symbolic_exec(p, pc, index);
    const auto constant = [p, i]() {
        if (op_u(i) >= ld32(p + kProtoStringCount)) return 0u;
        const uint32_t s = ld32(ld32(p + kProtoStrings) + 4 * op_u(i));
        return s != 0 ? string_chars(s) : 0u;
    };
    switch (op_of(i)) {
    case vmop_get_global:
        st32(name_out, constant());
        return kKindGlobal;
    case vmop_get_local:
        st32(name_out, ccall(&vm_proto_local_name, p, op_u(i) + 1, static_cast<uint32_t>(pc)));
        return kKindLocal;
    case vmop_get_dotted:
    case vmop_push_self:
        st32(name_out, constant());
        return kKindField;
    default:
        return 0;
    }
}

uint32_t call_name(uint32_t L, uint32_t func, uint32_t name_out) {
    const uint32_t caller = find_stack_level(L, 0, func);
    if (!is_script_mark(caller)) return 0;
    const int32_t pc = mark_pc(caller);
    const uint32_t p = mark_proto(caller);
    if (pc < 0 || pc >= lds32(p + kProtoCodeSize)) return 0;
    const Instruction i = ld32(ld32(p + kProtoCode) + 4 * static_cast<uint32_t>(pc));
    if ((op_of(i) & 0x3E) != vmop_call) return 0;
    return object_name(L, caller + kValueSize + op_a(i) * kValueSize, name_out);
}

uint32_t getinfo(uint32_t L, uint32_t options, uint32_t record) {
    uint32_t slot;
    const bool from_top = ld8(options) == '>';
    if (from_top) {
        slot = ld32(L + kStateTop) - kValueSize;
        ++options;
    } else {
        slot = ld32(record + kInfoFunction);
    }
    for (;; ++options) {
        const uint8_t c = ld8(options);
        if (c == 0) break;
        switch (c) {
        case 'S': func_info(L, record, slot); break;
        case 'l': st32(record + kInfoLine, static_cast<uint32_t>(current_line(slot))); break;
        case 'u': {
            const uint32_t closure = closure_of(slot);
            st32(record + kInfoUpvalues,
                 closure != 0 ? static_cast<uint32_t>(static_cast<int32_t>(lds16(closure + kClosureUpvalueCount))) : 0);
            break;
        }
        case 'n': {
            const uint32_t kind = from_top ? 0 : call_name(L, slot, record + kInfoName);
            st32(record + kInfoNameKind, kind);
            if (kind == 0) find_name(L, slot, record);
            break;
        }
        case 'f':
            normalize(ld32(L + kStateTop), slot);
            push_check(L);
            break;
        default: return 0;
        }
    }
    if (from_top) st32(L + kStateTop, ld32(L + kStateTop) - kValueSize);
    return 1;
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_find_stack_level, 0x00249480) {
    g_cpu.eax = find_stack_level(g_cpu.ecx, static_cast<int32_t>(g_cpu.edx), g_cpu.eax);
    ret();
}

MIREL_FN(vm_getstack, 0x002494C0) {
    const uint32_t L = arg(1), record = arg(3);
    const uint32_t slot = find_stack_level(L, iarg(2), ld32(L + kStateTop));
    if (slot != 0) st32(record + kInfoFunction, slot);
    g_cpu.eax = slot != 0 ? 1 : 0;
    ret();
}

MIREL_FN(vm_line_for_pc, 0x002494F0) {
    g_cpu.eax = static_cast<uint32_t>(line_for_pc(arg(1), iarg(2), iarg(3), arg(4)));
    ret();
}

MIREL_FN(vm_current_line, 0x00249580) {
    g_cpu.eax = static_cast<uint32_t>(current_line(g_cpu.eax));
    ret();
}

MIREL_FN(vm_symbolic_exec, 0x002497B0) {
    g_cpu.eax = symbolic_exec(g_cpu.eax, iarg(1), iarg(2));
    ret();
}

MIREL_FN(vm_object_name, 0x00249970) {
    const uint32_t ebx = g_cpu.ebx;
    g_cpu.eax = object_name(g_cpu.eax, g_cpu.ecx, ebx);
    g_cpu.ebx = ebx;
    ret();
}

MIREL_FN(vm_call_name, 0x00249A70) {
    g_cpu.eax = call_name(g_cpu.eax, g_cpu.ecx, arg(1));
    ret();
}

MIREL_FN(vm_type_error, 0x00249B10) {
    const uint32_t L = arg(1), slot = arg(2), operation = arg(3);
    Frame f(4);
    const uint32_t name = f.local(4);
    const uint32_t kind = object_name(L, slot, name);
    const uint32_t type = type_name_of(slot);
    if (kind != 0) error_format(L, kFmtTypeErrorNamed, operation, kind, ld32(name), type);
    error_format(L, kFmtTypeError, operation, type);
}

MIREL_FN(vm_operand_type_error, 0x00249B70) {
    const uint32_t L = arg(1), first = arg(2), operation = arg(4);
    const uint32_t faulty = value_tag(first) == iarg(3) ? first + kValueSize : first;
    ccall(&vm_type_error, L, faulty, operation);
    error(L, 0);
}

MIREL_FN(vm_order_error, 0x00249BA0) {
    const uint32_t L = arg(1), top = arg(2);
    const uint32_t t1 = type_name_of(top - 2 * kValueSize), t2 = type_name_of(top - kValueSize);
    if (ld8(t1 + 2) == ld8(t2 + 2)) error_format(L, kFmtOrderSame, t1);
    error_format(L, kFmtOrderTwo, t1, t2);
}

MIREL_FN(vm_getinfo, 0x00249BF0) {
    g_cpu.eax = getinfo(arg(1), arg(2), arg(3));
    ret();
}

MIREL_FN(vm_func_info, 0x002495E0) {
    const uint32_t esi = g_cpu.esi;
    func_info(arg(1), esi, g_cpu.ecx);
    g_cpu.esi = esi;
    ret();
}

MIREL_FN(vm_find_name, 0x00249720) {
    const uint32_t esi = g_cpu.esi;
    find_name(g_cpu.ecx, g_cpu.eax, esi);
    g_cpu.esi = esi;
    ret();
}

MIREL_FN(vm_find_global_name, 0x002496C0) {
    g_cpu.eax = find_global_name(g_cpu.eax, arg(1));
    ret();
}

MIREL_FN(vm_find_tagmethod_name, 0x00249670) {
    const uint32_t ebx = g_cpu.ebx;
    g_cpu.eax = find_tagmethod_name(ebx, arg(1));
    g_cpu.ebx = ebx;
    ret();
}
