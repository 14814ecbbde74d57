// A process string pool in the object-model test world: built at kPool in
// the main heap, entered in the pool global, with the chunk allocator at its
// guest address.
#pragma once

#include <string>
#include <vector>

#include "game/arr/string_pool.h"
#include "game/heap/front.h"
#include "game/heap/object_model_test_support.h"
#include "game/heap/string_pool.h"
#include "game/obj/interning.h"

namespace intern_test {

using namespace om_test;
using namespace mirel;

class InterningTest : public ObjectModelTest {
public:
    static constexpr uint32_t kPool = 0x02300000, kText = 0x02310000;
    static constexpr uint32_t kPoolHeapId = 9;

protected:
    uint32_t other_heap = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        other_heap = heap(1);
        list(0x02030000, false, {main_heap, other_heap});
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}}));
        st32(heap::kOperatorNewHeapId, kPoolHeapId);
        method(&arr_string_pool_construct, kPool);
        st32(obj::kProcessStringPool, kPool);
        place(obj::kStrpoolAllocBlock, &heap_string_chunk_alloc);
        g_calls.clear();
    }
    uint32_t index() { return ld32(kPool + heap::kPoolIndex); }
    uint32_t first_chunk() { return ld32(kPool + heap::kPoolChunks); }
    // Interns `text` as a guest caller would.
    uint32_t intern(const std::string& text, uint32_t at = kText) {
        cstr(at, text);
        return method(&obj_intern_cstr, kPool, at);
    }
    static uint32_t refs(uint32_t p) { return ld32(p - 4); }
    // The pooled texts in index order.
    std::vector<std::string> texts() {
        std::vector<std::string> v;
        const uint32_t entries = ld32(index() + heap::kIndexEntries);
        for (int32_t i = 0; i < lds32(index() + heap::kIndexCount); ++i) v.push_back(gstr(ld32(entries + 4 * i) + 8));
        return v;
    }
    // Free 4-byte units left in the single free run at the end of a chunk.
    static uint32_t free_units(uint32_t chunk) { return ld16(ld32(chunk + heap::kChunkEnd) - 2); }
};

}  // namespace intern_test
