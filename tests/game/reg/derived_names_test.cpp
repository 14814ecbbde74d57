// Names taken from table records, entries and paths; the binding of a
// table-bound slot with its once-only warning; naming and typing by type name.
#include "game/reg/derived_names.h"

#include "game/core/globals.h"
#include "game/heap/print_test_support.h"
#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

constexpr uint32_t kObj = 0x02900000, kVt = 0x02900400, kHolder = 0x02900800, kText = 0x02910000;
constexpr uint32_t kFnArea = 0x02940000;

std::vector<std::pair<uint32_t, std::vector<uint32_t>>> g_seen;  // (slot, arguments)
uint32_t g_entry = 0, g_status = 0;

template <uint32_t Slot, unsigned N>
void seen() {
    std::vector<uint32_t> a;
    for (unsigned i = 1; i <= N; ++i) a.push_back(mirel::arg(i));
    g_seen.emplace_back(Slot, a);
    mirel::ret(4 * N);
}
void entry_lookup() {  // (result slot, key): the entry with a reference
    st32(mirel::arg(1), g_entry);
    mirel::ret(8);
}
void set_type() {  // (status slot, code)
    g_seen.emplace_back(21, std::vector<uint32_t>{mirel::arg(2)});
    st32(mirel::arg(1), g_status);
    mirel::ret(8);
}

class DerivedNames : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        g_seen.clear();
        gmemset(kObj, 0, 0x100);
        st32(kObj, kVt);
        st32(core::kStatusOkWord, 0);
        st32(core::kStatusFailedWord, 1);
    }
    void slot_fn(uint32_t slot, mirel_fn fn) {
        place(kFnArea + 16 * slot, fn);
        st32(kVt + 4 * slot, kFnArea + 16 * slot);
    }
    std::string name_at(uint32_t field) {
        const uint32_t p = ld32(field);
        return p == 0 ? "<none>" : gstr(p);
    }
};

TEST_F(DerivedNames, LastComponentOfThePath) {
    const std::pair<std::string, std::string> kPaths[] = {
        {"dir/name", "name"}, {"dir\\name", "name"}, {"a/b\\c", "c"}, {"name", "name"},
        {"x/", "x/"},         {"a/b/", "b/"},        {"q", "q"},      {"", ""},
    };
    st32(kHolder + reg::kPathText, kText);
    st32(kObj + reg::kPathHolder, kHolder);
    for (const auto& [path, want] : kPaths) {
        obj::string_slot_replace(kObj + reg::kPathName, intern(""));  // present but empty
        cstr(kText, path);
        method(&reg_name_default_from_path, kObj);
        EXPECT_EQ(name_at(kObj + reg::kPathName), want) << path;
    }
    cstr(kText, "other/path");
    obj::string_slot_replace(kObj + reg::kPathName, intern("kept"));
    method(&reg_name_default_from_path, kObj);
    EXPECT_EQ(name_at(kObj + reg::kPathName), "kept");
}

TEST_F(DerivedNames, NameOfTheEntryFoundByKey) {
    slot_fn(21, &entry_lookup);
    st32(core::kEmptyNamePtr, intern("", 0x02920000));
    constexpr uint32_t kEntry = 0x02930000;
    gmemset(kEntry, 0, 16);
    st32(kEntry + 4, 2);
    st32(kEntry + 8, intern("found", 0x02920100));
    g_entry = kEntry;
    method(&reg_set_name_from_entry, kObj, 77u);
    EXPECT_EQ(name_at(kObj + 8), "found");
    EXPECT_EQ(ld32(kEntry + 4), 1u) << "the lookup's reference was dropped";
    for (uint32_t entry : {kEntry, 0u}) {
        st32(kEntry + 4, 2);
        st32(kEntry + 8, 0);
        g_entry = entry;
        method(&reg_set_name_from_entry, kObj, 77u);
        EXPECT_EQ(ld32(kObj + 8), ld32(core::kEmptyNamePtr)) << entry;
    }
}

