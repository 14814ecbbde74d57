// The object dump and the prototype record.
#include "game/obj/dump.h"

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/heap/class_layout.h"
#include "game/heap/front.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"

using namespace mirel;
using namespace obj;

namespace {

int32_t member_count(uint32_t cls) {
    return cls == 0 ? 0 : lds32(ld32(cls + core::kClassMembers) + core::kListCount);
}
uint32_t member_at(uint32_t cls, int32_t i) {
    return ld32(ld32(ld32(cls + core::kClassMembers) + core::kListData) + 4 * static_cast<uint32_t>(i));
}

}  // namespace

// (depth, prefix): the header line; with depth left, the object's slot 16,
// the opening line, each member's dump one level deeper with the next
// level's prefix, and the closing line. The next level's prefix lives in a
// block of the object's owner heap; without one the members are dumped with
// the caller's prefix.
MIREL_FN(obj_dump, 0x00073E80) {
    const uint32_t self = g_cpu.ecx, depth = arg(1), prefix = arg(2);
    const uint32_t cls = vcall(self, core::kObjectGetClass);
    heap::report_line(kDumpHeaderFormat, prefix, self, cls == 0 ? 0 : ld32(cls + kClassName));
    if (depth != 0) {
        const uint32_t owner = heap::owner_heap(self);
        const uint32_t size = 4 * static_cast<uint32_t>(gstrlen(prefix)) + 8;
        const uint32_t buffer = owner == 0 ? 0 : vcall(owner, core::kHeapAlloc, size);
        if (buffer != 0) {
            iccall(core::kRtlSprintf, buffer, kDumpIndentFormat, prefix);
        } else {
            heap::refuse("object dump: no %u-byte prefix buffer for object 0x%08X", size, self);
        }
        vcall(self, core::kObjectPrepare);
        heap::report_line(kDumpOpenFormat, prefix);
        const uint32_t inner = buffer != 0 ? buffer : prefix;
        const int32_t first = member_count(ld32(core::kObjectBaseClass));
        for (int32_t i = first; i < member_count(cls); ++i) {
            vcall(member_at(cls, i), kMemberDump, self, depth - 1, inner);
        }
        heap::report_line(kDumpCloseFormat, prefix);
        if (buffer != 0) vcall(owner, core::kHeapFree, buffer);
    }
    ret(8);
}

// (prototype p): the entry records p and, when p's class is the class of an
// entry of the shared member list, that entry's index.
MIREL_FN(obj_set_prototype, 0x000732D0) {
    const uint32_t self = g_cpu.ecx, p = arg(1);
    st32(self + kPrototype, p);
    if (p != 0) {
        const uint32_t list = ccall(&heap_shared_member_list);
        const int32_t n = list == 0 ? 0 : lds32(list + core::kListCount);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t entry = ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
            if (vcall(p, core::kObjectGetClass) == vcall(entry, core::kObjectGetClass)) {
                st32(self + kPrototypeIndex, static_cast<uint32_t>(i));
                break;
            }
        }
    }
    ret(4);
}
