// The page-state methods of the memory providers over the process-wide
// maps (one 4 KiB map of two-bit states per 64 MiB stretch), and the dumps
// and status report that print them.
#include "game/arr/page_states.h"

#include "game/heap/memory_services.h"
#include "game/heap/print.h"

using namespace mirel;
using namespace heap;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Image data: the dump line's prefix format (the address of its first
// page), the line of a stretch without a map, the report title and the
// format of status word 0 (word w's format lies 0x2C bytes lower per word).
constexpr uint32_t kDumpPrefixFormat = 0x0031A7AC;
constexpr uint32_t kNoMapFormat = 0x0031A79C;
constexpr uint32_t kReportTitle = 0x0031AB50;
constexpr uint32_t kReportWord0 = 0x0031AB24;
constexpr uint32_t kReportWordStep = 0x2C;

// A dump line: an 11-character prefix, 64 digits, a line feed and a zero.
constexpr uint32_t kPrefixLength = 11;
constexpr uint32_t kPagesPerLine = 64;
// The line's stack area, with room for a prefix that comes out longer.
constexpr uint32_t kLineArea = 128;

// The page range of stretch r inside [first page p0 of r0, page p1 of r1).
struct Span {
    uint32_t start, end;
};
Span span_in(uint32_t r, uint32_t r0, uint32_t r1, uint32_t p0, uint32_t p1) {
    return {r == r0 ? p0 : 0, r == r1 ? p1 : kPagesPerMap};
}

uint32_t page_of(uint32_t a) { return (a >> 12) & (kPagesPerMap - 1); }

// Builds and prints dump lines: start, append digits, end.
class DumpLine {
public:
    explicit DumpLine(uint32_t area) : line_(area), format_(area + kLineArea - 4) {
        // "%s": the line is printed as text, never as a format.
        st8(format_, '%');
        st8(format_ + 1, 's');
        st8(format_ + 2, 0);
    }
    void start(uint32_t address) {
        iccall(core::kRtlSprintf, line_, kDumpPrefixFormat, address);
        digits_ = 0;
    }
    void append(uint32_t state) { st8(line_ + kPrefixLength + digits_++, '0' + state); }
    void end() {
        st8(line_ + kPrefixLength + digits_, '\n');
        st8(line_ + kPrefixLength + digits_ + 1, 0);
        report_line(format_, line_);
    }

private:
    uint32_t line_, format_;
    uint32_t digits_ = 0;
};

}  // namespace

// (status, state, address, size), pops 16 -> EAX status. Each stretch the
// range touches gets its map (from slot 42, zero-filled) and its pages set;
// the bounds widen to the range. A map that cannot be allocated leaves its
// pages unmarked and the status reports failure.
MIREL_FN(arr_pages_mark, 0x0006E140) {
    const uint32_t self = g_cpu.ecx, out = arg(1), state = arg(2), a = arg(3), size = arg(4);
    const uint32_t e = a + size;
    const uint32_t r0 = a >> 26, r1 = e >> 26;
    bool ok = true;
    for (uint32_t r = r0; r <= r1; ++r) {
        uint32_t map = page_map_of(r);
        if (map == 0) {
            map = vcall(self, kMemMapAlloc, kPageMapBytes);
            if (map == 0) {
                ok = false;
                continue;
            }
            gmemset(map, 0, kPageMapBytes);
            st32(kPageMapTable + 4 * r, map);
        }
        const Span s = span_in(r, r0, r1, page_of(a), page_of(e));
        if (s.end > s.start) thiscall(&heap_pagemap_set_range, map, s.start, s.end - s.start, state);
    }
    if (a < ld32(kLowBound)) st32(kLowBound, a);
    if (e > ld32(kHighBound)) st32(kHighBound, e);
    g_cpu.eax = heaps::put_status(out, ok);
    ret(16);
}

// (address, size), pops 8 -> AL 1 when the size is not 0 and every page of
// the range, the one holding the address included, is available.
MIREL_FN(arr_pages_range_available, 0x0006E240) {
    const uint32_t a = arg(1), size = arg(2), e = a + size;
    const uint32_t r0 = a >> 26, r1 = e >> 26;
    bool ok = size != 0 && page_map_of(r0) != 0 && page_state(page_map_of(r0), page_of(a)) == kPageFree;
    for (uint32_t r = r0; ok && r <= r1; ++r) {
        const Span s = span_in(r, r0, r1, page_of(a), page_of(e));
        if (s.end <= s.start) continue;
        const uint32_t map = page_map_of(r);
        ok = map != 0 && thiscall(&heap_pagemap_count_run, map, s.start, s.end - s.start, kPageFree,
                                  3u) == s.end - s.start;
    }
    g_cpu.set_al(ok ? 1 : 0);
    ret(8);
}

