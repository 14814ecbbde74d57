// Guest allocators: the guest heap, thread blocks and stacks, the contiguous
// window's page allocator, physical names and the reserve allocator.
//
// The heap hands out RAM above the boot stack with a bump cursor. Every block
// gets a record in a sorted array; freed records are merged with free
// neighbours and reused (carved) by later allocations when reclaim is on.
// A record absorbed by a merge stays behind with size 0 as a placeholder, so
// merges never move the array; insertions keep placeholders at addresses no
// lower than the record before them, so the array stays sorted for the
// binary searches of the lookups.
//
// The contiguous allocator keeps one byte per 4 KiB page of the window and
// a run length at the first page of each block; it takes a spin lock that it
// releases before touching page protections and zeroing the pages.
#include "runtime/alloc.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/report.h"

HeapBlockRecord g_heap_blocks[kHeapMaxBlocks];
uint32_t g_heap_block_count = 0;

namespace {

constexpr uint32_t kThreadBlockVa = 0x00004000;
constexpr uint32_t kThreadStackSize = 0x80000;
constexpr uint32_t kThreadStackTop = 0x7FFF0;
constexpr int kMaxThreadStacks = 8;

constexpr uint32_t kContigVa = 0x80000000u;
constexpr uint32_t kContigEnd = 0x83FFFFFFu;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kContigPages = 16384;
constexpr uint32_t kArenaPages = 16352;  // the last 32 pages are never handed out
constexpr uint32_t kArenaKb = kArenaPages * 4;

constexpr uint32_t kNamedPages = 16384;  // 4 KiB pages of the first 64 MiB
constexpr uint32_t kLowRamTop = 0x03FFFFFFu;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// ---------------------------------------------------------------- switches

bool reclaim_switch() {
    static const bool on = env_set("MIREL_HEAP_RECLAIM");
    return on;
}

bool split_switch() {
    static const bool on = [] {
        return env_on_unless_zero("MIREL_HEAP_SPLIT");
    }();
    return on;
}

bool avoid_image_switch() {
    static const bool on = [] {
        const char* e = env_text("MIREL_CONTIG_AVOID_IMAGE");
        return e && std::strtol(e, nullptr, 10) != 0;
    }();
    return on;
}

bool alias_switch() {
    static const bool on = [] {
        const char* e = env_text("MIREL_PHYS_RAM_ALIAS");
        const bool v = !(e && std::strcmp(e, "0") == 0);
        if (v) {
            std::fputs("  Physical names: heap pages below 64 MB alias into the first RAM mirror\n",
                       stderr);
        }
        return v;
    }();
    return on;
}

// ---------------------------------------------------------------- RAM bounds

uint64_t ram_end() { return g_xbox_map_size ? g_xbox_map_size : g_xbox_total_ram; }

// The heap stops at the total RAM: when the mapped RAM is larger, the part
// above the total belongs to the reserve allocator, and the two must never
// hand out the same bytes.
uint64_t heap_limit() { return std::min(ram_end(), g_xbox_total_ram); }

uint32_t stack_end() { return g_xbox_stack_base + g_xbox_stack_size; }

// ---------------------------------------------------------------- heap state

std::shared_mutex g_heap_lock;
uint32_t s_bump_allocs = 0;
uint32_t s_frees_asked = 0;
uint32_t s_frees_matched = 0;
bool s_oom_histogram_written = false;

std::atomic<int> s_thread_stacks{0};

uint8_t g_phys_ram_named[kNamedPages];

std::mutex s_reserve_lock;

// Index of the last record at or below `address` that has a size (stepping
// back over placeholders), or -1.
int64_t find_preceding(uint32_t address) {
    const HeapBlockRecord* begin = g_heap_blocks;
    const HeapBlockRecord* end = g_heap_blocks + g_heap_block_count;
    const HeapBlockRecord* ub = std::upper_bound(
        begin, end, address, [](uint32_t a, const HeapBlockRecord& r) { return a < r.address; });
    int64_t i = (ub - begin) - 1;
    while (i >= 0 && g_heap_blocks[i].size == 0) --i;
    return i;
}

// Index of the live record that starts exactly at `address`, or -1.
int64_t find_live_start(uint32_t address) {
    const HeapBlockRecord* begin = g_heap_blocks;
    const HeapBlockRecord* end = g_heap_blocks + g_heap_block_count;
    const HeapBlockRecord* ub = std::upper_bound(
        begin, end, address, [](uint32_t a, const HeapBlockRecord& r) { return a < r.address; });
    for (int64_t i = (ub - begin) - 1; i >= 0 && g_heap_blocks[i].address == address; --i) {
        const HeapBlockRecord& r = g_heap_blocks[i];
        if (r.size != 0 && !r.free) return i;
    }
    return -1;
}

// Inserts `rec` at `pos`, moving the records from there up by one. Fails
// when the array is full.
bool insert_record(uint32_t pos, HeapBlockRecord rec) {
    if (g_heap_block_count >= kHeapMaxBlocks) return false;
    std::memmove(&g_heap_blocks[pos + 1], &g_heap_blocks[pos],
                 (g_heap_block_count - pos) * sizeof(HeapBlockRecord));
    g_heap_blocks[pos] = rec;
    ++g_heap_block_count;
    for (uint32_t j = pos + 1; j < g_heap_block_count && g_heap_blocks[j].size == 0; ++j) {
        if (g_heap_blocks[j].address < g_heap_blocks[j - 1].address) {
            g_heap_blocks[j].address = g_heap_blocks[j - 1].address;
        }
    }
    return true;
}

void set_byte(uint8_t* p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Clears the named-page entries of the pages that free record `k` owns
// entirely; a first or last page shared with a live block keeps its entry.
void clear_named_pages(int64_t k) {
    const HeapBlockRecord& r = g_heap_blocks[k];
    if (r.size == 0) return;
    const uint64_t a = r.address;
    const uint64_t e = a + r.size;
    int64_t first = static_cast<int64_t>(a / kPage);
    int64_t last = static_cast<int64_t>((e - 1) / kPage);
    if (a % kPage) {
        int64_t p = k - 1;
        while (p >= 0 && g_heap_blocks[p].size == 0) --p;
        if (p >= 0 && !g_heap_blocks[p].free &&
            uint64_t{g_heap_blocks[p].address} + g_heap_blocks[p].size > uint64_t(first) * kPage) {
            ++first;
        }
    }
    if (e % kPage) {
        uint32_t n = static_cast<uint32_t>(k) + 1;
        while (n < g_heap_block_count && g_heap_blocks[n].size == 0) ++n;
        if (n < g_heap_block_count && !g_heap_blocks[n].free &&
            g_heap_blocks[n].address < uint64_t(last + 1) * kPage) {
            --last;
        }
    }
    for (int64_t p = first; p <= last && p < kNamedPages; ++p) set_byte(&g_phys_ram_named[p], 0);
}

// Writes, once, how the live blocks are spread over sizes.
void oom_histogram() {
    if (s_oom_histogram_written) return;
    s_oom_histogram_written = true;
    uint32_t sizes[256];
    uint32_t counts[256];
    int distinct = 0;
    for (uint32_t i = 0; i < g_heap_block_count; ++i) {
        const HeapBlockRecord& r = g_heap_blocks[i];
        if (r.size == 0 || r.free) continue;
        int j = 0;
        while (j < distinct && sizes[j] != r.size) ++j;
        if (j == distinct) {
            if (distinct == 256) continue;
            sizes[distinct] = r.size;
            counts[distinct] = 0;
            ++distinct;
        }
        ++counts[j];
    }
    for (int j = 0; j < distinct; ++j) {
        const uint64_t bytes = uint64_t{counts[j]} * sizes[j];
        if (bytes >= 0x100000) {
            std::fprintf(stderr, "  [HEAP] %d live blocks of %u bytes (%u KB)\n",
                         static_cast<int>(counts[j]), sizes[j], static_cast<unsigned>(bytes / 1024));
        }
    }
    std::fflush(stderr);
}

// Frees the live block that starts at `address`; true when one did.
bool heap_free_locked(uint32_t address) {
    const int asked = static_cast<int>(++s_frees_asked);
    if (asked <= 8) {
        std::fprintf(stderr, "  [HEAP] free #%d va=0x%08X blocks=%d\n", asked, address,
                     static_cast<int>(g_heap_block_count));
    }
    int64_t i = find_live_start(address);
    if (i < 0) return false;
    g_heap_blocks[i].free = 1;
    g_heap_blocks[i].named = 0;
    ++s_frees_matched;
    if (s_frees_matched % 512 == 0) {
        std::fprintf(stderr, "  [HEAP] frees=%d matched=%d blocks=%d\n", static_cast<int>(s_frees_asked),
                     static_cast<int>(s_frees_matched), static_cast<int>(g_heap_block_count));
    }

    const bool reclaim = reclaim_switch();
    int64_t next = i + 1;
    if (reclaim) {
        while (next < g_heap_block_count && g_heap_blocks[next].size == 0) ++next;
    }
    if (next < g_heap_block_count) {
        HeapBlockRecord& n = g_heap_blocks[next];
        if (n.free && uint64_t{g_heap_blocks[i].address} + g_heap_blocks[i].size == n.address) {
            g_heap_blocks[i].size += n.size;
            n.size = 0;
        }
    }
    int64_t prev = i - 1;
    if (reclaim) {
        while (prev >= 0 && g_heap_blocks[prev].size == 0) --prev;
    }
    int64_t k = i;
    if (prev >= 0) {
        HeapBlockRecord& p = g_heap_blocks[prev];
        if (p.free && uint64_t{p.address} + p.size == g_heap_blocks[i].address) {
            p.size += g_heap_blocks[i].size;
            g_heap_blocks[i].size = 0;
            k = prev;
        }
    }
    clear_named_pages(k);
    return true;
}

// ---------------------------------------------------------------- contiguous state

uint8_t s_page_map[kContigPages];
uint32_t s_run[kContigPages];
uint32_t s_hint = 0;
uint32_t s_in_use = 0;
uint32_t s_peak = 0;
uint32_t s_high_water = 0;
uint32_t s_contig_allocs = 0;
uint32_t s_contig_frees = 0;
double s_first_report = -1.0;
uint32_t s_last_report_pages = 0;
uint32_t s_report_count = 0;
ReportBudget s_bad_frees{8};
std::atomic<uint32_t> s_contig_lock{0};

void contig_lock() {
    uint32_t expected = 0;
    while (!s_contig_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        sched_yield();
    }
}
void contig_unlock() { s_contig_lock.store(0, std::memory_order_release); }

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Called with the spin lock held, after the counters were updated.
void contig_report(const char* op, uint32_t address, uint32_t pages) {
    const uint32_t ops = s_contig_allocs + s_contig_frees;
    const uint32_t moved = s_in_use > s_last_report_pages ? s_in_use - s_last_report_pages
                                                          : s_last_report_pages - s_in_use;
    if (!(ops <= 16 || moved >= 512 || ops % 1024 == 0)) return;
    const double now = now_seconds();
    if (s_first_report < 0) s_first_report = now;
    s_last_report_pages = s_in_use;
    ++s_report_count;
    std::fprintf(stderr,
                 "  [CONTIG] t=%.1fs %s 0x%08X %u KB: in use %u KB, peak %u KB, high-water %u KB "
                 "(allocs=%u frees=%u)\n",
                 now - s_first_report, op, address, pages * 4, s_in_use * 4, s_peak * 4,
                 s_high_water / 1024, s_contig_allocs, s_contig_frees);
    std::fflush(stderr);
}

// Marks [first, first + pages) as one block (spin lock held).
void contig_mark(uint32_t first, uint32_t pages) {
    std::memset(&s_page_map[first], 1, pages);
    s_run[first] = pages;
    s_in_use += pages;
    s_peak = std::max(s_peak, s_in_use);
    s_high_water = std::max(s_high_water, (first + pages) * kPage);
    while (s_hint < kContigPages && s_page_map[s_hint]) ++s_hint;
    ++s_contig_allocs;
}

}  // namespace

// ---------------------------------------------------------------- guest heap

int xbox_HeapReclaimEnabled() { return reclaim_switch() ? 1 : 0; }

uint32_t heap_carve_block(uint32_t index, uint32_t size, uint32_t alignment) {
    if (index >= g_heap_block_count || alignment == 0) return 0;
    const HeapBlockRecord r = g_heap_blocks[index];
    if (!r.free || r.size < size) return 0;
    const uint64_t start = round_up(r.address, alignment);
    const uint64_t end = start + size;
    const uint64_t old_end = uint64_t{r.address} + r.size;
    if (end > old_end) return 0;

    uint32_t at = index;
    const HeapBlockRecord taken{static_cast<uint32_t>(start), size, 0, 0};
    if (start > r.address) {
        g_heap_blocks[index].size = static_cast<uint32_t>(start - r.address);
        if (!insert_record(index + 1, taken)) {
            g_heap_blocks[index].size = r.size;
            return 0;
        }
        at = index + 1;
    } else {
        g_heap_blocks[index] = taken;
    }
    if (end < old_end) {
        const HeapBlockRecord tail{static_cast<uint32_t>(end), static_cast<uint32_t>(old_end - end), 1,
                                   0};
        if (!insert_record(at + 1, tail)) {
            g_heap_blocks[at].size = static_cast<uint32_t>(old_end - start);
        }
    }
    std::memset(gptr(static_cast<uint32_t>(start)), 0, g_heap_blocks[at].size);
    return static_cast<uint32_t>(start);
}

uint32_t xbox_HeapAlloc(uint32_t size_in, uint32_t alignment_in) {
    const uint32_t alignment = alignment_in < 5 ? 4 : alignment_in;
    uint64_t size = size_in < 17 ? 16 : size_in;

    std::unique_lock<std::shared_mutex> lock(g_heap_lock);
    if (g_heap_next == 0) g_heap_next = stack_end();

    if (reclaim_switch()) {
        size = round_up(size, 16);
        if (size <= UINT32_MAX) {
            for (uint32_t i = 0; i < g_heap_block_count; ++i) {
                const uint32_t r = heap_carve_block(i, static_cast<uint32_t>(size), alignment);
                if (r) return r;
            }
        }
    } else {
        for (uint32_t i = 0; i < g_heap_block_count; ++i) {
            HeapBlockRecord& r = g_heap_blocks[i];
            if (!r.free || r.size < size || r.address % alignment != 0) continue;
            if (r.size - size > 0xFFFF && split_switch()) {
                const uint32_t c = heap_carve_block(i, static_cast<uint32_t>(size), alignment);
                if (c) return c;
            }
            r.free = 0;
            r.named = 0;
            std::memset(gptr(r.address), 0, size);
            return r.address;
        }
    }

    const uint64_t limit = heap_limit();
    const uint32_t base = stack_end();
    const uint64_t result = round_up(g_heap_next, alignment);
    const uint64_t end = result + size;
    if (end > limit) {
        std::fprintf(stderr, "xbox_HeapAlloc: out of memory (requested %u, used %u/%u)\n",
                     static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), g_heap_next - base,
                     static_cast<uint32_t>(limit > base ? limit - base : 0));
        oom_histogram();
        return 0;
    }
    g_heap_next = static_cast<uint32_t>(end);
    std::memset(gptr(static_cast<uint32_t>(result)), 0, size);
    if (g_heap_block_count < kHeapMaxBlocks) {
        g_heap_blocks[g_heap_block_count++] =
            HeapBlockRecord{static_cast<uint32_t>(result), static_cast<uint32_t>(size), 0, 0};
    }
    const uint32_t n = ++s_bump_allocs;
    if (n <= 32 || n % 512 == 0) {
        std::fprintf(stderr,
                     "  [HEAP] #%d: size=%u align=%u \xE2\x86\x92 0x%08X..0x%08X (used %u/%u)\n",
                     static_cast<int>(n), static_cast<uint32_t>(size), alignment,
                     static_cast<uint32_t>(result), static_cast<uint32_t>(end), g_heap_next - base,
                     static_cast<uint32_t>(limit - base));
        std::fflush(stderr);
    }
    return static_cast<uint32_t>(result);
}

