// Enumerations: look-ups both ways and the settings texts read into one
// value or a mask of flag values.
#include "game/reg/name_enum.h"

#include "game/core/globals.h"
#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

constexpr uint32_t kEnum = 0x02900000, kNames = 0x02900100, kValues = 0x02900200;
constexpr uint32_t kNameData = 0x02900300, kValueData = 0x02900400;
constexpr uint32_t kStatus = 0x02900500, kResult = 0x02900504;
constexpr uint32_t kText = 0x02910000, kPattern = 0x02920000, kNameTexts = 0x02930000;
constexpr uint32_t kOk = 0, kFailed = 1;

const std::string kLong(255, 'n');

class NameEnum : public InterningTest {
protected:
    std::vector<uint32_t> names;
    void SetUp() override {
        InterningTest::SetUp();
        st32(core::kStatusOkWord, kOk);
        st32(core::kStatusFailedWord, kFailed);
        cstr(reg::kNumberPrefix, "0x");
        cstr(reg::kPrefixedNumberFormat, "%x");
        cstr(reg::kIntegerFormat, "%d");
        make({{"a", 1}, {"b", 4}, {"a", 16}, {kLong, 64}});
    }
    void make(std::vector<std::pair<std::string, uint32_t>> rows) {
        names.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            names.push_back(intern(rows[i].first, kNameTexts + 0x200 * static_cast<uint32_t>(i)));
            st32(kNameData + 4 * i, names.back());
            st32(kValueData + 4 * i, rows[i].second);
        }
        st32(kEnum + reg::kEnumNames, kNames);
        st32(kEnum + reg::kEnumValues, kValues);
        st32(kNames + 8, static_cast<uint32_t>(rows.size()));
        st32(kNames + 16, kNameData);
        st32(kValues + 8, static_cast<uint32_t>(rows.size()));
        st32(kValues + 16, kValueData);
    }
    uint32_t value_of(const std::string& name) {
        st32(kResult, 0x77);
        cstr(kText, name);
        EXPECT_EQ(method(&reg_enum_value_of_name, kEnum, kStatus, kText, kResult), kStatus);
        return ld32(kStatus);
    }
};

TEST_F(NameEnum, NamesToValuesFirstEntryWins) {
    EXPECT_EQ(value_of("a"), kOk);
    EXPECT_EQ(ld32(kResult), 1u);
    EXPECT_EQ(value_of("b"), kOk);
    EXPECT_EQ(ld32(kResult), 4u);
    for (const char* absent : {"", "ab", "A", "c"}) {
        EXPECT_EQ(value_of(absent), kFailed) << absent;
        EXPECT_EQ(ld32(kResult), 0x77u) << "value left alone";
    }
    for (uint32_t p : names) EXPECT_EQ(refs(p), p == names[0] || p == names[2] ? 2u : 1u);
}

TEST_F(NameEnum, ValuesToNamesWithAReference) {
    constexpr uint32_t kSlot = 0x02900600;
    EXPECT_EQ(method(&reg_enum_name_of_value, kEnum, kSlot, 4u), kSlot);
    EXPECT_EQ(ld32(kSlot), names[1]);
    EXPECT_EQ(refs(names[1]), 2u);
    method(&reg_enum_name_of_value, kEnum, kSlot, 16u);
    EXPECT_EQ(ld32(kSlot), names[2]) << "both \"a\" rows share one string";
    st32(kSlot, 0xDEAD);
    method(&reg_enum_name_of_value, kEnum, kSlot, 5u);
    EXPECT_EQ(ld32(kSlot), 0u);
    st32(kEnum + reg::kEnumNames, 0);
    st32(kSlot, 0xDEAD);
    method(&reg_enum_name_of_value, kEnum, kSlot, 4u);
    EXPECT_EQ(ld32(kSlot), 0u);
}

TEST_F(NameEnum, SettingsTexts) {
    struct Case {
        const char* pattern;
        std::string text;
        uint32_t mask, mask_ok;    // flag parser: result and answer
        uint32_t value, value_ok;  // single-value parser (result preset 0x77)
    };
    const Case kCases[] = {
        {"", "a b", 5, 1, 1, 1},
        {"%s", "  b\ta ", 5, 1, 4, 1},
        {"", "a zz b", 5, 0, 1, 1},
        {"", "zz a", 1, 0, 0x77, 0},
        {"", "   ", 0, 1, 0x77, 0},
        {"", "", 0, 1, 0x77, 0},
        {"(%s)", "(b a)", 5, 1, 4, 1},
        {"(%s)", "( b a )", 5, 1, 0x77, 0},  // one name: read right after the prefix
        {"(%s)", "(b a", 5, 0, 0x77, 0},
        {"%s;", "a;b", 1, 1, 1, 1},
        {"", "12", 12, 1, 12, 1},
        {"", "0x1F", 0x1F, 1, 0x1F, 1},
        {"", std::string(300, 'n'), 64, 1, 64, 1},
    };
    for (const Case& c : kCases) {
        cstr(kPattern, c.pattern);
        cstr(kText, c.text);
        st32(kResult, 0x77);
        EXPECT_EQ(plain(&reg_enum_parse_flags, kText, kResult, kEnum, kPattern) & 0xFF, c.mask_ok)
            << c.pattern << " | " << c.text;
        EXPECT_EQ(ld32(kResult), c.mask) << c.pattern << " | " << c.text;
        st32(kResult, 0x77);
        EXPECT_EQ(plain(&reg_enum_parse_value, kText, kResult, kEnum, kPattern) & 0xFF, c.value_ok)
            << c.pattern << " | " << c.text;
        EXPECT_EQ(ld32(kResult), c.value) << c.pattern << " | " << c.text;
    }
    for (uint32_t p : names) EXPECT_GE(refs(p), 1u);
    EXPECT_EQ(refs(names[1]), 1u) << "look-ups leave counts as they were";
}

}  // namespace
