// The record image of an archive being saved: every object's record, back to
// back in one block of the archive's heap. A block that cannot be allocated
// is answered with the failure status and nothing is written; a record that
// would pass the block's end is refused the same way.
#include "game/core/members/members.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "game/refl/archive.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

uint32_t record_size(uint32_t o) { return o == 0 ? 0 : thiscall(&core_object_data_size, o); }

// Sizes the records of `count` objects (object(i) gives object i), allocates
// the image and writes them. False when the image cannot be made.
template <class ObjectAt>
bool write_image(uint32_t a, int32_t count, ObjectAt object_at) {
    st32(a + kOaObjectCount, static_cast<uint32_t>(count));
    st32(a + kOaImageSize, 0);
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += record_size(object_at(i));
    if (total > 0x7FFFFFFFu) {
        heap::refuse("archive record image of %llu bytes refused", static_cast<unsigned long long>(total));
        st32(a + kOaImageBlock, 0);
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(total);
    st32(a + kOaImageSize, size);
    const uint32_t block = vcall(ld32(a + kOaHeap), core::kHeapAllocAligned, size, 16u);
    st32(a + kOaImageBlock, block);
    if (block == 0) {
        heap::refuse("archive record image of %u bytes: allocation failed", size);
        return false;
    }
    uint32_t cursor = block;
    const uint32_t end = block + size;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t o = object_at(i);
        if (o == 0) continue;
        if (record_size(o) > end - cursor) {
            heap::refuse("archive record image: record %d passes the image's end", i);
            return false;
        }
        cursor += thiscall(&refl_write_object_record, o, cursor, 0u, ld32(a + kOaClassList),
                           static_cast<uint32_t>(ld8(a + kOaSwap)));
    }
    return true;
}

}  // namespace

MIREL_FN(refl_archive_write_entries, 0x0008E210) {
    const uint32_t a = g_cpu.ecx;
    const uint32_t list = ld32(a + kOaEntryList);
    const int32_t count = list == 0 ? 0 : obj::count_of(list);
    heap::answer_status(4, write_image(a, count, [list](int32_t i) { return bind_entry(list, i); }));
}

MIREL_FN(refl_archive_write_objects, 0x0008E310) {
    const uint32_t a = g_cpu.ecx;
    heap::answer_status(4, write_image(a, obj::count_of(a), [a](int32_t i) { return obj::element(a, i); }));
}
