// Tag-method tables: one record of 15 event methods per tag, the event names
// and validity rules of the game image, copying and reading methods.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

bool event_valid(int32_t tag, int32_t event) {
    if (tag >= kFirstUserTag) return true;
    return ld8(kEventValidity + static_cast<uint32_t>(tag * kEventCount + event)) != 0;
}

static int32_t find_event(uint32_t name) {
    for (int32_t e = 0;; ++e) {
        uint32_t text = ld32(kEventNames + 4 * static_cast<uint32_t>(e));
        if (text == 0) return -1;
        for (uint32_t i = 0;; ++i) {
            uint8_t a = ld8(name + i), b = ld8(text + i);
            if (a != b) break;
            if (a == 0) return e;
        }
    }
}

static int32_t check_event(uint32_t L, uint32_t name, int32_t tag) {
    int32_t e = find_event(name);
    if (e >= kEventCount) raise_error_format(L, kFmtObsoleteEvent, name);
    if (e == kEventGc && tag == kTagTable) raise_error_format(L, kMsgGcOnTables, 0);
    if (e < 0) raise_error_format(L, kFmtInvalidEvent, name);
    return e;
}

static void check_tag(uint32_t L, int32_t tag) {
    if (tag < 0 || tag > lds32(L + kStateMaxTag)) {
        raise_error_format(L, kFmtInvalidTag, static_cast<uint32_t>(tag));
    }
}

}  // namespace vm

MIREL_FN(vm_tm_init, 0x002432D0) {
    uint32_t L = arg(1);
    uint32_t table = vm::mem_grow_vector(L, ld32(L + vm::kStateTmTable), 0, 6,
                                         vm::kTagMethodsSize, vm::kMsgGrowthOverflow,
                                         vm::kMaxTags);
    st32(L + vm::kStateTmTable, table);
    vm::state_count_bytes(L, 6 * vm::kTagMethodsSize);
    st32(L + vm::kStateMaxTag, 5);
    gmemset(table, 0, 6 * vm::kTagMethodsSize);
    ret();
}

MIREL_FN(vm_tm_find_event, 0x00243200) {
    g_cpu.eax = static_cast<uint32_t>(vm::find_event(arg(1)));
    ret();
}

MIREL_FN(vm_tm_check_event, 0x00243270) {
    g_cpu.eax = static_cast<uint32_t>(
        vm::check_event(g_cpu.ebx, g_cpu.edi, static_cast<int32_t>(arg(1))));
    ret();
}

MIREL_FN(vm_copytagmethods, 0x00243400) {
    uint32_t L = arg(1);
    int32_t to = static_cast<int32_t>(arg(2)), from = static_cast<int32_t>(arg(3));
    vm::check_tag(L, to);
    vm::check_tag(L, from);
    for (int32_t e = 0; e < vm::kEventCount; ++e) {
        if (vm::event_valid(to, e))
            st32(vm::tag_method_addr(L, to, e), ld32(vm::tag_method_addr(L, from, e)));
    }
    g_cpu.eax = static_cast<uint32_t>(to);
    ret();
}

MIREL_FN(vm_gettagmethod, 0x00243560) {
    uint32_t L = arg(1), name = arg(3);
    int32_t tag = static_cast<int32_t>(arg(2));
    int32_t e = vm::check_event(L, name, tag);
    vm::check_tag(L, tag);
    uint32_t method = vm::event_valid(tag, e) ? ld32(vm::tag_method_addr(L, tag, e)) : 0;
    uint32_t top = ld32(L + vm::kStateTop);
    if (method != 0) {
        vm::set_object(top, vm::kTagFunction, method);
    } else {
        vm::set_nil(top);
    }
    if (top == ld32(L + vm::kStateStackEnd)) iccall(vm::kVmCheckstack, L, 1u);
    st32(L + vm::kStateTop, ld32(L + vm::kStateTop) + vm::kValueSize);
    ret();
}
