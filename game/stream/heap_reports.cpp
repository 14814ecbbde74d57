// Memory dumps of guest ranges and the reports of heaps, to a text file or
// the debug console.
#include <algorithm>

#include "game/core/globals.h"
#include "game/stream/heap_config.h"

using namespace mirel;
using namespace stream_heap;

namespace {

constexpr uint32_t kUnitFormats[8] = {0x00325A10, 0x00325A08, 0x00325A00, 0x003259F8,
                                      0x003259EC, 0x003259E0, 0x003259D4, 0x003259C8};
constexpr uint32_t kShortAddress = 0x00325A24, kFullAddress = 0x00325A18, kRowEnd = 0x003112FC;
constexpr uint32_t kDumpReport = 0x00325A78, kLoggedReport = 0x00325CD8, kOpenFailure = 0x00325D18;
constexpr uint32_t kListTitle = 0x00325F04, kDefaultTitle = 0x00325F0C, kColumns = 0x00325EC0,
                   kBlockLine = 0x00325E9C;
constexpr uint32_t kColumnTitles[5] = {0x00325EE0, 0x00325EE8, 0x003170EC, 0x00325EEC, 0x00325EF8};
constexpr uint64_t kGuestSpace = 0x100000000ull;

// One formatted item: through the stream's formatted print (the stream and
// the format first, the caller removing the arguments), or on the debug
// output with the console flushed at once.
void print_item(uint32_t stream, uint32_t format, std::initializer_list<uint32_t> values) {
    for (auto it = values.end(); it != values.begin();) push(*--it);
    push(format);
    uint32_t pushed = 4 * static_cast<uint32_t>(values.size() + 1);
    if (stream != 0) {
        push(stream);
        pushed += 4;
        icall(vtarget(stream, 29), 0);
    } else {
        icall(kDebugPrint, 0);
    }
    g_cpu.esp += pushed;
    if (stream == 0) iccall(kLogFlush);
}

// A new stream on `heap` opened for writing under `file`; 0 when it cannot
// be made or opened (released then).
uint32_t open_stream(uint32_t heap, uint32_t file) {
    const uint32_t stream = create_object(kStreamReg, kStreamClass, heap);
    if (stream == 0) return 0;
    if (vcall(stream, 23, file, kOpenMode) == 0) {
        release_object(stream);
        return 0;
    }
    return stream;
}

void close_stream(uint32_t stream) {
    vcall(stream, 24);
    release_object(stream);
}

// A unit of w bytes at a, little-endian; bytes at or above 4 GiB read as 0.
uint64_t unit_at(uint64_t a, uint32_t w) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < w; ++i)
        if (a + i < kGuestSpace) v |= uint64_t{ld8(static_cast<uint32_t>(a + i))} << (8 * i);
    return v;
}

void memory_dump(uint32_t width, uint32_t per_row, uint32_t digits, uint32_t start, uint64_t length,
                 uint32_t file) {
    const uint32_t w = width == 0 ? 1 : std::min<uint32_t>(width, 8);
    if (per_row == 0) per_row = 1;
    uint32_t stream = 0;
    if (file != 0) {
        const uint32_t id = ld32(ld8(kAltSwitch) ? kIdDumpA : kIdDumpB);
        const uint32_t context = core::current_heap_context();
        const uint32_t heap = context ? vcall(context, kCtxHeapForId, id) : 0;
        stream = open_stream(heap, file);
        if (stream == 0) return;
    }
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + length, kGuestSpace);
    uint64_t a = start;
    bool more = true;
    while (more) {
        if (digits != 0) {
            if (digits < 8)
                print_item(stream, kShortAddress,
                           {digits, static_cast<uint32_t>(a) & ((1u << (4 * digits)) - 1)});
            else
                print_item(stream, kFullAddress, {static_cast<uint32_t>(a)});
        }
        for (uint32_t k = 0; k < per_row; ++k) {
            const uint64_t v = unit_at(a, w);
            if (w <= 4)
                print_item(stream, kUnitFormats[w - 1], {static_cast<uint32_t>(v)});
            else
                print_item(stream, kUnitFormats[w - 1],
                           {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)});
            a += w;
            if (a >= end) {
                more = false;
                break;
            }
        }
        print_item(stream, kRowEnd, {});
    }
    if (stream != 0) close_stream(stream);
}

// The heap's lock object taken for the scope.
class ReportLock {
public:
    explicit ReportLock(uint32_t heap) : lock_(ld32(heap + 0x74)) {
        if (lock_ != 0) {
            StackWord out;
            vcall(lock_, 31, out.addr(), 1u);
        }
    }
    ~ReportLock() {
        if (lock_ != 0) {
            StackWord out;
            vcall(lock_, 29, out.addr());
        }
    }
    ReportLock(const ReportLock&) = delete;
    ReportLock& operator=(const ReportLock&) = delete;

private:
    uint32_t lock_;
};

