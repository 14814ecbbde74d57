// The named record table: renaming (127 characters, the description's name
// too) and describing (name, label from the default names, the value word
// refreshed from the record's object, strings and words copied).
#include "game/refl/named_records.h"

#include <cstring>

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

struct Answers {
    uint32_t has_range = 0;
    uint64_t range_end = 0;
    uint32_t active = 0;
    uint64_t value = 0;
};
Answers g_answers;

template <uint32_t Slot>
void answer64() {
    record(Slot, 0);
    const uint64_t v = Slot == 42   ? g_answers.has_range
                       : Slot == 98 ? g_answers.range_end
                       : Slot == 27 ? g_answers.active
                                    : g_answers.value;
    g_cpu.set_edx_eax(v);
    mirel::ret();
}
void strncpy_stub() {
    std::strncpy(reinterpret_cast<char*>(gptr(mirel::arg(1))), gstr(mirel::arg(2)), mirel::arg(3));
    g_cpu.eax = mirel::arg(1);
    mirel::ret();
}

class NamedRecords : public InterningTest {
protected:
    static constexpr uint32_t kTable = 0x02700000, kDesc = 0x02710000, kOut = 0x02720000,
                              kObj = 0x02730000, kObjVt = 0x02740000, kStatus = 0x02750000,
                              kNamesAt = 0x02760000;
    uint32_t ranged_cls = 0, plain_cls = 0;
    void SetUp() override {
        InterningTest::SetUp();
        g_answers = {};
        place(core::kRtlStrncpy, &strncpy_stub);
        gmemset(kTable, 0, 6644);
        for (uint32_t k = 0; k < 46; ++k) {
            const uint32_t text = kNamesAt + 0x20 * k;
            cstr(text, "def" + std::to_string(k));
            st32(refl::kRecordDefaultNames + 4 * k, text);
        }
        cstr(refl::kRecordLabelFormat, "<%s>");
        ranged_cls = test_class(5);
        plain_cls = test_class(6);
        st32(refl::kRangedValueClass, ranged_cls);
        for (uint32_t k = 0; k < 128; ++k) st32(kObjVt + 4 * k, kStubs + 16 * 20);
        slot(42, &answer64<42>);
        slot(98, &answer64<98>);
        slot(27, &answer64<27>);
        slot(34, &answer64<34>);
        words(kObj, {kObjVt, 1});
        gmemset(kDesc, 0, 0x60);
        words(kDesc, {0, 1});
        gmemset(kOut, 0, 0x60);
        words(kOut, {0, 1});
    }
    void slot(uint32_t n, mirel_fn fn) {
        st32(kObjVt + 4 * n, kFn + 0x3000 + 16 * n);
        place(kFn + 0x3000 + 16 * n, fn);
    }
    uint32_t record(uint32_t i) { return kTable + 20 + 144 * i; }
    std::string text(uint32_t p) { return p == 0 ? "(null)" : std::string(gstr(p)); }
    uint32_t describe(uint32_t i) { return method(&refl_record_describe, kTable, kStatus, i, kOut); }
};

TEST_F(NamedRecords, RenameKeepsAtMost127CharactersAndRenamesTheDescription) {
    const std::string long_name(140, 'x');
    st32(record(45) + refl::kRecordDescription, kDesc);
    method(&refl_record_rename, kTable, 45u, cstr(0x02770000, long_name));
    EXPECT_EQ(text(record(45) + 4), std::string(127, 'x'));
    EXPECT_EQ(ld8(record(45) + 131), 0u);
    EXPECT_EQ(text(ld32(kDesc + 8)), long_name);
    method(&refl_record_rename, kTable, 3u, cstr(0x02770000, "short"));
    EXPECT_EQ(text(record(3) + 4), "short");
    for (uint32_t i : {46u, 0xFFFFFFFFu}) {
        const uint32_t before = ld32(record(45) + 4);
        method(&refl_record_rename, kTable, i, cstr(0x02770000, "zzz"));
        EXPECT_EQ(ld32(record(45) + 4), before);
    }
}

TEST_F(NamedRecords, DescribeRefusesIndicesPast45) {
    for (uint32_t i : {46u, 0xFFFFFFFFu}) {
        st32(kStatus, 0xCCCCCCCC);
        EXPECT_EQ(describe(i), kStatus);
        EXPECT_EQ(ld32(kStatus), kFailed);
        EXPECT_EQ(ld32(kOut + 8), 0u);
    }
    st32(record(45) + 4, 0);
    cstr(record(45) + 4, "mine");
    EXPECT_EQ(describe(45), kStatus);
    EXPECT_EQ(ld32(kStatus), kOk);
    EXPECT_EQ(text(ld32(kOut + 8)), "mine");
    EXPECT_EQ(text(ld32(kOut + 20)), "<def45>") << "the label from the default names";
}

TEST_F(NamedRecords, DescribeCopiesTheDescription) {
    cstr(record(2) + 4, "two");
    st32(record(2) + refl::kRecordDescription, kDesc);
    st32(kDesc + 24, intern("str"));
    for (uint32_t off = 40; off <= 76; off += 4) st32(kDesc + off, intern("s" + std::to_string(off)));
    words(kDesc + 28, {11, 12, 13});
    st32(kDesc + 80, 14);
    st32(kOut + 44, intern("old"));
    describe(2);
    EXPECT_EQ(text(ld32(kOut + 24)), "str");
    for (uint32_t off = 40; off <= 76; off += 4)
        EXPECT_EQ(ld32(kOut + off), ld32(kDesc + off)) << "one pooled text: " << off;
    EXPECT_EQ(refs(ld32(kOut + 40)), 2u);
    EXPECT_EQ(std::vector<uint32_t>({ld32(kOut + 28), ld32(kOut + 32), ld32(kOut + 36), ld32(kOut + 80)}),
              std::vector<uint32_t>({11, 12, 13, 14}));
    const auto pooled = texts();
    EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "old"), 0) << "the old string released";
}

TEST_F(NamedRecords, TheValueWordIsRefreshedFromTheObject) {
    struct Case {
        const char* what;
        bool ranged, with_object;
        Answers answers;
        uint32_t value;
    };
    const Case cases[] = {
        {"range end above the start", true, true, {100, 200, 0, 0}, 200},
        {"a 64-bit range end, its low word", true, true, {100, 0x100000005ull, 0, 0}, 5},
        {"range end not above", true, true, {100, 50, 0, 0}, 77},
        {"no range, active", true, true, {0, 0, 7, 1}, 1},
        {"no range, inactive", true, true, {0, 0, 0, 9}, 77},
        {"a plain object with a value", false, true, {0, 0, 0, 0x100000003ull}, 3},
        {"a plain object with a 64-bit value whose low word is 0", false, true, {0, 0, 0, 0x100000000ull}, 0},
        {"a plain object without a value", false, true, {0, 0, 0, 0}, 77},
        {"no object", true, false, {100, 200, 1, 1}, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_answers = c.answers;
        st32(kObjVt + 0x400, c.ranged ? ranged_cls : plain_cls);
        st32(record(1) + refl::kRecordDescription, kDesc);
        st32(record(1) + refl::kRecordObject, c.with_object ? kObj : 0);
        st32(kDesc + 28, 77);
        describe(1);
        EXPECT_EQ(ld32(kDesc + 28), c.value);
        EXPECT_EQ(ld32(kOut + 28), c.value);
    }
}

}  // namespace
