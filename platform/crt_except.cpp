// The run-time library's frame-based exception handler: finds the
// innermost guarded scope whose filter accepts the exception and runs its
// handler, which finishes the guarded function; runs the termination
// handlers of the scopes left when the frame is unwound.
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kUnwinding = 6;  // exception flags: unwinding or exit unwind
constexpr uint32_t kFrameScopeTable = 8, kFrameTryLevel = 12, kFrameEbp = 16;
constexpr uint32_t kEntryEnclosing = 0, kEntryFilter = 4, kEntryHandler = 8, kEntryBytes = 12;
constexpr uint32_t kNoLevel = 0xFFFFFFFFu;
// The guarded function keeps the exception pointers at EBP - 20.
constexpr uint32_t kExceptionPointers = 20;

// Runs `target` (a filter or handler without arguments) with EBP set to the
// guarded function's frame; answers its EAX.
uint32_t call_in_frame(uint32_t frame, uint32_t target) {
    const uint32_t ebp = g_cpu.ebp;
    g_cpu.ebp = frame + kFrameEbp;
    icall(target, 0);
    g_cpu.ebp = ebp;
    return g_cpu.eax;
}

// Leaves every scope above `stop`, running the termination handlers.
void local_unwind(uint32_t frame, uint32_t stop) {
    const uint32_t table = ld32(frame + kFrameScopeTable);
    for (uint32_t level = ld32(frame + kFrameTryLevel); level != kNoLevel && level != stop;) {
        const uint32_t entry = table + kEntryBytes * level;
        const uint32_t enclosing = ld32(entry + kEntryEnclosing);
        st32(frame + kFrameTryLevel, enclosing);
        if (ld32(entry + kEntryFilter) == 0) call_in_frame(frame, ld32(entry + kEntryHandler));
        level = enclosing;
    }
}

}  // namespace

MIREL_FN(rtl_except_handler3, 0x00291D38) {
    const uint32_t record = arg(1), frame = arg(2), context = arg(3);
    if (ld32(record + 4) & kUnwinding) {
        local_unwind(frame, kNoLevel);
        g_cpu.eax = 1;
        return ret();
    }
    // The exception pointers {record, context} on this routine's stack.
    Frame f(8);
    const uint32_t pointers = f.local(8);
    st32(pointers, record);
    st32(pointers + 4, context);
    st32(frame + kFrameEbp - kExceptionPointers, pointers);
    const uint32_t table = ld32(frame + kFrameScopeTable);
    for (uint32_t level = ld32(frame + kFrameTryLevel); level != kNoLevel;) {
        const uint32_t entry = table + kEntryBytes * level;
        if (const uint32_t filter = ld32(entry + kEntryFilter)) {
            const int32_t verdict = static_cast<int32_t>(call_in_frame(frame, filter));
            if (verdict < 0) {
                f.leave();
                g_cpu.eax = 0;
                return ret();
            }
            if (verdict > 0) {
                // The handler finishes the guarded function on its own frame
                // and returns to that function's caller.
                local_unwind(frame, level);
                st32(frame + kFrameTryLevel, ld32(entry + kEntryEnclosing));
                g_cpu.ebp = frame + kFrameEbp;
                ijump(ld32(entry + kEntryHandler));
                return;
            }
        }
        level = ld32(entry + kEntryEnclosing);
    }
    f.leave();
    g_cpu.eax = 1;
    ret();
}
