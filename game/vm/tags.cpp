// Tags and tag methods. Every tag 0..max_tag has a 64-byte entry in the
// state's tag-method table: one closure per event, 0 for none. Tags 0..5
// are the types; tags from 6 up are created by vm_newtag and given to
// tables and userdata.
#include "game/vm/tags.h"

#include "game/vm/calls.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

int32_t effective_tag(uint32_t value) {
    const int32_t tag = value_tag(value);
    if (tag == kTagUserdata) return lds32(value_ptr(value) + kUserTag);
    if (tag == kTagTable) return lds32(value_ptr(value) + kTableTag);
    return tag;
}

uint32_t tag_method(uint32_t L, int32_t tag, int32_t event) {
    return ld32(tag_method_addr(L, tag, event));
}

int32_t newtag(uint32_t L) {
    const int32_t last = lds32(L + kStateMaxTag);
    const uint32_t table = mem_grow_vector(L, ld32(L + kStateTmTable), static_cast<uint32_t>(last), 1,
                                           kTagMethodsSize, kTextTooManyTags, kMaxTags);
    st32(L + kStateTmTable, table);
    state_count_bytes(L, kTagMethodsSize);
    st32(L + kStateMaxTag, static_cast<uint32_t>(last + 1));
    gmemset(tag_method_addr(L, last + 1, 0), 0, kTagMethodsSize);
    return last + 1;
}

void check_real_tag(uint32_t L, int32_t tag) {
    if (tag < kFirstUserTag || tag > lds32(L + kStateMaxTag)) {
        error_format(L, kFormatNotCreated, static_cast<uint32_t>(tag));
    }
}

void settagmethod(uint32_t L, int32_t tag, uint32_t event_name) {
    const uint32_t ebx = g_cpu.ebx, edi = g_cpu.edi;
    g_cpu.ebx = L;
    g_cpu.edi = event_name;
    push(static_cast<uint32_t>(tag));
    call(&vm_tm_check_event);
    g_cpu.esp += 4;
    const int32_t event = static_cast<int32_t>(g_cpu.eax);
    g_cpu.ebx = ebx;
    g_cpu.edi = edi;
    if (tag < 0 || tag > lds32(L + kStateMaxTag)) {
        error_format(L, kFmtInvalidTag, static_cast<uint32_t>(tag));
    }
    if (tag < kFirstUserTag && ld8(kEventValidity + 15 * static_cast<uint32_t>(tag) +
                                   static_cast<uint32_t>(event)) == 0) {
        const uint32_t suffix = (tag == kTagUserdata || tag == kTagTable) ? kTextDefaultTagSuffix
                                                                          : kTextOtherTagSuffix;
        error_format(L, kFormatEventRefused, ld32(kEventNames + 4 * static_cast<uint32_t>(event)),
                     ld32(kTypeNames + 4 * static_cast<uint32_t>(tag)), suffix);
    }
    const uint32_t top = ld32(L + kStateTop) - kValueSize;
    uint32_t method = 0;
    if (value_tag(top) == kTagFunction) {
        method = value_ptr(top);
    } else if (value_tag(top) != kTagNil) {
        error(L, kTextMethodNotFunction);
    }
    st32(tag_method_addr(L, tag, event), method);
    st32(L + kStateTop, top);
}

}  // namespace vm

using namespace vm;

// (value) -> effective tag
MIREL_FN(vm_value_tag, 0x00243540) {
    g_cpu.eax = static_cast<uint32_t>(effective_tag(arg(1)));
    ret();
}

// (state) -> the new tag
MIREL_FN(vm_newtag, 0x00243350) {
    g_cpu.eax = static_cast<uint32_t>(newtag(arg(1)));
    ret();
}

// (state, tag)
MIREL_FN(vm_check_real_tag, 0x002433D0) {
    check_real_tag(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

// (state, tag, event name); pops the method.
MIREL_FN(vm_settagmethod, 0x002435F0) {
    settagmethod(arg(1), static_cast<int32_t>(arg(2)), arg(3));
    ret();
}
