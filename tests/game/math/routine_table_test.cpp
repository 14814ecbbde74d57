// The routine words as the selectors fill them: the runtime's processor
// (SSE, never 3DNow!) with every combination of the settings, the questions
// asked and their order, and the routines the words name.
#include "routine_table_test_support.h"

using namespace rt;

namespace {

TEST_F(RoutineTable, DefaultsTakeTheSseRoutines) {
    EXPECT_EQ(select_all(), (Words{kBlendSse, kSingleSse, kMorphX87, kMorphSse, kProductSse}));
    EXPECT_EQ(ld32(arr::kCpuState), 1u) << "the processor was identified by the query";
    const std::vector<Read> reads = {{kSettings, 4, kMorphVariants, 1, 0},
                                     {kSettings, 4, kPaletteVariants, 1, 0},
                                     {kSettings, 4, kPaletteOneMatrix, 0, 0},
                                     {kSettings, 4, kProductVariants, 1, 0}};
    EXPECT_EQ(g_reads, reads) << "kind 4, the defaults, nothing written back";
}

// Every combination of the four settings: each allowing setting gives its
// words the SSE routines or the x87 ones; the one-matrix setting matters
// only with SSE; no word ever names a 3DNow! routine.
TEST_F(RoutineTable, EverySettingCombination) {
    for (unsigned bits = 0; bits < 16; ++bits) {
        const bool morph = bits & 1, palette = bits & 2, one_matrix = bits & 4, product = bits & 8;
        SCOPED_TRACE(testing::Message() << "morph " << morph << ", palette " << palette << ", one matrix "
                                        << one_matrix << ", product " << product);
        g_settings = {{kMorphVariants, morph}, {kPaletteVariants, palette},
                      {kPaletteOneMatrix, one_matrix}, {kProductVariants, product}};
        const Words want = {palette ? (one_matrix ? kSingleSse : kBlendSse) : kBlendX87,
                            palette ? kSingleSse : kSingleX87, kMorphX87, morph ? kMorphSse : kMorphX87,
                            product ? kProductSse : kProductX87};
        const Words got = select_all();
        EXPECT_EQ(got, want);
        for (uint32_t w : got) {
            EXPECT_TRUE(w != kBlend3dnow && w != kSingle3dnow && w != kMorph3dnow && w != kProduct3dnow);
        }
    }
}

struct Selector {
    mirel_fn fn;
    uint32_t setting;
    const char* name;
};
const Selector kSelectors[] = {
    {&math_select_morph_routines, kMorphVariants, "morph"},
    {&math_select_palette_transform_routines, kPaletteVariants, "palette"},
    {&math_select_matrix_product_routine, kProductVariants, "product"},
};

// A false allowing setting asks the processor nothing.
TEST_F(RoutineTable, FalseSettingAsksNoQuestion) {
    recording_questions(1, 1);
    for (const Selector& s : kSelectors) {
        SCOPED_TRACE(s.name);
        g_settings = {{s.setting, false}};
        g_questions.clear();
        select(s.fn);
        EXPECT_TRUE(g_questions.empty());
    }
    EXPECT_EQ(table_words(), (Words{kBlendX87, kSingleX87, kMorphX87, kMorphX87, kProductX87}));
}

// 3DNow! is asked first; a no moves on to SSE.
TEST_F(RoutineTable, ThreeDNowIsAskedBeforeSse) {
    recording_questions(0, 1);
    for (const Selector& s : kSelectors) {
        SCOPED_TRACE(s.name);
        g_questions.clear();
        select(s.fn);
        EXPECT_EQ(g_questions, (std::vector<uint32_t>{26, 29}));
    }
    EXPECT_EQ(table_words(), (Words{kBlendSse, kSingleSse, kMorphX87, kMorphSse, kProductSse}));
}

// A processor that offered 3DNow! would get those routines, unasked about
// SSE; with the one-matrix setting both palette words name the one-matrix
// routine.
TEST_F(RoutineTable, AYesToThreeDNowWins) {
    recording_questions(1, 1);
    EXPECT_EQ(select_all(), (Words{kBlend3dnow, kSingle3dnow, kMorphX87, kMorph3dnow, kProduct3dnow}));
    EXPECT_EQ(g_questions, (std::vector<uint32_t>{26, 26, 26}));
    g_settings = {{kPaletteOneMatrix, true}};
    select(&math_select_palette_transform_routines);
    EXPECT_EQ(ld32(math::kPaletteBlendWord), kSingle3dnow);
    EXPECT_EQ(ld32(math::kPaletteSingleWord), kSingle3dnow);
}

// Every value a word can receive is a translated routine of its contract.
TEST_F(RoutineTable, WordsNameTheirRoutines) {
    const std::pair<uint32_t, mirel_fn> routines[] = {
        {kBlendX87, &math_palette_blend_x87},     {kSingleX87, &math_palette_single_x87},
        {kBlendSse, &math_palette_blend_sse},     {kSingleSse, &math_palette_single_sse},
        {kBlend3dnow, &math_palette_blend_3dnow}, {kSingle3dnow, &math_palette_single_3dnow},
        {kMorphX87, &math_morph_blend_x87},       {kMorphSse, &math_morph_blend_sse},
        {kMorph3dnow, &math_morph_blend_3dnow},   {kProductX87, &math_mat4_product_x87},
        {kProductSse, &math_mat4_product_sse},    {kProduct3dnow, &math_mat4_product_3dnow},
    };
    for (auto [address, fn] : routines) EXPECT_EQ(mirel_lookup(address), fn) << std::hex << address;
}

}  // namespace
