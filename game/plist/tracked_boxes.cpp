// A tracked box list: world boxes that follow an object's matrix while each
// keeps the extents around its centre that it has in the model.
#include <atomic>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/fw/fw.h"
#include "game/heap/refusal.h"
#include "game/math/shapes.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/actor.h"

using namespace mirel;
using namespace plist;

namespace {

void refuse_once(std::atomic<bool>& told, const char* what, uint32_t list) {
    if (!told.exchange(true)) heap::refuse("tracked boxes %08X: %s; the list is left as it is", list, what);
}

// Appends `width` bytes from `from` to the array object (count + 1 while
// there is room, else arr_reserve).
void append_element(uint32_t array, uint32_t from, uint32_t width) {
    const int32_t count = obj::count_of(array);
    if (count < lds32(array + 12)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(count + 1));
    } else {
        thiscall(&arr_reserve, array, static_cast<uint32_t>(count + 1), width);
        if (obj::count_of(array) <= count) return;
    }
    gmemcpy(ld32(array + core::kArrayData) + width * static_cast<uint32_t>(count), from, width);
}

uint32_t vec3_at(uint32_t array, int32_t i) { return ld32(array + core::kArrayData) + 12 * static_cast<uint32_t>(i); }

bool rebuild(uint32_t list, uint32_t node) {
    static std::atomic<bool> no_entry{false}, short_list{false};
    const uint32_t entry = ithiscall(kArrayFindByName, ld32(ld32(node + kNodeScript) + kScriptEntries),
                                     ld32(kEntryDescriptorPtr), kBoxEntryName);
    const uint32_t source = entry == 0 ? 0 : ld32(entry + 20);
    if (source == 0) {
        refuse_once(no_entry, "the model names no box list", list);
        return false;
    }
    const int32_t n = obj::count_of(source);
    st32(list + kBoxSource, source);
    st32(list + kBoxCount, static_cast<uint32_t>(n));
    const uint32_t c = stack_alloc(12), lo = stack_alloc(12), hi = stack_alloc(12);
    const float zero = ldf(kDelayFloor);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t b = obj::element(source, i);
        if (b == 0) {
            refuse_once(short_list, "a source box is missing", list);
            continue;
        }
        ccall(&math_box_get_center, b, c);
        for (uint32_t k = 0; k < 12; k += 4) {
            float l = fl(xf(c + k) - xf(b + 8 + k)), h = fl(xf(b + 20 + k) - xf(c + k));
            if (l < zero) l = -l;
            if (h < zero) h = -h;
            stf(lo + k, l);
            stf(hi + k, h);
        }
        append_element(ld32(list + kBoxLo), lo, 12);
        append_element(ld32(list + kBoxHi), hi, 12);
        const uint32_t segment = iccall(kNewSegment, fw::creation_heap(list));
        if (segment != 0) {
            obj::push_ref(ld32(list + kBoxSegments), segment);
            obj::drop_ref(segment);
        }
    }
    g_cpu.esp += 36;
    st8(list + kBoxRebuild, 0);
    return true;
}

}  // namespace

MIREL_FN(plist_tracked_boxes_update, 0x001C0220) {
    const uint32_t list = g_cpu.ecx, node = arg(1), m = arg(2), lo_word = arg(3), hi_word = arg(4);
    static std::atomic<bool> no_arrays{false}, short_source{false};
    const uint32_t segments = ld32(list + kBoxSegments);
    if (segments == 0 || ld32(list + kBoxLo) == 0 || ld32(list + kBoxHi) == 0) {
        refuse_once(no_arrays, "its arrays were never made", list);
        g_cpu.eax = segments;
        ret(16);
        return;
    }
    if (ld8(list + kBoxRebuild) != 0) rebuild(list, node);
    if (ld32(list + kBoxStamp) != lo_word || ld32(list + kBoxStamp + 4) != hi_word) {
        const int32_t n = lds32(list + kBoxCount);
        const uint32_t source = ld32(list + kBoxSource);
        if (source == 0 || obj::count_of(source) < n || obj::count_of(segments) < n ||
            obj::count_of(ld32(list + kBoxLo)) < n || obj::count_of(ld32(list + kBoxHi)) < n) {
            refuse_once(short_source, "fewer boxes than it counts", list);
        } else {
            st32(list + kBoxStamp, lo_word);
            st32(list + kBoxStamp + 4, hi_word);
            const uint32_t lo = ld32(list + kBoxLo), hi = ld32(list + kBoxHi);
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t s = obj::element(segments, i), b = obj::element(source, i);
                gmemcpy(s + 8, b + 8, 24);
                ccall(&math_box_transform_wrapper, s, m);
                for (uint32_t k = 0; k < 12; k += 4) {
                    const X87 c = (xf(s + 8 + k) + xf(s + 20 + k)) * xf(kHalf);
                    const float cf = fl(c);
                    stf(s + 8 + k, fl(X87(cf) - xf(vec3_at(lo, i) + k)));
                    stf(s + 20 + k, fl(X87(cf) + xf(vec3_at(hi, i) + k)));
                }
            }
        }
    }
    g_cpu.eax = segments;
    ret(16);
}
