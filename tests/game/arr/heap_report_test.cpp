// The heap statistics line and the heap key check.
#include "game/arr/heap_report.h"

#include "game/heap/print_test_support.h"

namespace {

using namespace print_test;
using front_test::Call;
using front_test::g_calls;
using front_test::record;
using namespace mirel;

// Statistics slots answer 1000 + slot; slot 97 answers the heap's word +0x20.
template <uint32_t Slot>
void stat() {
    record(Slot, 0);
    g_cpu.eax = Slot == 97 ? ld32(g_cpu.ecx + 0x20) : 1000 + Slot;
    ret();
}
void context_heap_name() {
    record(24, 1);
    g_cpu.eax = arg(1) == 0x77 ? 0x00AA0000 : 0;
    ret(4);
}
void resolver_lookup() {
    record(93, 1);
    g_cpu.eax = arg(1) + 1;
    ret(4);
}
void table_lookup() {  // the block-owner table: key 0x55 -> heap byte 4
    record(28, 3);
    const bool known = arg(2) == 0x55;
    if (known) st32(arg(3), 4);
    st32(arg(1), ld32(known ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = arg(1);
    ret(12);
}

class ArrHeapReport : public PrintTest {
protected:
    uint32_t h = 0;
    void SetUp() override {
        PrintTest::SetUp();
        heap_slot(40, &stat<40>);
        heap_slot(45, &stat<45>);
        heap_slot(46, &stat<46>);
        heap_slot(89, &stat<89>);
        heap_slot(97, &stat<97>);
        heap_slot(99, &stat<99>);
        heap_slot(100, &stat<100>);
        st32(kCtxVt + 4 * 24, kFn + 0x800 + 16 * 24);
        place(kFn + 0x800 + 16 * 24, &context_heap_name);
        base_context(context(0, {}));
        cstr(0x00AA0000, "main");
        cstr(0x0031B3A8, "== %s ==");
        cstr(0x0031B3A0, "(none)");
        cstr(0x0031B1B0, "%s %u %u %u %u %u %u %u %u %u %u");
        h = heap(0);
        st32(h + 0x20, 0x77);
        st32(h + 0x88, 10);
        st32(h + 0x8C, 3);
        st32(h + 0xA8, 8);
    }
    std::vector<uint32_t> slots_called() {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls) v.push_back(c.slot);
        return v;
    }
};

TEST_F(ArrHeapReport, TitleAndStatisticsLine) {
    method(&arr_heap_report, h, cstr(0x00A90000, "Heaps"));
    EXPECT_EQ(g_journal, lines1({"== Heaps ==", "main 1045 1046 1099 1100 10 3 7 8 1040 1089"}));
    EXPECT_EQ(slots_called(), (std::vector<uint32_t>{97, 97, 24, 89, 40, 100, 99, 46, 45}));
    EXPECT_EQ(calls_of(24), (std::vector<Call>{{kCtx, 24, {0x77}}}));
}

TEST_F(ArrHeapReport, NoTitleNoNameNoLog) {
    st32(h + 0x20, 0);
    st32(cio::kDebugLog, 0);
    for (uint32_t title : {0u, cstr(0x00A90000, "")}) {
        g_journal.clear();
        g_calls.clear();
        method(&arr_heap_report, h, title);
        EXPECT_EQ(g_journal, (std::vector<std::string>{"fflush1"}));
        EXPECT_EQ(slots_called(), (std::vector<uint32_t>{97, 89, 40, 100, 99, 46, 45}));
    }
    st32(cio::kDebugLog, kLogs);
    g_journal.clear();
    st32(h + 0x20, 0x78);  // the context has no name for it
    method(&arr_heap_report, h, 0u);
    EXPECT_EQ(g_journal, line1("(none) 1045 1046 1099 1100 10 3 7 8 1040 1089"));
    g_journal.clear();
    method(&arr_heap_report_flush_tail, h, 0u);
    EXPECT_EQ(g_journal, (std::vector<std::string>{"flush1", "fflush1"}));
}

TEST_F(ArrHeapReport, MatchesKeyThroughResolverOrBlockOwnerTable) {
    const uint32_t resolver = 0x00AB0000, resolver_vt = 0x00AB1000;
    st32(resolver, resolver_vt);
    st32(resolver_vt + 4 * 93, kFn + 0x1D00);
    place(kFn + 0x1D00, &resolver_lookup);
    st8(h + 0x71, 1);
    st32(h + 0xB4, resolver);
    st32(h + 0x78, 0x42);
    g_cpu.eax = 0xFFFFFF00;
    EXPECT_EQ(method(&arr_heap_matches_key, h, 0x41u) & 0xFF, 1u);
    EXPECT_EQ(method(&arr_heap_matches_key, h, 0x40u) & 0xFF, 0u);
    st32(h + 0xB4, 0);
    EXPECT_EQ(method(&arr_heap_matches_key, h, 0x41u) & 0xFF, 0u) << "no resolver";

    st8(h + 0x71, 0);
    const uint32_t table = 0x00AC0000, table_vt = 0x00AC1000;
    st32(table, table_vt);
    st32(table_vt + 4 * 28, kFn + 0x1D10);
    place(kFn + 0x1D10, &table_lookup);
    st32(0x003B7238, table);
    const uint32_t other = heap(1);
    list(0x00800000, false, {other, heap(2), h});
    EXPECT_EQ(method(&arr_heap_matches_key, h, 0x55u) & 0xFF, 1u);
    EXPECT_EQ(method(&arr_heap_matches_key, other, 0x55u) & 0xFF, 0u);
    EXPECT_EQ(method(&arr_heap_matches_key, h, 0x56u) & 0xFF, 0u);

    g_cpu.eax = 0x12345678;
    method(&arr_heap_matches_key_return, h, 0x55u);
    EXPECT_EQ(g_cpu.eax, 0x12345678u);
}

}  // namespace
