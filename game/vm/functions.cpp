// Function prototypes and closures: creation, byte accounting, release and
// the name of a local variable active at a pc.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

// The bytes a finished prototype counts in bytes_in_use.
static int64_t proto_bytes(uint32_t p, int32_t code_size) {
    return static_cast<int64_t>(kProtoSize) + 4 * static_cast<int64_t>(code_size) +
           8 * static_cast<int64_t>(lds32(p + kProtoNumberCount)) +
           4 * static_cast<int64_t>(lds32(p + kProtoStringCount)) +
           4 * static_cast<int64_t>(lds32(p + kProtoProtoCount)) +
           4 * static_cast<int64_t>(lds32(p + kProtoLineInfoCount)) +
           12 * static_cast<int64_t>(lds32(p + kProtoLocalCount));
}

void proto_free(uint32_t L, uint32_t p) {
    int32_t code_size = lds32(p + kProtoCodeSize);
    if (code_size > 0) state_count_bytes(L, -proto_bytes(p, code_size));
    for (uint32_t field : {kProtoCode, kProtoLocals, kProtoStrings, kProtoNumbers, kProtoProtos,
                           kProtoLineInfo})
        mem_realloc(L, ld32(p + field), 0);
    mem_realloc(L, p, 0);
}

void closure_free(uint32_t L, uint32_t c) {
    state_count_bytes(L, -static_cast<int64_t>(closure_size(lds16(c + kClosureUpvalueCount))));
    mem_realloc(L, c, 0);
}

}  // namespace vm

MIREL_FN(vm_closure_alloc, 0x0024B690) {
    uint32_t L = arg(1);
    int32_t n = static_cast<int32_t>(arg(2));
    uint32_t c = vm::mem_realloc(L, 0, vm::closure_size(n));
    st32(c + vm::kClosureNext, ld32(L + vm::kStateAllClosures));
    st32(L + vm::kStateAllClosures, c);
    st16(c + vm::kClosureUpvalueCount, static_cast<uint16_t>(n));
    st32(c + vm::kClosureGcLink, c);
    vm::state_count_bytes(L, vm::closure_size(n));
    g_cpu.eax = c;
    ret();
}

MIREL_FN(vm_proto_new, 0x0024B6D0) {
    uint32_t L = arg(1);
    uint32_t p = vm::mem_realloc(L, 0, vm::kProtoSize);
    gmemset(p, 0, vm::kProtoSize);
    st32(p + vm::kProtoNext, ld32(L + vm::kStateAllProtos));
    st32(L + vm::kStateAllProtos, p);
    g_cpu.eax = p;
    ret();
}

MIREL_FN(vm_proto_account, 0x0024B730) {
    uint32_t L = arg(1), p = arg(2);
    int32_t code_size = static_cast<int32_t>(arg(3));
    st32(p + vm::kProtoCodeSize, static_cast<uint32_t>(code_size));
    vm::state_count_bytes(L, vm::proto_bytes(p, code_size));
    ret();
}

MIREL_FN(vm_proto_free, 0x0024B770) {
    vm::proto_free(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_closure_free, 0x0024B810) {
    vm::closure_free(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_proto_local_name, 0x0024B840) {
    uint32_t p = arg(1);
    int32_t n = static_cast<int32_t>(arg(2)), pc = static_cast<int32_t>(arg(3));
    uint32_t locals = ld32(p + vm::kProtoLocals);
    int32_t count = lds32(p + vm::kProtoLocalCount);
    g_cpu.eax = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t var = locals + vm::kLocalVarSize * static_cast<uint32_t>(i);
        if (lds32(var + vm::kLocalVarStartPc) > pc) break;
        if (lds32(var + vm::kLocalVarEndPc) > pc && --n == 0) {
            g_cpu.eax = vm::string_chars(ld32(var + vm::kLocalVarName));
            break;
        }
    }
    ret();
}
