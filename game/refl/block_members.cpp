// Block members: element reference passes, reset, copies and the dump line.
#include "game/refl/block_members.h"

#include <algorithm>

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/member_blocks.h"
#include "game/heap/member_walks.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/dump.h"
#include "game/obj/release.h"
#include "game/refl/ref_members.h"

using namespace mirel;
using namespace refl;

namespace {

uint32_t field(uint32_t member, uint32_t object) {
    return object + ld32(member + core::kMemberOffset);
}

// Whether the member's element descriptor's class is, or derives from, the
// class held in `class_slot`.
bool elements_derive(uint32_t member, uint32_t class_slot) {
    const uint32_t type = ld32(member + kBlockElementType);
    return type != 0 &&
           heap::class_is_or_derives(vcall(type, core::kObjectGetClass), ld32(class_slot));
}

uint32_t element_count(uint32_t block) { return heap::usable_size(block) / 4; }

void free_block(uint32_t block) {
    if (block == 0) return;
    if (const uint32_t owner = ccall(&core_heap_find_owner, block)) vcall(owner, core::kHeapFree, block);
}

uint32_t duplicate(uint32_t block) { return block == 0 ? 0 : thiscall(&heap_block_clone, block); }

void release_elements(uint32_t member, uint32_t object) {
    if (ld8(member + kBlockCountedRefs) == 0 || !elements_derive(member, kRefMemberClassSlot)) return;
    const uint32_t block = ld32(field(member, object));
    const uint32_t n = element_count(block);
    for (uint32_t i = 0; i < n; ++i) obj::drop_ref(ld32(block + 4 * i));
}

// The field of `object` replaced by a duplicate of `source_block`: the old
// elements' references dropped, the old block freed when `free_flag` is set,
// the new block stored. When the duplicate cannot be had nothing changes and
// false is answered.
bool replace_block(uint32_t member, uint32_t object, uint32_t source_block, uint32_t free_flag) {
    const uint32_t copy = duplicate(source_block);
    if (copy == 0 && heap::usable_size(source_block) != 0) {
        heap::refuse("block member 0x%08X: no copy of block 0x%08X, object 0x%08X keeps its block",
                     member, source_block, object);
        return false;
    }
    release_elements(member, object);
    const uint32_t at = field(member, object);
    if (ld8(member + free_flag) != 0) free_block(ld32(at));
    st32(at, copy);
    return true;
}

}  // namespace

MIREL_FN(refl_block_release_elements, 0x00078CA0) {
    release_elements(g_cpu.ecx, arg(1));
    ret(4);
}

// (object): a fresh duplicate of the default block, its references counted.
MIREL_FN(refl_block_reset, 0x00078D30) {
    const uint32_t member = g_cpu.ecx, object = arg(1);
    const uint32_t at = ld32(member + kBlockDefault);
    if (replace_block(member, object, at == 0 ? 0 : ld32(at), kBlockFreeOnReset)) {
        thiscall(&heap_member_addref_block, member, object);
    }
    ret(4);
}

// (destination, source): a duplicate of the source's block sharing its
// objects, each of which gains a reference.
MIREL_FN(refl_block_copy, 0x00078EF0) {
    const uint32_t member = g_cpu.ecx, dst = arg(1), src = arg(2);
    if (replace_block(member, dst, ld32(field(member, src)), kBlockFreeOnCopy)) {
        thiscall(&heap_member_addref_block, member, dst);
    }
    ret(8);
}

// (destination, source): a duplicate of the source's block whose referenced
// objects are cloned (each clone kept with its creation reference) or whose
// nested blocks are duplicated; plain data stays as copied.
MIREL_FN(refl_block_copy_deep, 0x00078DA0) {
    const uint32_t member = g_cpu.ecx, dst = arg(1), src = arg(2);
    const uint32_t s = ld32(field(member, src));
    if (replace_block(member, dst, s, kBlockFreeOnCopy) && ld32(member + kBlockElementType) != 0) {
        const uint32_t d = ld32(field(member, dst));
        if (s != 0 && d != 0) {
            const bool refs = elements_derive(member, kRefMemberClassSlot);
            const bool blocks = !refs && elements_derive(member, kBlockMemberClassSlot);
            const uint32_t n = element_count(s);
            for (uint32_t i = 0; (refs || blocks) && i < n; ++i) {
                const uint32_t e = ld32(s + 4 * i);
                uint32_t made = 0;
                if (e != 0) made = refs ? vcall(e, kObjectClone, 1u) : duplicate(e);
                st32(d + 4 * i, made);
            }
        }
    }
    ret(8);
}

// (object, depth, prefix): the member's line; with depth left, the dumps of
// the referenced objects. Without an element descriptor or with an element
// size of 0 the block's elements cannot be counted and are not dumped.
MIREL_FN(refl_block_dump, 0x00078F60) {
    const uint32_t member = g_cpu.ecx, object = arg(1), depth = arg(2), prefix = arg(3);
    const uint32_t block = ld32(field(member, object));
    heap::report_line(heap::kMemberLineFormat, prefix, ld32(member + heap::kMemberName), block);
    const uint32_t type = ld32(member + kBlockElementType);
    if (depth != 0 && block != 0 && type != 0) {
        const uint32_t size = vcall(type, core::kMemberStride);
        if (size != 0 && elements_derive(member, kRefMemberClassSlot)) {
            const uint32_t usable = heap::usable_size(block);
            const uint32_t n = std::min(usable / size, usable / 4);
            for (uint32_t i = 0; i < n; ++i) {
                if (const uint32_t e = ld32(block + 4 * i)) thiscall(&obj_dump, e, depth, prefix);
            }
        }
    }
    ret(12);
}
