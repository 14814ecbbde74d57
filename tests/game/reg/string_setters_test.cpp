// The interned-string setters, read from their family rows: each interns
// before it releases, stores 0 for a null text and releases what it held.
#include "game/reg/string_setters.h"

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

struct Row {
    mirel_fn fn;
    uint32_t entry, offset;
};
#undef REG_STRING_SETTER
#define REG_STRING_SETTER(name, entry, offset) {&reg::string_setter_fn<offset>, entry, offset},
const Row kRows[] = {
#include "game/reg/string_setters.mirel"
};
#undef REG_STRING_SETTER

class Setters : public InterningTest {};

TEST_F(Setters, EveryRowInternsBeforeItReleases) {
    ASSERT_EQ(std::size(kRows), 16u);
    constexpr uint32_t kObj = 0x02900000;
    for (const Row& r : kRows) {
        SetUp();
        gmemset(kObj, 0, 0x100);
        const uint32_t field = kObj + r.offset;
        method(r.fn, kObj, cstr(0x02910000, "same"));
        const uint32_t same = ld32(field);
        ASSERT_NE(same, 0u) << std::hex << r.entry;
        EXPECT_EQ(refs(same), 1u);
        // The held text again: interned first, so its only block never goes.
        method(r.fn, kObj, cstr(0x02910000, "same"));
        EXPECT_EQ(ld32(field), same);
        EXPECT_EQ(refs(same), 1u);
        EXPECT_EQ(ld32(index() + heap::kIndexReserved), 0u) << "the chunk never emptied";
        method(r.fn, kObj, cstr(0x02910000, "next"));
        EXPECT_EQ(gstr(ld32(field)), std::string("next"));
        EXPECT_EQ(texts(), std::vector<std::string>({"next"})) << std::hex << r.entry;
        method(r.fn, kObj, 0u);
        EXPECT_EQ(ld32(field), 0u);
        EXPECT_TRUE(texts().empty());
        EXPECT_EQ(ld32(kObj + (r.offset == 0 ? 4 : 0)), 0u) << "nothing else written";
    }
}

}  // namespace
