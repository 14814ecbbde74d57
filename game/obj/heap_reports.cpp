// Heap registration, heap-list teardown and memory reports.
//
// The report texts are format strings of the game image; these routines
// choose the values passed to each, in order, and when lines are printed.
#include "game/obj/heap_reports.h"

#include "game/core/heap/heap.h"
#include "game/heap/front.h"
#include "game/heap/lists.h"
#include "game/heap/print.h"

using namespace mirel;
using heap::report_line;
using heap::report_title;

namespace {

// Heap fields and slots.
constexpr uint32_t kHeapStatsSwitch = 104;  // byte, copied at registration
constexpr uint32_t kHeapStatWords = 8;      // twelve words, 8 bytes apart
constexpr uint32_t kSlotStat34 = 34, kSlotStat40 = 40;
constexpr uint32_t kSlotSettle = 85;        // (value)
constexpr uint32_t kSlotClass = 20;         // () -> ClassDescriptor
constexpr uint32_t kClassName = 28;
constexpr uint32_t kTeardownContinue = 96;  // the object's slot after the teardown
constexpr uint32_t kProviderSlot34 = 34;
constexpr uint32_t kFrameworkHeap = 0x30;
// Guest globals.
constexpr uint32_t kMemoryProvider = 0x003B66B4;

// Image texts.
constexpr uint32_t kMissingText = 0x0030AC04;
constexpr uint32_t kNewline = 0x003112FC;
constexpr uint32_t kHeapStatsFormat = 0x0031B518;
constexpr uint32_t kCountersFormat = 0x0031B790;
constexpr uint32_t kIdLineFormat = 0x0031B9E4;     // (title, id value, class name)
constexpr uint32_t kFirstIdFormat = 0x0031B9B0;    // (id name, id)
constexpr uint32_t kHeapReportTitle = 0x0031B9F4;
constexpr uint32_t kFullReportTitle = 0x0031BA20;
constexpr uint32_t kCountersTitle = 0x0031BA04;
constexpr uint32_t kListReportFormat = 0x0031BA3C;

uint32_t text_or_missing(uint32_t text) { return text == 0 ? kMissingText : text; }

uint32_t id_entry(uint32_t context, uint32_t id) {
    return ld32(context + core::kContextSlots + core::kContextSlotSize * id);
}

// The name of a heap's class, or the missing-name text.
uint32_t heap_class_name(uint32_t heap) {
    const uint32_t cls = vcall(heap, kSlotClass);
    return text_or_missing(cls == 0 ? 0 : ld32(cls + kClassName));
}

// The seventeen lines of the field report: field offset, text (or value)
// and format.
struct FieldLine {
    uint32_t offset;
    bool text;
    uint32_t format;
};
constexpr FieldLine kFieldLines[] = {
    {8, true, 0x0031BC60},   {20, true, 0x0031BC40},  {24, true, 0x0031BC20},
    {28, false, 0x0031BC00}, {32, false, 0x0031BBE0}, {36, false, 0x0031BBBC},
    {40, true, 0x0031BB9C},  {44, true, 0x0031BB7C},  {48, true, 0x0031BB5C},
    {52, true, 0x0031BB3C},  {56, true, 0x0031BB1C},  {60, true, 0x0031BAFC},
    {64, true, 0x0031BADC},  {68, true, 0x0031BABC},  {72, true, 0x0031BA9C},
    {76, true, 0x0031BA7C},  {80, false, 0x0031BA5C},
};

}  // namespace

// method () on a heap: takes the statistics switch, then enters its list.
MIREL_FN(obj_heap_register, 0x00073340) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kHeapStatsSwitch, ld8(heaps::kStatsSwitch));
    ccall(&heap_list_register, self);
    ret();
}

// method () on a heap: its list entry becomes 0.
MIREL_FN(obj_heap_unregister, 0x00073350) {
    ccall(&heap_list_unregister, g_cpu.ecx);
    ret();
}

