// Chunk loading. A syntax or loader error comes back as status 3 and leaves
// nothing on the stack; an error while running leaves the stack as it was
// before the chunk's function was pushed. Script files are read whole
// through a stream object; the stream is closed and its reference dropped
// on every path, and a buffer that cannot be had gives status 4 whatever
// heap the state uses.
#include "game/vm/chunk.h"

#include <cstring>

#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/load.h"
#include "game/vm/ops.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "game/vm/stream.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

void release_object(uint32_t object) {
    const uint32_t word = gatomic_add32(object + kObjectCountWord, 0xFFFFFFFFu);
    if ((word & kObjectCountMask) == 0) ithiscall(kObjDestroy, object);
}

}  // namespace

void parse_step(uint32_t L, uint32_t args) {
    const uint32_t z = ld32(args + kParseArgsStream);
    const uint32_t proto = ld32(args + kParseArgsCompiled) != 0 ? load_compiled_chunk(L, z) : parse(L, z);
    if (proto == 0) error(L, 0);  // no chunk in the stream: nothing to run
    make_closure(L, proto, 0, false);
}

uint32_t parse_guarded(uint32_t L, uint32_t z, bool compiled) {
    if (state_bytes(L) / 8 >= ld32(L + kStateGcThreshold) / 10) ccall(&vm_gc_collect, L);
    const uint32_t old = state_bytes(L);
    Frame f(kParseArgsSize);
    const uint32_t args = f.local(kParseArgsSize);
    st32(args + kParseArgsStream, z);
    st32(args + kParseArgsCompiled, compiled ? 1 : 0);
    uint32_t status = run_protected(L, kVmParseStep, args);
    f.leave();
    if (status == kStatusOk) {
        st32(L + kStateGcThreshold, ld32(L + kStateGcThreshold) + (state_bytes(L) - old));
    } else if (status == kStatusRun) {
        status = kStatusSyntax;
    }
    return status;
}

uint32_t protected_parse(uint32_t L, uint32_t buffer, uint32_t size, uint32_t name) {
    if (buffer == 0) return kStatusSyntax;
    if (name == 0) name = kTextUnnamed;
    Frame f(kInputRecordSize);
    const uint32_t z = f.local(kInputRecordSize);
    ccall(&vm_stream_open_memory, z, buffer, size, name);
    const bool compiled = size != 0 && ld8(buffer) == kChunkMark;
    uint32_t status = parse_guarded(L, z, compiled);
    if (status == kStatusOk) status = protected_call(L, 0, kMultRetAll);
    f.leave();
    return status;
}

uint32_t dobuffer(uint32_t L, uint32_t text) {
    if (text == 0) return protected_parse(L, 0, 0, 0);
    return protected_parse(L, text, static_cast<uint32_t>(std::strlen(gstr(text))), text);
}

uint32_t dofile(uint32_t L, uint32_t name) {
    if (name == 0) return kStatusFile;
    const uint32_t s = iccall(kStreamNewStream, 0);
    if (s == 0) return kStatusMemory;
    if (vcall(s, kStreamSlotOpen, name, kFileReadMode) == 0) {
        release_object(s);
        return kStatusFile;
    }
    vcall(s, kStreamSlotSeek, 0, kSeekEnd);
    const uint32_t size = vcall(s, kStreamSlotTell);
    const uint32_t buffer = mem_try_alloc(L, size);
    if (buffer == 0) {
        vcall(s, kStreamSlotClose);
        release_object(s);
        return kStatusMemory;
    }
    vcall(s, kStreamSlotSeek, 0, kSeekStart);
    vcall(s, kStreamSlotRead, buffer, size, 1);
    // The position after the read is the number of bytes it delivered.
    const bool whole = vcall(s, kStreamSlotTell) == size;
    vcall(s, kStreamSlotClose);
    const uint32_t status = whole ? protected_parse(L, buffer, size, name) : kStatusFile;
    mem_realloc(L, buffer, 0);
    release_object(s);
    return status;
}

}  // namespace vm

using namespace vm;

// (state, parse arguments)
MIREL_FN(vm_parse_step, 0x0023F850) {
    parse_step(arg(1), arg(2));
    ret();
}

// ESI state, EAX stream, ECX compiled flag -> EAX status
MIREL_FN(vm_parse_guarded, 0x0023FDC0) {
    const uint32_t esi = g_cpu.esi;
    const uint32_t status = parse_guarded(esi, g_cpu.eax, g_cpu.ecx != 0);
    g_cpu.esi = esi;
    g_cpu.eax = status;
    ret();
}

// (state, buffer, size, name or 0) -> status
MIREL_FN(vm_protected_parse, 0x0023FE30) {
    g_cpu.eax = protected_parse(arg(1), arg(2), arg(3), arg(4));
    ret();
}

// (state, text) -> status
MIREL_FN(vm_dobuffer, 0x0023FEC0) {
    g_cpu.eax = dobuffer(arg(1), arg(2));
    ret();
}

// (state, file name) -> status
MIREL_FN(vm_dofile, 0x0023FFE0) {
    g_cpu.eax = dofile(arg(1), arg(2));
    ret();
}
