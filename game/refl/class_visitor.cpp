// Visiting the class table and keeping the visitor.
#include "game/refl/class_visitor.h"

#include "game/core/core.h"
#include "game/obj/lists.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// FrameworkContext: +0x18 the class table (object list), +0x2C the pointer
// list of visitor callbacks.
constexpr uint32_t kClassTable = 0x18, kVisitors = 0x2C;

}  // namespace

// The count and the entries are read again after every call: a class that
// a callback registers at the end of the table is visited too.
MIREL_FN(refl_visit_classes_and_watch, 0x0007BED0) {
    const uint32_t context = g_cpu.ecx, callback = arg(1);
    const uint32_t table = ld32(context + kClassTable);
    for (int32_t i = 0; table != 0 && i < lds32(table + core::kListCount); ++i) {
        iccall(callback, ld32(ld32(table + core::kListData) + 4 * static_cast<uint32_t>(i)));
    }
    thiscall(&obj_ptrlist_append, ld32(context + kVisitors), callback);
    ret(4);
}
