// Name resolution into an entry index.
#include "game/refl/name_index.h"

#include "game/heap/print.h"
#include "game/obj/owner_arrays.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

// A name that is missing or not looked up gives -1 without a warning; one
// that the collection does not know gives -1 and a warning.
MIREL_FN(refl_resolve_name_index, 0x00079E90) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), out = arg(2), collection = arg(3);
    const bool notify = (arg(4) & 0xFF) != 0;
    const uint32_t name = ld32(slot);
    uint32_t index = 0xFFFFFFFFu;
    if (collection != 0 && name != 0) {
        if (const uint32_t entry = thiscall(&obj_named_lookup, collection, name)) {
            index = ld32(entry + kEntryIndex);
        } else {
            const uint32_t class_name = ld32(vcall(self, kSlotClass) + kClassName);
            if (const uint32_t owner = ld32(self + kResolverOwner)) {
                heap::print_once(kWarnWithOwnerOnce, &heap_channel1_print, kWarnWithOwner,
                                 ld32(owner + kOwnerName), ld32(self + kResolverId), class_name, slot,
                                 name);
            } else {
                heap::print_once(kWarnPlainOnce, &heap_channel1_print, kWarnPlain, class_name, slot,
                                 name);
            }
        }
    }
    st32(out, index);
    if (notify) vcall(self, kSlotIndexResolved, out, 1u);
    g_cpu.eax = 4;
    ret(16);
}
