// Release steps shared by the reference-array operations.
#include "game/obj/ref_release.h"

#include "game/core/heaps.h"
#include "game/obj/release.h"

using namespace mirel;

void obj::release_range(uint32_t array, int32_t start, int32_t n) {
    const int32_t count = count_of(array);
    const int64_t end = static_cast<int64_t>(start) + n;
    for (int64_t i = start < 0 ? 0 : start; i < end && i < count; ++i) {
        drop_ref(element(array, static_cast<int32_t>(i)));
    }
}

void obj::remove_at(uint32_t array, int32_t i) {
    if (i < 0 || i >= count_of(array)) return;
    drop_ref(element(array, i));
    thiscall(&core_array_remove_at, array, static_cast<uint32_t>(i));
    set_element(array, count_of(array), 0);
}

bool obj::class_derives(uint32_t cls, uint32_t wanted) {
    return (thiscall(&core_class_derives_from, cls, wanted) & 0xFF) != 0;
}
