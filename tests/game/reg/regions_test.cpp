// Memory-region listing: sorted inserts (equal starts, the wrapped window),
// the self, boundary, information and page-run listings, texts cut at 79
// characters, and regions skipped when no record can be had.
#include "game/reg/regions.h"

#include "game/heap/address_search.h"
#include "game/reg/accessors.h"
#include "game/heap/memory_services.h"
#include "heap_objects_test_support.h"

namespace {

using namespace heapobj_test;
using V = std::vector<uint32_t>;

inline bool g_listed = true;
inline uint32_t g_region_heap = 0;
constexpr uint32_t kOwnerText = 0x00780000, kPartText = 0x00780100;
constexpr uint32_t kObjVt = 0x00781000, kObjFn = 0x00782000;

void ctx_heap_for_id() {
    record(1022, 1);
    g_cpu.eax = arg(1) == 17 ? g_region_heap : 0;
    ret(4);
}
void ctx_name_of() {
    record(1024, 1);
    g_cpu.eax = kOwnerText;
    ret(4);
}
void obj_listed() {
    g_cpu.eax = 0x55555500u | (g_listed ? 1u : 0u);
    ret();
}
void obj_part() {
    g_cpu.eax = kPartText;
    ret();
}
// Slot 23: the info record at the object's +0x100 (21 words).
void obj_info() {
    gmemcpy(arg(1), g_cpu.ecx + 0x100, 84);
    ret(4);
}

class Regions : public HeapObjectsTest {
protected:
    static constexpr uint32_t kCtx = 0x00700000, kList = 0x00710000, kData = 0x00711000;
    static constexpr uint32_t kObj = 0x00720000, kState = 0x00730000, kBounds = 0x00731000;
    static constexpr uint32_t kHeapR = 0x00740000;
    void SetUp() override {
        HeapObjectsTest::SetUp();
        g_listed = true;
        g_region_heap = kHeapR;
        place(kCtxFn + 16 * 22, &ctx_heap_for_id);
        st32(kContextVt + 4 * 24, kCtxFn + 16 * 24);
        place(kCtxFn + 16 * 24, &ctx_name_of);
        place(reg::kCompareRegionStart, &heap_compare_first_words);
        words(kCtx, {kContextVt, 1});
        st32(core::kBaseContext, kCtx);
        st32(core::kContextStackIndex, 0);
        st32(reg::kRegionHeapId, 17);
        words(kHeapR, {kBlockHeapVt, 1});
        words(kList, {0, 1, 0, 64, kData});
        cstr(kOwnerText, "owner");
        cstr(kPartText, "part");
        for (uint32_t a : {0x003209B0u, 0x003209C8u, 0x003209E4u, 0x00320A00u})
            cstr(a, "self" + std::to_string(a & 0xFF));
        cstr(reg::kBoundaryFormat, "segment %d of %d (%s)");
        for (uint32_t n : {31u, 23u, 34u}) st32(kObjVt + 4 * n, kObjFn + 16 * n);
        place(kObjFn + 16 * 31, &obj_listed);
        place(kObjFn + 16 * 23, &obj_info);
        place(kObjFn + 16 * 34, &obj_part);
        words(kObj, {kObjVt, 1});
        st32(kObj + reg::kObjHeapState, kState);
        gmemset(kObj + 0x100, 0xFF, 84);
    }
    int32_t count() { return lds32(kList + 8); }
    uint32_t at(int32_t i) { return ld32(kData + 4 * static_cast<uint32_t>(i)); }
    V starts() {
        V v;
        for (int32_t i = 0; i < count(); ++i) v.push_back(ld32(at(i)));
        return v;
    }
    V sizes() {
        V v;
        for (int32_t i = 0; i < count(); ++i) v.push_back(ld32(at(i) + 4));
        return v;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> v;
        for (int32_t i = 0; i < count(); ++i) v.push_back(gstr(at(i) + 8));
        return v;
    }
    std::string owner(int32_t i) { return gstr(at(i) + 88); }
    void add_b(uint32_t start, uint32_t size = 0x10) {
        st32(kObj + 0x74, start);
        st32(kObj + 0x78, size);
        method(&reg_regions_add_self_b, kObj, kList);
    }
};

TEST_F(Regions, InsertsKeepStartOrderAndEqualStartsGoFirst) {
    for (uint32_t s : {0x3000u, 0x1000u, 0x5000u, 0x2000u}) add_b(s);
    EXPECT_EQ(starts(), V({0x1000, 0x2000, 0x3000, 0x5000}));
    const uint32_t old = at(1);
    add_b(0x2000, 0x99);
    EXPECT_EQ(starts(), V({0x1000, 0x2000, 0x2000, 0x3000, 0x5000}));
    EXPECT_EQ(ld32(at(1) + 4), 0x99u) << "the new record before the equal one";
    EXPECT_EQ(at(2), old);
    EXPECT_EQ(owner(0), "owner");
    EXPECT_EQ(ld8(at(0) + 87), 0u);
}

TEST_F(Regions, StartsComparedByTheWrappedDifference) {
    add_b(0x1000);
    add_b(0x80002000);
    EXPECT_EQ(starts(), V({0x80002000, 0x1000})) << "0x1000 - 0x80002000 wraps positive";
    add_b(0x7FFFF000);
    EXPECT_EQ(starts(), V({0x7FFFF000, 0x80002000, 0x1000}));
}

TEST_F(Regions, SelfListingsTakeTheirFields) {
    struct Case {
        mirel_fn fn;
        uint32_t size_offset;
        const char* kind;
    };
    for (const Case& c : {Case{&reg_regions_add_self_a, 0x70, "self176"},
                          Case{&reg_regions_add_self_b, 0x78, "self200"},
                          Case{&reg_regions_add_self_c, 0x78, "self228"},
                          Case{&reg_regions_add_self_d, 0x78, "self0"}}) {
        SCOPED_TRACE(c.kind);
        words(kList, {0, 1, 0, 64, kData});
        words(kObj + 0x70, {0x111, 0x00A00000, 0x222});
        g_listed = false;
        method(c.fn, kObj, kList);
        EXPECT_EQ(count(), 0) << "an object that is not listed adds nothing";
        g_listed = true;
        method(c.fn, kObj, kList);
        ASSERT_EQ(count(), 1);
        EXPECT_EQ(starts(), V({0x00A00000}));
        EXPECT_EQ(sizes(), V({ld32(kObj + c.size_offset)}));
        EXPECT_EQ(kinds(), std::vector<std::string>({c.kind}));
    }
}

TEST_F(Regions, TextsAreCutAt79Characters) {
    cstr(0x003209C8, std::string(100, 'k'));
    cstr(kOwnerText, std::string(80, 'o'));
    add_b(0x1000);
    EXPECT_EQ(kinds(), std::vector<std::string>({std::string(79, 'k')}));
    EXPECT_EQ(owner(0), std::string(79, 'o'));
}

TEST_F(Regions, RegionsWithoutARecordAreSkipped) {
    g_region_heap = 0;
    add_b(0x1000);
    EXPECT_EQ(count(), 0);
    g_region_heap = kHeapR;
    st32(core::kContextStackIndex, 9);  // no current context
    add_b(0x1000);
    EXPECT_EQ(count(), 0);
}

TEST_F(Regions, BoundaryPairsAreNumberedAndAnOddLastOneIsLeftOut) {
    words(kBounds, {0x1000, 0x1800, 0x4000, 0x4100, 0x9000});
    words(kState + reg::kStateBoundaries, {kBounds, 0, 4});
    method(&reg_regions_add_boundaries, kObj, kList);
    EXPECT_EQ(starts(), V({0x1000, 0x4000}));
    EXPECT_EQ(sizes(), V({0x800, 0x100}));
    EXPECT_EQ(kinds(), std::vector<std::string>({"segment 1 of 2 (part)", "segment 2 of 2 (part)"}));
    words(kList, {0, 1, 0, 64, kData});
    st32(kState + reg::kStateBoundaryCount, 5);
    method(&reg_regions_add_boundaries, kObj, kList);
    EXPECT_EQ(count(), 2);
    words(kList, {0, 1, 0, 64, kData});
    st32(kState + reg::kStateBoundaryCount, 0);
    method(&reg_regions_add_boundaries, kObj, kList);
    EXPECT_EQ(count(), 0);
    // A format whose text passes 127 characters stays inside its buffer.
    cstr(reg::kBoundaryFormat, std::string(200, 'f'));
    st32(kState + reg::kStateBoundaryCount, 2);
    method(&reg_regions_add_boundaries, kObj, kList);
    EXPECT_EQ(kinds(), std::vector<std::string>({std::string(79, 'f')}));
}

TEST_F(Regions, InfoAreasThatTheObjectProvides) {
    for (uint32_t a : {0x00320A7Cu, 0x00320A64u, 0x00320A48u, 0x00320A2Cu, 0x00320A18u})
        cstr(a, "area" + std::to_string(a & 0xFF));
    cstr(reg::kInfoOwner, "info");
    // The routine and its second entry.
    for (mirel_fn f : {&reg_regions_add_info_areas, &reg_forward_info_areas}) {
        words(kList, {0, 1, 0, 64, kData});
        words(kObj + 0x100 + 0x18, {0xFFFFFFFF, 0});
        words(kObj + 0x100 + 0x28, {0xFFFFFFFF, 0});
        method(f, kObj, kList);
        EXPECT_EQ(count(), 0) << "all five starts 0xFFFFFFFF";
        words(kObj + 0x100 + 0x18, {0x5000, 0x100});
        words(kObj + 0x100 + 0x28, {0x2000, 0xFFFFFFFF});
        method(f, kObj, kList);
        EXPECT_EQ(starts(), V({0x2000, 0x5000}));
        EXPECT_EQ(sizes(), V({0xFFFFFFFF, 0x100})) << "the size word is not checked";
        EXPECT_EQ(kinds(), std::vector<std::string>({"area72", "area124"}));
        EXPECT_EQ(owner(0), "info");
    }
}

TEST_F(Regions, PageRunsOnePerRunAndMap) {
    const uint32_t labels[4] = {0x00088E62, 0x00088E6B, 0x00088E88, 0x00088EA5};
    for (uint32_t s = 0; s < 4; ++s) st32(reg::kPageStateCases + 4 * s, labels[3 - s]);
    cstr(0x00320AD8, "s-a");
    cstr(0x00320ACC, "s-b");
    cstr(0x00320AB0, "s-c");
    cstr(0x00320AA0, "s-d");
    cstr(reg::kPagesOwner, "pages");
    cstr(reg::kPagesExtraKind, "extra");
    const uint32_t map1 = 0x00790000, map2 = 0x00791000;
    for (uint32_t w = 0; w < 0x400; ++w) st32(map1 + 4 * w, 0x55555555);  // all state 1
    gmemset(map2, 0, 0x1000);
    st32(map2, 0xF);            // pages 0, 1: state 3
    st32(map2 + 0x100, 0x2);    // page 1024: state 2
    gmemset(heap::kPageMapTable, 0, 4 * heap::kPageMapCount);
    st32(heap::kPageMapTable + 4 * 1, map1);
    st32(heap::kPageMapTable + 4 * 2, map2);
    words(kObj + 0x100 + 0x50, {0x00C00000});
    words(kObj + 0x100 + 0x14, {0x3000});
    // The routine and its second entry.
    for (mirel_fn f : {&reg_regions_add_page_runs, &reg_forward_page_runs}) {
        words(kList, {0, 1, 0, 64, kData});
        method(f, kObj, kList);
        EXPECT_EQ(starts(), V({0x00C00000, 0x04000000, 0x08000000, 0x08002000, 0x08400000, 0x08401000}));
        EXPECT_EQ(sizes(), V({0x3000, 0x04000000, 0x2000, 0x3FE000, 0x1000, 0x3BFF000}));
        EXPECT_EQ(kinds(), std::vector<std::string>({"extra", "s-c", "s-a", "s-d", "s-b", "s-d"}));
        EXPECT_EQ(owner(1), "pages");
    }
}

}  // namespace
