// The name block and the shut-down steps of the framework object.
#include "game/obj/framework_steps.h"

#include <cstring>
#include <vector>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

constexpr uint32_t kNameSourceArray = 44, kEntryText = 8;
constexpr uint32_t kBlockHeaderWords = 3, kBlockAlignment = 16;

void answer(uint32_t status, bool ok) {
    heap::write_status(status, ok);
    g_cpu.eax = status;
}

void free_in(uint32_t heap, uint32_t block) { vcall(heap, core::kHeapFree, block); }

}  // namespace

// Block: total size, 1, n, the n text lengths (each with its 0), then the
// texts one after another. A block that cannot be had answers failed.
MIREL_FN(obj_build_name_block, 0x0007CCC0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t source = ld32(obj::kNameSourcePtr);
    const uint32_t list = source == 0 ? 0 : ld32(source + kNameSourceArray);
    obj::add_ref(list);
    const int32_t count = list == 0 ? 0 : lds32(list + core::kArrayCount);
    const uint32_t n = count < 0 ? 0 : static_cast<uint32_t>(count);
    st32(self + obj::kFwNameCount, n);
    std::vector<uint32_t> texts, lengths;
    uint32_t size = 4 * n + 4 * kBlockHeaderWords;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = ld32(ld32(list + core::kArrayData) + 4 * i);
        uint32_t text = ld32(entry + kEntryText);
        if (text == 0) text = ld32(core::kEmptyNamePtr);
        texts.push_back(text);
        lengths.push_back(static_cast<uint32_t>(std::strlen(gstr(text))) + 1);
        size += lengths.back();
    }
    st32(self + obj::kFwNameBlockSize, size);
    const uint32_t block = vcall(ld32(self + obj::kFwHeap), core::kHeapAllocAligned, size, kBlockAlignment);
    st32(self + obj::kFwNameBlock, block);
    if (block == 0) {
        heap::refuse("framework object 0x%08X: no block of %u bytes for %u names", self, size, n);
    } else {
        st32(block, size);
        st32(block + 4, 1);
        st32(block + 8, n);
        uint32_t at = block + 4 * kBlockHeaderWords + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            st32(block + 4 * kBlockHeaderWords + 4 * i, lengths[i]);
            gmemcpy(at, texts[i], lengths[i] - 1);
            st8(at + lengths[i] - 1, 0);
            at += lengths[i];
        }
        if (ld8(self + obj::kFwHandOver) != 0) {
            vcall(ld32(self + obj::kFwConsumer), obj::kConsumerTake, block, n + kBlockHeaderWords);
        }
    }
    obj::drop_ref(list);
    answer(status, block != 0);
    ret(4);
}

MIREL_FN(obj_stop_member104, 0x0007CE50) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t member = ld32(self + obj::kFwStopped);
    if (ld32(self + obj::kFwStopWanted) != 0 && member != 0) {
        vcall(member, obj::kMemberStop);
        obj::drop_ref(member);
        st32(self + obj::kFwStopped, 0);
    }
    answer(status, true);
    ret(4);
}

// Every field is 0 afterwards, so the step can run again without freeing a
// block twice.
MIREL_FN(obj_free_work_buffers, 0x0007CEB0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t heap = ld32(self + obj::kFwHeap);
    for (uint32_t field : obj::kFwWorkBuffers) {
        free_in(heap, ld32(self + field));
        st32(self + field, 0);
    }
    if (const uint32_t block = ld32(self + obj::kFwWork120)) {
        free_in(heap, block);
        st32(self + obj::kFwWork120, 0);
    }
    st32(self + obj::kFwCleared296, 0);
    if (const uint32_t block = ld32(self + obj::kFwWork300)) {
        free_in(heap, block);
        st32(self + obj::kFwWork300, 0);
    }
    if (const uint32_t held = ld32(self + obj::kFwHeld304)) {
        obj::drop_ref(held);
        st32(self + obj::kFwHeld304, 0);
    }
    answer(status, true);
    ret(4);
}
