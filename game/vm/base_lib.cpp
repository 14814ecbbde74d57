// The script base library and the standard environment's set-up.
#include "game/vm/base_lib.h"

#include <cstring>

#include "game/vm/api.h"
#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/chunk.h"
#include "game/vm/debug.h"
#include "game/vm/math_lib.h"
#include "game/vm/records.h"
#include "game/vm/str_lib.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

constexpr uint32_t kRtlStrtoul = 0x00295A89;
constexpr uint32_t kRtlStrchr = 0x00293910;
constexpr int32_t kTypeNone = -1;

uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

int32_t type_of(uint32_t L, int32_t n) { return static_cast<int32_t>(ccall(&vm_type, L, u(n))); }

void check_type(uint32_t L, int32_t n, int32_t t) { ccall(&vm_aux_check_type, L, u(n), u(t)); }
void check_any(uint32_t L, int32_t n) { ccall(&vm_aux_check_any, L, u(n)); }
uint32_t check_text(uint32_t L, int32_t n) { return aux_check_string(L, n, 0); }
uint32_t opt_text(uint32_t L, int32_t n, uint32_t def, uint32_t len_out = 0) {
    return ccall(&vm_aux_opt_string, L, u(n), def, len_out);
}
double opt_number(uint32_t L, int32_t n, double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    ccall(&vm_aux_opt_number, L, u(n), static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32));
    return fpop();
}
int32_t check_int(uint32_t L, int32_t n) { return static_cast<int32_t>(trunc_to_int(aux_check_number(L, n))); }

int32_t height(uint32_t L) { return lib_arg_count(L); }
void pop(uint32_t L, int32_t n) { ccall(&vm_settop, L, u(-n - 1)); }
void push_index(uint32_t L, int32_t n) { ccall(&vm_pushvalue, L, u(n)); }
void push_nil(uint32_t L) { ccall(&vm_pushnil, L); }
void rawgeti(uint32_t L, int32_t t, int32_t i) { ccall(&vm_rawgeti, L, u(t), u(i)); }
void rawseti(uint32_t L, int32_t t, int32_t i) { ccall(&vm_rawseti, L, u(t), u(i)); }
// Unprotected call of the function below n arguments.
void call(uint32_t L, int32_t nargs, int32_t nresults) { ccall(&vm_rawcall, L, u(nargs), u(nresults)); }
[[noreturn]] void raise(uint32_t L, uint32_t message) { error(L, message); }

void done(uint32_t results) {
    g_cpu.eax = results;
    ret();
}

// The count field of a list set to n.
void set_count(uint32_t L, int32_t n) {
    ccall(&vm_pushstring, L, kTextCountField);
    lib_push_number(L, n);
    ccall(&vm_rawset, L, 1u);
}

bool is_reserved_event(uint32_t event) {
    for (uint32_t i = 0; i < 3; ++i)
        if (ld8(event + i) != ld8(kTextReservedEvent + i)) return false;
    return true;
}

// The result rule of the two run functions.
uint32_t run_result(uint32_t L, uint32_t status, int32_t h0) {
    if (status != 0) {
        push_nil(L);
        ccall(&vm_pushstring, L, ld32(kStatusNames + 4 * status));
        return 2;
    }
    const int32_t n = height(L) - h0;
    if (n > 0) return static_cast<uint32_t>(n);
    ccall(&vm_pushusertag, L, 0u, 0u);
    return 1;
}

// less(a, b) of the sort: the order function at index 2, or the machine's
// comparison.
bool sort_less(uint32_t L, int32_t a, int32_t b) {
    if (type_of(L, 2) == kTagNil) return ccall(&vm_lessthan, L, u(a), u(b)) != 0;
    push_index(L, 2);
    push_index(L, a - 1);
    push_index(L, b - 2);
    call(L, 2, 1);
    const bool r = type_of(L, -1) != kTagNil;
    pop(L, 1);
    return r;
}

void set2(uint32_t L, int32_t i, int32_t j) {
    rawseti(L, 1, i);
    rawseti(L, 1, j);
}

