// The twelve shape routine tables: their creation when MathShape
// registers, the hook that numbers the shape classes and grows the tables
// with default routines, the fills that write each shape class's routines,
// the dispatchers, their release at shutdown, and an array holding one new
// object of every shape class.
//
// A shape kind is the word at +8 of the class descriptor. Every direct
// subclass of MathShape is numbered in child order; a deeper subclass takes
// the kind of its direct-subclass ancestor, so it dispatches as that shape.
// A kind outside a table (an object of an unnumbered class) reaches the
// table's default routine instead of memory past the table.
#include <cstdio>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/math/shapes.h"
#include "game/obj/create_into.h"
#include "game/obj/instances.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/class_table.h"
#include "runtime/report.h"

using namespace mirel;
using namespace math;

namespace {

// The one-kind tables in the hook's order, then the pair tables.
constexpr uint32_t kKindTables[] = {kSegIntersectTable, kSegEncloseTable,   kSegClassifyTable,
                                    kPointEncloseTable, kPointClassifyTable, kTransformTable,
                                    kMakeEmptyTable,    kIsEmptyTable,       kCentreTable};
constexpr uint32_t kPairTables[] = {kOverlapTable, kEncloseTable, kClassifyTable};

// The table classes in creation order: the table's global, the class's
// slot and its registration.
struct TableClass {
    uint32_t global, slot, registration;
};
constexpr TableClass kTableClasses[] = {
    {kSegIntersectTable, 0x003B7608, 0x000B58D0}, {kSegEncloseTable, 0x003B7604, 0x000B5870},
    {kSegClassifyTable, 0x003B7600, 0x000B5810},  {kPointEncloseTable, 0x003B75FC, 0x000B57B0},
    {kPointClassifyTable, 0x003B75F8, 0x000B5750}, {kMakeEmptyTable, 0x003B75F0, 0x000B5690},
    {kIsEmptyTable, 0x003B75EC, 0x000B5630},       {kTransformTable, 0x003B75F4, 0x000B56F0},
    {kCentreTable, 0x003B75E8, 0x000B55D0},        {kOverlapTable, 0x003B7614, 0x000B59F0},
    {kEncloseTable, 0x003B7610, 0x000B5990},       {kClassifyTable, 0x003B760C, 0x000B5930},
};
constexpr uint32_t kTableHeapId = 0x003949B4;

// The kind hook and the release routine's five-byte entry.
constexpr uint32_t kAssignKind = 0x000B4050;
constexpr uint32_t kReleaseEntry = 0x000B12F0;

// The shape classes: slot and registration.
struct ShapeClass {
    uint32_t slot, registration;
};
constexpr ShapeClass kBox = {kBoxClassSlot, 0x000B6DF0};
constexpr ShapeClass kPlane = {kPlaneClassSlot, 0x000B7340};
constexpr ShapeClass kSphere = {kSphereClassSlot, 0x000B6640};

// ShapeArray: its slot and registration.
constexpr uint32_t kShapeArraySlot = 0x003B7528, kShapeArrayRegistration = 0x000B6790;

int32_t count_of(uint32_t table) { return lds32(table + core::kArrayCount); }
uint32_t data_of(uint32_t table) { return ld32(table + core::kArrayData); }

// Element `index` of the table object, set when 0 <= index < count (a
// missing table takes nothing).
void store(uint32_t table, uint32_t index, uint32_t routine) {
    if (table == 0) return;
    const int32_t count = count_of(table);
    const int32_t i = static_cast<int32_t>(index);
    if (count != 0 && i >= 0 && i < count) st32(data_of(table) + 4 * index, routine);
}

// Resizes a table to n elements (n >= 0): through arr_reserve when the
// capacity is short, else by setting the count.
void resize(uint32_t table, int32_t n) {
    if (n < 0 || table == 0) return;
    if (lds32(table + core::kArrayCapacity) < n) {
        thiscall(&arr_reserve, table, static_cast<uint32_t>(n), 4u);
    } else {
        st32(table + core::kArrayCount, static_cast<uint32_t>(n));
    }
}

uint32_t class_kind(uint32_t cls) { return ld32(cls + kClassKind); }

// A row of a fill: the table, the other class of a pair entry (none for a
// one-kind table or the class's own pair) and the routine.
struct Row {
    uint32_t table;
    const ShapeClass* other;
    uint32_t routine;
};

// Makes sure the class is registered (slot 0 or flags without the
// registered bit: its registration runs, which numbers it and may run its
// own fill first).
void ensure(const ShapeClass& c) {
    const uint32_t cls = ld32(c.slot);
    if (cls == 0 || (ld32(cls + core::kClassFlags) & core::kClassRegistered) == 0) {
        ccall(&obj_run_type_init, c.registration);
    }
}

// Writes the class's rows; another class is ensured before its first use.
template <size_t N>
void fill(const ShapeClass& own, const Row (&rows)[N]) {
    const ShapeClass* ensured[3] = {};
    unsigned n_ensured = 0;
    for (const Row& r : rows) {
        uint32_t index;
        if (r.other == nullptr) {
            const uint32_t a = class_kind(ld32(own.slot));
            index = is_pair_table(r.table) ? pair_index(a, a) : a;
        } else {
            bool seen = false;
            for (unsigned i = 0; i < n_ensured; ++i) seen |= ensured[i] == r.other;
            if (!seen) {
                ensure(*r.other);
                ensured[n_ensured++] = r.other;
            }
            index = pair_index(class_kind(ld32(own.slot)), class_kind(ld32(r.other->slot)));
        }
        store(ld32(r.table), index, r.routine);
    }
}

const Row kBoxRows[] = {
    {kOverlapTable, nullptr, 0x000AC030},       {kOverlapTable, &kPlane, 0x000B1AB0},
    {kOverlapTable, &kSphere, 0x000ABF40},      {kClassifyTable, nullptr, 0x000B4B10},
    {kClassifyTable, &kPlane, 0x000B3C70},      {kClassifyTable, &kSphere, 0x000AC090},
    {kEncloseTable, nullptr, 0x000AC210},       {kEncloseTable, &kSphere, 0x000AC290},
    {kSegIntersectTable, nullptr, 0x000B1B30},  {kSegClassifyTable, nullptr, 0x000B1C90},
    {kSegEncloseTable, nullptr, 0x000B1D40},    {kPointClassifyTable, nullptr, 0x000AC1B0},
    {kPointEncloseTable, nullptr, 0x000AC370},  {kTransformTable, nullptr, 0x000B1DA0},
    {kMakeEmptyTable, nullptr, 0x000AC3F0},     {kIsEmptyTable, nullptr, 0x000AC420},
    {kCentreTable, nullptr, 0x000AC440},
};

const Row kPlaneRows[] = {
    {kOverlapTable, &kBox, 0x000B1F80},         {kOverlapTable, nullptr, 0x000AC8B0},
    {kOverlapTable, &kSphere, 0x000AC860},      {kClassifyTable, &kBox, 0x000B20C0},
    {kClassifyTable, nullptr, 0x000B2000},      {kClassifyTable, &kSphere, 0x000AC980},
    {kEncloseTable, nullptr, kDoNothing},       {kEncloseTable, &kBox, 0x000B4BB0},
    {kEncloseTable, &kSphere, 0x000ACA50},      {kSegIntersectTable, nullptr, 0x000AC910},
    {kSegClassifyTable, nullptr, 0x000B2320},   {kSegEncloseTable, nullptr, 0x000ACAB0},
    {kPointClassifyTable, nullptr, 0x000AC9E0}, {kPointEncloseTable, nullptr, 0x000ACA20},
    {kTransformTable, nullptr, 0x000B23C0},     {kMakeEmptyTable, nullptr, kDoNothing},
    {kIsEmptyTable, nullptr, kReturnFalse},     {kCentreTable, nullptr, 0x000ACB30},
};

const Row kSphereRows[] = {
    {kOverlapTable, &kBox, 0x000ACBF0},         {kOverlapTable, &kPlane, 0x000ACCD0},
    {kOverlapTable, nullptr, 0x000ACD20},       {kClassifyTable, &kBox, 0x000B2550},
    {kClassifyTable, &kPlane, 0x000B4C10},      {kClassifyTable, nullptr, 0x000ACE70},
    {kEncloseTable, &kBox, 0x000B4D20},         {kEncloseTable, nullptr, 0x000ACF60},
    {kSegIntersectTable, nullptr, 0x000ACDA0},  {kSegClassifyTable, nullptr, 0x000B4C40},
    {kSegEncloseTable, nullptr, 0x000B4E10},    {kPointClassifyTable, nullptr, 0x000ACF00},
    {kPointEncloseTable, nullptr, 0x000AD120},  {kTransformTable, nullptr, 0x000B26E0},
    {kMakeEmptyTable, nullptr, 0x000AD230},     {kIsEmptyTable, nullptr, 0x000AD240},
    {kCentreTable, nullptr, 0x000AD260},
};

ReportBudget g_outside_report(1);

// A one-kind dispatch: the routine at the shape's kind, called (this, x).
void dispatch_kind(uint32_t table) {
    const uint32_t self = g_cpu.ecx, x = arg(1);
    const uint32_t routine = table_routine(table, shape_kind(self));
    call_routine(routine, self, x);
    ret(4);
}

// A pair dispatch: the argument's kind first, then this one's.
void dispatch_pair(uint32_t table) {
    const uint32_t self = g_cpu.ecx, other = arg(1);
    const uint32_t b = shape_kind(other);
    const uint32_t a = shape_kind(self);
    call_routine(table_routine(table, pair_index(a, b)), self, other);
    ret(4);
}

}  // namespace

