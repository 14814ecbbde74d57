// Memory dumps on captured output (console and file), heap reports under the
// heap's lock, and the listing of a heap's blocks.
#include "heap_world.h"

void stream_memory_dump();
void stream_dump_used_range();
void stream_dump_whole_range();
void stream_heap_report();
void stream_heap_report_logged();
void stream_heap_list_blocks();

namespace {

using namespace world;

// Output items as "format(values)"; the format texts name their values.
std::vector<std::string> g_out;
uint32_t g_flushes = 0;

std::string item(uint32_t format, uint32_t first_value_at) {
    const std::string f = gstr(format);
    int n = 0;
    if (f[0] == 'u') n = f[1] <= '4' ? 1 : 2;
    if (f == "short") n = 2;
    if (f == "full") n = 1;
    std::string s = f;
    for (int i = 0; i < n; ++i) s += " " + hex(ld32(first_value_at + 4 * i));
    return s;
}
void sv_debug_print() {  // cdecl (format, values...)
    g_out.push_back(item(arg(1), argp(2)));
    ret();
}
void sv_flush() {
    ++g_flushes;
    ret();
}
void sv_stream_print() {  // cdecl (stream, format, values...)
    g_out.push_back("file " + item(arg(2), argp(3)));
    ret();
}
void sv_open() {  // (name, mode)
    log("open " + str(arg(1)) + " " + str(arg(2)));
    g_cpu.eax = str(arg(1)) == "bad" ? 0 : g_cpu.ecx;
    ret(8);
}
void sv_close() {
    log("close");
    ret();
}
void sv_ctx_heap() {  // context slot 22
    log("heap for " + std::to_string(arg(1)));
    g_cpu.eax = 0x00ABC000;
    ret(4);
}

class MemoryDump : public World {
protected:
    uint32_t stream_vt = 0;
    void SetUp() override {
        World::SetUp();
        g_out.clear();
        g_flushes = 0;
        const char* units[8] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"};
        const uint32_t at[8] = {0x00325A10, 0x00325A08, 0x00325A00, 0x003259F8,
                                0x003259EC, 0x003259E0, 0x003259D4, 0x003259C8};
        for (int i = 0; i < 8; ++i) cstr(at[i], units[i]);
        cstr(0x00325A24, "short");
        cstr(0x00325A18, "full");
        cstr(0x003112FC, "end");
        cstr(0x003201E8, "w");
        place(kDebugPrint, &sv_debug_print);
        place(kLogFlush, &sv_flush);
        stream_vt = make_class(kStreamClass, 0x00600800);
        set_slot(stream_vt, 23, &sv_open);
        set_slot(stream_vt, 24, &sv_close);
        set_slot(stream_vt, 29, &sv_stream_print);
        set_slot(kContextVt, 22, &sv_ctx_heap);
        st32(0x003949C8, 9);
        st32(0x003949AC, 8);
        for (uint32_t i = 0; i < 32; ++i) st8(0x00100000 + i, static_cast<uint8_t>(0x10 + i));
    }
    std::vector<std::string> dump(uint32_t width, uint32_t per_row, uint32_t digits, uint32_t start,
                                  uint64_t length, uint32_t file = 0) {
        g_out.clear();
        const uint32_t esp = g_cpu.esp;
        ccall(&stream_memory_dump, width, per_row, digits, start, static_cast<uint32_t>(length),
              static_cast<uint32_t>(length >> 32), file);
        EXPECT_EQ(g_cpu.esp, esp);
        return g_out;
    }
    using V = std::vector<std::string>;
};

TEST_F(MemoryDump, WidthsDigitsAndLengths) {
    struct Case {
        uint32_t width, per_row, digits, length;
        std::vector<std::string> out;
    } cases[] = {
        {0, 4, 0, 2, {"u1 10", "u1 11", "end"}},
        {9, 4, 0, 8, {"u8 13121110 17161514", "end"}},
        {3, 4, 0, 3, {"u3 121110", "end"}},
        {4, 16, 0, 12, {"u4 13121110", "u4 17161514", "u4 1B1A1918", "end"}},
        {4, 16, 4, 0, {"short 4 0", "u4 13121110", "end"}},
        {4, 1, 8, 8, {"full 100000", "u4 13121110", "end", "full 100004", "u4 17161514", "end"}},
        {2, 2, 0, 8, {"u2 1110", "u2 1312", "end", "u2 1514", "u2 1716", "end"}},
        {2, 0, 0, 4, {"u2 1110", "end", "u2 1312", "end"}},
        {4, 4, 0, 6, {"u4 13121110", "u4 17161514", "end"}},
        {5, 1, 0, 5, {"u5 13121110 14", "end"}},
    };
    uint32_t items_printed = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(dump(c.width, c.per_row, c.digits, 0x00100000, c.length), c.out)
            << c.width << " " << c.per_row << " " << c.digits << " " << c.length;
        items_printed += static_cast<uint32_t>(c.out.size());
    }
    EXPECT_EQ(g_flushes, items_printed);  // every item flushed on the console
    EXPECT_EQ(dump(1, 4, 4, 0x00123456, 0).front(), "short 4 3456");
    EXPECT_EQ(dump(1, 4, 2, 0x00123456, 0).front(), "short 2 56");
}

