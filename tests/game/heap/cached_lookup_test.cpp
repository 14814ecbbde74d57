// Cached lookup layer: lookups through the cache and the provider with
// their counters, split opens, the name refresh and the forwarders.
#include "game/heap/cached_lookup.h"

#include <cstring>
#include <string>
#include <vector>

#include "game/heap/object_model_test_support.h"

namespace {

using namespace mirel;
using namespace heap;
using front_test::record;
using om_test::recorded;

constexpr uint32_t kOk = front_test::FrontTest::kOk, kFailed = front_test::FrontTest::kFailed;

// Cache and provider lookups (slots 24 and 25) answer the word at +0x10 of
// their object (an ok or failed word) and write their marks through p1, p2.
template <uint32_t Slot, uint32_t Mark1, uint32_t Mark2>
void lookup() {
    record(Slot, 8);
    st32(arg(5), Mark1);
    st32(arg(8), Mark2);
    st32(arg(1), ld32(g_cpu.ecx + 0x10));
    g_cpu.eax = arg(1);
    ret(32);
}
constexpr auto lookup_24 = &lookup<24, 0x111, 0x222>;
constexpr auto lookup_25 = &lookup<25, 0x333, 0x444>;
void ready_23() {
    record(23, 0);
    g_cpu.eax = 0x12345600u | ld8(g_cpu.ecx + 0x14);
    ret();
}
void cstr_at(uint32_t at, const std::string& text) {
    std::memcpy(gptr(at), text.c_str(), text.size() + 1);
}
// Layer slot 38: splits "a.b" at the dot; the result word is ok.
std::vector<std::string> g_split;
void split_38() {
    record(38, 8);
    const std::string name = gstr(arg(2));
    g_split.push_back(name);
    const size_t dot = name.find('.');
    cstr_at(arg(3), name.substr(0, dot));
    cstr_at(arg(6), dot == std::string::npos ? "" : name.substr(dot + 1));
    st32(arg(5), 0x55);
    st32(arg(8), 0x66);
    st32(arg(1), kOk);
    g_cpu.eax = arg(1);
    ret(32);
}
// Names source: slot 21 the groups (+0x10), slot 23 the array (+0x14).
void groups_21() {
    record(21, 0);
    g_cpu.eax = ld32(g_cpu.ecx + 0x10);
    ret();
}
void names_23() {
    record(23, 1);
    g_cpu.eax = ld32(g_cpu.ecx + 0x14);
    ret(4);
}
// Provider slot 27 behind the forwarder: (a, b), pops 8, answers a + b.
void forward_27() {
    record(27, 2);
    g_cpu.eax = arg(1) + arg(2);
    ret(8);
}
void forward_28() {
    record(28, 1);
    g_cpu.eax = arg(1) * 2;
    ret(4);
}

class CachedLookup : public front_test::FrontTest {
protected:
    static constexpr uint32_t kLayer = 0x00100000, kCache = 0x00101000, kProvider = 0x00102000,
                              kNames = 0x00103000, kVt = 0x00110000, kStubs = kFn + 0x1000,
                              kOut = 0x00120000, kP = 0x00121000, kText = 0x00130000;
    void SetUp() override {
        FrontTest::SetUp();
        g_split.clear();
        // One table for all four objects: each slot answers for its role.
        slot(24, lookup_24);
        slot(25, lookup_25);
        slot(27, &recorded<27, 5>);
        slot(38, &split_38);
        st32(kLayer, kVt);
        st32(kCache, kVt);
        st32(kProvider, kVt + 0x200);
        st32(kNames, kVt + 0x400);
        place_slot(kVt + 0x200, 23, &ready_23, 0x10);
        place_slot(kVt + 0x200, 25, lookup_25, 0x11);
        place_slot(kVt + 0x200, 26, &recorded<26, 9>, 0x12);
        place_slot(kVt + 0x200, 27, &forward_27, 0x13);
        place_slot(kVt + 0x200, 28, &forward_28, 0x14);
        place_slot(kVt + 0x400, 21, &groups_21, 0x15);
        place_slot(kVt + 0x400, 23, &names_23, 0x16);
        st32(kLayer + kLayerCache, kCache);
        st32(kLayer + kLayerProvider, kProvider);
        st32(kLayer + kLayerNames, kNames);
        st8(kProvider + 0x14, 1);
        words(kLookupsLocal, {0});
        words(kLookupsProvider, {0});
    }
    void slot(uint32_t n, mirel_fn fn) { place_slot(kVt, n, fn, n); }
    void place_slot(uint32_t vt, uint32_t n, mirel_fn fn, uint32_t k) {
        st32(vt + 4 * n, kStubs + 16 * k);
        place(kStubs + 16 * k, fn);
    }
    uint32_t find(uint32_t cache_count, uint32_t cache_answer, uint32_t provider_answer) {
        front_test::g_calls.clear();
        st32(kCache + kCacheCount, cache_count);
        st32(kCache + 0x10, cache_answer);
        st32(kProvider + 0x10, provider_answer);
        words(kP, {0, 0});
        EXPECT_EQ(method(&heap_layer_find_cached, kLayer, kOut, 1u, 2u, 3u, kP, 5u, 6u, kP + 4),
                  kOut);
        return ld32(kOut);
    }
    static std::pair<uint32_t, uint32_t> counters() {
        return {ld32(kLookupsLocal), ld32(kLookupsProvider)};
    }
};

TEST_F(CachedLookup, LookupsCountWhereTheyWereAnswered) {
    struct Case {
        uint32_t cache_count, cache_answer;
        bool ready;
        uint32_t provider_answer, result;
        size_t cache_lookups, provider_lookups, inserts;
        uint32_t local, provider;
    } cases[] = {
        {0, kOk, true, kFailed, kFailed, 0, 1, 0, 0, 1},    // empty cache: provider only
        {3, kOk, true, kFailed, kOk, 1, 0, 0, 1, 0},        // hit
        {3, kFailed, false, kOk, kFailed, 1, 0, 0, 1, 0},   // miss, provider not ready
        {3, kFailed, true, kOk, kOk, 1, 1, 1, 0, 1},        // miss answered by the provider
        {3, kFailed, true, kFailed, kFailed, 1, 1, 1, 0, 1},  // inserted even on failure
    };
    for (const Case& c : cases) {
        words(kLookupsLocal, {0});
        words(kLookupsProvider, {0});
        st8(kProvider + 0x14, c.ready ? 1 : 0);
        EXPECT_EQ(find(c.cache_count, c.cache_answer, c.provider_answer), c.result);
        size_t cache_lookups = 0, provider_lookups = 0;
        for (const auto& call : front_test::g_calls) {
            if (call.slot == 24) ++cache_lookups;
            if (call.slot == 25) ++provider_lookups;
        }
        EXPECT_EQ(cache_lookups, c.cache_lookups);
        EXPECT_EQ(provider_lookups, c.provider_lookups);
        const auto inserts = calls_of(27);
        ASSERT_EQ(inserts.size(), c.inserts);
        if (c.inserts == 1) {
            EXPECT_EQ(inserts[0].self, kCache);
            EXPECT_EQ(inserts[0].args, (std::vector<uint32_t>{1, 2, 0x333, 5, 0x444}));
        }
        EXPECT_EQ(counters(), std::make_pair(c.local, c.provider));
    }
}

TEST_F(CachedLookup, OpenSplitsTheNameAndAnswersTheSplit) {
    st32(kOut, 0);
    const uint32_t name = cstr(kText, "disk.file");
    EXPECT_EQ(method(&heap_layer_open_split, kLayer, kOut, name, 7u, 8u, 9u), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    const auto opens = calls_of(26);
    ASSERT_EQ(opens.size(), 1u);
    const auto& a = opens[0].args;
    EXPECT_EQ(opens[0].self, kProvider);
    EXPECT_EQ(std::string(gstr(a[2])), "disk");
    EXPECT_EQ(std::string(gstr(a[4])), "file");
    EXPECT_EQ(a[1], name);
    EXPECT_EQ(a[3], 0x55u);
    EXPECT_EQ(a[5], 0x66u);
    EXPECT_EQ((std::vector<uint32_t>{a[6], a[7], a[8]}), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(calls_of(38)[0].args[3], 255u);
}

TEST_F(CachedLookup, RefreshSplitsEveryListedName) {
    const uint32_t n1 = cstr(kText, "a.1"), n2 = cstr(kText + 0x10, "b.2"),
                   n3 = cstr(kText + 0x20, "c.3");
    words(kP, {n1, n2, 0, 0, n3, 0});
    words(kNames + 0x10, {3, kP});
    struct Case {
        uint32_t before, after;
    } cases[] = {{0, kLayerRefreshed}, {kLayerRefreshing, kLayerRefreshing | kLayerRefreshed},
                 {0x100, 0x100 | kLayerRefreshed}};
    for (const Case& c : cases) {
        g_split.clear();
        st32(kLayer + kLayerFlags, c.before);
        method(&heap_layer_refresh_names, kLayer);
        EXPECT_EQ(ld32(kLayer + kLayerFlags), c.after);
        EXPECT_EQ(g_split, (std::vector<std::string>{"a.1", "b.2", "c.3"}));
    }
    // Zero groups: nothing split, bit 2 set.
    g_split.clear();
    st32(kNames + 0x10, 0);
    st32(kLayer + kLayerFlags, 0);
    method(&heap_layer_refresh_names, kLayer);
    EXPECT_EQ(ld32(kLayer + kLayerFlags), kLayerRefreshed);
    EXPECT_TRUE(g_split.empty());
    // No name array: bit 1 stays set, bit 2 is not set.
    st32(kNames + 0x14, 0);
    st32(kLayer + kLayerFlags, 0);
    method(&heap_layer_refresh_names, kLayer);
    EXPECT_EQ(ld32(kLayer + kLayerFlags), kLayerRefreshing);
}

TEST_F(CachedLookup, ForwardersReachTheProviderWithTheCallersArguments) {
    EXPECT_EQ(method(&heap_layer_forward_s27, kLayer, 40u, 2u), 42u);
    EXPECT_EQ(method(&heap_layer_forward_s28, kLayer, 21u), 42u);
    EXPECT_EQ(calls_of(27)[0].self, kProvider);
    EXPECT_EQ(calls_of(28)[0].self, kProvider);
}

}  // namespace