void xbox_HeapFree(uint32_t address) {
    std::unique_lock<std::shared_mutex> lock(g_heap_lock);
    heap_free_locked(address);
}

uint32_t xbox_HeapBlockSize(uint32_t address) {
    if (address == 0) return 0;
    std::shared_lock<std::shared_mutex> lock(g_heap_lock);
    const int64_t i = find_preceding(address);
    if (i < 0) return 0;
    const HeapBlockRecord& r = g_heap_blocks[i];
    const uint64_t end = uint64_t{r.address} + r.size;
    if (r.free || address >= end) return 0;
    return static_cast<uint32_t>(end - address);
}

// ---------------------------------------------------------------- threads

uint32_t xbox_AllocThreadTib() {
    const uint32_t total = g_tls_total;
    if (total == 0) return 0;
    const uint32_t t = xbox_HeapAlloc(total + 128, 16);
    if (!t) return 0;
    gmemcpy(t, kThreadBlockVa, 64);
    gmemcpy(t + 64, g_tls_template_va, total);
    gmemset(t + 64 + total, 0, 64);
    st32(t + 0, 0xFFFFFFFFu);
    st32(t + 64, t + 64 + total);
    st32(t + 4, t + 64 + total);
    return t;
}

uint32_t xbox_AllocThreadStack() {
    int n = s_thread_stacks.load();
    do {
        if (n >= kMaxThreadStacks) return 0;
    } while (!s_thread_stacks.compare_exchange_weak(n, n + 1));
    const uint32_t start = xbox_HeapAlloc(kThreadStackSize, 4096);
    if (!start) {
        s_thread_stacks.fetch_sub(1);
        return 0;
    }
    return start + kThreadStackTop;
}

