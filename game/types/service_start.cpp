// The service object's start: what it lacks is filled in, what it has is
// kept, so a later start keeps the table, callback and name of the first.
#include "game/types/service_start.h"

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/string_ops.h"
#include "game/types/core_classes.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

// The zero-filled record table from the object's heap; 0 (reported) for a
// count below 0, a size past 32 bits, or no block.
uint32_t new_record_table(uint32_t service) {
    const int32_t count = lds32(service + kServiceRecordCount);
    const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(count)) * kServiceRecordSize;
    if (count < 0 || size > 0xFFFFFFFFu) {
        heap::refuse("service 0x%08X: no table for %d records", service, count);
        return 0;
    }
    const uint32_t heap = heap::owner_heap(service);
    const uint32_t table = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, static_cast<uint32_t>(size));
    if (table == 0) {
        heap::refuse("service 0x%08X: no block for its %d records", service, count);
        return 0;
    }
    gmemset(table, 0, static_cast<uint32_t>(size));
    return table;
}

}  // namespace

MIREL_FN(types_service_start, 0x0009D790) {
    const uint32_t service = g_cpu.ecx;
    ithiscall(kServiceSetupA, service);
    st32(service + kServiceLimit, kServiceLimitValue);
    ithiscall(kServiceSetupB, service);
    if (ld32(service + kServiceRecords) == 0) st32(service + kServiceRecords, new_record_table(service));
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    if (framework != 0) {
        st32(framework + kFrameworkService, service);
    } else {
        heap::refuse("service 0x%08X started without a FrameworkContext", service);
    }
    if (ld32(service + kServiceCallback) == 0) st32(service + kServiceCallback, kServiceDefaultCallback);
    if (ld32(service + kServiceName) == 0) {
        const uint32_t name = new_registered(kStringBufferRegistration, kStringBufferSlot,
                                             heap::owner_heap(service));
        st32(service + kServiceName, name);
        if (name != 0) {
            thiscall(&obj_string_assign_cstr, name, kServiceDefaultName);
        } else {
            heap::refuse("service 0x%08X: no name text", service);
        }
    }
    st32(service + kServiceCursor, 0);
    st8(service + kServiceStarted, 1);
    ret();
}