TEST_F(MemoryDump, RangesEndAtFourGibibytes) {
    for (uint32_t i = 0; i < 8; ++i) st8(0xFFFFFFF8u + i, static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(dump(4, 16, 0, 0xFFFFFFF8u, 0x100), (V{"u4 A3A2A1A0", "u4 A7A6A5A4", "end"}));
    EXPECT_EQ(dump(4, 16, 0, 0xFFFFFFFEu, 2), (V{"u4 A7A6", "end"}));
    EXPECT_EQ(dump(8, 16, 0, 0xFFFFFFFCu, 0x200000000ull), (V{"u8 A7A6A5A4 0", "end"}));
}

TEST_F(MemoryDump, ToAFileOrNothingWhenItDoesNotOpen) {
    EXPECT_EQ(dump(4, 4, 0, 0x00100000, 8, text("dump.txt")),
              (V{"file u4 13121110", "file u4 17161514", "file end"}));
    EXPECT_EQ(g.calls, (V{"heap for 9", "open dump.txt w", "close"}));
    ASSERT_EQ(g.created.size(), 1u);
    EXPECT_EQ(g.heap_of[g.created[0]], 0x00ABC000u);
    EXPECT_EQ(refs(g.created[0]), 0u);
    EXPECT_EQ(g_flushes, 0u);
    g.calls.clear();
    st8(kAltSwitch, 1);
    EXPECT_TRUE(dump(4, 4, 0, 0x00100000, 8, text("bad")).empty());
    EXPECT_EQ(g.calls, (V{"heap for 8", "open bad w"}));
    EXPECT_EQ(refs(g.created[1]), 0u);
}

TEST_F(MemoryDump, RegionsDumpTheirUsedOrWholeRange) {
    const uint32_t region = alloc(0x100);
    st32(region + 0x74, 0x00100000);
    st64(region + 0x78, 12);
    st32(region + 0x84, 0x00100004);
    g_out.clear();
    thiscall(&stream_dump_used_range, region, 4u, 16u, 0u, 0u);
    EXPECT_EQ(g_out, (V{"u4 13121110", "end"}));
    g_out.clear();
    const uint32_t esp = g_cpu.esp;
    thiscall(&stream_dump_whole_range, region, 4u, 16u, 0u, 0u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(g_out, (V{"u4 13121110", "u4 17161514", "u4 1B1A1918", "end"}));
}

// ------------------------------------------------------- heap reports

void sv_lock_take() {
    log("lock");
    ret(8);
}
void sv_lock_give() {
    log("unlock");
    ret(4);
}
void sv_printf() {
    log("printf " + str(arg(1)));
    ret();
}
void sv_channel2() {
    log("channel2 " + str(arg(1)) + " " + str(arg(2)));
    ret();
}
void sv_owner_heap() {
    g_cpu.eax = 0x00ABD000;
    ret();
}

class HeapReports : public MemoryDump {
protected:
    uint32_t heap = 0;
    void SetUp() override {
        MemoryDump::SetUp();
        cstr(0x00325A78, "dump report");
        cstr(0x00325CD8, "logged report");
        cstr(0x00325D18, "cannot open");
        place(kRtlPrintf, &sv_printf);
        place(kChannel2Print, &sv_channel2);
        place(0x0005A770, &sv_owner_heap);
        heap = alloc(0x200);
        const uint32_t lock = new_object(alloc(4 * 40));
        set_slot(ld32(lock), 31, &sv_lock_take);
        set_slot(ld32(lock), 29, &sv_lock_give);
        st32(heap + 0x74, lock);
    }
    void report(mirel_fn f, uint32_t file) {
        const uint32_t esp = g_cpu.esp;
        thiscall(f, heap, 4u, 16u, 8u, file);
        EXPECT_EQ(g_cpu.esp, esp);
    }
};

TEST_F(HeapReports, ToStandardOutputOrAFileUnderTheLock) {
    for (mirel_fn f : {&stream_heap_report, &stream_heap_report_logged}) {
        g.calls.clear();
        g_out.clear();
        report(f, 0);
        const std::string text_of = f == &stream_heap_report ? "dump report" : "logged report";
        EXPECT_EQ(g.calls, (V{"lock", "printf " + text_of, "unlock"}));
        g.calls.clear();
        report(f, text("heap.txt"));
        EXPECT_EQ(g.calls, (V{"lock", "open heap.txt w", "close", "unlock"}));
        EXPECT_EQ(g_out, V{"file " + text_of});
        EXPECT_EQ(g.heap_of[g.created.back()], 0x00ABD000u);
        EXPECT_EQ(refs(g.created.back()), 0u);
    }
}

TEST_F(HeapReports, FileThatDoesNotOpen) {
    report(&stream_heap_report_logged, text("bad"));
    EXPECT_EQ(g.calls, (V{"lock", "open bad w", "unlock"}));
    st32(heap + 0x98, 2);
    g.calls.clear();
    report(&stream_heap_report_logged, text("bad"));
    EXPECT_EQ(g.calls, (V{"lock", "open bad w", "channel2 cannot open bad", "unlock"}));
    g.calls.clear();
    report(&stream_heap_report, text("bad"));
    EXPECT_EQ(g.calls, (V{"lock", "open bad w", "unlock"}));
    st32(heap + 0x74, 0);
    g.calls.clear();
    report(&stream_heap_report, 0);
    EXPECT_EQ(g.calls, (V{"printf dump report"}));
}

// ------------------------------------------------------- block listing

void sv_set_capacity() {  // this = list; (count, size)
    log("capacity " + std::to_string(arg(1)));
    st32(g_cpu.ecx + 16, alloc(arg(1) * arg(2)));
    st32(g_cpu.ecx + 12, arg(1));
    ret(8);
}
uint32_t block_record(uint32_t address, uint32_t size, const std::string& a, const std::string& b) {
    const uint32_t r = alloc(0xB0);
    st32(r, address);
    st32(r + 4, size);
    gstrcpy(r + 8, a.c_str());
    gstrcpy(r + 0x58, b.c_str());
    return r;
}
template <uint32_t Slot>
void sv_collect() {  // heap slots 36..39 (list)
    log("collect " + std::to_string(Slot));
    list_push(arg(1), block_record(0x1000 * Slot, 0x10 * Slot, "a" + std::to_string(Slot),
                                   "b" + std::to_string(Slot)));
    ret(4);
}
void sv_prepare() {  // heap slot 23 (out)
    log("prepare");
    ret(4);
}
void sv_records_free() {  // records heap slot 64 (record)
    log("free " + hex(arg(1)));
    ret(4);
}
void sv_records_heap() {
    g_cpu.eax = 0x00ABE000;
    ret();
}
void sv_fflush() {
    log("fflush " + hex(arg(1)));
    ret();
}
void sv_alloc_init() {
    log("init " + std::to_string(ld32(g_cpu.ecx + 36)) + " " + hex(ld32(g_cpu.ecx + 12)) + " " +
        hex(ld32(g_cpu.ecx + 20)));
    ret();
}
void sv_alloc_add() {  // (record, 0)
    const uint32_t r = arg(1);
    log("add " + hex(ld32(r)) + " " + hex(ld32(r + 8)) + " " + hex(ld32(r + 12)) + " " + str(ld32(r + 0x38)) +
        " " + str(ld32(r + 0x40)) + " " + std::to_string(arg(2)));
    ret(8);
}
void sv_alloc_report() {  // (out, target)
    log("report " + hex(arg(2)));
    ret(8);
}
void sv_alloc_done() {
    log("done");
    ret();
}
void sv_block_line_print() {  // cdecl (format, values...)
    const std::string f = gstr(arg(1));
    std::string s = f;
    if (f == "title") s += " " + str(arg(2));
    if (f == "columns")
        for (uint32_t i = 2; i <= 6; ++i) s += " " + str(arg(i));
    if (f == "block")
        s += " " + hex(arg(2)) + " " + hex(arg(3)) + " " + hex(arg(4)) + " " + str(arg(5)) + " " + str(arg(6));
    log(s);
    ret();
}

class BlockListing : public HeapReports {
protected:
    void SetUp() override {
        HeapReports::SetUp();
        cstr(0x00325F04, "title");
        cstr(0x00325F0C, "heap blocks");
        cstr(0x00325EC0, "columns");
        const char* cols[5] = {"from", "to", "size", "kind", "name"};
        const uint32_t at[5] = {0x00325EE0, 0x00325EE8, 0x003170EC, 0x00325EEC, 0x00325EF8};
        for (int i = 0; i < 5; ++i) cstr(at[i], cols[i]);
        cstr(0x00325E9C, "block");
        place(kDebugPrint, &sv_block_line_print);
        place(kArrSetCapacity, &sv_set_capacity);
        place(kRtlFflush, &sv_fflush);
        make_class(kPointerListClass, 0x00600900);
        const uint32_t records = new_object(alloc(4 * 80));
        set_slot(ld32(records), 64, &sv_records_free);
        set_slot(kContextVt, 22, &sv_records_heap);
        records_heap = records;
        place(kHeapForId, &sv_heap_for_records);
        const uint32_t vt = alloc(4 * 64);
        st32(heap, vt);
        set_slot(vt, 23, &sv_prepare);
        set_slot(vt, 36, &sv_collect<36>);
        set_slot(vt, 37, &sv_collect<37>);
        set_slot(vt, 38, &sv_collect<38>);
        set_slot(vt, 39, &sv_collect<39>);
        set_slot(allocator_vt, 21, &sv_alloc_init);
        set_slot(allocator_vt, 24, &sv_alloc_add);
        set_slot(allocator_vt, 42, &sv_alloc_report);
        set_slot(allocator_vt, 22, &sv_alloc_done);
        st32(kIdRecords, 17);
    }
    static inline uint32_t records_heap = 0;
    static void sv_heap_for_records() {
        g_cpu.eax = arg(1) == 17 ? records_heap : 0;
        ret();
    }
    void list(uint32_t title, uint32_t target, std::vector<uint32_t> switches) {
        const uint32_t esp = g_cpu.esp;
        thiscall(&stream_heap_list_blocks, heap, title, target, switches[0], switches[1], switches[2],
                 switches[3]);
        EXPECT_EQ(g_cpu.esp, esp);
    }
};

TEST_F(BlockListing, NoCollectorsPrintsTitleAndColumnsOnly) {
    list(0, 0x77, {0, 0, 0, 0});
    EXPECT_EQ(g.calls, (V{"title heap blocks", "prepare", "capacity 1024", "columns from to size kind name",
                          "fflush 3B2C60"}));
    ASSERT_EQ(g.created.size(), 1u);  // the list only, no allocator
    EXPECT_EQ(g.heap_of[g.created[0]], records_heap);
    EXPECT_EQ(refs(g.created[0]), 0u);
}

TEST_F(BlockListing, LinesForEachRecordAndTheAllocatorReport) {
    list(text("mine"), 0x77, {1, 0, 0x100, 1});
    const V expect = {"title mine",
                      "prepare",
                      "capacity 1024",
                      "collect 36",
                      "collect 39",
                      "init 2 10 FFFFFFDF",
                      "add 1 24000 240 a36 b36 0",
                      "add 1 27000 270 a39 b39 0",
                      "report 77",
                      "done",
                      "columns from to size kind name",
                      "block 24000 24240 240 b36 a36",
                      g.calls.size() > 12 ? g.calls[12] : "",
                      "block 27000 27270 270 b39 a39",
                      g.calls.size() > 14 ? g.calls[14] : "",
                      "fflush 3B2C60"};
    EXPECT_EQ(g.calls, expect);
    ASSERT_EQ(g.calls.size(), 16u);
    EXPECT_EQ(g.calls[12], "free " + hex(items(g.created[0])[0]));
    EXPECT_EQ(g.calls[14], "free " + hex(items(g.created[0])[1]));
    // Without a report target no allocator is made.
    g.calls.clear();
    list(0, 0, {1, 1, 0, 0});
    for (const std::string& c : g.calls) EXPECT_NE(c.rfind("init", 0), 0u) << c;
}

}  // namespace
