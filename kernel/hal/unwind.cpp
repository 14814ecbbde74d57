// RtlUnwind over the guest's exception-registration chain, and the 8-bit
// counted-string exports RtlInitAnsiString and RtlEqualString.
//
// The guest's structured-exception code keeps a chain of registration
// records {Next +0, Handler +4} on its stack, headed by the word at FS:[0]
// of the thread's guest thread block. RtlUnwind unlinks every record above
// the target frame and calls its handler with the unwinding flag set, so
// the termination handlers of those frames run, innermost first.
#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/hal/hal_bridges.h"
#include "kernel/irq/guest_cpu_hooks.h"
#include "kernel/rtl/rtl.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"

namespace {

constexpr uint32_t kStatusUnwind = 0xC0000027u;
constexpr uint32_t kFlagUnwinding = 2;
constexpr uint32_t kFlagExitUnwind = 4;
constexpr uint32_t kRecordBytes = 80;
constexpr uint32_t kChainEnd = 0xFFFFFFFFu;
constexpr int kMaxRecords = 64;
constexpr uint32_t kLastThunkSlot = 377;

// Resolves a handler address: a translated function, or a kernel import
// slot run through the thunk dispatcher. Null when neither.
mirel_fn resolve_handler(uint32_t handler, uint32_t* slot) {
    *slot = kKernelSlotCount;
    if (mirel_fn f = mirel_lookup(handler)) return f;
    if (mirel_fn f = mirel_lookup_manual(handler)) return f;
    const uint32_t offset = handler - kKernelSyntheticBase;
    if (offset % 4 == 0 && offset / 4 <= kLastThunkSlot) {
        *slot = offset / 4;
        return &kernel_thunk_dispatch;
    }
    return nullptr;
}

}  // namespace

GuestStackRange xbox_unwind_stack_range() {
    const uint32_t fs = g_cpu.fs_base;
    if (fs == 0) return {0, 0};
    const uint32_t high = ld32(fs + 4);  // stack base (top)
    const uint32_t low = ld32(fs + 8);   // stack limit
    if (low >= high) return {0, 0};
    return {low, high};
}

// RtlUnwind(TargetFrame, TargetIp, ExceptionRecord*, ReturnValue). TargetIp
// and ReturnValue are not used: the call returns to its caller, and EAX
// keeps what the last handler left.
void bridge_RtlUnwind() {
    const uint32_t fs = g_cpu.fs_base;
    const uint32_t target = karg(1);
    uint32_t record = karg(3);
    const uint32_t esp_at_entry = g_cpu.esp;
    if (fs == 0) return;  // no thread block, no chain

    if (record == 0) {
        g_cpu.esp -= kRecordBytes;
        record = g_cpu.esp;
        gmemset(record, 0, kRecordBytes);
        st32(record, kStatusUnwind);
    }
    uint32_t flags = ld32(record + 4) | kFlagUnwinding;
    if (target == 0) flags |= kFlagExitUnwind;
    st32(record + 4, flags);

    // Records are accepted only on the calling thread's own stack, aligned,
    // and each above the one before: a damaged chain ends the walk.
    const GuestStackRange stack = xbox_unwind_stack_range();
    uint32_t previous = 0;
    uint32_t r = ld32(fs);
    for (int n = 0; n < kMaxRecords; ++n) {
        if (r == 0 || r == kChainEnd || r == target || (r & 3) != 0) break;
        if (r < stack.low || uint64_t{r} + 8 > stack.high || r <= previous) break;

        st32(fs, ld32(r));  // unlink first
        const uint32_t handler = ld32(r + 4);
        uint32_t slot = kKernelSlotCount;
        if (mirel_fn f = handler ? resolve_handler(handler, &slot) : nullptr) {
            // Handler(ExceptionRecord, EstablisherFrame, ContextRecord = 0,
            // DispatcherContext = 0), cdecl; ESP is put back afterwards
            // whatever the handler popped.
            const uint32_t esp_before = g_cpu.esp;
            mirel::push(0);
            mirel::push(0);
            mirel::push(r);
            mirel::push(record);
            mirel::push(0);  // return address
            if (slot != kKernelSlotCount) g_cpu.dispatch_slot = slot;
            const int entered = kcpu::enter();
            f();
            kcpu::leave(entered);
            g_cpu.esp = esp_before;
        }
        previous = r;
        r = ld32(fs);
    }

    if (target != 0 && target != kChainEnd) st32(fs, target);
    g_cpu.esp = esp_at_entry;
}

// RtlInitAnsiString(DestinationString*, SourceString).
void bridge_RtlInitAnsiString() {
    const uint32_t destination = karg(1), source = karg(2);
    if (destination) {
        uint32_t length = 0;
        if (source) {
            while (length < 0xFFFE && ld8(source + length) != 0) ++length;
        }
        st16(destination, static_cast<uint16_t>(length));
        st16(destination + 2, static_cast<uint16_t>(source ? length + 1 : 0));
        st32(destination + 4, source);
    }
    g_cpu.eax = 0;
}

// RtlEqualString(String1*, String2*, CaseInSensitive).
void bridge_RtlEqualString() {
    const uint32_t a = karg(1), b = karg(2), fold = karg(3);
    const uint32_t buffer_a = a ? ld32(a + 4) : 0;
    const uint32_t buffer_b = b ? ld32(b + 4) : 0;
    if (!buffer_a || !buffer_b) {
        g_cpu.eax = 0;
        return;
    }
    XboxAnsiString x{ld16(a), ld16(a + 2), reinterpret_cast<char*>(gptr(buffer_a))};
    XboxAnsiString y{ld16(b), ld16(b + 2), reinterpret_cast<char*>(gptr(buffer_b))};
    g_cpu.eax = xbox_RtlEqualString(&x, &y, fold & 0xFF) ? 1 : 0;
}