uint32_t math::table_default(uint32_t table) {
    switch (table) {
    case kOverlapTable:
    case kSegIntersectTable:
        return kReturnFalse;
    case kClassifyTable:
    case kSegClassifyTable:
    case kPointClassifyTable:
        return kReturnZero;
    case kIsEmptyTable:
        return kReturnTrue;
    default:
        return kDoNothing;
    }
}

uint32_t math::shape_kind(uint32_t shape) {
    return ld32(vcall(shape, core::kObjectGetClass) + kClassKind);
}

uint32_t math::table_routine(uint32_t table, uint32_t index) {
    const uint32_t t = ld32(table);
    if (t != 0 && static_cast<int32_t>(index) >= 0 && static_cast<int32_t>(index) < count_of(t)) {
        return ld32(data_of(t) + 4 * index);
    }
    if (g_outside_report.take()) {
        std::fprintf(stderr,
                     "math: shape kind index %d outside the routine table at 0x%08X; "
                     "its default routine answers\n",
                     static_cast<int32_t>(index), table);
    }
    return table_default(table);
}

uint32_t math::call_routine(uint32_t routine, uint32_t first, uint32_t second) {
    return iccall(routine, first, second);
}

// cdecl (class): numbers the direct subclasses of MathShape that have no
// kind yet, in child order, and grows every table by their entries, each
// new entry holding the table's default; a deeper subclass takes its
// direct-subclass ancestor's kind. Other classes, MathShape itself and
// repeats change nothing.
MIREL_FN(math_shape_assign_kind, 0x000B4050) {
    const uint32_t cls = arg(1);
    const uint32_t root = ld32(kShapeClassSlot);
    if (cls == root || (thiscall(&core_class_derives_from, cls, root) & 0xFF) == 0) {
        ret();
        return;
    }
    const uint32_t n = thiscall(&core_class_child_count, root);
    // Without the make-empty table (a table that could not be created) the
    // kind count is unknown: nothing is numbered, and dispatch answers
    // with the defaults.
    const uint32_t counter = ld32(kMakeEmptyTable);
    const uint32_t m = counter == 0 ? n : static_cast<uint32_t>(count_of(counter));
    if (m < n) {
        for (uint32_t k = m; k < n; ++k) st32(thiscall(&core_class_child_at, root, k) + kClassKind, k);
        for (uint32_t table : kKindTables) {
            const uint32_t t = ld32(table);
            resize(t, static_cast<int32_t>(n));
            for (uint32_t k = m; k < n; ++k) store(t, k, table_default(table));
        }
        const uint32_t nsq = n * n, msq = m * m;
        for (uint32_t table : kPairTables) {
            const uint32_t t = ld32(table);
            resize(t, static_cast<int32_t>(nsq));
            for (uint32_t i = msq; i < nsq; ++i) store(t, i, table_default(table));
        }
    }
    // A deeper subclass dispatches as its direct-subclass ancestor.
    uint32_t top = cls;
    while (top != 0 && ld32(top + core::kClassParent) != root) top = ld32(top + core::kClassParent);
    if (top != 0 && top != cls) st32(cls + kClassKind, class_kind(top));
    ret();
}