TEST_F(DerivedNames, BindingASlotWarnsOnceWhileTheCallbackAnswersTwo) {
    print_test::install_logs(0x00A80000, 0x00A81000, 0x02950000);
    place(0x02950100, &print_test::message_callback);
    st32(cio::kMessageCallback, 0x02950100);
    print_test::g_messages.clear();
    cstr(reg::kUnboundFormat, "unbound %d %s");
    slot_fn(reg::kSlotConfigure, &seen<41, 1>);
    // The record's table: element 1 records the value it is handed.
    constexpr uint32_t kRecord = 0x02960000, kElems = 0x02960400, kElem = 0x02960800, kElemVt = 0x02960900;
    gmemset(kRecord, 0, 0x100);
    st32(kRecord + 8, 2);
    st32(kRecord + 16, kElems);
    st32(kElems + 4, kElem);
    st32(kElem, kElemVt);
    place(kFnArea + 0x800, &seen<99, 1>);
    st32(kElemVt + 4 * 21, kFnArea + 0x800);
    st32(kRecord + reg::kRecordConfig, 0x55);
    st32(kRecord + reg::kRecordName, cstr(kText, "slotname"));
    st32(kObj + reg::kSlotIndex, 1);
    st32(kObj + reg::kSlotShown, 7);
    for (uint32_t answer : {0u, 2u, 0u}) {
        print_test::g_callback_answer = answer;
        method(&reg_slot_bind_from_table, kObj, kRecord);
    }
    EXPECT_EQ(name_at(kObj + reg::kSlotName), "slotname");
    ASSERT_EQ(print_test::g_messages.size(), 2u) << "silent after the answer 2";
    EXPECT_EQ(print_test::g_messages[0].second, "unbound 7 slotname");
    EXPECT_EQ(g_seen, (decltype(g_seen){{41, {0x55}}, {99, {0}}, {41, {0x55}}, {99, {0}}, {41, {0x55}}, {99, {0}}}))
        << "configured, then the unbound value still written";
    g_seen.clear();
    st8(reg::kUnboundOnce, 0);
    st32(kObj + reg::kSlotValue, 0xBEEF);
    method(&reg_slot_bind_from_table, kObj, kRecord);
    EXPECT_EQ(print_test::g_messages.size(), 2u) << "a bound slot is not reported";
    EXPECT_EQ(g_seen.back(), (std::pair<uint32_t, std::vector<uint32_t>>{99, {0xBEEF}}));
    EXPECT_EQ(method(&reg_slot_set_name, kObj, kText + 4), kText + 4);
    EXPECT_EQ(name_at(kObj + reg::kSlotName), "name");
}

TEST_F(DerivedNames, TypeNamesGiveTheirCodes) {
    slot_fn(21, &set_type);
    for (size_t i = 0; i < std::size(reg::kTypeNames); ++i)
        cstr(reg::kTypeNames[i].text, "t" + std::to_string(i));
    cstr(reg::kTypeNames[5].text, "t4");  // an equal text: the first row wins
    const uint32_t name = cstr(0x02920000, "obj");
    for (size_t i = 0; i < std::size(reg::kTypeNames); ++i) {
        g_seen.clear();
        g_status = 0;
        cstr(kText, "t" + std::to_string(i));
        const uint32_t r = method(&reg_init_from_type_name, kObj, name, kText);
        if (i == 5) {
            EXPECT_EQ(r, 0u) << "no row left with this text";
            continue;
        }
        EXPECT_EQ(r, kObj) << i;
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].second[0], reg::kTypeNames[i].code) << i;
        g_seen.clear();
        const uint32_t pair = method(&reg_init_from_type_name_pair, kObj, name, kText);
        EXPECT_EQ(pair, i < 2 ? kObj : 0u) << i;
        EXPECT_EQ(g_seen.size(), i < 2 ? 1u : 0u);
    }
    EXPECT_EQ(name_at(kObj + reg::kTypedName), "obj");
    struct Case {
        const char* type;
        uint32_t status, plain, pair;
    };
    for (const Case& c : {Case{"t0", 0, kObj, kObj}, Case{"t0", 1, 0, 0}, Case{"t0", 9, kObj, 0},
                          Case{"t0x", 0, 0, 0}}) {
        g_status = c.status;
        obj::string_slot_replace(kObj + reg::kTypedName, 0);
        cstr(kText, c.type);
        EXPECT_EQ(method(&reg_init_from_type_name, kObj, name, kText), c.plain) << c.type << c.status;
        EXPECT_EQ(method(&reg_init_from_type_name_pair, kObj, name, kText), c.pair) << c.type << c.status;
        EXPECT_EQ(name_at(kObj + reg::kTypedName), "obj") << "named whatever the type";
    }
    EXPECT_EQ(method(&reg_init_from_type_name, kObj, name, 0u), 0u);
}

}  // namespace
