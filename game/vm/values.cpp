// Value utilities of the script machine: raw equality, whole-text number
// conversion and the display form of a chunk's source name.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

bool value_equal(uint32_t a, uint32_t b) {
    int32_t tag = value_tag(a);
    if (tag != value_tag(b)) return false;
    switch (tag) {
    case kTagNumber: return value_number(a) == value_number(b);
    case kTagNil: return true;
    case kTagUserdata:
    case kTagString:
    case kTagTable:
    case kTagFunction: return value_ptr(a) == value_ptr(b);
    default: return true;  // call marks and anything above compare equal
    }
}

}  // namespace vm

MIREL_FN(vm_value_equal, 0x002436F0) {
    g_cpu.eax = vm::value_equal(arg(1), arg(2)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_text_to_number, 0x00243790) {
    uint32_t text = arg(1), out = arg(2);
    uint32_t end_slot = stack_alloc(4);
    iccall(vm::kRtlStrtod, text, end_slot);
    double value = fpop();
    uint32_t end = ld32(end_slot);
    g_cpu.esp += 4;
    g_cpu.eax = 0;
    if (end == text) return ret();
    while (ld8(end) != 0 && iccall(vm::kRtlIsspace, static_cast<uint32_t>(ld8(end))) != 0) ++end;
    if (ld8(end) != 0) return ret();
    std_(out, value);
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(vm_chunk_id, 0x00243840) {
    uint32_t out = arg(1), source = arg(2);
    int32_t size = static_cast<int32_t>(arg(3));
    uint8_t first = ld8(source);
    if (first == '=') {
        iccall(vm::kRtlStrncpy, out, source + 1, static_cast<uint32_t>(size));
        st8(out + static_cast<uint32_t>(size - 1), 0);
        return ret();
    }
    if (first == '@') {
        uint32_t name = source + 1;
        int32_t budget = size - 13;
        int32_t length = static_cast<int32_t>(gstrlen(name));
        if (length > budget) {
            iccall(vm::kRtlSprintf, out, vm::kFmtChunkFileCut,
                   name + static_cast<uint32_t>(length - budget));
        } else {
            iccall(vm::kRtlSprintf, out, vm::kFmtChunkFile, name);
        }
        return ret();
    }
    int32_t budget = size - 17;
    int32_t length = static_cast<int32_t>(iccall(vm::kRtlStrcspn, source, vm::kChunkStopSet));
    if (length > budget) length = budget;
    if (ld8(source + static_cast<uint32_t>(length)) != 0) {
        gmemcpy(out, vm::kChunkCutPrefix, 9);
        uint32_t at = out + 8;
        iccall(vm::kRtlStrncpy, at, source, static_cast<uint32_t>(length));
        gmemcpy(at + static_cast<uint32_t>(length), vm::kChunkCutSuffix, 5);
    } else {
        iccall(vm::kRtlSprintf, out, vm::kFmtChunkString, source);
    }
    ret();
}