void xbox_FreeThreadStack(uint32_t initial_esp) {
    if (initial_esp < kThreadStackTop) return;
    bool freed;
    {
        std::unique_lock<std::shared_mutex> lock(g_heap_lock);
        freed = heap_free_locked(initial_esp - kThreadStackTop);
    }
    // Only a stack that was really given back makes room for another: a
    // stray or repeated free must not let more than eight stacks live.
    if (!freed) return;
    int n = s_thread_stacks.load();
    while (n > 0 && !s_thread_stacks.compare_exchange_weak(n, n - 1)) {
    }
}

// ---------------------------------------------------------------- contiguous window

uint32_t xbox_ContiguousAllocEx(uint32_t size, uint32_t alignment, uint32_t lowest,
                                uint32_t highest) {
    uint64_t align = kPage;
    while (align < alignment) align <<= 1;
    if (align > 0x80000000u) align = 0x80000000u;
    const uint64_t pages = (std::max<uint64_t>(size, 1) + kPage - 1) / kPage;
    const uint64_t a = align / kPage;
    const uint64_t end_page = highest < 0x3FDFFFFu ? (uint64_t{highest} + 1) / kPage : kArenaPages;
    const uint64_t low_page = (uint64_t{lowest} + kPage - 1) / kPage;

    const bool avoid = avoid_image_switch();
    const uint64_t img_lo = g_xbox_image_lo / kPage;
    const uint64_t img_hi = (uint64_t{g_xbox_image_hi} + kPage - 1) / kPage;

    contig_lock();
    int64_t found = -1;
    for (int pass = avoid ? 0 : 1; pass < 2 && found < 0; ++pass) {
        const bool avoiding = pass == 0;
        auto blocked = [&](uint64_t k) {
            return s_page_map[k] != 0 || (avoiding && k >= img_lo && k < img_hi);
        };
        uint64_t m = round_up(std::max<uint64_t>(s_hint, low_page), a);
        for (;;) {
            if (m + pages > end_page) break;
            if (highest >= 0x1000FFFu && m <= 4095 && m + pages > 3840) {
                m = round_up(4096, a);
                continue;
            }
            uint64_t k = m;
            while (k < m + pages && !blocked(k)) ++k;
            if (k == m + pages) {
                found = static_cast<int64_t>(m);
                break;
            }
            while (k < end_page && blocked(k)) ++k;
            if (k >= end_page) break;
            m = round_up(k, a);
        }
    }

    if (found < 0) {
        uint32_t longest = 0, run = 0;
        for (uint32_t k = 0; k < kArenaPages; ++k) {
            run = s_page_map[k] ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        std::fprintf(stderr,
                     "  [CONTIG] arena exhausted (%u requested, align %u, phys 0x%08X..0x%08X; %u of "
                     "%u KB in use, largest free run %u KB)\n",
                     size, static_cast<uint32_t>(align), lowest, highest, s_in_use * 4, kArenaKb,
                     longest * 4);
        std::fflush(stderr);
        contig_unlock();
        return 0;
    }

    const uint32_t first = static_cast<uint32_t>(found);
    const uint32_t n = static_cast<uint32_t>(pages);
    const uint32_t address = kContigVa + first * kPage;
    contig_mark(first, n);
    contig_report("alloc", address, n);
    contig_unlock();

    VirtualProtect(gptr(address), uint64_t{n} * kPage, PAGE_READWRITE, nullptr);
    std::memset(gptr(address), 0, uint64_t{n} * kPage);
    return address;
}

uint32_t xbox_ContiguousAlloc(uint32_t size, uint32_t alignment) {
    return xbox_ContiguousAllocEx(size, alignment, 0, 0xFFFFFFFFu);
}

void xbox_ContiguousClaim(uint32_t address, uint32_t size) {
    if (address < kContigVa || size == 0) return;
    const uint64_t off = address - kContigVa;
    const uint64_t first = off / kPage;
    const uint64_t end = (off + size + kPage - 1) / kPage;
    if (end > kContigPages) return;
    contig_lock();
    uint64_t k = first;
    while (k < end) {
        if (s_page_map[k]) {
            ++k;
            continue;
        }
        const uint64_t start = k;
        while (k < end && !s_page_map[k]) ++k;
        const uint32_t n = static_cast<uint32_t>(k - start);
        contig_mark(static_cast<uint32_t>(start), n);
        contig_report("claim", kContigVa + static_cast<uint32_t>(start) * kPage, n);
    }
    contig_unlock();
}

int xbox_ContiguousFree(uint32_t address) {
    if (address < kContigVa || address > kContigEnd) return 0;
    if (!reclaim_switch()) return 1;
    const uint32_t off = address - kContigVa;
    const uint32_t page = off / kPage;
    contig_lock();
    if (off % kPage == 0 && s_page_map[page] && s_run[page]) {
        const uint32_t n = s_run[page];
        std::memset(&s_page_map[page], 0, n);
        s_in_use -= n;
        s_run[page] = 0;
        if (page < s_hint) s_hint = page;
        ++s_contig_frees;
        contig_report("free", address, n);
        contig_unlock();
        return 1;
    }
    contig_unlock();
    if (s_bad_frees.take()) {
        std::fprintf(stderr, "  [CONTIG] free of 0x%08X: not the start of a block, ignored\n", address);
    }
    return 0;
}

uint32_t xbox_ContiguousBlockSize(uint32_t address) {
    if (address < kContigVa || address > kContigEnd) return 0;
    const uint32_t off = address - kContigVa;
    const uint32_t page = off / kPage;
    contig_lock();
    uint32_t result = 0;
    if (s_page_map[page]) {
        uint32_t s = page;
        while (s > 0 && s_run[s] == 0) --s;
        const uint64_t end = (uint64_t{s} + s_run[s]) * kPage;
        if (end > off) result = static_cast<uint32_t>(end - off);
    }
    contig_unlock();
    return result;
}

uint32_t xbox_ContiguousInUseBytes() { return __atomic_load_n(&s_in_use, __ATOMIC_RELAXED) * kPage; }

uint32_t xbox_ContiguousAllocatedBytes() { return __atomic_load_n(&s_high_water, __ATOMIC_RELAXED); }

const uint8_t* xbox_ContiguousPageMap() { return s_page_map; }

// ---------------------------------------------------------------- physical names

namespace {

bool is_heap_address(uint32_t address) {
    return address >= stack_end() && address <= kLowRamTop && address < ram_end();
}

bool alias_in_force() {
    const uint64_t ram = xbox_GetMappedSize();
    return alias_switch() && g_layout.mirrors[0] != nullptr && ram >= 0x4000000 && ram <= 0x8000000;
}

}  // namespace

uint32_t xbox_PhysRamName(uint32_t address) {
    if (!is_heap_address(address)) return address;
    if (alias_in_force()) return address + static_cast<uint32_t>(xbox_GetMappedSize());
    xbox_PhysNoteRamName(address);
    return address;
}

void xbox_PhysNoteRamName(uint32_t address) {
    if (!is_heap_address(address)) return;
    set_byte(&g_phys_ram_named[address / kPage], 1);
    std::shared_lock<std::shared_mutex> lock(g_heap_lock);
    const int64_t i = find_preceding(address);
    if (i < 0) return;
    HeapBlockRecord& r = g_heap_blocks[i];
    if (!r.free && address < uint64_t{r.address} + r.size) set_byte(&r.named, 1);
}

int xbox_PhysRamNamedAt(uint32_t physical) {
    if (physical > kLowRamTop) return 0;
    if (!__atomic_load_n(&g_phys_ram_named[physical / kPage], __ATOMIC_RELAXED)) return 0;
    std::shared_lock<std::shared_mutex> lock(g_heap_lock);
    const int64_t i = find_preceding(physical);
    if (i < 0) return 1;
    const HeapBlockRecord& r = g_heap_blocks[i];
    if (physical >= uint64_t{r.address} + r.size) return 1;
    return !r.free && __atomic_load_n(&r.named, __ATOMIC_RELAXED) ? 1 : 0;
}

uint32_t xbox_PhysRamAlias() {
    return alias_in_force() ? static_cast<uint32_t>(xbox_GetMappedSize()) : 0;
}

const uint8_t* xbox_PhysRamNameMap() { return g_phys_ram_named; }

// ---------------------------------------------------------------- reserve allocator

uint32_t xbox_ReserveAlloc(uint32_t size, uint32_t alignment) {
    const uint64_t mapped = xbox_GetMappedSize();
    if (mapped <= g_xbox_total_ram || size == 0) return 0;
    const uint64_t align = alignment ? alignment : 4096;
    std::lock_guard<std::mutex> lock(s_reserve_lock);
    const uint64_t cursor = std::max<uint64_t>(g_layout.reserve_cursor, g_xbox_total_ram);
    const uint64_t result = round_up(cursor, align);
    if (result + size > mapped) return 0;
    g_layout.reserve_cursor = static_cast<uint32_t>(result + size);
    return static_cast<uint32_t>(result);
}

// ---------------------------------------------------------------- reset

void guest_alloc_reset() {
    {
        std::unique_lock<std::shared_mutex> lock(g_heap_lock);
        g_heap_block_count = 0;
        s_bump_allocs = s_frees_asked = s_frees_matched = 0;
        s_oom_histogram_written = false;
        std::memset(g_phys_ram_named, 0, sizeof g_phys_ram_named);
    }
    s_thread_stacks.store(0);
    contig_lock();
    std::memset(s_page_map, 0, sizeof s_page_map);
    std::memset(s_run, 0, sizeof s_run);
    s_hint = s_in_use = s_peak = s_high_water = 0;
    s_contig_allocs = s_contig_frees = 0;
    s_first_report = -1.0;
    s_last_report_pages = s_report_count = 0;
    s_bad_frees.reset();
    contig_unlock();
    std::lock_guard<std::mutex> lock(s_reserve_lock);
    g_layout.reserve_cursor = static_cast<uint32_t>(std::min<uint64_t>(g_xbox_total_ram, UINT32_MAX));
}
