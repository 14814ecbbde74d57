// Named collections: entries handed out with their keys refreshed, key
// updates, the ordered search, the one-time binding, reference resolution
// and the two link entries.
#include "game/arr/named_collection.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kColl = 0x02300000, kKeys = 0x02301000, kMember = 0x02302000,
                   kEntries = 0x02303000, kRef = 0x02304000, kOut = 0x02305000,
                   kNames = 0x02306000, kSources = 0x02307000, kSource = 0x02308000,
                   kLink = 0x02309000, kNameMember = 0x0230A000, kTargets = 0x0230B000;
constexpr uint32_t kSlot21At = ObjectModelTest::kFn + 0x1800, kSlot22At = kSlot21At + 0x10,
                   kRefTakeAt = kSlot21At + 0x20;

// A reference's slot 21: records the value and answers its word +0x40.
void ref_take() {
    record(21, 1);
    g_cpu.eax = ld32(g_cpu.ecx + 0x40);
    ret(4);
}
// Entries' slot 22: records the key and answers key + 0x1000.
void index_key() {
    record(22, 1);
    g_cpu.eax = arg(1) + 0x1000;
    ret(4);
}

class NamedCollection : public ObjectModelTest {
protected:
    uint32_t entry_cls = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        place(kSlot21At, &recorded<21, 1>);
        place(kSlot22At, &index_key);
        place(kRefTakeAt, &ref_take);
        entry_cls = test_class(1);
        st32(entry_cls + 0x800 + 4 * 21, kSlot21At);
        st32(entry_cls + 0x800 + 4 * 22, kSlot22At);
        words(kMember, {0, 1, 16});
        words(kNameMember, {0, 1, 32});
        st32(arr::kNameMemberPtr, kNameMember);
    }
    // Entry n: field +16 = `field`, +24 value, +28 target, +32 name.
    uint32_t entry(uint32_t n, uint32_t field, uint32_t name = 0) {
        const uint32_t e = kEntries + 0x100 * n;
        gmemset(e, 0, 0x100);
        words(e, {entry_cls + 0x800, 1});
        st32(e + 16, field);
        st32(e + 24, 0x0F000000 + n);
        st32(e + 32, name);
        return e;
    }
    uint32_t array(uint32_t at, std::vector<uint32_t> v) {
        gmemset(at, 0, 0x40);
        words(at, {0, 1, static_cast<uint32_t>(v.size()), static_cast<uint32_t>(v.size()), at + 0x100});
        for (size_t i = 0; i < v.size(); ++i) st32(at + 0x100 + 4 * i, v[i]);
        return at;
    }
    // The collection of entries with fields `fields`, with a key index when
    // `keys` is not empty.
    void collection(std::vector<uint32_t> fields, std::vector<uint32_t> keys = {}) {
        std::vector<uint32_t> es;
        for (size_t i = 0; i < fields.size(); ++i) es.push_back(entry(static_cast<uint32_t>(i), fields[i]));
        array(kColl, es);
        if (!keys.empty()) st32(kColl + 44, array(kKeys, keys));
    }
    uint32_t at(uint32_t i) { return ld32(kColl + 0x100 + 4 * i); }
    int32_t position(uint32_t member, uint32_t key) {
        return static_cast<int32_t>(method(&arr_named_find_position, kColl, member, key));
    }
};

TEST_F(NamedCollection, FindPositionBisectsTheEntryField) {
    collection({10, 20, 30});
    for (auto [key, want] : {std::pair{20u, 1}, {25u, 2}, {5u, 0}, {35u, 3}, {10u, 0}, {30u, 2}}) {
        EXPECT_EQ(position(kMember, key), want) << key;
    }
    EXPECT_EQ(position(0, 20), -1) << "no member";
    collection({});
    EXPECT_EQ(position(kMember, 20), 0) << "empty";
    for (auto [field, want] : {std::pair{7u, 0}, {6u, 1}, {8u, 0}}) {
        collection({field});
        EXPECT_EQ(position(kMember, 7), want) << "one entry holding " << field;
    }
}

TEST_F(NamedCollection, HandedOutEntriesTakeKeyAndIndex) {
    collection({10, 20, 30}, {0xA, 0xB, 0xC});
    EXPECT_EQ(method(&arr_named_entry_at, kColl, 2u), at(2));
    EXPECT_EQ(calls_of(21), (std::vector<Call>{{at(2), 21, {0xC}}}));
    EXPECT_EQ(ld32(at(2) + 12), 2u);
    g_calls.clear();
    EXPECT_EQ(position(kMember, 30), 2);
    EXPECT_EQ(ld32(at(1) + 12), 1u) << "every probed entry is handed out";
    EXPECT_EQ(calls_of(21).front(), (Call{at(1), 21, {0xB}}));

    collection({10, 20});
    method(&arr_named_entry_at, kColl, 1u);
    EXPECT_EQ(ld32(at(1) + 12), 0u) << "no key index: no index written";
}

