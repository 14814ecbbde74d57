// Functions of the last declaration block written out: the virtual-table
// getter of slot 0x3BC68C, whose parent's construction is inline, the two
// table methods of the 1024-byte class of slot 0x3BC744 and the matrix
// operation of SharedTransformNode.
#include <atomic>
#include <cstdio>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/fw/fw.h"
#include "game/fwreg/fwreg.h"
#include "game/math/math.h"
#include "game/obj/array_append.h"

using namespace mirel;

namespace {

// The base operation of both table methods: returns at once, removing its
// one argument.
constexpr uint32_t kBasePop1 = 0x00028FD0;

// Slot 0x3BC68C: its parent's table and matrix, its own table and objects.
constexpr uint32_t kParentVtable = 0x0035A4C0, kVtable68c = 0x00364998;
constexpr uint32_t kMatrix68c = 12, kObjectA68c = 76, kObjectB68c = 80, kSize68c = 120;
constexpr uint32_t kBody68c = 0x001A8C00;  // releases +80, +76

// Slot 0x3BC744: two tables of words and the list that receives records.
constexpr uint32_t kTableA = 64, kTableAWords = 192, kTableB = 832, kTableBWords = 32;
constexpr uint32_t kRecordList = 12, kRecordsPerFill = 6;
constexpr uint32_t kFillHandler = 0x002A3058;
// The new-instance thunk of the 16-byte record class (slot 0x3BC3AC):
// cdecl (heap) -> EAX.
constexpr uint32_t kNewRecord = 0x001AFFF0;
// Records go to the heap fw::creation_heap chooses, with this heap-id word.
constexpr uint32_t kRecordHeapId = 0x00394A20;

// SharedTransformNode: its matrix and the list whose elements receive it.
constexpr uint32_t kNodeMatrix = 32, kMatrixTargets = 108;
constexpr uint32_t kListCount = 8, kListData = 16;
constexpr uint32_t kSlotSetMatrix = 35;

// One line per kind of field found empty where a list is expected.
void report_once(std::atomic<bool>& told, const char* what, uint32_t self) {
    if (!told.exchange(true)) {
        std::fprintf(stderr, "[FWREG] %s of object 0x%08X is empty: nothing done\n", what, self);
    }
}

}  // namespace

MIREL_FN(fwreg_vtable_3bc68c, 0x001B0BC0) {
    refl::built_vtable_fn(
        kSize68c,
        [](uint32_t instance) {
            thiscall(&core_object_construct, instance);
            st32(instance, kParentVtable);
            thiscall(&math_mat4_set_identity, instance + kMatrix68c);
            st32(instance + kObjectA68c, 0);
            st32(instance + kObjectB68c, 0);
            st32(instance, kVtable68c);
        },
        [](uint32_t instance) { ithiscall(kBody68c, instance); });
}

MIREL_FN(fwreg_clear_tables_3bc744, 0x001B0E90) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t flag = arg(1);
    ithiscall(kBasePop1, self, flag);
    if ((flag & 0xFF) != 0) {
        for (uint32_t i = 0; i < kTableAWords; ++i) st32(self + kTableA + 4 * i, 0);
        for (uint32_t i = 0; i < kTableBWords; ++i) st32(self + kTableB + 4 * i, 0);
    }
    ret(4);
}

MIREL_FN(fwreg_fill_record_list_3bc744, 0x001B0F60) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t flag = arg(1);
    const uint32_t state = refl::body_record_open(kFillHandler, self);
    ithiscall(kBasePop1, self, flag);
    if ((flag & 0xFF) == 0) {
        if (ld32(self + kRecordList) == 0) {
            static std::atomic<bool> told{false};
            report_once(told, "the record list (+12)", self);
        } else {
            for (uint32_t n = 0; n < kRecordsPerFill; ++n) {
                const uint32_t heap = fw::creation_heap(self, kRecordHeapId);
                const uint32_t record = iccall(kNewRecord, heap);
                st32(state, 0);
                thiscall(&obj_refarray_push, ld32(self + kRecordList), record);
                st32(state, 0xFFFFFFFFu);
                ccall(&app_ref_release, record);
            }
        }
    }
    refl::body_record_close();
    ret(4);
}

MIREL_FN(fwreg_shared_transform_set_matrix, 0x001B10C0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t matrix = arg(1);
    ccall(&math_mat4_copy, self + kNodeMatrix, matrix);
    if (ld32(self + kMatrixTargets) == 0) {
        static std::atomic<bool> told{false};
        report_once(told, "the matrix list (+108)", self);
    } else {
        // The count is read once: elements added meanwhile are not visited.
        const int32_t n = lds32(ld32(self + kMatrixTargets) + kListCount);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t list = ld32(self + kMatrixTargets);
            const uint32_t element = ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
            vcall(element, kSlotSetMatrix, matrix);
        }
    }
    ret(4);
}
