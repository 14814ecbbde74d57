// Heap registration methods, heap-list teardown and the memory reports.
#include "game/obj/heap_reports.h"

#include "game/core/heap/heap.h"
#include "game/heap/print_test_support.h"

namespace {

using namespace print_test;
using front_test::Call;
using front_test::g_calls;
using front_test::marked;
using front_test::marker;
using front_test::record;
using namespace mirel;

template <uint32_t Slot>
void stat() {
    record(Slot, 0);
    g_cpu.eax = 1000 + Slot;
    ret();
}
void heap_class() {  // slot 20: the class whose name is "Pool"
    g_cpu.eax = 0x00AD0000;
    ret();
}
void context_id_value() {  // slot 25 (id) -> 100 + id
    record(25, 1);
    g_cpu.eax = 100 + arg(1);
    ret(4);
}

class ObjHeapReports : public PrintTest {
protected:
    static constexpr uint32_t kFramework = 0x00880000;
    uint32_t ctx = 0;
    void SetUp() override {
        PrintTest::SetUp();
        heap_slot(20, &heap_class);
        heap_slot(34, &stat<34>);
        heap_slot(40, &stat<40>);
        heap_slot(85, &marked<85, 1>);
        heap_slot(96, &marked<96, 0>);
        heap_slot(25, &marked<25, 0>);
        context_slot(25, &context_id_value);
        context_slot(64, &marked<64, 2>);
        words(0x00AD0000 + 28, {cstr(0x00AD0100, "Pool")});
        ctx = context(0, {});
        cstr(0x0030AC04, "?");
        cstr(0x003112FC, "/");
        cstr(0x0031B3A8, "== %s ==");
        cstr(0x0031B9E4, "%s: id %u %s");
        cstr(0x0031B9B0, "first %s %u");
        cstr(0x0031B9F4, "heap report");
        cstr(0x0031BA04, "counters");
        cstr(0x0031BA20, "full report");
        cstr(0x0031BA3C, "list %s");
        std::string many;
        for (int i = 0; i < 14; ++i) many += i ? " %u" : "%u";
        cstr(0x0031B518, many);
        cstr(0x0031B790, many.substr(0, 12 * 3 - 1));
        for (uint32_t id = 0; id < 46; ++id) {
            st32(core::kBuiltinHeapNames + 4 * id, cstr(0x00AE0000 + 0x20 * id, "id" + std::to_string(id)));
        }
    }
    void context_slot(uint32_t n, mirel_fn fn) {
        st32(kCtxVt + 4 * n, kFn + 0x800 + 16 * n);
        place(kFn + 0x800 + 16 * n, fn);
    }
    void serve(uint32_t id, uint32_t heap) {
        st32(ctx + core::kContextSlots + core::kContextSlotSize * id, heap);
    }
};

TEST_F(ObjHeapReports, RegisterCopiesTheSwitchAndEntersTheList) {
    const uint32_t h = heap(1, true);
    list(0x00810000, true, {heap(2, true)});
    st32(ld32(core::kHeapListOdd) + 8, 8);  // room for eight entries
    st8(heaps::kStatsSwitch, 0x5A);
    method(&obj_heap_register, h);
    EXPECT_EQ(ld8(h + 104), 0x5Au);
    EXPECT_EQ(ld32(ld32(0x00810000) + 4), h);
    EXPECT_EQ(ld8(h + front_test::kHeapByte), 3u);
    method(&obj_heap_unregister, h);
    EXPECT_EQ(ld32(ld32(0x00810000) + 4), 0u);
    EXPECT_EQ(ld32(0x00810000 + 4), 2u) << "the count stays";
}

TEST_F(ObjHeapReports, ListsTeardownFreesBothListsAndContinuesInSlot96) {
    const uint32_t fw_heap = heap(60), object = heap(61);
    words(kFramework, {1});
    st32(kFramework + 0x30, fw_heap);
    st32(core::kFrameworkContextPtr, kFramework);
    const uint32_t a = list(0x00800000, false, {heap(0)});
    const uint32_t b = list(0x00810000, true, {});
    EXPECT_EQ(plain(&obj_heap_lists_teardown, object), marker(96));
    EXPECT_EQ(g_calls, (std::vector<Call>{{fw_heap, 64, {ld32(a)}},
                                          {fw_heap, 64, {a}},
                                          {fw_heap, 64, {ld32(b)}},
                                          {fw_heap, 64, {b}},
                                          {object, 96, {}}}));
    EXPECT_EQ(ld32(core::kHeapListEven), 0u);
    EXPECT_EQ(ld32(core::kHeapListOdd), 0u);

    g_calls.clear();
    EXPECT_EQ(plain(&obj_heap_lists_teardown, object), marker(96));
    EXPECT_EQ(g_calls, (std::vector<Call>{{object, 96, {}}})) << "no lists: nothing freed";
}

TEST_F(ObjHeapReports, HeapStatsAndGlobalCounters) {
    const uint32_t h = heap(1);
    for (uint32_t i = 0; i < 12; ++i) st32(h + 8 + 8 * i, i + 1);
    method(&obj_heap_print_stats, h, cstr(0x00A90000, ""));
    EXPECT_EQ(g_journal, line1("1 2 3 4 5 6 7 8 9 10 11 12 1034 1040"));
    EXPECT_EQ(g_calls, (std::vector<Call>{{h, 40, {}}, {h, 34, {}}}));
    g_journal.clear();
    method(&obj_heap_print_stats, h, cstr(0x00A90000, "Pool"));
    EXPECT_EQ(g_journal.size(), 6u) << "title line and statistics line";

    g_journal.clear();
    uint32_t v = 1;
    for (const uint32_t* group : {heaps::kGlobalBytes, heaps::kGlobalBytes2, heaps::kGlobalBlocks}) {
        for (int i = 0; i < 4; ++i) st64(group[i], 0x100000000ull * 7 + v++);
    }
    plain(&obj_print_alloc_counters, 0u);
    EXPECT_EQ(g_journal, line1("1 2 3 4 5 6 7 8 9 10 11 12"));
}

TEST_F(ObjHeapReports, PerIdReport) {
    const uint32_t h = heap(1);
    serve(3, h);
    serve(5, heap(2));
    serve(7, h);
    method(&obj_heapctx_print_heap, ctx, 0u, h);
    EXPECT_EQ(g_journal, lines1({"heap report: id 103 Pool", "heap report: id 107 Pool",
                                 "first id3 3"}));
    EXPECT_EQ(front_test::FrontTest::calls_of(85), (std::vector<Call>{{h, 85, {0}}}));

    g_journal.clear();
    g_calls.clear();
    const uint32_t lone = heap(4);
    method(&obj_heapctx_print_heap, ctx, cstr(0x00A90000, "T"), lone);
    EXPECT_EQ(g_journal, line1("== T =="));
    EXPECT_EQ(g_calls, (std::vector<Call>{{lone, 85, {0}}}));

    g_journal.clear();
    g_calls.clear();
    method(&obj_heapctx_print_heap, ctx, 0u, 0u);
    EXPECT_EQ(g_journal, line1("== heap report ==")) << "a null heap serves no id";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ObjHeapReports, FullReportNamesEachHeapOnceAndPrintsTheTitleAsText) {
    const uint32_t h1 = heap(1), h2 = heap(2);
    serve(0, h2);
    serve(4, h1);
    serve(9, h2);
    serve(45, h1);
    const uint32_t provider = heap(50);
    st32(0x003B66B4, provider);
    g_cpu.eax = 0;
    EXPECT_EQ(method(&obj_heapctx_print_all, ctx, cstr(0x00A90000, "%s%n")), 1034u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{ctx, 64, {0, h2}},
                                          {ctx, 64, {0, h1}},
                                          {provider, 34, {}}}));
    std::vector<std::string> expected = {"1:%s%n", "flush1", "fflush1"};
    for (const std::string& e : lines1({"/", "== counters ==", "0 0 0 0 0 0 0 0 0 0 0 0"})) {
        expected.push_back(e);
    }
    EXPECT_EQ(g_journal, expected);

    g_journal.clear();
    st32(0x003B66B4, 0);
    EXPECT_EQ(method(&obj_heapctx_print_all, ctx, 0u), 0u) << "no memory provider";
    EXPECT_EQ(g_journal[0], "1:full report");
}

