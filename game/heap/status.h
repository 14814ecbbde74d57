// The two status words that routines report through an out pointer: the
// current values of the success and failure globals are copied.
#pragma once

#include <cstdint>

#include "game/core/core.h"

namespace heap {

inline void write_status(uint32_t out, bool ok) {
    st32(out, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
}
inline bool is_ok(uint32_t status) { return ld32(status) == ld32(core::kStatusOkWord); }

}  // namespace heap