// (size), pops 4 -> EAX the start of the first run of available pages long
// enough for the size, between the bounds; -1 when there is none. A run
// carries over from a stretch into the next one.
MIREL_FN(arr_pages_find_available, 0x0006E310) {
    const uint32_t size = arg(1);
    const uint32_t n = static_cast<uint32_t>((uint64_t{size} + 4095) / 4096);
    const uint32_t low = ld32(kLowBound), high = ld32(kHighBound);
    const uint32_t r0 = low >> 26, r1 = high >> 26;
    uint32_t candidate = low, run = 0, answer = kNone;
    for (uint32_t r = r0; r <= r1 && answer == kNone; ++r) {
        const uint32_t map = page_map_of(r);
        if (map == 0) {
            run = 0;
            continue;
        }
        const Span s = span_in(r, r0, r1, page_of(low), page_of(high));
        for (uint32_t i = s.start; i < s.end;) {
            const uint32_t state = page_state(map, i);
            if (state == kPageFree) {
                const uint32_t k = thiscall(&heap_pagemap_count_run, map, i, n, kPageFree, 3u);
                if (run == 0) candidate = (r << 26) + i * 4096;
                run += k;
                if (run >= n) {
                    answer = candidate;
                    break;
                }
                i += k;
            } else {
                i += thiscall(&heap_pagemap_count_run, map, i, kPagesPerMap, state, 3u);
                run = 0;
            }
        }
    }
    g_cpu.eax = answer;
    ret(4);
}

// (record), pops 4 -> EAX high bound - low bound. Fills the 21 words with
// -1, then the span to the top (slot 17, or the high bound when it answers
// -1), the span of the bounds and the bytes in use and available.
MIREL_FN(arr_memory_status, 0x0006E090) {
    const uint32_t self = g_cpu.ecx, record = arg(1);
    uint32_t top = vcall(self, kMemBreak);
    const uint32_t low = ld32(kLowBound), high = ld32(kHighBound);
    if (top == kNone) top = high;
    Frame f(16);
    const uint32_t counters = f.local(16);
    for (uint32_t r = 0; r < kPageMapCount; ++r) {
        if (uint32_t map = page_map_of(r)) thiscall(&heap_pagemap_histogram, map, counters);
    }
    for (uint32_t w = 0; w < arr::kStatusWords; ++w) st32(record + 4 * w, kNone);
    st32(record + 4, top - low);
    st32(record + 8, high - low);
    st32(record + 12, ld32(counters + 4 * kPageMapped) * 4096);
    st32(record + 16, ld32(counters + 4 * kPageFree) * 4096);
    f.leave();
    g_cpu.eax = high - low;
    ret(4);
}

// (): 256 lines of 64 digits for every stretch with a map, one line for
// every stretch without; then slot 34.
MIREL_FN(arr_pages_dump_all, 0x0006E490) {
    const uint32_t self = g_cpu.ecx;
    Frame f(kLineArea);
    DumpLine line(f.local(kLineArea));
    for (uint32_t r = 0; r < kPageMapCount; ++r) {
        const uint32_t map = page_map_of(r);
        if (map == 0) {
            report_line(kNoMapFormat, r << 26);
            continue;
        }
        for (uint32_t i = 0; i < kPagesPerMap; ++i) {
            if (i % kPagesPerLine == 0) line.start((r << 26) + i * 4096);
            line.append(page_state(map, i));
            if (i % kPagesPerLine == kPagesPerLine - 1) line.end();
        }
    }
    f.leave();
    vcall(self, kMemDumpDone);
    ret();
}

// (address, size), pops 8: the digits of the range's pages, 64 a line, each
// line's prefix the address of its first page; stretches without a map
// print nothing.
MIREL_FN(arr_pages_dump_range, 0x0006E5C0) {
    const uint32_t a = arg(1), size = arg(2), e = a + size;
    const uint32_t r0 = a >> 26, r1 = e >> 26;
    if (size == 0 || r0 > r1) return ret(8);
    Frame f(kLineArea);
    DumpLine line(f.local(kLineArea));
    uint32_t c = 0;
    for (uint32_t r = r0; r <= r1; ++r) {
        const uint32_t map = page_map_of(r);
        if (map == 0) continue;
        const Span s = span_in(r, r0, r1, page_of(a), page_of(e));
        for (uint32_t p = s.start; p < s.end; ++p, ++c) {
            if (c % kPagesPerLine == 0) line.start(a + c * 4096);
            line.append(page_state(map, p));
            if (c % kPagesPerLine == kPagesPerLine - 1) line.end();
        }
    }
    if (c % kPagesPerLine != 0) line.end();
    f.leave();
    ret(8);
}

// (): slot 23 fills a status record; a title line and one line per word.
MIREL_FN(arr_memory_status_report, 0x0006E750) {
    const uint32_t self = g_cpu.ecx;
    Frame f(4 * arr::kStatusWords);
    const uint32_t record = f.local(4 * arr::kStatusWords);
    vcall(self, kMemStatus, record);
    report_line(kReportTitle);
    for (uint32_t w = 0; w < arr::kStatusWords; ++w) {
        report_line(kReportWord0 - kReportWordStep * w, ld32(record + 4 * w));
    }
    f.leave();
    ret();
}
