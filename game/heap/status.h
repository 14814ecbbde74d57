// The two status words that routines report through an out pointer: the
// current values of the success and failure globals are copied.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

namespace heap {

inline void write_status(uint32_t out, bool ok) {
    st32(out, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
}
inline bool is_ok(uint32_t status) { return ld32(status) == ld32(core::kStatusOkWord); }

// The end of a step that reports through the status record passed as its
// first stack argument: the status stored, the record's address in EAX,
// `pops` argument bytes removed.
inline void answer_status(uint32_t pops, bool ok) {
    const uint32_t out = mirel::arg(1);
    write_status(out, ok);
    g_cpu.eax = out;
    mirel::ret(pops);
}

}  // namespace heap