void sort_range(uint32_t L, int32_t l, int32_t up) {
    while (l < up) {
        rawgeti(L, 1, l);
        rawgeti(L, 1, up);
        if (sort_less(L, -1, -2)) {
            set2(L, l, up);
        } else {
            pop(L, 2);
        }
        if (up - l == 1) break;
        int32_t i = (l + up) / 2;
        rawgeti(L, 1, i);
        rawgeti(L, 1, l);
        if (sort_less(L, -2, -1)) {
            set2(L, i, l);
        } else {
            pop(L, 1);
            rawgeti(L, 1, up);
            if (sort_less(L, -1, -2)) {
                set2(L, i, up);
            } else {
                pop(L, 2);
            }
        }
        if (up - l == 2) break;
        rawgeti(L, 1, i);
        push_index(L, -1);
        rawgeti(L, 1, up - 1);
        set2(L, i, up - 1);
        i = l;
        int32_t j = up - 1;
        for (;;) {
            for (;;) {
                rawgeti(L, 1, ++i);
                if (!sort_less(L, -1, -2)) break;
                if (i > up) raise(L, kMsgBadOrder);
                pop(L, 1);
            }
            for (;;) {
                rawgeti(L, 1, --j);
                if (!sort_less(L, -3, -1)) break;
                if (j < l) raise(L, kMsgBadOrder);
                pop(L, 1);
            }
            if (j < i) {
                pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        rawgeti(L, 1, up - 1);
        rawgeti(L, 1, i);
        set2(L, up - 1, i);
        if (i - l < up - i) {
            ccall(&vm_lib_sort_range, L, u(l), u(i - 1));
            l = i + 1;
        } else {
            ccall(&vm_lib_sort_range, L, u(i + 1), u(up));
            up = i - 1;
        }
    }
}

// The to-string handlers' text, formatted bounded into a frame buffer.
void push_formatted(uint32_t L, uint32_t format, uint32_t a, uint32_t b = 0) {
    const Frame f{kPointerTextSize + 8};
    const uint32_t buf = f.local(kPointerTextSize + 8);
    const uint32_t args = buf + kPointerTextSize;
    st32(args, a);
    st32(args + 4, b);
    crt_format_into(buf, kPointerTextSize, format, args);
    ccall(&vm_pushstring, L, buf);
    f.leave();
}

}  // namespace

}  // namespace vm

using namespace vm;

// ---------------------------------------------------------------- set-up

MIREL_FN(vm_baselib_open, 0x00242FD0) {
    const uint32_t L = arg(1);
    ccall(&vm_aux_open_library, L, kBaseLibTable, u(kBaseLibCount));
    ccall(&vm_pushstring, L, kTextVersion);
    ccall(&vm_setglobal, L, kTextVersionName);
    const uint32_t saved = g_cpu.edi;
    g_cpu.edi = L;
    ccall(&vm_lib_register_withdrawn);
    g_cpu.edi = saved;
    ret();
}

MIREL_FN(vm_lib_register_withdrawn, 0x00242F90) {
    const uint32_t L = g_cpu.edi;
    for (uint32_t e = kWithdrawnTable; e < kBaseLibTable; e += kLibEntrySize) {
        const uint32_t name = ld32(e + kLibEntryName);
        ccall(&vm_pushstring, L, name);
        ccall(&vm_pushcclosure, L, 0x00242F70u, 1u);
        ccall(&vm_setglobal, L, name);
    }
    ret();
}

MIREL_FN(vm_lib_withdrawn_function, 0x00242F70) {
    const uint32_t L = arg(1);
    ccall(&vm_aux_error, L, kFmtWithdrawn, ccall(&vm_tostring, L, u(-1)));
}

// ---------------------------------------------------------------- messages, printing, errors

MIREL_FN(vm_lib_write_error_text, 0x00241D50) {
    crt_fputs(check_text(arg(1), 1), kCrtStderr);
    done(0);
}

