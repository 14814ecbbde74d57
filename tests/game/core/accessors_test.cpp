// Small accessors: the start-up text, the framework-context field getters,
// the name comparison and the reversed word copy.
#include <cstdint>

#include "core_test_support.h"
#include "game/core/core.h"

namespace {

using namespace core;

class CoreAccessors : public CoreGuestTest {};

TEST_F(CoreAccessors, StartupTextAndFieldGetters) {
    EXPECT_EQ(plain(&core_set_startup_text, 0x0030A0D8), 0x0030A0D8u);
    EXPECT_EQ(ld32(kStartupTextPtr), 0x0030A0D8u);
    st32(0x00200000 + 920, 0x920);
    st32(0x00200000 + 924, 0x924);
    EXPECT_EQ(method(&core_object_field920_get, 0x00200000), 0x920u);
    EXPECT_EQ(method(&core_object_field924_get, 0x00200000), 0x924u);
}

TEST_F(CoreAccessors, NameCompareIsExactAndUsesTheEmptyNameForNone) {
    constexpr uint32_t kRec = 0x00210000;
    st32(kEmptyNamePtr, cstr(0x00211000, ""));
    struct Case {
        const char* name;  // nullptr: the record has no name
        const char* text;
        uint8_t al;
    } cases[] = {{nullptr, "", 1},     {nullptr, "a", 0},  {"ab", "ab", 1}, {"ab", "aB", 0},
                 {"ab", "abc", 0},     {"abc", "ab", 0},   {"abcd", "abcd", 1}};
    for (const Case& c : cases) {
        st32(kRec + 8, c.name ? cstr(0x00212000, c.name) : 0);
        g_cpu.eax = 0xFFFFFF00u | (c.al ^ 1);
        EXPECT_EQ(method(&core_name_compare, kRec, cstr(0x00213000, c.text)) & 0xFF, c.al)
            << (c.name ? c.name : "(none)") << " / " << c.text;
    }
}

TEST_F(CoreAccessors, CopyWordsReversed) {
    constexpr uint32_t kObj = 0x00220000, kSrc = 0x00221000;
    st16(kSrc, 1), st16(kSrc + 2, 2), st16(kSrc + 4, 3), st16(kSrc + 6, 4);
    words(kObj, {0xAAAAAAAA, 0xBBBBBBBB, 0, 0, 0, 0xCCCCCCCC});
    method(&core_copy_words_reversed4, kObj, kSrc);
    EXPECT_EQ(ld16(kObj + 8), 4u);
    EXPECT_EQ(ld16(kObj + 10), 3u);
    EXPECT_EQ(ld16(kObj + 12), 2u);
    EXPECT_EQ(ld16(kObj + 14), 1u);
    EXPECT_EQ(ld32(kObj + 4), 0xBBBBBBBBu);
    EXPECT_EQ(ld32(kObj + 16), 0u);
}

}  // namespace
