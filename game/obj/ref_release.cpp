// Release steps shared by the reference-array operations.
#include "game/obj/ref_release.h"

#include "game/arr/ref_array.h"
#include "game/core/heap/heap.h"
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

void obj::release_all_free(uint32_t array) {
    const int32_t n = count_of(array);
    release_range(array, 0, n);
    for (int32_t i = 0; i < n; ++i) set_element(array, i, 0);
    st32(array + core::kArrayCount, 0);
    mirel::ithiscall(kSetCapacityAddress, array, 0u, 4u);
}

bool obj::class_derives(uint32_t cls, uint32_t wanted) {
    return (thiscall(&core_class_derives_from, cls, wanted) & 0xFF) != 0;
}

bool obj::append_word(uint32_t array, uint32_t value) {
    const int32_t c = count_of(array);
    if (c < lds32(array + core::kArrayCapacity)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(c + 1));
    } else if (!arr::reserve(array, c + 1, 4)) {
        return false;
    }
    set_element(array, c, value);
    return true;
}

bool obj::push_ref(uint32_t array, uint32_t object) {
    add_ref(object);
    if (append_word(array, object)) return true;
    drop_ref(object);
    return false;
}