MIREL_FN(vm_lib_report_error, 0x00241D80) {
    const uint32_t L = arg(1);
    const Frame f{kDebugInfoSize + kReportBufferSize + 8};
    const uint32_t record = f.local(kDebugInfoSize + kReportBufferSize + 8);
    const uint32_t buffer = record + kDebugInfoSize;
    const uint32_t args = buffer + kReportBufferSize;
    check_type(L, 1, kTagString);
    ccall(&vm_getglobal, L, kTextAlertName);
    if (type_of(L, -1) != kTagFunction) {
        f.leave();
        done(0);
        return;
    }
    ccall(&vm_pushstring, L, kTextReportPrefix);
    push_index(L, 1);
    if (ccall(&vm_getstack, L, 1u, record) != 0) {
        ccall(&vm_getinfo, L, kTextInfoOptions, record);
        if (ld32(record + kInfoSource) != 0 && static_cast<int32_t>(ld32(record + kInfoLine)) > 0) {
            st32(args, record + kInfoShortSource);
            st32(args + 4, ld32(record + kInfoLine));
            crt_format_into(buffer, kReportBufferSize, kFmtLocation, args);
            ccall(&vm_pushstring, L, buffer);
            ccall(&vm_concat, L, 2u);
        }
    }
    ccall(&vm_pushstring, L, kTextLineEnd);
    ccall(&vm_concat, L, 3u);
    call(L, 1, 0);
    f.leave();
    done(0);
}

MIREL_FN(vm_lib_print_values, 0x00241E60) {
    const uint32_t L = arg(1);
    const int32_t n = height(L);
    ccall(&vm_getglobal, L, kTextToStringName);
    for (int32_t i = 1; i <= n; ++i) {
        push_index(L, -1);
        push_index(L, i);
        call(L, 1, 1);
        const uint32_t s = ccall(&vm_tostring, L, u(-1));
        if (s == 0) raise(L, kMsgNoText);
        if (i > 1) crt_fputs(kTextSeparator, kCrtStdout);
        crt_fputs(s, kCrtStdout);
        pop(L, 1);
    }
    crt_fputs(kTextLineEnd, kCrtStdout);
    done(0);
}

MIREL_FN(vm_lib_raise_error, 0x00242040) {
    const uint32_t L = arg(1);
    raise(L, opt_text(L, 1, 0));
}

MIREL_FN(vm_lib_assert, 0x00242920) {
    const uint32_t L = arg(1);
    check_any(L, 1);
    if (type_of(L, 1) == kTagNil) ccall(&vm_aux_error, L, kFmtAssert, opt_text(L, 2, kTextEmpty));
    done(0);
}

// ---------------------------------------------------------------- globals, raw access, memory

MIREL_FN(vm_lib_set_global, 0x00242060) {
    const uint32_t L = arg(1);
    check_any(L, 2);
    ccall(&vm_setglobal, L, check_text(L, 1));
    done(0);
}

MIREL_FN(vm_lib_set_global_store, 0x00242078) {
    const uint32_t L = arg(1);
    ccall(&vm_setglobal, L, check_text(L, 1));
    done(0);
}

MIREL_FN(vm_lib_get_global, 0x00242090) {
    const uint32_t L = arg(1);
    ccall(&vm_getglobal, L, check_text(L, 1));
    done(1);
}

MIREL_FN(vm_lib_globals_table, 0x002421B0) {
    const uint32_t L = arg(1);
    ccall(&vm_getglobals, L);
    if (type_of(L, 1) != kTypeNone) {
        check_type(L, 1, kTagTable);
        push_index(L, 1);
        const uint32_t slot = ld32(L + kStateTop) - kValueSize;
        st32(L + kStateGlobals, ld32(slot + kValuePayload));
        st32(L + kStateTop, slot);
    }
    done(1);
}

MIREL_FN(vm_lib_raw_get, 0x002421F0) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    check_any(L, 2);
    ccall(&vm_rawget, L, 1u);
    done(1);
}

