// Opening and closing a script state.
#include "game/vm/state.h"

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/interp_support.h"
#include "game/vm/lex.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

uint32_t open_state(uint32_t heap, uint32_t size_arg) {
    const uint32_t L = mem_realloc(0, 0, kStateSize);
    if (L == 0) return 0;
    gmemset(L, 0, kStateSize);
    st32(L + kStateMaxTag, 0xFFFFFFFFu);
    st32(L + kStateRefFree, 0xFFFFFFFFu);
    st32(L + kStateBytesInUse, kStateSize);
    st32(L + kStateGcThreshold, kThresholdSetUp);
    st32(L + kStateHooksEnabled, 1);
    st32(L + kStateHeap, heap);
    if (run_protected(L, kVmStateInitStep, size_arg) != kStatusOk) {
        close_state(L);
        return 0;
    }
    st32(L + kStateGcThreshold, 2 * ld32(L + kStateBytesInUse));
    return L;
}

void close_state(uint32_t L) {
    ccall(&vm_gc_collect_all, L, 1);
    ccall(&vm_stringtables_free, L);
    const uint32_t stack = ld32(L + kStateStackBase);
    if (stack != 0) state_count_bytes(L, -static_cast<int64_t>(ld32(L + kStateStackSlots)) * kValueSize);
    mem_realloc(L, stack, 0);
    state_count_bytes(L, -(static_cast<int64_t>(lds32(L + kStateMaxTag)) + 1) * kTagMethodsSize);
    mem_realloc(L, ld32(L + kStateTmTable), 0);
    state_count_bytes(L, -static_cast<int64_t>(lds32(L + kStateRefCount)) * kRefSize);
    mem_realloc(L, ld32(L + kStateRefs), 0);
    state_count_bytes(L, -static_cast<int64_t>(ld32(L + kStateScratchSize)));
    mem_realloc(L, ld32(L + kStateScratch), 0);
    mem_realloc(L, L, 0);  // the record itself, through the default routines
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_open, 0x00243150) {
    g_cpu.eax = open_state(arg(2), argp(1));
    ret();
}

MIREL_FN(vm_close, 0x002430B0) {
    close_state(arg(1));
    ret();
}

MIREL_FN(vm_state_init_step, 0x00243040) {
    const uint32_t L = arg(1);
    const int32_t requested = lds32(arg(2));
    const int32_t slots = requested == 0 ? kDefaultStackSlots : requested + kStackExtra;
    st32(L + kStateGlobals, table_new(L, kGlobalsSize));
    stack_init(L, slots);
    ccall(&vm_stringtables_init, L);
    ccall(&vm_lex_register_reserved, L);
    ccall(&vm_tm_init, L);
    ccall(&vm_newtable, L);
    ref(L, 1);  // the registry, locked; its number is not kept
    const uint32_t esi = g_cpu.esi;
    const uint32_t closure = new_cclosure(L, 0);
    g_cpu.esi = esi;
    st32(closure + kClosureFunction, kVmDefaultErrorHandler);
    st16(closure + kClosureIsNative, 1);
    ccall(&vm_setglobal, L, kTextErrorHandler);
    ret();
}

MIREL_FN(vm_default_error_handler, 0x00243010) {
    const uint32_t L = arg(1);
    uint32_t s = ccall(&vm_tostring, L, 1);
    if (s == 0) s = kTextNoMessage;
    Frame f(4);
    const uint32_t words = f.local(4);
    st32(words, s);
    crt_vfprintf(kCrtStderr, kFmtDefaultHandler, words);
    f.leave();
    g_cpu.eax = 0;
    ret();
}
