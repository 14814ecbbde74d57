// Name identifiers, the refresh of a name table's built-in names, the text
// entry table, the ordered name registry with the reference lookup, and the
// index rebuilds of the packed id-run and string tables.
#include <string>
#include <vector>

#include "game/obj/instances.h"
#include "game/obj/text_fields.h"
#include "text_world.h"

namespace {

using namespace text_world;
using V = std::vector<uint32_t>;

constexpr uint32_t kTable = 0x02540000, kNames = 0x02541000, kEntries = 0x02542000,
                   kListeners = 0x02543000, kBuiltins = 0x02544000, kTexts = 0x02545000,
                   kListenerVt = 0x02546000, kOffers = 0x02547000, kRuns = 0x02548000,
                   kKeyMember = 0x02549000, kKeys = 0x0254A000, kInstance = 0x0254B000;
constexpr uint32_t kListenerFn = ObjectModelTest::kFn + 0x1800, kOfferFn = ObjectModelTest::kFn + 0x1810,
                   kSetKeyFn = ObjectModelTest::kFn + 0x1820, kHolderFn = 0x0009B7A0,
                   kCpuFn = ObjectModelTest::kFn + 0x1830;

// A listener's slot 25: records (listener, table).
std::vector<V> g_heard;
void listener_changed() {
    g_heard.push_back({g_cpu.ecx, arg(1)});
    ret(4);
}
// An offer slot (id runs: slot 28; packed strings: slot 22): records
// (address, index) and answers 0 at offer number g_stop_at.
std::vector<V> g_offers;
size_t g_stop_at = 99;
void offer() {
    g_offers.push_back({arg(1), arg(2)});
    g_cpu.set_al(g_offers.size() == g_stop_at ? 0 : 1);
    ret(8);
}
// A registry entry's slot 21: the name becomes its key (+24).
void set_key() {
    st32(g_cpu.ecx + types::kReKey, arg(1));
    ret(4);
}
// The processor query: vendor from a word.
constexpr uint32_t kVendorWord = 0x0254C000;
void cpu_query() {
    g_cpu.eax = arg(1) == 0 ? ld32(kVendorWord) : 2;
    ret();
}
// The holder creator of the index class: a new array on the given heap.
uint32_t g_index_class = 0;
void holder_new() {
    const uint32_t slot = g_cpu.ecx, heap = ld32(arg(1));
    const uint32_t made = mirel::thiscall(&obj_create_instance, g_index_class, heap);
    obj::drop_ref(ld32(slot));
    st32(slot, made);
    g_cpu.eax = slot;
    ret(4);
}

class Names : public TextWorld {
protected:
    void SetUp() override {
        TextWorld::SetUp();
        g_heard.clear();
        g_offers.clear();
        g_stop_at = 99;
        g_index_class = array_cls;
        const char* builtin[] = {"Global", "Video", "Audio", "Input", "Net", "Save",
                                 "Debug", "Path", "Font", "Stage", "User"};
        for (uint32_t i = 0; i < 11; ++i) st32(types::kBuiltinNames + 4 * i, cstr(kBuiltins + 0x20 * i, builtin[i]));
        words(kTable, {0x1234, 1});
        place(kListenerFn, &listener_changed);
        place(kOfferFn, &offer);
        place(kSetKeyFn, &set_key);
        place(kHolderFn, &holder_new);
        place(obj::kCpuQuery, &cpu_query);
        st32(kListenerVt + 4 * types::kListenerChanged, kListenerFn);
        st32(kListenerVt + 4 * types::kIdRunsOffer, kOfferFn);
        st32(kListenerVt + 4 * types::kStringsOffer, kOfferFn);
        st32(reg_entry_cls + 0x800 + 4 * types::kReSetName, kSetKeyFn);
    }
    int32_t id(const std::string& name, uint32_t add) {
        return static_cast<int32_t>(method(&types_name_id_lookup, kTable, cstr(kTexts, name), add));
    }
};

TEST_F(Names, BuiltInAndRegisteredIdentifiers) {
    st32(kTable + types::kNameIdNames, array_of(kNames, {}, 4));
    EXPECT_EQ(id("VIDEO", 1), 1);
    EXPECT_EQ(id("user", 0), 10);
    EXPECT_TRUE(elements(kNames).empty()) << "a built-in name is never registered";
    EXPECT_EQ(id("alpha", 0), -1);
    EXPECT_TRUE(elements(kNames).empty());
    EXPECT_EQ(id("alpha", 1), 11);
    EXPECT_EQ(id("zeta", 0x100), -1) << "only the flag's low byte counts";
    EXPECT_EQ(id("ALPHA", 1), 11);
    EXPECT_EQ(id("b", 1), 12);
    EXPECT_EQ(id("c", 1), 13);
    EXPECT_EQ(id("d", 1), 14);
    EXPECT_EQ(lds32(kNames + 12), 4);
    EXPECT_EQ(id("e", 1), 15);
    EXPECT_EQ(lds32(kNames + 12), 8) << "the fifth name doubles the capacity";
    const V names = elements(kNames);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(text_of(names[0]), "alpha");
    EXPECT_EQ(text_of(names[4]), "e");
    for (uint32_t s : names) EXPECT_EQ(ld32(s + 4) & 0x7FFFFF, 1u) << "the array holds the only reference";
}

TEST_F(Names, AnEmptyRegisteredNameMatchesOnlyTheEmptyName) {
    const uint32_t empty = types::new_string_buffer(main_heap);
    st32(kTable + types::kNameIdNames, array_of(kNames, {empty}, 4));
    EXPECT_EQ(id("x", 0), -1);
    EXPECT_EQ(id("", 0), 11);
}

TEST_F(Names, RefreshWritesTheBuiltInEntriesAndTellsTheListeners) {
    using namespace obj;
    cstr(types::kNameTableFixedText, "Fixed");
    cstr(kCpuDefaultName, "cpu");
    st32(kVendorTable, kVendorNames[0].body);
    cstr(kVendorNames[0].name, "VendorOne");
    st32(kVendor1ModelTable, kVendor1Models[0].body);
    cstr(kVendor1Models[0].name, "ModelOne");
    V entries;
    for (int i = 0; i < 8; ++i) entries.push_back(string("old" + std::to_string(i)));
    st32(kTable + types::kNameTableEntries, array_of(kEntries, entries, 8));
    const uint32_t a = 0x0254D000, b = 0x0254D100;
    words(a, {kListenerVt, 1});
    words(b, {kListenerVt, 1});

    // A query without a known value: entries 6 and 7 stay; no listeners.
    st32(kVendorWord, 0);
    method(&types_name_table_refresh, kTable, 0u);
    EXPECT_EQ(text_of(entries[0]), "Fixed");
    EXPECT_EQ(text_of(entries[6]), "old6");
    EXPECT_EQ(text_of(entries[7]), "old7");
    method(&types_name_table_refresh, kTable, array_of(kListeners, {}, 4));
    EXPECT_TRUE(g_heard.empty());

    // Known values: both names written, each listener told in order.
    st32(kVendorWord, 1);
    method(&types_name_table_refresh, kTable, array_of(kListeners, {a, b}, 4));
    EXPECT_EQ(text_of(entries[6]), "VendorOne");
    EXPECT_EQ(text_of(entries[7]), "ModelOne");
    EXPECT_EQ(text_of(entries[1]), "old1");
    EXPECT_EQ(g_heard, (std::vector<V>{{a, kTable}, {b, kTable}}));
}

class TextEntries : public Names {
protected:
    void SetUp() override {
        Names::SetUp();
        st32(types::kPrefixFirst, cstr(kBuiltins + 0x400, "env:"));
        st32(types::kPrefixSecond, cstr(kBuiltins + 0x420, "en"));
        st32(types::kPrefixGuard, 0);
        st32(kTable + types::kTextTableEntries, array_of(kEntries, {}, 2));
    }
    void add_prefixed(const std::string& name, const std::string& value) {
        method(&types_text_entry_add_prefixed, kTable, cstr(kTexts, name), cstr(kTexts + 0x100, value));
    }
    // Entries as "name|value|kind".
    std::vector<std::string> rows() {
        std::vector<std::string> v;
        for (uint32_t e : elements(kEntries)) {
            EXPECT_EQ(ld32(e + 4) & 0x7FFFFF, 1u);
            v.push_back(std::string(gstr(ld32(e + types::kTeName))) + "|" + gstr(ld32(e + types::kTeValue)) +
                        "|" + std::to_string(ld32(e + types::kTeKind)));
        }
        return v;
    }
};

TEST_F(TextEntries, PrefixesSetTheKindAndAreCut) {
    add_prefixed("k", "env:path");
    EXPECT_EQ(ld32(types::kPrefixGuard), 3u);
    EXPECT_EQ(ld32(types::kPrefixFirstLength), 4u);
    EXPECT_EQ(ld32(types::kPrefixSecondLength), 2u);
    add_prefixed("k", "env:");    // the first prefix exactly: empty text
    add_prefixed("k", "enX");     // the second prefix
    add_prefixed("k", "ENV:a");   // letter case differs: whole
    add_prefixed("k", "plain");
    cstr(kBuiltins + 0x400, "envy:");  // the lengths stay as first measured
    add_prefixed("k", "envy:b");
    EXPECT_EQ(rows(), (std::vector<std::string>{"k|path|1", "k||1", "k|X|2", "k|ENV:a|0", "k|plain|0",
                                                "k|:b|1"}));
}

TEST_F(TextEntries, PlainAddKeepsTheTextAndTheKind) {
    method(&types_text_entry_add, kTable, cstr(kTexts, "n"), cstr(kTexts + 0x100, "env:x"), 1u);
    method(&types_text_entry_add, kTable, cstr(kTexts, "n"), cstr(kTexts + 0x100, "y"), 5u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"n|env:x|1", "n|y|5"}));
    EXPECT_EQ(ld32(types::kPrefixGuard), 0u);
}