MIREL_FN(vm_lib_raw_set, 0x00242220) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    check_any(L, 2);
    check_any(L, 3);
    ccall(&vm_rawset, L, 1u);
    done(1);
}

MIREL_FN(vm_lib_next_entry, 0x00242420) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    ccall(&vm_settop, L, 2u);
    if (ccall(&vm_next, L, 1u) != 0) {
        done(2);
        return;
    }
    push_nil(L);
    done(1);
}

MIREL_FN(vm_lib_type_name, 0x002423F0) {
    const uint32_t L = arg(1);
    check_any(L, 1);
    const int32_t t = type_of(L, 1);
    ccall(&vm_pushstring, L, t == kTypeNone ? kTextNoValue : ld32(kTypeNames + 4 * u(t)));
    done(1);
}

MIREL_FN(vm_lib_memory_info_push, 0x00242388) {
    const uint32_t L = arg(1);
    lib_push_number(L, ld32(L + kStateBytesInUse) >> 10);
    lib_push_number(L, ld32(L + kStateGcThreshold) >> 10);
    done(2);
}

MIREL_FN(vm_lib_memory_info, 0x00242370) { vm_lib_memory_info_push(); }

MIREL_FN(vm_lib_set_collect_threshold, 0x002423C0) {
    const uint32_t L = arg(1);
    ccall(&vm_setgcthreshold, L, trunc_to_int(opt_number(L, 1, ldd(kZeroDouble))));
    done(0);
}

// ---------------------------------------------------------------- tags

MIREL_FN(vm_lib_get_tag, 0x002420B0) {
    const uint32_t L = arg(1);
    check_any(L, 1);
    lib_push_number(L, static_cast<int32_t>(ccall(&vm_tag, L, 1u)));
    done(1);
}

MIREL_FN(vm_lib_set_tag, 0x002420F0) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    push_index(L, 1);
    ccall(&vm_settag, L, u(check_int(L, 2)));
    done(1);
}

MIREL_FN(vm_lib_new_tag, 0x00242130) {
    const uint32_t L = arg(1);
    lib_push_number(L, static_cast<int32_t>(ccall(&vm_newtag, L)));
    done(1);
}

MIREL_FN(vm_lib_copy_tag_methods, 0x00242160) {
    const uint32_t L = arg(1);
    const int32_t from = check_int(L, 2);
    const int32_t to = check_int(L, 1);
    lib_push_number(L, static_cast<int32_t>(ccall(&vm_copytagmethods, L, u(to), u(from))));
    done(1);
}

MIREL_FN(vm_lib_set_tag_method, 0x00242260) {
    const uint32_t L = arg(1);
    const int32_t tag = check_int(L, 1);
    const uint32_t event = check_text(L, 2);
    const int32_t t = type_of(L, 3);
    if (t != kTagFunction && t != kTagNil) aux_arg_error(L, 3, kMsgMethodExpected);
    if (is_reserved_event(event)) raise(L, kMsgSetReserved);
    ccall(&vm_gettagmethod, L, u(tag), event);
    push_index(L, 3);
    ccall(&vm_settagmethod, L, u(tag), event);
    done(1);
}

MIREL_FN(vm_lib_get_tag_method, 0x00242300) {
    const uint32_t L = arg(1);
    const int32_t tag = check_int(L, 1);
    const uint32_t event = check_text(L, 2);
    if (is_reserved_event(event)) raise(L, kMsgGetReserved);
    ccall(&vm_gettagmethod, L, u(tag), event);
    done(1);
}

// ---------------------------------------------------------------- conversion