TEST_F(NamedCollection, SetKeyReachesTheKeyIndexOnlyThroughTheGate) {
    collection({10, 20, 30}, {0xA, 0xB});
    method(&arr_named_set_key, kColl, 1u, 0x77u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{at(1), 21, {0x77}}}));
    EXPECT_EQ(ld32(kKeys + 0x104), 0xBu);

    st32(kColl + 40, 1);
    g_calls.clear();
    method(&arr_named_set_key, kColl, 1u, 0x77u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{at(1), 21, {0x77}}, {at(1), 22, {0x77}}}));
    EXPECT_EQ(ld32(kKeys + 0x104), 0x77u);
    g_calls.clear();
    method(&arr_named_set_key, kColl, 2u, 0x78u);
    EXPECT_EQ(g_calls.size(), 2u) << "entry slots still called";
    EXPECT_EQ(ld32(kKeys + 0x108), 0u) << "outside the key index";
}

TEST_F(NamedCollection, BindingRunsOncePerCollection) {
    const uint32_t other_cls = test_class(2), derived = test_class(3);
    st32(derived + 56, entry_cls);
    st32(arr::kBindingEntryClassPtr, entry_cls);
    collection({1, 2, 3, 4});
    words(kTargets, {0});
    st32(kTargets + 60, 1);
    st32(kTargets + 0x100 + 60, 0);
    // Entry 0 binds, 1 is of another class, 2 has an unready target, 3 is
    // of a derived class.
    for (uint32_t i = 0; i < 4; ++i) st32(at(i) + 28, kTargets);
    st32(at(1), other_cls + 0x800);
    st32(at(2) + 28, kTargets + 0x100);
    st32(at(3), derived + 0x800);
    // Values: objects whose slot 18 records the target.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t value = 0x0230C000 + 0x40 * i;
        words(value, {entry_cls + 0x800, 1});
        st32(at(i) + 24, value);
    }
    EXPECT_EQ(method(&arr_named_prepare, kColl, kOut), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(calls_of(18), (std::vector<Call>{{0x0230C000, 18, {kTargets}},
                                               {0x0230C0C0, 18, {kTargets}}}));
    EXPECT_EQ(ld8(kColl + 56), 1u);
    g_calls.clear();
    method(&arr_named_prepare, kColl, kOut);
    method(&arr_named_bind_entries, kColl);
    EXPECT_TRUE(g_calls.empty()) << "no entry is called again";
}

TEST_F(NamedCollection, ResolveReferenceByNameOrIndex) {
    cstr(kNames, "b");
    cstr(kNames + 0x10, "z");
    collection({1, 2, 3});
    st32(at(1) + 32, kNames);
    words(kRef, {0x0230D000, 1});
    st32(0x0230D000 + 4 * 21, kRefTakeAt);
    st32(kRef + 0x40, 0x5A5A5A01);
    struct Case {
        uint32_t name;
        int32_t index;
        uint32_t value;  // 0: slot 21 not called
    };
    for (const Case& c : {Case{kNames, 2, 0x0F000001}, Case{0, 2, 0x0F000002},
                          Case{kNames + 0x10, 0, 0}, Case{0, 3, 0}, Case{0, -1, 0}}) {
        g_calls.clear();
        words(kRef + 32, {c.name, static_cast<uint32_t>(c.index)});
        const uint32_t al = method(&arr_named_resolve_reference, kColl, kRef) & 0xFF;
        if (c.value == 0) {
            EXPECT_EQ(al, 0u);
            EXPECT_TRUE(calls_of(21).empty());
        } else {
            EXPECT_EQ(al, 1u);
            EXPECT_EQ(calls_of(21), (std::vector<Call>{{kRef, 21, {c.value}}}));
        }
    }
}

TEST_F(NamedCollection, LinksPullTheirValueFromAnotherCollection) {
    // Owner Q = kColl; its +24 lists the sources; source 1 = kSource.
    collection({1, 2, 3});
    st32(kColl + 24, array(kSources, {0, kSource}));
    const uint32_t s0 = entry(8, 0), s1 = entry(9, 0);
    array(kSource, {s0, s1});
    gmemset(kLink, 0, 0x40);
    words(kLink, {entry_cls + 0x800, 1, 0, 2, 0, 0, 0x66, 1, 1});  // +12 own index 2, +24, +28 i1, +32 i2
    method(&arr_link_pull_by_index, kLink, kColl);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kLink, 21, {0x0F000009}}, {at(2), 21, {0x66}}}));

    st32(kSource + 44, array(kKeys, {0xA1, 0xB1}));
    g_calls.clear();
    method(&arr_link_pull_by_index, kLink, kColl);
    EXPECT_EQ(g_calls.front(), (Call{kLink, 21, {0xB1}})) << "from the source's key index";

    // Name link: +28 argument, +32 source index, +36 name; the source's +28
    // holds the named array.
    cstr(kNames, "s");
    st32(s1 + 32, kNames);
    st32(kSource + 28, kSource);
    words(kLink + 28, {0x33, 1, kNames});
    g_calls.clear();
    method(&arr_link_pull_by_name, kLink, kColl);
    EXPECT_EQ(g_calls, (std::vector<Call>{{s1, 22, {0x33}}, {at(2), 21, {0x1033}}}));
    st32(kLink + 36, cstr(kNames + 0x20, "?"));
    g_calls.clear();
    method(&arr_link_pull_by_name, kLink, kColl);
    EXPECT_EQ(g_calls, (std::vector<Call>{{at(2), 21, {0}}})) << "no such name: 0";
}

}  // namespace