// A heap's fixed report text, to a file or to standard output, under the
// heap's lock; `failure` (0: none) is printed on channel 2 with the file
// name when the file cannot be opened and the heap's verbosity is above 1.
void heap_report(uint32_t heap, uint32_t file, uint32_t text, uint32_t failure) {
    ReportLock lock(heap);
    if (file == 0) {
        iccall(kRtlPrintf, text);
        return;
    }
    const uint32_t stream = open_stream(owner_heap(heap), file);
    if (stream == 0) {
        if (failure != 0 && static_cast<int32_t>(ld32(heap + 0x98)) > 1) iccall(kChannel2Print, failure, file);
        return;
    }
    print_item(stream, text, {});
    close_stream(stream);
}

void list_blocks(uint32_t heap, uint32_t title, uint32_t target, const uint32_t switches[4]) {
    print_item(0, kListTitle, {title ? title : kDefaultTitle});
    {
        StackWord out;
        vcall(heap, 23, out.addr());
    }
    const uint32_t records_heap = heap_for_id(ld32(kIdRecords));
    const uint32_t list = create_object(kPointerListReg, kPointerListClass, records_heap);
    if (list == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap 0x%08X: no list for its block records could be created", heap);
        return;
    }
    if (static_cast<int32_t>(ld32(list + 8)) <= 1024) ithiscall(kArrSetCapacity, list, 1024u, 4u);
    for (uint32_t k = 0; k < 4; ++k)
        if ((switches[k] & 0xFF) != 0) vcall(heap, 36 + k, list);
    const uint32_t count = ld32(list + 8);
    auto record_at = [&](uint32_t k) { return ld32(ld32(list + 16) + 4 * k); };
    if (target != 0 && count != 0) {
        const uint32_t allocator = create_object(kAllocatorReg, kAllocatorClass, records_heap);
        if (allocator != 0) {
            st32(allocator + 36, count);
            st32(allocator + 12, ld32(allocator + 12) | 0x10);
            st32(allocator + 20, 0xFFFFFFDFu);
            vcall(allocator, 21);
            const uint32_t rec = stack_alloc(148);
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t r = record_at(k);
                if (r == 0) continue;
                gmemset(rec, 0, 148);
                st32(rec + 0, 1);
                st32(rec + 8, ld32(r));
                st32(rec + 0xC, ld32(r + 4));
                st32(rec + 0x38, r + 8);
                st32(rec + 0x40, r + 0x58);
                vcall(allocator, 24, rec, 0u);
            }
            g_cpu.esp += 148;
            StackWord out;
            vcall(allocator, 42, out.addr(), target);
            vcall(allocator, 22);
            release_object(allocator);
        }
    }
    print_item(0, kColumns, {kColumnTitles[0], kColumnTitles[1], kColumnTitles[2], kColumnTitles[3],
                             kColumnTitles[4]});
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t r = record_at(k);
        if (r == 0) continue;
        print_item(0, kBlockLine, {ld32(r), ld32(r) + ld32(r + 4), ld32(r + 4), r + 0x58, r + 8});
        const uint32_t free_heap = heap_for_id(ld32(kIdRecords));
        if (free_heap != 0) vcall(free_heap, 64, r);
    }
    iccall(kRtlFflush, kStdout);
    release_object(list);
}

}  // namespace

// (width, per row, digits, start, length low, length high, file); cdecl.
MIREL_FN(stream_memory_dump, 0x000A2300) {
    const uint64_t length = arg(5) | (uint64_t{arg(6)} << 32);
    memory_dump(arg(1), arg(2), arg(3), arg(4), length, arg(7));
    ret();
}

// this = a memory region; (width, per row, digits, file).
MIREL_FN(stream_dump_used_range, 0x000A38F0) {
    const uint32_t region = g_cpu.ecx;
    const uint32_t start = ld32(region + 0x74);
    memory_dump(arg(1), arg(2), arg(3), start, ld32(region + 0x84) - start, arg(4));
    ret(16);
}

MIREL_FN(stream_dump_whole_range, 0x000A3920) {
    const uint32_t region = g_cpu.ecx;
    memory_dump(arg(1), arg(2), arg(3), ld32(region + 0x74), ld64(region + 0x78), arg(4));
    ret(16);
}

// this = a heap; (width, per row, digits, file): only the file is read.
MIREL_FN(stream_heap_report, 0x000A3AC0) {
    heap_report(g_cpu.ecx, arg(4), kDumpReport, 0);
    ret(16);
}

MIREL_FN(stream_heap_report_logged, 0x000A5140) {
    heap_report(g_cpu.ecx, arg(4), kLoggedReport, kOpenFailure);
    ret(16);
}

// this = a heap; (title, report target, four collector switches).
MIREL_FN(stream_heap_list_blocks, 0x000A5C20) {
    const uint32_t switches[4] = {arg(3), arg(4), arg(5), arg(6)};
    list_blocks(g_cpu.ecx, arg(1), arg(2), switches);
    ret(24);
}
