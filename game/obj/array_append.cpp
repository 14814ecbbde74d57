// Reference push and the append routines of growable arrays. An append the
// array cannot grow for leaves it as it was (the reserve step reports).
#include "game/obj/array_append.h"

#include "game/arr/ref_array.h"
#include "game/obj/ref_release.h"

using namespace mirel;

namespace {

// Appends k elements of `width` bytes from `source`; nothing for k <= 0.
void append(uint32_t array, int32_t k, uint32_t source, uint32_t width) {
    if (k <= 0) return;
    const int32_t old = lds32(array + core::kArrayCount);
    if (static_cast<int64_t>(old) + k > lds32(array + core::kArrayCapacity)) {
        if (!arr::reserve(array, old + k, width)) return;
    } else {
        st32(array + core::kArrayCount, static_cast<uint32_t>(old + k));
    }
    gmemcpy(ld32(array + core::kArrayData) + static_cast<uint32_t>(old) * width, source,
            static_cast<uint32_t>(k) * width);
}

}  // namespace

// The reference is taken first; an entry the array cannot take gives it back.
MIREL_FN(obj_refarray_push, 0x00076420) {
    obj::push_ref(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(obj_array_append_all, 0x00076310) {
    const uint32_t source = arg(1);
    append(g_cpu.ecx, lds32(source + core::kArrayCount), ld32(source + core::kArrayData), 4);
    ret(4);
}

MIREL_FN(obj_bytes_append, 0x00076370) {
    append(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2), 1);
    ret(8);
}

MIREL_FN(obj_words_append, 0x000763C0) {
    append(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2), 4);
    ret(8);
}