// cdecl (object): frees both lists (entries, then record) in the framework
// heap, clears both globals, then continues in the object's slot 96.
MIREL_FN(obj_heap_lists_teardown, 0x00073570) {
    const uint32_t object = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t from = framework == 0 ? 0 : ld32(framework + kFrameworkHeap);
    for (uint32_t global : {core::kHeapListEven, core::kHeapListOdd}) {
        const uint32_t list = ld32(global);
        if (list == 0 || from == 0) continue;
        if (const uint32_t entries = ld32(list)) vcall(from, core::kHeapFree, entries);
        vcall(from, core::kHeapFree, list);
    }
    st32(core::kHeapListEven, 0);
    st32(core::kHeapListOdd, 0);
    if (object == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    g_cpu.ecx = object;
    ijump(vtarget(object, kTeardownContinue));
}

// method (title or 0), pops 4: the title line, then the fourteen values: the
// twelve statistics words, slot 34 and slot 40 (slot 40 asked first).
MIREL_FN(obj_heap_print_stats, 0x00073360) {
    const uint32_t self = g_cpu.ecx, title = arg(1);
    report_title(title);
    const uint32_t s40 = vcall(self, kSlotStat40);
    const uint32_t s34 = vcall(self, kSlotStat34);
    uint32_t w[12];
    for (uint32_t i = 0; i < 12; ++i) w[i] = ld32(self + kHeapStatWords + 8 * i);
    report_line(kHeapStatsFormat, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                w[10], w[11], s34, s40);
    ret(4);
}
// A second entry whose whole body jumps to the report.
MIREL_KEY(obj_heap_print_stats, 0x000760C0);

// cdecl (title or 0): the title line, then the low words of the twelve
// global counters (bytes, second size and blocks: total in, total out, in
// use, peak).
MIREL_FN(obj_print_alloc_counters, 0x000734C0) {
    report_title(arg(1));
    uint32_t c[12];
    for (uint32_t i = 0; i < 4; ++i) {
        c[i] = ld32(heaps::kGlobalBytes[i]);
        c[4 + i] = ld32(heaps::kGlobalBytes2[i]);
        c[8 + i] = ld32(heaps::kGlobalBlocks[i]);
    }
    report_line(kCountersFormat, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10],
                c[11]);
    ret();
}

// method (title or 0, heap), pops 8: one line per id the heap serves, or the
// title line when it serves none; the heap's slot 85 (0); and the closing
// line naming the lowest id. A null heap serves no id and is not called.
MIREL_FN(obj_heapctx_print_heap, 0x00073600) {
    const uint32_t self = g_cpu.ecx, heap = arg(2);
    const uint32_t title = arg(1) == 0 ? kHeapReportTitle : arg(1);
    int32_t first = -1;
    for (uint32_t id = 0; heap != 0 && id < core::kContextSlotCount; ++id) {
        if (id_entry(self, id) != heap) continue;
        const uint32_t class_name = heap_class_name(heap);
        report_line(kIdLineFormat, title, vcall(self, core::kContextIdName, id), class_name);
        if (first < 0) first = static_cast<int32_t>(id);
    }
    if (first < 0) report_line(heap::kTitleFormat, title);
    if (heap != 0) vcall(heap, kSlotSettle, 0u);
    if (first >= 0) {
        const uint32_t id = static_cast<uint32_t>(first);
        report_line(kFirstIdFormat, ld32(core::kBuiltinHeapNames + 4 * id), id);
    }
    ret(8);
}

// method (title or 0), pops 4 -> EAX = what the memory provider's slot 34
// leaves. The title is printed as text (never as a format); then the
// context's per-heap-id report (slot 64) once for each distinct heap, at its
// lowest id; a newline; the global counters.
MIREL_FN(obj_heapctx_print_all, 0x00073720) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t title = arg(1) == 0 ? kFullReportTitle : arg(1);
    const uint32_t as_text = stack_alloc(4);
    gwrite(as_text, "%s", 3);
    report_line(as_text, title);
    g_cpu.esp += 4;
    for (uint32_t id = 0; id < core::kContextSlotCount; ++id) {
        const uint32_t heap = id_entry(self, id);
        bool seen = heap == 0;
        for (uint32_t lower = 0; !seen && lower < id; ++lower) seen = id_entry(self, lower) == heap;
        if (!seen) vcall(self, core::kContextNotify2, 0u, heap);
    }
    report_line(kNewline);
    ccall(&obj_print_alloc_counters, kCountersTitle);
    const uint32_t provider = ld32(kMemoryProvider);
    g_cpu.eax = provider == 0 ? 0 : vcall(provider, kProviderSlot34);
    ret(4);
}

// method (): the header line with the object's name (+8), then for each
// non-zero entry of the list at +20 a newline and the entry's slot 25.
MIREL_FN(obj_print_list_report, 0x000737E0) {
    const uint32_t self = g_cpu.ecx;
    report_line(kListReportFormat, text_or_missing(ld32(self + 8)));
    for (int32_t i = 0;; ++i) {
        const uint32_t list = ld32(self + 20);
        if (list == 0 || i >= lds32(list + core::kArrayCount)) break;
        const uint32_t entry = ld32(ld32(list + core::kArrayData) + 4 * static_cast<uint32_t>(i));
        if (entry == 0) continue;
        report_line(kNewline);
        vcall(entry, 25);
    }
    ret();
}

// method (): seventeen lines of one value each; a text field of 0 prints the
// missing-name text.
MIREL_FN(obj_print_field_report, 0x00073880) {
    const uint32_t self = g_cpu.ecx;
    for (const FieldLine& line : kFieldLines) {
        const uint32_t value = ld32(self + line.offset);
        report_line(line.format, line.text ? text_or_missing(value) : value);
    }
    ret();
}
