// The RefPtr's integer-array assignment and the method entry look-up.
#include "game/plist/field_setters.h"

#include "game/core/core.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace plist;

MIREL_FN(plist_refptr_assign_new, 0x001BF7D0) {
    const uint32_t ptr = g_cpu.ecx, heap_at = arg(1);
    const uint32_t old = ld32(ptr);
    st32(ptr, 0);
    obj::drop_ref(old);
    st32(ptr, iccall(kNewIntArray, ld32(heap_at)));
    g_cpu.eax = ptr;
    ret(4);
}

MIREL_FN(plist_find_entry, 0x001BF8D0) {
    g_cpu.eax = thiscall(&core_array_find_by_name, ld32(g_cpu.ecx + kMethods), ld32(kMethodNameMemberPtr), arg(1));
    ret(4);
}