MIREL_FN(vm_lib_to_number, 0x00241F10) {
    const uint32_t L = arg(1);
    const Frame f{4};
    const uint32_t end = f.local(4);
    const int32_t base = static_cast<int32_t>(trunc_to_int(opt_number(L, 2, ldd(kDefaultBase))));
    if (base == 10) {
        check_any(L, 1);
        if (ccall(&vm_isnumber, L, 1u) != 0) {
            ccall(&vm_tonumber, L, 1u);
            lib_push_number(L, fpop());
        } else {
            push_nil(L);
        }
        f.leave();
        done(1);
        return;
    }
    const uint32_t s = check_text(L, 1);
    if (static_cast<uint32_t>(base - 2) > 34) aux_arg_error(L, 2, kMsgBaseRange);
    const uint32_t n = iccall(kRtlStrtoul, s, end, u(base));
    uint32_t e = ld32(end);
    if (e == s) {
        push_nil(L);
    } else {
        while (iccall(kRtlIsspace, uint32_t{ld8(e)}) != 0) ++e;
        if (ld8(e) != 0) {
            push_nil(L);
        } else {
            X87 v(static_cast<double>(static_cast<int32_t>(n)));
            if (static_cast<int32_t>(n) < 0) v = v + X87(ldd(kTwoTo32));
            lib_push_number(L, v.v);
        }
    }
    f.leave();
    done(1);
}

MIREL_FN(vm_lib_to_string, 0x002426C0) {
    const uint32_t L = arg(1);
    const int32_t t = type_of(L, 1);
    if (static_cast<uint32_t>(t) >= 6) aux_arg_error(L, 1, kMsgValueExpected);
    const uint32_t slot = index_slot(L, 1);
    const uint32_t payload = ld32(slot + kValuePayload);
    const uint32_t object = (t == kTagTable || t == kTagFunction) ? payload : 0;
    switch (ld32(kToStringCases + 4 * u(t))) {
    case tscase::kNumber: ccall(&vm_pushstring, L, ccall(&vm_tostring, L, 1u)); break;
    case tscase::kString: push_index(L, 1); break;
    case tscase::kTable: push_formatted(L, kFmtTablePointer, object); break;
    case tscase::kFunction: push_formatted(L, kFmtFunctionPointer, object); break;
    case tscase::kUserdata:
        push_formatted(L, kFmtUserdata, ccall(&vm_tag, L, 1u), t == kTagUserdata ? ld32(payload + 4) : 0);
        break;
    case tscase::kNil: ccall(&vm_pushstring, L, kTextNil); break;
    default: iccall(ld32(kToStringCases + 4 * u(t))); break;
    }
    done(1);
}

// ---------------------------------------------------------------- running chunks

MIREL_FN(vm_lib_run_string, 0x00242460) {
    const uint32_t L = arg(1);
    const Frame f{4};
    const int32_t h0 = height(L);
    const uint32_t s = aux_check_string(L, 1, f.local(4));
    const uint32_t len = ld32(f.local(4));
    if (ld8(s) == 27) raise(L, kMsgCompiledChunk);
    const uint32_t name = opt_text(L, 2, s);
    const uint32_t status = ccall(&vm_protected_parse, L, s, len, name);
    const uint32_t n = run_result(L, status, h0);
    f.leave();
    done(n);
}

MIREL_FN(vm_lib_run_file, 0x00242500) {
    const uint32_t L = arg(1);
    const int32_t h0 = height(L);
    const uint32_t name = opt_text(L, 1, 0);
    done(run_result(L, ccall(&vm_dofile, L, name), h0));
}

MIREL_FN(vm_lib_call_with_table, 0x00242570) {
    const uint32_t L = arg(1);
    const uint32_t options = opt_text(L, 3, kTextEmpty);
    check_type(L, 2, kTagTable);
    const int32_t n = static_cast<int32_t>(ccall(&vm_getn, L, 2u));
    int32_t saved = 0;
    if (type_of(L, 4) != kTypeNone) {
        ccall(&vm_getglobal, L, kTextErrorHandler);
        saved = height(L);
        push_index(L, 4);
        ccall(&vm_setglobal, L, kTextErrorHandler);
    }
    const int32_t base = height(L);
    push_index(L, 1);
    ccall(&vm_aux_check_stack, L, u(n), kMsgCallStack);
    for (int32_t i = 1; i <= n; ++i) rawgeti(L, 2, i);
    const uint32_t status = ccall(&vm_call, L, u(n), u(kMultRetAll));
    if (saved != 0) {
        push_index(L, saved);
        ccall(&vm_setglobal, L, kTextErrorHandler);
    }
    if (status != 0) {
        if (iccall(kRtlStrchr, options, uint32_t{'x'}) != 0) {
            push_nil(L);
            done(1);
            return;
        }
        raise(L, 0);
    }
    if (iccall(kRtlStrchr, options, uint32_t{'p'}) != 0) raise(L, kMsgOptionP);
    done(u(height(L) - base));
}