class Registry : public Names {
protected:
    void SetUp() override {
        Names::SetUp();
        words(kKeyMember, {0, 0, types::kReKey});
        st32(types::kRegistryKeyMember, kKeyMember);
        ref_array(kTable, 0, 4);
    }
    int32_t add(uint32_t name, uint32_t value = 7) {
        return static_cast<int32_t>(method(&types_name_registry_add, kTable, name, 0xDEADu, value));
    }
    V keys() {
        V v;
        for (uint32_t e : elements(kTable)) v.push_back(ld32(e + types::kReKey));
        return v;
    }
};

TEST_F(Registry, OrderedInsertRefusesAPresentName) {
    const uint32_t high = cstr(kTexts + 0x200, "high"), low = cstr(kTexts, "low");
    EXPECT_EQ(add(0), -1);
    EXPECT_TRUE(elements(kTable).empty());
    EXPECT_EQ(add(high, 9), 0);
    const uint32_t e = elements(kTable).at(0);
    EXPECT_EQ(std::string(gstr(ld32(e + types::kReName))), "high");
    EXPECT_EQ(ld32(e + types::kReValue), 9u);
    EXPECT_EQ(ld32(e + types::kReState), 2u);
    EXPECT_EQ(ld32(e + types::kRePosition), 0u);
    EXPECT_EQ(ld32(e + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(add(high), -1);
    EXPECT_EQ(add(low), 0);
    EXPECT_EQ(keys(), (V{low, high}));
    // With a parallel key array, the key there decides.
    st32(kTable + types::kRegistryKeys, array_of(kKeys, {low, high + 1}, 4));
    EXPECT_EQ(add(high + 1), -1);
    EXPECT_EQ(elements(kTable).size(), 2u);
}

TEST_F(Registry, ReferenceMemberLookup) {
    const uint32_t name = cstr(kTexts + 0x200, "ref");
    const uint32_t member = 0x0254E000;
    words(member, {0, 1, 8});
    words(kInstance, {0, 0, name});
    for (uint8_t kind : {0, 2}) {
        st8(member + types::kMemberKind, kind);
        EXPECT_EQ(method(&types_member_reference_id, member, kInstance, kTable), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(elements(kTable).empty());
    st8(member + types::kMemberKind, 1);
    EXPECT_EQ(method(&types_member_reference_id, member, kInstance, kTable), 0u);
    EXPECT_EQ(keys(), V{name});
    st32(kInstance + 8, 0);  // a null object: the registry's own answer
    EXPECT_EQ(method(&types_member_reference_id, member, kInstance, kTable), 0xFFFFFFFFu);
}

class Packed : public Names {
protected:
    void SetUp() override {
        Names::SetUp();
        words(kTable, {kListenerVt, 1, 0, 0, 0, 0});
    }
    V index() { return elements(ld32(kTable + types::kPackedIndex)); }
};

TEST_F(Packed, IdRunsOfferEachRunStart) {
    st32(kTable + types::kPackedData, array_of(kRuns, {7, 9, 0, 0, 4, 0}, 8));
    method(&types_id_runs_reindex, kTable, 5u);
    EXPECT_EQ(ld32(kTable + types::kPackedSlots), 5u);
    EXPECT_EQ(index(), V(5, 0xFFFFFFFFu));
    const uint32_t data = ld32(kRuns + 16);
    EXPECT_EQ(g_offers, (std::vector<V>{{data, 0}, {data + 12, 3}, {data + 16, 4}}));

    g_offers.clear();
    g_stop_at = 2;
    method(&types_id_runs_reindex, kTable, 3u);
    EXPECT_EQ(index(), V(3, 0xFFFFFFFFu));
    EXPECT_EQ(g_offers.size(), 2u) << "the offers stop at the first 0";

    const uint32_t before = ld32(kTable + types::kPackedIndex);
    method(&types_id_runs_reindex, kTable, static_cast<uint32_t>(-2));
    EXPECT_EQ(ld32(kTable + types::kPackedSlots), 3u) << "a negative count is refused";
    EXPECT_EQ(ld32(kTable + types::kPackedIndex), before);

    method(&types_id_runs_reindex, kTable, 0u);
    EXPECT_EQ(ld32(kTable + types::kPackedIndex), 0u);
    method(&types_id_runs_reindex, kTable, 2u);
    EXPECT_NE(ld32(kTable + types::kPackedIndex), 0u) << "a new index after 0";
}

TEST_F(Packed, PackedStringsOfferEachString) {
    const uint32_t chars = kRuns + 0x100;
    gwrite(chars, "ab\0\0cd\0", 7);
    words(kRuns, {0x1234, 1, 7, 8, chars});
    st32(kTable + types::kPackedData, kRuns);
    method(&types_packed_strings_reindex, kTable, 4u);
    EXPECT_EQ(index(), V(4, 0xFFFFFFFFu));
    EXPECT_EQ(g_offers, (std::vector<V>{{chars, 0}, {chars + 3, 3}, {chars + 4, 4}}));

    g_offers.clear();
    g_stop_at = 1;
    method(&types_packed_strings_reindex, kTable, 4u);
    EXPECT_EQ(g_offers.size(), 1u);

    // A block without a last terminator is walked no further than its size.
    g_offers.clear();
    g_stop_at = 99;
    gwrite(chars, "abcdefgh", 8);
    st32(kRuns + 8, 3);
    method(&types_packed_strings_reindex, kTable, 1u);
    EXPECT_EQ(g_offers, (std::vector<V>{{chars, 0}}));

    g_offers.clear();
    st32(kRuns + 8, 0);
    method(&types_packed_strings_reindex, kTable, 2u);
    EXPECT_TRUE(g_offers.empty());
    EXPECT_EQ(index(), V(2, 0xFFFFFFFFu));

    method(&types_packed_strings_reindex, kTable, 0u);
    EXPECT_EQ(ld32(kTable + types::kPackedIndex), 0u);
}

}  // namespace
