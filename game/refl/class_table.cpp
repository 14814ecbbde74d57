// Publishing classes in the class table and walking it.
#include "game/refl/class_table.h"

#include "game/core/globals.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// The class walk that also enters the listener (a routine of the class
// registry).
constexpr uint32_t kClassWalkAndListen = 0x0007BED0;

int32_t table_index(uint32_t table, uint32_t cls) {
    const int32_t n = lds32(table + core::kListCount);
    const uint32_t data = ld32(table + core::kListData);
    for (int32_t i = 0; i < n; ++i) {
        if (ld32(data + 4 * static_cast<uint32_t>(i)) == cls) return i;
    }
    return -1;
}

}  // namespace

// The table holds one reference of every class it lists.
MIREL_FN(refl_class_publish, 0x0007E4D0) {
    const uint32_t cls = g_cpu.ecx;
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t table = framework != 0 ? ld32(framework + obj::kFrameworkClassTable) : 0;
    int32_t at = -1;
    if (table == 0) {
        heap::refuse("class %08X: no class table to publish it in", cls);
    } else {
        at = table_index(table, cls);
        if (at < 0) {
            obj::add_ref(cls);
            if (obj::list_add(table, cls) < 0) {
                gatomic_add32(cls + obj::kCountWord, 0xFFFFFFFFu);
            } else {
                at = table_index(table, cls);
            }
        }
    }
    st32(cls + obj::kClassTableIndex, static_cast<uint32_t>(at));
    g_cpu.eax = static_cast<uint32_t>(at);
    ret();
}

MIREL_FN(refl_for_each_class, 0x0007E4B0) {
    ithiscall(kClassWalkAndListen, ld32(core::kFrameworkContextPtr), arg(1));
    ret(4);
}