MIREL_FN(math_shape_pair_dispatch_a, 0x000B43B0) { dispatch_pair(kOverlapTable); }
MIREL_FN(math_shape_intersects_segment, 0x000B4400) { dispatch_kind(kSegIntersectTable); }
MIREL_FN(math_shape_pair_dispatch_b, 0x000B4430) { dispatch_pair(kEncloseTable); }
MIREL_FN(math_shape_enclose_point, 0x000B4480) { dispatch_kind(kPointEncloseTable); }
MIREL_FN(math_shape_transform, 0x000B44B0) { dispatch_kind(kTransformTable); }
MIREL_FN(math_shape_pair_dispatch_f, 0x000B44E0) { dispatch_kind(kCentreTable); }

// Drops the module's reference to each table object, destroying those that
// reach zero; the globals keep their values.
MIREL_FN(math_shape_tables_release, 0x000AE0F0) {
    for (uint32_t i = 0; i < kTableCount; ++i) obj::drop_ref(ld32(kFirstTable + 4 * i));
    ret();
}

MIREL_FN(math_members_shape, 0x000B3A20) {
    ccall(&obj_context_list_append, kReleaseEntry);
    ret();
}

MIREL_FN(math_shape_type_init, 0x000B6540) {
    ccall(&math_create_pair_tables);
    // The registry's walk removes its own argument.
    stdcall(&refl_for_each_class, kAssignKind);
    ret();
}