// ---------------------------------------------------------------- lists

MIREL_FN(vm_lib_element_count, 0x00242960) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    lib_push_number(L, static_cast<int32_t>(ccall(&vm_getn, L, 1u)));
    done(1);
}

MIREL_FN(vm_lib_for_each_index, 0x002427E0) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    check_type(L, 2, kTagFunction);
    const int32_t n = static_cast<int32_t>(ccall(&vm_getn, L, 1u));
    for (int32_t i = 1; i <= n; ++i) {
        push_index(L, 2);
        lib_push_number(L, i);
        rawgeti(L, 1, i);
        call(L, 2, 1);
        if (type_of(L, -1) != kTagNil) {
            done(1);
            return;
        }
        pop(L, 1);
    }
    done(0);
}

MIREL_FN(vm_lib_for_each_entry, 0x00242890) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    check_type(L, 2, kTagFunction);
    push_nil(L);
    while (ccall(&vm_next, L, 1u) != 0) {
        push_index(L, 2);
        push_index(L, -3);
        push_index(L, -3);
        call(L, 2, 1);
        if (type_of(L, -1) != kTagNil) {
            done(1);
            return;
        }
        pop(L, 2);
    }
    done(0);
}

MIREL_FN(vm_lib_list_insert, 0x002429A0) {
    const uint32_t L = arg(1);
    const int32_t v = height(L);
    check_type(L, 1, kTagTable);
    int32_t n = static_cast<int32_t>(ccall(&vm_getn, L, 1u));
    const int32_t pos = v == 2 ? n + 1 : check_int(L, 2);
    set_count(L, n + 1);
    for (; n >= pos; --n) {
        rawgeti(L, 1, n);
        rawseti(L, 1, n + 1);
    }
    push_index(L, v);
    rawseti(L, 1, pos);
    done(0);
}

MIREL_FN(vm_lib_list_remove, 0x00242A50) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    const int32_t n = static_cast<int32_t>(ccall(&vm_getn, L, 1u));
    int32_t pos = static_cast<int32_t>(trunc_to_int(opt_number(L, 2, n)));
    if (n <= 0) {
        done(0);
        return;
    }
    rawgeti(L, 1, pos);
    for (; pos < n; ++pos) {
        rawgeti(L, 1, pos + 1);
        rawseti(L, 1, pos);
    }
    set_count(L, n - 1);
    push_nil(L);
    rawseti(L, 1, n);
    done(1);
}

// ---------------------------------------------------------------- sorting

MIREL_FN(vm_lib_sort, 0x00242F20) {
    const uint32_t L = arg(1);
    check_type(L, 1, kTagTable);
    const int32_t n = static_cast<int32_t>(ccall(&vm_getn, L, 1u));
    if (type_of(L, 2) != kTypeNone) check_type(L, 2, kTagFunction);
    ccall(&vm_settop, L, 2u);
    ccall(&vm_lib_sort_range, L, 1u, u(n));
    done(0);
}

MIREL_FN(vm_lib_sort_range, 0x00242B10) {
    sort_range(arg(1), static_cast<int32_t>(arg(2)), static_cast<int32_t>(arg(3)));
    ret();
}

MIREL_FN(vm_lib_sort_range_loop, 0x00242B29) {
    sort_range(arg(1), static_cast<int32_t>(arg(2)), static_cast<int32_t>(arg(3)));
    ret();
}