TEST_F(ObjHeapReports, ListReport) {
    const uint32_t obj = 0x00AF0000, arr = 0x00AF1000, entries = 0x00AF2000;
    const uint32_t e1 = heap(1), e2 = heap(2);
    words(obj, {0, 1, 0, 0, 0, arr});
    words(arr, {0, 1, 3, 3, entries});
    words(entries, {0, 0, 0});
    method(&obj_print_list_report, obj);
    EXPECT_EQ(g_journal, line1("list ?"));
    EXPECT_TRUE(g_calls.empty());

    g_journal.clear();
    words(entries, {e1, 0, e2});
    st32(obj + 8, cstr(0x00AF3000, "Nodes"));
    method(&obj_print_list_report, obj);
    EXPECT_EQ(g_journal, lines1({"list Nodes", "/", "/"}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{e1, 25, {}}, {e2, 25, {}}}));
}

TEST_F(ObjHeapReports, FieldReport) {
    const uint32_t obj = 0x00AF0000;
    const uint32_t offsets[17] = {8, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80};
    const uint32_t formats[17] = {0x0031BC60, 0x0031BC40, 0x0031BC20, 0x0031BC00, 0x0031BBE0,
                                  0x0031BBBC, 0x0031BB9C, 0x0031BB7C, 0x0031BB5C, 0x0031BB3C,
                                  0x0031BB1C, 0x0031BAFC, 0x0031BADC, 0x0031BABC, 0x0031BA9C,
                                  0x0031BA7C, 0x0031BA5C};
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 17; ++i) {
        const bool value = offsets[i] == 28 || offsets[i] == 32 || offsets[i] == 36 ||
                           offsets[i] == 80;
        cstr(formats[i], "f" + std::to_string(i) + (value ? " %u" : " %s"));
        if (value) {
            st32(obj + offsets[i], 500 + i);
            expected.push_back("f" + std::to_string(i) + " " + std::to_string(500 + i));
        } else if (i % 2 == 0) {
            st32(obj + offsets[i], cstr(0x00AF4000 + 0x20 * i, "t" + std::to_string(i)));
            expected.push_back("f" + std::to_string(i) + " t" + std::to_string(i));
        } else {
            expected.push_back("f" + std::to_string(i) + " ?");
        }
    }
    method(&obj_print_field_report, obj);
    std::vector<std::string> lines;
    for (const std::string& e : g_journal) {
        if (e.rfind("1:", 0) == 0) lines.push_back(e.substr(2));
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(g_journal.size(), 17u * 3);
}

}  // namespace