// The twelve table objects, empty, each on the heap of the id read anew
// from its global; a previous table is overwritten without release.
MIREL_FN(math_create_pair_tables, 0x000B6330) {
    for (const TableClass& t : kTableClasses) {
        const uint32_t heap = ccall(&core_heap_for_id, ld32(kTableHeapId));
        ccall(&obj_run_type_init, t.registration);
        st32(t.global, thiscall(&obj_create_instance, ld32(t.slot), heap));
    }
    ret();
}

MIREL_FN(math_fill_box_rows, 0x000B68E0) {
    fill(kBox, kBoxRows);
    ret();
}

MIREL_FN(math_fill_plane_rows, 0x000B6F20) {
    fill(kPlane, kPlaneRows);
    ret();
}

MIREL_FN(math_fill_sphere_rows, 0x000B7450) {
    fill(kSphere, kSphereRows);
    ret();
}

// cdecl (out, heap) -> EAX out: a ShapeArray with one new object of each
// direct subclass of MathShape (0 where none could be made); *out holds
// the creation reference.
MIREL_FN(math_new_shape_array_all_kinds, 0x000B6CC0) {
    const uint32_t out = arg(1), heap = arg(2);
    const uint32_t root = ld32(kShapeClassSlot);
    const uint32_t n = thiscall(&core_class_child_count, root);
    ccall(&obj_run_type_init, kShapeArrayRegistration);
    const uint32_t array = thiscall(&obj_create_instance, ld32(kShapeArraySlot), heap);
    if (array != 0) {
        thiscall(&obj_array_set_count, array, n);
        g_cpu.esp -= 4;
        const uint32_t ref = g_cpu.esp;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t cls = thiscall(&core_class_child_at, root, i);
            thiscall(&obj_create_into_ref, cls, ref, heap);
            const uint32_t made = ld32(ref);
            const int32_t count = count_of(array);
            if (static_cast<int32_t>(i) >= 0 && static_cast<int32_t>(i) < count) {
                const uint32_t slot = data_of(array) + 4 * i;
                obj::add_ref(made);
                const uint32_t old = ld32(slot);
                st32(slot, made);
                obj::drop_ref(old);
            }
            obj::drop_ref(made);
        }
        g_cpu.esp += 4;
    }
    st32(out, array);
    g_cpu.eax = out;
    ret();
}
