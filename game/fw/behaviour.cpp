// The behaviour components' shared helpers.
#include "game/fw/behaviour.h"

#include "game/obj/release.h"
#include "game/plist/lookups.h"

using namespace mirel;

int32_t fw::behaviour::call_position(uint32_t names_getter, uint32_t record, uint32_t positions) {
    if (names_getter == 0) return -1;
    const uint32_t names = iccall(names_getter);
    const uint32_t position = stdcall(&plist_find_name_index_cached, names, ld32(record + fwbind::kCallName));
    return position < positions ? static_cast<int32_t>(position) : -1;
}

void fw::behaviour::set_target(uint32_t state, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(state + kTarget);
    st32(state + kTarget, object);
    obj::drop_ref(old);
}
