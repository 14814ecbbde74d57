// The FrameworkContext's initial state and its default names.
#include "game/reg/context.h"

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

class Context : public InterningTest {};

TEST_F(Context, EveryFieldStartsAtItsValueTheRestStays) {
    constexpr uint32_t c = 0x02800000;
    gmemset(c, 0xEE, reg::kContextSize);
    EXPECT_EQ(method(&reg_context_construct, c), c);
    std::vector<uint32_t> zero_words, ones;
    for (uint32_t w : {0x018u, 0x020u, 0x028u, 0x02Cu, 0x030u, 0x034u, 0x038u, 0x03Cu, 0x044u, 0x058u,
                       0x060u, 0x06Cu, 0x070u, 0x394u, 0x398u, 0x39Cu}) {
        EXPECT_EQ(ld32(c + w), 0u) << std::hex << w;
    }
    for (uint32_t b : {0x000u, 0x014u, 0x016u, 0x05Cu, 0x074u, 0x07Au, 0x090u, 0x110u, 0x190u, 0x210u, 0x310u}) {
        EXPECT_EQ(ld8(c + b), 0) << std::hex << b;
    }
    EXPECT_EQ(ld32(c + 0x07C), 0x00080000u);
    for (uint32_t w : {0x080u, 0x084u, 0x088u, 0x08Cu}) EXPECT_EQ(ld32(c + w), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(c + 0x040), 0xEEEEEEEEu) << "unlisted words stay";
    EXPECT_EQ(ld8(c + 0x091), 0xEE) << "text fields are cleared by their first byte";
}

TEST_F(Context, DefaultNamesRunTwice) {
    constexpr uint32_t c = 0x02800000;
    method(&reg_context_construct, c);
    cstr(reg::kDefaultName, "Default");
    st32(c + reg::kContextNameA, intern("earlier"));
    for (int run = 0; run < 2; ++run) {
        method(&reg_context_set_default_names, c);
        EXPECT_EQ(ld32(c + reg::kContextNameA), 0u);
        const uint32_t name = ld32(c + reg::kContextNameB);
        ASSERT_NE(name, 0u);
        EXPECT_EQ(gstr(name), std::string("Default"));
        EXPECT_EQ(refs(name), 1u) << "run " << run;
    }
    EXPECT_EQ(texts(), std::vector<std::string>({"Default"}));
}

}  // namespace
